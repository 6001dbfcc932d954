// An Environment with one binding's exports installed as a global, for the handle tests.
#ifndef TEST_CCTEST_STREAMS_STREAMS_FIXTURE_H_
#define TEST_CCTEST_STREAMS_STREAMS_FIXTURE_H_

#include <string>

#include "env/env_fixture.h"
#include "zelk_binding.h"

class BindingTest : public EnvironmentTest {
 protected:
  // Installs the exports of the built-in binding `name` as the global `global_name`.
  void Install(const char* name, const char* global_name) {
    zelk::RegisterBuiltinModules();
    zelk::zelk_module* mod = zelk::get_builtin_module(name);
    ASSERT_NE(mod, nullptr);
    v8::Local<v8::String> key =
        v8::String::NewFromUtf8(isolate_, global_name, v8::NewStringType::kNormal).ToLocalChecked();
    context()->Global()->Set(context(), key, zelk::InitModule(context(), mod)).Check();
  }

  std::string Text(const char* source) {
    v8::String::Utf8Value text(isolate_, Run(source));
    return *text;
  }

  // Runs the loop until nothing referenced is left.
  void RunLoop() { uv_run(&loop_, UV_RUN_DEFAULT); }
};

#endif  // TEST_CCTEST_STREAMS_STREAMS_FIXTURE_H_
