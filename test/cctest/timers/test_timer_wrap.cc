// Timer handles: one-shot expiry order, stop, unref and the repeat of the timers entry point.
#include "net/streams_fixture.h"

namespace {

class TimerWrapTest : public BindingTest {
 protected:
  void SetUp() override {
    BindingTest::SetUp();
    Install("timer_wrap", "binding");
    Run("var fired = [];"
        "var answers = [];"
        "var info = binding.setupTimers(function () {}, function (now) {"
        "  fired.push(this.tag + '@' + typeof now);"
        "  return answers.length ? answers.shift() : true;"
        "});"
        "function timer(tag, ms) {"
        "  const t = new binding.Timer(); t.tag = tag; t.start(ms); return t;"
        "}");
  }
};

TEST_F(TimerWrapTest, FiresInExpiryOrderAndStopCancels) {
  Run("timer('late', 30); timer('early', 5); timer('stopped', 10).stop(); timer('mid', 15);");
  RunLoop();
  EXPECT_EQ(Text("fired.join()"), "early@number,mid@number,late@number");
}

TEST_F(TimerWrapTest, UnrefedTimerDoesNotKeepTheLoopAlive) {
  EXPECT_TRUE(Run("var t = timer('u', 10); t.unref(); !t.hasRef()")->IsTrue());
  RunLoop();
  EXPECT_EQ(Text("fired.join()"), "");
  // Ref'd again, it holds the loop until it fires.
  Run("t.ref()");
  RunLoop();
  EXPECT_EQ(Text("fired.join()"), "u@number");
}

TEST_F(TimerWrapTest, EntryPointRepeatsUntilItReturnsAValue) {
  // Undefined means "the list is not done" (a callback threw and was survived).
  Run("answers = [undefined, undefined, true]; timer('list', 1);");
  RunLoop();
  EXPECT_EQ(Text("fired.join()"), "list@number,list@number,list@number");
}

TEST_F(TimerWrapTest, SingleTimerHandleIsNotRepeated) {
  Run("answers = [undefined]; var t = timer('own', 1);");
  // The owner symbol marks a handle that belongs to one timer.
  zelk::Environment* env = env_;
  v8::Local<v8::Object> t = Run("t").As<v8::Object>();
  t->Set(context(), env->owner_symbol(), Run("({})")).Check();
  RunLoop();
  EXPECT_EQ(Text("fired.join()"), "own@number");
}

TEST_F(TimerWrapTest, ClockAndImmediateInfo) {
  EXPECT_TRUE(Run("const a = binding.Timer.now(); Number.isInteger(a) && a >= 0 && "
                  "binding.Timer.now() >= a")
                  ->IsTrue());
  EXPECT_TRUE(Run("info[0] instanceof Uint32Array && info[0].length === 3 && "
                  "typeof info[1] === 'function'")
                  ->IsTrue());
  EXPECT_TRUE(Run("new binding.Timer().start(1) === 0")->IsTrue());
  // toggleImmediateRef(true) starts the idle handle so the loop polls without blocking.
  Run("info[1](true)");
  EXPECT_TRUE(uv_is_active(reinterpret_cast<uv_handle_t*>(env_->immediate_idle_handle())));
  Run("info[1](1)");
  EXPECT_FALSE(uv_is_active(reinterpret_cast<uv_handle_t*>(env_->immediate_idle_handle())));
}

TEST_F(TimerWrapTest, ClosedTimerReturnsNothing) {
  EXPECT_TRUE(Run("var c = new binding.Timer(); c.close(); true")->IsTrue());
  RunOnce();
  EXPECT_TRUE(Run("c.start(1) === undefined && c.stop() === undefined")->IsTrue());
}

}  // namespace
