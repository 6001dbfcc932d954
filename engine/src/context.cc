// Contexts: a global in its own realm per context, all in the isolate's one compartment.
#include <js/Principals.h>

#include <cstring>

#include "api_internal.h"
#include "sandbox_mirror.h"

namespace v8 {
namespace internal {
namespace {

// Creates the globals that stand for contexts and carries out the v8::Context calls on them. A
// Context handle refers to the global itself: Context::New builds the global and stores a
// ContextData record in one of its reserved slots, and the methods that need state get back to it
// through GetContextData. The class hooks tie the record to the global, tracing its values and
// deleting it at finalization. Enter and Exit share a stack on the isolate and must nest. The
// security callbacks here decide whether eval and WebAssembly may compile, and
// UseV8CodeGenerationMessage then rewords the engine's refusal.
const JSClassOps kGlobalClassOps = {
    nullptr,  // addProperty
    nullptr,  // delProperty
    nullptr,  // enumerate
    JS_NewEnumerateStandardClasses,
    JS_ResolveStandardClass,
    JS_MayResolveStandardClass,
    FinalizeContextGlobal,
    nullptr,  // call
    nullptr,  // construct
    TraceContextGlobal,
};

// Foreground finalization keeps FinalizeContextGlobal on the isolate's thread, since it changes
// live_contexts and frees the mirror.
const JSClass kGlobalClass = {
    "global",
    JSCLASS_GLOBAL_FLAGS_WITH_SLOTS(kGlobalReservedSlots) | JSCLASS_FOREGROUND_FINALIZE,
    &kGlobalClassOps,
    nullptr,
    nullptr,
    nullptr};

bool Gc(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JS_GC(cx);
  args.rval().setUndefined();
  return true;
}

// Callers in the Context methods use the result without a null test, so self must be a global that
// NewGlobal has given its record.
ContextData* DataOf(const void* self) {
  return GetContextData(ObjectOf(self));
}

// Valid indexes run from 0 to kEmbedderSlots - 1. Callers ignore the result and index straight
// away, so they rely on FatalError not returning.
bool CheckSlot(int index) {
  if (index >= 0 && index < ContextData::kEmbedderSlots) return true;
  FatalError("v8::Context::SetEmbedderData()", "Index too large");
}

JSObject* NewGlobal(IsolateImpl* isolate, Local<ObjectTemplate> global_template) {
  JSContext* cx = isolate->cx;
  const JSClass* cls = GlobalClassForTemplate(isolate, global_template);
  if (cls == nullptr) cls = DefaultGlobalClass();
  // Joining the anchor global's compartment lets objects of different contexts refer to each other
  // directly, without cross-compartment wrappers.
  JS::RealmOptions options;
  // Compiled code survives collections, as V8's does; otherwise every full GC (one per 64 MiB of
  // buffers on a busy socket) would send the hot paths back through the interpreter.
  options.creationOptions()
      .setExistingCompartment(isolate->anchor_global.get())
      .setSharedMemoryAndAtomicsEnabled(true)
      .setWeakRefsEnabled(JS::WeakRefSpecifier::EnabledWithoutCleanupSome)
      .setPropertyErrorMessageFixEnabled(true)
      .setPreserveJitCode(true);
  // The new-global hook is held back until JS_FireOnNewGlobalObject below, so a debugger hears of
  // the global only once its classes and template are in place.
  JS::RootedObject global(
      cx, JS_NewGlobalObject(cx, cls, RealmPrincipals(), JS::DontFireOnNewGlobalHook, options));
  if (!global) return nullptr;
  ContextData* data = new ContextData;
  data->isolate = isolate;
  // From here the global owns the record: FinalizeContextGlobal deletes it and takes back the
  // live_contexts count, so the failure returns below free nothing themselves.
  JS::SetReservedSlot(global, kContextDataSlot, JS::PrivateValue(data));
  isolate->live_contexts++;
  // The global's hooks stay quiet while the engine builds the context.
  data->global_hooks_quiet++;
  // The standard classes and the template's properties must be made in the new realm, not in the
  // one the caller happens to be in.
  JSAutoRealm ar(cx, global);
  if (!JS::InitRealmStandardClasses(cx)) return nullptr;
  if (GetFlags().expose_gc && !JS_DefineFunction(cx, global, "gc", Gc, 0, 0)) return nullptr;
  if (!global_template.IsEmpty() && !ApplyGlobalTemplate(isolate, global, global_template))
    return nullptr;
  if (!InitializeRealmForExceptions(isolate, global)) return nullptr;
  JS_FireOnNewGlobalObject(cx, global);
  data->global_hooks_quiet--;
  return global;
}

// WebAssembly compilation asks the embedder's callback when there is one.
bool AllowsWasmCodeGeneration(IsolateImpl* isolate, JSObject* global, ContextData* data) {
  AllowWasmCodeGenerationCallback callback = isolate->allow_wasm_code_generation;
  // Without a callback WebAssembly follows the same flag as eval, so one call to
  // AllowCodeGenerationFromStrings(false) stops both.
  if (callback == nullptr) return data->codegen_allowed;
  HandleScope scope(ToApi(isolate));
  return callback(FromJS<Context>(isolate, global), String::Empty(ToApi(isolate)));
}

// eval, new Function and WebAssembly compilation ask here; the engine throws its own error
// when a context disallows them.
bool AllowsCodeGeneration(JSContext* cx, JS::RuntimeCode kind, JS::HandleString) {
  JSObject* global = JS::CurrentGlobalOrNull(cx);
  ContextData* data = global ? GetContextData(global) : nullptr;
  // A global whose slot is still undefined has no setting to consult and is not restricted.
  if (data == nullptr) return true;
  if (kind == JS::RuntimeCode::WASM) return AllowsWasmCodeGeneration(data->isolate, global, data);
  return data->codegen_allowed;
}

// The engine keeps the pointer it is given, not a copy, so this table has to have static lifetime.
const JSSecurityCallbacks kSecurityCallbacks = {AllowsCodeGeneration, SeesFrameOf};

constexpr char kCodeGenerationText[] = "Code generation from strings disallowed for this context";

// The engine's refusals of eval and of the Function constructors, by the names of their texts.
bool IsCodeGenerationRefusal(const JSErrorReport* report) {
  // An error that script builds itself carries no engine message name, so an application's own
  // EvalError keeps its text.
  const char* name = report->errorMessageName;
  return report->exnType == JSEXN_EVALERR && name != nullptr &&
         (strcmp(name, "JSMSG_CSP_BLOCKED_EVAL") == 0 ||
          strcmp(name, "JSMSG_CSP_BLOCKED_FUNCTION") == 0);
}

}  // namespace

// Changes the message of the error object in place, so whoever already holds the error sees the
// new text. Failures are cleared and leave the engine's wording, because this runs while another
// exception is being handled.
void UseV8CodeGenerationMessage(IsolateImpl* isolate, JS::HandleValue exception) {
  if (!exception.isObject()) return;
  JSContext* cx = isolate->cx;
  AnyRealmScope realm(isolate);
  JS::RootedObject error(cx, &exception.toObject());
  JSErrorReport* report = JS_ErrorFromException(cx, error);
  if (report == nullptr || !IsCodeGenerationRefusal(report)) return;
  // The text comes from the realm that made the error, not from the current one: an eval refused
  // in context B but caught in A shows B's message.
  ContextData* data = GetContextData(JS::GetNonCCWObjectGlobal(error));
  JS::RootedValue text(cx);
  if (data != nullptr && data->codegen_error_message.get().isString()) {
    text = data->codegen_error_message;
  } else {
    JSString* str = JS_NewStringCopyZ(cx, kCodeGenerationText);
    if (str == nullptr) {
      JS_ClearPendingException(cx);
      return;
    }
    text.setString(str);
  }
  // Attributes of 0 keep the property writable, configurable and out of enumeration, like the
  // message of an ordinary error.
  if (!JS_DefineProperty(cx, error, "message", text, 0)) JS_ClearPendingException(cx);
}

void InstallContextCallbacks(JSContext* cx) {
  JS_SetSecurityCallbacks(cx, &kSecurityCallbacks);
}

const JSClass* DefaultGlobalClass() {
  return &kGlobalClass;
}

ContextData* GetContextData(JSObject* global) {
  JS::Value v = JS::GetReservedSlot(global, kContextDataSlot);
  return v.isUndefined() ? nullptr : static_cast<ContextData*>(v.toPrivate());
}

void TraceContextGlobal(JSTracer* trc, JSObject* global) {
  JS_GlobalObjectTraceHook(trc, global);
  ContextData* data = GetContextData(global);
  // A collection can reach the global before NewGlobal has filled the slot.
  if (data == nullptr) return;
  // Every garbage-collected field of ContextData needs an edge here. The collector moves objects,
  // so an untraced field would keep a stale address or lose its value.
  for (JS::Heap<JS::Value>& v : data->embedder_values)
    JS::TraceEdge(trc, &v, "context embedder data");
  JS::TraceEdge(trc, &data->security_token, "security token");
  JS::TraceEdge(trc, &data->codegen_error_message, "codegen message");
  JS::TraceEdge(trc, &data->global_proxy, "global proxy");
  // Only the values are traced; the keys are plain addresses, such as that of kExtrasKey.
  for (auto& entry : data->object_cache) JS::TraceEdge(trc, &entry.second, "context cache");
  if (data->mirror != nullptr) TraceSandboxMirror(trc, data->mirror);
}

void FinalizeContextGlobal(JS::GCContext*, JSObject* global) {
  ContextData* data = GetContextData(global);
  if (data == nullptr) return;
  data->isolate->live_contexts--;
  delete data->mirror;
  delete data;
}

}  // namespace internal

using internal::ContextData;
using internal::IsolateImpl;

Local<Context> Context::New(Isolate* isolate, ExtensionConfiguration*,
                            MaybeLocal<ObjectTemplate> global_template, MaybeLocal<Value>) {
  IsolateImpl* impl = internal::Impl(isolate);
  Local<ObjectTemplate> tmpl;
  // With no template tmpl stays empty, which NewGlobal tests before applying it.
  global_template.ToLocal(&tmpl);
  JSObject* global = internal::NewGlobal(impl, tmpl);
  if (global == nullptr) {
    internal::HandleApiFailure(impl);
    return Local<Context>();
  }
  return internal::FromJS<Context>(impl, global);
}

// The context's own edges are strong (its global traces them) and nothing here is marked
// gray: they are read without the read barrier, which shows on interceptor paths.
Local<Object> Context::Global() {
  ContextData* data = internal::DataOf(this);
  if (JSObject* proxy = data->global_proxy.unbarrieredGet())
    return internal::FromJS<Object>(data->isolate, proxy);
  // The context is its global, so the handle's own slot can be reused under another type and no
  // new handle is made.
  return internal::HandleAccess::Make<Object>(internal::SlotOf(this));
}

void Context::DetachGlobal() {}

Isolate* Context::GetIsolate() {
  return internal::ToApi(internal::DataOf(this)->isolate);
}

void Context::Enter() {
  IsolateImpl* isolate = internal::DataOf(this)->isolate;
  JSObject* global = internal::ObjectOf(this);
  // The realm left behind is saved with the entry. Entering B and then C from A stores (B, A) and
  // (C, B), so the two exits go back to B and then to A.
  JS::Realm* previous = JS::EnterRealm(isolate->cx, global);
  isolate->entered_contexts.push_back({global, previous});
}

void Context::Exit() {
  IsolateImpl* isolate = internal::DataOf(this)->isolate;
  if (isolate->entered_contexts.empty())
    internal::FatalError("v8::Context::Exit()", "Cannot exit non-entered context");
  IsolateImpl::EnteredContext entry = isolate->entered_contexts.back();
  isolate->entered_contexts.pop_back();
  JS::LeaveRealm(isolate->cx, entry.previous_realm);
}

void Context::SetSecurityToken(Local<Value> token) {
  internal::DataOf(this)->security_token = internal::ToJS(token);
}

// The default token is stored as undefined, and GetSecurityToken returns it as such.
void Context::UseDefaultSecurityToken() {
  internal::DataOf(this)->security_token = JS::UndefinedValue();
}

Local<Value> Context::GetSecurityToken() {
  ContextData* data = internal::DataOf(this);
  return internal::FromJS(data->isolate, data->security_token.get());
}

uint32_t Context::GetNumberOfEmbedderDataFields() {
  return ContextData::kEmbedderSlots;
}

Local<Value> Context::GetEmbedderData(int index) {
  internal::CheckSlot(index);
  ContextData* data = internal::DataOf(this);
  return internal::FromJS(data->isolate, data->embedder_values[index].unbarrieredGet());
}

void Context::SetEmbedderData(int index, Local<Value> value) {
  internal::CheckSlot(index);
  internal::DataOf(this)->embedder_values[index] = internal::ToJS(value);
}

void* Context::GetAlignedPointerFromEmbedderData(int index) {
  internal::CheckSlot(index);
  return internal::DataOf(this)->embedder_pointers[index];
}

// The pointer is stored as given: the collector does not trace it and the finalizer does not free
// what it points to.
void Context::SetAlignedPointerInEmbedderData(int index, void* value) {
  internal::CheckSlot(index);
  internal::DataOf(this)->embedder_pointers[index] = value;
}

Local<Object> Context::GetExtrasBindingObject() {
  ContextData* data = internal::DataOf(this);
  // Only the address matters: it is unique in the process and so serves as the cache key.
  static const char kExtrasKey = 0;
  auto it = data->object_cache.find(&kExtrasKey);
  if (it != data->object_cache.end())
    return internal::FromJS<Object>(data->isolate, it->second.get());
  // The object must belong to this context's realm even when the caller is running in another.
  internal::RealmScope realm(data->isolate->cx, internal::ObjectOf(this));
  JSObject* extras = JS_NewPlainObject(data->isolate->cx);
  if (extras == nullptr)
    internal::FatalError("v8::Context::GetExtrasBindingObject", "Allocation failed");
  // Caching comes before the handle and the trace functions are made: once in the cache the object
  // is traced by the global, so a collection during those steps cannot lose it.
  data->object_cache[&kExtrasKey] = extras;
  Local<Object> result = internal::FromJS<Object>(data->isolate, extras);
  internal::InstallTraceFunctions(
      internal::ContextFromGlobal(data->isolate, internal::ObjectOf(this)), result);
  return result;
}

// The flag is read at each attempt to compile, so a change affects the next eval and not functions
// that already exist.
void Context::AllowCodeGenerationFromStrings(bool allow) {
  internal::DataOf(this)->codegen_allowed = allow;
}

bool Context::IsCodeGenerationFromStringsAllowed() {
  return internal::DataOf(this)->codegen_allowed;
}

void Context::SetErrorMessageForCodeGenerationFromStrings(Local<String> message) {
  internal::DataOf(this)->codegen_error_message = internal::ToJS(message);
}

}  // namespace v8
