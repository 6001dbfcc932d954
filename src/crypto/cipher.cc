// Symmetric encryption and decryption over EVP_CIPHER contexts. The authenticated modes are
// GCM, CCM, OCB and ChaCha20-Poly1305: they take additional data, produce a tag when they
// encrypt and check a given one when they decrypt.
#include "crypto/cipher.h"

#include <openssl/evp.h>
#include <openssl/objects.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "buffer/buffer.h"
#include "core/base_object-inl.h"
#include "crypto/crypto-inl.h"
#include "errors/errors.h"

namespace zelk {
namespace crypto {

using v8::FunctionCallbackInfo;
using v8::FunctionTemplate;
using v8::HandleScope;
using v8::Int32;
using v8::Local;
using v8::Object;
using v8::Uint32;
using v8::Value;

namespace {

// The tag length used when an encryption was given none, and the most bytes SetAuthTag keeps.
constexpr unsigned int kMaxAuthTagLength = EVP_GCM_TLS_TAG_LEN;

// GCM, CCM and OCB are recognised by their mode. ChaCha20-Poly1305 has no mode of its own in
// OpenSSL, so it is recognised by its identifier.
bool IsAuthenticatedCipher(const EVP_CIPHER* cipher) {
  switch (EVP_CIPHER_get_mode(cipher)) {
    case EVP_CIPH_GCM_MODE:
    case EVP_CIPH_CCM_MODE:
    case EVP_CIPH_OCB_MODE:
      return true;
    default:
      return EVP_CIPHER_get_nid(cipher) == NID_chacha20_poly1305;
  }
}

bool IsChaCha20Poly1305(const EVP_CIPHER_CTX* ctx) {
  return EVP_CIPHER_CTX_get_nid(ctx) == NID_chacha20_poly1305;
}

// Accepts 4, 8 and 12 to 16 bytes; 10, for example, is refused.
bool IsValidGCMTagLength(unsigned int tag_length) {
  return tag_length == 4 || tag_length == 8 || (tag_length >= 12 && tag_length <= 16);
}

// The authentication tag length from a binding argument: an unsigned 32-bit number, or -1
// for none.
unsigned int AuthTagLengthArgument(Local<Value> value) {
  if (value->IsUint32()) return value.As<Uint32>()->Value();
  CHECK(value->IsInt32());
  CHECK_EQ(value.As<Int32>()->Value(), -1);
  return CipherBase::kNoAuthTagLength;
}

// Hands the malloc'ed output to script as a Buffer.
void ReturnOutput(const FunctionCallbackInfo<Value>& args, unsigned char* out, int out_length) {
  Local<Object> buffer;
  // When the Buffer cannot be made, the return value is left unset.
  if (BufferFromMalloced(Environment::GetCurrent(args), reinterpret_cast<char*>(out),
                         static_cast<size_t>(std::max(out_length, 0)))
          .ToLocal(&buffer)) {
    args.GetReturnValue().Set(buffer);
  }
}

}  // namespace

CipherBase::CipherBase(Environment* env, Local<Object> wrap, CipherKind kind)
    : BaseObject(env, wrap), cipher_kind_(kind) {
  // The script object owns this wrapper: with a weak handle, collecting the object also frees the
  // native side, which is why New keeps no pointer to what it allocates.
  MakeWeak();
  memset(auth_tag_, 0, sizeof(auth_tag_));
}

void CipherBase::Initialize(Environment* env, Local<Object> target) {
  Local<FunctionTemplate> t = env->NewFunctionTemplate(New);
  t->InstanceTemplate()->SetInternalFieldCount(1);
  env->SetProtoMethod(t, "init", Init);
  env->SetProtoMethod(t, "initiv", InitIv);
  env->SetProtoMethod(t, "update", Update);
  env->SetProtoMethod(t, "final", Final);
  env->SetProtoMethod(t, "setAutoPadding", SetAutoPadding);
  // GetAuthTag only copies a stored tag, so it alone is registered as having no side effects; the
  // other methods change the cipher's state.
  env->SetProtoMethodNoSideEffect(t, "getAuthTag", GetAuthTag);
  env->SetProtoMethod(t, "setAuthTag", SetAuthTag);
  env->SetProtoMethod(t, "setAAD", SetAAD);
  InstallClass(env, target, "CipherBase", t);
}

void CipherBase::New(const FunctionCallbackInfo<Value>& args) {
  CHECK(args.IsConstructCall());
  Environment* env = Environment::GetCurrent(args);
  // Only the value true selects encryption; anything else, a missing argument included, makes a
  // decipher.
  new CipherBase(env, args.This(), args[0]->IsTrue() ? kEncrypt : kDecrypt);
}

// ---------------------------------------------------------------------------
// Set-up

void CipherBase::Init(const char* cipher_type, const char* password, size_t password_length,
                      unsigned int auth_tag_length) {
  HandleScope scope(env()->isolate());
  MarkPopErrorOnReturn mark_pop_error_on_return;
  // Setting up from a password is allowed once per object; a second call while a context exists
  // aborts the process.
  CHECK(!ctx_);
  const EVP_CIPHER* const cipher = EVP_get_cipherbyname(cipher_type);
  if (cipher == nullptr) return ThrowError(env()->isolate(), "Unknown cipher");
  // EVP_BytesToKey takes the length as an int, so a longer password would be truncated by the cast
  // below.
  if (password_length > INT_MAX) return ThrowError(env()->isolate(), "Invalid key length");

  // OpenSSL's legacy password-to-key method: MD5, one round, no salt. A cipher without a key
  // (none is known to OpenSSL today) derives nothing and is set up without one.
  unsigned char key[EVP_MAX_KEY_LENGTH];
  unsigned char iv[EVP_MAX_IV_LENGTH];
  const int key_length =
      EVP_BytesToKey(cipher, EVP_md5(), nullptr, reinterpret_cast<const unsigned char*>(password),
                     static_cast<int>(password_length), 1, key, iv);

  ctx_.reset(EVP_CIPHER_CTX_new());
  if (!ctx_) return ThrowCryptoError(env(), ERR_get_error(), "Failed to initialize cipher");
  const int mode = EVP_CIPHER_get_mode(cipher);
  // OpenSSL refuses key-wrap ciphers unless this flag is on the context before the cipher is
  // selected.
  if (mode == EVP_CIPH_WRAP_MODE) {
    EVP_CIPHER_CTX_set_flags(ctx_.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  }
  const bool encrypt = cipher_kind_ == kEncrypt;
  // This first call selects the cipher and direction without a key. The IV, tag and key lengths
  // must be settled between it and the second call, which loads the key and IV.
  if (EVP_CipherInit_ex(ctx_.get(), cipher, nullptr, nullptr, nullptr, encrypt) != 1) {
    return ThrowCryptoError(env(), ERR_get_error(), "Failed to initialize cipher");
  }
  if (encrypt &&
      (mode == EVP_CIPH_CTR_MODE || mode == EVP_CIPH_GCM_MODE || mode == EVP_CIPH_CCM_MODE)) {
    // The derived IV is the same for every message under one password.
    USE(ProcessEmitWarning(env(), "Use Cipheriv for counter mode of %s", cipher_type));
  }
  // The derived IV has the cipher's default length, so that is the length announced here. On
  // failure InitAuthenticated has already thrown, and returning is enough.
  if (IsAuthenticatedCipher(cipher) &&
      !InitAuthenticated(cipher_type, EVP_CIPHER_get_iv_length(cipher), auth_tag_length)) {
    return;
  }
  // The key length came from the cipher itself, so a refusal would be a programming error and
  // aborts. InitIv, whose key comes from the caller, throws instead.
  CHECK_EQ(EVP_CIPHER_CTX_set_key_length(ctx_.get(), key_length), 1);
  if (EVP_CipherInit_ex(ctx_.get(), nullptr, nullptr, key, iv, encrypt) != 1) {
    return ThrowCryptoError(env(), ERR_get_error(), "Failed to initialize cipher");
  }
}

void CipherBase::Init(const FunctionCallbackInfo<Value>& args) {
  CipherBase* cipher;
  ASSIGN_OR_RETURN_UNWRAP(&cipher, args.Holder());
  Environment* env = cipher->env();
  CHECK_GE(args.Length(), 3);
  const Utf8Value cipher_type(env->isolate(), args[0]);
  CHECK(args[1]->IsArrayBufferView());
  const unsigned int auth_tag_length = AuthTagLengthArgument(args[2]);
  cipher->Init(*cipher_type, Buffer::Data(args[1]), Buffer::Length(args[1]), auth_tag_length);
}

// Works like the password set-up but with the caller's key and IV. An iv_length of -1 means no IV
// was given, while 0 is an IV that is present but empty.
void CipherBase::InitIv(const char* cipher_type, const char* key, size_t key_length, const char* iv,
                        int iv_length, unsigned int auth_tag_length) {
  HandleScope scope(env()->isolate());
  MarkPopErrorOnReturn mark_pop_error_on_return;
  const EVP_CIPHER* const cipher = EVP_get_cipherbyname(cipher_type);
  if (cipher == nullptr) return ThrowError(env()->isolate(), "Unknown cipher");

  const int expected_iv_length = EVP_CIPHER_get_iv_length(cipher);
  const bool is_authenticated = IsAuthenticatedCipher(cipher);
  const bool has_iv = iv_length >= 0;
  // Ciphers without an IV, such as those in ECB mode, report an expected length of 0 and may omit
  // it.
  if (!has_iv && expected_iv_length != 0) {
    char message[128];
    snprintf(message, sizeof(message), "Missing IV for cipher %s", cipher_type);
    return ThrowError(env()->isolate(), message);
  }
  // The authenticated modes take IVs of other lengths; OpenSSL checks them below.
  if (!is_authenticated && has_iv && iv_length != expected_iv_length) {
    return ThrowError(env()->isolate(), "Invalid IV length");
  }
  if (key_length > INT_MAX) return ThrowError(env()->isolate(), "Invalid key length");

  // The arguments that can be judged without a context have passed by now; the remaining checks
  // need one, since they ask OpenSSL.
  ctx_.reset(EVP_CIPHER_CTX_new());
  if (!ctx_) return ThrowCryptoError(env(), ERR_get_error(), "Failed to initialize cipher");
  if (EVP_CIPHER_get_mode(cipher) == EVP_CIPH_WRAP_MODE) {
    EVP_CIPHER_CTX_set_flags(ctx_.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  }
  const bool encrypt = cipher_kind_ == kEncrypt;
  if (EVP_CipherInit_ex(ctx_.get(), cipher, nullptr, nullptr, nullptr, encrypt) != 1) {
    return ThrowCryptoError(env(), ERR_get_error(), "Failed to initialize cipher");
  }
  // The lengths have to be set before the key and IV are loaded below, because OpenSSL reads the
  // IV using the length configured at that time.
  if (is_authenticated && !InitAuthenticated(cipher_type, iv_length, auth_tag_length)) return;
  // Ciphers with a fixed key size refuse any other: 16 bytes for AES-256 fail here, where 32 are
  // needed. Dropping the context leaves the object uninitialised, so later calls report a bad
  // state instead of running without a key.
  if (EVP_CIPHER_CTX_set_key_length(ctx_.get(), static_cast<int>(key_length)) != 1) {
    ctx_.reset();
    return ThrowError(env()->isolate(), "Invalid key length");
  }
  if (EVP_CipherInit_ex(ctx_.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key),
                        reinterpret_cast<const unsigned char*>(iv), encrypt) != 1) {
    return ThrowCryptoError(env(), ERR_get_error(), "Failed to initialize cipher");
  }
}

void CipherBase::InitIv(const FunctionCallbackInfo<Value>& args) {
  CipherBase* cipher;
  ASSIGN_OR_RETURN_UNWRAP(&cipher, args.Holder());
  Environment* env = cipher->env();
  CHECK_GE(args.Length(), 4);
  const Utf8Value cipher_type(env->isolate(), args[0]);
  CHECK(args[1]->IsArrayBufferView());
  const char* iv = nullptr;
  int iv_length = -1;
  // Script passes null for "no IV"; the length then stays -1, which the other InitIv tells apart
  // from an empty view.
  if (!args[2]->IsNull()) {
    CHECK(args[2]->IsArrayBufferView());
    iv = Buffer::Data(args[2]);
    // Views are at most 2^31 - 1 bytes long.
    iv_length = static_cast<int>(Buffer::Length(args[2]));
  }
  const unsigned int auth_tag_length = AuthTagLengthArgument(args[3]);
  cipher->InitIv(*cipher_type, Buffer::Data(args[1]), Buffer::Length(args[1]), iv, iv_length,
                 auth_tag_length);
}

// Fixes the IV and tag lengths of an authenticated cipher, and for CCM the largest message. It
// must run after the cipher is selected on the context and before the key is loaded. A false
// result means an exception has been thrown, so callers just return.
bool CipherBase::InitAuthenticated(const char* cipher_type, int iv_length,
                                   unsigned int auth_tag_length) {
  CHECK(IsAuthenticatedMode());
  MarkPopErrorOnReturn mark_pop_error_on_return;
  // Needed for any IV that differs from the cipher's default, such as a 16-byte IV for GCM, whose
  // default is 12.
  if (!EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_AEAD_SET_IVLEN, iv_length, nullptr)) {
    ThrowError(env()->isolate(), "Invalid IV length");
    return false;
  }

  const int mode = EVP_CIPHER_CTX_get_mode(ctx_.get());
  if (mode == EVP_CIPH_GCM_MODE) {
    // GCM may go without a tag length at this stage; an encryption then gets the full 16 bytes in
    // Final.
    if (auth_tag_length != kNoAuthTagLength) {
      if (!IsValidGCMTagLength(auth_tag_length)) {
        // The fixed text is 39 characters, the largest unsigned value has 10 digits and the
        // terminator takes one more: exactly 50.
        char message[50];
        snprintf(message, sizeof(message), "Invalid GCM authentication tag length: %u",
                 auth_tag_length);
        ThrowError(env()->isolate(), message);
        return false;
      }
      auth_tag_len_ = auth_tag_length;
    }
  } else if (auth_tag_length == kNoAuthTagLength) {
    // ChaCha20-Poly1305 makes a 16-byte tag unless told otherwise; CCM and OCB need a length.
    if (!IsChaCha20Poly1305(ctx_.get())) {
      char message[128];
      snprintf(message, sizeof(message), "authTagLength required for %s", cipher_type);
      ThrowError(env()->isolate(), message);
      return false;
    }
  } else {
    // A null tag pointer sets only the length; the tag itself follows later when decrypting.
    // OpenSSL does the range check, so a CCM length of 5 is refused because CCM tags have an even
    // length from 4 to 16.
    if (!EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_AEAD_SET_TAG, auth_tag_length, nullptr)) {
      ThrowError(env()->isolate(), "Invalid authentication tag length");
      return false;
    }
    auth_tag_len_ = auth_tag_length;
  }

