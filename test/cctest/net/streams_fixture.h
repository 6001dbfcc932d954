// An Environment with one binding's exports installed as a global, for the handle tests.
#ifndef TEST_CCTEST_NET_STREAMS_FIXTURE_H_
#define TEST_CCTEST_NET_STREAMS_FIXTURE_H_

#include <string>

#include "binding/binding.h"
#include "core/env_fixture.h"

class BindingTest : public EnvironmentTest {
 protected:
  // Installs the exports of the built-in binding `name` as the global `global_name`.
  void Install(const char* name, const char* global_name) {
    zelk::RegisterBuiltinModules();
    zelk::zelk_module* mod = zelk::get_builtin_module(name);
    ASSERT_NE(mod, nullptr);
    Global(global_name, zelk::InitModule(context(), mod));
  }

  std::string Text(const char* source) {
    v8::String::Utf8Value text(isolate_, Run(source));
    return *text;
  }

  // Runs the loop until nothing referenced is left.
  void RunLoop() { uv_run(&loop_, UV_RUN_DEFAULT); }

  // One turn of the loop that waits at most a millisecond for events. The timer repeats: when
  // it is already due as the turn starts, it still bounds the wait that follows.
  void Turn() {
    uv_timer_t tick;
    uv_timer_init(&loop_, &tick);
    uv_timer_start(
        &tick, [](uv_timer_t*) {}, 1, 1);
    uv_run(&loop_, UV_RUN_ONCE);
    uv_close(reinterpret_cast<uv_handle_t*>(&tick), nullptr);
    uv_run(&loop_, UV_RUN_NOWAIT);
  }

  // Turns the loop until the script expression `condition` is true; false after about
  // `max_turns` turns without it.
  bool RunUntil(const char* condition, int max_turns = 5000) {
    for (int turn = 0; turn < max_turns; turn++) {
      if (Run(condition)->IsTrue()) return true;
      Turn();
    }
    return Run(condition)->IsTrue();
  }

  void Global(const char* name, v8::Local<v8::Value> value) {
    context()->Global()->Set(context(), Str(name), value).Check();
  }

  v8::Local<v8::String> Str(const char* s) {
    return v8::String::NewFromUtf8(isolate_, s, v8::NewStringType::kNormal).ToLocalChecked();
  }
};

#endif  // TEST_CCTEST_NET_STREAMS_FIXTURE_H_
