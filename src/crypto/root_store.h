// The trusted roots of TLS contexts: the built-in root certificates (parsed once per process),
// or OpenSSL's default locations with --use-openssl-ca, and the store that contexts share,
// extended once by the file of ZELK_EXTRA_CA_CERTS.
#ifndef SRC_CRYPTO_ROOT_STORE_H_
#define SRC_CRYPTO_ROOT_STORE_H_

#include <openssl/x509.h>

#include <cstddef>

namespace zelk {

class Environment;

namespace crypto {

// The number of built-in root certificates.
size_t RootCertCount();

// A new store of the trusted roots, owned by the caller.
X509_STORE* NewRootCertStore();

// The shared store, with a reference for the caller. Its first use builds it and adds the
// certificates of the extra CA file; a file that cannot be read is reported once, as a process
// warning on `env`.
X509_STORE* AcquireSharedRootCertStore(Environment* env);

// Whether `store` is the shared one, which must never take a context's own certificates.
bool IsSharedRootCertStore(const X509_STORE* store);

}  // namespace crypto
}  // namespace zelk

#endif  // SRC_CRYPTO_ROOT_STORE_H_
