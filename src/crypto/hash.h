// Message digests and HMACs: the binding classes Hash and Hmac.
#ifndef SRC_CRYPTO_HASH_H_
#define SRC_CRYPTO_HASH_H_

#include <openssl/evp.h>

#include <string>

#include "core/base_object.h"
#include "crypto/crypto.h"

namespace zelk {
namespace crypto {

using EVPMacCtxPointer = DeleteFnPtr<EVP_MAC_CTX, EVP_MAC_CTX_free>;

class Hash final : public BaseObject {
 public:
  static void Initialize(Environment* env, v8::Local<v8::Object> target);

  bool HashInit(const char* name);
  bool HashUpdate(const char* data, size_t length);

  void MemoryInfo(MemoryTracker* tracker) const override {
    tracker->TrackThis(this, sizeof(*this));
  }
  std::string MemoryInfoName() const override { return "Hash"; }

 private:
  Hash(Environment* env, v8::Local<v8::Object> wrap);

  static void New(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void HashUpdate(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void HashDigest(const v8::FunctionCallbackInfo<v8::Value>& args);

  EVPMDCtxPointer mdctx_;
  // OpenSSL answers a second final of a context without complaint, with bytes that are no
  // digest of the input: the object remembers that it gave its digest.
  bool finalized_ = false;
};

class Hmac final : public BaseObject {
 public:
  static void Initialize(Environment* env, v8::Local<v8::Object> target);

  void HmacInit(const char* hash_type, const char* key, size_t key_length);
  bool HmacUpdate(const char* data, size_t length);

  void MemoryInfo(MemoryTracker* tracker) const override {
    tracker->TrackThis(this, sizeof(*this));
  }
  std::string MemoryInfoName() const override { return "Hmac"; }

 private:
  Hmac(Environment* env, v8::Local<v8::Object> wrap);

  static void New(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void HmacInit(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void HmacUpdate(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void HmacDigest(const v8::FunctionCallbackInfo<v8::Value>& args);

  // Null before a successful init and after the digest.
  EVPMacCtxPointer hmac_ctx_;
};

}  // namespace crypto
}  // namespace zelk

#endif  // SRC_CRYPTO_HASH_H_
