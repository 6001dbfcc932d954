// No record at all, only the versioned entry point.
#include "addon_util.h"

extern "C" __attribute__((visibility("default"))) void zelk_register_module_v64(
    v8::Local<v8::Object> exports, v8::Local<v8::Value> module, v8::Local<v8::Context> context) {
  addon_test::SetText(exports, "via", "entry");
}
