// PEM keys as OpenSSL keys: private keys (with or without a passphrase) and the three
// public-key forms that signature checks and the public-key ciphers accept.
#ifndef SRC_CRYPTO_KEYS_H_
#define SRC_CRYPTO_KEYS_H_

#include <cstddef>

#include "crypto/crypto.h"

namespace zelk {
namespace crypto {

// The password callback of OpenSSL's key readers: copies the NUL-terminated passphrase that
// `u` points at (cut to OpenSSL's buffer), or reports 0 when `u` is null.
int PasswordCallback(char* buf, int size, int rwflag, void* u);
// A password callback that never gives a passphrase, for readers that must not use one.
int NoPasswordCallback(char* buf, int size, int rwflag, void* u);

// A read-only memory BIO over the bytes (not copied); null when OpenSSL cannot make one.
BIOPointer NewMemoryBIO(const char* data, size_t length);

enum ParsePublicKeyResult { kPublicKeyParsed, kPublicKeyUnrecognised, kPublicKeyFailed };

// Reads a PEM "PUBLIC KEY" (SubjectPublicKeyInfo), "RSA PUBLIC KEY" (PKCS#1) or
// "CERTIFICATE" (its key), told apart by the begin line at the start of `pem`.
ParsePublicKeyResult ParsePublicKey(EVPKeyPointer* pkey, const char* pem, size_t length);

// Reads a PEM private key, decrypting it with `passphrase` (may be null); null on failure,
// with OpenSSL's errors left on the queue.
EVPKeyPointer ReadPrivateKey(const char* pem, size_t length, const char* passphrase);

}  // namespace crypto
}  // namespace zelk

#endif  // SRC_CRYPTO_KEYS_H_
