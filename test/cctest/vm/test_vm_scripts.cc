// Compiled scripts and functions: compiling in and for contexts, code caches, decorated errors,
// time limits and the source parser.
#include <chrono>
#include <string>
#include <vector>

#include "trace_recorder.h"
#include "vm_fixture.h"

namespace {

// Runs JavaScript against the vm module and the contextify binding, and compares the completion
// value, turned into text, with an expected string. Eval reports an exception as "<threw ...>", so
// an unexpected throw shows up in the comparison, while Thrown is for sources that must fail.
// Variables declared with var become globals of the test's main context, so later Run and Eval
// calls of a test can use what earlier ones made, and their order matters. SetUp adds a `compile`
// helper on which the code cache test relies.
class VmScripts : public VmTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    // The base SetUp must come first, since it defines the `contextify` global read here.
    // `compile` fixes the file name and both offsets, and `!!produce` turns an omitted third
    // argument into false.
    Run("var { ContextifyScript } = contextify;"
        "function compile(code, cache, produce) {"
        "  return new ContextifyScript(code, 'file.js', 0, 0, cache, !!produce, undefined);"
        "}");
  }
};

TEST_F(VmScripts, CompilingAndRunningRecordTraceEvents) {
  // The recorder is declared before the scope that points to it, so it is destroyed after that
  // scope.
  zelk_test::TraceRecorder recorder({"zelk,zelk.vm,zelk.vm.script"});
  zelk_test::TraceControllerScope scope(&recorder);
  // The last script fails to compile on purpose. Its catch keeps Run from seeing an exception, and
  // the failed compile must still record both a begin and an end.
  Run("var tracedContext = vm.createContext({});"
      "var traced = new ContextifyScript('1', 'traced.js');"
      "traced.runInThisContext(-1, true, false);"
      "traced.runInContext(tracedContext, -1, true, false);"
      "try { new ContextifyScript('1 +', 'bad.js') } catch (e) {}");

  const std::vector<std::string> expected = {"b ContextifyScript::New filename=traced.js",
                                             "e ContextifyScript::New",
                                             "b RunInThisContext",
                                             "e RunInThisContext",
                                             "b RunInContext",
                                             "e RunInContext",
                                             "b ContextifyScript::New filename=bad.js",
                                             "e ContextifyScript::New"};
  EXPECT_EQ(recorder.Lines(), expected);
  // Every event of a script carries its id: a begin and its end share one, each script its own.
  std::vector<uint64_t> ids;
  for (const auto& event : recorder.events) ids.push_back(event.id);
  // Stops the test here on a wrong count, because the checks below index up to 7.
  ASSERT_EQ(ids.size(), 8u);
  for (size_t i = 0; i < ids.size(); i += 2) EXPECT_EQ(ids[i], ids[i + 1]);
  // Events 0, 2 and 4 are the compile and the two runs of traced.js, so they share an id; event 6
  // begins the compile of bad.js.
  EXPECT_EQ(ids[0], ids[2]);
  EXPECT_EQ(ids[2], ids[4]);
  EXPECT_NE(ids[0], ids[6]);
}

TEST_F(VmScripts, CompilesOnceAndRunsInAnyContext) {
  // The operands are evaluated left to right: the script runs first and yields 6 * 7, and its `var
  // shared` is by then a global that the second operand can read.
  EXPECT_EQ(Eval("new ContextifyScript('var shared = 6; shared * 7', 'a.js')"
                 ".runInThisContext(-1, true, false) + ',' + shared"),
            "42,6");
  // One script runs against three globals, each with its own `count`. Context a has `inMain` and
  // is run twice, giving number1 and number2; b and the main context lack it and start counting
  // afresh, giving undefined1 each. The counts are then read back through the sandbox objects, as
  // 2 and 1.
  EXPECT_EQ(Eval("var s = new vm.Script('typeof inMain + (globalThis.count = (globalThis.count"
                 " || 0) + 1)');"
                 "var a = vm.createContext({ inMain: 1 }), b = vm.createContext({});"
                 "[s.runInContext(a), s.runInContext(a), s.runInContext(b), s.runInThisContext(),"
                 " a.count, b.count].join()"),
            "number1,number2,undefined1,undefined1,2,1");
  // Compiled while a context is entered, for that context.
  EXPECT_EQ(Eval("var c = vm.createContext({ v: 'sandbox' });"
                 "vm.runInContext('var got = v; got', c) + ' ' + c.got"),
            "sandbox sandbox");
  // The receiver is a plain object, not a script. Comparing the first 10 characters checks the
  // error's class and leaves its message free.
  EXPECT_EQ(Thrown("ContextifyScript.prototype.runInThisContext.call({}, -1, true, false)")
                .compare(0, 10, "TypeError:"),
            0);
}

