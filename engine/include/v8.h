// The engine API: the part of V8's embedder interface that the runtime uses.
#ifndef ZELK_ENGINE_V8_H_
#define ZELK_ENGINE_V8_H_

#include "v8-version.h"

namespace v8 {

// Process-wide engine set-up.
class V8 {
 public:
  static const char* GetVersion();
};

}  // namespace v8

#endif  // ZELK_ENGINE_V8_H_
