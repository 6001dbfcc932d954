// An Environment whose loader bootstrap has run, so that script reaches the contextify binding
// and the vm module as the runtime's own modules do.
#ifndef TEST_CCTEST_VM_VM_FIXTURE_H_
#define TEST_CCTEST_VM_VM_FIXTURE_H_

#include <string>

#include "binding/binding.h"
#include "core/env_fixture.h"

class VmTest : public EnvironmentTest {
 protected:
  void SetUp() override {
    zelk::RegisterBuiltinModules();
    EnvironmentTest::SetUp();
    v8::TryCatch try_catch(isolate_);
    v8::Local<v8::Function> main;
    v8::Local<v8::Value> exports;
    ASSERT_TRUE(zelk::LoadLoaders(env_, &try_catch, &main).ToLocal(&exports));
    SetGlobal("loader", exports);
    SetGlobal("process", env_->process_object());
    // The type checks' module is not part of this build yet: vm needs one of them.
    Run("loader.NativeModule._cache['internal/util/types'] = { loaded: true, exports: {"
        "  isUint8Array: (v) => v instanceof Uint8Array } };"
        "var EventEmitter = loader.NativeModule.require('events');"
        "Object.setPrototypeOf(process, EventEmitter.prototype); EventEmitter.call(process);"
        "var contextify = process.binding('contextify');"
        "var vm = loader.NativeModule.require('vm');");
  }

  void SetGlobal(const char* name, v8::Local<v8::Value> value) {
    context()->Global()->Set(context(), Str(name), value).Check();
  }
  v8::Local<v8::String> Str(const char* text) {
    return v8::String::NewFromUtf8(isolate_, text, v8::NewStringType::kNormal).ToLocalChecked();
  }
  // The completion value as text, or what it threw.
  std::string Eval(const char* source) {
    v8::TryCatch try_catch(isolate_);
    v8::Local<v8::Value> result;
    if (Try(source).ToLocal(&result)) return Text(result);
    return "<threw " + Caught(try_catch) + ">";
  }
  // The text of what `source` threw, or "<no exception>".
  std::string Thrown(const char* source) {
    v8::TryCatch try_catch(isolate_);
    if (!Try(source).IsEmpty()) return "<no exception>";
    return Caught(try_catch);
  }
  v8::MaybeLocal<v8::Value> Try(const char* source) {
    v8::Local<v8::Script> script;
    if (!v8::Script::Compile(context(), Str(source)).ToLocal(&script))
      return v8::MaybeLocal<v8::Value>();
    return script->Run(context());
  }
  std::string Caught(const v8::TryCatch& try_catch) {
    return try_catch.HasTerminated() ? "<terminated>" : Text(try_catch.Exception());
  }
  std::string Text(v8::Local<v8::Value> value) {
    v8::String::Utf8Value text(isolate_, value);
    return *text == nullptr ? std::string("<null>") : std::string(*text, text.length());
  }
};

#endif  // TEST_CCTEST_VM_VM_FIXTURE_H_
