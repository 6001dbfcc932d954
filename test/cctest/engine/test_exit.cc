// exit() while an isolate is alive, as the runtime's own exit paths do: the process ends with
// the given code, its buffered output written and its atexit handlers run.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "engine_fixture.h"

namespace {

void SayGoodbye() {
  fputs("atexit handler ran\n", stderr);
}

void ExitFromScript(const v8::FunctionCallbackInfo<v8::Value>& info) {
  exit(info[0]->Int32Value(info.GetIsolate()->GetCurrentContext()).FromJust());
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A file name of this run's own: the same test runs at once from several builds and modes. The
// parent picks it and hands it down in the environment, so the death-test child (a re-executed
// copy of this binary that runs the test body again) writes where the parent reads.
std::string OutputPath() {
  static const char kVar[] = "ZELK_EXIT_TEST_OUT";
  if (const char* inherited = getenv(kVar)) return inherited;
  const std::string path =
      ::testing::TempDir() + "zelk-exit-out-" + std::to_string(getpid()) + ".txt";
  setenv(kVar, path.c_str(), 1);
  return path;
}

class ExitTest : public engine_test::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }

  // A heap with live objects after a full collection, then exit(1), or exit(5) from a native
  // function called by script.
  void ExitWithLiveIsolate(const std::string& out_path, bool from_script) {
    atexit(SayGoodbye);
    // A file, so stdout is fully buffered and only the flush at exit writes it.
    if (freopen(out_path.c_str(), "w", stdout) == nullptr) abort();
    fputs("buffered output", stdout);
    fputs("buffered error", stderr);
    v8::Local<v8::Function> quit = v8::Function::New(context_, ExitFromScript).ToLocalChecked();
    context_->Global()->Set(context_, Str("quit"), quit).Check();
    Eval("globalThis.kept = [];for (let i = 0; i < 10000; i++) kept.push({i, s: 'x' + i});");
    FullGC();
    if (from_script) Run("(function f() { [1].forEach(() => quit(5)); })()");
    exit(1);
  }
};

TEST_F(ExitTest, ExitWithLiveIsolateEndsCleanly) {
  struct Case {
    bool from_script;
    int code;
  };
  for (const Case& c : {Case{false, 1}, Case{true, 5}}) {
    SCOPED_TRACE(c.from_script ? "from a script callback" : "from native code");
    const std::string out_path = OutputPath();
    remove(out_path.c_str());
    EXPECT_EXIT(ExitWithLiveIsolate(out_path, c.from_script), ::testing::ExitedWithCode(c.code),
                "^buffered erroratexit handler ran\n$");
    EXPECT_EQ(ReadFile(out_path), "buffered output");
    remove(out_path.c_str());
  }
}

}  // namespace
