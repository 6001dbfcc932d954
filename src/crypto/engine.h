// OpenSSL engines: loading the built-in ones at start-up, the binding function setEngine and
// the engine of a TLS context's client certificates.
// OpenSSL 3.0 keeps engines only in its deprecated interface, which this source alone uses.
#ifndef SRC_CRYPTO_ENGINE_H_
#define SRC_CRYPTO_ENGINE_H_

#include <openssl/ssl.h>

#include <string>

#include "v8.h"

namespace zelk {
namespace crypto {

// Makes the built-in engines (and their error texts) known to OpenSSL.
void LoadBuiltinEngines();

// setEngine(id, flags): true when the engine was found and made the default for the flags'
// methods; false when it was not found and OpenSSL said nothing.
void SetEngine(const v8::FunctionCallbackInfo<v8::Value>& args);

// Makes the engine of that id (or the library at that path) the source of the client
// certificates of `ctx`: 1 done; 0 no such engine, `message` saying why; -1 OpenSSL refused
// it, its error queued.
int UseClientCertEngine(SSL_CTX* ctx, const char* id, std::string* message);

}  // namespace crypto
}  // namespace zelk

#endif  // SRC_CRYPTO_ENGINE_H_
