// ES modules: compiling, resolving and instantiating graphs, the layer's status and exception
// tracking (cycles, errors on the evaluation stack), namespaces, import() and import.meta.
#include <map>
#include <string>
#include <vector>

#include "engine_fixture.h"

namespace {

using engine_test::EngineTest;

class ModuleTest;
ModuleTest* current = nullptr;

class ModuleTest : public EngineTest {
 public:
  // For the callbacks below.
  using EngineTest::Str;
  using EngineTest::Utf8;

 protected:
  void SetUp() override {
    EngineTest::SetUp();
    isolate_->SetMicrotasksPolicy(v8::MicrotasksPolicy::kExplicit);
    current = this;
    Eval("var log = [];");
  }
  void TearDown() override {
    sources_.clear();
    compiled_.clear();
    current = nullptr;
    EngineTest::TearDown();
  }

  v8::MaybeLocal<v8::Module> Compile(const std::string& name, const char* source,
                                     v8::Local<v8::Context> context = v8::Local<v8::Context>()) {
    if (context.IsEmpty()) context = context_;
    v8::Context::Scope scope(context);
    v8::ScriptOrigin origin(Str(name.c_str()), v8::Local<v8::Integer>(), v8::Local<v8::Integer>(),
                            v8::Local<v8::Boolean>(), v8::Local<v8::Integer>(),
                            v8::Local<v8::Value>(), v8::Local<v8::Boolean>(),
                            v8::Local<v8::Boolean>(), v8::True(isolate_));
    v8::ScriptCompiler::Source src(Str(source), origin);
    return v8::ScriptCompiler::CompileModule(isolate_, &src);
  }

  // The module `name` of sources_, compiled once (the resolver's answers).
  v8::Local<v8::Module> Get(const std::string& name) {
    auto found = compiled_.find(name);
    if (found != compiled_.end()) return found->second.Get(isolate_);
    v8::Local<v8::Module> module = Compile(name, sources_.at(name)).ToLocalChecked();
    compiled_[name].Reset(isolate_, module);
    return module;
  }

  static v8::MaybeLocal<v8::Module> Resolve(v8::Local<v8::Context> context,
                                            v8::Local<v8::String> specifier,
                                            v8::Local<v8::Module> referrer) {
    std::string name = current->Utf8(specifier);
    current->resolved_.push_back(name);
    if (current->sources_.count(name) == 0) {
      current->isolate_->ThrowException(v8::Exception::Error(current->Str("no such module")));
      return v8::MaybeLocal<v8::Module>();
    }
    return current->Get(name);
  }

  // Instantiates and evaluates `name`; the caught exception's text, or "" on success.
  std::string RunModule(const std::string& name) {
    v8::TryCatch try_catch(isolate_);
    v8::Local<v8::Module> module = Get(name);
    if (module->InstantiateModule(context_, Resolve).IsNothing() ||
        module->Evaluate(context_).IsEmpty()) {
      return try_catch.HasCaught() ? Utf8(try_catch.Exception()) : "<nothing caught>";
    }
    return "";
  }

  std::string Log() { return Utf8(Eval("log.join()")); }

