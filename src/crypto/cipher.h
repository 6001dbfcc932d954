// Symmetric ciphers: the binding class CipherBase behind Cipher, Decipher, Cipheriv and
// Decipheriv, with the rules of the authenticated modes and of key wrapping.
#ifndef SRC_CRYPTO_CIPHER_H_
#define SRC_CRYPTO_CIPHER_H_

#include <openssl/evp.h>

#include <cstdint>
#include <string>

#include "core/base_object.h"
#include "crypto/crypto.h"

namespace zelk {
namespace crypto {

// Carries out one symmetric encryption or decryption for script, as a native object around an
// OpenSSL cipher context. The static overloads take a script call's arguments, while the instance
// overloads of the same names work on plain C++ values. Both set-up paths, from a password or from
// a key and IV, also take an authentication tag length. The tag's state, bytes and length sit
// beside the context, so they last from one call to the next.
class CipherBase final : public BaseObject {
 public:
  static void Initialize(Environment* env, v8::Local<v8::Object> target);

  enum CipherKind { kEncrypt, kDecrypt };
  enum UpdateResult { kUpdateOk, kUpdateTooLong, kUpdateBadState };
  enum AuthTagState { kTagUnset, kTagSet, kTagPassed };
  // Converting -1 gives the largest unsigned value, 4294967295 where unsigned has 32 bits.
  // auth_tag_len_ starts at it, so an explicit length of 0 stays distinct from no length.
  static constexpr unsigned kNoAuthTagLength = static_cast<unsigned>(-1);

  void MemoryInfo(MemoryTracker* tracker) const override {
    // Counts the object's own bytes; sizeof does not reach the OpenSSL context that ctx_ points
    // to.
    tracker->TrackThis(this, sizeof(*this));
  }
  std::string MemoryInfoName() const override { return "CipherBase"; }

 private:
  CipherBase(Environment* env, v8::Local<v8::Object> wrap, CipherKind kind);

  void Init(const char* cipher_type, const char* password, size_t password_length,
            unsigned int auth_tag_length);
  void InitIv(const char* cipher_type, const char* key, size_t key_length, const char* iv,
              int iv_length, unsigned int auth_tag_length);
  // Whether set-up may go on; otherwise an error is pending.
  bool InitAuthenticated(const char* cipher_type, int iv_length, unsigned int auth_tag_length);
  bool CheckCCMMessageLength(int64_t message_length);
  bool MaybePassAuthTagToOpenSSL();
  bool IsAuthenticatedMode() const;
  UpdateResult Update(const char* data, size_t length, unsigned char** out, int* out_length);
  bool Final(unsigned char** out, int* out_length);
  bool SetAutoPadding(bool auto_padding);
  bool SetAAD(const char* data, size_t length, int64_t plaintext_length);

  static void New(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void Init(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void InitIv(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void Update(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void Final(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void SetAutoPadding(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void GetAuthTag(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void SetAuthTag(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void SetAAD(const v8::FunctionCallbackInfo<v8::Value>& args);

  // Owns the context: EVP_CIPHER_CTX_free runs when this object is destroyed or the pointer is
  // reset.
  EVPCipherCtxPointer ctx_;
  const CipherKind cipher_kind_;
  AuthTagState tag_state_ = kTagUnset;
  unsigned int auth_tag_len_ = kNoAuthTagLength;
  unsigned char auth_tag_[EVP_GCM_TLS_TAG_LEN];
  bool ccm_auth_failed_ = false;
  int32_t ccm_max_message_len_ = 0;
};

}  // namespace crypto
}  // namespace zelk

#endif  // SRC_CRYPTO_CIPHER_H_
