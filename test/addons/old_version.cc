// Built for an older module interface and offering nothing else.
#include "addon_util.h"

namespace {

void Initialize(v8::Local<v8::Object> exports, v8::Local<v8::Value> module, void* priv) {
  addon_test::SetText(exports, "loaded", "old");
}

}  // namespace

ADDON_TEST_RECORD(old_version, 63, Initialize, nullptr)
