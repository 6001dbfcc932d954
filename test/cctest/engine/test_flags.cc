// Engine flags: V8 spellings from strings and command lines; what is unknown stays behind.
#include "engine_fixture.h"

namespace {

using engine_test::EngineTest;

TEST(Flags, CommandLineRemovesOnlyWhatItKnows) {
  char a0[] = "zelk", a1[] = "--stack_trace_limit=25", a2[] = "--no-such-flag",
       a3[] = "--expose-gc", a4[] = "script.js", a5[] = "--max-old-space-size", a6[] = "4096";
  // The null entry ends the array as in main()'s argv and is not counted, so argc is 7 for eight
  // entries.
  char* argv[] = {a0, a1, a2, a3, a4, a5, a6, nullptr};
  int argc = 7;
  v8::V8::SetFlagsFromCommandLine(&argc, argv, true);
  // Four of the seven arguments go: a1, a3, and a5 together with a6, which is taken as its value.
  // Underscores and dashes spell the same flag. The three left move up to the front in their old
  // order.
  ASSERT_EQ(argc, 3);
  EXPECT_STREQ(argv[0], "zelk");
  EXPECT_STREQ(argv[1], "--no-such-flag");
  EXPECT_STREQ(argv[2], "script.js");
  EXPECT_EQ(argv[3], nullptr);
  // Flags are process-wide: put back what other tests in this process expect.
  v8::V8::SetFlagsFromString("--noexpose_gc --max_old_space_size=0 --stack-trace-limit=10");
}

TEST(Flags, WithoutRemovalArgumentsStay) {
  char a0[] = "zelk", a1[] = "--harmony-something", a2[] = "x";
  char* argv[] = {a0, a1, a2};
  int argc = 3;
  v8::V8::SetFlagsFromCommandLine(&argc, argv, false);
  EXPECT_EQ(argc, 3);
  EXPECT_STREQ(argv[1], "--harmony-something");
}

// The flag goes on before the base set-up because V8 installs gc() while it creates a context; a
// context that already exists would not gain it. Tear-down undoes the two steps in reverse.
class ExposeGc : public EngineTest {
 protected:
  void SetUp() override {
    v8::V8::SetFlagsFromString("--expose-gc");
    EngineTest::SetUp();
  }
  void TearDown() override {
    EngineTest::TearDown();
    v8::V8::SetFlagsFromString("--no-expose-gc");
  }
};

TEST_F(ExposeGc, DefinesGlobalGc) {
  EXPECT_EQ(Utf8(Eval("gc(); typeof gc")), "function");
}

TEST(FlagsHelp, ListsTheFlags) {
  testing::internal::CaptureStdout();
  v8::V8::SetFlagsFromString("--help");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("--expose-gc"), std::string::npos);
  EXPECT_NE(out.find("--max-old-space-size"), std::string::npos);
}

}  // namespace
