// Contexts made from a global template with interceptors: the global proxy, free names and
// declarations through the interceptors, scripts of other contexts, function compilation,
// WebAssembly's gate and collection.
#include <string>
#include <vector>

#include "engine_fixture.h"

namespace {

using engine_test::EngineTest;

// What the callbacks saw, for the tests to read: one line per call.
std::vector<std::string>* g_log = nullptr;

std::string NameOf(v8::Isolate* isolate, v8::Local<v8::Name> name) {
  if (name->IsSymbol()) return "<symbol>";
  v8::String::Utf8Value text(isolate, name);
  return *text;
}

// Does nothing while g_log is null, and skips symbols so that lookups of well-known symbols cannot
// disturb the expected lists. "(bare)" marks a call whose receiver is not the current context's
// global proxy, as happens for a store to an undeclared name.
void Log(v8::Isolate* isolate, const char* what, v8::Local<v8::Name> name,
         v8::Local<v8::Object> receiver) {
  if (g_log == nullptr || name->IsSymbol()) return;
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  bool through_proxy = receiver == context->Global();
  g_log->push_back(std::string(what) + " " + NameOf(isolate, name) +
                   (through_proxy ? "" : " (bare)"));
}

// A backing object in the context's embedder data holds what the context declares; reads
// prefer it.
constexpr int kBackingSlot = 1;
// Goes by the context that created the holder, not the current one, so each sandbox reaches its
// own backing object. MakeContext must have filled the slot before a callback gets here.
template <class T>
v8::Local<v8::Object> Backing(const v8::PropertyCallbackInfo<T>& info) {
  return info.Holder()->CreationContext()->GetEmbedderData(kBackingSlot).template As<v8::Object>();
}

// When the lookup comes back empty the return value stays unset, which tells V8 that the request
// was not intercepted; it then goes on to the real global, where the builtins are.
// GetRealNamedProperty also walks the backing object's prototype chain, so inherited names count
// as found.
void Getter(v8::Local<v8::Name> name, const v8::PropertyCallbackInfo<v8::Value>& info) {
  v8::Local<v8::Context> context = info.GetIsolate()->GetCurrentContext();
  v8::Local<v8::Value> value;
  if (Backing(info)->GetRealNamedProperty(context, name).ToLocal(&value))
    info.GetReturnValue().Set(value);
}

// After an ordinary store the return value stays unset, so V8 repeats the store on the real global
// and the value ends up in both places. Setting any return value, as for "vetoed", ends the
// request here.
void Setter(v8::Local<v8::Name> name, v8::Local<v8::Value> value,
            const v8::PropertyCallbackInfo<v8::Value>& info) {
  Log(info.GetIsolate(), "set", name, info.This());
  v8::Local<v8::Context> context = info.GetIsolate()->GetCurrentContext();
  if (name->IsString() && NameOf(info.GetIsolate(), name) == "vetoed") {
    info.GetReturnValue().Set(false);  // handled: nothing reaches the real global
    return;
  }
  Backing(info)->Set(context, name, value).Check();
}

// The check for an own property comes first because a missing name would yield undefined as its
// descriptor. Leaving the return value unset instead lets V8 look at the real global.
void Descriptor(v8::Local<v8::Name> name, const v8::PropertyCallbackInfo<v8::Value>& info) {
  v8::Local<v8::Context> context = info.GetIsolate()->GetCurrentContext();
  if (Backing(info)->HasOwnProperty(context, name).FromJust())
    info.GetReturnValue().Set(
        Backing(info)->GetOwnPropertyDescriptor(context, name).ToLocalChecked());
}

// A refused deletion, as of a non-configurable property, is answered with false and stops here.
// Otherwise, including when the backing object has no such name, V8 goes on to delete from the
// real global too.
void Deleter(v8::Local<v8::Name> name, const v8::PropertyCallbackInfo<v8::Boolean>& info) {
  v8::Local<v8::Context> context = info.GetIsolate()->GetCurrentContext();
  if (!Backing(info)->Delete(context, name).FromJust()) info.GetReturnValue().Set(false);
}

// Serves both the named and the indexed handler, so each gets the same list of the backing
// object's own enumerable keys.
void Enumerator(const v8::PropertyCallbackInfo<v8::Array>& info) {
  v8::Local<v8::Context> context = info.GetIsolate()->GetCurrentContext();
  info.GetReturnValue().Set(Backing(info)->GetOwnPropertyNames(context).ToLocalChecked());
}

// Copies the definition to the backing object and leaves the return value unset, so that V8
// defines the property on the real global as well. Accessors keep just their functions: enumerable
// and configurable are not passed on, and are false for a new property.
void Definer(v8::Local<v8::Name> name, const v8::PropertyDescriptor& desc,
             const v8::PropertyCallbackInfo<v8::Value>& info) {
  Log(info.GetIsolate(), desc.has_get() ? "define-accessor" : "define", name, info.This());
  v8::Local<v8::Context> context = info.GetIsolate()->GetCurrentContext();
  v8::Local<v8::Object> backing = Backing(info);
  if (desc.has_get() || desc.has_set()) {
    v8::PropertyDescriptor copy(desc.get(), desc.set());
    backing->DefineProperty(context, name, copy).Check();
  } else {
    // The second argument makes the property writable. With the two calls below, a data property
    // becomes writable, enumerable and configurable whatever the request said, so the store that
    // follows a var declaration can succeed. A definition without a value stores undefined.
    v8::PropertyDescriptor copy(
        desc.has_value() ? desc.value() : v8::Undefined(info.GetIsolate()).As<v8::Value>(), true);
    copy.set_enumerable(true);
    copy.set_configurable(true);
    backing->DefineProperty(context, name, copy).Check();
  }
}

// Indexed requests under their decimal names.
v8::Local<v8::Name> IndexName(v8::Isolate* isolate, uint32_t index) {
  return v8::Integer::NewFromUnsigned(isolate, index)
      ->ToString(isolate->GetCurrentContext())
      .ToLocalChecked();
}

void IndexedGetter(uint32_t index, const v8::PropertyCallbackInfo<v8::Value>& info) {
  Getter(IndexName(info.GetIsolate(), index), info);
}

void IndexedSetter(uint32_t index, v8::Local<v8::Value> value,
                   const v8::PropertyCallbackInfo<v8::Value>& info) {
  Setter(IndexName(info.GetIsolate(), index), value, info);
}

// Sets two contexts side by side: context_, the plain one, and sandbox_, whose global has the
// interceptors. Script in context_ reaches the other side through two globals, `backing` for the
// object behind the interceptors and `inner` for the sandbox's global proxy. Inside() evaluates in
// the sandbox and Outside() in context_, so a test can act on one side and check on the other.
class GlobalInterceptors : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    g_log = &log_;
    backing_ = v8::Object::New(isolate_);
    sandbox_ = MakeContext(backing_);
    context_->Global()->Set(context_, Str("backing"), backing_).Check();
    context_->Global()->Set(context_, Str("inner"), sandbox_->Global()).Check();
  }
  // The log is unhooked first: log_ belongs to the fixture, and a callback that came later would
  // write through a stale pointer.
  void TearDown() override {
    g_log = nullptr;
    EngineTest::TearDown();
  }

  // The embedder slot is set as soon as the context exists and before any script runs in it,
  // because the callbacks read it without a check.
  v8::Local<v8::Context> MakeContext(v8::Local<v8::Object> backing) {
    v8::Local<v8::FunctionTemplate> function = v8::FunctionTemplate::New(isolate_);
    v8::Local<v8::ObjectTemplate> global = function->InstanceTemplate();
    global->SetHandler(v8::NamedPropertyHandlerConfiguration(Getter, Setter, Descriptor, Deleter,
                                                             Enumerator, Definer));
    // The null places leave descriptors, deletions and definitions of indices to V8's ordinary
    // handling; they do not reach the backing object. Reads, stores and enumeration do.
    global->SetHandler(v8::IndexedPropertyHandlerConfiguration(
        IndexedGetter, IndexedSetter, nullptr, nullptr, Enumerator, nullptr));
    v8::Local<v8::Context> context = v8::Context::New(isolate_, nullptr, global);
    context->SetEmbedderData(kBackingSlot, backing);
    return context;
  }

  // An empty result stands for a failed compilation as well as for a thrown exception. The
  // exception is left to the caller's TryCatch, if there is one.
  v8::MaybeLocal<v8::Value> RunIn(v8::Local<v8::Context> context, const char* source) {
    v8::Context::Scope scope(context);
    v8::Local<v8::Script> script;
    if (!v8::Script::Compile(context, Str(source)).ToLocal(&script))
      return v8::MaybeLocal<v8::Value>();
    return script->Run(context);
  }
  std::string Inside(const char* source) {
    v8::Local<v8::Value> result;
    if (!RunIn(sandbox_, source).ToLocal(&result)) return "<threw>";
    return Utf8(result);
  }
  std::string Outside(const char* source) { return Utf8(Eval(source)); }

  std::vector<std::string> log_;
  v8::Local<v8::Object> backing_;
  v8::Local<v8::Context> sandbox_;
};

