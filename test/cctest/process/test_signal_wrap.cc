// Signal handles: delivery to every watcher, stop, and watchers without a callback.
#include <csignal>

#include "net/streams_fixture.h"

namespace {

class SignalWrapTest : public BindingTest {
 protected:
  void SetUp() override {
    BindingTest::SetUp();
    Install("signal_wrap", "binding");
    Run("var got = [];"
        "function watch(tag, signum) {"
        "  const s = new binding.Signal();"
        "  s.onsignal = function (n) { got.push(tag + ':' + n); };"
        "  s.unref();"
        "  return [s, s.start(signum)];"
        "}");
  }

  // Raises the signal and gives the loop a turn to deliver it.
  void Deliver(int signum) {
    ASSERT_EQ(raise(signum), 0);
    for (int i = 0; i < 3; i++) RunOnce();
  }
};

TEST_F(SignalWrapTest, EveryWatcherGetsEachDelivery) {
  std::string sig = std::to_string(SIGUSR2);
  std::string script =
      "var a = watch('a', " + sig + "), b = watch('b', " + sig + ");" + "a[1] === 0 && b[1] === 0";
  ASSERT_TRUE(Run(script.c_str())->IsTrue());
  Deliver(SIGUSR2);
  // libuv hands a signal to its watchers in the order of their handles' addresses.
  EXPECT_EQ(Text("got.sort().join()"), "a:" + sig + ",b:" + sig);
  // A stopped watcher hears nothing more and may start again.
  EXPECT_TRUE(Run("got = []; a[0].stop() === 0")->IsTrue());
  Deliver(SIGUSR2);
  EXPECT_EQ(Text("got.join()"), "b:" + sig);
  EXPECT_TRUE(Run(("got = []; a[0].start(" + sig + ") === 0").c_str())->IsTrue());
  Deliver(SIGUSR2);
  EXPECT_EQ(Text("got.sort().join()"), "a:" + sig + ",b:" + sig);
  Run("a[0].close(); b[0].close();");
}

TEST_F(SignalWrapTest, NonFunctionCallbackSwallowsDelivery) {
  std::string script =
      "var s = watch('s', " + std::to_string(SIGUSR2) + "); s[0].onsignal = 42; s[1]";
  ASSERT_EQ(Run(script.c_str())->Int32Value(context()).FromJust(), 0);
  Deliver(SIGUSR2);
  EXPECT_EQ(Text("got.join()"), "");
  Run("s[0].close()");
}

TEST_F(SignalWrapTest, InvalidSignalIsANegativeStatus) {
  EXPECT_EQ(Run("watch('x', 0)[1]")->Int32Value(context()).FromJust(), UV_EINVAL);
  EXPECT_EQ(Run("watch('y', 4096)[1]")->Int32Value(context()).FromJust(), UV_EINVAL);
  EXPECT_TRUE(Run("const c = new binding.Signal(); c.close(); true")->IsTrue());
  RunOnce();
  EXPECT_TRUE(Run("c.start(12) === undefined && c.stop() === undefined")->IsTrue());
}

}  // namespace