  if (mode == EVP_CIPH_CCM_MODE) {
    // The IV leaves 15 - length bytes for the message length.
    CHECK(iv_length >= 7 && iv_length <= 13);
    // A 13-byte IV leaves 2 bytes for the length, hence at most 65535 bytes of message; 12 leaves
    // 3, hence 16777215. From 11 down the field has 4 bytes or more and exceeds what an int can
    // count, so INT_MAX is the limit.
    if (iv_length == 13) {
      ccm_max_message_len_ = (1 << 16) - 1;
    } else if (iv_length == 12) {
      ccm_max_message_len_ = (1 << 24) - 1;
    } else {
      ccm_max_message_len_ = INT_MAX;
    }
  }
  return true;
}

// Used by Update for the data and by SetAAD for the announced plaintext length. It throws by
// itself, so callers must not throw again.
bool CipherBase::CheckCCMMessageLength(int64_t message_length) {
  CHECK(ctx_);
  CHECK_EQ(EVP_CIPHER_CTX_get_mode(ctx_.get()), EVP_CIPH_CCM_MODE);
  // The limit itself is allowed: with a 13-byte IV, 65535 bytes pass and 65536 are refused.
  if (message_length > ccm_max_message_len_) {
    ThrowError(env()->isolate(), "Message exceeds maximum size");
    return false;
  }
  return true;
}

// This depends on a live context: once Final has dropped it the answer is false, whatever the
// cipher was. Callers that need the answer afterwards must ask first.
bool CipherBase::IsAuthenticatedMode() const {
  return ctx_ && IsAuthenticatedCipher(EVP_CIPHER_CTX_get0_cipher(ctx_.get()));
}

// Hands a tag stored by SetAuthTag to OpenSSL once. With no tag stored, or one already passed, it
// does nothing and reports success, so Update, SetAAD and Final can each call it without knowing
// which of them comes first.
bool CipherBase::MaybePassAuthTagToOpenSSL() {
  if (tag_state_ != kTagSet) return true;
  // On refusal the state stays kTagSet, so a later call tries again.
  if (!EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_AEAD_SET_TAG, auth_tag_len_, auth_tag_)) {
    return false;
  }
  tag_state_ = kTagPassed;
  return true;
}

