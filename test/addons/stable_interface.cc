// A record of the stable interface, which passes the version check.
#include "addon_util.h"

namespace {

void Initialize(v8::Local<v8::Object> exports, v8::Local<v8::Value> module, void* priv) {
  addon_test::SetText(exports, "interface", "stable");
}

}  // namespace

ADDON_TEST_RECORD(stable_interface, -1, Initialize, nullptr)
