// Compiled scripts of the contextify binding: compile, run in this context, code caches and
// the source parser.
#include <string>

#include "engine/engine_fixture.h"
#include "zelk_binding.h"

namespace {

// Exercises script compilation, execution in the current context, code caches and the source
// parser through the contextify binding. SetUp initialises the binding as a global and defines a
// script helper, compile, that fills in the file name and zero offsets; tests then pass only code,
// a cache and whether to produce one. Results come back as script values, and failures as the text
// of the thrown error.
class ContextifyScriptTest : public engine_test::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    zelk::RegisterBuiltinModules();
    zelk::zelk_module* mod = zelk::get_builtin_module("contextify");
    ASSERT_NE(mod, nullptr);
    context_->Global()->Set(context_, Str("contextify"), zelk::InitModule(context_, mod)).Check();
    Eval(
        "var { ContextifyScript } = contextify;"
        "function compile(code, cache, produce) {"
        "  return new ContextifyScript(code, 'file.js', 0, 0, cache, !!produce, undefined);"
        "}");
  }

  std::string Thrown(const char* source) {
    // Has to be in place before Run, or the exception would not be available to turn into text.
    v8::TryCatch try_catch(isolate_);
    if (!Run(source).IsEmpty()) return "<no exception>";
    return Utf8(try_catch.Exception());
  }
};

TEST_F(ContextifyScriptTest, CompilesAndRunsInThisContext) {
  EXPECT_EQ(Eval("new ContextifyScript('var shared = 6; shared * 7', 'a.js')"
                 ".runInThisContext(-1, true, false)")
                ->Int32Value(context_)
                .FromJust(),
            42);
  // The script's top-level `var` is visible to a later script, which shows that it ran in this
  // context and not in one of its own.
  EXPECT_EQ(Eval("shared")->Int32Value(context_).FromJust(), 6);
  EXPECT_EQ(Utf8(Eval("typeof compile('(function (a) { return a; })')"
                      ".runInThisContext(-1, true, false)")),
            "function");
}

TEST_F(ContextifyScriptTest, ErrorsReachTheCaller) {
  EXPECT_EQ(Thrown("compile('var = 1')").compare(0, 12, "SyntaxError:"), 0);
  EXPECT_TRUE(Eval("try { new ContextifyScript('1 +', 'f.js', 10, 0, undefined, false, undefined);"
                   "  false } catch (e) { e instanceof SyntaxError && e.lineNumber === 11 }")
                  ->IsTrue());
  EXPECT_EQ(Thrown("compile('throw new RangeError(\"inner\")').runInThisContext(-1, true, false)"),
            "RangeError: inner");
  // The method is called on a plain object, which must give a TypeError instead of being treated
  // as a compiled script.
  EXPECT_EQ(Thrown("ContextifyScript.prototype.runInThisContext.call({}, -1, true, false)")
                .compare(0, 10, "TypeError:"),
            0);
  // With 50 in place of the -1 used elsewhere, even the trivial script '1' is expected to fail.
  EXPECT_EQ(Thrown("compile('1').runInThisContext(50, true, false)").compare(0, 6, "Error:"), 0);
}

TEST_F(ContextifyScriptTest, CodeCacheRoundTrip) {
  Eval(
      "var code = 'function twice(x) { return x * 2 } twice(21)';"
      "var made = compile(code, undefined, true);");
  EXPECT_TRUE(Eval("made.cachedDataProduced === true && made.cachedData instanceof Uint8Array &&"
                   "made.cachedData.length > 0")
                  ->IsTrue());
  // Same source and its own cache: the cache is accepted, and running the script still gives
  // twice(21), which is 42.
  EXPECT_TRUE(Eval("var again = compile(code, made.cachedData);"
                   "again.cachedDataRejected === false && "
                   "again.runInThisContext(-1, true, false) === 42")
                  ->IsTrue());
  EXPECT_TRUE(Eval("compile(code).createCachedData().length > 0")->IsTrue());
}

TEST_F(ContextifyScriptTest, ForeignOrCorruptCachesAreRejectedNotRun) {
  // This cache belongs to a source of another length than the one compiled below. That matters
  // because V8 matches a cache to its source by length, not by full text.
  Eval("var cache = compile('globalThis.ran = \"original\"', undefined, true).cachedData;");
  struct Case {
    const char* name;
    const char* cache;
  } cases[] = {
      {"other source", "cache"},
      {"corrupt", "cache.map((b, i) => i > 8 ? b ^ 0x5a : b)"},
      {"truncated", "cache.subarray(0, cache.length >> 1)"},
      {"empty", "new Uint8Array(0)"},
      {"offset view", "new Uint8Array(cache.buffer, 3)"},
  };
  for (const Case& c : cases) {
    // `ran` is cleared in each pass so that a value left by the previous case cannot satisfy the
    // check. A rejected cache must still leave a script that runs from its own source.
    std::string source = std::string("globalThis.ran = undefined;") +
                         "var s = compile('globalThis.ran = \"this source\"', " + c.cache + ");" +
                         "s.cachedDataRejected === true && "
                         "(s.runInThisContext(-1, true, false), ran === 'this source')";
    EXPECT_TRUE(Eval(source.c_str())->IsTrue()) << c.name;
  }
}

TEST_F(ContextifyScriptTest, ParseGivesTheSyntaxTree) {
  EXPECT_EQ(Utf8(Eval("var tree = contextify.parse('let a = 1;\\n  a + 2');"
                      "tree.type + ' ' + tree.body.map((n) => n.type).join()")),
            "Program VariableDeclaration,ExpressionStatement");
  EXPECT_EQ(Utf8(Eval("JSON.stringify(tree.body[1].loc.start)")), "{\"line\":2,\"column\":2}");
  EXPECT_EQ(Thrown("contextify.parse('let = = 1')").compare(0, 12, "SyntaxError:"), 0);
}

}  // namespace
