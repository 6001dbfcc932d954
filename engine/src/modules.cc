// ES modules: v8::Module over SpiderMonkey's source text module records, and the isolate's
// import() and import.meta callbacks.
//
// SpiderMonkey's module hooks are per runtime and name a module by its private value. Each
// module's private value is its script record (so its frames and messages read as those of a
// script do), and the layer keeps a state per record id: the module object (weak), its status
// and its import specifiers. What must live exactly as long as the module, its exception and
// the modules its imports resolved to, sits in a WeakMap keyed by the module object.
//
// Status and exception are the layer's own, as the engine has no accessor for either.
// Evaluation walks the graph itself, depth first in the order of each module's imports, and
// asks the engine to evaluate each strongly connected part at its root (a plain module is
// one): the engine then runs a cycle in the order the walk would, and the layer knows which
// modules were on the walk's stack when one threw.
#include <js/Modules.h>
#include <js/Promise.h>
#include <js/Proxy.h>
#include <js/ScriptPrivate.h>
#include <js/SourceText.h>
#include <js/WeakMap.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <unordered_map>
#include <vector>

#include "api_internal.h"
#include "sandbox_mirror.h"
#include "script_internal.h"
#include "templates_internal.h"

namespace v8 {
namespace internal {

struct ModuleState {
  JS::Heap<JSObject*> module;  // weak: the entry goes when the module does
  Module::Status status = Module::kUninstantiated;
  std::vector<std::u16string> requests;
  // The walk of one Evaluate: the module's visit number and the lowest one it reaches.
  uint32_t dfs_index = 0;
  uint32_t dfs_ancestor = 0;
};

// One InstantiateModule call in progress.
struct Instantiation {
  Instantiation(JSContext* cx, Module::ResolveCallback callback, JSObject* global)
      : callback(callback), context(cx, global) {}
  Module::ResolveCallback callback;
  JS::PersistentRootedObject context;  // its context's global
  std::vector<int> graph;              // the modules it instantiates
};

struct ModulesState {
  explicit ModulesState(JSContext* cx) : extras(cx) {}
  std::unordered_map<int, ModuleState> modules;  // by script record id
  // module object -> its extras (kExtrasClass).
  JS::PersistentRootedObject extras;
  std::vector<Instantiation*> instantiations;
  HostImportModuleDynamicallyCallback import_callback = nullptr;
  HostInitializeImportMetaObjectCallback import_meta_callback = nullptr;
};

namespace {

// Extras: slot 0 the exception of an errored module, slot 1 an array of the modules its
// imports resolved to, by request index (made on first need).
enum ExtrasSlot { kExceptionSlot, kResolvedSlot, kExtrasSlotCount };
const JSClass kExtrasClass = {"ModuleExtras", JSCLASS_HAS_RESERVED_SLOTS(kExtrasSlotCount),
                              nullptr,        nullptr,
                              nullptr,        nullptr};

IsolateImpl* IsolateOf(JSContext* cx) {
  return static_cast<IsolateImpl*>(JS_GetContextPrivate(cx));
}

int IdOf(JSObject* module) {
  return ScriptIdOfPrivate(JS::GetModulePrivate(module));
}

ModuleState* ModuleStateOfId(IsolateImpl* isolate, int id) {
  auto it = isolate->modules->modules.find(id);
  return it == isolate->modules->modules.end() ? nullptr : &it->second;
}

ModuleState* ModuleStateOf(IsolateImpl* isolate, JSObject* module) {
  return ModuleStateOfId(isolate, IdOf(module));
}

// The engine's class of module objects, taken from a module made for the purpose (see
// FindEngineClasses below).
std::atomic<const JSClass*> g_module_class{nullptr};

// A value given to the API as a module: a module object the layer compiled.
ModuleState* ModuleStateOfValue(IsolateImpl* isolate, const JS::Value& v) {
  if (!v.isObject() || JS::GetClass(&v.toObject()) != g_module_class.load()) return nullptr;
  return ModuleStateOf(isolate, &v.toObject());
}

void UpdateModuleStates(JSTracer* trc, void* data) {
  ModulesState* state = static_cast<IsolateImpl*>(data)->modules;
  for (auto it = state->modules.begin(); it != state->modules.end();) {
    if (JS_UpdateWeakPointerAfterGC(trc, &it->second.module)) {
      ++it;
    } else {
      it = state->modules.erase(it);
    }
  }
}

// The module's extras, made when `create` asks and there are none; null otherwise (or, with
// an exception pending, when making them failed).
JSObject* ExtrasOf(JSContext* cx, ModulesState* state, JS::HandleObject module, bool create) {
  JS::RootedValue found(cx);
  if (!JS::GetWeakMapEntry(cx, state->extras, module, &found)) return nullptr;
  if (found.isObject()) return &found.toObject();
  if (!create) return nullptr;
  JS::RootedObject extras(cx, JS_NewObject(cx, &kExtrasClass));
  if (!extras) return nullptr;
  JS::RootedValue value(cx, JS::ObjectValue(*extras));
  if (!JS::SetWeakMapEntry(cx, state->extras, module, value)) return nullptr;
  return extras;
}

// The module request `index` of `module` resolved to, or null.
JSObject* ResolvedModule(JSContext* cx, ModulesState* state, JS::HandleObject module,
                         size_t index) {
  JSObject* extras = ExtrasOf(cx, state, module, false);
  if (extras == nullptr) return nullptr;
  JS::Value resolved = JS::GetReservedSlot(extras, kResolvedSlot);
  if (!resolved.isObject()) return nullptr;
  JS::RootedObject array(cx, &resolved.toObject());
  JS::RootedValue dep(cx);
  if (!JS_GetElement(cx, array, static_cast<uint32_t>(index), &dep)) return nullptr;
  return dep.isObject() ? &dep.toObject() : nullptr;
}

bool SetResolvedModule(JSContext* cx, ModulesState* state, ModuleState* referrer,
                       JS::HandleObject module, size_t index, JS::HandleObject dep) {
  JS::RootedObject extras(cx, ExtrasOf(cx, state, module, true));
  if (!extras) return false;
  JS::Value resolved = JS::GetReservedSlot(extras, kResolvedSlot);
  JS::RootedObject array(cx, resolved.isObject() ? &resolved.toObject() : nullptr);
  if (!array) {
    array = JS::NewArrayObject(cx, referrer->requests.size());
    if (!array) return false;
    JS::SetReservedSlot(extras, kResolvedSlot, JS::ObjectValue(*array));
  }
  return JS_SetElement(cx, array, static_cast<uint32_t>(index), dep);
}

void ForgetResolvedModules(JSContext* cx, ModulesState* state, JS::HandleObject module) {
  JSObject* extras = ExtrasOf(cx, state, module, false);
  if (extras != nullptr) JS::SetReservedSlot(extras, kResolvedSlot, JS::UndefinedValue());
}

// ----- Instantiation -----

int RequestIndex(JSContext* cx, const ModuleState& state, JSString* specifier) {
  std::u16string text = CopySource(cx, specifier);
  auto it = std::find(state.requests.begin(), state.requests.end(), text);
  return it == state.requests.end() ? -1 : static_cast<int>(it - state.requests.begin());
}

void JoinGraph(Instantiation* active, ModuleState* state, int id) {
  if (state->status != Module::kUninstantiated) return;
  state->status = Module::kInstantiating;
  active->graph.push_back(id);
}

// Asks the embedder's callback for the module `specifier` of `referrer` names.
JSObject* CallResolveCallback(IsolateImpl* isolate, Instantiation* active,
                              JS::HandleObject referrer, JS::HandleString specifier) {
  JSContext* cx = isolate->cx;
  JS::RootedObject dep(cx);
  {
    CallbackScope scope(isolate);
    Local<Module> result;
    if (active
            ->callback(ContextFromGlobal(isolate, active->context),
                       FromJS<String>(isolate, specifier.get()),
                       FromJS<Module>(isolate, referrer.get()))
            .ToLocal(&result)) {
      dep = &ToJS(result).toObject();
    }
  }
  if (!dep && !JS_IsExceptionPending(cx) && !isolate->terminating) {
    JS_ReportErrorASCII(cx, "The module resolver found no module");
  }
  return dep;
}

// The engine's resolve hook: the answer kept from an earlier instantiation, or the callback's.
JSObject* ResolveHook(JSContext* cx, JS::HandleValue referencing_private,
                      JS::HandleObject module_request) {
  IsolateImpl* isolate = IsolateOf(cx);
  ModulesState* state = isolate->modules;
  int referrer_id = ScriptIdOfPrivate(referencing_private);
  ModuleState* referrer = ModuleStateOfId(isolate, referrer_id);
  JS::RootedString specifier(cx, JS::GetModuleRequestSpecifier(cx, module_request));
  if (referrer == nullptr || !specifier) {
    if (!JS_IsExceptionPending(cx)) JS_ReportErrorASCII(cx, "import outside of a module");
    return nullptr;
  }
  JS::RootedObject module(cx, referrer->module);
  int index = RequestIndex(cx, *referrer, specifier);
  if (index < 0) {
    JS_ReportErrorASCII(cx, "The module has no such import");
    return nullptr;
  }
  JS::RootedObject dep(cx, ResolvedModule(cx, state, module, index));
  if (dep) return dep;
  if (JS_IsExceptionPending(cx)) return nullptr;
  if (state->instantiations.empty()) {
    JS_ReportErrorASCII(cx, "The module is not instantiated");
    return nullptr;
  }
  Instantiation* active = state->instantiations.back();
  dep = CallResolveCallback(isolate, active, module, specifier);
  if (!dep) return nullptr;
  ModuleState* dep_state = ModuleStateOfValue(isolate, JS::ObjectValue(*dep));
  if (dep_state == nullptr) {
    JS_ReportErrorASCII(cx, "The module resolver returned something other than a module");
    return nullptr;
  }
  JoinGraph(active, dep_state, IdOf(dep));
  // The callback may have collected garbage: find the referrer's state again.
  referrer = ModuleStateOfId(isolate, referrer_id);
  if (referrer == nullptr || !SetResolvedModule(cx, state, referrer, module, index, dep)) {
    return nullptr;
  }
  return dep;
}

// ----- Evaluation -----

struct EvaluationWalk {
  std::vector<int> stack;
  uint32_t next_index = 0;
};

bool ThrowStoredException(JSContext* cx, ModulesState* state, JS::HandleObject module) {
  JS::RootedValue exception(cx);
  if (JSObject* extras = ExtrasOf(cx, state, module, false)) {
    exception = JS::GetReservedSlot(extras, kExceptionSlot);
  }
  if (JS_IsExceptionPending(cx)) return false;
  JS_SetPendingException(cx, exception);
  return false;
}

// Runs the strongly connected part rooted at `module` (its other members are in it).
bool RunModule(JSContext* cx, JS::HandleObject module) {
  JS::RootedObject global(cx, JS::GetNonCCWObjectGlobal(module));
  RealmScope realm(cx, global);
  JS::RootedValue result(cx);
  // A global that mirrors its sandbox follows it again first, as before a script.
  if (!MirrorSyncAll(cx, global) || !JS::ModuleEvaluate(cx, module, &result)) return false;
  if (!result.isObject()) return true;
  // Without top-level await the evaluation promise is settled already; a rejected one
  // becomes the exception (and never reaches the rejection tracker).
  JS::RootedObject promise(cx, &result.toObject());
  if (!JS::IsPromiseObject(promise) || JS::GetPromiseState(promise) != JS::PromiseState::Rejected)
    return true;
  return JS::ThrowOnModuleEvaluationFailure(cx, promise, JS::ThrowModuleErrorsSync);
}

bool InnerEvaluate(IsolateImpl* isolate, EvaluationWalk* walk, JS::HandleObject module) {
  JSContext* cx = isolate->cx;
  ModulesState* modules = isolate->modules;
  int id = IdOf(module);
  ModuleState* state = ModuleStateOfId(isolate, id);
  if (state == nullptr) {
    JS_ReportErrorASCII(cx, "Unknown module");
    return false;
  }
  switch (state->status) {
    case Module::kEvaluated:
    case Module::kEvaluating:
      return true;
    case Module::kErrored:
      return ThrowStoredException(cx, modules, module);
    case Module::kInstantiated:
      break;
    default:
      JS_ReportErrorASCII(cx, "The module is not instantiated");
      return false;
  }
  state->status = Module::kEvaluating;
  state->dfs_index = state->dfs_ancestor = walk->next_index++;
  walk->stack.push_back(id);
  size_t count = state->requests.size();
  for (size_t i = 0; i < count; i++) {
    JS::RootedObject dep(cx, ResolvedModule(cx, modules, module, i));
    if (!dep) {
      if (!JS_IsExceptionPending(cx)) JS_ReportErrorASCII(cx, "The module is not instantiated");
      return false;
    }
    if (!InnerEvaluate(isolate, walk, dep)) return false;
    ModuleState* dep_state = ModuleStateOf(isolate, dep);
    state = ModuleStateOfId(isolate, id);
    if (dep_state != nullptr && dep_state->status == Module::kEvaluating) {
      state->dfs_ancestor = std::min(state->dfs_ancestor, dep_state->dfs_ancestor);
    }
  }
  if (state->dfs_ancestor != state->dfs_index) return true;
  if (!RunModule(cx, module)) return false;
  // The part is done: its members leave the stack, evaluated.
  while (!walk->stack.empty()) {
    int member = walk->stack.back();
    walk->stack.pop_back();
    if (ModuleState* done = ModuleStateOfId(isolate, member)) done->status = Module::kEvaluated;
    if (member == id) break;
  }
  return true;
}

// After a failed walk, every module still on its stack is errored with the exception
// (undefined when the run was terminated). The exception stays pending.
void RecordError(IsolateImpl* isolate, const EvaluationWalk& walk) {
  JSContext* cx = isolate->cx;
  JS::RootedValue exception(cx);
  JS::RootedObject stack(cx);
  bool pending = JS_IsExceptionPending(cx);
  if (pending) {
    JS::ExceptionStack taken(cx);
    if (JS::StealPendingExceptionStack(cx, &taken)) {
      exception = taken.exception();
      stack = taken.stack();
    }
  }
  for (int id : walk.stack) {
    ModuleState* state = ModuleStateOfId(isolate, id);
    if (state == nullptr) continue;
    state->status = Module::kErrored;
    JS::RootedObject module(cx, state->module);
    JS::RootedObject extras(cx, ExtrasOf(cx, isolate->modules, module, true));
    if (extras) {
      JS::SetReservedSlot(extras, kExceptionSlot, exception);
    } else {
      JS_ClearPendingException(cx);
    }
  }
  if (pending) {
    JS::ExceptionStack rethrow(cx, exception, stack);
    JS::SetPendingExceptionStack(cx, rethrow);
  }
}

// ----- import() and import.meta -----

JSString* ResourceNameOf(JSContext* cx, IsolateImpl* isolate, const JS::Value& private_value) {
  const ScriptRecord* record = FindScript(isolate, ScriptIdOfPrivate(private_value));
  if (record == nullptr) return nullptr;
  return NewStringFromUtf8(cx, record->name.data(), record->name.size());
}

bool RejectWithPending(JSContext* cx, JS::HandleObject promise) {
  JS::RootedValue exception(cx);
  if (!JS_GetPendingException(cx, &exception)) return false;
  JS_ClearPendingException(cx);
  return JS::RejectPromise(cx, promise, exception);
}

// Settles `promise` from the embedder's callback; false (the engine then rejects it with
// the pending exception, if any) only when that fails or the run is being terminated.
bool SettleImport(JSContext* cx, IsolateImpl* isolate, JS::HandleValue referencing_private,
                  JS::HandleObject module_request, JS::HandleObject promise) {
  HostImportModuleDynamicallyCallback callback = isolate->modules->import_callback;
  if (callback == nullptr) {
    JS_ReportErrorASCII(cx, "Not supported");
    return RejectWithPending(cx, promise);
  }
  JS::RootedString specifier(cx, JS::GetModuleRequestSpecifier(cx, module_request));
  if (!specifier) return RejectWithPending(cx, promise);
  JS::RootedValue name(cx);
  if (JSString* text = ResourceNameOf(cx, isolate, referencing_private)) name.setString(text);
  JS::RootedValue settled(cx);
  {
    CallbackScope scope(isolate);
    Local<Context> context = ContextFromGlobal(isolate, JS::CurrentGlobalOrNull(cx));
    Local<Promise> result;
    if (callback(context, FromJS<ScriptOrModule>(isolate, name.get()),
                 FromJS<String>(isolate, specifier.get()))
            .ToLocal(&result)) {
      settled = ToJS(result);
    }
  }
  if (settled.isUndefined()) {
    if (!JS_IsExceptionPending(cx)) {
      if (isolate->terminating) return false;
      JS_ReportErrorASCII(cx, "import() failed");
    }
    return RejectWithPending(cx, promise);
  }
  // Resolving with the callback's promise makes this one follow it.
  return JS::ResolvePromise(cx, promise, settled);
}

bool DynamicImportHook(JSContext* cx, JS::HandleValue referencing_private,
                       JS::HandleObject module_request, JS::HandleObject promise) {
  IsolateImpl* isolate = IsolateOf(cx);
  if (!SettleImport(cx, isolate, referencing_private, module_request, promise)) return false;
  // The engine took a reference to the importing script's record for an import it expects to
  // be finished through FinishDynamicModuleImport, which drops it; the promise is settled
  // here instead. (When the hook fails, the engine drops it itself.)
  int id = ScriptIdOfPrivate(referencing_private);
  if (id != 0) ReleaseScript(isolate, id);
  return true;
}

bool ImportMetaHook(JSContext* cx, JS::HandleValue private_value, JS::HandleObject meta) {
  IsolateImpl* isolate = IsolateOf(cx);
  HostInitializeImportMetaObjectCallback callback = isolate->modules->import_meta_callback;
  ModuleState* state = ModuleStateOfId(isolate, ScriptIdOfPrivate(private_value));
  if (callback == nullptr || state == nullptr) return true;
  JS::RootedObject module(cx, state->module);
  CallbackScope scope(isolate);
  callback(ContextFromGlobal(isolate, JS::CurrentGlobalOrNull(cx)),
           FromJS<Module>(isolate, module.get()), FromJS<Object>(isolate, meta.get()));
  return scope.Succeeded();
}

// The module's import specifiers, in the engine's order (each once).
bool ReadRequests(JSContext* cx, JS::HandleObject module, std::vector<std::u16string>* out) {
  JS::RootedObject requests(cx, JS::GetRequestedModules(cx, module));
  uint32_t length = 0;
  if (!requests || !JS::GetArrayLength(cx, requests, &length)) return false;
  JS::RootedValue request(cx);
  for (uint32_t i = 0; i < length; i++) {
    if (!JS_GetElement(cx, requests, i, &request)) return false;
    JSString* specifier = JS::GetRequestedModuleSpecifier(cx, request);
    if (specifier == nullptr) return false;
    out->push_back(CopySource(cx, specifier));
  }
  return true;
}

[[noreturn]] void ApiCheckFailed(const char* location, const char* message) {
  FatalError(location, message);
}

// Namespace objects are proxies of one handler, which the engine does not name: it is taken
// from the namespace of a module made for the purpose, as is the class of module objects.
std::atomic<const void*> g_namespace_handler{nullptr};

void FindEngineClasses(JSContext* cx) {
  if (g_namespace_handler.load() != nullptr) return;
  JS::CompileOptions options(cx);
  options.setFileAndLine("", 1);
  JS::SourceText<char16_t> text;
  if (!text.init(cx, u"", 0, JS::SourceOwnership::Borrowed)) return;
  JS::RootedObject module(cx, JS::CompileModule(cx, options, text));
  if (module) g_module_class = JS::GetClass(module);
  JSObject* ns =
      module && JS::ModuleInstantiate(cx, module) ? JS::GetModuleNamespace(cx, module) : nullptr;
  if (ns != nullptr && js::IsProxy(ns)) g_namespace_handler = js::GetProxyHandler(ns);
}

}  // namespace

bool IsModuleNamespace(JSObject* obj) {
  return js::IsProxy(obj) && js::GetProxyHandler(obj) == g_namespace_handler.load();
}

void InitializeModules(IsolateImpl* isolate) {
  JSContext* cx = isolate->cx;
  isolate->modules = new ModulesState(cx);
  {
    AnyRealmScope realm(isolate);
    isolate->modules->extras = JS::NewWeakMapObject(cx);
    if (!isolate->modules->extras) FatalError("v8::Isolate::New", "no module state");
    FindEngineClasses(cx);
    JS_ClearPendingException(cx);
  }
  JSRuntime* rt = JS_GetRuntime(cx);
  JS::SetModuleResolveHook(rt, ResolveHook);
  JS::SetModuleDynamicImportHook(rt, DynamicImportHook);
  JS::SetModuleMetadataHook(rt, ImportMetaHook);
  JS_AddWeakPointerZonesCallback(cx, UpdateModuleStates, isolate);
}

void DisposeModules(IsolateImpl* isolate) {
  if (isolate->modules == nullptr) return;
  JS_RemoveWeakPointerZonesCallback(isolate->cx, UpdateModuleStates);
  delete isolate->modules;
  isolate->modules = nullptr;
}

}  // namespace internal

using internal::IsolateImpl;
using internal::ModuleState;

MaybeLocal<Module> ScriptCompiler::CompileModule(Isolate* isolate, Source* source) {
  if (!source->GetResourceOptions().IsModule()) {
    internal::ApiCheckFailed("v8::ScriptCompiler::CompileModule",
                             "Invalid ScriptOrigin: is_module must be true");
  }
  IsolateImpl* impl = internal::Impl(isolate);
  JSContext* cx = impl->cx;
  internal::AnyRealmScope realm(impl);
  int id = internal::RegisterScript(impl, internal::CompilerAccess::Record(cx, *source));
  const internal::ScriptRecord* record = internal::FindScript(impl, id);
  JS::CompileOptions options(cx);
  internal::FillCompileOptions(*record, &options);
  options.topLevelAwait = false;
  JS::SourceText<char16_t> text;
  JS::RootedObject module(cx);
  if (text.init(cx, record->source().data(), record->source().size(),
                JS::SourceOwnership::Borrowed)) {
    module = JS::CompileModule(cx, options, text);
  }
  std::vector<std::u16string> requests;
  if (!module || !internal::ReadRequests(cx, module, &requests)) {
    internal::HandleApiFailure(impl);
    return MaybeLocal<Module>();
  }
  // The record lives as long as the module refers to it.
  JS::SetModulePrivate(module, JS::PrivateValue(const_cast<internal::ScriptRecord*>(record)));
  ModuleState& state = impl->modules->modules[id];
  state.module = module;
  state.requests = std::move(requests);
  return internal::FromJS<Module>(impl, module.get());
}

Local<Value> ScriptOrModule::GetResourceName() {
  return internal::HandleAccess::Make<Value>(internal::SlotOf(this));
}

Module::Status Module::GetStatus() const {
  ModuleState* state =
      internal::ModuleStateOf(internal::CurrentIsolate(), internal::ObjectOf(this));
  return state == nullptr ? kErrored : state->status;
}

Local<Value> Module::GetException() const {
  IsolateImpl* isolate = internal::CurrentIsolate();
  JSContext* cx = isolate->cx;
  internal::AnyRealmScope realm(isolate);
  JS::RootedObject module(cx, internal::ObjectOf(this));
  JS::Value exception = JS::UndefinedValue();
  ModuleState* state = internal::ModuleStateOf(isolate, module);
  if (state != nullptr && state->status == kErrored) {
    JSObject* extras = internal::ExtrasOf(cx, isolate->modules, module, false);
    if (extras != nullptr) exception = JS::GetReservedSlot(extras, internal::kExceptionSlot);
  }
  return internal::FromJS(isolate, exception);
}

int Module::GetModuleRequestsLength() const {
  ModuleState* state =
      internal::ModuleStateOf(internal::CurrentIsolate(), internal::ObjectOf(this));
  return state == nullptr ? 0 : static_cast<int>(state->requests.size());
}

Local<String> Module::GetModuleRequest(int i) const {
  IsolateImpl* isolate = internal::CurrentIsolate();
  ModuleState* state = internal::ModuleStateOf(isolate, internal::ObjectOf(this));
  if (state == nullptr || i < 0 || i >= static_cast<int>(state->requests.size())) {
    internal::ApiCheckFailed("v8::Module::GetModuleRequest", "index out of bounds");
  }
  JSContext* cx = isolate->cx;
  internal::AnyRealmScope realm(isolate);
  const std::u16string& text = state->requests[i];
  JSString* str = JS_NewUCStringCopyN(cx, text.data(), text.size());
  if (str == nullptr) internal::FatalError("v8::Module::GetModuleRequest", "out of memory");
  return internal::FromJS<String>(isolate, str);
}

int Module::GetIdentityHash() const {
  return internal::IdOf(internal::ObjectOf(this));
}

Maybe<bool> Module::InstantiateModule(Local<Context> context, ResolveCallback callback) {
  IsolateImpl* isolate = internal::CurrentIsolate();
  JSContext* cx = isolate->cx;
  internal::RealmScope realm(isolate, context);
  JS::RootedObject module(cx, internal::ObjectOf(this));
  int id = internal::IdOf(module);
  ModuleState* state = internal::ModuleStateOfId(isolate, id);
  if (state == nullptr || state->status != kUninstantiated) return Just(true);
  internal::ModulesState* modules = isolate->modules;
  internal::Instantiation active(cx, callback, internal::GlobalOf(context));
  internal::JoinGraph(&active, state, id);
  modules->instantiations.push_back(&active);
  bool ok = JS::ModuleInstantiate(cx, module);
  modules->instantiations.pop_back();
  // A failed instantiation leaves its modules as they were, their imports unresolved.
  for (int member : active.graph) {
    ModuleState* joined = internal::ModuleStateOfId(isolate, member);
    if (joined == nullptr) continue;
    joined->status = ok ? kInstantiated : kUninstantiated;
    if (ok) continue;
    JS::AutoSaveExceptionState saved(cx);
    JS::RootedObject joined_module(cx, joined->module);
    internal::ForgetResolvedModules(cx, modules, joined_module);
  }
  if (!ok) {
    internal::HandleApiFailure(isolate);
    return Nothing<bool>();
  }
  return Just(true);
}

MaybeLocal<Value> Module::Evaluate(Local<Context> context) {
  IsolateImpl* isolate = internal::CurrentIsolate();
  if (!internal::MayRunScript(isolate)) return MaybeLocal<Value>();
  internal::ScriptCallScope call(isolate);
  JSContext* cx = isolate->cx;
  internal::RealmScope realm(isolate, context);
  JS::RootedObject module(cx, internal::ObjectOf(this));
  ModuleState* state = internal::ModuleStateOf(isolate, module);
  if (state == nullptr || state->status < kInstantiated) {
    internal::ApiCheckFailed("v8::Module::Evaluate", "Expected instantiated module");
  }
  internal::EvaluationWalk walk;
  if (!internal::InnerEvaluate(isolate, &walk, module)) {
    internal::RecordError(isolate, walk);
    internal::HandleApiFailure(isolate);
    return MaybeLocal<Value>();
  }
  return internal::FromJS(isolate, JS::UndefinedValue());
}

Local<Value> Module::GetModuleNamespace() {
  IsolateImpl* isolate = internal::CurrentIsolate();
  JSContext* cx = isolate->cx;
  JS::RootedObject module(cx, internal::ObjectOf(this));
  ModuleState* state = internal::ModuleStateOf(isolate, module);
  if (state == nullptr || state->status < kInstantiated || state->status == kErrored) {
    internal::ApiCheckFailed("v8::Module::GetModuleNamespace",
                             "v8::Module::GetModuleNamespace must be used on an instantiated "
                             "module");
  }
  internal::RealmScope realm(cx, JS::GetNonCCWObjectGlobal(module));
  JSObject* ns = JS::GetModuleNamespace(cx, module);
  if (ns == nullptr) {
    internal::HandleApiFailure(isolate);
    return Local<Value>();
  }
  return internal::FromJS(isolate, ns);
}

void Isolate::SetHostImportModuleDynamicallyCallback(HostImportModuleDynamicallyCallback callback) {
  internal::Impl(this)->modules->import_callback = callback;
}

void Isolate::SetHostInitializeImportMetaObjectCallback(
    HostInitializeImportMetaObjectCallback callback) {
  internal::Impl(this)->modules->import_meta_callback = callback;
}

}  // namespace v8
