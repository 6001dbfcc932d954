// The version text the runtime reports as process.versions.v8.
#include "v8.h"

#define ZELK_ENGINE_STR2(x) #x
#define ZELK_ENGINE_STR(x) ZELK_ENGINE_STR2(x)

namespace v8 {

const char* V8::GetVersion() {
  return ZELK_ENGINE_STR(V8_MAJOR_VERSION) "." ZELK_ENGINE_STR(
      V8_MINOR_VERSION) "." ZELK_ENGINE_STR(V8_BUILD_NUMBER) "." ZELK_ENGINE_STR(V8_PATCH_LEVEL)
      V8_EMBEDDER_STRING;
}

}  // namespace v8