// ---------------------------------------------------------------------------
// Data

CipherBase::UpdateResult CipherBase::Update(const char* data, size_t length, unsigned char** out,
                                            int* out_length) {
  // There is no context before a successful set-up or after Final.
  if (!ctx_) return kUpdateBadState;
  MarkPopErrorOnReturn mark_pop_error_on_return;
  const int mode = EVP_CIPHER_CTX_get_mode(ctx_.get());
  if (mode == EVP_CIPH_CCM_MODE && !CheckCCMMessageLength(static_cast<int64_t>(length))) {
    return kUpdateTooLong;
  }
  // The tag goes in before the data because CCM checks it during the update itself, not at the
  // end.
  if (cipher_kind_ == kDecrypt && IsAuthenticatedMode() && !MaybePassAuthTagToOpenSSL()) {
    return kUpdateBadState;
  }

  const int block_size = EVP_CIPHER_CTX_get_block_size(ctx_.get());
  // OpenSSL counts bytes in an int: input that could overflow it is refused.
  if (length > static_cast<size_t>(INT_MAX - block_size)) return kUpdateBadState;
  const int in_length = static_cast<int>(length);
  const unsigned char* in = reinterpret_cast<const unsigned char*>(data);
  // A block cipher can release input held back from earlier calls, so one extra block is reserved.
  // With 15 bytes held and 17 new ones, a 16-byte block cipher writes 32 bytes, within the 17 + 16
  // = 33 available.
  int capacity = in_length + block_size;
  // Key wrapping can grow its input by more than one block, so a call with a null output asks
  // OpenSSL for the size and stores it in capacity. Padded AES wrapping turns 20 bytes into 24 + 8
  // = 32, while the estimate above gives 28.
  if (cipher_kind_ == kEncrypt && mode == EVP_CIPH_WRAP_MODE &&
      EVP_CipherUpdate(ctx_.get(), nullptr, &capacity, in, in_length) != 1) {
    return kUpdateBadState;
  }
  *out = Malloc<unsigned char>(std::max(capacity, 1));
  *out_length = 0;
  const int ok = EVP_CipherUpdate(ctx_.get(), *out, out_length, in, in_length);
  CHECK_LE(*out_length, capacity);

  // A CCM message that fails authentication is reported by final; its bytes are dropped.
  if (ok != 1 && cipher_kind_ == kDecrypt && mode == EVP_CIPH_CCM_MODE) {
    // The failure is only recorded here and the update reports success with no output; Final reads
    // the flag and turns it into the error.
    ccm_auth_failed_ = true;
    *out_length = 0;
    return kUpdateOk;
  }
  return ok == 1 ? kUpdateOk : kUpdateBadState;
}

