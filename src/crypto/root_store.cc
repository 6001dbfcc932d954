#include "crypto/root_store.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/internals.h"
#include "core/util.h"
#include "crypto/crypto.h"
#include "crypto/keys.h"
#include "errors/errors.h"
#include "zelk_root_certs.h"

namespace zelk {
namespace crypto {

namespace {

// Guards the one-time parse of the built-in roots, every read of them and the creation of
// the shared store: worker threads make contexts too.
std::mutex root_certs_vector_mutex;
std::vector<X509*>* root_certs_vector = nullptr;
X509_STORE* root_cert_store = nullptr;

// Under the mutex.
const std::vector<X509*>& RootCertsLocked() {
  if (root_certs_vector == nullptr) {
    auto* certs = new std::vector<X509*>();
    for (const char* pem : root_certs) {
      BIOPointer bio(BIO_new_mem_buf(pem, -1));
      CHECK(bio);
      X509* cert = PEM_read_bio_X509(bio.get(), nullptr, NoPasswordCallback, nullptr);
      // The table is generated from certificates checked at build time.
      CHECK_NOT_NULL(cert);
      certs->push_back(cert);
    }
    root_certs_vector = certs;
  }
  return *root_certs_vector;
}

// Under the mutex.
X509_STORE* NewRootCertStoreLocked() {
  const std::vector<X509*>& certs = RootCertsLocked();
  X509_STORE* store = X509_STORE_new();
  CHECK_NOT_NULL(store);
  if (ssl_openssl_cert_store) {
    X509_STORE_set_default_paths(store);
  } else {
    for (X509* cert : certs) X509_STORE_add_cert(store, cert);
  }
  return store;
}

// Adds every certificate of the PEM file to `store`; 0, or the OpenSSL error that stopped the
// reading (certificates read before it stay).
unsigned long AddCertsFromFile(X509_STORE* store, const char* file) {
  ERR_clear_error();
  MarkPopErrorOnReturn mark_pop_error_on_return;
  BIOPointer bio(BIO_new_file(file, "r"));
  if (!bio) return ERR_get_error();
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, NoPasswordCallback, nullptr)) {
    X509_STORE_add_cert(store, cert);
    X509_free(cert);
  }
  const unsigned long err = ERR_peek_error();
  // The end of the file reads as a missing begin line.
  if (ERR_GET_LIB(err) == ERR_LIB_PEM && ERR_GET_REASON(err) == PEM_R_NO_START_LINE) return 0;
  return err;
}

}  // namespace

size_t RootCertCount() {
  return sizeof(root_certs) / sizeof(root_certs[0]);
}

X509_STORE* NewRootCertStore() {
  std::lock_guard<std::mutex> lock(root_certs_vector_mutex);
  return NewRootCertStoreLocked();
}

X509_STORE* AcquireSharedRootCertStore(Environment* env) {
  std::string warning;
  X509_STORE* store;
  {
    std::lock_guard<std::mutex> lock(root_certs_vector_mutex);
    if (root_cert_store == nullptr) {
      root_cert_store = NewRootCertStoreLocked();
      const std::string& file = extra_root_certs_file();
      if (!file.empty()) {
        if (const unsigned long err = AddCertsFromFile(root_cert_store, file.c_str())) {
          char text[256];
          ERR_error_string_n(err, text, sizeof(text));
          warning = "Ignoring extra certs from `" + file + "`, load failed: " + text + "\n";
        }
      }
    }
    store = root_cert_store;
    X509_STORE_up_ref(store);
  }
  // Script runs outside the lock.
  if (!warning.empty()) USE(ProcessEmitWarning(env, "%s", warning.c_str()));
  return store;
}

bool IsSharedRootCertStore(const X509_STORE* store) {
  std::lock_guard<std::mutex> lock(root_certs_vector_mutex);
  return store != nullptr && store == root_cert_store;
}

}  // namespace crypto
}  // namespace zelk