TEST_F(VmScripts, CompileErrorsAreDecoratedWithTheirLine) {
  // The caret line has four spaces because the unexpected `=` is at column 4 of `var = 1`.
  EXPECT_EQ(Eval("try { new vm.Script('var = 1', 'my.js'); } catch (e) {"
                 "  e instanceof SyntaxError && e.stack.split('\\n').slice(0, 3).join('|') }"),
            "my.js:1|var = 1|    ^");
  // The line offset counts from zero and the code opens with a newline, so the error on its second
  // line is reported as 10 + 2 = 12.
  EXPECT_EQ(Eval("try { new ContextifyScript('\\n1 +', 'f.js', 10, 0, undefined, false,"
                 "  undefined); } catch (e) { e.stack.split('\\n')[0] }"),
            "f.js:12");
  // The two-argument form starts at line 1, column 0.
  EXPECT_EQ(Eval("try { new ContextifyScript('1 +', 'two.js') } catch (e) {"
                 "  e.stack.split('\\n')[0] }"),
            "two.js:1");
}

TEST_F(VmScripts, RunErrorsAreDecoratedOnlyWithDisplayErrors) {
  // The caret line is trimmed, so its column is not checked here. The blank line separates the
  // decoration from the ordinary stack.
  EXPECT_EQ(Eval("try { vm.runInThisContext('throw new Error(\"boom\")', 'run.js') } catch (e) {"
                 "  var lines = e.stack.split('\\n');"
                 "  [lines[0], lines[1], lines[2].trim(), lines[3], lines[4]].join('|') }"),
            "run.js:1|throw new Error(\"boom\")|^||Error: boom");
  EXPECT_EQ(Eval("try { vm.runInThisContext('throw new Error(\"boom\")',"
                 "  { filename: 'run.js', displayErrors: false }) } catch (e) {"
                 "  e.stack.split('\\n')[0] }"),
            "Error: boom");
  // Decorated once, however many runs it passes through.
  EXPECT_EQ(Eval("var e = new Error('x');"
                 "try { vm.runInThisContext('throw e') } catch (x) {}"
                 "try { vm.runInThisContext('throw e') } catch (x) {}"
                 "e.stack.split('evalmachine.<anonymous>:1').length - 1"),
            "1");
}

TEST_F(VmScripts, CodeCacheRoundTripAndRejection) {
  Run("var code = 'function twice(x) { return x * 2 } twice(21)';"
      "var made = compile(code, undefined, true);");
  EXPECT_EQ(Eval("made.cachedDataProduced === true && made.cachedData instanceof Uint8Array &&"
                 " made.cachedData.length > 0"),
            "true");
  // The same text with its own cache must be accepted, and the script built from it must still
  // work: twice(21) is 42.
  EXPECT_EQ(Eval("var again = compile(code, made.cachedData);"
                 "again.cachedDataRejected + ' ' + again.runInThisContext(-1, true, false)"),
            "false 42");
  EXPECT_EQ(Eval("compile(code).createCachedData().length > 0"), "true");
  // A cache for other text (or damaged, from another build, cut short, empty or misplaced) is
  // rejected; the script still compiles and runs as written.
  Run("var cache = compile('globalThis.ran = \"original\"', undefined, true).cachedData;");
  // The first entry is an intact cache that is wrong only for the new source. V8 matches a cache
  // to its source by length, so the two texts must differ in length, as "original" and "this
  // source" do.
  const char* caches[] = {"cache",
                          "cache.map((b, i) => i > 8 ? b ^ 0x5a : b)",
                          "cache.map((b, i) => i >= 4 && i < 8 ? b ^ 0xff : b)",
                          "cache.subarray(0, cache.length >> 1)",
                          "new Uint8Array(0)",
                          "new Uint8Array(cache.buffer, 3)"};
  for (const char* c : caches) {
    // `ran` is reset first so that a value left by an earlier round cannot pass. The comma
    // expression runs the script before reading `ran`, and "this source" shows that the cached
    // code was not what ran.
    std::string source = std::string("globalThis.ran = undefined;") +
                         "var s = compile('globalThis.ran = \"this source\"', " + c + ");" +
                         "s.cachedDataRejected + ' ' + (s.runInThisContext(-1, true, false), ran)";
    EXPECT_EQ(Eval(source.c_str()), "true this source") << c;
  }
  // Giving a cache and asking for one only reports the rejection.
  EXPECT_EQ(Eval("var both = new ContextifyScript('1', 'f.js', 0, 0, cache, true, undefined);"
                 "[both.cachedDataRejected, 'cachedDataProduced' in both].join()"),
            "true,false");
}