void CipherBase::Update(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  CipherBase* cipher;
  ASSIGN_OR_RETURN_UNWRAP(&cipher, args.Holder());
  InputBytes input;
  if (!input.Read(env, args[0], args[1])) return;

  // The inner Update can return before it allocates, so the pointer starts as null and can be
  // freed on every failure path.
  unsigned char* out = nullptr;
  int out_length = 0;
  const UpdateResult result = cipher->Update(input.data(), input.length(), &out, &out_length);
  if (result != kUpdateOk) {
    free(out);
    // A kUpdateTooLong result comes with an exception from CheckCCMMessageLength already pending,
    // so only the other failure throws here.
    if (result == kUpdateBadState) {
      ThrowCryptoError(env, ERR_get_error(), "Trying to add data in unsupported state");
    }
    return;
  }
  ReturnOutput(args, out, out_length);
}

// Ends the operation and drops the context. The output block is allocated before the result is
// known, so the caller owns it and must free it even when this returns false.
bool CipherBase::Final(unsigned char** out, int* out_length) {
  if (!ctx_) return false;
  const int mode = EVP_CIPHER_CTX_get_mode(ctx_.get());
  *out = Malloc<unsigned char>(std::max(EVP_CIPHER_CTX_get_block_size(ctx_.get()), 1));
  *out_length = 0;

  // A tag never given, or refused, makes the check below fail.
  if (cipher_kind_ == kDecrypt && IsAuthenticatedMode()) MaybePassAuthTagToOpenSSL();

  bool ok;
  if (cipher_kind_ == kDecrypt && mode == EVP_CIPH_CCM_MODE) {
    // CCM authenticated the whole message in its one update.
    ok = !ccm_auth_failed_;
  } else {
    ok = EVP_CipherFinal_ex(ctx_.get(), *out, out_length) == 1;
    if (ok && cipher_kind_ == kEncrypt && IsAuthenticatedMode()) {
      // No length was chosen at set-up, so the full 16-byte tag is taken. Storing the length also
      // tells GetAuthTag how many bytes to return.
      if (auth_tag_len_ == kNoAuthTagLength) auth_tag_len_ = kMaxAuthTagLength;
      CHECK_EQ(1, EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_AEAD_GET_TAG, auth_tag_len_, auth_tag_));
    }
  }
  // The context goes on failure as well, so one object handles one message: a second final, or an
  // update after it, reports an unsupported state. GetAuthTag treats the missing context as the
  // sign that encryption has ended.
  ctx_.reset();
  return ok;
}

