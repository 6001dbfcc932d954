// The module_wrap binding (see module_wrap.h).
#include "module/module_wrap.h"

#include <vector>

#include "binding/binding.h"
#include "core/base_object-inl.h"
#include "core/env-inl.h"
#include "core/util.h"
#include "errors/errors.h"
#include "module/loader.h"
#include "module/module_state.h"
#include "url/url.h"
#include "vm/contextify.h"
#include "vm/watchdog.h"

namespace zelk {
namespace loader {

using v8::Array;
using v8::Context;
using v8::Function;
using v8::FunctionCallbackInfo;
using v8::FunctionTemplate;
using v8::HandleScope;
using v8::Integer;
using v8::IntegrityLevel;
using v8::Isolate;
using v8::Local;
using v8::MaybeLocal;
using v8::Module;
using v8::Object;
using v8::Promise;
using v8::ScriptCompiler;
using v8::ScriptOrigin;
using v8::ScriptOrModule;
using v8::String;
using v8::TryCatch;
using v8::Value;

// Runs an ES module from source text to evaluated code on behalf of script. New compiles the
// source and registers the wrapper in the Environment's module map, Link asks a script resolver
// for a promise per import, Instantiate lets V8 walk the import graph, and Evaluate runs the
// result. ResolveCallback joins the middle steps: it finds the importing wrapper through the
// module map and reads the promises Link cached, so these must be fulfilled before Instantiate.
// The module map also serves the import.meta hook, while import() is passed to a script callback
// kept on the Environment.
ModuleWrap::ModuleWrap(Environment* env, Local<Object> object, Local<Module> module,
                       Local<String> url)
    : BaseObject(env, object), hash_(module->GetIdentityHash()) {
  // The Global handles keep the module and its URL alive after the Local handles of the
  // constructing call are gone.
  module_.Reset(env->isolate(), module);
  url_.Reset(env->isolate(), url);
}

// Takes this wrapper out of the module map, which holds raw pointers and would otherwise hand a
// dangling one to GetFromModule. Different modules may share an identity hash, so the entry is
// matched by pointer; erasing by key would also drop the others.
ModuleWrap::~ModuleWrap() {
  auto& modules = ModuleState::Get(env())->hash_to_module_map;
  auto range = modules.equal_range(hash_);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second == this) {
      // erase invalidates the iterator, so the loop has to end here; New adds one entry per
      // wrapper, so there is nothing further to find.
      modules.erase(it);
      break;
    }
  }
}

// Counts the handles, not what they refer to: three cached promises add three times the size of
// one Global, and the specifier strings used as keys are left out.
void ModuleWrap::MemoryInfo(MemoryTracker* tracker) const {
  tracker->TrackThis(this, sizeof(*this));
  tracker->TrackFieldWithSize("url", sizeof(url_));
  tracker->TrackFieldWithSize("resolve_cache", resolve_cache_.size() * sizeof(v8::Global<Promise>));
}

// The identity hash only narrows the search, as it is not unique. Each wrapper in the bucket is
// compared by its module handle, and null means that no live wrapper holds this module.
ModuleWrap* ModuleWrap::GetFromModule(Environment* env, Local<Module> module) {
  auto range = ModuleState::Get(env)->hash_to_module_map.equal_range(module->GetIdentityHash());
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second->module_ == module) return it->second;
  }
  return nullptr;
}