TEST_F(VmScripts, ATimeLimitEndsAnEndlessLoop) {
  auto start = std::chrono::steady_clock::now();
  // Script cannot catch a V8 termination itself; this catch sees an ordinary error thrown once the
  // run has ended.
  EXPECT_EQ(Eval("try { vm.runInThisContext('for (;;) {}', { timeout: 50 }); 'ran' }"
                 " catch (e) { e.message }"),
            "Script execution timed out.");
  auto elapsed = std::chrono::steady_clock::now() - start;
  // The lower bound sits 5 ms under the 50 ms limit to tolerate timer rounding, and the upper one
  // leaves room for a busy machine.
  EXPECT_GE(elapsed, std::chrono::milliseconds(45));
  EXPECT_LT(elapsed, std::chrono::seconds(5));
  // A termination still pending would also end the next script run on this isolate.
  EXPECT_FALSE(isolate_->IsExecutionTerminating());
  // The isolate goes on, with and without limits, in contexts too.
  EXPECT_EQ(Eval("vm.runInThisContext('6 * 7', { timeout: 1000 })"), "42");
  EXPECT_EQ(Eval("var c = vm.createContext({});"
                 "try { vm.runInContext('while (true) {}', c, { timeout: 20 }) } catch (e) {"
                 "  e.message + ' ' + vm.runInContext('1 + 1', c) }"),
            "Script execution timed out. 2");
}

// In the first case neither push inside the template happens, as termination skips script's catch
// blocks, so the log holds one entry. In the second, the 20 ms limit becomes an ordinary error
// that the outer script catches, and it completes within its own 5000 ms.
TEST_F(VmScripts, AnOuterLimitEndsNestedRuns) {
  // The inner run's longer limit does not fire; the termination passes through it untouched.
  EXPECT_EQ(Eval("globalThis.log = [];"
                 "try {"
                 "  vm.runInThisContext(`"
                 "    try { vm.runInThisContext('for (;;) {}', { timeout: 5000 }) }"
                 "    catch (e) { log.push('inner ' + e.message) }"
                 "    log.push('after inner');`, { timeout: 50 });"
                 "} catch (e) { log.push('outer ' + e.message) }"
                 "log.join('|')"),
            "outer Script execution timed out.");
  // The inner limit, when it fires first, is the inner run's error alone.
  EXPECT_EQ(Eval("vm.runInThisContext(`"
                 "  try { vm.runInThisContext('for (;;) {}', { timeout: 20 }); 'no' }"
                 "  catch (e) { e.message }`, { timeout: 5000 })"),
            "Script execution timed out.");
}

TEST_F(VmScripts, CompileFunctionWithParamsAndExtensions) {
  EXPECT_EQ(Eval("var add = vm.compileFunction('return a + b', ['a', 'b']);"
                 "add.length + ' ' + add(40, 2)"),
            "2 42");
  // The properties of an extension object are in scope for the function body, so `x` resolves to 3
  // without being a parameter or a global.
  EXPECT_EQ(Eval("vm.compileFunction('return x', [], { contextExtensions: [{ x: 3 }] })()"), "3");
  // A parsing context is only entered while compiling: the function is the main context's.
  EXPECT_EQ(Eval("var pc = vm.createContext({ x: 'sandbox' });"
                 "var f = vm.compileFunction('return typeof x + (this === globalThis)', [],"
                 "  { parsingContext: pc });"
                 "f() + ' ' + (f instanceof Function)"),
            "undefinedtrue true");
  EXPECT_EQ(Eval("try { vm.compileFunction('return ) + 1', [], { filename: 'fn.js' }) }"
                 " catch (e) { e.name + ' ' + e.stack.split('\\n')[0] }"),
            "SyntaxError fn.js:1");
  // The cache's length is not fixed, so only the leading "true " is compared. A throw in any step
  // would give text starting with "<threw" instead.
  EXPECT_EQ(Eval("var made = vm.compileFunction('return a * 2', ['a'],"
                 "  { produceCachedData: true });"
                 "var again = vm.compileFunction('return a * 2', ['a'],"
                 "  { cachedData: made.cachedData });"
                 "made.cachedDataProduced + ' ' + made.cachedData.length + ' ' + again(21)")
                .substr(0, 5),
            "true ");
  // Thrown gives "<no exception>" when nothing is thrown, so finding the code also proves that the
  // call failed.
  EXPECT_EQ(Thrown("vm.compileFunction('', [1])").find("ERR_INVALID_ARG_TYPE") != std::string::npos,
            true);
  EXPECT_EQ(Thrown("vm.compileFunction('', [], { contextExtensions: [null] })")
                    .find("ERR_INVALID_ARG_TYPE") != std::string::npos,
            true);
}

TEST_F(VmScripts, ParseGivesTheSyntaxTree) {
  EXPECT_EQ(Eval("var tree = contextify.parse('let a = 1;\\n  a + 2');"
                 "tree.type + ' ' + tree.body.map((n) => n.type).join()"),
            "Program VariableDeclaration,ExpressionStatement");
  EXPECT_EQ(Eval("JSON.stringify(tree.body[1].loc.start)"), "{\"line\":2,\"column\":2}");
  EXPECT_EQ(Thrown("contextify.parse('let = = 1')").compare(0, 12, "SyntaxError:"), 0);
}

}  // namespace
