// Values: type checks, conversions, comparisons and the primitive and built-in kinds.
#include <cmath>
#include <cstring>
#include <limits>

#include "engine_fixture.h"

namespace {

using engine_test::EngineTest;

// Checks the engine's value API from both sides: script source goes through Eval and the resulting
// handle is queried from C++, or a handle is built in C++ and compared with what script yields.
// The longer tests are tables whose loops stream the source text into each expectation, so a
// failing row names itself. Globals set by a snippet or through context_->Global() stay visible to
// later Evals of the same test, so statement order matters there. Operations that may throw return
// a Maybe or MaybeLocal, and the tests read failure as an empty result, not as a C++ exception.
class Values : public EngineTest {};

// The rows pair near misses. 2147483648 is 2^31, one above the int32 maximum, so it fails IsInt32
// but passes IsUint32, and -0 is no int32 because an integer cannot hold its sign. IsArray is
// false for a proxy around an array, unlike Array.isArray in script, and IsNativeError goes by the
// kind of object, so a plain object with name and message does not pass.
TEST_F(Values, TypeChecksMatchScriptKinds) {
  struct Case {
    const char* source;
    bool (v8::Value::*check)() const;
    bool expected;
  } cases[] = {
      {"undefined", &v8::Value::IsUndefined, true},
      {"null", &v8::Value::IsNullOrUndefined, true},
      {"0", &v8::Value::IsNullOrUndefined, false},
      {"-0", &v8::Value::IsInt32, false},
      {"2147483648", &v8::Value::IsInt32, false},
      {"2147483648", &v8::Value::IsUint32, true},
      {"1.5", &v8::Value::IsNumber, true},
      {"10n", &v8::Value::IsBigInt, true},
      {"Symbol()", &v8::Value::IsName, true},
      {"(function() {})", &v8::Value::IsFunction, true},
      {"(class {})", &v8::Value::IsFunction, true},
      {"(async function() {})", &v8::Value::IsAsyncFunction, true},
      {"(function() {})", &v8::Value::IsAsyncFunction, false},
      {"(function*() {})", &v8::Value::IsGeneratorFunction, true},
      {"(function*() {})()", &v8::Value::IsGeneratorObject, true},
      {"[]", &v8::Value::IsArray, true},
      {"new Proxy([], {})", &v8::Value::IsArray, false},
      {"new Proxy({}, {})", &v8::Value::IsProxy, true},
      {"new Date()", &v8::Value::IsDate, true},
      {"(function() { return arguments; })()", &v8::Value::IsArgumentsObject, true},
      {"Object(1)", &v8::Value::IsNumberObject, true},
      {"Object('s')", &v8::Value::IsStringObject, true},
      {"Object(true)", &v8::Value::IsBooleanObject, true},
      {"Object(Symbol())", &v8::Value::IsSymbolObject, true},
      {"Object(1n)", &v8::Value::IsBigIntObject, true},
      {"new TypeError()", &v8::Value::IsNativeError, true},
      {"({name: 'Error', message: ''})", &v8::Value::IsNativeError, false},
      {"/x/g", &v8::Value::IsRegExp, true},
      {"Promise.resolve()", &v8::Value::IsPromise, true},
      {"new Map()", &v8::Value::IsMap, true},
      {"new Set()", &v8::Value::IsSet, true},
      {"new Map().keys()", &v8::Value::IsMapIterator, true},
      {"new Set().values()", &v8::Value::IsSetIterator, true},
      {"new WeakMap()", &v8::Value::IsWeakMap, true},
      {"new WeakSet()", &v8::Value::IsWeakSet, true},
      {"new ArrayBuffer(8)", &v8::Value::IsArrayBuffer, true},
      {"new SharedArrayBuffer(8)", &v8::Value::IsSharedArrayBuffer, true},
      {"new Uint8Array(2)", &v8::Value::IsUint8Array, true},
      {"new Uint8Array(2)", &v8::Value::IsInt8Array, false},
      {"new Float64Array(2)", &v8::Value::IsTypedArray, true},
      {"new BigInt64Array(2)", &v8::Value::IsBigInt64Array, true},
      {"new BigUint64Array(2)", &v8::Value::IsBigUint64Array, true},
      {"new DataView(new ArrayBuffer(4))", &v8::Value::IsDataView, true},
      {"new DataView(new ArrayBuffer(4))", &v8::Value::IsArrayBufferView, true},
      {"new DataView(new ArrayBuffer(4))", &v8::Value::IsTypedArray, false},
  };
  for (const Case& c : cases) {
    v8::Local<v8::Value> value = Eval(c.source);
    // Dereferencing the handle gives the Value, on which the row's member function pointer is
    // called. The outer parentheses are needed because a call binds tighter than ->*.
    EXPECT_EQ(((*value)->*c.check)(), c.expected) << c.source;
  }
}

TEST_F(Values, Conversions) {
  EXPECT_EQ(Eval("'42'")->Int32Value(context_).FromJust(), 42);
  // Conversion wraps modulo 2^32: 4294967297 is 2^32 + 1, which leaves 1.
  EXPECT_EQ(Eval("4294967297")->Uint32Value(context_).FromJust(), 1u);
  // Truncates toward zero; rounding down would give -2.
  EXPECT_EQ(Eval("-1.9")->IntegerValue(context_).FromJust(), -1);
  // An unparsable string converts successfully to NaN, so FromJust has a value to return here.
  EXPECT_TRUE(std::isnan(Eval("'x'")->NumberValue(context_).FromJust()));
  EXPECT_EQ(Utf8(Eval("12.5")->ToInteger(context_).ToLocalChecked()), "12");
  EXPECT_TRUE(Eval("''")->ToBoolean(isolate_)->IsFalse());
  // Truthiness of an object never calls its valueOf or toString, so no context is passed and the
  // result is a plain bool.
  EXPECT_TRUE(Eval("({})")->BooleanValue());
  EXPECT_TRUE(Eval("'abc'")->ToObject(context_).ToLocalChecked()->IsStringObject());
  // null has no object form: the conversion throws a TypeError, which reaches C++ as an empty
  // handle.
  EXPECT_TRUE(Eval("null")->ToObject(context_).IsEmpty());
  // Number conversion calls the script's valueOf, so what that throws turns the result into
  // Nothing.
  EXPECT_TRUE(Eval("({valueOf() { throw 1; }})")->NumberValue(context_).IsNothing());
  EXPECT_TRUE(Eval("Symbol()")->ToString(context_).IsEmpty());
  // 10^20 is above 2^64 (about 1.8 * 10^19), so the digits must come from a value of more than one
  // 64-bit word.
  EXPECT_EQ(Utf8(Eval("10n ** 20n")->ToString(context_).ToLocalChecked()), "100000000000000000000");
}

// Array indices run from 0 to 4294967294 (2^32 - 2), as 2^32 - 1 is the largest array length. A
// string counts only in canonical form: '7' converts, '07' does not. The expected index is 64 bits
// wide so that it can hold both the top index and the -1 marker.
TEST_F(Values, ArrayIndexConversion) {
  struct Case {
    const char* source;
    int64_t index;  // -1: not an index
  } cases[] = {{"0", 0},
               {"'7'", 7},
               {"'07'", -1},
               {"-1", -1},
               {"1.5", -1},
               {"'4294967295'", -1},
               {"4294967294", 4294967294}};
  for (const Case& c : cases) {
    v8::Local<v8::Uint32> index;
    bool ok = Eval(c.source)->ToArrayIndex(context_).ToLocal(&index);
    EXPECT_EQ(ok, c.index >= 0) << c.source;
    // After a failed conversion the handle is empty and must not be dereferenced, so the value is
    // compared only on success.
    if (ok) {
      EXPECT_EQ(index->Value(), static_cast<uint32_t>(c.index)) << c.source;
    }
  }
}

TEST_F(Values, DetailStringRunsNoScript) {
  // The calls counter goes up if a getter, a toString method or a proxy trap defined here or in
  // the rows runs. The 120 filler characters make longFunction 173 characters long, enough for its
  // text to be shortened.
  std::string setup =
      "globalThis.calls = 0;\n"
      "globalThis.trap = new Proxy({}, { get() { calls++; }, getOwnPropertyDescriptor() {"
      " calls++; } });\n"
      "function Named() {}\n"
      "function longFunction(a, b) {\n  // " +
      std::string(120, 'x') + "\n  return a + b;\n}";
  Eval(setup.c_str());
  // Objects that inherit Object.prototype.toString and have a named constructor function read
  // #<Name>. With another toString, none, or no such constructor, they read [object Tag], unless
  // they are functions, shown by source, or print as errors. A plain object carrying
  // Error.prototype.toString is also printed as an error, from its name and message.
  struct Case {
    const char* source;
    const char* text;
  } cases[] = {
      {"3.25", "3.25"},
      {"-0", "0"},
      {"12345678901234567890n", "12345678901234567890"},
      {"undefined", "undefined"},
      {"null", "null"},
      {"true", "true"},
      {"Symbol('tag')", "Symbol(tag)"},
      {"Symbol()", "Symbol()"},
      {"({a: 1})", "#<Object>"},
      {"new Named()", "#<Named>"},
      {"new Map()", "#<Map>"},
      {"Promise.resolve()", "#<Promise>"},
      {"Object.create(null)", "[object Object]"},
      {"({toString() { calls++; return 'x'; }})", "[object Object]"},
      {"({get toString() { calls++; }})", "[object Object]"},
      {"({[Symbol.toStringTag]: 'Tagged', toString: null})", "[object Tagged]"},
      {"[1, 2]", "[object Array]"},
      {"new Date(0)", "[object Date]"},
      {"/re/g", "[object RegExp]"},
      {"new Number(4)", "[object Number]"},
      {"new Uint8Array(2)", "[object Uint8Array]"},
      {"(function* g() {})()", "[object Generator]"},
      {"trap", "[object Object]"},
      {"Object.create(trap)", "[object Object]"},
      {"new TypeError('bad')", "TypeError: bad"},
      {"Object.assign(new Error('m'), {name: ''})", "m"},
      {"Object.assign(new Error(), {name: 'Custom'})", "Custom"},
      {"({name: 'N', message: 'M', toString: Error.prototype.toString})", "N: M"},
      {"Named", "function Named() {}"},
      {"(a) => a", "(a) => a"},
      {"(class K { m() {} })", "class K { m() {} }"},
      {"Math.max", "function max() { [native code] }"},
      {"Named.bind(null)", "function () { [native code] }"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8(Eval(c.source)->ToDetailString(context_).ToLocalChecked()), c.text) << c.source;
  }
  std::string long_text = Utf8(Eval("longFunction")->ToDetailString(context_).ToLocalChecked());
  // The head keeps 111 characters, the marker adds 15, and the closing newline and brace 2, which
  // makes 128. Of the 173 source characters, 60 are dropped.
  EXPECT_EQ(long_text.size(), 128u);
  EXPECT_EQ(long_text.substr(0, 30), "function longFunction(a, b) {\n");
  EXPECT_EQ(long_text.substr(111), "...<omitted>...\n}");
  // Must come after the loop: still 0 means that no row ran a getter, trap or toString method that
  // counts.
  EXPECT_EQ(Eval("calls")->Int32Value(context_).FromJust(), 0);
  // A string is itself.
  v8::Local<v8::Value> str = Eval("'text'");
  // Comparing two handles with == tests identity, so the same string has to come back, not an
  // equal copy.
  EXPECT_TRUE(str->ToDetailString(context_).ToLocalChecked() == str);
}

TEST_F(Values, Comparisons) {
  // Loose equality may call script to convert an operand, so it takes a context and returns a
  // Maybe; the strict form below converts nothing and returns a bool.
  EXPECT_TRUE(Eval("'1'")->Equals(context_, v8::Integer::New(isolate_, 1)).FromJust());
  EXPECT_FALSE(Eval("'1'")->StrictEquals(v8::Integer::New(isolate_, 1)));
  EXPECT_TRUE(Eval("NaN")->SameValue(v8::Number::New(isolate_, std::nan(""))));
  // SameValue tells 0 from -0 and finds NaN equal to itself; strict equality does the opposite in
  // both cases.
  EXPECT_FALSE(Eval("0")->SameValue(Eval("-0")));
  EXPECT_TRUE(Eval("0")->StrictEquals(Eval("-0")));
  EXPECT_EQ(Utf8(Eval("null")->TypeOf(isolate_)), "object");
  EXPECT_EQ(Utf8(Eval("(() => 1)")->TypeOf(isolate_)), "function");
  EXPECT_EQ(Utf8(Eval("1n")->TypeOf(isolate_)), "bigint");
  EXPECT_TRUE(Eval("[]")->InstanceOf(context_, Eval("Array").As<v8::Object>()).FromJust());
}

TEST_F(Values, Numbers) {
  EXPECT_TRUE(v8::Integer::New(isolate_, -5)->IsInt32());
  // 4000000000 is above the int32 maximum of 2147483647 and would turn negative if it were stored
  // as a signed 32-bit number.
  EXPECT_EQ(v8::Integer::NewFromUnsigned(isolate_, 4000000000u)->Value(), 4000000000);
  // The kind follows the value, not the C++ type it came from: a double of 3.0 is an int32.
  EXPECT_TRUE(v8::Number::New(isolate_, 3.0)->IsInt32());
  // Int32 exactly for the integers of that range other than -0; every NaN is the one NaN
  // (a payload would read as a value of another type).
  uint64_t nan_bits = 0xFFF9123456789ABCull;
  double payload_nan;
  // Copying the bytes keeps the bit pattern as it is; assigning the integer would convert its
  // numeric value instead.
  memcpy(&payload_nan, &nan_bits, sizeof payload_nan);
  const struct {
    double value;
    const char* same_as;
    bool int32;
  } cases[] = {
      {2147483647.0, "2147483647", true},
      {-2147483648.0, "-2147483648", true},
      {2147483648.0, "2147483648", false},
      {-2147483649.0, "-2147483649", false},
      {-0.0, "-0", false},
      {0.0, "0", true},
      {1.5, "1.5", false},
      {-7.0, "-7", true},
      {std::numeric_limits<double>::infinity(), "Infinity", false},
      {payload_nan, "NaN", false},
  };
  for (const auto& c : cases) {
    v8::Local<v8::Number> n = v8::Number::New(isolate_, c.value);
    EXPECT_TRUE(n->IsNumber()) << c.same_as;
    EXPECT_EQ(n->IsInt32(), c.int32) << c.same_as;
    // SameValue is needed here: strict equality would fail the NaN row and could not tell the -0
    // row from the 0 row.
    EXPECT_TRUE(n->SameValue(Eval(c.same_as))) << c.same_as;
  }
  EXPECT_TRUE(v8::Boolean::New(isolate_, true)->IsTrue());
  EXPECT_TRUE(v8::Null(isolate_)->IsNull());
}

TEST_F(Values, BigIntWords) {
  const uint64_t words[] = {0x1, 0x2};
  // A sign of 1 means negative, and words run from least to most significant: -(1 + 2 * 2^64) =
  // -36893488147419103233.
  v8::Local<v8::BigInt> big = v8::BigInt::NewFromWords(context_, 1, 2, words).ToLocalChecked();
  EXPECT_EQ(Utf8(big), "-36893488147419103233");
  EXPECT_EQ(big->WordCount(), 2);
  // count goes in as the capacity of out and comes back as the number of words the value has.
  int sign = 0, count = 2;
  uint64_t out[2] = {};
  big->ToWordsArray(&sign, &count, out);
  EXPECT_EQ(sign, 1);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(out[0], 1u);
  EXPECT_EQ(out[1], 2u);
  bool lossless = true;
  // The value is reduced modulo 2^64 in two's complement: -(2^65 + 1) leaves 2^64 - 1, all bits
  // set, and lossless reports the cut.
  EXPECT_EQ(big->Uint64Value(&lossless), 0xffffffffffffffffu);
  EXPECT_FALSE(lossless);
  // lossless is still false from the call above, so the true checked next must have been written
  // by this one.
  EXPECT_EQ(v8::BigInt::New(isolate_, -7)->Int64Value(&lossless), -7);
  EXPECT_TRUE(lossless);
  EXPECT_EQ(v8::BigInt::NewFromUnsigned(isolate_, 1ull << 63)->Uint64Value(), 1ull << 63);
  // Zero is stored without any words.
  EXPECT_EQ(v8::BigInt::New(isolate_, 0)->WordCount(), 0);
}

TEST_F(Values, Symbols) {
  v8::Local<v8::Symbol> s = v8::Symbol::New(isolate_, Str("desc"));
  EXPECT_EQ(Utf8(s->Name()), "desc");
  EXPECT_TRUE(v8::Symbol::New(isolate_)->Name()->IsUndefined());
  // For shares its registry with Symbol.for in script, so both sides get the same symbol for one
  // key.
  context_->Global()->Set(context_, Str("sym"), v8::Symbol::For(isolate_, Str("reg"))).FromJust();
  EXPECT_TRUE(Eval("sym === Symbol.for('reg')")->IsTrue());
  // ForApi has a registry of its own: the key "reg" gives a symbol different from the one For
  // returns, yet the same one on each ForApi call.
  v8::Local<v8::Symbol> api = v8::Symbol::ForApi(isolate_, Str("reg"));
  EXPECT_FALSE(api == v8::Symbol::For(isolate_, Str("reg")));
  EXPECT_TRUE(api == v8::Symbol::ForApi(isolate_, Str("reg")));
  EXPECT_TRUE(v8::Symbol::GetIterator(isolate_) == Eval("Symbol.iterator"));
  EXPECT_TRUE(v8::Symbol::GetToStringTag(isolate_) == Eval("Symbol.toStringTag"));
}

TEST_F(Values, BuiltinKinds) {
  v8::Local<v8::Value> date = v8::Date::New(context_, 86400000).ToLocalChecked();
  EXPECT_TRUE(date->IsDate());
  EXPECT_EQ(date.As<v8::Date>()->ValueOf(), 86400000);
  // Combining two enumerators with | gives an int, hence the cast back to Flags.
  v8::Local<v8::RegExp> re =
      v8::RegExp::New(context_, Str("a+b"),
                      static_cast<v8::RegExp::Flags>(v8::RegExp::kGlobal | v8::RegExp::kIgnoreCase))
          .ToLocalChecked();
  EXPECT_EQ(Utf8(re->GetSource()), "a+b");
  EXPECT_EQ(re->GetFlags(), v8::RegExp::kGlobal | v8::RegExp::kIgnoreCase);
  // The unclosed group is a syntax error, reported as an empty handle.
  EXPECT_TRUE(v8::RegExp::New(context_, Str("("), v8::RegExp::kNone).IsEmpty());
  v8::Local<v8::Object> target = v8::Object::New(isolate_), handler = v8::Object::New(isolate_);
  v8::Local<v8::Proxy> proxy = v8::Proxy::New(context_, target, handler).ToLocalChecked();
  EXPECT_TRUE(proxy->GetTarget() == target);
  EXPECT_TRUE(proxy->GetHandler() == handler);
  EXPECT_FALSE(proxy->IsRevoked());
  // Eval yields the value of the last expression, so the handle is the proxy after its revocation.
  v8::Local<v8::Value> revoked = Eval("var r = Proxy.revocable({}, {}); r.revoke(); r.proxy");
  EXPECT_TRUE(revoked.As<v8::Proxy>()->IsRevoked());
  // Revoked through the API, also a proxy Proxy.revocable made (its own revoke stays harmless).
  Eval("var r2 = Proxy.revocable({}, {})");
  for (v8::Local<v8::Proxy> p : {proxy, Eval("r2.proxy").As<v8::Proxy>()}) {
    p->Revoke();
    EXPECT_TRUE(p->IsRevoked());
    EXPECT_TRUE(p->GetTarget()->IsNull());
    EXPECT_TRUE(p->GetHandler()->IsNull());
    ASSERT_TRUE(context_->Global()->Set(context_, Str("p"), p).FromJust());
    // Reading a property of a revoked proxy throws; the catch block turns the error into its name
    // so that it can be compared as text. The global p is replaced on each pass, so the snippet
    // sees the current proxy.
    EXPECT_EQ(Utf8(Eval("try { p.x; 'no' } catch (e) { e.name }")), "TypeError");
  }
  // Script's revoke function finds the proxy already revoked and does nothing. typeof still
  // answers "object", since it uses no trap.
  EXPECT_EQ(Utf8(Eval("r2.revoke(); typeof r2.proxy")), "object");
  EXPECT_EQ(v8::NumberObject::New(isolate_, 2.5).As<v8::NumberObject>()->ValueOf(), 2.5);
  EXPECT_TRUE(v8::BooleanObject::New(isolate_, true).As<v8::BooleanObject>()->ValueOf());
  EXPECT_EQ(Utf8(v8::StringObject::New(Str("boxed")).As<v8::StringObject>()->ValueOf()), "boxed");
  EXPECT_EQ(v8::BigIntObject::New(isolate_, 9).As<v8::BigIntObject>()->ValueOf()->Int64Value(), 9);
  v8::Local<v8::Symbol> sym = v8::Symbol::New(isolate_);
  EXPECT_TRUE(v8::SymbolObject::New(isolate_, sym).As<v8::SymbolObject>()->ValueOf() == sym);
}

TEST_F(Values, ArraysMapsAndSets) {
  v8::Local<v8::Value> items[] = {Str("a"), v8::Integer::New(isolate_, 2)};
  v8::Local<v8::Array> array = v8::Array::New(isolate_, items, 2);
  EXPECT_EQ(array->Length(), 2u);
  // With a length instead of elements, the array starts with five holes.
  EXPECT_EQ(v8::Array::New(isolate_, 5)->Length(), 5u);
  v8::Local<v8::Map> map = v8::Map::New(isolate_);
  map->Set(context_, Str("k"), Str("v")).ToLocalChecked();
  EXPECT_EQ(map->Size(), 1u);
  EXPECT_TRUE(map->Has(context_, Str("k")).FromJust());
  EXPECT_EQ(Utf8(map->Get(context_, Str("k")).ToLocalChecked()), "v");
  // AsArray lists keys and values in turn, so one entry gives two elements.
  EXPECT_EQ(Utf8(map->AsArray()), "k,v");
  EXPECT_TRUE(map->Delete(context_, Str("k")).FromJust());
  // Deleting an absent key is no failure: the Maybe holds false.
  EXPECT_FALSE(map->Delete(context_, Str("k")).FromJust());
  v8::Local<v8::Set> set = v8::Set::New(isolate_);
  set->Add(context_, v8::Integer::New(isolate_, 1)).ToLocalChecked();
  // Adding an equal value again succeeds but leaves the size at 1.
  set->Add(context_, v8::Integer::New(isolate_, 1)).ToLocalChecked();
  EXPECT_EQ(set->Size(), 1u);
  EXPECT_EQ(Utf8(set->AsArray()), "1");
  set->Clear();
  EXPECT_EQ(set->Size(), 0u);
}

TEST_F(Values, Json) {
  v8::Local<v8::Value> parsed =
      v8::JSON::Parse(context_, Str("{\"a\":[1,\"\xc3\xa9\"]}")).ToLocalChecked();
  EXPECT_EQ(Utf8(v8::JSON::Stringify(context_, parsed).ToLocalChecked()),
            "{\"a\":[1,\"\xc3\xa9\"]}");
  // The gap string is repeated once per nesting level: one space before "a", two before the
  // array's elements.
  EXPECT_EQ(Utf8(v8::JSON::Stringify(context_, parsed, Str(" ")).ToLocalChecked()),
            "{\n \"a\": [\n  1,\n  \"\xc3\xa9\"\n ]\n}");
  EXPECT_TRUE(v8::JSON::Parse(context_, Str("{bad")).IsEmpty());
}

TEST_F(Values, ExternalsCarryPointers) {
  int target = 0;
  v8::Local<v8::External> ext = v8::External::New(isolate_, &target);
  EXPECT_TRUE(ext->IsExternal());
  EXPECT_FALSE(v8::Object::New(isolate_)->IsExternal());
  FullGC();
  // The address is compared, so a collection must leave the stored pointer as it was although it
  // points at the C++ stack.
  EXPECT_EQ(ext->Value(), &target);
}

}  // namespace
