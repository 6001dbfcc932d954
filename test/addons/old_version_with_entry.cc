// An older record, but also the versioned entry point of this interface.
#include "addon_util.h"

namespace {

void Initialize(v8::Local<v8::Object> exports, v8::Local<v8::Value> module, void* priv) {
  addon_test::SetText(exports, "via", "record");
}

}  // namespace

ADDON_TEST_RECORD(old_version_with_entry, 63, Initialize, nullptr)

extern "C" __attribute__((visibility("default"))) void zelk_register_module_v64(
    v8::Local<v8::Object> exports, v8::Local<v8::Value> module, v8::Local<v8::Context> context) {
  addon_test::SetText(exports, "via", "entry");
}
