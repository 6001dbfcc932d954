// The options binding: every option with its kind and the calling Environment's value, and
// the alias table.
#include "binding/binding.h"
#include "core/env_fixture.h"

namespace {

// Installs the exports of the "options" module as the global `options` and checks them from
// script. Called without an argument, getOptions gives the full option and alias tables; called
// with a name, it gives one value. SetUp runs the base set-up before it touches context() or
// isolate_, and Text turns a script's result into a string to compare.
class OptionsBindingTest : public EnvironmentTest {
 protected:
  void SetUp() override {
    EnvironmentTest::SetUp();
    zelk::RegisterBuiltinModules();
    zelk::zelk_module* mod = zelk::get_internal_module("options");
    ASSERT_NE(mod, nullptr);
    context()
        ->Global()
        ->Set(context(), zelk::Latin1Internalized(isolate_, "options"),
              zelk::InitModule(context(), mod))
        .Check();
  }

  std::string Text(const char* source) { return *v8::String::Utf8Value(isolate_, Run(source)); }
};

TEST_F(OptionsBindingTest, TablesAndKinds) {
  EXPECT_EQ(Text("const all = options.getOptions(); `${all.options.size} ${all.aliases.size}`"),
            "54 18");
  EXPECT_EQ(Text("Object.keys(options.getOptions().options.get('--title')).join()"),
            "helpText,envVarSettings,type,value");
  // A V8 option is listed with its kind, but its value is undefined.
  EXPECT_EQ(Text("const v8 = options.getOptions().options.get('--max_old_space_size');"
                 "`${v8.type} ${v8.value}`"),
            "1 undefined");
  EXPECT_EQ(Text("JSON.stringify(options.getOptions().aliases.get('-pe'))"),
            "[\"--print\",\"--eval\"]");
  // The constants are read-only and cannot be deleted: in sloppy script the write of 5 is dropped
  // without a throw, and delete gives false.
  EXPECT_TRUE(Run("options.types.kStringList === 6 && options.envSettings.kAllowedInEnvironment "
                  "=== 0 && (options.types.kNoOp = 5, options.types.kNoOp === 0) && "
                  "!delete options.envSettings.kDisallowedInEnvironment")
                  ->IsTrue());
}

TEST_F(OptionsBindingTest, OneValueByExactName) {
  EXPECT_TRUE(Run("options.getOptions('--help') === false")->IsTrue());
  EXPECT_TRUE(Run("options.getOptions('-h') === undefined")->IsTrue());
  EXPECT_TRUE(Run("options.getOptions('--max_old_space_size') === undefined")->IsTrue());
  EXPECT_EQ(Text("JSON.stringify(options.getOptions('--inspect-port'))"),
            "{\"host\":\"127.0.0.1\",\"port\":-1}");
  // Each call builds a fresh array, so pushing onto one result does not reach the next.
  EXPECT_TRUE(Run("const a = options.getOptions('--require'); a.push('x');"
                  "Array.isArray(a) && options.getOptions('--require').length === 0")
                  ->IsTrue());
}

// The values are the calling Environment's; the process-wide records stay as they were.
TEST_F(OptionsBindingTest, ReadsTheCallersRecords) {
  // Changes only this Environment's record; the per-process default checked below must stay false.
  env_->options()->pending_deprecation = true;
  EXPECT_TRUE(Run("options.getOptions('--pending-deprecation')")->IsTrue());
  EXPECT_FALSE(zelk::per_process_opts->per_isolate->per_env->pending_deprecation);
  env_->options()->pending_deprecation = false;
}

}  // namespace