namespace {

// The context of a `new ModuleWrap` with five arguments (undefined: the new object's own).
Local<Context> ContextArgument(Environment* env, Local<Object> that, Local<Value> value) {
  // Only undefined selects the default. Null or another non-object stops the process at the CHECK
  // below.
  if (value->IsUndefined()) return that->CreationContext();
  CHECK(value->IsObject());
  contextify::ContextifyContext* sandbox =
      contextify::ContextifyContext::ContextFromContextifiedSandbox(env, value.As<Object>());
  // An object that was never contextified has no context to compile in, so it fails here and does
  // not fall back to the main context.
  CHECK_NOT_NULL(sandbox);
  return sandbox->context();
}

// Compile and instantiate errors carry their source line; the caught exception is rethrown.
void DecorateAndRethrow(Environment* env, TryCatch* try_catch) {
  // Either handle can be empty, for example when execution was terminated; then there is no source
  // line to attach and the exception goes on undecorated.
  if (!try_catch->Exception().IsEmpty() && !try_catch->Message().IsEmpty()) {
    AppendExceptionLine(env, try_catch->Exception(), try_catch->Message(), MODULE_ERROR);
  }
  // Without this the TryCatch would swallow the exception when it goes out of scope, and script
  // would see a call that returned normally.
  try_catch->ReThrow();
}

}  // namespace

// new ModuleWrap(source, url[, context, lineOffset, columnOffset])
void ModuleWrap::New(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  Isolate* isolate = env->isolate();
  // Calling ModuleWrap without `new` stops the process, as do wrong argument types: these are
  // CHECKs and not exceptions, so the calling script must pass valid values.
  CHECK(args.IsConstructCall());
  Local<Object> that = args.This();
  const int argc = args.Length();
  CHECK_GE(argc, 2);
  CHECK(args[0]->IsString());
  Local<String> source_text = args[0].As<String>();
  CHECK(args[1]->IsString());
  Local<String> url = args[1].As<String>();

  // Defaults for the short form: the new object's own context and no offsets.
  Local<Context> context = that->CreationContext();
  Local<Integer> line_offset = Integer::New(isolate, 0);
  Local<Integer> column_offset = Integer::New(isolate, 0);
  // Only exactly five arguments select the long form. With three or four, the extra ones are not
  // read and the defaults above stay in force.
  if (argc == 5) {
    context = ContextArgument(env, that, args[2]);
    CHECK(args[3]->IsNumber());
    line_offset = args[3].As<Integer>();
    CHECK(args[4]->IsNumber());
    column_offset = args[4].As<Integer>();
  }

  ShouldNotAbortOnUncaughtScope no_abort_scope(env);
  TryCatch try_catch(isolate);
  Local<Module> module;
  {
    // The module is compiled inside the chosen context, which is also stored below so that link,
    // instantiate and evaluate use the same one.
    Context::Scope context_scope(context);
    // The final True marks the source as a module, which CompileModule requires. `url` becomes the
    // resource name, which ImportModuleDynamically later passes to script as the referrer of an
    // import().
    ScriptOrigin origin(url, line_offset, column_offset, v8::False(isolate), Local<Integer>(),
                        Local<Value>(), v8::False(isolate), v8::False(isolate), v8::True(isolate));
    ScriptCompiler::Source source(source_text, origin);
    if (!ScriptCompiler::CompileModule(isolate, &source).ToLocal(&module)) {
      DecorateAndRethrow(env, &try_catch);
      return;
    }
  }

  // Has to come before the object is frozen below, since a frozen object takes no new properties.
  if (that->Set(env->context(), env->url_string(), url).IsNothing()) return;
  // Created only after compilation succeeded, so a module with a syntax error leaves no wrapper
  // and no map entry behind.
  ModuleWrap* obj = new ModuleWrap(env, that, module, url);
  obj->context_.Reset(isolate, context);
  // From here on GetFromModule can find the wrapper. ResolveCallback depends on this entry for
  // each module that imports something.
  ModuleState::Get(env)->hash_to_module_map.emplace(obj->hash_, obj);
  // `url` and the object's shape stay as they are.
  USE(that->SetIntegrityLevel(env->context(), IntegrityLevel::kFrozen));
  args.GetReturnValue().Set(that);
}

