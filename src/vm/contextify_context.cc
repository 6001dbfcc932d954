// Script contexts: a context whose global forwards to a sandbox object. Reads look in the
// sandbox first, then in the context's own global; what the context declares or assigns
// globally lands on the sandbox (and on its global, unless the interceptors say otherwise).
#include "core/env-inl.h"
#include "core/util.h"
#include "inspector/agent.h"
#include "vm/contextify.h"
#include "zelk-engine-contexts.h"
#include "zelk.h"

namespace zelk {
namespace contextify {

using v8::Array;
using v8::Boolean;
using v8::Context;
using v8::EscapableHandleScope;
using v8::Exception;
using v8::External;
using v8::FunctionCallbackInfo;
using v8::FunctionTemplate;
using v8::IndexedPropertyHandlerConfiguration;
using v8::Integer;
using v8::Isolate;
using v8::Local;
using v8::Maybe;
using v8::MaybeLocal;
using v8::Name;
using v8::NamedPropertyHandlerConfiguration;
using v8::NewStringType;
using v8::Object;
using v8::ObjectTemplate;
using v8::PropertyAttribute;
using v8::PropertyCallbackInfo;
using v8::PropertyDescriptor;
using v8::String;
using v8::TryCatch;
using v8::Value;

namespace {

// Every interceptor finds its context through internal field 0 of its data object; null while
// the context is being made (the engine then acts on its own global) and once the context
// is gone with its Environment.
template <typename T>
ContextifyContext* Get(const PropertyCallbackInfo<T>& args) {
  // The pointer is in place as soon as CreateDataWrapper has run, but context_ is filled only
  // after CreateV8Context returns. The has_context() test covers that gap, the null test covers
  // the time after destruction.
  auto* ctx = static_cast<ContextifyContext*>(
      args.Data().template As<Object>()->GetAlignedPointerFromInternalField(0));
  return ctx != nullptr && ctx->has_context() ? ctx : nullptr;
}

// An index as the name the named rules use.
Local<Name> Uint32ToName(Local<Context> context, uint32_t index) {
  // Index 7 becomes the name "7". Converting a number to a string runs no user code, so the
  // checked unwrap holds.
  return Integer::NewFromUnsigned(context->GetIsolate(), index)->ToString(context).ToLocalChecked();
}

// Attributes are bit flags that can be combined: ReadOnly with DontDelete is 1 | 4 = 5, and 5 & 1
// is still non-zero. Comparing for equality would miss that.
bool IsReadOnly(PropertyAttribute attributes) {
  return (static_cast<int>(attributes) & static_cast<int>(PropertyAttribute::ReadOnly)) != 0;
}

}  // namespace

// A constructor cannot report failure, so the caller has to ask has_context() afterwards. On
// failure the object has no weak handle and no cleanup hook, and the caller must delete it.
ContextifyContext::ContextifyContext(Environment* env, Local<Object> sandbox_obj,
                                     const ContextOptions& options)
    : env_(env) {
  Local<Context> v8_context = CreateV8Context(env, sandbox_obj, options);
  // Empty when the engine could not make it (for instance with the stack exhausted).
  if (v8_context.IsEmpty()) return;
  // Filling this handle switches the interceptors on, which is why it comes after the context is
  // completely set up.
  context_.Reset(env->isolate(), v8_context);
  // Weak, so this object does not keep the context alive. Once the context is unreachable,
  // WeakCallback receives `this` and deletes it.
  context_.SetWeak(this, WeakCallback, v8::WeakCallbackType::kParameter);
  // A context still alive when its Environment goes is deleted with it.
  env->AddCleanupHook(CleanupHook, this);
}

// Reached from WeakCallback, from CleanupHook and from MakeContext after a failure. The hook is
// removed so that the Environment does not later delete the same object again.
ContextifyContext::~ContextifyContext() {
  env_->RemoveCleanupHook(CleanupHook, this);
  v8::HandleScope scope(env_->isolate());
  // The context may outlive this: its interceptors then find nothing here.
  for (v8::Global<Object>& wrapper : data_wrappers_) {
    // A slot is empty when creation failed before its wrapper was made.
    if (!wrapper.IsEmpty())
      wrapper.Get(env_->isolate())->SetAlignedPointerInInternalField(0, nullptr);
    wrapper.Reset();
  }
  // V8 requires a weak handle to be reset within its callback; WeakCallback meets that by deleting
  // the object and so arriving here.
  context_.Reset();
}

// Gets back the pointer registered in the constructor. The object is on the heap, made by
// MakeContext, so deleting it here is its normal end.
void ContextifyContext::CleanupHook(void* arg) {
  delete static_cast<ContextifyContext*>(arg);
}

// Turns the weak handle into a local one, which keeps the context alive while the caller works
// with it. Empty when there is no context, so has_context() comes first.
Local<Context> ContextifyContext::context() const {
  return Local<Context>::New(env_->isolate(), context_);
}

Local<Object> ContextifyContext::sandbox() const {
  return SandboxOf(context());
}

Local<Object> ContextifyContext::SandboxOf(Local<Context> context) {
  // The sandbox is held by the context itself and not by a persistent handle in this class. Such a
  // handle would be a root and would keep sandbox and context from ever being collected.
  return context->GetEmbedderData(Environment::kSandboxObject).As<Object>();
}

MaybeLocal<Object> ContextifyContext::CreateDataWrapper(Environment* env) {
  Local<Object> wrapper;
  // Uses the constructor stored by Init, so Init must have run. When no instance can be made the
  // result is empty and the caller gives up.
  if (!env->script_data_constructor_function()->NewInstance(env->context()).ToLocal(&wrapper))
    return MaybeLocal<Object>();
  // Init gave these objects one internal field, index 0, which is the one Get reads.
  wrapper->SetAlignedPointerInInternalField(0, this);
  // The first free slot is taken: the named handler's wrapper lands in slot 0, the indexed one's
  // in slot 1. The destructor clears only wrappers recorded here, so a third handler would need a
  // third slot, or it would keep a dangling pointer.
  for (v8::Global<Object>& slot : data_wrappers_) {
    if (slot.IsEmpty()) {
      slot.Reset(env->isolate(), wrapper);
      break;
    }
  }
  return wrapper;
}

Local<Context> ContextifyContext::CreateV8Context(Environment* env, Local<Object> sandbox_obj,
                                                  const ContextOptions& options) {
  Isolate* isolate = env->isolate();
  // The handles made on the way are dropped on return; only the context handle is carried out by
  // Escape.
  EscapableHandleScope scope(isolate);

  // The global reports the sandbox's class name.
  Local<FunctionTemplate> function_template = FunctionTemplate::New(isolate);
  function_template->SetClassName(sandbox_obj->GetConstructorName());
  Local<ObjectTemplate> object_template = function_template->InstanceTemplate();

  Local<Object> data_wrapper;
  if (!CreateDataWrapper(env).ToLocal(&data_wrapper)) return Local<Context>();
  NamedPropertyHandlerConfiguration config(
      PropertyGetterCallback, PropertySetterCallback, PropertyDescriptorCallback,
      PropertyDeleterCallback, PropertyEnumeratorCallback, PropertyDefinerCallback, data_wrapper);
  if (!CreateDataWrapper(env).ToLocal(&data_wrapper)) return Local<Context>();
  // The indexed handler has its own data object but shares the enumerator, which takes no property
  // argument and so fits both.
  IndexedPropertyHandlerConfiguration indexed_config(
      IndexedPropertyGetterCallback, IndexedPropertySetterCallback,
      IndexedPropertyDescriptorCallback, IndexedPropertyDeleterCallback, PropertyEnumeratorCallback,
      IndexedPropertyDefinerCallback, data_wrapper);
  // Both handlers must be on the template before NewContext, because the new global is built from
  // it.
  object_template->SetHandler(config);
  object_template->SetHandler(indexed_config);

  Local<Context> ctx = NewContext(isolate, object_template);
  if (ctx.IsEmpty()) {
    // The failure is turned into an exception, so that MakeContext can pass it on to the JS
    // caller.
    isolate->ThrowException(Exception::Error(Utf8String(isolate, "Could not instantiate context")));
    return Local<Context>();
  }

  // Objects pass freely between the main context and its script contexts.
  ctx->SetSecurityToken(env->context()->GetSecurityToken());

  // SandboxOf reads this slot, and the interceptors depend on it, so it is set before context_
  // turns them on.
  ctx->SetEmbedderData(Environment::kSandboxObject, sandbox_obj);
  // The link back from sandbox to global. As context_ is weak, this reference is what lets the
  // context live as long as its sandbox; the private symbol keeps it out of sight of scripts.
  CHECK(sandbox_obj
            ->SetPrivate(env->context(), env->contextify_global_private_symbol(), ctx->Global())
            .FromMaybe(false));

  // The engine enforces this one itself: when it is false, eval and new Function on strings throw
  // in this context. The wasm choice is only stored in the context's embedder data.
  ctx->AllowCodeGenerationFromStrings(options.allow_code_gen_strings->IsTrue());
  ctx->SetEmbedderData(Environment::kAllowWasmCodeGeneration, options.allow_code_gen_wasm);

  ContextInfo info(*Utf8Value(isolate, options.name));
  // The origin stays at its default when the caller passed undefined, since the handle is then
  // empty.
  if (!options.origin.IsEmpty()) info.origin = *Utf8Value(isolate, options.origin);
  env->AssignToContext(ctx, info);
  // The context's code then reads and writes its globals at full speed; a sandbox that cannot
  // be mirrored (a proxy, say) keeps being reached through the interceptors alone.
  v8::zelk_ext::MirrorSandbox(ctx, sandbox_obj);

  return scope.Escape(ctx);
}

// Must run before the first makeContext call, because the data wrappers are instances of the
// constructor stored here.
void ContextifyContext::Init(Environment* env, Local<Object> target) {
  Local<FunctionTemplate> function_template = FunctionTemplate::New(env->isolate());
  // One field, holding the pointer to the ContextifyContext.
  function_template->InstanceTemplate()->SetInternalFieldCount(1);
  env->set_script_data_constructor_function(
      function_template->GetFunction(env->context()).ToLocalChecked());

  env->SetMethod(target, "makeContext", MakeContext);
  env->SetMethod(target, "isContext", IsContext);
  // Offered next to the context functions, though its code is with the compiled scripts.
  env->SetMethod(target, "compileFunction", CompileFunction);
}

// makeContext(sandbox, name, origin, strings, wasm)
void ContextifyContext::MakeContext(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  // The count is fixed, so a caller without an origin has to pass undefined in its place.
  CHECK_EQ(args.Length(), 5);
  CHECK(args[0]->IsObject());
  Local<Object> sandbox = args[0].As<Object>();
  // A sandbox becomes a context once.
  CHECK(!sandbox->HasPrivate(env->context(), env->contextify_context_private_symbol()).FromJust());

  ContextOptions options;
  CHECK(args[1]->IsString());
  options.name = args[1].As<String>();
  CHECK(args[2]->IsString() || args[2]->IsUndefined());
  if (args[2]->IsString()) options.origin = args[2].As<String>();
  CHECK(args[3]->IsBoolean());
  options.allow_code_gen_strings = args[3].As<Boolean>();
  CHECK(args[4]->IsBoolean());
  options.allow_code_gen_wasm = args[4].As<Boolean>();

  // Catches what creation throws, so that the half-made object can be deleted before the error
  // goes on to the caller.
  TryCatch try_catch(env->isolate());
  // No one here keeps ownership: once it has a context, the object is deleted by its weak callback
  // or by the cleanup hook.
  ContextifyContext* context = new ContextifyContext(env, sandbox, options);
  // Without a context no weak callback will ever free it.
  if (!context->has_context()) {
    delete context;
    context = nullptr;
  }
  if (try_catch.HasCaught()) {
    try_catch.ReThrow();
    return;
  }
  // Creation can fail without an exception. The sandbox then stays unmarked, and isContext answers
  // false for it.
  if (context == nullptr) return;
  // This mark is what isContext and ContextFromContextifiedSandbox look for. It is a plain pointer
  // that keeps nothing alive; it relies on the sandbox's link to the global, which holds the
  // context and with it this object.
  CHECK(sandbox
            ->SetPrivate(env->context(), env->contextify_context_private_symbol(),
                         External::New(env->isolate(), context))
            .FromMaybe(false));
}

void ContextifyContext::IsContext(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  CHECK(args[0]->IsObject());
  Local<Object> sandbox = args[0].As<Object>();
  // Private symbols are looked up on the object itself, so an object that merely inherits from a
  // sandbox is not reported as a context.
  Maybe<bool> result =
      sandbox->HasPrivate(env->context(), env->contextify_context_private_symbol());
  args.GetReturnValue().Set(result.FromJust());
}

// Called by the garbage collector once nothing else refers to the context. The destructor does all
// the clearing.
void ContextifyContext::WeakCallback(const v8::WeakCallbackInfo<ContextifyContext>& data) {
  delete data.GetParameter();
}

ContextifyContext* ContextifyContext::ContextFromContextifiedSandbox(Environment* env,
                                                                     const Local<Object>& sandbox) {
  Local<Value> value;
  // For an object without the mark the lookup succeeds with undefined, so the External test is
  // what turns plain objects into null.
  if (!sandbox->GetPrivate(env->context(), env->contextify_context_private_symbol())
           .ToLocal(&value) ||
      !value->IsExternal()) {
    return nullptr;
  }
  return static_cast<ContextifyContext*>(value.As<External>()->Value());
}

// ----- Named interceptors -----

void ContextifyContext::PropertyGetterCallback(Local<Name> property,
                                               const PropertyCallbackInfo<Value>& args) {
  ContextifyContext* ctx = Get(args);
  // In these interceptors, returning without a return value tells the engine to carry on with its
  // own handling of the global.
  if (ctx == nullptr) return;
  Local<Context> context = ctx->context();
  Local<Object> sandbox = SandboxOf(context);
  // An empty result has two meanings, and this tells them apart: nothing caught means the property
  // is absent, something caught means a getter threw.
  TryCatch try_catch(ctx->env()->isolate());
  MaybeLocal<Value> maybe_rv = sandbox->GetRealNamedProperty(context, property);
  // The "real" lookup bypasses interceptors, so asking the global does not call this method again.
  // This is how code finds built-ins such as Array, which the sandbox normally lacks. After a
  // throwing getter the global is not consulted.
  if (maybe_rv.IsEmpty() && !try_catch.HasCaught())
    maybe_rv = context->Global()->GetRealNamedProperty(context, property);
  if (try_catch.HasCaught()) {
    try_catch.ReThrow();
    return;
  }
  Local<Value> rv;
  // Found in neither place: the engine decides, which for a bare name means a ReferenceError.
  if (!maybe_rv.ToLocal(&rv)) return;
  // The sandbox is never seen from inside: its global stands for it.
  if (rv == sandbox) rv = context->Global();
  // With sandbox.self = sandbox, code inside that reads `self` receives its global, so self ===
  // globalThis holds there.
  args.GetReturnValue().Set(rv);
}

void ContextifyContext::PropertySetterCallback(Local<Name> property, Local<Value> value,
                                               const PropertyCallbackInfo<Value>& args) {
  ContextifyContext* ctx = Get(args);
  if (ctx == nullptr) return;
  Local<Context> context = ctx->context();
  Local<Object> global_proxy = context->Global();
  Local<Object> sandbox = SandboxOf(context);
  PropertyAttribute attributes = PropertyAttribute::None;
  // True when the global has the property, and then the attributes are filled in. The lookup
  // bypasses interceptors, so it sees the global's own state and not the sandbox's.
  bool is_declared_on_global_proxy =
      global_proxy->GetRealNamedPropertyAttributes(context, property).To(&attributes);
  bool read_only = IsReadOnly(attributes);
  attributes = PropertyAttribute::None;
  bool is_declared_on_sandbox =
      sandbox->GetRealNamedPropertyAttributes(context, property).To(&attributes);
  read_only = read_only || IsReadOnly(attributes);
  // Read-only in either place is enough to leave the sandbox untouched; the engine then handles
  // the store by its own rules.
  if (read_only) return;

  // A store to a bare name, rather than through the global (this.x, globalThis.x).
  bool is_contextual_store = global_proxy != args.This();
  // Function declarations in strict code must still reach the sandbox.
  bool is_function = value->IsFunction();
  bool is_declared = is_declared_on_global_proxy || is_declared_on_sandbox;
  // Picks out `x = 1` in strict code. `this.x = 1` is not contextual, sloppy code does not ask for
  // a throw, and a function value is let through for the sake of declarations.
  bool strict_contextual = args.ShouldThrowOnError() && is_contextual_store && !is_function;
  // Strict `x = 1` with x declared nowhere: the sandbox is not written, and the engine raises its
  // ReferenceError. In sloppy code the same line goes on and creates x on the sandbox.
  if (!is_declared && strict_contextual) return;
  // Handled here: the store does not also go to the global.
  if (!is_declared_on_global_proxy && is_declared_on_sandbox && strict_contextual)
    args.GetReturnValue().Set(false);

  // Usually no return value has been set by now, so the engine also stores the value on the global
  // and both hold it. A sandbox setter that throws leaves its exception pending for the storing
  // code.
  USE(sandbox->Set(context, property, value));
}

void ContextifyContext::PropertyDescriptorCallback(Local<Name> property,
                                                   const PropertyCallbackInfo<Value>& args) {
  ContextifyContext* ctx = Get(args);
  if (ctx == nullptr) return;
  Local<Context> context = ctx->context();
  Local<Object> sandbox = ctx->sandbox();
  // Only the sandbox's own properties are answered here. Inherited ones, and a check that itself
  // failed, are left to the engine.
  if (!sandbox->HasOwnProperty(context, property).FromMaybe(false)) return;
  Local<Value> desc;
  if (sandbox->GetOwnPropertyDescriptor(context, property).ToLocal(&desc))
    args.GetReturnValue().Set(desc);
}

// Repeats the definition on the sandbox and sets no return value, so the engine goes on to define
// the property on the global as well.
void ContextifyContext::PropertyDefinerCallback(Local<Name> property,
                                                const PropertyDescriptor& desc,
                                                const PropertyCallbackInfo<Value>& args) {
  ContextifyContext* ctx = Get(args);
  if (ctx == nullptr) return;
  Local<Context> context = ctx->context();
  Isolate* isolate = context->GetIsolate();

  PropertyAttribute attributes = PropertyAttribute::None;
  bool is_declared =
      ctx->global_proxy()->GetRealNamedPropertyAttributes(context, property).To(&attributes);
  // A read-only global stays as it is, on the global and on the sandbox.
  if (is_declared && IsReadOnly(attributes)) return;

  Local<Object> sandbox = ctx->sandbox();
  // An absent attribute is not the same as a false one: redefining x with only a value must leave
  // its enumerability alone. So just the fields that were given are copied. The descriptor comes
  // by pointer because PropertyDescriptor cannot be copied.
  auto define_prop_on_sandbox = [&](PropertyDescriptor* desc_for_sandbox) {
    if (desc.has_enumerable()) desc_for_sandbox->set_enumerable(desc.enumerable());
    if (desc.has_configurable()) desc_for_sandbox->set_configurable(desc.configurable());
    // A sandbox that refuses the definition throws at the defining code.
    USE(sandbox->DefineProperty(context, property, *desc_for_sandbox));
  };

  Local<Value> undefined = v8::Undefined(isolate);
  // A descriptor is either an accessor or a data one, and the constructor used fixes which. With
  // only a getter given, the setter is passed as undefined.
  if (desc.has_get() || desc.has_set()) {
    PropertyDescriptor desc_for_sandbox(desc.has_get() ? desc.get() : undefined,
                                        desc.has_set() ? desc.set() : undefined);
    define_prop_on_sandbox(&desc_for_sandbox);
  } else {
    Local<Value> value = desc.has_value() ? desc.value() : undefined;
    // Whether a descriptor is writable can be set only through its constructor, so the case where
    // it was not given needs a constructor call of its own.
    if (desc.has_writable()) {
      PropertyDescriptor desc_for_sandbox(value, desc.writable());
      define_prop_on_sandbox(&desc_for_sandbox);
    } else {
      PropertyDescriptor desc_for_sandbox(value);
      define_prop_on_sandbox(&desc_for_sandbox);
    }
  }
}

void ContextifyContext::PropertyDeleterCallback(Local<Name> property,
                                                const PropertyCallbackInfo<v8::Boolean>& args) {
  ContextifyContext* ctx = Get(args);
  if (ctx == nullptr) return;
  Maybe<bool> success = ctx->sandbox()->Delete(ctx->context(), property);
  // No return value on success, so the engine deletes the global's copy too. If that copy stayed,
  // the getter would fall back to it and the property would seem to come back.
  if (success.FromMaybe(false)) return;
  // Failed on the sandbox: the global keeps its copy too.
  args.GetReturnValue().Set(false);
}

void ContextifyContext::PropertyEnumeratorCallback(const PropertyCallbackInfo<Array>& args) {
  ContextifyContext* ctx = Get(args);
  if (ctx == nullptr) return;
  Local<Array> properties;
  // Lists the enumerable string-named properties of the sandbox, inherited ones included.
  // Built-ins that exist only on the global are not in this list.
  if (!ctx->sandbox()->GetPropertyNames(ctx->context()).ToLocal(&properties)) return;
  args.GetReturnValue().Set(properties);
}

// ----- Indexed interceptors: the named rules under the index's name -----

void ContextifyContext::IndexedPropertyGetterCallback(uint32_t index,
                                                      const PropertyCallbackInfo<Value>& args) {
  // The context is needed to turn the index into a name, so the test cannot be left to the named
  // callback, which repeats it.
  ContextifyContext* ctx = Get(args);
  if (ctx == nullptr) return;
  // globalThis[0] is thus looked up as "0", on the sandbox first and then on the global. The same
  // args are passed on, so the return value set there is the answer here.
  PropertyGetterCallback(Uint32ToName(ctx->context(), index), args);
}

void ContextifyContext::IndexedPropertySetterCallback(uint32_t index, Local<Value> value,
                                                      const PropertyCallbackInfo<Value>& args) {
  ContextifyContext* ctx = Get(args);
  if (ctx == nullptr) return;
  // The read-only and strict-mode rules apply to indices through this call, so a change to the
  // named setter changes both.
  PropertySetterCallback(Uint32ToName(ctx->context(), index), value, args);
}

void ContextifyContext::IndexedPropertyDescriptorCallback(uint32_t index,
                                                          const PropertyCallbackInfo<Value>& args) {
  ContextifyContext* ctx = Get(args);
  if (ctx == nullptr) return;
  // Again limited to what the sandbox itself owns: an index it only inherits is left to the
  // engine.
  PropertyDescriptorCallback(Uint32ToName(ctx->context(), index), args);
}

void ContextifyContext::IndexedPropertyDefinerCallback(uint32_t index,
                                                       const PropertyDescriptor& desc,
                                                       const PropertyCallbackInfo<Value>& args) {
  ContextifyContext* ctx = Get(args);
  if (ctx == nullptr) return;
  // The descriptor is handed on untouched, so absent fields stay absent for an index as well.
  PropertyDefinerCallback(Uint32ToName(ctx->context(), index), desc, args);
}

void ContextifyContext::IndexedPropertyDeleterCallback(
    uint32_t index, const PropertyCallbackInfo<v8::Boolean>& args) {
  ContextifyContext* ctx = Get(args);
  if (ctx == nullptr) return;
  // Deletes by number, without a detour through the named callback, since Delete accepts an index
  // directly. The outcome follows the same rule as the named deleter, so the two have to be
  // changed together.
  Maybe<bool> success = ctx->sandbox()->Delete(ctx->context(), index);
  if (success.FromMaybe(false)) return;
  // Reports the deletion as refused and stops the engine from removing the global's copy, so
  // sandbox and global stay alike.
  args.GetReturnValue().Set(false);
}

}  // namespace contextify
}  // namespace zelk
