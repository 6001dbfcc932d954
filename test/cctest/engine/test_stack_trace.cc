// error.stack in V8's text, Error.captureStackTrace, Error.stackTraceLimit,
// Error.prepareStackTrace with CallSite objects, and the other per-context additions.
#include "engine_fixture.h"

namespace {

using engine_test::EngineTest;

// Runs small scripts and compares the stack text they return with the exact text expected, down to
// line and column. The first tests are tables covering the layout, function names and receiver
// types. Later ones cover captureStackTrace, the frame limit, custom formatters, further contexts
// and the C++ view of an error's frames. Scripts in one test share a context, so a script that
// sets Error.prepareStackTrace or the limit in it must restore it before it ends. It does so after
// reading `stack`, since the formatter runs on that read.
class StackTraceTest : public EngineTest {
 protected:
  std::string Stack(const char* source) { return Utf8(Eval(source)); }
};

// Frames run from the innermost outward, with lines and columns counted from 1. In the first case
// `new` follows 22 characters, hence 2:23. The 'Custom' case renames the error before its first
// read and expects the new name in the header. In the E2 case the column is that of the super(m)
// call. A syntax error inside eval has no frame for the eval'd text, only the calling script's.
TEST_F(StackTraceTest, FramesInV8Text) {
  struct Case {
    const char* source;
    const char* stack;
  } cases[] = {
      {"function a() { return b(); }\nfunction b() { return new Error('deep'); }\na().stack",
       "Error: deep\n    at b (test.js:2:23)\n    at a (test.js:1:23)\n    at test.js:3:1"},
      {"new Error('top').stack", "Error: top\n    at test.js:1:1"},
      {"class Foo { constructor() { this.e = new Error('c'); } }\nnew Foo().e.stack",
       "Error: c\n    at new Foo (test.js:1:38)\n    at test.js:2:1"},
      {"function Old() { this.e = new Error('o'); }\nnew Old().e.stack",
       "Error: o\n    at new Old (test.js:1:27)\n    at test.js:2:1"},
      {"eval('new Error(\"in eval\")').stack",
       "Error: in eval\n    at eval (eval at <anonymous> (test.js:1:1), <anonymous>:1:1)\n"
       "    at test.js:1:1"},
      {"function host() { return eval('new Error(\"e\")'); }\nhost().stack",
       "Error: e\n    at eval (eval at host (test.js:1:26), <anonymous>:1:1)\n"
       "    at host (test.js:1:26)\n    at test.js:2:1"},
      {"[1].map(() => new Error('anon'))[0].stack",
       "Error: anon\n    at test.js:1:15\n    at test.js:1:5"},
      {"var e = new Error('named later'); e.name = 'Custom'; e.stack",
       "Custom: named later\n    at test.js:1:9"},
      {"try { null.f() } catch (e) { e.stack }",
       "TypeError: Cannot read property \"f\" of null\n    at test.js:1:7"},
      {"try { eval('let y = ;') } catch (e) { e.stack.split('\\n')[1] }", "    at test.js:1:7"},
      {"class E2 extends Error { constructor(m) { super(m); this.name = 'E2'; } }\n"
       "new E2('sub').stack",
       "E2: sub\n    at new E2 (test.js:1:43)\n    at test.js:2:1"},
  };
  // The whole text is compared, so a missing or extra frame fails as surely as a wrong position.
  for (const Case& c : cases) EXPECT_EQ(Stack(c.source), c.stack) << c.source;
}

// SpiderMonkey's guessed function names in V8's forms, one case per way of defining a function.
// Frames record no receiver: a method call's receiver type ("Object.m", "Function.Foo.stat")
// comes from where the function is defined, and the call in the calling frame tells method
// calls from plain ones.
TEST_F(StackTraceTest, FunctionNamesInV8Form) {
  // Some rows join several stacks with '|'. Only the first header line is cut off, so the later
  // stacks keep theirs, which is why "|Error" appears in the expected text. A method call's
  // position is that of the method name: in `  return new Foo().bar()` that is column 20, not the
  // column of `new`.
  struct Case {
    const char* source;
    const char* frames;  // the stack without its first line
  } cases[] = {
      {"function outer() {\n  function Foo() {}\n  Foo.prototype.bar = function () { return new "
       "Error(); };\n  return new Foo().bar();\n}\nouter().stack",
       "    at Foo.bar (test.js:3:44)\n    at outer (test.js:4:20)\n    at test.js:6:1"},
      {"function Foo() {}\nFoo.stat = function () { return new Error(); };\nFoo.stat().stack",
       "    at Function.Foo.stat (test.js:2:33)\n    at test.js:3:5"},
      {"({ m() { return new Error(); } }).m().stack",
       "    at Object.m (test.js:1:17)\n    at test.js:1:35"},
      {"var o = { m: function () { return new Error(); } };\no.m().stack",
       "    at Object.m (test.js:1:35)\n    at test.js:2:3"},
      {"[1].map(function () { return new Error(); })[0].stack",
       "    at test.js:1:30\n    at test.js:1:5"},
      {"function G() {}\nG.prototype.h = function () { return [1].map(() => new Error())[0]; "
       "};\nnew G().h().stack",
       "    at test.js:2:52\n    at G.h (test.js:2:42)\n    at test.js:3:9"},
      {"class A {\n  constructor() { this.e = new Error(); }\n  m() { return new Error(); "
       "}\n}\nnew A().e.stack + '|' + new A().m().stack",
       "    at new A (test.js:2:28)\n    at test.js:5:1|Error\n    at A.m (test.js:3:16)\n    at "
       "test.js:5:33"},
      {"({ get g() { return new Error(); } }).g.stack",
       "    at get g [as g] (test.js:1:21)\n    at test.js:1:8"},
      {"var e; ({ set s(v) { e = new Error(); } }).s = 1; e.stack",
       "    at set s [as s] (test.js:1:26)\n    at test.js:1:15"},
      {"var a = {_ext: {}};\na['x y'] = function () { return new Error(); };\na._ext['.js'] = "
       "function () { return new Error(); };\nvar k = 'z'; a[k] = function () { return new "
       "Error(); };\n[a['x y']().stack, a._ext['.js']().stack, a.z().stack].join('|')",
       "    at Object.a.x y (test.js:2:33)\n    at test.js:5:4|Error\n    at Object.a._ext..js "
       "(test.js:3:38)\n    at test.js:5:27|Error\n    at Object.a.(anonymous function) "
       "(test.js:4:42)\n    at test.js:5:45"},
      {"this.glob = function () { return new Error(); };\nglob().stack",
       "    at glob (test.js:1:34)\n    at test.js:2:1"},
      {"var e; new Promise(function () { e = new Error(); }); e.stack",
       "    at test.js:1:38\n    at test.js:1:8"},
      {"function H() {}\nH.prototype.k = function named() { return new Error(); };\nnew "
       "H().k().stack",
       "    at H.named (test.js:2:43)\n    at test.js:3:9"},
      {"var x = (function () { return function () { return new Error(); }; })();\nx().stack",
       "    at x (test.js:1:52)\n    at test.js:2:1"},
      {"var exports = {};\nexports.foo = function () { return new Error(); };\nexports.foo().stack",
       "    at Object.exports.foo (test.js:2:36)\n    at test.js:3:9"},
      {"var Kls = class { constructor() { this.e = new Error(); } };\nnew Kls().e.stack",
       "    at new Kls (test.js:1:44)\n    at test.js:2:1"},
      {"new (class { constructor() { this.e = new Error(); } })().e.stack",
       "    at new <anonymous> (test.js:1:39)\n    at test.js:1:1"},
  };
  for (const Case& c : cases) {
    std::string stack = Stack(c.source);
    // Cuts the header line. If a stack had no newline, find would return npos, npos + 1 would wrap
    // to 0, and the whole text would be compared and shown in the failure.
    EXPECT_EQ(stack.substr(stack.find('\n') + 1), c.frames) << c.source;
  }
  // The accessor's two names come apart here: the function is "get g" and the method "g", which
  // the text form combines as "get g [as g]". The calling frame is top-level code with no method,
  // and its null becomes "null" in the concatenation.
  EXPECT_EQ(Stack("Error.prepareStackTrace = (e, s) => s[0].getFunctionName() + ',' +\n"
                  "    s[0].getMethodName() + ',' + s[1].getMethodName();\n"
                  "var s = ({ get g() { return new Error(); } }).g.stack;\n"
                  "delete Error.prepareStackTrace; s"),
            "get g,g,null");
}

// How the call in the calling frame decides between a method call (the defining type shows) and
// a plain one, for the ways the runtime calls functions.
TEST_F(StackTraceTest, ReceiverTypesOfCalls) {
  // Class names differ from row to row because the rows share one context, where declaring the
  // same top-level class twice is a SyntaxError. The C5 and C6 rows both go through call(); only
  // the receiver differs, and with undefined the type is dropped.
  struct Case {
    const char* source;
    const char* frame;  // the first frame
  } cases[] = {
      {"class C1 { m() { return new Error(); } }\nnew C1().m().stack", "C1.m (test.js:1:25)"},
      {"class C2 { static s() { return new Error(); } }\nC2.s().stack",
       "Function.s (test.js:1:32)"},
      {"var K = class { m() { return new Error(); } };\nnew K().m().stack", "K.m (test.js:1:30)"},
      {"class C3 { m() { return new Error(); } }\nnew C3()['m']().stack", "C3.m (test.js:1:25)"},
      {"class C4 { m() { return new Error(); } }\nvar k = 'm'; new C4()[k]().stack",
       "C4.m (test.js:1:25)"},
      {"class C5 { m() { return new Error(); } }\nvar c5 = new C5(); c5.m.call(c5).stack",
       "C5.m (test.js:1:25)"},
      {"class C6 { m() { return new Error(); } }\nC6.prototype.m.call(undefined).stack",
       "m (test.js:1:25)"},
      {"class C7 { m() { return new Error(); } }\nReflect.apply(C7.prototype.m, null, []).stack",
       "m (test.js:1:25)"},
      {"function plain() { return new Error(); }\nplain().stack", "plain (test.js:1:27)"},
      // Braces in strings, templates, regular expressions and comments are no code; an arrow
      // without a semicolon ends with its line.
      {"var re = /[}{]/g, s = '}{', t = `${'}'}{${ {a: '{'}.a }`; // } {\n"
       "/* class Fake { m() {} } */ var f = (x) => x\n"
       "class Real { m() { return new Error(); } }\nnew Real().m().stack",
       "Real.m (test.js:3:27)"},
      // A function called back by a native (here Array.prototype.map) has no known receiver.
      {"class C9 { m() { return [1].map(() => new Error())[0]; } }\nnew C9().m().stack",
       "test.js:1:39"},
  };
  for (const Case& c : cases) {
    std::string stack = Stack(c.source);
    size_t first = stack.find('\n') + 1;
    // Skips the seven characters of "    at " and stops before the next newline. For "Error\n
    // at C1.m (test.js:1:25)\n", `first` is 6, so the text starts at 13 and is 19 characters long.
    // If no newline follows, the huge count is clamped to the end of the string.
    EXPECT_EQ(stack.substr(first + 7, stack.find('\n', first) - first - 7), c.frame) << c.source;
  }
  // A script that is one function expression is a module wrapper: called on an object (as the
  // module loader calls it) its frames read "Object.<anonymous>", called plainly they read as
  // top-level code.
  v8::Local<v8::Function> wrapper =
      Eval("(function (exports) {\n  return new Error().stack.split('\\n')[1];\n})")
          .As<v8::Function>();
  // The same function is called three ways below, and only the receiver decides the text. Call and
  // Reflect.apply pass an object as `this`, while wrapper({}) passes it as a mere argument.
  v8::Local<v8::Value> receiver = v8::Object::New(isolate_);
  EXPECT_EQ(Utf8(wrapper->Call(context_, receiver, 0, nullptr).ToLocalChecked()),
            "    at Object.<anonymous> (test.js:2:10)");
  context_->Global()->Set(context_, Str("wrapper"), wrapper).FromJust();
  EXPECT_EQ(Utf8(Eval("Reflect.apply(wrapper, {}, [])")),
            "    at Object.<anonymous> (test.js:2:10)");
  EXPECT_EQ(Utf8(Eval("wrapper({})")), "    at test.js:2:10");
  // join() writes null and undefined as nothing, so the gap between the commas is the top-level
  // frame's missing type name. The stack is read inside m, while the formatter is still installed.
  EXPECT_EQ(Stack("Error.prepareStackTrace = (e, s) => [s[0].getTypeName(), s[0].isToplevel(),\n"
                  "    s[1].getTypeName(), s[1].isToplevel()].join();\n"
                  "class C8 { m() { return new Error().stack; } }\n"
                  "var s = new C8().m(); delete Error.prepareStackTrace; s"),
            "C8,false,,true");
}

TEST_F(StackTraceTest, StackIsCachedAsOwnDataProperty) {
  // The stack is read before the descriptor is taken, so this fixes the state after formatting: a
  // plain string value, hidden from enumeration, with no getter showing.
  EXPECT_EQ(Stack("var e = new Error('x'); e.stack;"
                  "var d = Object.getOwnPropertyDescriptor(e, 'stack');"
                  "[typeof d.value, d.writable, d.enumerable, d.configurable].join()"),
            "string,true,false,true");
  // The assignment comes before any read, so it must win over the text that would otherwise be
  // formatted on first use.
  EXPECT_EQ(Stack("var s = new Error('s'); s.stack = 'replaced'; s.stack"), "replaced");
  // This object inherits from Error.prototype but was not made by an Error constructor, so it has
  // no frames. The read must give undefined and not throw.
  EXPECT_EQ(Stack("String(Object.create(Error.prototype).stack)"), "undefined");
}

TEST_F(StackTraceTest, CaptureStackTraceSkipsUpToTheFunction) {
  // The frame of MyError itself is dropped, so the trace starts at the `new` in thrower. The
  // header uses the object's name and message although MyError does not derive from Error.
  EXPECT_EQ(Stack("function MyError(m) { this.name = 'MyError'; this.message = m;\n"
                  "  Error.captureStackTrace(this, MyError); }\n"
                  "function thrower() { throw new MyError('custom'); }\n"
                  "try { thrower() } catch (e) { e.stack }"),
            "MyError: custom\n    at thrower (test.js:3:28)\n    at test.js:4:7");
  // Everything from the innermost frame up to and including outer is dropped, so inner goes too
  // although only outer is named.
  EXPECT_EQ(
      Stack("function outer() { return inner(); }\n"
            "function inner() { var o = {}; Error.captureStackTrace(o, outer); return o.stack; }\n"
            "outer()"),
      "Error\n    at test.js:3:1");
  // The function passed is an anonymous expression assigned to a property, which gives it no name
  // of its own, yet its frame must still be found and skipped.
  EXPECT_EQ(Stack("function Maker() {}\n"
                  "Maker.prototype.make = function () { var o = {};\n"
                  "  Error.captureStackTrace(o, Maker.prototype.make); return o; };\n"
                  "function caller() { return new Maker().make(); }\n"
                  "caller().stack"),
            "Error\n    at caller (test.js:4:40)\n    at test.js:5:1");
  // A function that is not on the stack leaves no frames at all, only the header.
  EXPECT_EQ(Stack("var o = {}; Error.captureStackTrace(o, function notCalled() {}); o.stack"),
            "Error");
  // Without a second argument nothing is skipped, so the calling code is the first frame. An
  // object with no name gets "Error" in the header.
  EXPECT_EQ(Stack("var o = {message: 'plain'}; Error.captureStackTrace(o); o.stack"),
            "Error: plain\n    at test.js:1:35");
  EXPECT_EQ(Stack("try { Error.captureStackTrace(1) } catch (e) { e.name }"), "TypeError");
}

TEST_F(StackTraceTest, StackTraceLimit) {
  EXPECT_EQ(Stack("String(Error.stackTraceLimit)"), "10");
  // r(5) makes six nested calls below the top-level frame, seven frames in all, and the limit
  // keeps the innermost two: the `new` in the last call and the recursive call in the one before
  // it.
  EXPECT_EQ(Stack("function r(n) { return n ? r(n - 1) : new Error('r'); }\n"
                  "Error.stackTraceLimit = 2; var s = r(5).stack; Error.stackTraceLimit = 10; s"),
            "Error: r\n    at r (test.js:1:39)\n    at r (test.js:1:28)");
  // Zero is a valid limit that keeps the header, unlike the non-number below, which leaves no
  // stack at all. String() makes that undefined comparable as text.
  EXPECT_EQ(Stack("Error.stackTraceLimit = 0; var s = new Error('none').stack;"
                  "Error.stackTraceLimit = 10; s"),
            "Error: none");
  EXPECT_EQ(Stack("Error.stackTraceLimit = 'x'; var s = new Error('u').stack;"
                  "Error.stackTraceLimit = 10; String(s)"),
            "undefined");
}

TEST_F(StackTraceTest, PrepareStackTraceGetsCallSites) {
  // The formatter is called with Error as `this`, and whatever it returns becomes the stack. The
  // second site is top-level code, whose function name leaves nothing before the first '|'. Its
  // position, 7:9, is the `new` after "var s = ".
  EXPECT_EQ(
      Stack("Error.prepareStackTrace = function (err, sites) {\n"
            "  return [this === Error, err.message].concat(sites.map(s => [\n"
            "    s.getFunctionName(), s.getFileName(), s.getLineNumber(), s.getColumnNumber(),\n"
            "    s.isEval(), s.isConstructor(), s.isNative(), "
            "s.toString()].join('|'))).join('\\n');\n"
            "};\n"
            "function Maker() { this.e = new Error('p'); }\n"
            "var s = new Maker().e.stack; delete Error.prepareStackTrace; s"),
      "true\np\n"
      "Maker|test.js|6|29|false|true|false|new Maker (test.js:6:29)\n"
      "|test.js|7|9|false|false|false|test.js:7:9");
  // The first site is the frame inside the eval'd text, and its origin names the place of the eval
  // call, not a position in that text.
  EXPECT_EQ(Stack("Error.prepareStackTrace = (e, s) => s[0].getEvalOrigin();\n"
                  "var s = eval('new Error()').stack; delete Error.prepareStackTrace; s"),
            "eval at <anonymous> (test.js:2:9)");
  // Reading the stack inside prepareStackTrace falls back to the plain text.
  EXPECT_EQ(Stack("Error.prepareStackTrace = (e) => 'P:' + e.stack;\n"
                  "var s = new Error('rec').stack; delete Error.prepareStackTrace; s"),
            "P:Error: rec\n    at test.js:2:9");
  // A formatter's exception surfaces at the read of `stack`, so the script's own catch sees it.
  // The formatter is deleted after the catch, so it is gone either way.
  EXPECT_EQ(Stack("Error.prepareStackTrace = () => { throw new Error('from prepare'); };\n"
                  "var m; try { new Error('x').stack } catch (e) { m = e.message }\n"
                  "delete Error.prepareStackTrace; m"),
            "from prepare");
}

TEST_F(StackTraceTest, EveryContextHasTheAdditions) {
  v8::Local<v8::Context> other = v8::Context::New(isolate_);
  v8::Context::Scope scope(other);
  // The string literals join into one line, so 149 is the column of `new` after all the items
  // before it; adding or changing an earlier item moves it. The script has no origin, hence
  // "<anonymous>" as its name.
  v8::Local<v8::Script> script =
      v8::Script::Compile(other,
                          Str("[typeof Error.captureStackTrace, Error.stackTraceLimit,"
                              " typeof console.log, Object.keys(console).includes('warn'),"
                              " Atomics.wake === Atomics.notify, new Error('o').stack].join()"))
          .ToLocalChecked();
  EXPECT_EQ(Utf8(script->Run(other).ToLocalChecked()),
            "function,10,function,true,true,Error: o\n    at <anonymous>:1:149");
}

// As in V8, the context whose script first reads `stack` formats it with its own
// Error.prepareStackTrace and CallSites; the error's own context keeps its frame limit.
TEST_F(StackTraceTest, PrepareStackTraceOfTheReadingContext) {
  v8::Local<v8::Context> other = v8::Context::New(isolate_);
  {
    // Entered only while the other context's formatter and thrower are set up. Once the block
    // ends, the test's own context is current again and does the reading.
    v8::Context::Scope scope(other);
    v8::Local<v8::Script> script =
        v8::Script::Compile(other, Str("Error.prepareStackTrace = () => 'other';\n"
                                       "function thrower() { return new RangeError('far'); }"))
            .ToLocalChecked();
    script->Run(other).ToLocalChecked();
  }
  context_->Global()->Set(context_, Str("other"), other->Global()).FromJust();
  // The two sites are thrower, from the other context, and the top-level code that called it.
  // `instanceof Object` tests against the reader's own Object, so it holds only if the CallSites
  // were made in the reading context.
  EXPECT_EQ(Stack("Error.prepareStackTrace = (e, sites) => [e.message, sites.length,\n"
                  "    sites[0].getFunctionName(), sites[0] instanceof Object].join();\n"
                  "var s = other.thrower().stack; delete Error.prepareStackTrace; s"),
            "far,2,thrower,true");
  // Without a formatter of its own the reader gets V8's text, not the other context's form.
  EXPECT_EQ(Stack("other.thrower().stack.split('\\n')[0]"), "RangeError: far");
  // Read inside the error's own context, its own formatter applies.
  EXPECT_EQ(Stack("other.eval('thrower().stack')"), "other");
}

TEST_F(StackTraceTest, ExceptionGetStackTraceReadsTheErrorsFrames) {
  // The error is returned, not thrown, so its frames must come from where it was made: make, go
  // and the top-level code.
  v8::Local<v8::Value> error =
      Eval("function make() { return new Error('m'); }\nfunction go() { return make(); }\ngo()");
  v8::Local<v8::StackTrace> trace = v8::Exception::GetStackTrace(error);
  ASSERT_FALSE(trace.IsEmpty());
  // An assertion, not an expectation, because the code below reads frames 0 and 2 and must not run
  // past the end.
  ASSERT_EQ(trace->GetFrameCount(), 3);
  v8::Local<v8::StackFrame> top = trace->GetFrame(0);
  EXPECT_EQ(Utf8(top->GetFunctionName()), "make");
  EXPECT_EQ(top->GetLineNumber(), 1);
  EXPECT_EQ(top->GetColumn(), 26);
  EXPECT_FALSE(top->IsEval());
  EXPECT_FALSE(top->IsConstructor());
  // Top-level code has an empty string as its function name, which the test converts like any
  // other.
  EXPECT_EQ(Utf8(trace->GetFrame(2)->GetFunctionName()), "");
  // A value that is not an error gives an empty handle, so callers have to check before using the
  // trace.
  EXPECT_TRUE(v8::Exception::GetStackTrace(v8::Integer::New(isolate_, 1)).IsEmpty());
  // No script is running at this point, so the current trace has no frames, while the error still
  // keeps the three from its creation.
  EXPECT_EQ(v8::StackTrace::CurrentStackTrace(isolate_, 10)->GetFrameCount(), 0);
}

}  // namespace
