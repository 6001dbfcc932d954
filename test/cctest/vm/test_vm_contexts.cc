// Script contexts: sandboxes that see and receive the context's globals, the rules for what
// falls through to the context's own global, code generation and collection.
#include <malloc.h>
#include <algorithm>
#include <climits>

#include "core/env_fixture.cc"  // NOLINT: the Environment fixture's platform, for this binary
#include "vm_fixture.h"

namespace {

TEST_F(VmTest, SandboxesSeeAndReceiveTheContextsGlobals) {
  const struct {
    const char* code;
    const char* sandbox;
    const char* expected;  // the run's value, then the sandbox as JSON
  } cases[] = {
      {"x", "{\"x\":1}", "1 {\"x\":1}"},
      {"x = 2", "{\"x\":1}", "2 {\"x\":2}"},
      {"var y = 3; y", "{}", "3 {\"y\":3}"},
      {"function f() {} typeof f", "{}", "function {}"},
      {"undeclared = 4", "{}", "4 {\"undeclared\":4}"},
      {"this.viaThis = 5; globalThis.viaGlobal = 6", "{}", "6 {\"viaThis\":5,\"viaGlobal\":6}"},
      {"let hidden = 7; hidden", "{}", "7 {}"},
      {"this[0] = 'zero'; this[0]", "{}", "zero {\"0\":\"zero\"}"},
      {"typeof Array + ' ' + typeof console", "{}", "function object {}"},
      {"Array", "{\"Array\":\"mine\"}", "mine {\"Array\":\"mine\"}"},
      {"undefined = 1; NaN = 2; typeof undefined + NaN", "{}", "undefinedNaN {}"},
  };
  for (const auto& c : cases) {
    SetGlobal("code", Str(c.code));
    std::string source = std::string("var sb = ") + c.sandbox +
                         "; var r = vm.runInNewContext(code, sb); String(r) + ' ' + "
                         "JSON.stringify(sb)";
    EXPECT_EQ(Eval(source.c_str()), c.expected) << c.code;
  }
  // The sandbox's own function declaration is the same function outside.
  EXPECT_EQ(Eval("var sb = {}; vm.runInNewContext('function g() { return 8 }', sb); sb.g()"), "8");
}

TEST_F(VmTest, TheSandboxItselfIsNeverSeenFromInside) {
  EXPECT_EQ(Eval("var sb = {}; sb.self = sb;"
                 "vm.runInNewContext('self === this && self === globalThis', sb)"),
            "true");
  EXPECT_EQ(Eval("var sb = vm.createContext({});"
                 "var inner = vm.runInContext('this', sb); inner !== sb && typeof inner.Array"),
            "function");
}

TEST_F(VmTest, AProxySandboxAnswersEveryName) {
  EXPECT_EQ(Eval("var asked = [];"
                 "var sb = vm.createContext(new Proxy({ a: 1 }, {"
                 "  get(t, k) { asked.push(k); return k === 'Array' ? 'proxied' : t[k]; } }));"
                 "vm.runInContext('a + \\' \\' + Array + \\' \\' + typeof Object', sb) + ' ' +"
                 "  asked.filter((k) => typeof k === 'string').join()"),
            "1 proxied undefined a,Array,Object");
}

TEST_F(VmTest, HotCodeStillGoesThroughTheSandbox) {
  // Loops long enough for the JIT: every read and write, free or through the global, still
  // reaches the sandbox.
  EXPECT_EQ(Eval("var sb = { x: 0, bump() { sb.x++; } }; vm.createContext(sb);"
                 "vm.runInContext('var seen = 0; for (let i = 1; i <= 200; i++) { bump();"
                 "  seen += (globalThis.x === i) + (this.x === i) + (x === i); }"
                 "  for (let i = 0; i < 200; i++) globalThis.y = i;', sb);"
                 "sb.seen + ' ' + sb.y"),
            "600 199");
  // A free name asks the sandbox once per read, as V8 does.
  EXPECT_EQ(
      Eval("var n = 0; var sb = vm.createContext("
           "  Object.defineProperty({}, 'x', { get() { n++; return 1; } }));"
           "vm.runInContext('for (let i = 0; i < 100; i++) x; typeof x; x in globalThis', sb);"
           "n"),
      "102");
  // The callee a call looked up may be replaced by the call.
  EXPECT_EQ(Eval("var sb = vm.createContext({ f() { sb.f = 2; return 1; } });"
                 "vm.runInContext('const g = globalThis; f() + g.f', sb)"),
            "3");
}

TEST_F(VmTest, StrictStoresAndReadOnlyGlobals) {
  EXPECT_EQ(Eval("var sb = vm.createContext({});"
                 "vm.runInContext('Object.defineProperty(this, \"fixed\","
                 "  { value: 1, writable: false }); fixed = 2; fixed', sb) + ' ' + sb.fixed"),
            "1 1");
  // A strict store to a name that nothing declares is a ReferenceError; the sandbox stays.
  EXPECT_EQ(
      Eval("var sb = vm.createContext({});"
           "var e = vm.runInContext('\"use strict\"; try { nowhere = 1 } catch (e) { e.name }',"
           "  sb); e + ' ' + ('nowhere' in sb)"),
      "ReferenceError false");
  EXPECT_EQ(Eval("var sb = vm.createContext({ known: 1 });"
                 "vm.runInContext('\"use strict\"; known = 2; known', sb) + ' ' + sb.known"),
            "2 2");
}

TEST_F(VmTest, DefinitionsAndDeletions) {
  EXPECT_EQ(Eval("var sb = vm.createContext({});"
                 "vm.runInContext('Object.defineProperty(this, \"acc\","
                 "  { get() { return 9; }, configurable: true })', sb);"
                 "var d = Object.getOwnPropertyDescriptor(sb, 'acc');"
                 "sb.acc + ' ' + typeof d.get + ' ' + d.set"),
            "9 function undefined");
  EXPECT_EQ(Eval("var sb = { plain: 1 }; Object.defineProperty(sb, 'kept', { value: 1 });"
                 "vm.createContext(sb);"
                 "vm.runInContext('[delete plain, delete kept, typeof plain, kept].join()', sb)"),
            "true,false,undefined,1");
  EXPECT_EQ(Eval("vm.runInContext('\"use strict\"; try { delete this.kept; \"no\" }"
                 " catch (e) { e.name }', sb)"),
            "TypeError");
  EXPECT_EQ(Eval("var sb = vm.createContext({ a: 1, b: 2 });"
                 "vm.runInContext('Object.keys(this).join()', sb)"),
            "a,b");
}

TEST_F(VmTest, ADefinitionTheSandboxRefusesThrowsAtTheDefiningCode) {
  EXPECT_EQ(Eval("var sb = vm.createContext(new Proxy({ Object }, {"
                 "  defineProperty() { throw new RangeError('refused'); } }));"
                 "vm.runInContext('try { Object.defineProperty(this, \"p\", { value: 1 });"
                 "  \"defined\" } catch (e) { e.message }', sb)"),
            "refused");
}

TEST_F(VmTest, ObjectsPassBetweenContexts) {
  EXPECT_EQ(Eval("var a = vm.createContext({}), b = vm.createContext({});"
                 "a.shared = vm.runInContext('({ n: 1 })', b);"
                 "vm.runInContext('shared.n + 1', a) + ' ' + (a.shared instanceof Object)"),
            "2 false");
  EXPECT_TRUE(context()->GetSecurityToken() == context()->GetSecurityToken());
}

TEST_F(VmTest, IsContextAndTheContextsNames) {
  EXPECT_EQ(Eval("var sb = {}; [contextify.isContext(sb), vm.createContext(sb) === sb,"
                 " contextify.isContext(sb), vm.createContext(sb, 5) === sb].join()"),
            "false,true,true,true");
  EXPECT_EQ(Thrown("vm.isContext(1)").find("ERR_INVALID_ARG_TYPE") != std::string::npos, true);
}

TEST_F(VmTest, ContextsAreNamedInOrder) {
  // A fresh vm module over a makeContext that records what it is given.
  Run("var made = [], realMakeContext = contextify.makeContext;"
      "contextify.makeContext = (...args) => { made.push(args.slice(1)); realMakeContext(...args); "
      "};"
      "delete loader.NativeModule._cache.vm;"
      "var freshVm = loader.NativeModule.require('vm');"
      "contextify.makeContext = realMakeContext;"
      "freshVm.createContext(); freshVm.createContext({}, { name: 'mine', origin: 'o' });"
      "freshVm.createContext({}, { codeGeneration: { wasm: false } });"
      "freshVm.runInNewContext('1', {}, { contextName: 'run' });");
  EXPECT_EQ(Eval("JSON.stringify(made)"),
            "[[\"VM Context 1\",null,true,true],[\"mine\",\"o\",true,true],"
            "[\"VM Context 2\",null,true,false],[\"run\",null,true,true]]");
}

TEST_F(VmTest, CodeGenerationCanBeForbidden) {
  EXPECT_EQ(Eval("var sb = vm.createContext({}, { codeGeneration: { strings: false } });"
                 "vm.runInContext('try { eval(\"1\"); \"ran\" } catch (e) { e.name }', sb)"),
            "EvalError");
  const char* wasm =
      "vm.runInContext('try { new WebAssembly.Module(new Uint8Array([0, 97, 115, 109, 1, 0, 0, "
      "0])); \"compiled\" } catch (e) { e.name }', sb)";
  EXPECT_EQ(Eval((std::string("var sb = vm.createContext({}, { codeGeneration: { strings: false "
                              "} });") +
                  wasm)
                     .c_str()),
            "compiled");
  EXPECT_NE(Eval((std::string("var sb = vm.createContext({}, { codeGeneration: { wasm: false } "
                              "});") +
                  wasm)
                     .c_str()),
            "compiled");
}

// What the engine and the runtime keep for a context or a script (its template, its source
// record, its wrappers) goes when the context or the script is collected: once a first round
// has warmed every cache, further rounds leave next to nothing behind, in native memory or
// in the collected heap.
TEST_F(VmTest, CollectedContextsAndScriptsLeaveNothingBehind) {
  auto round = [this](int n) {
    SetGlobal("n", v8::Integer::New(isolate_, n));
    Run("for (let i = 0; i < n; i++) {"
        "  const sb = vm.createContext({ i });"
        "  vm.runInContext('var y = i + 1', sb);"
        "  new vm.Script('var z' + i + ' = ' + i + '; /* ' + 'x'.repeat(100) + ' */');"
        "}");
    for (int i = 0; i < 3; i++) {
      isolate_->RequestGarbageCollectionForTesting(v8::Isolate::kFullGarbageCollection);
      Run("0");  // a safe point, where released records go
    }
    v8::HeapStatistics stats;
    isolate_->GetHeapStatistics(&stats);
    return std::make_pair(mallinfo2().uordblks, stats.used_heap_size());
  };
  round(500);
  round(500);
  // What a round leaves behind shows in every round after it; what a helper thread happens to
  // hold at the moment of a reading (a compile or a sweep still under way on a loaded machine,
  // its allocator cache) shows in some. So the smallest growth of three rounds is the one read.
  auto last = round(1000);
  ssize_t native = SSIZE_MAX, heap = SSIZE_MAX;
  for (int r = 0; r < 3; r++) {
    auto now = round(1000);
    native = std::min(native, static_cast<ssize_t>(now.first - last.first));
    heap = std::min(heap, static_cast<ssize_t>(now.second - last.second));
    last = now;
  }
  // Each context and script used to leave some 3.5 KB of records behind.
  EXPECT_LT(native, 1000 * 256);
  EXPECT_LT(heap, 1000 * 64);
}

TEST_F(VmTest, TheEnvironmentsCleanupDeletesContextsStillAlive) {
  Run("var sb = vm.createContext({ x: 1 }); var inner = vm.runInContext('this', sb);");
  EXPECT_EQ(Eval("typeof inner.x"), "number");
  env_->RunCleanup();
  // Gone with the Environment: its global's interceptors find nothing and leave the engine's
  // own global to answer.
  EXPECT_EQ(Eval("typeof inner.x"), "undefined");
}

TEST_F(VmTest, ContextsDieWithTheirSandboxes) {
  v8::HeapStatistics stats;
  isolate_->GetHeapStatistics(&stats);
  size_t before = stats.number_of_native_contexts();
  Run("for (let i = 0; i < 20; i++) {"
      "  var sb = vm.createContext({});"
      "  vm.runInContext('var me = this; function f() { return me; }', sb);"
      "}"
      "sb = undefined;");
  for (int i = 0; i < 3; i++) {
    isolate_->RequestGarbageCollectionForTesting(v8::Isolate::kFullGarbageCollection);
    Run("0");  // a safe point for the weak callbacks
  }
  isolate_->GetHeapStatistics(&stats);
  EXPECT_LE(stats.number_of_native_contexts(), before);
}

}  // namespace