TEST_F(GlobalInterceptors, TheGlobalProxyIsWhatScriptSees) {
  v8::Local<v8::Object> proxy = sandbox_->Global();
  EXPECT_TRUE(proxy == sandbox_->Global());
  EXPECT_EQ(Inside("var f = function () { return this; };"
                   "[this === globalThis, f() === globalThis, (0, eval)('this') === this,"
                   " Object.getPrototypeOf(globalThis) === Object.prototype].join()"),
            "true,true,true,true");
  // Each context has its own builtins. The && gives the name just when the two constructors
  // differ, so one string checks both facts.
  EXPECT_EQ(Outside("inner.Array !== Array && inner.Array.name"), "Array");
  EXPECT_TRUE(proxy->CreationContext() == sandbox_);
  EXPECT_TRUE(proxy->IsObject() && !proxy->IsProxy());
}

TEST_F(GlobalInterceptors, FreeNamesGoThroughTheGetterAndFallBackToBuiltins) {
  // The last statement changes the main context's Object.prototype, which is the prototype of the
  // backing object and not of the sandbox's global.
  Eval("backing.x = 1; backing.Array = 'shadowed'; Object.prototype.inherited = 'p';");
  EXPECT_EQ(Inside("[x, globalThis.x, this[`x`], typeof x, Array, typeof Object].join()"),
            "1,1,1,number,shadowed,function");
  // Changes made outside show at once: nothing is copied.
  Eval("backing.x = 2");
  EXPECT_EQ(Inside("x + ',' + ('x' in globalThis) + ',' + typeof missing"), "2,true,undefined");
  // A name found neither in the backing object nor on the real global must still be an unresolved
  // reference; a getter that answered undefined would hide the error.
  EXPECT_EQ(Inside("try { missing; 'no' } catch (e) { e instanceof ReferenceError }"), "true");
  // Found through the backing object's prototype chain, since the sandbox's own Object.prototype
  // has no such property.
  EXPECT_EQ(Inside("inherited"), "p");
}

