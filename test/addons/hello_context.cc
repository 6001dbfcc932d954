// A context-aware initialiser that replaces module.exports.
#include "addon_util.h"

namespace {

// Leaves the exports object it was given untouched and stores a new one under "exports" on module,
// so the result is visible only to code that reads module.exports afterwards.
void Initialize(v8::Local<v8::Object> exports, v8::Local<v8::Value> module,
                v8::Local<v8::Context> context, void* priv) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::Local<v8::Object> replacement = v8::Object::New(isolate);
  addon_test::SetText(replacement, "kind", "context");
  module.As<v8::Object>()->Set(context, addon_test::Str(isolate, "exports"), replacement).Check();
}

}  // namespace

ZELK_MODULE_CONTEXT_AWARE(hello_context, Initialize)
