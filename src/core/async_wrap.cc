/*
 * Gives native objects an async id, reports their life cycle to the script-side async hooks and
 * mirrors it as nested trace spans. A wrapper takes its ids in AsyncReset, which announces init;
 * MakeCallback brackets script calls with trace events; the destructor closes the span and queues
 * a destroy. Destroy ids collect in a list on the Environment and reach script later in one batch,
 * whereas the other events call their hook at once. Both sides share the hook counters through
 * typed arrays, so an event nobody listens to costs one array read. Initialize must run first,
 * then script calls setupHooks once, before a counter is raised.
 */
#include "core/async_wrap.h"

#include <cinttypes>

#include "binding/binding.h"
#include "core/async_wrap-inl.h"
#include "core/callback_scope.h"
#include "core/env-inl.h"
#include "core/promise_wrap.h"
#include "errors/errors.h"
#include "tracing/trace_event.h"

namespace zelk {

using v8::Context;
using v8::DontDelete;
using v8::Function;
using v8::FunctionCallbackInfo;
using v8::FunctionTemplate;
using v8::HandleScope;
using v8::Integer;
using v8::Isolate;
using v8::Local;
using v8::MaybeLocal;
using v8::NewStringType;
using v8::Number;
using v8::Object;
using v8::PropertyAttribute;
using v8::ReadOnly;
using v8::String;
using v8::Undefined;
using v8::Value;

// Indexed by ProviderType. The same macro list generates the callback names below, so the two
// tables keep one order.
const char* const AsyncWrap::provider_names[PROVIDERS_LENGTH] = {
#define V(PROVIDER) #PROVIDER,
    ZELK_ASYNC_PROVIDER_TYPES(V)
#undef V
};

// ---------------------------------------------------------------------------
// Trace events, in the category group "zelk,zelk.async_hooks"

namespace {

using tracing::kPhaseNestableAsyncBegin;
using tracing::kPhaseNestableAsyncEnd;

// Callers test the category before they build event arguments, which keeps disabled tracing down
// to a flag check.
tracing::TraceCategory async_hooks_category("zelk,zelk.async_hooks");

bool TracingEnabled() {
  return async_hooks_category.enabled();
}

// The id goes from double to signed to unsigned because converting a negative double straight to
// an unsigned type is undefined. An id of -1 becomes 18446744073709551615 this way.
void AddAsyncTraceEvent(char phase, const char* name, double async_id, int num_args,
                        const char** arg_names, const uint8_t* arg_types,
                        const uint64_t* arg_values) {
  tracing::AddTraceEvent(phase, async_hooks_category.flags(), name,
                         static_cast<uint64_t>(static_cast<int64_t>(async_id)), num_args, arg_names,
                         arg_types, arg_values, nullptr, tracing::kFlagHasId);
}

// The suffix keeps a callback span apart from the lifetime span of the same wrapper, since both
// carry the same id. The names are string literals, so the pointers stay valid after the call.
const char* CallbackEventName(AsyncWrap::ProviderType type) {
  static const char* const names[AsyncWrap::PROVIDERS_LENGTH] = {
#define V(PROVIDER) #PROVIDER "_CALLBACK",
      ZELK_ASYNC_PROVIDER_TYPES(V)
#undef V
  };
  // An index outside the table ends the process here instead of reading past the array.
  if (type < 0 || type >= AsyncWrap::PROVIDERS_LENGTH) Abort();
  return names[type];
}

const char* ProviderEventName(AsyncWrap::ProviderType type) {
  if (type < 0 || type >= AsyncWrap::PROVIDERS_LENGTH) Abort();
  return AsyncWrap::provider_names[type];
}

}  // namespace

// Opens the span that EmitTraceEventAfter closes. Both must pass the same name and id, or the
// trace cannot pair them.
void AsyncWrap::EmitTraceEventBefore() {
  if (!TracingEnabled()) return;
  AddAsyncTraceEvent(kPhaseNestableAsyncBegin, CallbackEventName(provider_type()), get_async_id(),
                     0, nullptr, nullptr, nullptr);
}

// Type and id come from the caller, not from the members, because by now the wrapper may be gone.
void AsyncWrap::EmitTraceEventAfter(ProviderType type, double async_id) {
  if (!TracingEnabled()) return;
  AddAsyncTraceEvent(kPhaseNestableAsyncEnd, CallbackEventName(type), async_id, 0, nullptr, nullptr,
                     nullptr);
}

// Ends the lifetime span that AsyncReset began, under the plain provider name. It reads the
// current id, so it must run while the members are still intact.
void AsyncWrap::EmitTraceEventDestroy() {
  if (!TracingEnabled()) return;
  AddAsyncTraceEvent(kPhaseNestableAsyncEnd, ProviderEventName(provider_type()), get_async_id(), 0,
                     nullptr, nullptr, nullptr);
}

// ---------------------------------------------------------------------------
// Hook events

namespace {

// Calls a hook function with the id when a hook wants the event; a throwing hook ends the
// process.
void EmitHook(Environment* env, double async_id, Environment::AsyncHooks::Fields field,
              Local<Function> fn) {
  // The counter is the only sign that a hook exists; the function itself is not tested for being
  // empty. Returning here also avoids opening a handle scope when nobody listens.
  if (env->async_hooks()->fields()[field] == 0 || !env->can_call_into_js()) return;

  HandleScope handle_scope(env->isolate());
  // Must be in place before the call, so that an exception from the hook is caught here and does
  // not leak into the code that emitted the event.
  FatalTryCatch try_catch(env);
  Local<Value> id = Number::New(env->isolate(), async_id);
  USE(fn->Call(env->context(), Undefined(env->isolate()), 1, &id));
}

}  // namespace

void AsyncWrap::EmitBefore(Environment* env, double async_id) {
  EmitHook(env, async_id, Environment::AsyncHooks::kBefore, env->async_hooks_before_function());
}

void AsyncWrap::EmitAfter(Environment* env, double async_id) {
  EmitHook(env, async_id, Environment::AsyncHooks::kAfter, env->async_hooks_after_function());
}

void AsyncWrap::EmitPromiseResolve(Environment* env, double async_id) {
  EmitHook(env, async_id, Environment::AsyncHooks::kPromiseResolve,
           env->async_hooks_promise_resolve_function());
}

// Calls the init hook synchronously, with the resource both as the receiver and as the fourth
// argument. The hook therefore runs before the code that creates the resource continues.
void AsyncWrap::EmitAsyncInit(Environment* env, Local<Object> object, Local<String> type,
                              double async_id, double trigger_async_id) {
  // Checked ahead of the counter, so a caller passing an empty handle fails even when no init hook
  // is active.
  CHECK(!object.IsEmpty());
  CHECK(!type.IsEmpty());
  if (env->async_hooks()->fields()[Environment::AsyncHooks::kInit] == 0) return;

  HandleScope scope(env->isolate());
  Local<Function> init_fn = env->async_hooks_init_function();
  Local<Value> argv[] = {
      Number::New(env->isolate(), async_id),
      type,
      Number::New(env->isolate(), trigger_async_id),
      object,
  };

  FatalTryCatch try_catch(env);
  USE(init_fn->Call(env->context(), object, arraysize(argv), argv));
}

// Queues the id instead of calling script, because callers include a destructor and a garbage
// collection callback, where running hooks is not an option. With no destroy hook active the id is
// dropped, and a hook enabled later will not see it.
void AsyncWrap::EmitDestroy(Environment* env, double async_id) {
  if (env->async_hooks()->fields()[Environment::AsyncHooks::kDestroy] == 0 ||
      !env->can_call_into_js()) {
    return;
  }

  // One unreferenced immediate delivers every id queued until it runs.
  if (env->destroy_async_id_list()->empty()) {
    // An empty list means no delivery is pending, so the test must come before the push. Three ids
    // destroyed in a row give one immediate and three entries.
    env->SetUnrefImmediate(DestroyAsyncIdsCallback, nullptr);
  }
  env->destroy_async_id_list()->push_back(async_id);
}

void AsyncWrap::DestroyAsyncIdsCallback(Environment* env, void* data) {
  // Also run before exit, where the loop's sealed scope allows no handles.
  HandleScope handle_scope(env->isolate());
  Local<Function> fn = env->async_hooks_destroy_function();

  FatalTryCatch try_catch(env);

  // Ids queued by the destroy hooks themselves are delivered in the same run.
  do {
    // The ids move to a local vector because a hook may queue more while the loop runs, and
    // growing the vector being iterated would invalidate its iterators. A hook that queues an id
    // finds the shared list empty and schedules another immediate; this loop delivers the id
    // first, and that immediate then finds nothing to do.
    std::vector<double> destroy_async_id_list;
    destroy_async_id_list.swap(*env->destroy_async_id_list());
    // Tested again for each batch, since a hook in the previous one may have changed the answer.
    // The ids already swapped out are dropped.
    if (!env->can_call_into_js()) return;
    for (double async_id : destroy_async_id_list) {
      // One scope per id, so a long list does not pile up handles until the whole run ends.
      HandleScope scope(env->isolate());
      Local<Value> id = Number::New(env->isolate(), async_id);
      // An empty result means the hook did not complete. The remaining ids are abandoned and
      // try_catch deals with the exception on the way out.
      if (fn->Call(env->context(), Undefined(env->isolate()), 1, &id).IsEmpty()) return;
    }
  } while (!env->destroy_async_id_list()->empty());
}

// The form registered with BeforeExit; its argument is the Environment itself. An empty list is
// left alone, so an exit with nothing queued does not enter the loop above.
void AsyncWrap::DestroyAsyncIdsCallback(void* arg) {
  Environment* env = static_cast<Environment*>(arg);
  if (!env->destroy_async_id_list()->empty()) DestroyAsyncIdsCallback(env, nullptr);
}

// ---------------------------------------------------------------------------
// The wrapper

AsyncWrap::AsyncWrap(Environment* env, Local<Object> object, ProviderType provider,
                     double execution_async_id)
    : AsyncWrap(env, object, provider, execution_async_id, false) {}

// The provider is set in the initializer list because AsyncReset, called from the body, already
// needs it for the event names. `silent` suppresses the init hook but not the ids or the trace
// span.
AsyncWrap::AsyncWrap(Environment* env, Local<Object> object, ProviderType provider,
                     double execution_async_id, bool silent)
    : BaseObject(env, object), provider_type_(provider) {
  CHECK_NE(provider, PROVIDER_NONE);
  CHECK_GE(object->InternalFieldCount(), 1);

  // Lets heap snapshots tell the wrappers apart.
  persistent().SetWrapperClassId(kWrapperClassIdBase + provider);

  AsyncReset(execution_async_id, silent);
}

// The trace span closes now, while the destroy hook runs later with nothing but the id, as the
// object no longer exists by then.
AsyncWrap::~AsyncWrap() {
  EmitTraceEventDestroy();
  EmitDestroy(env(), get_async_id());
}

// Gives the wrapper a new identity, both at construction and when a wrapper is reused for another
// operation. An id of -1 asks for a fresh one; other values are taken as they are, so the caller
// answers for their uniqueness.
void AsyncWrap::AsyncReset(double execution_async_id, bool silent) {
  // The previous id, if any, gets no destroy event.
  async_id_ = execution_async_id == -1 ? env()->new_async_id() : execution_async_id;
  // Read at this moment, so a DefaultTriggerAsyncIdScope open around the construction or reset
  // decides the trigger.
  trigger_async_id_ = env()->get_default_trigger_async_id();

  if (TracingEnabled()) {
    const char* arg_names[] = {"executionAsyncId", "triggerAsyncId"};
    const uint8_t arg_types[] = {tracing::kValueTypeInt, tracing::kValueTypeInt};
    const uint64_t arg_values[] = {
        static_cast<uint64_t>(static_cast<int64_t>(env()->execution_async_id())),
        static_cast<uint64_t>(static_cast<int64_t>(get_trigger_async_id()))};
    AddAsyncTraceEvent(kPhaseNestableAsyncBegin, ProviderEventName(provider_type()), get_async_id(),
                       2, arg_names, arg_types, arg_values);
  }

  // Comes after the trace event on purpose: a silent wrapper still opens its lifetime span, which
  // the destructor will close.
  if (silent) return;

  EmitAsyncInit(env(), object(), env()->async_hooks()->provider_string(provider_type()), async_id_,
                trigger_async_id_);
}

// Runs `cb` with the wrapped object as receiver and this wrapper's ids as the async context. An
// empty result is passed on to the caller, and the closing trace event is emitted in that case
// too.
MaybeLocal<Value> AsyncWrap::MakeCallback(const Local<Function> cb, int argc, Local<Value>* argv) {
  EmitTraceEventBefore();

  // The call may delete the wrapper: take what the after event needs now.
  const ProviderType provider = provider_type();
  const async_context context = {get_async_id(), get_trigger_async_id()};
  MaybeLocal<Value> ret = InternalMakeCallback(env(), object(), cb, argc, argv, context);

  EmitTraceEventAfter(provider, context.async_id);
  return ret;
}

Local<Object> AsyncWrap::GetOwner() {
  return GetOwner(env(), object());
}

// Follows the owner_symbol property from object to object and returns the last one reached. If a
// handle is owned by a socket that has no owner, the socket is returned; an object without an
// owner is returned itself. The links must not form a cycle, because the walk ends only where a
// lookup fails or yields something other than an object.
Local<Object> AsyncWrap::GetOwner(Environment* env, Local<Object> obj) {
  v8::EscapableHandleScope handle_scope(env->isolate());
  CHECK(!obj.IsEmpty());

  // The property lookup can run a script getter. If that throws, the exception is swallowed and
  // the walk stops at the current object.
  v8::TryCatch ignore_exceptions(env->isolate());
  for (;;) {
    Local<Value> owner;
    if (!obj->Get(env->context(), env->owner_symbol()).ToLocal(&owner) || !owner->IsObject()) {
      return handle_scope.Escape(obj);
    }
    obj = owner.As<Object>();
  }
}

std::string AsyncWrap::MemoryInfoName() const {
  return provider_names[provider_type()];
}

// Builds the prefix of debug lines, for example "NAME (0:7)" for id 7 on thread 0.
std::string AsyncWrap::diagnostic_name() const {
  // The longest text is two characters, 20 digits, a colon, 20 characters for a signed 64-bit
  // value, the closing bracket and the terminator: 45 bytes, so 64 is enough.
  char ids[64];
  snprintf(ids, sizeof(ids), " (%" PRIu64 ":%" PRId64 ")", env()->thread_id(),
           static_cast<int64_t>(async_id_));
  return MemoryInfoName() + ids;
}

// ---------------------------------------------------------------------------
// Script methods and the async_wrap binding

namespace {

void GetAsyncId(const FunctionCallbackInfo<Value>& args) {
  AsyncWrap* wrap;
  // Set first because the unwrap macro can return from this function; script then sees -1 rather
  // than undefined.
  args.GetReturnValue().Set(-1);
  ASSIGN_OR_RETURN_UNWRAP(&wrap, args.Holder());
  args.GetReturnValue().Set(wrap->get_async_id());
}

void AsyncResetMethod(const FunctionCallbackInfo<Value>& args) {
  AsyncWrap* wrap;
  ASSIGN_OR_RETURN_UNWRAP(&wrap, args.Holder());
  // A missing or non-number argument becomes -1, which makes AsyncReset draw a fresh id.
  const double execution_async_id = args[0]->IsNumber() ? args[0].As<Number>()->Value() : -1;
  wrap->AsyncReset(execution_async_id);
}

void SetupHooks(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);

