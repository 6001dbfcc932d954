// The timer_wrap binding: a one-shot loop timer for each list of script timers, the clock
// those lists measure against, and the registration of the timers' entry points.
#include "binding/binding.h"
#include "core/async_wrap-inl.h"
#include "core/env-inl.h"
#include "core/handle_wrap.h"
#include "core/memory_tracker.h"
#include "core/util.h"

namespace zelk {
namespace {

using v8::Array;
using v8::Context;
using v8::Function;
using v8::FunctionCallbackInfo;
using v8::FunctionTemplate;
using v8::HandleScope;
using v8::Integer;
using v8::Local;
using v8::MaybeLocal;
using v8::Object;
using v8::String;
using v8::Value;

// Ties a script Timer object to one libuv timer. Start arms it, and when it fires OnTimeout gets
// from the handle back to the wrap and calls the function that SetupTimers stored in the
// environment, which is shared by the environment's timers.
class TimerWrap : public HandleWrap {
 public:
  static void Initialize(Local<Object> target, Local<Value> unused, Local<Context> context,
                         void* priv);

  void MemoryInfo(MemoryTracker* tracker) const override { tracker->TrackOwnSize(this); }

 private:
  TimerWrap(Environment* env, Local<Object> object)
      : HandleWrap(env, object, reinterpret_cast<uv_handle_t*>(&handle_),
                   AsyncWrap::PROVIDER_TIMERWRAP) {
    CHECK_EQ(uv_timer_init(env->event_loop(), &handle_), 0);
  }

  static void New(const FunctionCallbackInfo<Value>& args);
  static void Now(const FunctionCallbackInfo<Value>& args);
  static void Start(const FunctionCallbackInfo<Value>& args);
  static void Stop(const FunctionCallbackInfo<Value>& args);
  static void SetupTimers(const FunctionCallbackInfo<Value>& args);
  static void ToggleImmediateRef(const FunctionCallbackInfo<Value>& args);
  static void OnTimeout(uv_timer_t* handle);

  // Held by value, not by pointer: OnTimeout works out the wrap's address from the address of this
  // member, so the wrap must live as long as the loop uses the handle.
  uv_timer_t handle_;
};

void TimerWrap::New(const FunctionCallbackInfo<Value>& args) {
  // Script creates timers only with `new`; a plain call would leave nothing to wrap.
  CHECK(args.IsConstructCall());
  Environment* env = Environment::GetCurrent(args);
  new TimerWrap(env, args.This());
}

void TimerWrap::Now(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  args.GetReturnValue().Set(env->GetNow());
}

void TimerWrap::Start(const FunctionCallbackInfo<Value>& args) {
  TimerWrap* wrap;
  ASSIGN_OR_RETURN_UNWRAP(&wrap, args.Holder());
  CHECK(HandleWrap::IsAlive(wrap));
  int64_t timeout;
  // When the conversion to a number throws, the exception is left for script and the timer stays
  // as it was.
  if (!args[0]->IntegerValue(args.GetIsolate()->GetCurrentContext()).To(&timeout)) return;
  // The timeout is in milliseconds, and the last argument, a repeat of 0, makes the timer fire
  // once. Starting an armed timer again replaces its due time. Script gets libuv's code, 0 for
  // success.
  int err = uv_timer_start(&wrap->handle_, OnTimeout, timeout, 0);
  args.GetReturnValue().Set(err);
}

void TimerWrap::Stop(const FunctionCallbackInfo<Value>& args) {
  TimerWrap* wrap;
  ASSIGN_OR_RETURN_UNWRAP(&wrap, args.Holder());
  CHECK(HandleWrap::IsAlive(wrap));
  // Stopping a timer that is not running also gives 0, so script need not track whether it is
  // armed.
  args.GetReturnValue().Set(uv_timer_stop(&wrap->handle_));
}

// Has to run before a timer fires, because OnTimeout reads the function stored here. The order
// matters: immediates first, timers second, and the checks would not notice a swap.
void TimerWrap::SetupTimers(const FunctionCallbackInfo<Value>& args) {
  CHECK(args[0]->IsFunction());
  CHECK(args[1]->IsFunction());
  Environment* env = Environment::GetCurrent(args);
  env->set_immediate_callback_function(args[0].As<Function>());
  env->set_timers_callback_function(args[1].As<Function>());

  Local<Context> context = env->context();
  Local<Function> toggle =
      env->NewFunctionTemplate(ToggleImmediateRef)->GetFunction(context).ToLocalChecked();
  // Script reaches the toggle only through this pair, since Initialize puts no such method on the
  // target.
  Local<Value> pair[] = {env->immediate_info()->fields().GetJSArray(), toggle};
  args.GetReturnValue().Set(Array::New(env->isolate(), pair, 2));
}

void TimerWrap::ToggleImmediateRef(const FunctionCallbackInfo<Value>& args) {
  // IsTrue() converts nothing: the value true switches the reference on, while 1 or a string
  // counts as false.
  Environment::GetCurrent(args)->ToggleImmediateRef(args[0]->IsTrue());
}

// Calls the timers entry point until it reports that the list is done. A callback that
// threw (and was survived) leaves the rest of its list due, so the loop continues it here.
void TimerWrap::OnTimeout(uv_timer_t* handle) {
  TimerWrap* wrap = ContainerOf(&TimerWrap::handle_, handle);
  Environment* env = wrap->env();
  HandleScope handle_scope(env->isolate());
  Context::Scope context_scope(env->context());
  Local<Object> object = wrap->object();
  Local<Function> callback = env->timers_callback_function();
  for (;;) {
    // Asked for again on each pass, since the script run by the pass before has taken time.
    Local<Value> now = env->GetNow();
    MaybeLocal<Value> ret = wrap->MakeCallback(callback, 1, &now);
    Local<Value> result;
    // A value other than undefined means the list is done. Undefined, or the empty result of a
    // throw, falls through to the checks that decide whether another call is allowed.
    if (ret.ToLocal(&result) && !result->IsUndefined()) return;
    if (env->tick_info()->has_thrown() || !env->can_call_into_js()) return;
    // The callback may have closed this handle, and a closing timer must not be served further.
    if (!HandleWrap::IsAlive(wrap)) return;
    Local<Value> owner;
    if (!object->Get(env->context(), env->owner_symbol()).ToLocal(&owner)) return;
    // The loop goes on only while the object has no owner; once script has set one, the loop
    // leaves the timer alone.
    if (!owner->IsUndefined()) return;
  }
}

void TimerWrap::Initialize(Local<Object> target, Local<Value> unused, Local<Context> context,
                           void* priv) {
  Environment* env = Environment::GetCurrent(context);
  Local<FunctionTemplate> constructor = env->NewFunctionTemplate(New);
  Local<String> name = Utf8String(env->isolate(), "Timer");
  constructor->InstanceTemplate()->SetInternalFieldCount(1);
  constructor->SetClassName(name);
  env->SetTemplateMethod(constructor, "now", Now);
  AsyncWrap::AddWrapMethods(env, constructor);
  HandleWrap::AddWrapMethods(env, constructor);
  env->SetProtoMethod(constructor, "start", Start);
  env->SetProtoMethod(constructor, "stop", Stop);
  target->Set(context, name, constructor->GetFunction(context).ToLocalChecked()).Check();
  env->SetMethod(target, "setupTimers", SetupTimers);
}

}  // namespace

ZELK_BUILTIN_MODULE_CONTEXT_AWARE(timer_wrap, TimerWrap::Initialize)

}  // namespace zelk
