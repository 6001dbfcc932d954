// The url binding as the script URL class uses it: parse callbacks, the helpers, the constants,
// and native records turned into script objects.

#include <string>

#include "binding/binding.h"
#include "core/engine_environment.h"
#include "core/env_fixture.h"
#include "url/url.h"

namespace {

const ::testing::Environment* const engine_environment =
    ::testing::AddGlobalTestEnvironment(new EngineEnvironment());

class UrlBindingTest : public EnvironmentTest {
 protected:
  void SetUp() override {
    EnvironmentTest::SetUp();
    zelk::RegisterBuiltinModules();
    zelk::zelk_module* mod = zelk::get_builtin_module("url");
    ASSERT_NE(mod, nullptr);
    v8::Local<v8::String> key =
        v8::String::NewFromUtf8(isolate_, "binding", v8::NewStringType::kNormal).ToLocalChecked();
    context()->Global()->Set(context(), key, zelk::InitModule(context(), mod)).Check();
    // Each completion as one line: the nine arguments in order, JSON for the strings.
    Run("var log = [];"
        "function done(...a) { log.push('ok ' + JSON.stringify(a)); }"
        "function fail(flags, input) { log.push('fail ' + (flags & 1) + ' ' + "
        "JSON.stringify(input)); }"
        "function parse(input, state, base, ctx) {"
        "  log = []; binding.parse(input, state, base, ctx, done, fail); return log.join('|'); }");
  }

  v8::Local<v8::String> Name(const char* name) {
    return v8::String::NewFromUtf8(isolate_, name, v8::NewStringType::kNormal).ToLocalChecked();
  }

  std::string Text(const char* source) {
    v8::String::Utf8Value text(isolate_, Run(source));
    return *text;
  }
};

TEST_F(UrlBindingTest, ParseReportsTheNineParts) {
  // flags 0xFF0: special, username, password, host, path, query, fragment, default port; the
  // port itself is dropped to null.
  EXPECT_EQ(Text("parse('HTTPS://us er:pw@Example.COM:443/a/../b?q#f')"),
            "ok [4080,\"https:\",\"us%20er\",\"pw\",\"example.com\",null,[\"b\"],\"q\",\"f\"]");
  // Absent parts: username/password/path undefined (null in JSON), host/port/query/fragment
  // null.
  EXPECT_EQ(Text("parse('mailto:x')"),
            "ok [258,\"mailto:\",null,null,null,null,[\"x\"],null,null]");
}

TEST_F(UrlBindingTest, ParseResolvesAgainstABase) {
  EXPECT_EQ(Text("parse('../z?k', undefined, {flags: 0x190, scheme: 'http:', host: 'a.test',"
                 "  port: 8080, path: ['x', 1, 'y', 'w'], query: 'old', fragment: 'old'})"),
            "ok [912,\"http:\",null,null,\"a.test\",8080,[\"x\",\"z\"],\"k\",null]");
}

TEST_F(UrlBindingTest, StateOverrideNumbers) {
  // -1, as the URL class passes it for a whole parse, is no override; a state past the last
  // calls neither callback.
  EXPECT_EQ(Text("parse('http://a/', -1)"),
            "ok [400,\"http:\",null,null,\"a\",null,[\"\"],null,null]");
  EXPECT_EQ(Text("parse('http://a/', 21) + parse('http://a/', 2 ** 32 - 2)"), "");
}

TEST_F(UrlBindingTest, FailureGoesToOnErrorWithTheInputCutAtNul) {
  EXPECT_EQ(Text("parse('http://[::1')"), "fail 1 \"http://[::1\"");
  EXPECT_EQ(Text("parse('rel\\u0000tail')"), "fail 1 \"rel\"");
  // Without onError a failure calls nothing and returns normally.
  EXPECT_EQ(Text("log = []; String(binding.parse('nope', undefined, null, null, done))"
                 " + log.length"),
            "undefined0");
}

TEST_F(UrlBindingTest, SettersParseIntoTheContext) {
  const char* http_a = "{flags: 0x390, scheme: 'http:', host: 'a', port: 81, path: ['p']}";
  std::string set_host = std::string("parse('b', binding.kHostname, null, ") + http_a + ")";
  // The query bit of the context is not carried; path, query and fragment never are.
  EXPECT_EQ(Text(set_host.c_str()), "ok [144,\"http:\",null,null,\"b\",81,null,null,null]");
  // A setter that stops without a change calls neither callback.
  std::string set_scheme = std::string("parse('foo', binding.kSchemeStart, null, ") + http_a + ")";
  EXPECT_EQ(Text(set_scheme.c_str()), "");
  std::string set_port = std::string("parse('', binding.kPort, null, ") + http_a + ")";
  EXPECT_EQ(Text(set_port.c_str()), "");
}

TEST_F(UrlBindingTest, CallbackExceptionsReachTheCaller) {
  EXPECT_EQ(Text("try { binding.parse('http://a/', undefined, null, null,"
                 "  () => { throw new Error('boom'); }); 'no' } catch (e) { e.message }"),
            "boom");
}

TEST_F(UrlBindingTest, Helpers) {
  struct {
    const char* source;
    const char* expected;
  } const cases[] = {
      {"binding.encodeAuth('a b@c:d\\u00e9')", "a%20b%40c%3Ad%C3%A9"},
      {"escape(binding.toUSVString('a\\ud800b\\udc00', 0))", "a%uFFFDb%uFFFD"},
      {"escape(binding.toUSVString('x\\ud800', 0))", "x%uFFFD"},
      {"escape(binding.toUSVString('\\ud800\\ud83d\\ude00', 1))", "%uD800%uD83D%uDE00"},
      {"binding.domainToASCII('0x7f.1')", "127.0.0.1"},
      {"binding.domainToASCII('M\\u00fcnchen.DE')", "xn--mnchen-3ya.de"},
      {"binding.domainToASCII('a b') + '|' + binding.domainToASCII('[::1')", "|"},
      {"binding.domainToUnicode('xn--mnchen-3ya.de')", "m\xc3\xbcnchen.de"},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(c.source), c.expected) << c.source;
}

TEST_F(UrlBindingTest, ConstantsAreReadOnly) {
  EXPECT_EQ(Text("[binding.URL_FLAGS_NONE, binding.URL_FLAGS_IS_DEFAULT_SCHEME_PORT,"
                 " binding.kSchemeStart, binding.kFragment].join()"),
            "0,2048,0,20");
  EXPECT_EQ(Text("binding.kFragment = 1; delete binding.URL_FLAGS_FAILED;"
                 "binding.kFragment + ',' + binding.URL_FLAGS_FAILED"),
            "20,1");
}

TEST_F(UrlBindingTest, ToObjectUsesTheRegisteredConstructor) {
  Run("binding.setURLConstructor(function () {"
      "  'use strict'; return { receiver: this === undefined, parts: [...arguments] }; })");
  zelk::url::URL url("http://h:8/x?y");
  v8::Local<v8::Value> made = url.ToObject(env_);
  ASSERT_FALSE(made.IsEmpty());
  context()->Global()->Set(context(), Name("made"), made).Check();
  EXPECT_EQ(Text("JSON.stringify(made)"),
            "{\"receiver\":true,\"parts\":[912,\"http:\",null,null,\"h\",8,[\"x\"],\"y\",null]}");

  zelk::url::URL bad("http://[");
  EXPECT_TRUE(bad.ToObject(env_).IsEmpty());
}

}  // namespace
