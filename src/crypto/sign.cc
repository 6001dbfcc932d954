// Signatures over a digest of the data, and the RSA public-key ciphers, with PEM keys. The
// signature calls decode their keys through the environment's cache: applications give the
// same PEM on every call.
#include "crypto/sign.h"

#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "buffer/buffer.h"
#include "core/base_object-inl.h"
#include "crypto/crypto-inl.h"
#include "crypto/key_cache.h"
#include "crypto/keys.h"
#include "errors/errors.h"

namespace zelk {
namespace crypto {

using v8::FunctionCallbackInfo;
using v8::FunctionTemplate;
using v8::Local;
using v8::Object;
using v8::Value;

namespace {

// Padding and PSS salt length apply to RSA keys only; other keys pass unchanged.
bool ApplyRSAOptions(EVP_PKEY* pkey, EVP_PKEY_CTX* pkey_ctx, int padding, int salt_length) {
  // EVP_PKEY_RSA2 is OpenSSL's second identifier for an RSA key, so both ids take the settings
  // below.
  const int id = EVP_PKEY_get_id(pkey);
  if (id != EVP_PKEY_RSA && id != EVP_PKEY_RSA2) return true;
  // These setters return 0 or a negative number on failure, hence the test for <= 0. The padding
  // goes first because OpenSSL accepts a PSS salt length only once the context is in PSS mode;
  // with any other padding salt_length is ignored.
  if (EVP_PKEY_CTX_set_rsa_padding(pkey_ctx, padding) <= 0) return false;
  if (padding == RSA_PKCS1_PSS_PADDING &&
      EVP_PKEY_CTX_set_rsa_pss_saltlen(pkey_ctx, salt_length) <= 0) {
    return false;
  }
  return true;
}

// A context for one signature operation with the key and settings: the one kept from the
// key's last operation when that was prepared the same way, else a new one; null on failure.
EVPKeyCtxPointer PreparedContext(KeyCache* cache, EVP_PKEY* pkey,
                                 const KeyCache::ContextSettings& settings) {
  // The context belongs to this operation from here on: the final calls give it back with
  // KeepContext only after a usable outcome, and otherwise it is freed with its pointer.
  EVPKeyCtxPointer ctx = cache->TakeContext(pkey, settings);
  if (ctx) return ctx;
  ctx.reset(EVP_PKEY_CTX_new(pkey, nullptr));
  const bool signing = settings.operation == EVP_PKEY_OP_SIGN;
  // The short-circuit order matters: a context must exist, then be initialised for signing or
  // verifying, before it accepts a padding or a digest. Any failing step frees the half-prepared
  // context and yields null.
  if (!ctx || (signing ? EVP_PKEY_sign_init(ctx.get()) : EVP_PKEY_verify_init(ctx.get())) <= 0 ||
      !ApplyRSAOptions(pkey, ctx.get(), settings.padding, settings.salt_length) ||
      EVP_PKEY_CTX_set_signature_md(ctx.get(), settings.md) <= 0) {
    return EVPKeyCtxPointer();
  }
  return ctx;
}

// The passphrase at args[index] as UTF-8 text; none when it is missing or null.
std::unique_ptr<Utf8Value> PassphraseArgument(const FunctionCallbackInfo<Value>& args, int index) {
  // An explicit null and a shorter argument list both mean no passphrase. Any other value,
  // undefined included, goes through Utf8Value. The result owns the text, so callers hold it until
  // the key has been read.
  if (args.Length() <= index || args[index]->IsNull()) return nullptr;
  return std::make_unique<Utf8Value>(args.GetIsolate(), args[index]);
}

// Hands the malloc'ed bytes to script as a Buffer.
void ReturnBytes(const FunctionCallbackInfo<Value>& args, MallocedBuffer<unsigned char>* bytes) {
  // The size is read before the call because release() stands in the same argument list and C++
  // leaves the order of evaluating arguments open.
  const size_t size = bytes->size;
  Local<Object> buffer;
  // release() gives up ownership of the bytes. If no Buffer comes back, the return value is left
  // unset.
  if (BufferFromMalloced(Environment::GetCurrent(args), reinterpret_cast<char*>(bytes->release()),
                         size)
          .ToLocal(&buffer)) {
    args.GetReturnValue().Set(buffer);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// SignBase

SignBase::SignBase(Environment* env, Local<Object> wrap) : BaseObject(env, wrap) {
  // The New callbacks drop the pointer they allocate, so the object's life is tied to its script
  // wrapper.
  MakeWeak();
}

// Shared by the Sign and Verify templates, which each add their own final method afterwards.
void SignBase::AddMethods(Environment* env, Local<FunctionTemplate> t) {
  t->InstanceTemplate()->SetInternalFieldCount(1);
  env->SetProtoMethod(t, "init", JSInit);
  env->SetProtoMethod(t, "update", JSUpdate);
}

// Starts a digest, which Update then feeds and a final call consumes. A failed start leaves mdctx_
// null, so init may be called again. A second init while a digest is still open breaks the check
// below.
SignBase::Error SignBase::Init(const char* sign_type) {
  CHECK(!mdctx_);
  // The digest of the old DSS1 signatures is SHA-1.
  if (strcmp(sign_type, "dss1") == 0 || strcmp(sign_type, "DSS1") == 0) sign_type = "SHA1";
  const EVP_MD* md = EVP_get_digestbyname(sign_type);
  if (md == nullptr) return kSignErrUnknownDigest;
  // The digest exchanged here is the one the final calls later read back from mdctx_ and put into
  // the context settings, so it takes part in matching a kept context.
  md = KeyCache::For(env())->Fetched(md);
  mdctx_.reset(EVP_MD_CTX_new());
  if (!mdctx_ || !EVP_DigestInit_ex(mdctx_.get(), md, nullptr)) {
    // Dropping the context keeps the rule that a non-null mdctx_ is one ready for data.
    mdctx_.reset();
    return kSignErrInit;
  }
  return kSignErrNone;
}

// May be called any number of times between init and the final call; the pieces are digested as
// one message. mdctx_ is null before init and again after a final call, whether that succeeded or
// not.
SignBase::Error SignBase::Update(const char* data, size_t length) {
  if (!mdctx_) return kSignErrNotInitialised;
  if (!EVP_DigestUpdate(mdctx_.get(), data, length)) return kSignErrUpdate;
  return kSignErrNone;
}

// Turns an error code into a script exception and does nothing for kSignErrNone. It takes from
// OpenSSL's error queue, so it has to run before the queue is cleared.
void SignBase::CheckThrow(Error error) {
  v8::Isolate* isolate = env()->isolate();
  const char* message = nullptr;
  switch (error) {
    // The cases that return here are decided without a failed OpenSSL operation, so the queue is
    // not consulted for them.
    case kSignErrNone:
      return;
    case kSignErrUnknownDigest:
      return ThrowError(isolate, "Unknown message digest");
    case kSignErrNotInitialised:
      return ThrowError(isolate, "Not initialised");
    case kSignErrInit:
      message = "EVP_SignInit_ex failed";
      break;
    case kSignErrUpdate:
      message = "EVP_SignUpdate failed";
      break;
    case kSignErrPrivateKey:
      message = "PEM_read_bio_PrivateKey failed";
      break;
    case kSignErrPublicKey:
      message = "PEM_read_bio_PUBKEY failed";
      break;
  }
  // The earliest queued error wins, and the fixed message serves only when the queue is empty.
  // This matters for kSignErrPrivateKey, which SignFinal also returns when finishing the digest or
  // signing fails.
  const unsigned long err = ERR_get_error();
  if (err != 0) return ThrowCryptoError(env(), err);
  ThrowError(isolate, message);
}

void SignBase::JSInit(const FunctionCallbackInfo<Value>& args) {
  SignBase* sign;
  ASSIGN_OR_RETURN_UNWRAP(&sign, args.Holder());
  // Clears the error queue when the method returns, thus after CheckThrow has read it.
  ClearErrorOnReturn clear_error_on_return;
  const Utf8Value sign_type(args.GetIsolate(), args[0]);
  sign->CheckThrow(sign->Init(*sign_type));
}

void SignBase::JSUpdate(const FunctionCallbackInfo<Value>& args) {
  SignBase* sign;
  ASSIGN_OR_RETURN_UNWRAP(&sign, args.Holder());
  ClearErrorOnReturn clear_error_on_return;
  CHECK(args[0]->IsArrayBufferView());
  const char* data = Buffer::Data(args[0]);
  // A view may have a null data pointer; the digest then gets a non-null one, with the length
  // still taken from the view.
  sign->CheckThrow(sign->Update(data == nullptr ? "" : data, Buffer::Length(args[0])));
}

// ---------------------------------------------------------------------------
// Sign

void Sign::Initialize(Environment* env, Local<Object> target) {
  Local<FunctionTemplate> t = env->NewFunctionTemplate(New);
  AddMethods(env, t);
  env->SetProtoMethod(t, "sign", SignFinal);
  InstallClass(env, target, "Sign", t);
}

void Sign::New(const FunctionCallbackInfo<Value>& args) {
  new Sign(Environment::GetCurrent(args), args.This());
}

// Finishes the digest and signs it with the PEM key. The output is written only on success.
SignBase::Error Sign::SignFinal(const char* key_pem, size_t key_pem_length, const char* passphrase,
                                MallocedBuffer<unsigned char>* signature, int padding,
                                int salt_length) {
  if (!mdctx_) return kSignErrNotInitialised;
  // Moving the context out ends the operation on every path below: even after a wrong passphrase,
  // the script must call init and update again before another attempt.
  EVPMDCtxPointer mdctx = std::move(mdctx_);

  KeyCache* cache = KeyCache::For(env());
  EVPKeyPointer pkey = cache->PrivateKey(key_pem, key_pem_length, passphrase);
  // A reader may hand back a key and still report a failure: the key is not trusted then.
  if (!pkey || ERR_peek_error() != 0) return kSignErrPrivateKey;

  // EVP_PKEY_sign takes the finished digest, not the data. With SHA-256, for example,
  // digest_length becomes 32 and only those bytes of the array are used.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  if (!EVP_DigestFinal_ex(mdctx.get(), digest, &digest_length)) return kSignErrPrivateKey;

  // As large as any signature of this key can be.
  size_t signature_length = static_cast<size_t>(std::max(EVP_PKEY_get_size(pkey.get()), 0));
  // The length is the buffer's capacity going into EVP_PKEY_sign and the bytes written coming out.
  // A P-256 key reports 72, while its DER-encoded signature may take 70, so the buffer is
  // truncated afterwards. The clamp to 0 above stops a negative size from turning into a huge
  // size_t.
  MallocedBuffer<unsigned char> out(signature_length);
  // The same settings must serve for taking and for keeping the context, as they describe how it
  // was prepared.
  const KeyCache::ContextSettings settings{EVP_PKEY_OP_SIGN, EVP_MD_CTX_get0_md(mdctx.get()),
                                           padding, salt_length};
  EVPKeyCtxPointer pkey_ctx = PreparedContext(cache, pkey.get(), settings);
  if (!pkey_ctx ||
      EVP_PKEY_sign(pkey_ctx.get(), out.data, &signature_length, digest, digest_length) <= 0) {
    return kSignErrPrivateKey;
  }
  // Reached only after a successful signature; a context whose signing failed is freed on the
  // return above.
  cache->KeepContext(pkey.get(), settings, std::move(pkey_ctx));
  out.Truncate(signature_length);
  *signature = std::move(out);
  return kSignErrNone;
}

void Sign::SignFinal(const FunctionCallbackInfo<Value>& args) {
  Sign* sign;
  ASSIGN_OR_RETURN_UNWRAP(&sign, args.Holder());
  ClearErrorOnReturn clear_error_on_return;

  CHECK(args[0]->IsArrayBufferView());
  // The pointer passed on below points into this object, so it must outlive the SignFinal call.
  const std::unique_ptr<Utf8Value> passphrase = PassphraseArgument(args, 1);
  CHECK(args[2]->IsInt32());
  CHECK(args[3]->IsInt32());
  const int padding = args[2].As<v8::Int32>()->Value();
  const int salt_length = args[3].As<v8::Int32>()->Value();

  MallocedBuffer<unsigned char> signature;
  const Error error =
      sign->SignFinal(Buffer::Data(args[0]), Buffer::Length(args[0]),
                      passphrase ? **passphrase : nullptr, &signature, padding, salt_length);
  if (error != kSignErrNone) return sign->CheckThrow(error);
  ReturnBytes(args, &signature);
}

// ---------------------------------------------------------------------------
// Verify

void Verify::Initialize(Environment* env, Local<Object> target) {
  Local<FunctionTemplate> t = env->NewFunctionTemplate(New);
  AddMethods(env, t);
  env->SetProtoMethod(t, "verify", VerifyFinal);
  InstallClass(env, target, "Verify", t);
}

void Verify::New(const FunctionCallbackInfo<Value>& args) {
  new Verify(Environment::GetCurrent(args), args.This());
}

// Finishes the digest and checks the signature against it. The return value tells whether the
// check could be attempted, verify_result whether the signature matched; it is written only once
// the key and digest are ready.
SignBase::Error Verify::VerifyFinal(const char* key_pem, size_t key_pem_length,
                                    const char* signature, size_t signature_length, int padding,
                                    int salt_length, bool* verify_result) {
  if (!mdctx_) return kSignErrNotInitialised;
  EVPMDCtxPointer mdctx = std::move(mdctx_);

  KeyCache* cache = KeyCache::For(env());
  EVPKeyPointer pkey;
  // Only a parsed public key will do: unlike the public-key ciphers below, an unrecognised PEM is
  // an error here and no private key is tried.
  if (cache->PublicKey(&pkey, key_pem, key_pem_length) != kPublicKeyParsed) {
    return kSignErrPublicKey;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  if (!EVP_DigestFinal_ex(mdctx.get(), digest, &digest_length)) return kSignErrPublicKey;

  *verify_result = false;
  const KeyCache::ContextSettings settings{EVP_PKEY_OP_VERIFY, EVP_MD_CTX_get0_md(mdctx.get()),
                                           padding, salt_length};
  EVPKeyCtxPointer pkey_ctx = PreparedContext(cache, pkey.get(), settings);
  // Without a prepared context the result stays false and no error is returned.
  if (pkey_ctx) {
    // EVP_PKEY_verify gives 1 for a match, 0 for a mismatch and a negative number for a failure.
    // So 1 yields true, while 0 and -1 both yield false; comparing with 1, not testing for
    // non-zero, keeps -1 from passing as a match.
    const int verified =
        EVP_PKEY_verify(pkey_ctx.get(), reinterpret_cast<const unsigned char*>(signature),
                        signature_length, digest, digest_length);
    *verify_result = verified == 1;
    // A mismatch is an answer; a failure (a malformed signature among them) leaves state
    // in the context that the next check should not meet.
    if (verified >= 0) cache->KeepContext(pkey.get(), settings, std::move(pkey_ctx));
  }
  return kSignErrNone;
}

void Verify::VerifyFinal(const FunctionCallbackInfo<Value>& args) {
  Verify* verify;
  ASSIGN_OR_RETURN_UNWRAP(&verify, args.Holder());
  ClearErrorOnReturn clear_error_on_return;
  CHECK(args[0]->IsArrayBufferView());
  CHECK(args[1]->IsArrayBufferView());
  CHECK(args[2]->IsInt32());
  CHECK(args[3]->IsInt32());
  const char* signature = Buffer::Data(args[1]);
  bool verify_result = false;
  const Error error = verify->VerifyFinal(Buffer::Data(args[0]), Buffer::Length(args[0]),
                                          signature == nullptr ? "" : signature,
                                          Buffer::Length(args[1]), args[2].As<v8::Int32>()->Value(),
                                          args[3].As<v8::Int32>()->Value(), &verify_result);
  if (error != kSignErrNone) return verify->CheckThrow(error);
  // Script gets false for a signature that does not match; exceptions are for the errors handled
  // above.
  args.GetReturnValue().Set(verify_result);
}

// ---------------------------------------------------------------------------
// Public-key ciphers

template <PublicKeyCipher::Operation operation, PublicKeyCipher::InitFunction init,
          PublicKeyCipher::PerformFunction perform>
bool PublicKeyCipher::Cipher(const char* key_pem, size_t key_pem_length, const char* passphrase,
                             int padding, const unsigned char* data, size_t length,
                             MallocedBuffer<unsigned char>* out) {
  EVPKeyPointer pkey;
  // The operation is a template argument, so each binding has one fixed way of finding its key.
  // These keys are read anew on each call, without the cache the signature calls use.
  if (operation == kUsePublicKey) {
    const ParsePublicKeyResult parsed = ParsePublicKey(&pkey, key_pem, key_pem_length);
    // A PEM recognised as a public key but failing to parse ends here, which leaves its error
    // queued for the caller instead of trying it as a private key.
    if (parsed == kPublicKeyFailed) return false;
    // Not a public key: a private key's public half serves.
    if (parsed == kPublicKeyUnrecognised) {
      pkey = ReadPrivateKey(key_pem, key_pem_length, passphrase);
    }
  } else {
    pkey = ReadPrivateKey(key_pem, key_pem_length, passphrase);
  }
  if (!pkey) return false;

  EVPKeyCtxPointer ctx(EVP_PKEY_CTX_new(pkey.get(), nullptr));
  // The init function fixes which operation the context performs, and OpenSSL refuses a padding
  // before that.
  if (!ctx || init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) <= 0) {
    return false;
  }
  size_t out_length = 0;
  // With a null output the call only reports the room needed; the second call takes that as
  // capacity and sets the real length. Decrypting a 5-byte message with a 2048-bit RSA key reports
  // 256 first and 5 afterwards, so the result is cut to 5 bytes.
  if (perform(ctx.get(), nullptr, &out_length, data, length) <= 0) return false;
  MallocedBuffer<unsigned char> result(out_length);
  if (perform(ctx.get(), result.data, &out_length, data, length) <= 0) return false;
  result.Truncate(out_length);
  *out = std::move(result);
  return true;
}

// The script-facing overload: key, data, padding and an optional passphrase, in that order. It
// checks them and calls the overload above, which the argument list selects.
template <PublicKeyCipher::Operation operation, PublicKeyCipher::InitFunction init,
          PublicKeyCipher::PerformFunction perform>
void PublicKeyCipher::Cipher(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  v8::Isolate* isolate = env->isolate();
  if (!Buffer::HasInstance(args[0])) {
    isolate->ThrowException(ERR_INVALID_ARG_TYPE(isolate, "Key must be a buffer"));
    return;
  }
  if (!Buffer::HasInstance(args[1])) {
    isolate->ThrowException(ERR_INVALID_ARG_TYPE(isolate, "Data must be a buffer"));
    return;
  }
  uint32_t padding;
  // A failed conversion has already left a script exception pending, so nothing more is thrown.
  if (!args[2]->Uint32Value(env->context()).To(&padding)) return;
  const std::unique_ptr<Utf8Value> passphrase = PassphraseArgument(args, 3);

  ClearErrorOnReturn clear_error_on_return;
  const char* data = Buffer::Data(args[1]);
  MallocedBuffer<unsigned char> out;
  if (!Cipher<operation, init, perform>(
          Buffer::Data(args[0]), Buffer::Length(args[0]), passphrase ? **passphrase : nullptr,
          static_cast<int>(padding),
          reinterpret_cast<const unsigned char*>(data == nullptr ? "" : data),
          Buffer::Length(args[1]), &out)) {
    // The error is taken from the queue before clear_error_on_return empties it.
    return ThrowCryptoError(env, ERR_get_error());
  }
  ReturnBytes(args, &out);
}

void PublicKeyCipher::Initialize(Environment* env, Local<Object> target) {
  env->SetMethod(target, "publicEncrypt",
                 Cipher<kUsePublicKey, EVP_PKEY_encrypt_init, EVP_PKEY_encrypt>);
  env->SetMethod(target, "privateDecrypt",
                 Cipher<kUsePrivateKey, EVP_PKEY_decrypt_init, EVP_PKEY_decrypt>);
  // The private-key "encryption" is a signature operation with no digest set, so the data itself
  // is padded and transformed. publicDecrypt is its inverse: verify-recover removes the padding
  // and returns that data.
  env->SetMethod(target, "privateEncrypt",
                 Cipher<kUsePrivateKey, EVP_PKEY_sign_init, EVP_PKEY_sign>);
  env->SetMethod(target, "publicDecrypt",
                 Cipher<kUsePublicKey, EVP_PKEY_verify_recover_init, EVP_PKEY_verify_recover>);
}

}  // namespace crypto
}  // namespace zelk
