// Elliptic-curve Diffie-Hellman: the binding class ECDH over OpenSSL's named curves and the
// function ECDHConvertKey that re-encodes a point.
#ifndef SRC_CRYPTO_ECDH_H_
#define SRC_CRYPTO_ECDH_H_

#include <openssl/ec.h>

#include <string>

#include "core/base_object.h"
#include "crypto/crypto.h"

namespace zelk {
namespace crypto {

// A key on one curve: a private scalar, a public point, both or neither. OpenSSL keys are
// made from them for each check and derivation, so a public point may be replaced alone.
class ECDH final : public BaseObject {
 public:
  static void Initialize(Environment* env, v8::Local<v8::Object> target);

  // The point the bytes encode on the curve; null when they encode none (or, with an
  // exception pending, when no point could be allocated).
  static ECPointPointer BufferToPoint(Environment* env, const EC_GROUP* group, const char* data,
                                      size_t length);

  void MemoryInfo(MemoryTracker* tracker) const override {
    tracker->TrackThis(this, sizeof(*this));
  }
  std::string MemoryInfoName() const override { return "ECDH"; }

 private:
  ECDH(Environment* env, v8::Local<v8::Object> wrap, ECGroupPointer group);

  // OpenSSL's key of the scalar and point held (either may be absent).
  EVPKeyPointer ToKey(const BIGNUM* private_key, const EC_POINT* public_key) const;
  bool IsKeyPairValid() const;
  bool IsKeyValidForCurve(const BIGNUM* private_key) const;

  static void New(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void GenerateKeys(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void ComputeSecret(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void GetPublicKey(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void GetPrivateKey(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void SetPublicKey(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void SetPrivateKey(const v8::FunctionCallbackInfo<v8::Value>& args);

  ECGroupPointer group_;
  BignumPointer private_key_;
  ECPointPointer public_key_;
};

// ECDHConvertKey(key, curve, form): the point re-encoded in the form.
void ECDHConvertKey(const v8::FunctionCallbackInfo<v8::Value>& args);

}  // namespace crypto
}  // namespace zelk

#endif  // SRC_CRYPTO_ECDH_H_
