// For bench_engine: a bare engine native, the baseline the API's callbacks are measured
// against. It lives here, not in the engine library, because only the benchmark needs it.
#include "api_internal.h"

namespace v8 {
namespace internal {
namespace {

bool BareAdd(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  args.rval().setNumber(args.get(0).toNumber() + args.get(1).toNumber());
  return true;
}

}  // namespace

// Defines `name(a, b)` returning a + b on the context's global.
void DefineBareNativeForBenchmark(Local<Context> context, const char* name) {
  IsolateImpl* isolate = CurrentIsolate();
  RealmScope realm(isolate, context);
  JS::RootedObject global(isolate->cx, GlobalOf(context));
  if (!JS_DefineFunction(isolate->cx, global, name, BareAdd, 2, 0))
    FatalError("benchmark", "define failed");
}

}  // namespace internal
}  // namespace v8
