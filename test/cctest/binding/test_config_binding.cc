// The config binding: read-only flags and a snapshot of the options.
#include "binding/binding.h"
#include "engine/engine_fixture.h"

namespace {

// Checks the object the config binding builds: its key order, its default values and its response
// to writes and deletes. SetUp registers the built-in modules, passes the config record straight
// to InitModule and publishes the result as a global, so each test works on its own object.
class ConfigBindingTest : public engine_test::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    zelk::RegisterBuiltinModules();
    zelk::zelk_module* mod = zelk::get_builtin_module("config");
    ASSERT_NE(mod, nullptr);
    context_->Global()->Set(context_, Str("config"), zelk::InitModule(context_, mod)).Check();
  }
};

TEST_F(ConfigBindingTest, FlagsAndDefaults) {
  EXPECT_EQ(Utf8(Eval("Object.keys(config).join()")),
            "hasIntl,hasSmallICU,hasTracing,hasZelkOptions,icuDataDir,bits,debugOptions");
  EXPECT_TRUE(Eval("config.hasIntl === true && config.bits === 64 && "
                   "config.preserveSymlinks === undefined && config.warningFile === undefined")
                  ->IsTrue());
  EXPECT_EQ(Utf8(Eval("JSON.stringify(config.debugOptions)")),
            "{\"host\":\"127.0.0.1\",\"port\":9229,\"inspectorEnabled\":false}");
}

TEST_F(ConfigBindingTest, PropertiesAreReadOnlyButDeletable) {
  // Sloppy-mode writes to read-only properties are dropped silently, so the values are compared
  // afterwards, in the nested object too.
  EXPECT_TRUE(Eval("config.bits = 32; config.debugOptions.port = 1; "
                   "config.bits === 64 && config.debugOptions.port === 9229")
                  ->IsTrue());
  // In strict mode the same kind of write throws.
  EXPECT_TRUE(Eval("'use strict'; try { config.hasIntl = false; false } catch (e) { "
                   "e instanceof TypeError }")
                  ->IsTrue());
  EXPECT_TRUE(Eval("delete config.hasTracing && !('hasTracing' in config)")->IsTrue());
}

}  // namespace