  CHECK(args[0]->IsObject());

  // Set up once per Environment.
  CHECK(env->async_hooks_init_function().IsEmpty());

  Local<Object> fn_obj = args[0].As<Object>();
  // A getter that throws makes ToLocalChecked end the process; a missing property comes back as
  // undefined and fails the function check that follows.
  auto get = [&](const char* name) {
    Local<Value> value =
        fn_obj->Get(env->context(), Utf8Internalized(env->isolate(), name)).ToLocalChecked();
    return value;
  };
  Local<Value> init_v = get("init");
  CHECK(init_v->IsFunction());
  Local<Value> before_v = get("before");
  CHECK(before_v->IsFunction());
  Local<Value> after_v = get("after");
  CHECK(after_v->IsFunction());
  Local<Value> destroy_v = get("destroy");
  CHECK(destroy_v->IsFunction());
  Local<Value> promise_resolve_v = get("promise_resolve");
  CHECK(promise_resolve_v->IsFunction());
  // Stored after all five have been checked. The emitters call these functions without testing
  // them, so the hook counters must stay at zero until this point.
  env->set_async_hooks_init_function(init_v.As<Function>());
  env->set_async_hooks_before_function(before_v.As<Function>());
  env->set_async_hooks_after_function(after_v.As<Function>());
  env->set_async_hooks_destroy_function(destroy_v.As<Function>());
  env->set_async_hooks_promise_resolve_function(promise_resolve_v.As<Function>());

