// The baseline of the benchmark: the same functions as a versioned addon on the engine API,
// the class's state in an internal field.
#include "zelk.h"

namespace {

using v8::FunctionCallbackInfo;
using v8::Local;
using v8::Value;

void Add(const FunctionCallbackInfo<Value>& args) {
  if (!args[0]->IsNumber() || !args[1]->IsNumber()) return;
  args.GetReturnValue().Set(args[0].As<v8::Number>()->Value() + args[1].As<v8::Number>()->Value());
}

struct Counter {
  double count = 0;
};

void CounterNew(const FunctionCallbackInfo<Value>& args) {
  // Freed with the process: the baseline measures the calls, not the collection.
  args.This()->SetAlignedPointerInInternalField(0, new Counter());
}

void CounterInc(const FunctionCallbackInfo<Value>& args) {
  auto* counter = static_cast<Counter*>(args.This()->GetAlignedPointerFromInternalField(0));
  args.GetReturnValue().Set(++counter->count);
}

void Initialize(Local<v8::Object> exports, Local<Value> module, Local<v8::Context> context,
                void* priv) {
  v8::Isolate* isolate = context->GetIsolate();
  auto name = [&](const char* text) {
    return v8::String::NewFromUtf8(isolate, text, v8::NewStringType::kInternalized)
        .ToLocalChecked();
  };
  exports->Set(context, name("add"), v8::Function::New(context, Add).ToLocalChecked()).Check();
  Local<v8::FunctionTemplate> counter = v8::FunctionTemplate::New(isolate, CounterNew);
  counter->SetClassName(name("Counter"));
  counter->InstanceTemplate()->SetInternalFieldCount(1);
  counter->PrototypeTemplate()->Set(
      name("inc"), v8::FunctionTemplate::New(isolate, CounterInc, Local<Value>(),
                                             v8::Signature::New(isolate, counter)));
  exports->Set(context, name("Counter"), counter->GetFunction(context).ToLocalChecked()).Check();
}

}  // namespace

ZELK_MODULE_CONTEXT_AWARE(bench_engine_addon, Initialize)
