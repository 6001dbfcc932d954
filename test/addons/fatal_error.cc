// Its initialiser hits the engine's fatal-error path: it takes the value of an empty handle.
#include "addon_util.h"

namespace {

void Initialize(v8::Local<v8::Object> exports, v8::Local<v8::Value> module, void* priv) {
  v8::MaybeLocal<v8::Value> empty;
  exports
      ->Set(v8::Isolate::GetCurrent()->GetCurrentContext(),
            addon_test::Str(exports->GetIsolate(), "x"), empty.ToLocalChecked())
      .Check();
}

}  // namespace

ZELK_MODULE(fatal_error, Initialize)