void CipherBase::Final(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  CipherBase* cipher;
  ASSIGN_OR_RETURN_UNWRAP(&cipher, args.Holder());
  if (!cipher->ctx_) return ThrowError(env->isolate(), "Unsupported state");

  // Asked before Final runs, because Final drops the context and IsAuthenticatedMode would then be
  // false, giving the wrong message below.
  const bool is_authenticated = cipher->IsAuthenticatedMode();
  unsigned char* out = nullptr;
  int out_length = 0;
  if (!cipher->Final(&out, &out_length)) {
    free(out);
    const char* message =
        is_authenticated ? "Unsupported state or unable to authenticate data" : "Unsupported state";
    return ThrowCryptoError(env, ERR_get_error(), message);
  }
  ReturnOutput(args, out, out_length);
}

// ---------------------------------------------------------------------------
// Options and tags

bool CipherBase::SetAutoPadding(bool auto_padding) {
  // Padding is a setting of the context, so it can be changed only between set-up and Final;
  // outside that span script gets false.
  if (!ctx_) return false;
  MarkPopErrorOnReturn mark_pop_error_on_return;
  return EVP_CIPHER_CTX_set_padding(ctx_.get(), auto_padding) != 0;
}

void CipherBase::SetAutoPadding(const FunctionCallbackInfo<Value>& args) {
  CipherBase* cipher;
  ASSIGN_OR_RETURN_UNWRAP(&cipher, args.Holder());
  // Calling without an argument turns padding on. With one, only the value true does: even 1 turns
  // it off.
  const bool auto_padding = args.Length() < 1 || args[0]->IsTrue();
  args.GetReturnValue().Set(cipher->SetAutoPadding(auto_padding));
}