TEST_F(GlobalInterceptors, DeclarationsAndAssignmentsReachTheInterceptors) {
  EXPECT_EQ(Inside("var v = 1; function f() { return 'f'; } bare = 3; this.viaThis = 4;"
                   "globalThis.viaGlobal = 5; let lexical = 6; [v, f(), bare].join()"),
            "1,f,3");
  // A let binding lives in the context's script scope and not on the global object, so no
  // interceptor hears of it and 'lexical' is missing here.
  EXPECT_EQ(Outside("[backing.v, backing.f(), backing.bare, backing.viaThis, backing.viaGlobal,"
                    " 'lexical' in backing].join()"),
            "1,f,3,4,5,false");
  // The interceptors also let the values through to the real global.
  EXPECT_EQ(Inside("Object.getOwnPropertyNames(globalThis).includes('bare')"), "true");
  // Declarations come as definitions, stores by a bare name as stores to the global itself.
  std::vector<std::string> expected = {"define v",        "define f",    "set v",
                                       "set bare (bare)", "set viaThis", "set viaGlobal"};
  // Both declarations are set up before the first statement runs, hence two defines ahead of "set
  // v". The function's value comes with its definition, so f has no store of its own. Reads and
  // key listings are not logged.
  EXPECT_EQ(log_, expected);
  // Lexical declarations persist between scripts of one context.
  EXPECT_EQ(Inside("lexical + 1"), "7");
  // A let inside eval is local to that eval, so it does not clash with the script's `lexical` and
  // nothing is thrown.
  EXPECT_EQ(Inside("try { eval('let lexical = 1'); 'no' } catch (e) { e.name }"), "no");
}