  SetupPromiseWrapTemplate(env);
}

void PushAsyncIds(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  // FromJust ends the process if the conversion throws, as it does for a Symbol, so script has to
  // pass plain numbers.
  const double async_id = args[0]->NumberValue(env->context()).FromJust();
  const double trigger_async_id = args[1]->NumberValue(env->context()).FromJust();
  env->async_hooks()->push_async_ids(async_id, trigger_async_id);
}

void PopAsyncIds(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  const double async_id = args[0]->NumberValue(env->context()).FromJust();
  args.GetReturnValue().Set(env->async_hooks()->pop_async_id(async_id));
}

// Lets script report the end of a resource that has no native wrapper. The id joins the same queue
// as those of destroyed wrappers.
void QueueDestroyAsyncId(const FunctionCallbackInfo<Value>& args) {
  CHECK(args[0]->IsNumber());
  AsyncWrap::EmitDestroy(Environment::GetCurrent(args), args[0].As<Number>()->Value());
}

// What registerDestroyHook keeps for the weak callback of its target.
struct DestroyParam {
  double asyncId;
  // A raw pointer, usable because the cleanup hook deletes this parameter when the Environment is
  // cleaned up.
  Environment* env;
  // Made weak after it is set, so it does not keep the target alive; its collection is what
  // triggers the callback.
  v8::Global<Object> target;
  // A strong reference, so the bag can still be read once the target is gone. The bag must not
  // refer to the target, or the target would stay reachable and never be collected.
  v8::Global<Object> propBag;
};

// A target that outlives its Environment takes its parameter with it at the cleanup.
void DeleteDestroyParam(void* param) {
  delete static_cast<DestroyParam*>(param);
}

// Takes over the parameter and frees it on every path out.
void DestroyParamWeakCallback(const v8::WeakCallbackInfo<DestroyParam>& info) {
  std::unique_ptr<DestroyParam> p{info.GetParameter()};
  // Without this the cleanup would later delete the same parameter a second time.
  p->env->RemoveCleanupHook(DeleteDestroyParam, p.get());
  HandleScope scope(info.GetIsolate());
  Local<Object> prop_bag = Local<Object>::New(info.GetIsolate(), p->propBag);
  Local<Value> val;
  // Script that already emitted destroy marks the bag; no second event then.
  if (!prop_bag->Get(p->env->context(), p->env->destroyed_string()).ToLocal(&val)) return;
  // Only the boolean false counts. A bag with no such property yields undefined and no event is
  // sent, so script must set it to false at the start.
  if (val->IsFalse()) AsyncWrap::EmitDestroy(p->env, p->asyncId);
}

// Arranges a destroy event for a script object when it is garbage collected. The arguments are the
// target, its async id and the bag holding the destroyed flag.
void RegisterDestroyHook(const FunctionCallbackInfo<Value>& args) {
  CHECK(args[0]->IsObject());
  CHECK(args[1]->IsNumber());
  CHECK(args[2]->IsObject());

  Isolate* isolate = args.GetIsolate();
  DestroyParam* p = new DestroyParam();
  p->asyncId = args[1].As<Number>()->Value();
  p->env = Environment::GetCurrent(args);
  p->target.Reset(isolate, args[0].As<Object>());
  p->propBag.Reset(isolate, args[2].As<Object>());
  p->target.SetWeak(p, DestroyParamWeakCallback, v8::WeakCallbackType::kParameter);
  // From here the parameter has two possible ends, the weak callback or the cleanup, and whichever
  // comes first deletes it. The pair of function and pointer must match the one given to
  // RemoveCleanupHook.
  p->env->AddCleanupHook(DeleteDestroyParam, p);
}

// Fixes the property, not what it holds: script cannot replace a typed array defined this way but
// can still write its elements.
void DefineReadOnly(Environment* env, Local<Object> target, const char* name, Local<Value> value) {
  target
      ->DefineOwnProperty(env->context(), Utf8Internalized(env->isolate(), name), value,
                          static_cast<PropertyAttribute>(ReadOnly | DontDelete))
      .FromJust();
}

// The script constructor "AsyncWrap", for resources made by the crypto scripts.
class AsyncWrapObject : public AsyncWrap {
 public:
  static void New(const FunctionCallbackInfo<Value>& args) {
    Environment* env = Environment::GetCurrent(args);
    CHECK(args.IsConstructCall());
    // Rejects a receiver not made from the stored template, which is what guarantees the internal
    // field that the wrapper needs.
    CHECK(env->async_wrap_constructor_template()->HasInstance(args.This()));
    CHECK(args[0]->IsUint32());
    // The number is one that script read from the Providers object. Zero-argument calls have
    // already failed the check above.
    auto type = static_cast<ProviderType>(args[0].As<v8::Uint32>()->Value());
    new AsyncWrapObject(env, args.This(), type);
  }