void CipherBase::GetAuthTag(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  CipherBase* cipher;
  ASSIGN_OR_RETURN_UNWRAP(&cipher, args.Holder());
  // The tag exists once an encryption is final.
  if (cipher->ctx_ || cipher->cipher_kind_ != kEncrypt ||
      cipher->auth_tag_len_ == kNoAuthTagLength) {
    return;
  }
  // The tag is copied, so script can change its Buffer without touching the one stored here.
  Local<Object> buffer;
  if (!Buffer::Copy(env, reinterpret_cast<const char*>(cipher->auth_tag_), cipher->auth_tag_len_)
           .ToLocal(&buffer)) {
    return;
  }
  args.GetReturnValue().Set(buffer);
}

void CipherBase::SetAuthTag(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  CipherBase* cipher;
  ASSIGN_OR_RETURN_UNWRAP(&cipher, args.Holder());
  // Script gets false, not an exception, when the cipher is not set up, is already final, is not
  // authenticated or is encrypting.
  if (!cipher->ctx_ || !cipher->IsAuthenticatedMode() || cipher->cipher_kind_ != kDecrypt) {
    return args.GetReturnValue().Set(false);
  }
  // A tag already handed to OpenSSL stays.
  if (cipher->tag_state_ == kTagPassed) return args.GetReturnValue().Set(true);

  CHECK(args[0]->IsArrayBufferView());
  const size_t length = Buffer::Length(args[0]);
  const unsigned int tag_length = static_cast<unsigned int>(std::min<size_t>(length, UINT_MAX));
  const int mode = EVP_CIPHER_CTX_get_mode(cipher->ctx_.get());
  if (mode == EVP_CIPH_GCM_MODE) {
    if (cipher->auth_tag_len_ != kNoAuthTagLength && cipher->auth_tag_len_ != tag_length) {
      char message[50];
      snprintf(message, sizeof(message), "Invalid GCM authentication tag length: %u", tag_length);
      return ThrowError(env->isolate(), message);
    }
    if (!IsValidGCMTagLength(tag_length)) {
      char message[125];
      snprintf(message, sizeof(message),
               "Permitting authentication tag lengths of %u bytes is deprecated. "
               "Valid GCM tag lengths are 4, 8, 12, 13, 14, 15, 16.",
               tag_length);
      USE(ProcessEmitDeprecationWarning(env, message, "DEP0090"));
    }
  } else if (mode == EVP_CIPH_OCB_MODE || IsChaCha20Poly1305(cipher->ctx_.get())) {
    if (mode == EVP_CIPH_OCB_MODE) CHECK_NE(cipher->auth_tag_len_, kNoAuthTagLength);
    if (cipher->auth_tag_len_ != kNoAuthTagLength && cipher->auth_tag_len_ != tag_length) {
      char message[64];
      snprintf(message, sizeof(message), "Invalid authentication tag length: %u", tag_length);
      return ThrowError(env->isolate(), message);
    }
  }

  // Longer tags keep their first 16 bytes.
  cipher->auth_tag_len_ = std::min(tag_length, kMaxAuthTagLength);
  // Clearing first keeps bytes of an earlier, longer tag from remaining behind a shorter one.
  memset(cipher->auth_tag_, 0, sizeof(cipher->auth_tag_));
  memcpy(cipher->auth_tag_, Buffer::Data(args[0]), cipher->auth_tag_len_);
  // The tag is only stored here. MaybePassAuthTagToOpenSSL hands it over at the next SetAAD in CCM
  // mode, Update or Final; until then another call may replace it.
  cipher->tag_state_ = kTagSet;
  args.GetReturnValue().Set(true);
}

