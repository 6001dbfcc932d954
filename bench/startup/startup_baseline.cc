// The floor for start-up: a minimal program on the same engine, linking libmozjs-102 directly.
// It starts the engine, creates a context (runtime, self-hosted code, one global), evaluates
// one script and prints its result as one line.
#include <js/CompilationAndEvaluation.h>
#include <js/Conversions.h>
#include <js/Initialization.h>
#include <js/SourceText.h>
#include <jsapi.h>

#include <cstdio>

namespace {

const JSClass kGlobalClass = {
    "global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps, nullptr, nullptr, nullptr};

bool Run(JSContext* cx) {
  if (!JS::InitSelfHostedCode(cx)) return false;
  JS::RealmOptions options;
  JS::RootedObject global(
      cx, JS_NewGlobalObject(cx, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook, options));
  if (!global) return false;
  JSAutoRealm realm(cx, global);
  static const char kScript[] = "'wat'";
  JS::SourceText<mozilla::Utf8Unit> text;
  if (!text.init(cx, kScript, sizeof kScript - 1, JS::SourceOwnership::Borrowed)) return false;
  JS::CompileOptions compile(cx);
  compile.setFileAndLine("baseline.js", 1);
  JS::RootedValue result(cx);
  if (!JS::Evaluate(cx, compile, text, &result)) return false;
  JS::RootedString string(cx, JS::ToString(cx, result));
  if (!string) return false;
  JS::UniqueChars chars = JS_EncodeStringToUTF8(cx, string);
  if (!chars) return false;
  std::printf("%s\n", chars.get());
  return true;
}

}  // namespace

int main() {
  if (!JS_Init()) return 1;
  JSContext* cx = JS_NewContext(JS::DefaultHeapMaxBytes);
  bool ok = cx != nullptr && Run(cx);
  if (cx != nullptr) JS_DestroyContext(cx);
  JS_ShutDown();
  return ok ? 0 : 1;
}
