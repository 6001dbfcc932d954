// Finite-field Diffie-Hellman: the binding classes DiffieHellman and DiffieHellmanGroup.
// OpenSSL's current interface has no counterpart of the checks this object reports (the
// flags of DH_check and DH_check_pub_key), so its source alone uses the deprecated DH type.
#ifndef SRC_CRYPTO_DH_H_
#define SRC_CRYPTO_DH_H_

#include "v8.h"

namespace zelk {

class Environment;

namespace crypto {

// Installs DiffieHellman and DiffieHellmanGroup on the binding object.
void InitializeDiffieHellman(Environment* env, v8::Local<v8::Object> target);

}  // namespace crypto
}  // namespace zelk

#endif  // SRC_CRYPTO_DH_H_
