// The "util" binding: hidden values, promise and proxy details, entry previews that leave
// iterators where they were, own keys without indices, and the environment look-up.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "buffer/binding_fixture.h"

namespace {

class UtilBindingTest : public BindingTest {
 protected:
  void SetUp() override {
    BindingTest::SetUp();
    Load("util", "util");
  }
};

TEST_F(UtilBindingTest, ShapeOfTheBinding) {
  const EvalCase cases[] = {
      {"Object.keys(util).slice(0, 12).join()",
       "alpn_buffer_private_symbol,arrow_message_private_symbol,"
       "contextify_context_private_symbol,contextify_global_private_symbol,"
       "decorated_private_symbol,zapi_env,zapi_wrapper,sab_lifetimepartner_symbol,"
       "pushValToArrayMax,kPending,kFulfilled,kRejected"},
      {"util.arrow_message_private_symbol + ',' + util.sab_lifetimepartner_symbol", "1,7"},
      {"util.pushValToArrayMax = 1; util.pushValToArrayMax", "8"},
      {"var f = util.propertyFilter; delete f.SKIP_SYMBOLS; f.ONLY_ENUMERABLE = 0;"
       "[f.ALL_PROPERTIES, f.ONLY_WRITABLE, f.ONLY_ENUMERABLE, f.ONLY_CONFIGURABLE,"
       " f.SKIP_STRINGS, f.SKIP_SYMBOLS].join()",
       "0,1,2,4,8,16"},
      {"util.getPromiseDetails.name + ',' + util.safeGetenv.name", "getPromiseDetails,safeGetenv"},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.source), c.expected) << c.source;
}

TEST_F(UtilBindingTest, HiddenValuesAreInvisibleToScript) {
  const EvalCase cases[] = {
      {"var o = {}; util.setHiddenValue(o, util.decorated_private_symbol, 'x')", "true"},
      {"util.getHiddenValue(o, util.decorated_private_symbol)", "x"},
      {"util.getHiddenValue(o, util.arrow_message_private_symbol)", "undefined"},
      {"Reflect.ownKeys(o).length + ',' + JSON.stringify(o)", "0,{}"},
      {"var p = new Proxy({}, { get() { throw new Error('trap'); } });"
       "util.setHiddenValue(p, 0, 5); util.getHiddenValue(p, 0)",
       "5"},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.source), c.expected) << c.source;
}

TEST_F(UtilBindingTest, PromiseAndProxyDetails) {
  const EvalCase cases[] = {
      {"var d = util.getPromiseDetails(new Promise(() => {}));"
       "d.length + ',' + d[0] + ',' + (1 in d)",
       "2,0,false"},
      {"util.getPromiseDetails(Promise.resolve(42)).join()", "1,42"},
      {"var r = Promise.reject(new Error('no')); r.catch(() => {});"
       "var rd = util.getPromiseDetails(r); rd[0] + ',' + rd[1].message",
       "2,no"},
      {"util.getPromiseDetails({ then() {} })", "undefined"},
      {"var t = {}, h = {}; var pd = util.getProxyDetails(new Proxy(t, h));"
       "(pd[0] === t) + ',' + (pd[1] === h)",
       "true,true"},
      {"util.getProxyDetails({})", "undefined"},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.source), c.expected) << c.source;
}

TEST_F(UtilBindingTest, PreviewsDoNotAdvanceIterators) {
  const EvalCase cases[] = {
      {"JSON.stringify(util.previewEntries(new Map([[1, 2]]).entries(), true))", "[[1,2],true]"},
      {"JSON.stringify(util.previewEntries(new Map([[1, 2], [3, 4]])))", "[1,2,3,4]"},
      {"JSON.stringify(util.previewEntries(new Map([[1, 2]]).keys(), true))", "[[1],false]"},
      {"var it = new Set(['a', 'b', 'c']).values(); it.next();"
       "util.previewEntries(it).join() + '|' + util.previewEntries(it).join() + '|' +"
       " it.next().value",
       "b,c|b,c|b"},
      {"var k = {}; var wm = new WeakMap([[k, 'v']]); var wp = util.previewEntries(wm, 1);"
       "(wp[0][0] === k) + ',' + wp[0][1] + ',' + wp[1]",
       "true,v,true"},
      {"util.previewEntries(new WeakSet([k])).length", "1"},
      {"util.previewEntries({}) + ',' + util.previewEntries(5)", "undefined,undefined"},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.source), c.expected) << c.source;
}

