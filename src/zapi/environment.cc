// The environment record of a context and the queue on which finalizers wait for the loop.
//
// The engine runs weak callbacks at its safe points, which can be inside any call that
// reaches script (an addon's zapi_call_function, a getter). A finalizer may call script
// itself, so weak callbacks only queue it; a native immediate runs the queue on the next
// loop turn, each finalizer in a handle scope and the invocation frame.
#include "zapi/environment.h"

#include "core/env-inl.h"
#include "errors/errors.h"

using v8::Context;
using v8::External;
using v8::HandleScope;
using v8::Isolate;
using v8::Local;
using v8::Object;
using v8::Private;
using v8::Value;

zapi_env__::zapi_env__(Isolate* isolate, zelk::Environment* zelk_env)
    : isolate(isolate),
      last_error(),
      loop(zelk::GetCurrentEventLoop(isolate)),
      zelk_env(zelk_env),
      isolate_data(zelk_env->isolate_data()) {
  zelk_env->AddCleanupHook(OnEnvironmentCleanup, this);
}

zapi_env__::~zapi_env__() {
  if (!environment_gone_) zelk_env->RemoveCleanupHook(OnEnvironmentCleanup, this);
  if (release_pending_) zelk_env->RemoveCleanupHook(ReleaseAfterCleanup, this);
}

void zapi_env__::BindToGlobal(Local<External> holder) {
  holder_.Reset(isolate, holder);
  holder_.SetWeak(this, OnGlobalCollected, v8::WeakCallbackType::kParameter);
}

void zapi_env__::OnGlobalCollected(const v8::WeakCallbackInfo<zapi_env__>& info) {
  zapi_env env = info.GetParameter();
  env->holder_.Reset();
  // A drain that is due or running still reads the record: it deletes it when it is done.
  if (env->drain_scheduled_ || env->draining_) {
    env->delete_after_drain_ = true;
    return;
  }
  delete env;
}

void zapi_env__::EnqueueFinalizer(zelk::zapi::DeferredFinalizer* finalizer) {
  finalizers_.PushBack(finalizer);
  if (drain_scheduled_ || environment_gone_) return;
  drain_scheduled_ = true;
  zelk_env->SetImmediate(DrainFinalizers, this);
}

void zapi_env__::DrainFinalizers(zelk::Environment* env, void* data) {
  zapi_env self = static_cast<zapi_env>(data);
  self->drain_scheduled_ = false;
  self->RunQueuedFinalizers();
  if (self->delete_after_drain_) delete self;
}

void zapi_env__::RunQueuedFinalizers() {
  draining_ = true;
  // Finalizers queued meanwhile (script they call may collect) run in this same pass.
  while (zelk::zapi::DeferredFinalizer* finalizer = finalizers_.PopFront()) {
    HandleScope scope(isolate);
    finalizer->RunFinalizer();
  }
  draining_ = false;
}

void zapi_env__::OnEnvironmentCleanup(void* data) {
  zapi_env self = static_cast<zapi_env>(data);
  HandleScope scope(self->isolate);
  Context::Scope context_scope(self->zelk_env->context());
  self->RunQueuedFinalizers();
  // A drain that is still due will never run: the loop has turned for the last time.
  self->environment_gone_ = true;
  self->drain_scheduled_ = false;
  if (self->delete_after_drain_) {
    delete self;
    return;
  }
  // The context's global outlives the Environment, so its collection would never free the
  // record. Other cleanup hooks of this pass (thread-safe functions closing their handles) may
  // still call finalizers with it: it goes in the next pass, added here.
  self->release_pending_ = true;
  self->zelk_env->AddCleanupHook(ReleaseAfterCleanup, self);
}

void zapi_env__::ReleaseAfterCleanup(void* data) {
  zapi_env self = static_cast<zapi_env>(data);
  self->release_pending_ = false;
  // No script runs in the context any more, so nothing calls the bundles or reads the ties.
  HandleScope scope(self->isolate);
  Context::Scope context_scope(self->zelk_env->context());
  while (zelk::zapi::EnvTie* tie = self->ties_.PopFront()) tie->ReleaseAtTeardown();
  delete self;
}

namespace zelk {
namespace zapi {

zapi_env GetEnv(Local<Context> context) {
  Isolate* isolate = context->GetIsolate();
  Environment* zelk_env = Environment::GetCurrent(context);
  if (zelk_env == nullptr) zelk_env = Environment::GetCurrent(isolate);
  CHECK_NOT_NULL(zelk_env);

  Local<Object> global = context->Global();
  Local<Private> key = zelk_env->zapi_env();
  Local<Value> value;
  if (global->GetPrivate(context, key).ToLocal(&value) && value->IsExternal()) {
    return static_cast<zapi_env>(value.As<External>()->Value());
  }

  zapi_env env = new zapi_env__(isolate, zelk_env);
  Local<External> holder = External::New(isolate, env);
  CHECK(global->SetPrivate(context, key, holder).FromJust());
  env->BindToGlobal(holder);
  return env;
}

zapi_status AsyncResourceArgs(zapi_env env, zapi_value resource, zapi_value name,
                              Local<Object>* resource_out, Local<v8::String>* name_out) {
  Local<Context> context = env->isolate->GetCurrentContext();
  if (resource != nullptr) {
    ZAPI_TO_LOCAL(env, *resource_out, V8Value(resource)->ToObject(context), zapi_object_expected);
  } else {
    *resource_out = Object::New(env->isolate);
  }
  ZAPI_REQUIRE(env, name);
  ZAPI_TO_LOCAL(env, *name_out, V8Value(name)->ToString(context), zapi_string_expected);
  return zapi_ok;
}

void ReportUncaught(zapi_env env, Local<Value> exception) {
  if (!env->zelk_env->can_call_into_js()) return;
  FatalException(env->isolate, exception, v8::Exception::CreateMessage(env->isolate, exception));
}

void CallFinalizer(zapi_env env, zapi_finalize cb, void* data, void* hint) {
  HandleScope scope(env->isolate);
  Local<Value> exception = CallIntoAddon(env, [&] { cb(env, data, hint); });
  if (!exception.IsEmpty()) ReportUncaught(env, exception);
}

}  // namespace zapi
}  // namespace zelk