// Feeds additional data, which is authenticated but not encrypted. CCM also needs the length of
// the message that will follow; the other modes ignore plaintext_length.
bool CipherBase::SetAAD(const char* data, size_t length, int64_t plaintext_length) {
  if (!ctx_ || !IsAuthenticatedMode()) return false;
  MarkPopErrorOnReturn mark_pop_error_on_return;
  // OpenSSL takes the length as an int, so longer data is refused instead of truncated.
  if (length > INT_MAX) return false;
  int out_length;
  if (EVP_CIPHER_CTX_get_mode(ctx_.get()) == EVP_CIPH_CCM_MODE) {
    // A negative value is how the binding says that script gave no length. CCM mixes the message
    // length into its first block, so it cannot be supplied later.
    if (plaintext_length < 0) {
      ThrowError(env()->isolate(), "plaintextLength required for CCM mode with AAD");
      return false;
    }
    if (!CheckCCMMessageLength(plaintext_length)) return false;
    // When decrypting, CCM must have the tag before the message length is announced, since the
    // tag's length is part of the same first block.
    if (cipher_kind_ == kDecrypt && !MaybePassAuthTagToOpenSSL()) return false;
    // CCM needs the message length before any additional data.
    if (EVP_CipherUpdate(ctx_.get(), nullptr, &out_length, nullptr,
                         static_cast<int>(plaintext_length)) != 1) {
      return false;
    }
  }
  // A null output pointer is what marks the input as additional data; out_length receives a count
  // that is not used.
  return EVP_CipherUpdate(ctx_.get(), nullptr, &out_length,
                          reinterpret_cast<const unsigned char*>(data),
                          static_cast<int>(length)) == 1;
}

void CipherBase::SetAAD(const FunctionCallbackInfo<Value>& args) {
  CipherBase* cipher;
  ASSIGN_OR_RETURN_UNWRAP(&cipher, args.Holder());
  CHECK_EQ(args.Length(), 2);
  CHECK(args[0]->IsArrayBufferView());
  // Script passes -1 when the length is unknown. The variable has 64 bits so that every unsigned
  // 32-bit length fits beside that marker.
  int64_t plaintext_length = -1;
  if (args[1]->IsUint32()) {
    plaintext_length = args[1].As<Uint32>()->Value();
  } else {
    CHECK(args[1]->IsInt32());
    CHECK_EQ(args[1].As<Int32>()->Value(), -1);
  }
  // An empty view may have no data pointer. OpenSSL gives a null input with a null output another
  // meaning, in CCM the announcement of the message length, so a non-null pointer is substituted
  // below.
  const char* data = Buffer::Data(args[0]);
  args.GetReturnValue().Set(
      cipher->SetAAD(data == nullptr ? "" : data, Buffer::Length(args[0]), plaintext_length));
}

}  // namespace crypto
}  // namespace zelk
