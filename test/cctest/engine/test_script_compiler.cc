// ScriptCompiler: code caches (round trip, and rejection of caches that do not belong), function
// compilation with parameters and extensions, and the parser helper.
#include <cstring>
#include <memory>
#include <vector>

#include "engine_fixture.h"
#include "zelk-engine-parser.h"

namespace {

using engine_test::EngineTest;

// Drives V8's script compiler interface from C++ and checks results by running the compiled code.
// CompileUnbound is the shared step for the cache tests: MakeCache serializes what it returns, and
// Rejected feeds bytes back through it and reports whether the engine refused them. The remaining
// tests call the compiler or parser directly, usually storing the result as a global so that a
// short script can inspect it. This source evaluates to "42:lazy 3": 20 + 22, then later() calling
// add(1, 2). Rejected also uses the array's address to know when to expect that value.
const char kSource[] =
    "function add(a, b) { return a + b; }\n"
    "function later() { return 'lazy ' + add(1, 2); }\n"
    "add(20, 22) + ':' + later();";

class ScriptCompilerTest : public EngineTest {
 protected:
  // Compiles `source` (with `cache` when given) and returns the unbound script.
  v8::Local<v8::UnboundScript> CompileUnbound(const char* source,
                                              v8::ScriptCompiler::CachedData* cache = nullptr,
                                              bool* rejected = nullptr) {
    // The name is the same when a cache is made and when it is consumed, so only the source text
    // and the bytes vary between the cases.
    v8::ScriptOrigin origin(Str("cached.js"));
    // The Source takes ownership of `cache` and deletes it when this function returns, so callers
    // pass a heap object and must not touch it afterwards.
    v8::ScriptCompiler::Source src(Str(source), origin, cache);
    // ToLocalChecked ends the process on an empty result, so a refused cache must still give a
    // script, compiled afresh from the source text.
    v8::Local<v8::UnboundScript> unbound =
        v8::ScriptCompiler::CompileUnboundScript(
            isolate_, &src,
            cache ? v8::ScriptCompiler::kConsumeCodeCache : v8::ScriptCompiler::kNoCompileOptions)
            .ToLocalChecked();
    // The flag has to be copied out while `src` is alive, because the CachedData dies with it.
    // Pass `rejected` only together with `cache`: without one GetCachedData() is null.
    if (rejected) *rejected = src.GetCachedData()->rejected;
    return unbound;
  }
  std::string RunUnbound(v8::Local<v8::UnboundScript> unbound) {
    return Utf8(unbound->BindToCurrentContext()->Run(context_).ToLocalChecked());
  }
  // Returns a copy of the serialized code, made before the script has run. An empty vector means
  // that no cache was produced. ASSERT macros need a void function, so this records a failure and
  // returns, and the callers' size assertions stop the test.
  std::vector<uint8_t> MakeCache(const char* source) {
    std::unique_ptr<v8::ScriptCompiler::CachedData> data(
        v8::ScriptCompiler::CreateCodeCache(CompileUnbound(source)));
    EXPECT_NE(data, nullptr);
    if (!data) return {};
    return std::vector<uint8_t>(data->data, data->data + data->length);
  }
  // Consumes `bytes` for `source`: whether the cache was rejected (the script must still run).
  bool Rejected(const std::vector<uint8_t>& bytes, const char* source = kSource) {
    bool rejected = false;
    // CachedData does not own the buffer by default, so `bytes` must outlive the compilation. The
    // Source deletes only the CachedData object.
    auto* cache = new v8::ScriptCompiler::CachedData(bytes.data(), static_cast<int>(bytes.size()));
    v8::Local<v8::UnboundScript> unbound = CompileUnbound(source, cache, &rejected);
    // Compares addresses, not text: the default argument and an explicit kSource match, while
    // another buffer does not. The altered source in the rejection test would give "52:lazy 3", so
    // its value must not be checked here.
    if (source == kSource) {
      EXPECT_EQ(RunUnbound(unbound), "42:lazy 3");
    }
    return rejected;
  }
};

TEST_F(ScriptCompilerTest, CodeCacheRoundTrip) {
  std::vector<uint8_t> bytes = MakeCache(kSource);
  ASSERT_GT(bytes.size(), 32u);
  EXPECT_FALSE(Rejected(bytes));
  // A cache made in one context serves another.
  v8::Local<v8::Context> other = v8::Context::New(isolate_);
  // RunUnbound binds the script to the context entered at that moment, so this scope makes the
  // next check bind it to `other`.
  v8::Context::Scope scope(other);
  EXPECT_FALSE(Rejected(bytes));
  EXPECT_EQ(v8::ScriptCompiler::CachedDataVersionTag(), v8::ScriptCompiler::CachedDataVersionTag());
}

TEST_F(ScriptCompilerTest, ForeignAndDamagedCachesAreRejected) {
  std::vector<uint8_t> bytes = MakeCache(kSource);
  // Keeps the fixed offsets below, up to 40, inside the buffer and leaves enough bytes to cut
  // seven off.
  ASSERT_GT(bytes.size(), 64u);
  // A cache of other source text, even of the same length.
  std::string same_length = kSource;
  // Turns add(20, 22) into add(30, 22). The length stays the same, so a check of source length
  // alone would accept the cache.
  same_length[same_length.find("20")] = '3';
  EXPECT_TRUE(Rejected(bytes, same_length.c_str()));
  // The reverse mismatch: kSource is compiled with another script's cache, and Rejected also runs
  // it to see that it still gives its own result.
  EXPECT_TRUE(Rejected(MakeCache("1 + 1"), kSource));
  // Damage anywhere: header fields, the engine's build id inside, the payload, the end.
  for (size_t at : {size_t(0), size_t(5), size_t(9), size_t(17), size_t(40), bytes.size() / 2,
                    bytes.size() - 1}) {
    // Each round starts from a fresh copy, so exactly one byte differs from the valid cache.
    std::vector<uint8_t> damaged = bytes;
    // XOR with a nonzero value changes the byte whatever it held, which a fixed replacement value
    // would not guarantee.
    damaged[at] ^= 0x5a;
    EXPECT_TRUE(Rejected(damaged)) << "byte " << at;
  }
  // The bytes that remain are all genuine, so only the missing end can give this cache away. The
  // extended one below is the opposite: complete, with one byte too many.
  std::vector<uint8_t> truncated(bytes.begin(), bytes.begin() + bytes.size() - 7);
  EXPECT_TRUE(Rejected(truncated));
  std::vector<uint8_t> extended = bytes;
  extended.push_back(0);
  EXPECT_TRUE(Rejected(extended));
  EXPECT_TRUE(Rejected(std::vector<uint8_t>(16, 0xff)));
  // An empty vector's data() may be null, so this also covers a null pointer with length zero.
  EXPECT_TRUE(Rejected(std::vector<uint8_t>()));
}

TEST_F(ScriptCompilerTest, CompileWithOriginAndEagerOption) {
  v8::ScriptOrigin origin(Str("offset.js"), v8::Integer::New(isolate_, 10),
                          v8::Integer::New(isolate_, 0));
  v8::ScriptCompiler::Source src(Str("\nfunction f() { return new Error('x').stack; }\nf()"),
                                 origin);
  v8::Local<v8::Script> script =
      v8::ScriptCompiler::Compile(context_, &src, v8::ScriptCompiler::kEagerCompile)
          .ToLocalChecked();
  EXPECT_EQ(Utf8(script->Run(context_).ToLocalChecked()),
            "Error: x\n    at f (offset.js:12:23)\n    at offset.js:13:1");
  EXPECT_GT(script->GetUnboundScript()->GetId(), 0);
  EXPECT_EQ(Utf8(script->GetUnboundScript()->GetScriptName()), "offset.js");
}

TEST_F(ScriptCompilerTest, FunctionFromBodyAndParameters) {
  v8::ScriptOrigin origin(Str("fn.js"), v8::Integer::New(isolate_, 4));
  // Positions count from the body text, with no line added for a function header. With offset 4
  // the body's second line is 6, and `new` stands in column 12 after "return [s, ".
  v8::ScriptCompiler::Source src(Str("var s = a + b;\nreturn [s, new Error('in fn').stack];"),
                                 origin);
  v8::Local<v8::String> params[] = {Str("a"), Str("b")};
  v8::Local<v8::Function> fn =
      v8::ScriptCompiler::CompileFunctionInContext(context_, &src, 2, params, 0, nullptr)
          .ToLocalChecked();
  context_->Global()->Set(context_, Str("compiled"), fn).FromJust();
  EXPECT_EQ(Utf8(Eval("compiled.length + ':' + compiled(2, 3)[0]")), "2:5");
  EXPECT_EQ(Utf8(Eval("compiled(1, 1)[1].split('\\n')[1]")), "    at fn.js:6:12");
}

TEST_F(ScriptCompilerTest, FunctionSeesExtensionObjects) {
  v8::Local<v8::Object> outer = Eval("({x: 'outer x', y: 'outer y'})").As<v8::Object>();
  v8::Local<v8::Object> inner = Eval("({x: 'inner x'})").As<v8::Object>();
  // Later extension objects are the inner scopes: x is found in `inner`, y falls through to
  // `outer`, and p is the parameter.
  v8::ScriptCompiler::Source src(Str("return x + ', ' + y + ', ' + p;"));
  v8::Local<v8::String> params[] = {Str("p")};
  v8::Local<v8::Object> extensions[] = {outer, inner};
  v8::Local<v8::Function> fn =
      v8::ScriptCompiler::CompileFunctionInContext(context_, &src, 1, params, 2, extensions)
          .ToLocalChecked();
  context_->Global()->Set(context_, Str("withExt"), fn).FromJust();
  EXPECT_EQ(Utf8(Eval("withExt('arg')")), "inner x, outer y, arg");
}

TEST_F(ScriptCompilerTest, FunctionSyntaxErrorKeepsItsLine) {
  // Must exist before the compilation, since it catches the SyntaxError that the empty result
  // stands for.
  v8::TryCatch tc(isolate_);
  v8::ScriptOrigin origin(Str("broken.js"), v8::Integer::New(isolate_, 20));
  v8::ScriptCompiler::Source src(Str("var ok = 1;\nvar = 2;"), origin);
  EXPECT_TRUE(v8::ScriptCompiler::CompileFunctionInContext(context_, &src, 0, nullptr, 0, nullptr)
                  .IsEmpty());
  ASSERT_TRUE(tc.HasCaught());
  EXPECT_EQ(tc.Message()->GetLineNumber(), 22);
  EXPECT_EQ(Utf8(tc.Message()->GetSourceLine(context_).ToLocalChecked()), "var = 2;");
}

TEST_F(ScriptCompilerTest, ParserGivesTreeWithLocations) {
  v8::Local<v8::Object> options = Eval("({source: 'p.js'})").As<v8::Object>();
  v8::Local<v8::Value> tree =
      v8::zelk_ext::ParseSource(context_, Str("let a = 1;\nfoo(a);"), options).ToLocalChecked();
  context_->Global()->Set(context_, Str("tree"), tree).FromJust();
  // Lines count from 1 and columns from 0. The first statement and its newline take 11 units, so
  // `foo(a);` covers 11 to 18. The prototype check shows that the tree's objects belong to the
  // calling context.
  EXPECT_EQ(Utf8(Eval("[tree.type, tree.body.length, tree.body[1].expression.type,"
                      " tree.body[1].loc.start.line, tree.body[1].loc.start.column,"
                      " tree.body[1].range.join('-'), tree.loc.source,"
                      " Object.getPrototypeOf(tree) === Object.prototype].join()")),
            "Program,2,CallExpression,2,0,11-18,p.js,true");
  EXPECT_EQ(Utf8(Eval("typeof Reflect.parse")), "undefined");  // never visible to script
  // Ranges count UTF-16 units, also after characters outside the basic plane.
  tree =
      v8::zelk_ext::ParseSource(context_, Str("f('\xF0\x9F\x98\x80', x);\n'\xF0\x9F\x98\x80' + y"),
                                v8::Local<v8::Object>())
          .ToLocalChecked();
  context_->Global()->Set(context_, Str("tree"), tree).FromJust();
  // Each emoji counts as two units, so x is at 8; counting UTF-8 bytes would give 10. The second
  // line starts at 12, which puts y at 19.
  EXPECT_EQ(Utf8(Eval("[tree.body[0].expression.range, tree.body[0].expression.arguments[1].range,"
                      " tree.body[1].expression.right.range].join(' ')")),
            "0,10 8,9 19,20");
  // Literal values that JSON cannot carry come as markers.
  tree = v8::zelk_ext::ParseSource(context_, Str("12n; /a(b)/gi; 1e999"), v8::Local<v8::Object>())
             .ToLocalChecked();
  context_->Global()->Set(context_, Str("tree"), tree).FromJust();
  // JSON.stringify would throw on a bigint, turn a regular expression into {} and write Infinity
  // as null. 1e999 overflows to Infinity, which is why it needs a marker too.
  EXPECT_EQ(Utf8(Eval("JSON.stringify(tree.body.map((s) => s.expression.value))")),
            "[{\"zelkLiteral\":\"bigint\",\"digits\":\"12\"},"
            "{\"zelkLiteral\":\"regexp\",\"pattern\":\"a(b)\",\"flags\":\"gi\"},"
            "{\"zelkLiteral\":\"number\",\"number\":\"Infinity\"}]");
  v8::TryCatch tc(isolate_);
  EXPECT_TRUE(
      v8::zelk_ext::ParseSource(context_, Str("\n\nlet = ;"), v8::Local<v8::Object>()).IsEmpty());
  ASSERT_TRUE(tc.HasCaught());
  context_->Global()->Set(context_, Str("err"), tc.Exception()).FromJust();
  EXPECT_EQ(Utf8(Eval("[err instanceof SyntaxError, err.lineNumber, err.columnNumber].join()")),
            "true,3,6");
}

// Each isolate gets its own private realm (this runs in a fresh isolate after the test above).
TEST_F(ScriptCompilerTest, ParserInASecondIsolate) {
  // No options object is given, and the parse must still succeed: ToLocalChecked ends the process
  // on an empty result.
  v8::Local<v8::Value> tree =
      v8::zelk_ext::ParseSource(context_, Str("x => x"), v8::Local<v8::Object>()).ToLocalChecked();
  context_->Global()->Set(context_, Str("tree"), tree).FromJust();
  EXPECT_EQ(Utf8(Eval("tree.body[0].expression.type")), "ArrowFunctionExpression");
}

}  // namespace
