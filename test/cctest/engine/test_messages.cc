// The engine's own errors in V8's words: one case for every text the layer rewords, as script
// sees it (name and message), plus JSON.parse's errors, which V8 words from the input.
#include "engine_fixture.h"

namespace {

using engine_test::EngineTest;

// Compares the errors that scripts and the JSON API produce with exact texts. Most tests hold a
// table of scripts and expected strings, and ErrorText runs each script and turns what it threw
// into one comparable string. The rows of a table run in order in one context, so what a row
// declares at top level is still there for the rows after it. A test that changes the context does
// so before its table runs.
class MessagesTest : public EngineTest {
 protected:
  // "Name: message" of what `source` threw, or of the reason of the rejected promise it gave.
  std::string ErrorText(const char* source) {
    // Local to the call, so the exception of one table row does not show up in the next. It must
    // be in place before Run, or there would be nothing to read the exception from.
    v8::TryCatch tc(isolate_);
    v8::Local<v8::Value> result;
    v8::Local<v8::Value> error;
    // A value that is no promise means that the script ended normally, and the fixed string
    // returned then matches no expected text, so the row fails with a readable message.
    if (Run(source).ToLocal(&result)) {
      if (!result->IsPromise()) return "no error";
      // For a rejected promise the result is the reason. The promise must already be settled, as
      // this function does not run the microtask queue itself; the row that resolves a promise
      // with itself is rejected at once, inside resolve.
      error = result.As<v8::Promise>()->Result();
    } else {
      // An empty result without a caught exception gets a string of its own, so it can be told
      // from a script that did not fail.
      if (!tc.HasCaught()) return "no exception";
      error = tc.Exception();
    }
    // The value is treated as an object without a check, so a table row has to throw an error
    // object and not a primitive.
    v8::Local<v8::Object> object = error.As<v8::Object>();
    // An ordinary property read, which also follows the prototype chain; that is where an error
    // finds its name, as the instance itself usually holds just the message.
    auto get = [&](const char* name) {
      return Utf8(object->Get(context_, Str(name)).ToLocalChecked());
    };
    return get("name") + ": " + get("message");
  }
};

// One table row: the script and the whole string that ErrorText must return for it. Both point at
// string literals, so a row owns nothing.
struct Case {
  const char* source;
  const char* text;
};

// Most rows fail while they run, so their declarations stay in the context. Repeating a var such
// as o or a is harmless, but a let, const or class name may be used once only: a second one would
// give a redeclaration error instead of the expected text.
TEST_F(MessagesTest, RuntimeErrorsInV8Words) {
  // Rows with failing writes start with 'use strict' because sloppy mode would ignore the write
  // without an error. Limits are tested just outside their range: radix 1 where 2 is the lowest,
  // 101 digits where 100 is the highest, and a 4-byte read from a 1-byte buffer. For strings, 1 <<
  // 29 is 536870912, and both s + s and 'ab'.repeat(1 << 29) ask for 1073741824 units.
  const Case cases[] = {
      {"null.x", "TypeError: Cannot read property \"x\" of null"},
      {"undefined[0]", "TypeError: Cannot read property 0 of undefined"},
      {"var a = {}; a.b.c", "TypeError: Cannot read property \"c\" of undefined (a.b)"},
      {"'use strict'; (1).x = 2", "TypeError: Cannot create property \"x\" on 1"},
      {"'use strict'; var o = Object.freeze({a: 1}); o.a = 2",
       "TypeError: Cannot assign to read only property \"a\" of object '#<Object>'"},
      {"'use strict'; var o = {get g() { return 1; }}; o.g = 2",
       "TypeError: Cannot set property \"g\" of object which has only a getter"},
      {"'use strict'; delete Object.prototype",
       "TypeError: Cannot delete property \"prototype\" of object"},
      {"'use strict'; var o = Object.preventExtensions({}); o.x = 1",
       "TypeError: Cannot add property \"x\", Object is not extensible"},
      {"var o = {}; Object.defineProperty(o, 'x', {value: 1}); "
       "Object.defineProperty(o, 'x', {value: 2})",
       "TypeError: Cannot redefine property: \"x\""},
      {"Object.defineProperty({}, 'x', 1)", "TypeError: Property description must be an object: 1"},
      {"var a = {}; Object.setPrototypeOf(a, Object.create(a))",
       "TypeError: Cyclic __proto__ value"},
      {"'a' in 'b'", "TypeError: Cannot use 'in' operator to search for \"a\" in \"b\""},
      {"null instanceof 1", "TypeError: Right-hand side of 'instanceof' is not an object"},
      {"'use strict'; undeclared = 1", "ReferenceError: undeclared is not defined"},
      {"let q = q + 1", "ReferenceError: Cannot access 'q' before initialization"},
      {"const c = 1; c = 2", "TypeError: Assignment to constant variable."},
      {"class X {}; X()", "TypeError: Class constructor cannot be invoked without 'new'"},
      {"class B extends Object { constructor() { this.x = 1; } }; new B()",
       "ReferenceError: Must call super constructor in derived class before accessing 'this' or "
       "returning from derived constructor"},
      {"class D extends Object { constructor() { return 1; } }; new D()",
       "TypeError: Derived constructors may only return object or undefined"},
      {"class A extends 1 {}", "TypeError: Class extends value 1 is not a constructor or null"},
      {"Map()", "TypeError: Constructor Map requires 'new'"},
      {"Number.prototype.toString.call('x')",
       "TypeError: Method Number.prototype.toString called on incompatible receiver string"},
      {"Object.keys(null)", "TypeError: Cannot convert null to object"},
      {"Symbol() + ''", "TypeError: Cannot convert a Symbol value to a string"},
      {"Symbol() * 1", "TypeError: Cannot convert a Symbol value to a number"},
      {"1n + 1", "TypeError: Cannot mix BigInt and other types, use explicit conversions"},
      {"1n / 0n", "RangeError: Division by zero"},
      {"var o = {}; o.o = o; JSON.stringify(o)",
       "TypeError: Converting circular structure to JSON"},
      {"function r() { r(); } r()", "RangeError: Maximum call stack size exceeded"},
      {"var s = 'x'.repeat(1 << 29); s + s", "RangeError: Invalid string length"},
      {"'ab'.repeat(1 << 29)", "RangeError: Invalid string length"},
      {"new Array(-1)", "RangeError: Invalid array length"},
      {"'a'.repeat(-1)", "RangeError: Invalid count value"},
      {"String.fromCodePoint(-1)", "RangeError: Invalid code point -1"},
      {"(1).toString(1)", "RangeError: toString() radix must be between 2 and 36"},
      {"(1).toFixed(101)", "RangeError: toFixed() digits argument must be between 0 and 100"},
      {"new Date(NaN).toISOString()", "RangeError: Invalid time value"},
      {"new DataView(new ArrayBuffer(1)).getInt32(0)",
       "RangeError: Offset is outside the bounds of the DataView"},
      {"decodeURIComponent('%')", "URIError: URI malformed"},
      {"[].reduce((a, b) => a)", "TypeError: Reduce of empty array with no initial value"},
      {"function* g() { it.next(); } var it = g(); it.next()",
       "TypeError: Generator is already running"},
      {"new WeakMap().set(1, 1)", "TypeError: Invalid value used as weak map key"},
      {"new WeakSet().add(1)", "TypeError: Invalid value used in weak set"},
      {"var resolve; var p = new Promise(r => resolve = r); resolve(p); p",
       "TypeError: Chaining cycle detected for promise #<Promise>"},
      // Texts the engine already words as V8 does.
      {"missing", "ReferenceError: missing is not defined"},
      {"var o = {}; o.m()", "TypeError: o.m is not a function"},
      {"for (var x of 5) {}", "TypeError: 5 is not iterable"},
      {"var f = 1; new f()", "TypeError: f is not a constructor"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the source is printed because the
  // line number is the same for each row.
  for (const Case& c : cases) EXPECT_EQ(ErrorText(c.source), c.text) << c.source;
}

// Apart from the eval row, these scripts are refused before any of their code runs. Names such as
// foo or x therefore need no definition, and `let x; let x;` leaves no x behind for later rows.
TEST_F(MessagesTest, SyntaxErrorsInV8Words) {
  // Input that just stops gets different texts, depending on what is open. Open brackets give the
  // end-of-input text, also when a comment or line break follows, but an open argument list asks
  // for its ")". An open string or block comment is an invalid token, and an open template or
  // regular expression has a message of its own.
  const Case cases[] = {
      {"let y = ;", "SyntaxError: Unexpected token ;"},
      {"if (x) { else", "SyntaxError: Unexpected token else"},
      {"foo bar", "SyntaxError: Unexpected identifier"},
      {"'a' 'b'", "SyntaxError: Unexpected string"},
      {"a 1", "SyntaxError: Unexpected number"},
      {"if (", "SyntaxError: Unexpected end of input"},
      {"{", "SyntaxError: Unexpected end of input"},
      {"function f() {\n  if (x) {\n    g([1, 2\n", "SyntaxError: Unexpected end of input"},
      {"(1, 2 // open\n", "SyntaxError: Unexpected end of input"},
      {"`abc", "SyntaxError: Unterminated template literal"},
      {"let let = 1", "SyntaxError: let is disallowed as a lexically bound name"},
      {"var a = @", "SyntaxError: Invalid or unexpected token"},
      {"var x = 1x", "SyntaxError: Invalid or unexpected token"},
      {"'abc", "SyntaxError: Invalid or unexpected token"},
      {"'abc\n'", "SyntaxError: Invalid or unexpected token"},
      {"/* abc", "SyntaxError: Invalid or unexpected token"},
      {"/abc", "SyntaxError: Invalid regular expression: missing /"},
      {"let x; let x;", "SyntaxError: Identifier 'x' has already been declared (let)"},
      {"1 = 2", "SyntaxError: Invalid left-hand side in assignment"},
      {"const k;", "SyntaxError: Missing initializer in const declaration"},
      {"var {p};", "SyntaxError: Missing initializer in destructuring declaration"},
      {"return 1", "SyntaxError: Illegal return statement"},
      {"break", "SyntaxError: Illegal break statement"},
      {"continue", "SyntaxError: Illegal continue statement: no surrounding iteration statement"},
      {"try {}", "SyntaxError: Missing catch or finally after try"},
      {"switch (1) { default: default: }",
       "SyntaxError: More than one default clause in switch statement"},
      {"throw\n1", "SyntaxError: Illegal newline after throw"},
      {"await 1", "SyntaxError: await is only valid in async function"},
      {"(a, b) + 1 => 2", "SyntaxError: Malformed arrow function parameter list"},
      {"function f(...a, b) {}", "SyntaxError: Rest parameter must be last formal parameter"},
      {"(a, a) => 1", "SyntaxError: Duplicate parameter name not allowed in this context"},
      {"function f() { super; }", "SyntaxError: 'super' keyword unexpected here"},
      {"function f() { super.x; }", "SyntaxError: 'super' keyword unexpected here"},
      {"super()", "SyntaxError: 'super' keyword unexpected here"},
      {"'use strict'; with ({}) {}",
       "SyntaxError: Strict mode code may not include a with statement"},
      {"'use strict'; eval = 1", "SyntaxError: Unexpected eval or arguments in strict mode"},
      {"'use strict'; arguments = 1", "SyntaxError: Unexpected eval or arguments in strict mode"},
      {"'use strict'; 010", "SyntaxError: Octal literals are not allowed in strict mode."},
      {"'use strict'; var x; delete x",
       "SyntaxError: Delete of an unqualified identifier in strict mode."},
      // From eval, which the engine compiles without the layer, the token keeps the engine's
      // description; and a text the engine already words as V8 does.
      {"eval('let y = ;')", "SyntaxError: Unexpected token ';' (expected expression)"},
      {"f(1, 2", "SyntaxError: missing ) after argument list"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorText(c.source), c.text) << c.source;
}

TEST_F(MessagesTest, RefusedCodeGenerationInV8Words) {
  // Has to come before the rows run. It forbids script to compile strings through eval and
  // Function, while the sources that the test itself compiles through the API still run, which is
  // how the rows get as far as their own error.
  context_->AllowCodeGenerationFromStrings(false);
  const Case cases[] = {
      {"eval('1')", "EvalError: Code generation from strings disallowed for this context"},
      {"new Function('return 1')",
       "EvalError: Code generation from strings disallowed for this context"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorText(c.source), c.text) << c.source;
}

// V8 names what it found and its offset in the text; the input decides the words.
TEST_F(MessagesTest, JsonParseErrorsInV8Words) {
  // Positions count from 0. In `[1,]` the bracket follows three characters, so it is at 3. In the
  // row with line breaks, `[1,` fills 0 to 2, the four break characters 3 to 6 and the space 7, so
  // the brace is at 8; CR LF counts as two. The emoji takes two units, so its quotes are at 0 and
  // 3, the space at 4 and x at 5.
  const Case cases[] = {
      {"JSON.parse('{')", "SyntaxError: Unexpected end of JSON input"},
      {"JSON.parse('')", "SyntaxError: Unexpected end of JSON input"},
      {"JSON.parse(undefined)", "SyntaxError: Unexpected token u in JSON at position 0"},
      {"JSON.parse('[1,]')", "SyntaxError: Unexpected token ] in JSON at position 3"},
      {"JSON.parse('{\"a\":1}x')", "SyntaxError: Unexpected token x in JSON at position 7"},
      {"JSON.parse('[1 2]')", "SyntaxError: Unexpected number in JSON at position 3"},
      {"JSON.parse('{\"a\" \"b\"}')", "SyntaxError: Unexpected string in JSON at position 5"},
      // Lines end at LF, CR LF and a lone CR; positions count UTF-16 units.
      {"JSON.parse('[1,\\n\\r\\n\\r }')", "SyntaxError: Unexpected token } in JSON at position 8"},
      {"JSON.parse('\"\\u{1F600}\" x')", "SyntaxError: Unexpected token x in JSON at position 5"},
      // The reviver still runs, and what it throws passes unchanged.
      {"JSON.parse('[1]', function (k, v) { if (k === '0') throw new TypeError('rev'); return v; "
       "})",
       "TypeError: rev"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorText(c.source), c.text) << c.source;
  // The reviver doubles the numbers and hands the array itself back, as its type is not number;
  // [1,2] thus becomes [2,4], which prints as "2,4".
  EXPECT_EQ(Utf8(Eval("JSON.parse('[1,2]', (k, v) => typeof v === 'number' ? v * 2 : v)")), "2,4");
  // The function that script sees must keep the standard name "parse" and the length 2, joined
  // here to "parse2".
  EXPECT_EQ(Utf8(Eval("JSON.parse.name + JSON.parse.length")), "parse2");
}

TEST_F(MessagesTest, JsonParseOfTheApiInV8Words) {
  v8::TryCatch tc(isolate_);
  // The API reports failure as an empty result with the exception pending, so the TryCatch has to
  // exist before the call. In `{"a": }` the key with its quotes is at 1 to 3, the colon at 4 and
  // the space at 5, which puts the brace at 6.
  EXPECT_TRUE(v8::JSON::Parse(context_, Str("{\"a\": }")).IsEmpty());
  ASSERT_TRUE(tc.HasCaught());
  // Converting the error object to a string already joins name and message, so ErrorText, which
  // needs a script to run, is not used here.
  EXPECT_EQ(Utf8(tc.Exception()), "SyntaxError: Unexpected token } in JSON at position 6");
}

}  // namespace