// link(resolver): the resolver's promise for each import, or undefined once linked.
void ModuleWrap::Link(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  Isolate* isolate = args.GetIsolate();
  CHECK_EQ(args.Length(), 1);
  CHECK(args[0]->IsFunction());
  Local<Object> that = args.This();
  ModuleWrap* obj;
  ASSIGN_OR_RETURN_UNWRAP(&obj, that);
  // A second call returns undefined without calling the resolver again.
  if (obj->linked_) return;
  // Set before the resolver runs, so a link() call made from inside the resolver also returns at
  // once. It stays set if the resolver throws or returns something other than a promise.
  obj->linked_ = true;

  Local<Function> resolver = args[0].As<Function>();
  Local<Context> context = obj->context_.Get(isolate);
  Local<Module> module = obj->module_.Get(isolate);
  // A module without imports gives 0: the resolver is not called and the result is an empty array.
  const int count = module->GetModuleRequestsLength();
  Local<Array> promises = Array::New(isolate, count);
  for (int i = 0; i < count; i++) {
    Local<String> specifier = module->GetModuleRequest(i);
    Local<Value> argv[] = {specifier};
    Local<Value> result;
    // An exception from the resolver stays pending and reaches the caller of link(); the remaining
    // imports are not requested.
    if (!resolver->Call(context, that, 1, argv).ToLocal(&result)) return;
    if (!result->IsPromise()) {
      env->ThrowError("linking error, expected resolver to return a promise");
      return;
    }
    Local<Promise> promise = result.As<Promise>();
    // Keyed by the specifier text exactly as written in the source, because ResolveCallback looks
    // it up by the same text. Should a specifier come up twice, the later promise replaces the
    // earlier one.
    obj->resolve_cache_[*Utf8Value(isolate, specifier)].Reset(isolate, promise);
    // The array keeps the order of the module's requests, and script can wait on it before calling
    // instantiate().
    if (promises->Set(context, i, promise).IsNothing()) return;
  }
  args.GetReturnValue().Set(promises);
}

// V8 calls ResolveCallback synchronously for the imports it meets, in this module and in its
// dependencies, so the whole graph has to be linked and its promises fulfilled beforehand.
void ModuleWrap::Instantiate(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  Isolate* isolate = args.GetIsolate();
  ModuleWrap* obj;
  ASSIGN_OR_RETURN_UNWRAP(&obj, args.This());
  Local<Context> context = obj->context_.Get(isolate);
  Local<Module> module = obj->module_.Get(isolate);
  TryCatch try_catch(isolate);
  v8::Maybe<bool> ok = module->InstantiateModule(context, ResolveCallback);
  // The promises are only needed until now, whether or not it worked.
  obj->resolve_cache_.clear();
  // Errors thrown by ResolveCallback arrive here too, since V8 passes them out of
  // InstantiateModule.
  if (ok.IsNothing() || try_catch.HasCaught()) DecorateAndRethrow(env, &try_catch);
}

// The module of `referrer`'s resolved import `specifier`; failures are plain Errors.
MaybeLocal<Module> ModuleWrap::ResolveCallback(Local<Context> context, Local<String> specifier,
                                               Local<Module> referrer) {
  Environment* env = Environment::GetCurrent(context);
  CHECK_NOT_NULL(env);
  Isolate* isolate = env->isolate();
  // Tells two failures apart: no wrapper with this hash at all, or, further down, wrappers with
  // the same hash of which none holds this module.
  if (ModuleState::Get(env)->hash_to_module_map.count(referrer->GetIdentityHash()) == 0) {
    env->ThrowError("linking error, unknown module");
    return MaybeLocal<Module>();
  }
  ModuleWrap* dependent = GetFromModule(env, referrer);
  if (dependent == nullptr) {
    env->ThrowError("linking error, null dep");
    return MaybeLocal<Module>();
  }
  auto cached = dependent->resolve_cache_.find(*Utf8Value(isolate, specifier));
  // Reached when the importing module was not linked, or when its link() stopped before this
  // specifier.
  if (cached == dependent->resolve_cache_.end()) {
    env->ThrowError("linking error, not in local cache");
    return MaybeLocal<Module>();
  }
  Local<Promise> promise = cached->second.Get(isolate);
  // V8 needs the module now and cannot wait, so a pending promise is as much an error as a
  // rejected one.
  if (promise->State() != Promise::kFulfilled) {
    env->ThrowError("linking error, dependency promises must be resolved on instantiate");
    return MaybeLocal<Module>();
  }
  Local<Value> value = promise->Result();
  // The object test must come first because the cast relies on it, and the template test must
  // precede the unwrapping below, which takes the object's native part to be a ModuleWrap.
  if (!value->IsObject() ||
      !env->module_wrap_constructor_template()->HasInstance(value.As<Object>())) {
    env->ThrowError("linking error, expected a valid module object from resolver");
    return MaybeLocal<Module>();
  }
  ModuleWrap* module;
  ASSIGN_OR_RETURN_UNWRAP(&module, value.As<Object>(), MaybeLocal<Module>());
  return module->module_.Get(isolate);
}