  AsyncWrapObject(Environment* env, Local<Object> object, ProviderType type)
      : AsyncWrap(env, object, type) {}

  void MemoryInfo(MemoryTracker* tracker) const override { tracker->TrackOwnSize(this); }
};

}  // namespace

// The reset method is opt-in, since giving a live object a new id makes sense only for wrappers
// that are reused.
void AsyncWrap::AddWrapMethods(Environment* env, Local<FunctionTemplate> constructor, int flag) {
  env->SetProtoMethod(constructor, "getAsyncId", GetAsyncId);
  if (flag & kFlagHasReset) env->SetProtoMethod(constructor, "asyncReset", AsyncResetMethod);
}

// Fills the binding object with the functions, shared arrays and constants that the script side
// works with, then resets the stored hook functions to empty.
void AsyncWrap::Initialize(Local<Object> target, Local<Value> unused, Local<Context> context) {
  Environment* env = Environment::GetCurrent(context);
  Isolate* isolate = env->isolate();
  HandleScope scope(isolate);

  // The immediate that delivers destroy ids is unreferenced and does not keep the loop alive, so
  // ids still queued when the loop runs dry are delivered here.
  env->BeforeExit(DestroyAsyncIdsCallback, env);

  env->SetMethod(target, "setupHooks", SetupHooks);
  env->SetMethod(target, "pushAsyncIds", PushAsyncIds);
  env->SetMethod(target, "popAsyncIds", PopAsyncIds);
  env->SetMethod(target, "queueDestroyAsyncId", QueueDestroyAsyncId);
  env->SetMethod(target, "enablePromiseHook", EnablePromiseHook);
  env->SetMethod(target, "disablePromiseHook", DisablePromiseHook);
  env->SetMethod(target, "registerDestroyHook", RegisterDestroyHook);

  // Script gets the very memory that the emitters read, so a counter it changes takes effect on
  // the next event without a native call.
  DefineReadOnly(env, target, "async_hook_fields", env->async_hooks()->fields().GetJSArray());
  DefineReadOnly(env, target, "async_id_fields",
                 env->async_hooks()->async_id_fields().GetJSArray());
  // Set as an ordinary property, unlike the two above, so it can later be pointed at a different
  // array.
  target
      ->Set(context, env->async_ids_stack_string(),
            env->async_hooks()->async_ids_stack().GetJSArray())
      .FromJust();
  target->Set(context, Utf8Internalized(isolate, "owner_symbol"), env->owner_symbol()).FromJust();

  Local<Object> constants = Object::New(isolate);
  // Taken from the native enum, so script addresses slots by name and follows when the enum
  // changes.
  struct {
    const char* name;
    int value;
  } const kConstants[] = {
      {"kInit", Environment::AsyncHooks::kInit},
      {"kBefore", Environment::AsyncHooks::kBefore},
      {"kAfter", Environment::AsyncHooks::kAfter},
      {"kDestroy", Environment::AsyncHooks::kDestroy},
      {"kPromiseResolve", Environment::AsyncHooks::kPromiseResolve},
      {"kTotals", Environment::AsyncHooks::kTotals},
      {"kCheck", Environment::AsyncHooks::kCheck},
      {"kExecutionAsyncId", Environment::AsyncHooks::kExecutionAsyncId},
      {"kTriggerAsyncId", Environment::AsyncHooks::kTriggerAsyncId},
      {"kAsyncIdCounter", Environment::AsyncHooks::kAsyncIdCounter},
      {"kDefaultTriggerAsyncId", Environment::AsyncHooks::kDefaultTriggerAsyncId},
      {"kStackLength", Environment::AsyncHooks::kStackLength},
  };
  for (const auto& constant : kConstants) {
    DefineReadOnly(env, constants, constant.name, Integer::New(isolate, constant.value));
  }
  DefineReadOnly(env, target, "constants", constants);

  Local<Object> providers = Object::New(isolate);
  for (int i = 0; i < PROVIDERS_LENGTH; i++) {
    DefineReadOnly(env, providers, provider_names[i], Integer::New(isolate, i));
  }
  DefineReadOnly(env, target, "Providers", providers);

  // Hooks are set up by the script side.
  env->set_async_hooks_init_function(Local<Function>());
  // The empty init function is also what the once-only check in SetupHooks looks for.
  env->set_async_hooks_before_function(Local<Function>());
  env->set_async_hooks_after_function(Local<Function>());
  env->set_async_hooks_destroy_function(Local<Function>());
  env->set_async_hooks_promise_resolve_function(Local<Function>());
  env->set_async_hooks_binding(target);

  Local<FunctionTemplate> function_template = env->NewFunctionTemplate(AsyncWrapObject::New);
  Local<String> class_name = Utf8Internalized(isolate, "AsyncWrap");
  function_template->SetClassName(class_name);
  AddWrapMethods(env, function_template);
  // Meets the constructor's demand for at least one internal field.
  function_template->InstanceTemplate()->SetInternalFieldCount(1);
  target->Set(context, class_name, function_template->GetFunction(context).ToLocalChecked())
      .FromJust();
  // Kept because the constructor callback tests its receiver against this template.
  env->set_async_wrap_constructor_template(function_template);
}

