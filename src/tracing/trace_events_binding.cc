// The trace_events binding: lets script ask whether the tracing controller records a category
// group, so that script-side trace hooks are installed only when they would record.
#include "binding/binding.h"
#include "core/env-inl.h"
#include "core/util.h"
#include "tracing/trace_event.h"

namespace zelk {

using v8::Context;
using v8::FunctionCallbackInfo;
using v8::Local;
using v8::Object;
using v8::String;
using v8::Value;

namespace {

void CategoryGroupEnabled(const FunctionCallbackInfo<Value>& args) {
  String::Utf8Value category(args.GetIsolate(), args[0]);
  args.GetReturnValue().Set(*category != nullptr &&
                            tracing::IsRecording(tracing::GetCategoryGroupEnabled(*category)));
}

void Initialize(Local<Object> target, Local<Value> unused, Local<Context> context, void* priv) {
  Environment* env = Environment::GetCurrent(context);
  env->SetMethod(target, "categoryGroupEnabled", CategoryGroupEnabled);
}

}  // namespace

ZELK_BUILTIN_MODULE_CONTEXT_AWARE(trace_events, Initialize)

}  // namespace zelk