// evaluate(timeout, breakOnSigint): undefined (modules have no completion value here).
void ModuleWrap::Evaluate(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  Isolate* isolate = env->isolate();
  ModuleWrap* obj;
  ASSIGN_OR_RETURN_UNWRAP(&obj, args.This());
  Local<Context> context = obj->context_.Get(isolate);
  Local<Module> module = obj->module_.Get(isolate);

  CHECK_EQ(args.Length(), 2);
  CHECK(args[0]->IsNumber());
  // The CHECK above guarantees a number, whose conversion runs no script and cannot throw, so
  // FromJust is valid.
  int64_t timeout = args[0]->IntegerValue(env->context()).FromJust();
  CHECK(args[1]->IsBoolean());
  bool break_on_sigint = args[1]->IsTrue();

  ShouldNotAbortOnUncaughtScope no_abort_scope(env);
  TryCatch try_catch(isolate);
  bool timed_out = false;
  bool received_signal = false;
  MaybeLocal<Value> result;
  RunUnderWatchdogs(isolate, timeout, break_on_sigint, &timed_out, &received_signal,
                    [&] { result = module->Evaluate(context); });

  // The termination must be cancelled first, or script could not go on to handle the error.
  // ThrowError then lands in the try_catch above, and the HasCaught branch rethrows it. If both
  // flags are set, the timeout message is used.
  if (timed_out || received_signal) {
    // A watchdog of this run ended it: that becomes an error the caller can catch.
    isolate->CancelTerminateExecution();
    env->ThrowError(timed_out ? "Script execution timed out." : "Script execution interrupted.");
  }
  if (try_catch.HasCaught()) {
    try_catch.ReThrow();
    return;
  }
  Local<Value> value;
  // The handle is empty when evaluation gave no value; the return value is then left at undefined.
  if (result.ToLocal(&value)) args.GetReturnValue().Set(value);
}

void ModuleWrap::Namespace(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  ModuleWrap* obj;
  ASSIGN_OR_RETURN_UNWRAP(&obj, args.This());
  Local<Module> module = obj->module_.Get(env->isolate());
  // The namespace exists only once instantiation is done. All other states, kErrored included, end
  // in the exception below.
  switch (module->GetStatus()) {
    case Module::kInstantiated:
    case Module::kEvaluating:
    case Module::kEvaluated:
      args.GetReturnValue().Set(module->GetModuleNamespace());
      return;
    default:
      env->ThrowError("cannot get namespace, Module has not been instantiated");
  }
}

// Returns V8's status number, to be compared with the constants that Initialize puts on the
// binding.
void ModuleWrap::GetStatus(const FunctionCallbackInfo<Value>& args) {
  ModuleWrap* obj;
  ASSIGN_OR_RETURN_UNWRAP(&obj, args.This());
  args.GetReturnValue().Set(obj->module_.Get(args.GetIsolate())->GetStatus());
}

// The exception is meaningful only in the kErrored state, so script should ask getStatus() first.
void ModuleWrap::GetError(const FunctionCallbackInfo<Value>& args) {
  ModuleWrap* obj;
  ASSIGN_OR_RETURN_UNWRAP(&obj, args.This());
  args.GetReturnValue().Set(obj->module_.Get(args.GetIsolate())->GetException());
}

