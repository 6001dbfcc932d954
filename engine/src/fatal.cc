// The fatal-error path: the isolate's handler if one is set, else V8's report on stderr, then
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
    fprintf(stderr, "\n#\n# Fatal error in %s\n# %s\n#\n\n", location ? location : "",
            message ? message : "");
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
