// The loader bootstrap run natively: its exports reach the built-in modules.
#include "env/env_fixture.cc"  // NOLINT: the Environment fixture's platform, for this binary
#include "env/env_fixture.h"
#include "zelk_binding.h"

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
                 " process.versions.openssl, process.arch, process.platform,"
                 " process.release.name].join(' ')"),
            "v10.11.0 10.11.0 6.8.275.32-zelk.28 1.1.0i x64 linux zelk");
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

TEST_F(LoadEnvironmentTest, SymbolsBindingHoldsPerIsolateSymbols) {
  LoadLoaders();
  EXPECT_EQ(Eval("var s = loader.internalBinding('symbols');"
                 "typeof s.handle_onclose + ' ' + typeof s.owner + ' ' + String(s.owner)"),
            "symbol symbol Symbol(owner)");
}

}  // namespace
