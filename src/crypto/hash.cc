// Message digests over EVP_MD contexts and HMACs over OpenSSL's MAC interface ("HMAC").
#include "crypto/hash.h"

#include <openssl/core_names.h>
#include <openssl/params.h>

#include "buffer/string_bytes.h"
#include "core/base_object-inl.h"
#include "crypto/crypto-inl.h"
#include "errors/errors.h"

namespace zelk {
namespace crypto {

using v8::FunctionCallbackInfo;
using v8::FunctionTemplate;
using v8::Local;
using v8::Object;
using v8::Value;

namespace {

// Returns the digest bytes in the encoding named by `encoding` (a Buffer by default and for
// names that are not encodings); throws the encoder's error when it cannot.
void ReturnDigest(const FunctionCallbackInfo<Value>& args, Local<Value> encoding_value,
                  const unsigned char* data, size_t length, bool allow_ucs2) {
  // Shared last step of Hash and Hmac. `data` points into the caller's stack array, so the bytes
  // have to be encoded before that caller returns.
  Environment* env = Environment::GetCurrent(args);
  // The variable hides the enum of the same name from here on, so the type has to be written `enum
  // encoding`.
  enum encoding encoding = BUFFER;
  if (!encoding_value.IsEmpty() && !encoding_value->IsUndefined()) {
    encoding = ParseEncoding(env->isolate(), encoding_value, BUFFER);
  }
  // A caller that passes false rules out UCS2, and asking for it then aborts the process instead
  // of throwing. Of the two callers, Hmac passes false and Hash passes true.
  if (!allow_ucs2) CHECK_NE(encoding, UCS2);
  Local<Value> error;
  Local<Value> result;
  if (!StringBytes::Encode(env->isolate(), reinterpret_cast<const char*>(data), length, encoding,
                           &error)
           .ToLocal(&result)) {
    // A failed encoding must have filled `error`; without it the script would get undefined and no
    // exception.
    CHECK(!error.IsEmpty());
    env->isolate()->ThrowException(error);
    return;
  }
  args.GetReturnValue().Set(result);
}

// The process's HMAC implementation, fetched once.
EVP_MAC* HmacAlgorithm() {
  // The static is initialised once even when threads race for it. It is never freed, and a failed
  // fetch is remembered as null, which HmacInit has to check for.
  static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  return mac;
}

}  // namespace

// ---------------------------------------------------------------------------
// Hash

Hash::Hash(Environment* env, Local<Object> wrap) : BaseObject(env, wrap) {
  // New keeps no pointer to the object, so its lifetime hangs on the script object that wraps it.
  MakeWeak();
}

void Hash::Initialize(Environment* env, Local<Object> target) {
  Local<FunctionTemplate> t = env->NewFunctionTemplate(New);
  t->InstanceTemplate()->SetInternalFieldCount(1);
  env->SetProtoMethod(t, "update", HashUpdate);
  env->SetProtoMethod(t, "digest", HashDigest);
  InstallClass(env, target, "Hash", t);
}

void Hash::New(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  const Utf8Value hash_type(env->isolate(), args[0]);
  Hash* hash = new Hash(env, args.This());
  // The object is already attached to the script's `this` when this fails. It then holds a null
  // context, which the update and digest methods test for.
  if (!hash->HashInit(*hash_type)) {
    return ThrowCryptoError(env, ERR_get_error(), "Digest method not supported");
  }
}

// Leaves `mdctx_` either ready for updates or null, never allocated but uninitialised. The other
// methods rely on this and test only the pointer.
bool Hash::HashInit(const char* name) {
  const EVP_MD* md = EVP_get_digestbyname(name);
  if (md == nullptr) return false;
  mdctx_.reset(EVP_MD_CTX_new());
  if (!mdctx_ || EVP_DigestInit_ex(mdctx_.get(), md, nullptr) <= 0) {
    mdctx_.reset();
    return false;
  }
  // Another successful call starts a new digest, even after an earlier one was given out.
  finalized_ = false;
  return true;
}

// Refuses input with false, not an exception, when there is no context or the digest has been
// taken. An OpenSSL failure gives the same false.
bool Hash::HashUpdate(const char* data, size_t length) {
  if (!mdctx_ || finalized_) return false;
  return EVP_DigestUpdate(mdctx_.get(), data, length) == 1;
}

void Hash::HashUpdate(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  Hash* hash;
  ASSIGN_OR_RETURN_UNWRAP(&hash, args.Holder());
  InputBytes input;
  if (!input.Read(env, args[0], args[1])) return args.GetReturnValue().Set(false);
  ClearErrorOnReturn clear_error_on_return;
  args.GetReturnValue().Set(hash->HashUpdate(input.data(), input.length()));
}

void Hash::HashDigest(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  Hash* hash;
  ASSIGN_OR_RETURN_UNWRAP(&hash, args.Holder());
  if (hash->finalized_) {
    env->isolate()->ThrowException(
        ERR_CRYPTO_HASH_FINALIZED(env->isolate(), "Digest already called"));
    return;
  }
  ClearErrorOnReturn clear_error_on_return;
  unsigned char md_value[EVP_MAX_MD_SIZE];
  unsigned int md_length = 0;
  if (!hash->mdctx_ || EVP_DigestFinal_ex(hash->mdctx_.get(), md_value, &md_length) != 1) {
    return ThrowCryptoError(env, ERR_get_error(), "Digest method not supported");
  }
  // Set before the encoding step: if that throws, the context is already spent and a second digest
  // call is still refused.
  hash->finalized_ = true;
  ReturnDigest(args, args[0], md_value, md_length, true);
}

// ---------------------------------------------------------------------------
// Hmac

Hmac::Hmac(Environment* env, Local<Object> wrap) : BaseObject(env, wrap) {
  MakeWeak();
}

void Hmac::Initialize(Environment* env, Local<Object> target) {
  Local<FunctionTemplate> t = env->NewFunctionTemplate(New);
  t->InstanceTemplate()->SetInternalFieldCount(1);
  env->SetProtoMethod(t, "init", HmacInit);
  env->SetProtoMethod(t, "update", HmacUpdate);
  env->SetProtoMethod(t, "digest", HmacDigest);
  InstallClass(env, target, "Hmac", t);
}

void Hmac::New(const FunctionCallbackInfo<Value>& args) {
  new Hmac(Environment::GetCurrent(args), args.This());
}

// On each failure this leaves an exception pending and `hmac_ctx_` null, so later updates return
// false.
void Hmac::HmacInit(const char* hash_type, const char* key, size_t key_length) {
  ClearErrorOnReturn clear_error_on_return;
  // Dropped first, so that a failed second init cannot leave the previous key and digest in use.
  hmac_ctx_.reset();
  const EVP_MD* md = EVP_get_digestbyname(hash_type);
  if (md == nullptr) {
    ThrowError(env()->isolate(), "Unknown message digest");
    return;
  }
  // A null key asks the MAC to keep the key it had: an empty key must be an empty string.
  static const unsigned char kEmptyKey[1] = {0};
  const unsigned char* key_bytes =
      key_length == 0 ? kEmptyKey : reinterpret_cast<const unsigned char*>(key);
  // The MAC takes its digest by name, so the name comes from the digest found, not from the
  // script: the alias RSA-SHA256 is passed as SHA256. Length 0 lets OpenSSL measure the string.
  // The array must outlive the init call below.
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(
                             OSSL_MAC_PARAM_DIGEST, const_cast<char*>(EVP_MD_get0_name(md)), 0),
                         OSSL_PARAM_construct_end()};
  EVP_MAC* mac = HmacAlgorithm();
  hmac_ctx_.reset(mac == nullptr ? nullptr : EVP_MAC_CTX_new(mac));
  if (!hmac_ctx_ || EVP_MAC_init(hmac_ctx_.get(), key_bytes, key_length, params) != 1) {
    hmac_ctx_.reset();
    ThrowCryptoError(env(), ERR_get_error());
  }
}

void Hmac::HmacInit(const FunctionCallbackInfo<Value>& args) {
  Hmac* hmac;
  ASSIGN_OR_RETURN_UNWRAP(&hmac, args.Holder());
  Environment* env = hmac->env();
  const Utf8Value hash_type(env->isolate(), args[0]);
  // Keys are taken as bytes only; a string here aborts the process.
  CHECK(args[1]->IsArrayBufferView());
  hmac->HmacInit(*hash_type, Buffer::Data(args[1]), Buffer::Length(args[1]));
}

bool Hmac::HmacUpdate(const char* data, size_t length) {
  if (!hmac_ctx_) return false;
  return EVP_MAC_update(hmac_ctx_.get(), reinterpret_cast<const unsigned char*>(data), length) == 1;
}

void Hmac::HmacUpdate(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  Hmac* hmac;
  ASSIGN_OR_RETURN_UNWRAP(&hmac, args.Holder());
  // A string is decoded with the encoding in args[1]; other values must be views, or the process
  // aborts.
  if (!args[0]->IsString()) CHECK(args[0]->IsArrayBufferView());
  InputBytes input;
  if (!input.Read(env, args[0], args[1])) return args.GetReturnValue().Set(false);
  ClearErrorOnReturn clear_error_on_return;
  args.GetReturnValue().Set(hmac->HmacUpdate(input.data(), input.length()));
}

// Unlike Hash, a second call does not throw: the context is gone, `md_length` stays 0 and the
// result is empty. With SHA-256 the first call yields 32 bytes and the next yields none. A failed
// final or a missing init gives the same empty result.
void Hmac::HmacDigest(const FunctionCallbackInfo<Value>& args) {
  Hmac* hmac;
  ASSIGN_OR_RETURN_UNWRAP(&hmac, args.Holder());
  ClearErrorOnReturn clear_error_on_return;
  unsigned char md_value[EVP_MAX_MD_SIZE];
  size_t md_length = 0;
  if (hmac->hmac_ctx_) {
    if (EVP_MAC_final(hmac->hmac_ctx_.get(), md_value, &md_length, sizeof(md_value)) != 1) {
      md_length = 0;
    }
    // Released whether or not the final succeeded, which makes later updates return false until
    // another init.
    hmac->hmac_ctx_.reset();
  }
  ReturnDigest(args, args[0], md_value, md_length, false);
}

}  // namespace crypto
}  // namespace zelk