TEST_F(GlobalInterceptors, DefinitionsDeletionsAndKeys) {
  EXPECT_EQ(Inside("Object.defineProperty(globalThis, 'acc', { get() { return 'got'; } });"
                   "acc"),
            "got");
  EXPECT_EQ(Outside("typeof Object.getOwnPropertyDescriptor(backing, 'acc').get"), "function");
  Eval(
      "Object.defineProperty(backing, 'fixed', { value: 1, configurable: false });"
      "backing.gone = 1;");
  // `gone` must vanish from both objects, or the `in` test would still find it. `fixed` is refused
  // by Deleter, which in sloppy mode makes the expression false instead of throwing, and its value
  // stays readable.
  EXPECT_EQ(Inside("[delete globalThis.gone, 'gone' in globalThis, delete globalThis.fixed,"
                   " fixed].join()"),
            "true,false,false,1");
  // The attributes are those of the backing object, where defineProperty left the unnamed ones
  // false; they arrive through Descriptor.
  EXPECT_EQ(Inside("JSON.stringify(Object.getOwnPropertyDescriptor(globalThis, 'fixed'))"),
            "{\"value\":1,\"writable\":false,\"enumerable\":false,\"configurable\":false}");
  Eval("backing.listed = 1");
  EXPECT_EQ(Inside("Object.keys(globalThis).includes('listed')"), "true");
}

TEST_F(GlobalInterceptors, IndexedRequestsUseTheIndexedHandler) {
  // Index 1 was not stored, so IndexedGetter leaves it unanswered and typeof gives "undefined",
  // joined directly to "zero".
  EXPECT_EQ(Inside("this[0] = 'zero'; this[0] + typeof this[1]"), "zeroundefined");
  EXPECT_EQ(Outside("backing[0]"), "zero");
}

TEST_F(GlobalInterceptors, AnInterceptedStoreStopsThere) {
  // Had the store gone on to the real global, typeof would say "number" even with the backing
  // object untouched.
  EXPECT_EQ(Inside("globalThis.vetoed = 1; typeof vetoed"), "undefined");
  EXPECT_EQ(Outside("'vetoed' in backing"), "false");
}

TEST_F(GlobalInterceptors, ScriptsOfOtherContextsRunWithTheInterceptors) {
  // Compiled while the main context is current and bound to no context, so the lookup of x has to
  // be decided at each run: "number" in the sandbox, "undefined" in the main context.
  v8::ScriptCompiler::Source source(Str("var fromMain = typeof x; fromMain"));
  v8::Local<v8::UnboundScript> unbound =
      v8::ScriptCompiler::CompileUnboundScript(isolate_, &source).ToLocalChecked();
  Eval("backing.x = 1");
  // The second pass runs the same compiled script again, now with fromMain already declared.
  for (int i = 0; i < 2; i++) {
    v8::Context::Scope scope(sandbox_);
    v8::Local<v8::Value> result = unbound->BindToCurrentContext()->Run(sandbox_).ToLocalChecked();
    EXPECT_EQ(Utf8(result), "number");
  }
  EXPECT_EQ(Outside("backing.fromMain"), "number");
  // The same script still runs plainly in the main context.
  EXPECT_EQ(Utf8(unbound->BindToCurrentContext()->Run(context_).ToLocalChecked()), "undefined");
  // This is the string the main context's run stored in its own fromMain; without that variable
  // the read would throw. The sandbox's "number" has not leaked across.
  EXPECT_EQ(Outside("fromMain"), "undefined");
}

TEST_F(GlobalInterceptors, FunctionsSeeExtensionsAndTheContextsNames) {
  Eval("backing.fromSandbox = 'sandbox'");
  v8::Local<v8::Object> extension = Eval("({ fromExtension: 'extension' })").As<v8::Object>();
  v8::Local<v8::String> params[] = {Str("a")};
  v8::ScriptCompiler::Source source(Str("return [a, fromExtension, fromSandbox].join()"));
  v8::Local<v8::Function> fn;
  {
    v8::Context::Scope scope(sandbox_);
    // The extension object acts like a `with` scope around the body. The three names therefore
    // come from three places: the parameter, the extension, and the sandbox's global through
    // Getter.
    fn = v8::ScriptCompiler::CompileFunctionInContext(sandbox_, &source, 1, params, 1, &extension)
             .ToLocalChecked();
  }
  v8::Local<v8::Value> arg = Str("arg");
  // Called with the main context, yet fromSandbox still resolves, because a function looks up free
  // names in the context it was compiled for.
  EXPECT_EQ(Utf8(fn->Call(context_, v8::Undefined(isolate_), 1, &arg).ToLocalChecked()),
            "arg,extension,sandbox");
}

