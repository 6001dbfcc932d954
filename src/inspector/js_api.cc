// The inspector binding: the script side's door to the Environment's inspector agent. Console
// calls reach the debugger console too while a front end is attached; the debugger console's
// command line gets its own helpers.
#include <vector>

#include "binding/binding.h"
#include "core/env-inl.h"
#include "core/util.h"
#include "inspector/agent.h"

namespace zelk {
namespace inspector {

using v8::Context;
using v8::Function;
using v8::FunctionCallbackInfo;
using v8::Local;
using v8::Object;
using v8::Value;

namespace {

bool AgentIsActive(Environment* env) {
  Agent* agent = env->inspector_agent();
  return agent != nullptr && agent->IsActive();
}

// consoleCall(inspectorMethod, runtimeMethod, config, ...args)
void ConsoleCall(const FunctionCallbackInfo<Value>& info) {
  Environment* env = Environment::GetCurrent(info);
  Local<Context> context = env->context();
  CHECK_LT(2, info.Length());
  std::vector<Local<Value>> call_args;
  for (int i = 3; i < info.Length(); i += 1) call_args.push_back(info[i]);

  if (AgentIsActive(env)) {
    Local<Value> inspector_method = info[0];
    CHECK(inspector_method->IsFunction());
    Local<Value> config_value = info[2];
    CHECK(config_value->IsObject());
    Local<Object> config = config_value.As<Object>();
    Local<v8::String> in_call_key = Latin1Internalized(env->isolate(), "in_call");
    // A console call made while one is being reported is not reported twice.
    if (!config->Has(context, in_call_key).FromMaybe(false)) {
      CHECK(config->Set(context, in_call_key, v8::True(env->isolate())).FromJust());
      inspector_method.As<Function>()
          ->Call(context, info.Holder(), static_cast<int>(call_args.size()), call_args.data())
          .IsEmpty();
    }
    CHECK(config->Delete(context, in_call_key).FromJust());
  }

  Local<Value> runtime_method = info[1];
  CHECK(runtime_method->IsFunction());
  runtime_method.As<Function>()
      ->Call(context, info.Holder(), static_cast<int>(call_args.size()), call_args.data())
      .IsEmpty();
}

void AddCommandLineAPI(const FunctionCallbackInfo<Value>& info) {
  Environment* env = Environment::GetCurrent(info);
  CHECK_EQ(info.Length(), 2);
  CHECK(info[0]->IsString());
  Local<Object> console_api = env->inspector_console_api_object();
  if (console_api.IsEmpty()) {
    console_api = Object::New(env->isolate());
    env->set_inspector_console_api_object(console_api);
  }
  console_api->Set(env->context(), info[0], info[1]).FromJust();
}

// This build's agent never listens, so there is no I/O side to open.
void Open(const FunctionCallbackInfo<Value>& info) {}

void IsEnabled(const FunctionCallbackInfo<Value>& info) {
  info.GetReturnValue().Set(AgentIsActive(Environment::GetCurrent(info)));
}

void Initialize(Local<Object> target, Local<Value> unused, Local<Context> context, void* priv) {
  Environment* env = Environment::GetCurrent(context);
  env->SetMethod(target, "consoleCall", ConsoleCall);
  env->SetMethod(target, "addCommandLineAPI", AddCommandLineAPI);
  env->SetMethod(target, "open", Open);
  env->SetMethodNoSideEffect(target, "isEnabled", IsEnabled);
}

}  // namespace
}  // namespace inspector

ZELK_BUILTIN_MODULE_CONTEXT_AWARE(inspector, inspector::Initialize)

}  // namespace zelk
