// An Environment with bindings loaded as globals, and script run to a string.
#ifndef TEST_CCTEST_BUFFER_BINDING_FIXTURE_H_
#define TEST_CCTEST_BUFFER_BINDING_FIXTURE_H_

#include <string>

#include "binding/binding.h"
#include "core/env_fixture.h"

class BindingTest : public EnvironmentTest {
 protected:
  void SetUp() override {
    EnvironmentTest::SetUp();
    zelk::RegisterBuiltinModules();
  }

  v8::Local<v8::String> Str(const char* text) {
    return v8::String::NewFromUtf8(isolate_, text, v8::NewStringType::kNormal).ToLocalChecked();
  }

  // The binding `name` (from either list) as the global `global`.
  void Load(const char* name, const char* global) {
    zelk::zelk_module* mod = zelk::get_builtin_module(name);
    if (mod == nullptr) mod = zelk::get_internal_module(name);
    ASSERT_NE(mod, nullptr) << name;
    context()->Global()->Set(context(), Str(global), zelk::InitModule(context(), mod)).FromJust();
  }

  // The completion value as text; a throw gives "throws " and the error's code, or its
  // message when it has none.
  std::string Eval(const char* source) {
    v8::TryCatch try_catch(isolate_);
    v8::Local<v8::Value> result;
    if (v8::Script::Compile(context(), Str(source))
            .ToLocalChecked()
            ->Run(context())
            .ToLocal(&result))
      return zelk::Utf8Value(isolate_, result).ToString();
    v8::Local<v8::Value> error = try_catch.Exception();
    v8::Local<v8::Value> code;
    if (error->IsObject() && error.As<v8::Object>()->Get(context(), Str("code")).ToLocal(&code) &&
        !code->IsUndefined())
      return "throws " + zelk::Utf8Value(isolate_, code).ToString();
    if (error->IsObject())
      error = error.As<v8::Object>()->Get(context(), Str("message")).ToLocalChecked();
    return "throws " + zelk::Utf8Value(isolate_, error).ToString();
  }
};

struct EvalCase {
  const char* source;
  const char* expected;
};

#endif  // TEST_CCTEST_BUFFER_BINDING_FIXTURE_H_