TEST_F(GlobalInterceptors, ContextsAreCollectedWithTheirBackingObjects) {
  struct Watch {
    v8::Global<v8::Context> handle;
    bool collected = false;
  } watch;
  {
    // The local handles would keep the context alive, so they must be gone before the collections
    // below. What remains is a cycle: the embedder slot points to the backing object, which Setter
    // gave the global proxy as `kept`.
    v8::HandleScope inner(isolate_);
    v8::Local<v8::Object> backing = v8::Object::New(isolate_);
    v8::Local<v8::Context> context = MakeContext(backing);
    // The backing object and the context keep each other alive, and no more.
    RunIn(context, "var kept = globalThis;");
    watch.handle.Reset(isolate_, context);
    // V8 requires the weak callback to reset its handle. It gets the address of `watch`, which
    // therefore sits outside the inner scope and outlives the loop.
    watch.handle.SetWeak(
        &watch,
        [](const v8::WeakCallbackInfo<Watch>& info) {
          info.GetParameter()->collected = true;
          info.GetParameter()->handle.Reset();
        },
        v8::WeakCallbackType::kParameter);
  }
  // One collection may not be enough for the callback to have run, so up to three are tried,
  // stopping at the first success.
  for (int i = 0; i < 3 && !watch.collected; i++) {
    FullGC();
    Eval("0");  // a safe point for the weak callbacks
  }
  EXPECT_TRUE(watch.collected);
}

TEST_F(GlobalInterceptors, AContextKeepsItsGlobalTemplate) {
  v8::Global<v8::Context> kept;
  {
    // The template's handles go with this scope: the context alone holds it.
    v8::HandleScope inner(isolate_);
    v8::Local<v8::Object> backing = v8::Object::New(isolate_);
    backing->Set(context_, Str("x"), v8::Integer::New(isolate_, 5)).Check();
    kept.Reset(isolate_, MakeContext(backing));
  }
  for (int i = 0; i < 3; i++) {
    FullGC();
    Eval("0");
  }
  v8::Local<v8::Value> result;
  // Uses both directions after the collections: the store of y passes through Setter, and x comes
  // back from the backing object through Getter, giving 5 + 2 = 7. Callbacks lost with the
  // template would leave x unresolved and the result empty.
  ASSERT_TRUE(RunIn(kept.Get(isolate_), "y = 2; x + y").ToLocal(&result));
  EXPECT_EQ(Utf8(result), "7");
}

// Compiles function bodies with the fixed parameters a and b in the plain main context, and calls
// them with 40 and 2, so the result tells which body ran: 42 for a sum, 38 for a difference.
class Functions : public EngineTest {
 protected:
  // Compiles with a copy of `cache` when given; *rejected tells what became of it.
  v8::MaybeLocal<v8::Function> Compile(const char* body,
                                       const v8::ScriptCompiler::CachedData* cache = nullptr,
                                       bool* rejected = nullptr, size_t extc = 0,
                                       v8::Local<v8::Object>* ext = nullptr) {
    v8::Local<v8::String> params[] = {Str("a"), Str("b")};
    v8::ScriptOrigin origin(Str("fn.js"), v8::Integer::New(isolate_, 4),
                            v8::Integer::New(isolate_, 0));
    // Source takes ownership of the object it is given and deletes it, so the caller's cache
    // cannot be passed itself. The new object still points at the caller's bytes, which must last
    // through the compilation.
    auto* copy = cache ? new v8::ScriptCompiler::CachedData(cache->data, cache->length) : nullptr;
    v8::ScriptCompiler::Source source(Str(body), origin, copy);
    v8::MaybeLocal<v8::Function> fn = v8::ScriptCompiler::CompileFunctionInContext(
        context_, &source, 2, params, extc, ext,
        cache ? v8::ScriptCompiler::kConsumeCodeCache : v8::ScriptCompiler::kNoCompileOptions);
    // Has to be read here, while `source` still owns the data. Without a cache the answer is
    // false.
    if (rejected != nullptr) *rejected = copy != nullptr && source.GetCachedData()->rejected;
    return fn;
  }
  int32_t Call(v8::Local<v8::Function> fn) {
    v8::Local<v8::Value> args[] = {v8::Integer::New(isolate_, 40), v8::Integer::New(isolate_, 2)};
    return fn->Call(context_, v8::Undefined(isolate_), 2, args)
        .ToLocalChecked()
        ->Int32Value(context_)
        .FromJust();
  }
};