TEST_F(UtilBindingTest, OwnNonIndexProperties) {
  const EvalCase cases[] = {
      {"var a = [1, 2]; a.extra = 1;"
       "util.getOwnNonIndexProperties(a, util.propertyFilter.ONLY_ENUMERABLE).join()",
       "extra"},
      {"util.getOwnNonIndexProperties(a, util.propertyFilter.ALL_PROPERTIES).join()",
       "length,extra"},
      {"var s = Symbol('s'); var o = Object.create({ inherited: 1 }); o[s] = 1; o[7] = 1;"
       "o.b = 1; String(util.getOwnNonIndexProperties(o, 0).map(String))",
       "b,Symbol(s)"},
      {"util.getOwnNonIndexProperties(o, util.propertyFilter.SKIP_SYMBOLS).join()", "b"},
      {"util.getOwnNonIndexProperties(new Proxy({}, { ownKeys() { throw new Error('keys'); } }),"
       " 0)",
       "throws keys"},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.source), c.expected) << c.source;
}

TEST_F(UtilBindingTest, SafeToStringRunsNoScript) {
  const EvalCase cases[] = {
      {"util.safeToString(Symbol('x'))", "Symbol(x)"},
      // V8's text for an object with a toString of its own, which is not called.
      {"util.safeToString({ toString() { throw new Error('ran'); } })", "[object Object]"},
      {"util.safeToString(12.5)", "12.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.source), c.expected) << c.source;
}

TEST_F(UtilBindingTest, SafeGetenv) {
  setenv("ZELK_UTIL_BINDING_TEST", "value", 1);
  unsetenv("ZELK_UTIL_BINDING_TEST_UNSET");
  EXPECT_EQ(Eval("util.safeGetenv('ZELK_UTIL_BINDING_TEST')"), "value");
  EXPECT_EQ(Eval("typeof util.safeGetenv('ZELK_UTIL_BINDING_TEST_UNSET')"), "undefined");
}

// The binding's three calls reach the process-wide helper: a SIGINT while it runs with no
// watchdog registered is pending until the stop reports it.
TEST_F(UtilBindingTest, SigintWatchdogCalls) {
  EXPECT_EQ(Eval("util.startSigintWatchdog() + ',' + util.watchdogHasPendingSigint()"),
            "true,false");
  kill(getpid(), SIGINT);
  // The helper thread takes the signal when it is scheduled: seconds on a busy machine.
  for (int i = 0; i < 5000 && Eval("util.watchdogHasPendingSigint()") != "true"; i++) usleep(2000);
  EXPECT_EQ(Eval("util.stopSigintWatchdog() + ',' + util.watchdogHasPendingSigint()"),
            "true,false");
  EXPECT_EQ(Eval("util.startSigintWatchdog() + ',' + util.stopSigintWatchdog()"), "true,false");
}

TEST_F(UtilBindingTest, ArgumentsFromBuiltinScriptsAreAsserted) {
  ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
  const EvalCase cases[] = {
      {"util.getHiddenValue({}, 8)", "\\(index\\) < \\(arraysize\\(methods\\)\\)"},
      {"util.setHiddenValue(1, 0, 1)", "args\\[0\\]->IsObject\\(\\)"},
      {"util.getHiddenValue({}, -1)", "args\\[1\\]->IsUint32\\(\\)"},
      {"util.safeGetenv(1)", "args\\[0\\]->IsString\\(\\)"},
  };
  for (const auto& c : cases) EXPECT_DEATH(Run(c.source), c.expected) << c.source;
}

}  // namespace
