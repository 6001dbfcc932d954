// OpenSSL engines: loading the built-in ones at start-up and the binding function setEngine.
// OpenSSL 3.0 keeps engines only in its deprecated interface, which this source alone uses.
#ifndef SRC_CRYPTO_ENGINE_H_
#define SRC_CRYPTO_ENGINE_H_

#include "v8.h"

namespace zelk {
namespace crypto {

// Makes the built-in engines (and their error texts) known to OpenSSL.
void LoadBuiltinEngines();

// setEngine(id, flags): true when the engine was found and made the default for the flags'
// methods; false when it was not found and OpenSSL said nothing.
void SetEngine(const v8::FunctionCallbackInfo<v8::Value>& args);

}  // namespace crypto
}  // namespace zelk

#endif  // SRC_CRYPTO_ENGINE_H_