TEST_F(Functions, CodeCacheRoundTripAndRejection) {
  v8::Local<v8::Function> fn = Compile("return a + b").ToLocalChecked();
  std::unique_ptr<v8::ScriptCompiler::CachedData> made(
      v8::ScriptCompiler::CreateCodeCacheForFunction(fn));
  ASSERT_NE(made, nullptr);
  ASSERT_GT(made->length, 0);
  // Starts as true so that the check for false below proves Compile wrote to it.
  bool rejected = true;
  EXPECT_EQ(Call(Compile("return a + b", made.get(), &rejected).ToLocalChecked()), 42);
  EXPECT_FALSE(rejected);
  // A cache for another body is rejected and the body compiles as written.
  EXPECT_EQ(Call(Compile("return a - b", made.get(), &rejected).ToLocalChecked()), 38);
  EXPECT_TRUE(rejected);
  // A script's cache of the wrapped text is no function's cache.
  v8::ScriptCompiler::Source script(Str("(function (a, b) {\nreturn a + b\n})"));
  v8::Local<v8::UnboundScript> unbound =
      v8::ScriptCompiler::CompileUnboundScript(isolate_, &script).ToLocalChecked();
  std::unique_ptr<v8::ScriptCompiler::CachedData> script_cache(
      v8::ScriptCompiler::CreateCodeCache(unbound));
  // The sum is 42 whether the cache is used or not; the flag alone shows that it was turned down.
  EXPECT_EQ(Call(Compile("return a + b", script_cache.get(), &rejected).ToLocalChecked()), 42);
  EXPECT_TRUE(rejected);
}

TEST_F(Functions, BodiesAreFunctionBodiesWithTheirLines) {
  v8::TryCatch try_catch(isolate_);
  // If the body were just pasted between "(function (a, b) {" and "})", this text would close the
  // function early and run its middle part. It has to be a syntax error, and `escaped` must stay
  // undefined.
  EXPECT_TRUE(Compile("}); globalThis.escaped = true; ({").IsEmpty());
  EXPECT_TRUE(try_catch.HasCaught());
  EXPECT_TRUE(Eval("typeof escaped")->Equals(context_, Str("undefined")).FromJust());
  try_catch.Reset();
  EXPECT_TRUE(Compile("\n  throw new Error('line')")
                  .ToLocalChecked()
                  ->Call(context_, v8::Undefined(isolate_), 0, nullptr)
                  .IsEmpty());
  // The throw is on the body's second line, so with the offset of 4 it is reported as 4 + 2 = 6.
  EXPECT_EQ(try_catch.Message()->GetLineNumber(context_).FromJust(), 6);
}

TEST_F(Functions, CachedFunctionsKeepTheirExtensions) {
  v8::Local<v8::Object> ext = Eval("({ c: 1 })").As<v8::Object>();
  v8::Local<v8::Function> fn =
      Compile("return a + b + c", nullptr, nullptr, 1, &ext).ToLocalChecked();
  std::unique_ptr<v8::ScriptCompiler::CachedData> made(
      v8::ScriptCompiler::CreateCodeCacheForFunction(fn));
  ASSERT_NE(made, nullptr);
  v8::Local<v8::Object> other = Eval("({ c: 10 })").As<v8::Object>();
  bool rejected = true;
  // The cache was made with c = 1 and is used with c = 10: 40 + 2 + 10 = 52. A result of 43 would
  // mean the first object had been kept with the code.
  EXPECT_EQ(Call(Compile("return a + b + c", made.get(), &rejected, 1, &other).ToLocalChecked()),
            52);
  EXPECT_FALSE(rejected);
}

bool g_wasm_allowed = true;
bool WasmGate(v8::Local<v8::Context>, v8::Local<v8::String>) {
  return g_wasm_allowed;
}

TEST_F(Functions, WebAssemblyCompilationAsksTheEmbedder) {
  isolate_->SetAllowWasmCodeGenerationCallback(WasmGate);
  const char* compile =
      "try { new WebAssembly.Module(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0])); 'compiled' }"
      " catch (e) { e.name }";
  g_wasm_allowed = true;
  EXPECT_EQ(Utf8(Eval(compile)), "compiled");
  g_wasm_allowed = false;
  // The script returns the name of whatever error was thrown, and the test does not depend on
  // which one it is.
  EXPECT_NE(Utf8(Eval(compile)), "compiled");
  // Code generation from strings is a separate switch.
  g_wasm_allowed = true;
  context_->AllowCodeGenerationFromStrings(false);
  EXPECT_EQ(Utf8(Eval(compile)), "compiled");
}

}  // namespace