namespace {
void InitializeBinding(Local<Object> target, Local<Value> unused, Local<Context> context,
                       void* priv) {
  AsyncWrap::Initialize(target, unused, context);
}
}  // namespace

ZELK_BUILTIN_MODULE_CONTEXT_AWARE(async_wrap, InitializeBinding)

// ---------------------------------------------------------------------------
// Embedder interface

async_id AsyncHooksGetExecutionAsyncId(Isolate* isolate) {
  Environment* env = Environment::GetCurrent(isolate);
  // Outside an Environment there is no id to report, and -1 says so without failing.
  if (env == nullptr) return -1;
  return env->execution_async_id();
}

async_id AsyncHooksGetTriggerAsyncId(Isolate* isolate) {
  Environment* env = Environment::GetCurrent(isolate);
  if (env == nullptr) return -1;
  return env->trigger_async_id();
}

async_context EmitAsyncInit(Isolate* isolate, Local<Object> resource, const char* name,
                            async_id trigger_async_id) {
  // Holds the temporary name string. The returned context consists of plain numbers, so it
  // outlives the scope.
  HandleScope handle_scope(isolate);
  Local<String> type = Utf8Internalized(isolate, name);
  return EmitAsyncInit(isolate, resource, type, trigger_async_id);
}

async_context EmitAsyncInit(Isolate* isolate, Local<Object> resource, Local<String> name,
                            async_id trigger_async_id) {
  Environment* env = Environment::GetCurrent(isolate);
  CHECK_NOT_NULL(env);

  // -1 stands for the default trigger id.
  if (trigger_async_id == -1) trigger_async_id = env->get_default_trigger_async_id();

  // The id is allocated whether or not an init hook is listening, so the caller can enter
  // callbacks and emit destroy with it in either case.
  async_context context = {env->new_async_id(), trigger_async_id};
  AsyncWrap::EmitAsyncInit(env, resource, name, context.async_id, context.trigger_async_id);
  return context;
}

void EmitAsyncDestroy(Isolate* isolate, async_context asyncContext) {
  Environment* env = Environment::GetCurrent(isolate);
  // Only callers inside an Environment's context can have an async context to destroy.
  CHECK_WITH_MSG(env != nullptr,
                 "EmitAsyncDestroy() needs the isolate's current context to have an Environment");
  // Only queues the id; the hook has not run yet when this returns.
  AsyncWrap::EmitDestroy(env, asyncContext.async_id);
}

}  // namespace zelk
