// The parts of util.h that talk to the engine.
#include "util.h"

#include "zelk_internals.h"

namespace zelk {

void LowMemoryNotification() {
  if (!v8_initialized) return;
  v8::Isolate* isolate = v8::Isolate::GetCurrent();
  if (isolate != nullptr) isolate->LowMemoryNotification();
}

}  // namespace zelk
