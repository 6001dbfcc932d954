#include "crypto/crypto.h"

#include <openssl/rand.h>

#include "core/util.h"

namespace zelk {
namespace crypto {

namespace {

std::string& ExtraRootCertsFile() {
  static std::string* file = new std::string();
  return *file;
}

}  // namespace

void UseExtraCaCerts(const std::string& file) {
  ExtraRootCertsFile() = file;
}

const std::string& extra_root_certs_file() {
  return ExtraRootCertsFile();
}

bool EntropySource(unsigned char* buffer, size_t length) {
  // Ask the system for more entropy while OpenSSL reports its pool as not seeded.
  while (RAND_status() != 1) {
    const int status = RAND_poll();
    CHECK_GE(status, 0);
    if (status == 0) break;
  }
  return RAND_bytes(buffer, static_cast<int>(length)) != -1;
}

}  // namespace crypto
}  // namespace zelk
