// The domain binding: how the domain module installs the wrapper through which every callback
// entered without an async context runs.
#include "binding/binding.h"
#include "core/env-inl.h"
#include "core/util.h"

namespace zelk {
namespace domain {

using v8::Context;
using v8::Function;
using v8::FunctionCallbackInfo;
using v8::Local;
using v8::Object;
using v8::Value;

namespace {

// enable(fn): fn replaces any earlier wrapper; nothing removes it afterwards.
void Enable(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  CHECK(args[0]->IsFunction());
  env->set_domain_callback(args[0].As<Function>());
}

void Initialize(Local<Object> target, Local<Value> unused, Local<Context> context, void* priv) {
  Environment::GetCurrent(context)->SetMethod(target, "enable", Enable);
}

}  // namespace

}  // namespace domain

ZELK_MODULE_CONTEXT_AWARE_INTERNAL(domain, domain::Initialize)

}  // namespace zelk
