// The crypto subsystem's shared pieces: OpenSSL's per-thread error queue as script errors,
// the entropy source and owning pointers for OpenSSL objects. Every crypto source includes
// this header, the few that may call OpenSSL's deprecated functions as well as the others.
#ifndef SRC_CRYPTO_CRYPTO_H_
#define SRC_CRYPTO_CRYPTO_H_

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "buffer/string_bytes.h"
#include "v8.h"

namespace zelk {

class Environment;

namespace crypto {

// ---------------------------------------------------------------------------
// Start-up services.

// Remembers the file whose certificates are added when the root store is first built.
void UseExtraCaCerts(const std::string& file);
const std::string& extra_root_certs_file();

// Seeds OpenSSL's generator when it reports itself unseeded, as far as polling can.
void CheckEntropy();
// Fills `buffer` with random bytes; false when OpenSSL could not deliver random bytes.
bool EntropySource(unsigned char* buffer, size_t length);

// ---------------------------------------------------------------------------
// Errors.

// The lines of OpenSSL's error queue, newest first once captured.
class CryptoErrorVector : public std::vector<std::string> {
 public:
  // Drains the calling thread's error queue into the list.
  void Capture();
  // An Error (not thrown): with `message` the list becomes its opensslErrorStack; without,
  // the oldest line is the message and the newer ones the stack ("no error" when empty).
  v8::MaybeLocal<v8::Value> ToException(
      Environment* env, v8::Local<v8::String> message = v8::Local<v8::String>()) const;
};

// Throws an Error for OpenSSL error code `err`: its text when `err` is not 0 or no default
// message is given, else `message`; the rest of the queue becomes its opensslErrorStack.
void ThrowCryptoError(Environment* env, unsigned long err, const char* message = nullptr);

// Throw a plain Error or TypeError with the message (no code, no OpenSSL lines).
void ThrowError(v8::Isolate* isolate, const char* message);
void ThrowTypeError(v8::Isolate* isolate, const char* message);

// Errors OpenSSL raises while the scope lives are dropped when it ends; errors queued
// before it stay.
class MarkPopErrorOnReturn {
 public:
  MarkPopErrorOnReturn() { ERR_set_mark(); }
  ~MarkPopErrorOnReturn() { ERR_pop_to_mark(); }
  MarkPopErrorOnReturn(const MarkPopErrorOnReturn&) = delete;
  MarkPopErrorOnReturn& operator=(const MarkPopErrorOnReturn&) = delete;
};

// The error queue is emptied when the scope ends.
class ClearErrorOnReturn {
 public:
  ClearErrorOnReturn() = default;
  ~ClearErrorOnReturn() { ERR_clear_error(); }
  ClearErrorOnReturn(const ClearErrorOnReturn&) = delete;
  ClearErrorOnReturn& operator=(const ClearErrorOnReturn&) = delete;
};

// ---------------------------------------------------------------------------
// Ownership of OpenSSL objects.

template <typename T, void (*function)(T*)>
struct FunctionDeleter {
  void operator()(T* pointer) const { function(pointer); }
};

template <typename T, void (*function)(T*)>
using DeleteFnPtr = std::unique_ptr<T, FunctionDeleter<T, function>>;

using BignumPointer = DeleteFnPtr<BIGNUM, BN_clear_free>;
using BIOPointer = DeleteFnPtr<BIO, BIO_free_all>;
using ECGroupPointer = DeleteFnPtr<EC_GROUP, EC_GROUP_free>;
using ECPointPointer = DeleteFnPtr<EC_POINT, EC_POINT_free>;
using EVPKeyPointer = DeleteFnPtr<EVP_PKEY, EVP_PKEY_free>;
using EVPKeyCtxPointer = DeleteFnPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using EVPMDCtxPointer = DeleteFnPtr<EVP_MD_CTX, EVP_MD_CTX_free>;
using EVPCipherCtxPointer = DeleteFnPtr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using X509Pointer = DeleteFnPtr<X509, X509_free>;

// ---------------------------------------------------------------------------
// Script input.

// The bytes of an update's data: a string decoded in the named encoding (UTF-8 by default and
// for "buffer"), or the bytes of an ArrayBufferView as they stand.
class InputBytes {
 public:
  // False when the string is not valid for its encoding (odd-length hex): the TypeError
  // "Bad input string" is then pending. Anything but a string or a view reads as no bytes.
  inline bool Read(Environment* env, v8::Local<v8::Value> value, v8::Local<v8::Value> encoding);
  const char* data() const { return data_; }
  size_t length() const { return length_; }

 private:
  StringBytes::InlineDecoder decoder_;
  const char* data_ = nullptr;
  size_t length_ = 0;
};

// Hands malloc'ed bytes over to a new Buffer; for no bytes an empty Buffer, the block freed.
inline v8::MaybeLocal<v8::Object> BufferFromMalloced(Environment* env, char* data, size_t length);

// Installs the class made from `t` on the binding object under its name.
inline void InstallClass(Environment* env, v8::Local<v8::Object> target, const char* name,
                         v8::Local<v8::FunctionTemplate> t);

// A big number as a new Buffer of its unsigned big-endian bytes, minimal length (zero has
// none).
inline v8::MaybeLocal<v8::Object> BignumToBuffer(Environment* env, const BIGNUM* number);

}  // namespace crypto
}  // namespace zelk

#endif  // SRC_CRYPTO_CRYPTO_H_