// Reads the requests straight from the compiled module, so it works before link() and does not
// call a resolver.
void ModuleWrap::GetStaticDependencySpecifiers(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  ModuleWrap* obj;
  ASSIGN_OR_RETURN_UNWRAP(&obj, args.This());
  Local<Module> module = obj->module_.Get(env->isolate());
  const int count = module->GetModuleRequestsLength();
  Local<Array> specifiers = Array::New(env->isolate(), count);
  for (int i = 0; i < count; i++) {
    if (specifiers->Set(env->context(), i, module->GetModuleRequest(i)).IsNothing()) return;
  }
  args.GetReturnValue().Set(specifiers);
}

// resolve(specifier, parentURL): the URL object of the file the native resolver finds.
void ModuleWrap::Resolve(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  Isolate* isolate = env->isolate();
  CHECK_EQ(args.Length(), 2);
  CHECK(args[0]->IsString());
  CHECK(args[1]->IsString());
  const std::string specifier = *Utf8Value(isolate, args[0]);
  const std::string parent_text = *Utf8Value(isolate, args[1]);
  url::URL parent(parent_text);
  // The parent is the base for relative specifiers, so it has to be an absolute URL; a bare path
  // such as /a/b.mjs fails to parse and is refused here.
  if (parent.flags() & url::URL_FLAGS_FAILED) {
    isolate->ThrowException(ERR_INVALID_ARG_TYPE(isolate, "second argument is not a URL string"));
    return;
  }
  std::optional<url::URL> found = loader::Resolve(env, specifier, parent, CheckMain);
  // The native resolver reports a miss as an empty optional without throwing, so the exception for
  // script is made here.
  if (!found || (found->flags() & url::URL_FLAGS_FAILED)) {
    const std::string message = "Cannot find module " + specifier;
    isolate->ThrowException(ERR_MISSING_MODULE(isolate, message.c_str()));
    return;
  }
  args.GetReturnValue().Set(found->ToObject(env));
}

// ----- import() and import.meta -----

MaybeLocal<Promise> ModuleWrap::ImportModuleDynamically(Local<Context> context,
                                                        Local<ScriptOrModule> referrer,
                                                        Local<String> specifier) {
  Isolate* isolate = context->GetIsolate();
  Environment* env = Environment::GetCurrent(context);
  CHECK_NOT_NULL(env);
  // The returned promise has to outlive this scope, so both successful exits pass it through
  // Escape.
  v8::EscapableHandleScope handle_scope(isolate);
  // Code running in another context, such as a contextified sandbox, gets a rejected promise and
  // no synchronous throw, so import() fails there the way its callers expect. The script callback
  // is not called.
  if (context != env->context()) {
    Local<Promise::Resolver> resolver;
    if (!Promise::Resolver::New(context).ToLocal(&resolver)) return MaybeLocal<Promise>();
    Local<Value> error =
        v8::Exception::Error(Latin1String(isolate, "import() called outside of main context"));
    if (resolver->Reject(context, error).IsNothing()) return MaybeLocal<Promise>();
    return handle_scope.Escape(resolver->GetPromise());
  }
  Local<Function> callback = env->import_module_dynamically_callback();
  Local<Value> argv[] = {referrer->GetResourceName(), specifier};
  Local<Value> result;
  // An empty result means the callback threw; the exception stays pending for V8.
  if (!callback->Call(context, v8::Undefined(isolate), arraysize(argv), argv).ToLocal(&result)) {
    return MaybeLocal<Promise>();
  }
  // The callback must return a promise. Any other value stops the process.
  CHECK(result->IsPromise());
  return handle_scope.Escape(result.As<Promise>());
}

