// The worker binding: what a thread's bootstrap reads to choose its run mode. The main thread
// has thread id 0 and no message port to a parent.
#include "binding/binding.h"
#include "core/env-inl.h"
#include "core/util.h"

namespace zelk {
namespace worker {

using v8::Context;
using v8::FunctionCallbackInfo;
using v8::Local;
using v8::Number;
using v8::Object;
using v8::Value;

namespace {

void GetEnvMessagePort(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  Local<Object> port = env->message_port();
  if (!port.IsEmpty()) args.GetReturnValue().Set(port);
}

void Initialize(Local<Object> target, Local<Value> unused, Local<Context> context, void* priv) {
  Environment* env = Environment::GetCurrent(context);
  env->SetMethod(target, "getEnvMessagePort", GetEnvMessagePort);
  target
      ->Set(context, env->thread_id_string(),
            Number::New(env->isolate(), static_cast<double>(env->thread_id())))
      .FromJust();
  target
      ->Set(context, Latin1Internalized(env->isolate(), "isMainThread"),
            v8::Boolean::New(env->isolate(), env->is_main_thread()))
      .FromJust();
}

}  // namespace

}  // namespace worker

ZELK_MODULE_CONTEXT_AWARE_INTERNAL(worker, worker::Initialize)

}  // namespace zelk
