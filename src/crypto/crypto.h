// The crypto subsystem's start-up services: the engine's entropy source and the file of
// extra CA certificates.
#ifndef SRC_CRYPTO_CRYPTO_H_
#define SRC_CRYPTO_CRYPTO_H_

#include <cstddef>
#include <string>

namespace zelk {
namespace crypto {

// Remembers the file whose certificates are added when the root store is first built.
void UseExtraCaCerts(const std::string& file);
const std::string& extra_root_certs_file();

// Fills `buffer` with random bytes from OpenSSL once its pool is seeded.
bool EntropySource(unsigned char* buffer, size_t length);

}  // namespace crypto
}  // namespace zelk

#endif  // SRC_CRYPTO_CRYPTO_H_