  std::map<std::string, const char*> sources_;
  std::map<std::string, v8::Global<v8::Module>> compiled_;
  std::vector<std::string> resolved_;
};

TEST_F(ModuleTest, RequestsStatusesAndNamespace) {
  sources_ = {
      {"main",
       "import { b } from 'b'; import * as c from 'c'; export { b as x } from 'b';\n"
       "export const y = b + c.c; log.push('main');"},
      {"b", "log.push('b'); export let b = 2;"},
      {"c", "import 'b'; log.push('c'); export const c = 3;"},
  };
  v8::Local<v8::Module> main = Get("main");
  ASSERT_EQ(main->GetModuleRequestsLength(), 2);  // each specifier once
  EXPECT_EQ(Utf8(main->GetModuleRequest(0)), "b");
  EXPECT_EQ(Utf8(main->GetModuleRequest(1)), "c");
  EXPECT_EQ(main->GetStatus(), v8::Module::kUninstantiated);
  EXPECT_NE(main->GetIdentityHash(), Get("b")->GetIdentityHash());
  EXPECT_EQ(main->GetIdentityHash(), Get("main")->GetIdentityHash());

  ASSERT_TRUE(main->InstantiateModule(context_, Resolve).FromMaybe(false));
  EXPECT_EQ(main->GetStatus(), v8::Module::kInstantiated);
  EXPECT_EQ(Get("c")->GetStatus(), v8::Module::kInstantiated);
  std::vector<std::string> expected = {"b", "c", "b"};
  EXPECT_EQ(resolved_, expected);

  v8::Local<v8::Value> result = main->Evaluate(context_).ToLocalChecked();
  EXPECT_TRUE(result->IsUndefined());
  EXPECT_EQ(Log(), "b,c,main");
  EXPECT_EQ(main->GetStatus(), v8::Module::kEvaluated);
  v8::Local<v8::Value> ns = main->GetModuleNamespace();
  ASSERT_TRUE(ns->IsModuleNamespaceObject());
  EXPECT_FALSE(context_->Global()->IsModuleNamespaceObject());
  EXPECT_EQ(ns.As<v8::Object>()
                ->Get(context_, Str("y"))
                .ToLocalChecked()
                ->Int32Value(context_)
                .FromJust(),
            5);
  EXPECT_EQ(ns.As<v8::Object>()
                ->Get(context_, Str("x"))
                .ToLocalChecked()
                ->Int32Value(context_)
                .FromJust(),
            2);
  // Evaluating again runs nothing.
  main->Evaluate(context_).ToLocalChecked();
  EXPECT_EQ(Log(), "b,c,main");
}

// A module instantiated with one graph is not asked about again when a later graph imports it
// (its answers are kept), also by a resolver that would refuse.
TEST_F(ModuleTest, LaterGraphsReuseTheAnswers) {
  sources_ = {{"lib", "export * from 'leaf'; export { leaf as again } from 'leaf';"},
              {"leaf", "export const leaf = 'leaf';"},
              {"app", "import { leaf, again } from 'lib'; log.push(leaf + again);"}};
  ASSERT_EQ(RunModule("lib"), "");
  resolved_.clear();
  auto refuse_leaf = [](v8::Local<v8::Context> context, v8::Local<v8::String> specifier,
                        v8::Local<v8::Module> referrer) -> v8::MaybeLocal<v8::Module> {
    if (current->Utf8(specifier) == "leaf") return v8::MaybeLocal<v8::Module>();
    return Resolve(context, specifier, referrer);
  };
  v8::Local<v8::Module> app = Get("app");
  ASSERT_TRUE(app->InstantiateModule(context_, refuse_leaf).FromMaybe(false));
  EXPECT_EQ(resolved_, std::vector<std::string>{"lib"});
  app->Evaluate(context_).ToLocalChecked();
  EXPECT_EQ(Log(), "leafleaf");
}

TEST_F(ModuleTest, FailedInstantiationCanBeRetried) {
  sources_ = {{"main", "import { v } from 'dep'; log.push(v);"}};
  v8::Local<v8::Module> main = Get("main");
  {
    v8::TryCatch try_catch(isolate_);
    EXPECT_TRUE(main->InstantiateModule(context_, Resolve).IsNothing());
    EXPECT_EQ(Utf8(try_catch.Exception()), "Error: no such module");
  }
  EXPECT_EQ(main->GetStatus(), v8::Module::kUninstantiated);
  // A resolver that returns nothing without throwing fails the instantiation too.
  {
    v8::TryCatch try_catch(isolate_);
    auto empty = [](v8::Local<v8::Context>, v8::Local<v8::String>, v8::Local<v8::Module>) {
      return v8::MaybeLocal<v8::Module>();
    };
    EXPECT_TRUE(main->InstantiateModule(context_, empty).IsNothing());
    EXPECT_TRUE(try_catch.HasCaught());
  }
  sources_["dep"] = "export const v = 'late';";
  EXPECT_EQ(RunModule("main"), "");
  EXPECT_EQ(Log(), "late");
}

// In a cycle the module entered second runs first, as the depth-first walk says, and sees
// the first one's bindings uninitialised.
TEST_F(ModuleTest, CyclesRunInDepthFirstOrder) {
  sources_ = {
      {"a", "import { b } from 'b'; log.push('a sees ' + b); export const a = 'A';"},
      {"b",
       "import { a } from 'a'; import 'c';\n"
       "let seen; try { seen = a; } catch (e) { seen = e.name; }\n"
       "log.push('b sees ' + seen); export const b = 'B';"},
      {"c", "log.push('c');"},
  };
  EXPECT_EQ(RunModule("a"), "");
  EXPECT_EQ(Log(), "c,b sees ReferenceError,a sees B");
  EXPECT_EQ(Get("a")->GetStatus(), v8::Module::kEvaluated);
  EXPECT_EQ(Get("b")->GetStatus(), v8::Module::kEvaluated);
}

// A module that throws errors every module on the walk's stack with its exception; modules
// that had finished stay evaluated, and evaluating an errored module throws it again.
TEST_F(ModuleTest, AnErrorMarksTheStack) {
  sources_ = {
      {"top", "import 'done'; import 'mid'; log.push('top');"},
      {"done", "log.push('done');"},
      {"mid", "import 'bad'; log.push('mid');"},
      {"bad", "log.push('bad');\nthrow new Error('bad module');"},
      {"other", "import 'mid'; log.push('other');"},
  };
  EXPECT_EQ(RunModule("top"), "Error: bad module");
  EXPECT_EQ(Log(), "done,bad");
  EXPECT_EQ(Get("done")->GetStatus(), v8::Module::kEvaluated);
  for (const char* name : {"top", "mid", "bad"}) {
    v8::Local<v8::Module> module = Get(name);
    EXPECT_EQ(module->GetStatus(), v8::Module::kErrored) << name;
    EXPECT_EQ(Utf8(module->GetException()), "Error: bad module") << name;
  }
  EXPECT_TRUE(Get("done")->GetException()->IsUndefined());
  EXPECT_EQ(RunModule("mid"), "Error: bad module");
  // A new graph through an errored module fails the same way, running nothing.
  EXPECT_EQ(RunModule("other"), "Error: bad module");
  EXPECT_EQ(Log(), "done,bad");
  EXPECT_EQ(Get("other")->GetStatus(), v8::Module::kErrored);
}

// Messages and stack frames of module code name the module and its lines.
TEST_F(ModuleTest, ErrorsCarryTheModulesOrigin) {
  sources_ = {{"file:///m.mjs", "const x = 1;\nfunction f() { throw new Error('in f'); }\nf();"}};
  v8::TryCatch try_catch(isolate_);
  v8::Local<v8::Module> module = Get("file:///m.mjs");
  ASSERT_TRUE(module->InstantiateModule(context_, Resolve).FromMaybe(false));
  ASSERT_TRUE(module->Evaluate(context_).IsEmpty());
  v8::Local<v8::Message> message = try_catch.Message();
  ASSERT_FALSE(message.IsEmpty());
  EXPECT_EQ(Utf8(message->GetScriptResourceName()), "file:///m.mjs");
  EXPECT_EQ(message->GetLineNumber(context_).FromJust(), 2);
  EXPECT_EQ(Utf8(message->GetSourceLine(context_).ToLocalChecked()),
            "function f() { throw new Error('in f'); }");
  std::string stack = Utf8(try_catch.StackTrace(context_).ToLocalChecked());
  EXPECT_NE(stack.find("at f (file:///m.mjs:2:"), std::string::npos) << stack;
}

TEST_F(ModuleTest, CompileErrors) {
  v8::TryCatch try_catch(isolate_);
  // No top-level await: modules evaluate synchronously.
  EXPECT_TRUE(Compile("tla", "await null;").IsEmpty());
  EXPECT_EQ(Utf8(try_catch.Exception()).rfind("SyntaxError", 0), 0u);
  try_catch.Reset();
  EXPECT_TRUE(Compile("syntax", "export let = ;").IsEmpty());
  EXPECT_EQ(try_catch.Message()->GetLineNumber(context_).FromJust(), 1);
  EXPECT_EQ(Utf8(try_catch.Message()->GetSourceLine(context_).ToLocalChecked()), "export let = ;");
}

// Modules of another context run there: its globals, its built-ins.
TEST_F(ModuleTest, ModulesOfAnotherContext) {
  v8::Local<v8::Context> other = v8::Context::New(isolate_);
  other->Global()->Set(other, Str("where"), Str("other")).FromJust();
  v8::Local<v8::Module> module =
      Compile("m",
              "export const seen = typeof where === 'string' ? where : 'none';\n"
              "export const sameArray = Array === globalThis.Array;",
              other)
          .ToLocalChecked();
  ASSERT_TRUE(module->InstantiateModule(other, Resolve).FromMaybe(false));
  ASSERT_FALSE(module->Evaluate(other).IsEmpty());
  v8::Local<v8::Object> ns = module->GetModuleNamespace().As<v8::Object>();
  EXPECT_EQ(Utf8(ns->Get(context_, Str("seen")).ToLocalChecked()), "other");
  v8::Local<v8::Value> array = ns->Get(context_, Str("sameArray")).ToLocalChecked();
  EXPECT_TRUE(array->IsTrue());
}

// The import() callback: the referrer's resource name and the specifier; the expression's
// promise follows the callback's; a callback that throws rejects it; none rejects too.
v8::MaybeLocal<v8::Promise> ImportCallback(v8::Local<v8::Context> context,
                                           v8::Local<v8::ScriptOrModule> referrer,
                                           v8::Local<v8::String> specifier) {
  v8::Isolate* isolate = context->GetIsolate();
  std::string text = current->Utf8(specifier);
  if (text == "throw") {
    isolate->ThrowException(v8::Exception::TypeError(current->Str("refused")));
    return v8::MaybeLocal<v8::Promise>();
  }
  v8::Local<v8::Promise::Resolver> resolver = v8::Promise::Resolver::New(context).ToLocalChecked();
  std::string value = current->Utf8(referrer->GetResourceName()) + " " + text;
  resolver->Resolve(context, current->Str(value.c_str())).FromJust();
  return resolver->GetPromise();
}

TEST_F(ModuleTest, DynamicImport) {
  const char* source =
      "import('x').then((v) => log.push(v));"
      "import('throw').catch((e) => log.push(e.name + ': ' + e.message));";
  // Without a callback both reject; only the second has a handler.
  EngineTest::Run(source, "script.js");
  isolate_->RunMicrotasks();
  EXPECT_EQ(Log(), "Error: Not supported");

  Eval("log.length = 0");
  isolate_->SetHostImportModuleDynamicallyCallback(ImportCallback);
  EngineTest::Run(source, "script.js");
  isolate_->RunMicrotasks();
  EXPECT_EQ(Utf8(Eval("log.sort().join()")), "TypeError: refused,script.js x");

  // From module code, and many times over (each import's reference to its referrer's record
  // is given back).
  Eval("log.length = 0");
  sources_ = {
      {"file:///dyn.mjs",
       "for (let i = 0; i < 50; i++) import('y').then((v) => { if (i === 49) log.push(v); });"}};
  EXPECT_EQ(RunModule("file:///dyn.mjs"), "");
  isolate_->RunMicrotasks();
  FullGC();
  EXPECT_EQ(Log(), "file:///dyn.mjs y");
}

void InitializeMeta(v8::Local<v8::Context> context, v8::Local<v8::Module> module,
                    v8::Local<v8::Object> meta) {
  std::string url = "hash " + std::to_string(module->GetIdentityHash());
  meta->Set(context, current->Str("url"), current->Str(url.c_str())).FromJust();
}

TEST_F(ModuleTest, ImportMeta) {
  sources_ = {{"m", "log.push(import.meta.url, import.meta === import.meta);"}};
  isolate_->SetHostInitializeImportMetaObjectCallback(InitializeMeta);
  EXPECT_EQ(RunModule("m"), "");
  EXPECT_EQ(Log(), "hash " + std::to_string(Get("m")->GetIdentityHash()) + ",true");
}

// Modules and what the layer keeps for them survive collections between the steps, and many
// graphs come and go.
TEST_F(ModuleTest, SurvivesCollections) {
  for (int round = 0; round < 20; round++) {
    v8::HandleScope scope(isolate_);
    compiled_.clear();
    sources_ = {
        {"a", "import { b } from 'b'; export const a = b + 1;"},
        {"b", "import { a } from 'a'; export const b = 1; export function f() { return a; }"}};
    v8::Local<v8::Module> a = Get("a");
    FullGC();
    ASSERT_TRUE(a->InstantiateModule(context_, Resolve).FromMaybe(false));
    compiled_.clear();  // only the engine's links keep b now
    FullGC();
    ASSERT_FALSE(a->Evaluate(context_).IsEmpty());
    MinorGC();
    FullGC();
    v8::Local<v8::Object> ns = a->GetModuleNamespace().As<v8::Object>();
    EXPECT_EQ(ns->Get(context_, Str("a")).ToLocalChecked()->Int32Value(context_).FromJust(), 2);
  }
}

}  // namespace
