// Promises as asynchronous resources: while async hooks are enabled, every promise the engine
// reports gets a PromiseWrap, reached through the promise's embedder field, so that it has
// async ids and init, before, after, resolve and destroy events.
#include "core/promise_wrap.h"

#include "core/async_wrap-inl.h"
#include "core/env-inl.h"

namespace zelk {

using v8::FunctionCallbackInfo;
using v8::FunctionTemplate;
using v8::Local;
using v8::Name;
using v8::NewStringType;
using v8::Object;
using v8::ObjectTemplate;
using v8::Promise;
using v8::PromiseHookType;
using v8::PropertyCallbackInfo;
using v8::String;
using v8::Value;

namespace {

class PromiseWrap : public AsyncWrap {
 public:
  enum InternalFields { kPromiseField = 1, kIsChainedPromiseField, kInternalFieldCount };

  PromiseWrap(Environment* env, Local<Object> object, bool silent)
      : AsyncWrap(env, object, PROVIDER_PROMISE, -1, silent) {
    MakeWeak();
  }

  void MemoryInfo(MemoryTracker* tracker) const override { tracker->TrackOwnSize(this); }

  static PromiseWrap* New(Environment* env, Local<Promise> promise, PromiseWrap* parent_wrap,
                          bool silent);
  static void GetPromise(Local<String> property, const PropertyCallbackInfo<Value>& info);
  static void GetIsChainedPromise(Local<String> property, const PropertyCallbackInfo<Value>& info);
};

PromiseWrap* PromiseWrap::New(Environment* env, Local<Promise> promise, PromiseWrap* parent_wrap,
                              bool silent) {
  Local<Object> object = env->promise_wrap_template()->NewInstance(env->context()).ToLocalChecked();
  object->SetInternalField(kPromiseField, promise);
  object->SetInternalField(kIsChainedPromiseField,
                           v8::Boolean::New(env->isolate(), parent_wrap != nullptr));
  CHECK_EQ(promise->GetAlignedPointerFromInternalField(0), nullptr);
  promise->SetInternalField(0, object);
  return new PromiseWrap(env, object, silent);
}

void PromiseWrap::GetPromise(Local<String> property, const PropertyCallbackInfo<Value>& info) {
  info.GetReturnValue().Set(info.Holder()->GetInternalField(kPromiseField));
}

void PromiseWrap::GetIsChainedPromise(Local<String> property,
                                      const PropertyCallbackInfo<Value>& info) {
  info.GetReturnValue().Set(info.Holder()->GetInternalField(kIsChainedPromiseField));
}

PromiseWrap* ExtractPromiseWrap(Local<Promise> promise) {
  Local<Value> field = promise->GetInternalField(0);
  if (!field->IsObject()) return nullptr;
  return BaseObject::FromJSObject<PromiseWrap>(field.As<Object>());
}

void PromiseHook(PromiseHookType type, Local<Promise> promise, Local<Value> parent, void* arg) {
  Environment* env = static_cast<Environment*>(arg);
  PromiseWrap* wrap = ExtractPromiseWrap(promise);
  // The engine may announce a promise made before the hooks were enabled only when it settles,
  // inside a reaction job whose before event already gave it its wrapper: a second wrapper
  // would end that job with the after event of another id.
  if (type == PromiseHookType::kInit && wrap != nullptr) return;
  if (wrap == nullptr) {
    // A promise first seen after its creation gets its wrapper without an init event.
    const bool silent = type != PromiseHookType::kInit;
    if (parent->IsPromise()) {
      Local<Promise> parent_promise = parent.As<Promise>();
      PromiseWrap* parent_wrap = ExtractPromiseWrap(parent_promise);
      if (parent_wrap == nullptr) {
        parent_wrap = PromiseWrap::New(env, parent_promise, nullptr, true);
      }
      // A chained promise is triggered by its parent.
      Environment::AsyncHooks::DefaultTriggerAsyncIdScope trigger_scope(parent_wrap);
      wrap = PromiseWrap::New(env, promise, parent_wrap, silent);
    } else {
      wrap = PromiseWrap::New(env, promise, nullptr, silent);
    }
  }

  CHECK_NOT_NULL(wrap);
  const double async_id = wrap->get_async_id();
  switch (type) {
    case PromiseHookType::kBefore:
      // Unlike a callback scope, the ids are current while the before hook runs.
      env->async_hooks()->push_async_ids(async_id, wrap->get_trigger_async_id());
      wrap->EmitTraceEventBefore();
      AsyncWrap::EmitBefore(env, async_id);
      break;
    case PromiseHookType::kAfter:
      AsyncWrap::EmitTraceEventAfter(wrap->provider_type(), async_id);
      AsyncWrap::EmitAfter(env, async_id);
      // Hooks enabled inside this reaction job saw no before event, so nothing was pushed.
      if (env->execution_async_id() == async_id) env->async_hooks()->pop_async_id(async_id);
      break;
    case PromiseHookType::kResolve:
      AsyncWrap::EmitPromiseResolve(env, async_id);
      break;
    case PromiseHookType::kInit:
      break;
  }
}

void RemovePromiseHook(void* arg) {
  Environment* env = static_cast<Environment*>(arg);
  env->RemovePromiseHook(PromiseHook, env);
}

}  // namespace

void SetupPromiseWrapTemplate(Environment* env) {
  Local<FunctionTemplate> constructor = FunctionTemplate::New(env->isolate());
  constructor->SetClassName(Utf8Internalized(env->isolate(), "PromiseWrap"));
  Local<ObjectTemplate> instance = constructor->InstanceTemplate();
  instance->SetInternalFieldCount(PromiseWrap::kInternalFieldCount);
  instance->SetAccessor(env->promise_string(), PromiseWrap::GetPromise, nullptr, Local<Value>(),
                        v8::DEFAULT, v8::ReadOnly);
  instance->SetAccessor(Utf8Internalized(env->isolate(), "isChainedPromise"),
                        PromiseWrap::GetIsChainedPromise, nullptr, Local<Value>(), v8::DEFAULT,
                        v8::ReadOnly);
  env->set_promise_wrap_template(instance);
}

void EnablePromiseHook(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  env->AddPromiseHook(PromiseHook, env);
}

// The hook stays until the microtask queue next runs, so an enable in the same turn keeps
// the registration count balanced.
void DisablePromiseHook(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  env->isolate()->EnqueueMicrotask(RemovePromiseHook, env);
}

}  // namespace zelk
