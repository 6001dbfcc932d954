// Registers a plain initialiser that sets exports.hello.
#include "addon_util.h"

namespace {

void Initialize(v8::Local<v8::Object> exports, v8::Local<v8::Value> module, void* priv) {
  addon_test::SetText(exports, "hello", "world");
}

}  // namespace

ZELK_MODULE(hello, Initialize)
