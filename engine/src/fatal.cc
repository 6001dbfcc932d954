// The fatal-error path: the isolate's handler if one is set, else the report on stderr, then
// abort.
#include <cstdio>
#include <cstdlib>

#include "api-internal.h"

namespace v8 {
namespace internal {

void FatalError(const char* location, const char* message) {
  IsolateImpl* isolate = CurrentIsolate();
  if (isolate != nullptr && isolate->fatal_error_handler != nullptr) {
    isolate->fatal_error_handler(location, message);
  } else {
    fflush(stdout);
    if (location != nullptr) {
      fprintf(stderr, "FATAL ERROR: %s %s\n", location, message ? message : "");
    } else {
      fprintf(stderr, "FATAL ERROR: %s\n", message ? message : "");
    }
    fflush(stderr);
  }
  abort();
}

}  // namespace internal

void V8::ToLocalEmpty() {
  internal::FatalError("v8::ToLocalChecked", "Empty MaybeLocal.");
}

void V8::FromJustIsNothing() {
  internal::FatalError("v8::FromJust", "Maybe value is Nothing.");
}

}  // namespace v8
