// The loader bootstrap run natively: its exports reach the built-in modules.
#include <ares.h>
#include <http_parser.h>
#include <nghttp2/nghttp2.h>
#include <openssl/crypto.h>
#include <zlib.h>

#include "binding/binding.h"
#include "core/env_fixture.cc"  // NOLINT: the Environment fixture's platform, for this binary
#include "core/env_fixture.h"
#include "process/process.h"

namespace {

class LoadEnvironmentTest : public EnvironmentTest {
 protected:
  void SetUp() override {
    zelk::RegisterBuiltinModules();
    EnvironmentTest::SetUp();
  }

  // Runs the loaders bootstrap and exposes its exports as the global `loader`.
  void LoadLoaders() {
    v8::TryCatch try_catch(isolate_);
    v8::Local<v8::Function> main;
    v8::Local<v8::Value> exports;
    ASSERT_TRUE(zelk::LoadLoaders(env_, &try_catch, &main).ToLocal(&exports));
    ASSERT_FALSE(try_catch.HasCaught());
    ASSERT_TRUE(main->IsFunction());
    context()
        ->Global()
        ->Set(context(),
              v8::String::NewFromUtf8(isolate_, "loader", v8::NewStringType::kNormal)
                  .ToLocalChecked(),
              exports)
        .Check();
    // The main bootstrap makes it a global; the loader alone does not.
    context()
        ->Global()
        ->Set(context(),
              v8::String::NewFromUtf8(isolate_, "process", v8::NewStringType::kNormal)
                  .ToLocalChecked(),
              env_->process_object())
        .Check();
  }

  // Bindings whose native side does not exist yet get the members the modules read at load.
  void StandIns() { Run("process.binding('buffer').kMaxLength = 0x7fffffff;"); }

