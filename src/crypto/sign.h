// Signatures and the public-key ciphers: the binding classes Sign and Verify (digest the
// data, then sign or check the digest with a PEM key) and publicEncrypt, privateDecrypt,
// privateEncrypt and publicDecrypt.
#ifndef SRC_CRYPTO_SIGN_H_
#define SRC_CRYPTO_SIGN_H_

#include <openssl/evp.h>

#include <string>

#include "core/base_object.h"
#include "core/util.h"
#include "crypto/crypto.h"

namespace zelk {
namespace crypto {

class SignBase : public BaseObject {
 public:
  enum Error {
    kSignErrNone,
    kSignErrUnknownDigest,
    kSignErrInit,
    kSignErrNotInitialised,
    kSignErrUpdate,
    kSignErrPrivateKey,
    kSignErrPublicKey,
  };

  Error Init(const char* sign_type);
  Error Update(const char* data, size_t length);

  void MemoryInfo(MemoryTracker* tracker) const override {
    tracker->TrackThis(this, sizeof(*this));
  }
  std::string MemoryInfoName() const override { return "SignBase"; }

 protected:
  SignBase(Environment* env, v8::Local<v8::Object> wrap);

  // Throws the error's text, or OpenSSL's when one is queued for the OpenSSL failures.
  void CheckThrow(Error error);

  // Adds init and update, shared by both classes.
  static void AddMethods(Environment* env, v8::Local<v8::FunctionTemplate> t);
  static void JSInit(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void JSUpdate(const v8::FunctionCallbackInfo<v8::Value>& args);

  // Null before init and after the signature step, which takes it over.
  EVPMDCtxPointer mdctx_;
};

class Sign final : public SignBase {
 public:
  static void Initialize(Environment* env, v8::Local<v8::Object> target);

  // The signature of the digest so far with the PEM private key; the context is used up.
  Error SignFinal(const char* key_pem, size_t key_pem_length, const char* passphrase,
                  MallocedBuffer<unsigned char>* signature, int padding, int salt_length);

 private:
  Sign(Environment* env, v8::Local<v8::Object> wrap) : SignBase(env, wrap) {}
  static void New(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void SignFinal(const v8::FunctionCallbackInfo<v8::Value>& args);
};

class Verify final : public SignBase {
 public:
  static void Initialize(Environment* env, v8::Local<v8::Object> target);

  // Whether the signature matches the digest so far; the context is used up.
  Error VerifyFinal(const char* key_pem, size_t key_pem_length, const char* signature,
                    size_t signature_length, int padding, int salt_length, bool* verify_result);

 private:
  Verify(Environment* env, v8::Local<v8::Object> wrap) : SignBase(env, wrap) {}
  static void New(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void VerifyFinal(const v8::FunctionCallbackInfo<v8::Value>& args);
};

// The four RSA operations of the binding functions publicEncrypt, privateDecrypt,
// privateEncrypt and publicDecrypt.
class PublicKeyCipher {
 public:
  enum Operation { kUsePublicKey, kUsePrivateKey };
  typedef int (*InitFunction)(EVP_PKEY_CTX* ctx);
  typedef int (*PerformFunction)(EVP_PKEY_CTX* ctx, unsigned char* out, size_t* out_length,
                                 const unsigned char* in, size_t in_length);

  // Runs the operation over `data` with the PEM key; false on failure, OpenSSL's errors left.
  template <Operation operation, InitFunction init, PerformFunction perform>
  static bool Cipher(const char* key_pem, size_t key_pem_length, const char* passphrase,
                     int padding, const unsigned char* data, size_t length,
                     MallocedBuffer<unsigned char>* out);

  template <Operation operation, InitFunction init, PerformFunction perform>
  static void Cipher(const v8::FunctionCallbackInfo<v8::Value>& args);

  static void Initialize(Environment* env, v8::Local<v8::Object> target);
};

}  // namespace crypto
}  // namespace zelk

#endif  // SRC_CRYPTO_SIGN_H_
