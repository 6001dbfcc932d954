// Bindings whose native side is not part of the runtime yet: each registers under its
// name and list and installs nothing. A binding's own source replaces its line here.
#include "binding/binding.h"

namespace zelk {
namespace {

void InitializeNothing(v8::Local<v8::Object> target, v8::Local<v8::Value> unused,
                       v8::Local<v8::Context> context, void* priv) {}

}  // namespace

ZELK_BUILTIN_MODULE_CONTEXT_AWARE(http2, InitializeNothing)
ZELK_BUILTIN_MODULE_CONTEXT_AWARE(tls_wrap, InitializeNothing)

}  // namespace zelk