  std::string Eval(const char* source) {
    v8::String::Utf8Value text(isolate_, Run(source));
    return *text;
  }
};

TEST_F(LoadEnvironmentTest, LoaderExportsRequireBuiltinModules) {
  LoadLoaders();
  StandIns();
  EXPECT_EQ(Eval("typeof loader.internalBinding + ' ' + typeof loader.NativeModule.require"),
            "function function");
  EXPECT_EQ(Eval("var path = loader.NativeModule.require('path');"
                 "path.join('/a/b', '../c', 'd.js') + ' ' + path.extname('x.tar.gz')"),
            "/a/c/d.js .gz");
  EXPECT_EQ(Eval("var EventEmitter = loader.NativeModule.require('events');"
                 "var e = new EventEmitter(), seen = [];"
                 "e.on('x', (v) => seen.push(v)); e.once('x', (v) => seen.push(v * 10));"
                 "e.emit('x', 1); e.emit('x', 2); seen.join(',')"),
            "1,10,2");
  // The loader records every module it loaded on the process object.
  EXPECT_EQ(Eval("process.moduleLoadList.includes('NativeModule path')"), "true");
}

TEST_F(LoadEnvironmentTest, ProcessObjectCarriesVersionsAndIdentity) {
  LoadLoaders();
  EXPECT_EQ(Eval("[process.version, process.versions.zelk, process.versions.v8,"
                 " process.versions.modules, process.arch, process.platform,"
                 " process.release.name].join(' ')"),
            "v10.11.0 10.11.0 6.8.275.32-zelk.28 64 x64 linux zelk");
  // The libraries' own versions, as linked.
  const unsigned long http_parser = http_parser_version();  // NOLINT(runtime/int)
  const std::string linked =
      std::to_string(http_parser >> 16) + "." + std::to_string((http_parser >> 8) & 255) + "." +
      std::to_string(http_parser & 255) + " " + uv_version_string() + " " + zlibVersion() + " " +
      ares_version(nullptr) + " " + nghttp2_version(0)->version_str;
  EXPECT_EQ(Eval("['http_parser', 'uv', 'zlib', 'ares', 'nghttp2']"
                 ".map((name) => process.versions[name]).join(' ')"),
            linked);
  EXPECT_EQ(Eval("process.versions.openssl"),
            zelk::OpenSSLVersion(OpenSSL_version(OPENSSL_VERSION)));
  EXPECT_EQ(Eval("process.pid > 0 && process.ppid > 0 && typeof process.execPath"), "string");
  EXPECT_EQ(Eval("process.argv.join(' ') + '|' + process.execArgv.length"), "zelk|0");
  // Read-only, yet enumerable and deletable.
  EXPECT_EQ(Eval("process.version = 'v0'; process.version"), "v10.11.0");
  EXPECT_EQ(Eval("Object.keys(process).includes('versions')"), "true");
  EXPECT_EQ(Eval("delete process.arch && !('arch' in process)"), "true");
  EXPECT_EQ(Eval("'_preload_modules' in process || '_breakFirstLine' in process"), "false");
  EXPECT_EQ(Eval("process.features.debug + ' ' + process.features.tls"), "false true");
  EXPECT_EQ(Eval("global === this && typeof process._rawDebug"), "function");
}

// The config binding of an Environment reports that Environment's own options.
TEST_F(LoadEnvironmentTest, ConfigReportsTheEnvironmentsOwnOptions) {
  env_->options()->pending_deprecation = true;
  env_->options()->redirect_warnings = "w.log";
  v8::Local<v8::Object> config = zelk::InitModule(context(), zelk::get_builtin_module("config"));
  context()->Global()->Set(context(), zelk::Latin1Internalized(isolate_, "config"), config).Check();
  EXPECT_EQ(Eval("config.pendingDeprecation + ' ' + config.warningFile"), "true w.log");
  EXPECT_FALSE(zelk::per_process_opts->per_isolate->per_env->pending_deprecation);
}

// A bootstrap script is one parenthesised function expression: one that does not compile ends
// the process with 3, one that throws with 4, each after the report of its exception.
TEST_F(LoadEnvironmentTest, BrokenBootstrapScriptsEndTheProcess) {
  auto bootstrapper = [this](const char* source) {
    v8::Local<v8::Function> fn;
    return zelk::GetBootstrapper(env_, zelk::Utf8String(isolate_, source),
                                 zelk::Latin1Internalized(isolate_, "internal/bootstrap/x.js"))
        .ToLocal(&fn);
  };
  EXPECT_TRUE(bootstrapper("(function bootstrap(process) {})"));
  // The report: the arrow (file and line, source line, caret line), then the stack.
  EXPECT_EXIT(bootstrapper("(function bootstrap(process) {"), ::testing::ExitedWithCode(3),
              "^internal/bootstrap/x.js:1\n\\(function bootstrap\\(process\\) \\{\n *\\^*\n\n"
              "SyntaxError: ");
  EXPECT_EXIT(bootstrapper("throw new RangeError('not ready'); (function() {})"),
              ::testing::ExitedWithCode(4),
              "^internal/bootstrap/x.js:1\nthrow new RangeError\\('not ready'\\); .*\n *\\^\n\n"
              "RangeError: not ready\n    at internal/bootstrap/x.js:1:");
  EXPECT_DEATH(bootstrapper("({})"),
               "Assertion `bootstrapper_v.ToLocalChecked\\(\\)->IsFunction\\(\\)' failed");
  // A terminated evaluation gives nothing, and the isolate can run script again.
  context()
      ->Global()
      ->Set(context(), zelk::Latin1Internalized(isolate_, "terminate"),
            v8::Function::New(context(),
                              [](const v8::FunctionCallbackInfo<v8::Value>& args) {
                                args.GetIsolate()->TerminateExecution();
                              })
                .ToLocalChecked())
      .Check();
  EXPECT_FALSE(bootstrapper("terminate(); (function() {})"));
  EXPECT_FALSE(isolate_->IsExecutionTerminating());
  EXPECT_EQ(Eval("6 * 7"), "42");
}

// The version number is cut out of OpenSSL's banner, from its first digit to the next space.
TEST(OpenSSLVersion, FromTheBanner) {
  EXPECT_EQ(zelk::OpenSSLVersion("OpenSSL 1.1.0i  14 Aug 2018"), "1.1.0i");
  EXPECT_EQ(zelk::OpenSSLVersion("OpenSSL 3.0.19 27 Jan 2026"), "3.0.19");
  EXPECT_EQ(zelk::OpenSSLVersion("OpenSSL 3.2.0"), "3.2.0");
}

TEST_F(LoadEnvironmentTest, SymbolsBindingHoldsPerIsolateSymbols) {
  LoadLoaders();
  EXPECT_EQ(Eval("var s = loader.internalBinding('symbols');"
                 "typeof s.handle_onclose + ' ' + typeof s.owner + ' ' + String(s.owner)"),
            "symbol symbol Symbol(owner)");
}

}  // namespace