void ModuleWrap::SetImportModuleDynamicallyCallback(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  CHECK_EQ(args.Length(), 1);
  CHECK(args[0]->IsFunction());
  // Stored before the hook is installed, so that V8 cannot call ImportModuleDynamically while the
  // callback is still unset. A later call replaces the callback.
  env->set_import_module_dynamically_callback(args[0].As<Function>());
  env->isolate()->SetHostImportModuleDynamicallyCallback(ImportModuleDynamically);
}

void ModuleWrap::HostInitializeImportMetaObjectCallback(Local<Context> context,
                                                        Local<Module> module, Local<Object> meta) {
  Environment* env = Environment::GetCurrent(context);
  CHECK_NOT_NULL(env);
  ModuleWrap* wrap = GetFromModule(env, module);
  // A module that was not created through ModuleWrap has no entry in the map; its import.meta
  // object stays as V8 made it.
  if (wrap == nullptr) return;
  Local<Function> callback = env->initialize_import_meta_callback();
  // The callback gets the wrapper object and fills `meta` in place; its return value is ignored.
  Local<Value> argv[] = {wrap->object(), meta};
  USE(callback->Call(context, v8::Undefined(env->isolate()), arraysize(argv), argv));
}

void ModuleWrap::SetInitializeImportMetaObjectCallback(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  CHECK_EQ(args.Length(), 1);
  CHECK(args[0]->IsFunction());
  env->set_initialize_import_meta_callback(args[0].As<Function>());
  env->isolate()->SetHostInitializeImportMetaObjectCallback(HostInitializeImportMetaObjectCallback);
}

// Builds the ModuleWrap class and the binding's functions and constants on `target`.
void ModuleWrap::Initialize(Local<Object> target, Local<Value> unused, Local<Context> context,
                            void* priv) {
  Environment* env = Environment::GetCurrent(context);
  Isolate* isolate = env->isolate();
  Local<FunctionTemplate> tpl = env->NewFunctionTemplate(New);
  tpl->SetClassName(Latin1Internalized(isolate, "ModuleWrap"));
  // The internal field holds the pointer to the native object, which the methods read when they
  // unwrap `this`.
  tpl->InstanceTemplate()->SetInternalFieldCount(1);
  env->SetProtoMethod(tpl, "link", Link);
  env->SetProtoMethod(tpl, "instantiate", Instantiate);
  env->SetProtoMethod(tpl, "evaluate", Evaluate);
  // The no-side-effect variants are for methods that only read state, which lets the debugger call
  // them during side-effect-free evaluation.
  env->SetProtoMethodNoSideEffect(tpl, "namespace", Namespace);
  env->SetProtoMethodNoSideEffect(tpl, "getStatus", GetStatus);
  env->SetProtoMethodNoSideEffect(tpl, "getError", GetError);
  env->SetProtoMethodNoSideEffect(tpl, "getStaticDependencySpecifiers",
                                  GetStaticDependencySpecifiers);
  // Kept on the Environment so that ResolveCallback can test whether a resolver's result really is
  // a ModuleWrap.
  env->set_module_wrap_constructor_template(tpl);
  target
      ->Set(context, Latin1Internalized(isolate, "ModuleWrap"),
            tpl->GetFunction(context).ToLocalChecked())
      .Check();
  env->SetMethod(target, "resolve", Resolve);
  env->SetMethod(target, "setImportModuleDynamicallyCallback", SetImportModuleDynamicallyCallback);
  env->SetMethod(target, "setInitializeImportMetaObjectCallback",
                 SetInitializeImportMetaObjectCallback);

// Publishes each V8 status under its own name with its numeric value, so that script need not
// hard-code the numbers getStatus() returns.
#define V(name)                                                                                 \
  target->Set(context, Latin1Internalized(isolate, #name), Integer::New(isolate, Module::name)) \
      .Check();
  V(kUninstantiated);
  V(kInstantiating);
  V(kInstantiated);
  V(kEvaluating);
  V(kEvaluated);
  V(kErrored);
#undef V
}

}  // namespace loader

ZELK_MODULE_CONTEXT_AWARE_INTERNAL(module_wrap, loader::ModuleWrap::Initialize)

}  // namespace zelk
