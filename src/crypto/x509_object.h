// Certificates as script objects: subject, issuer, alternative names, key facts, validity,
// fingerprints, key usages, serial number and the DER bytes of one X509, and the chain of a
// TLS peer linked through `issuerCertificate`.
#ifndef SRC_CRYPTO_X509_OBJECT_H_
#define SRC_CRYPTO_X509_OBJECT_H_

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstddef>

#include "v8.h"

namespace zelk {

class Environment;

namespace crypto {

// Room for the text of the largest digest (64 bytes at three characters a byte).
constexpr size_t kFingerprintSize = 193;

// Writes the digest as upper-case hex pairs joined by ":" and NUL-terminated.
void AddFingerprintDigest(const unsigned char* md, unsigned int md_size,
                          char (*fingerprint)[kFingerprintSize]);

// The object of one certificate; parts the certificate lacks are left out.
v8::MaybeLocal<v8::Object> X509ToObject(Environment* env, X509* cert);

// The peer certificate of a connection as an object, or with `detailed` the peer's chain in
// issuer order (completed from the context's store, a self-issued end pointing at itself); an
// empty object when the peer sent none.
v8::MaybeLocal<v8::Object> GetPeerCertificateObject(Environment* env, SSL* ssl, bool is_server,
                                                    bool detailed);

}  // namespace crypto
}  // namespace zelk

#endif  // SRC_CRYPTO_X509_OBJECT_H_
