// The signal_wrap binding: script watches an operating-system signal through a libuv
// signal handle, whose deliveries arrive on the loop thread.
#include <csignal>

#include "binding/binding.h"
#include "core/async_wrap-inl.h"
#include "core/env-inl.h"
#include "core/handle_wrap.h"
#include "core/memory_tracker.h"
#include "core/util.h"
#include "inspector/agent.h"

namespace zelk {
namespace {

using v8::Context;
using v8::Function;
using v8::FunctionCallbackInfo;
using v8::FunctionTemplate;
using v8::HandleScope;
using v8::Integer;
using v8::Local;
using v8::NewStringType;
using v8::Object;
using v8::String;
using v8::Value;

// Lets script listen for an operating-system signal through an object. Initialize exposes a
// constructor named Signal, whose instances each embed a uv_signal_t that stays idle until start()
// gives it a signal number. A delivery enters OnSignal, which finds the wrap from the handle's
// address and calls the object's `onsignal` property. stop() ends deliveries but leaves the handle
// ready for another start(). SIGPROF is turned down while the inspector is listening.
class SignalWrap : public HandleWrap {
 public:
  static void Initialize(Local<Object> target, Local<Value> unused, Local<Context> context,
                         void* priv);

  void MemoryInfo(MemoryTracker* tracker) const override { tracker->TrackOwnSize(this); }
  std::string MemoryInfoName() const override { return "SignalWrap"; }

 private:
  SignalWrap(Environment* env, Local<Object> object)
      : HandleWrap(env, object, reinterpret_cast<uv_handle_t*>(&handle_),
                   AsyncWrap::PROVIDER_SIGNALWRAP) {
    // The base class was given only the address of handle_; this call makes the handle valid, so
    // start and stop always meet an initialised one.
    CHECK_EQ(uv_signal_init(env->event_loop(), &handle_), 0);
  }

  static void New(const FunctionCallbackInfo<Value>& args);
  static void Start(const FunctionCallbackInfo<Value>& args);
  static void Stop(const FunctionCallbackInfo<Value>& args);
  static void OnSignal(uv_signal_t* handle, int signum);
  static bool RefuseProfilerSignal(Environment* env);

  // Embedded in the wrap, so the wrap's memory must outlast libuv's use of the handle, up to its
  // close callback.
  uv_signal_t handle_;
};

void SignalWrap::New(const FunctionCallbackInfo<Value>& args) {
  CHECK(args.IsConstructCall());
  // No pointer is kept here: start and stop get the wrap back from the script object passed in.
  new SignalWrap(Environment::GetCurrent(args), args.This());
}

// While a debugger is attached the profiler owns SIGPROF; script may not take it over.
bool SignalWrap::RefuseProfilerSignal(Environment* env) {
  inspector::Agent* agent = env->inspector_agent();
  // The test is whether the agent is listening, not whether a client is connected.
  if (agent == nullptr || !agent->IsListening()) return false;
  Local<Object> process = env->process_object();
  Local<Value> emit;
  Local<Context> context = env->context();
  // The warning is best effort: if emitWarning is missing or not a function, the signal is still
  // refused.
  if (process->Get(context, Latin1Internalized(env->isolate(), "emitWarning")).ToLocal(&emit) &&
      emit->IsFunction()) {
    Local<Value> message =
        Latin1String(env->isolate(), "process.on(SIGPROF) is reserved while debugging");
    emit.As<Function>()->Call(context, process, 1, &message).IsEmpty();
  }
  return true;
}

void SignalWrap::Start(const FunctionCallbackInfo<Value>& args) {
  SignalWrap* wrap;
  ASSIGN_OR_RETURN_UNWRAP(&wrap, args.Holder());
  Environment* env = wrap->env();
  int signum;
  if (!args[0]->Int32Value(env->context()).To(&signum)) return;
  // A refusal sets no return value, so script gets undefined instead of a libuv code.
  if (signum == SIGPROF && RefuseProfilerSignal(env)) return;
  // Gives 0 or a negative libuv code, such as UV_EINVAL for signal 0. If the handle already
  // watches another signal, libuv stops that watch first, so an object watches one signal at a
  // time.
  args.GetReturnValue().Set(uv_signal_start(&wrap->handle_, OnSignal, signum));
}

void SignalWrap::Stop(const FunctionCallbackInfo<Value>& args) {
  SignalWrap* wrap;
  ASSIGN_OR_RETURN_UNWRAP(&wrap, args.Holder());
  args.GetReturnValue().Set(uv_signal_stop(&wrap->handle_));
}

void SignalWrap::OnSignal(uv_signal_t* handle, int signum) {
  SignalWrap* wrap = ContainerOf(&SignalWrap::handle_, handle);
  Environment* env = wrap->env();
  // libuv calls this from the loop, so the function opens its own handle scope and enters the
  // context before touching script values.
  HandleScope handle_scope(env->isolate());
  Context::Scope context_scope(env->context());
  Local<Value> callback;
  // Looked up at each delivery, so script may set or replace `onsignal` after start(). A delivery
  // that finds no function there is dropped.
  if (!wrap->object()
           ->Get(env->context(), Latin1Internalized(env->isolate(), "onsignal"))
           .ToLocal(&callback))
    return;
  if (!callback->IsFunction()) return;
  Local<Value> arg = Integer::New(env->isolate(), signum);
  wrap->MakeCallback(callback.As<Function>(), 1, &arg).IsEmpty();
}

void SignalWrap::Initialize(Local<Object> target, Local<Value> unused, Local<Context> context,
                            void* priv) {
  Environment* env = Environment::GetCurrent(context);
  Local<FunctionTemplate> constructor = env->NewFunctionTemplate(New);
  Local<String> name = Latin1Internalized(env->isolate(), "Signal");
  constructor->InstanceTemplate()->SetInternalFieldCount(1);
  constructor->SetClassName(name);
  AsyncWrap::AddWrapMethods(env, constructor);
  HandleWrap::AddWrapMethods(env, constructor);
  env->SetProtoMethod(constructor, "start", Start);
  env->SetProtoMethod(constructor, "stop", Stop);
  target->Set(context, name, constructor->GetFunction(context).ToLocalChecked()).Check();
}

}  // namespace

ZELK_BUILTIN_MODULE_CONTEXT_AWARE(signal_wrap, SignalWrap::Initialize)

}  // namespace zelk
