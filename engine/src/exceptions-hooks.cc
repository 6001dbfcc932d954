// Where exception handling plugs into isolates, contexts and failed API calls.
#include "api-internal.h"

namespace v8 {
namespace internal {

void InitializeExceptions(IsolateImpl*) {}

void DisposeExceptions(IsolateImpl*) {}

bool InitializeRealmForExceptions(IsolateImpl*, JS::HandleObject) {
  return true;
}

void HandleApiFailureForExceptions(IsolateImpl* isolate) {
  // Without TryCatch support yet: exceptions reaching the outermost level are dropped.
  if (isolate->callback_depth == 0 && isolate->try_catch_top == nullptr)
    JS_ClearPendingException(isolate->cx);
}

}  // namespace internal
}  // namespace v8
