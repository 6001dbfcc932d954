// The "uv" binding: error constants and the code-to-name map.
#include <string>

#include "env/env_fixture.h"
#include "zelk_binding.h"

namespace {

class UvBindingTest : public EnvironmentTest {
 protected:
  // The base SetUp has to run first: Str and InitModule use the isolate and the entered context it
  // creates. The module object then becomes the global `uv`, the name used by the scripts in the
  // tests.
  void SetUp() override {
    EnvironmentTest::SetUp();
    zelk::RegisterBuiltinModules();
    zelk::zelk_module* mod = zelk::get_builtin_module("uv");
    ASSERT_NE(mod, nullptr);
    context()->Global()->Set(context(), Str("uv"), zelk::InitModule(context(), mod)).FromJust();
  }
  v8::Local<v8::String> Str(const char* text) {
    return v8::String::NewFromUtf8(isolate_, text, v8::NewStringType::kNormal).ToLocalChecked();
  }
  // Results are compared as text, so a number or undefined needs no case of its own: uv.UV_ENOENT
  // arrives as "-2".
  std::string Eval(const char* source) { return zelk::Utf8Value(isolate_, Run(source)).ToString(); }
};

// In the read-only row the assignment is in a strict function, where it throws a TypeError, while
// the delete is in sloppy code and gives false. The last read shows the value is still -4095.
TEST_F(UvBindingTest, ConstantsAndMap) {
  const struct {
    const char* source;
    const char* expected;
  } cases[] = {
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
  EXPECT_DEATH(Run("uv.errname(0)"), "err");
}

}  // namespace
