// The "uv" binding: error constants and the code-to-name map.
#include <string>

#include "buffer/binding_fixture.h"

namespace {

// Evaluates expressions against the uv binding, which SetUp loads as `uv`, and compares each
// result as text.
class UvBindingTest : public BindingTest {
 protected:
  void SetUp() override {
    BindingTest::SetUp();
    Load("uv", "uv");
  }
};

TEST_F(UvBindingTest, ConstantsAndMap) {
  // The strict-mode row tries both ways to change a constant: the assignment throws a TypeError,
  // delete answers false, and the value read afterwards is still -4095.
  const EvalCase cases[] = {
      {"uv.errmap.get(uv.UV_EOF).join()", "EOF,end of file"},
      {"uv.errmap.get(-1).join()", "EPERM,operation not permitted"},
      {"uv.errmap.get(uv.UV_EADDRINUSE)[1]", "address already in use"},
      {"uv.errmap.size + ',' + Object.keys(uv).filter(k => k.startsWith('UV_')).length", "79,79"},
      {"uv.errname(-4095)", "EOF"},
      {"uv.UV_ENOENT", "-2"},
      {"uv.UV_EAI_NONAME", "-3008"},
      {"(function () { 'use strict'; try { uv.UV_EOF = 1; return 'assigned'; }"
       " catch (e) { return e.name; } })() + ',' + (delete uv.UV_EOF) + ',' + uv.UV_EOF",
       "TypeError,false,-4095"},
      {"uv.errmap.get(5)", "undefined"},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.source), c.expected) << c.source;
}

TEST_F(UvBindingTest, ErrnameOfANonNegativeCodeIsAnAssertion) {
  ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
  // The statement runs in a child process; "err" is a pattern that has to match what the child
  // writes to stderr.
  EXPECT_DEATH(Run("uv.errname(0)"), "err");
}

}  // namespace
