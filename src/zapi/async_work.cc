// Async work: an addon's execute callback on libuv's thread pool, its complete callback back on
// the loop thread inside the work's async context.
#include "core/async_resource.h"
#include "core/env-inl.h"
#include "core/threadpool_work.h"
#include "zapi/environment.h"

using v8::Context;
using v8::HandleScope;
using v8::Isolate;
using v8::Local;
using v8::Object;
using v8::String;
using v8::Value;
using zelk::zapi::Clear;
using zelk::zapi::Record;
using zelk::zapi::V8Value;

namespace {

// One addon work item, as a script-visible async resource and a pool request in a single object.
// It is created by zapi_create_async_work, started by Queue, run by DoThreadPoolWork on a pool
// thread and finished by AfterThreadPoolWork on the loop thread. Nothing in the class frees it on
// completion: it lives until the addon calls zapi_delete_async_work.
class Work : public zelk::AsyncResource, public zelk::ThreadPoolWork {
 public:
  Work(zapi_env env, Local<Object> resource, const char* name, zapi_async_execute_callback execute,
       zapi_async_complete_callback complete, void* data)
      : AsyncResource(env->isolate, resource, name),
        ThreadPoolWork(CurrentEnvironment(env->isolate)),
        env_(env),
        data_(data),
        execute_(execute),
        complete_(complete) {}

  // The handle is the address of the whole Work. With two base classes it must be cast back to
  // Work first, since a direct cast to ThreadPoolWork could give the wrong address.
  static Work* From(zapi_async_work work) { return reinterpret_cast<Work*>(work); }
  zapi_async_work ToHandle() { return reinterpret_cast<zapi_async_work>(this); }

  void Queue() {
    // Set before scheduling and not reset afterwards, so a later Cancel goes to libuv.
    queued_ = true;
    ScheduleWork();
  }
  // libuv's answer; work that was never queued is no request libuv knows.
  int Cancel() { return queued_ ? CancelWork() : UV_EINVAL; }

  // Runs off the loop thread, so no handle scope is opened and no exception collected: execute
  // must not touch script values.
  void DoThreadPoolWork() override { execute_(env_, data_); }

  // Also called for cancelled work, where execute never ran and complete gets zapi_cancelled.
  // Without a complete callback the work just ends and still has to be deleted.
  void AfterThreadPoolWork(int status) override {
    if (complete_ == nullptr) return;
    // Copied to locals because the lambda captures by reference: it must not reach through `this`
    // once complete has deleted the work.
    zapi_env env = env_;
    zapi_async_complete_callback complete = complete_;
    void* data = data_;
    HandleScope scope(env->isolate);
    // Opened after the handle scope and therefore closed before it, while local handles are still
    // valid.
    CallbackScope callback_scope(this);
    // The addon usually deletes the work from complete: nothing of it is read afterwards.
    Local<Value> exception =
        zelk::zapi::CallIntoAddon(env, [&] { complete(env, StatusOf(status), data); });
    // No script frame can catch it here.
    if (!exception.IsEmpty()) zelk::zapi::ReportUncaught(env, exception);
  }

 private:
  // Aborts when the isolate has no current Environment, so the ThreadPoolWork base is not built on
  // a null one.
  static zelk::Environment* CurrentEnvironment(Isolate* isolate) {
    zelk::Environment* env = zelk::Environment::GetCurrent(isolate);
    CHECK_NOT_NULL(env);
    return env;
  }

  static zapi_status StatusOf(int status) {
    switch (status) {
      case 0:
        return zapi_ok;
      case UV_ECANCELED:
        return zapi_cancelled;
      case UV_EINVAL:
        return zapi_invalid_arg;
      default:
        return zapi_generic_failure;
    }
  }

  zapi_env const env_;
  void* const data_;
  zapi_async_execute_callback const execute_;
  zapi_async_complete_callback const complete_;
  bool queued_ = false;
};

}  // namespace

extern "C" {

zapi_status zapi_create_async_work(zapi_env env, zapi_value async_resource,
                                   zapi_value async_resource_name,
                                   zapi_async_execute_callback execute,
                                   zapi_async_complete_callback complete, void* data,
                                   zapi_async_work* result) {
  ZAPI_LIGHT_FRAME(env);
  ZAPI_REQUIRE(env, execute);
  ZAPI_REQUIRE(env, result);
  Local<Object> resource;
  Local<String> name;
  zapi_status status =
      zelk::zapi::AsyncResourceArgs(env, async_resource, async_resource_name, &resource, &name);
  if (status != zapi_ok) return status;
  // Holds the UTF-8 text on this stack frame for the duration of the constructor call.
  zelk::Utf8Value name_text(env->isolate, name);
  *result = (new Work(env, resource, *name_text, execute, complete, data))->ToHandle();
  return Clear(env);
}

zapi_status zapi_delete_async_work(zapi_env env, zapi_async_work work) {
  ZAPI_LIGHT_FRAME(env);
  ZAPI_REQUIRE(env, work);
  // The work must not be queued or running, since the pool still holds a pointer to it then.
  delete Work::From(work);
  return Clear(env);
}

zapi_status zapi_queue_async_work(zapi_env env, zapi_async_work work) {
  ZAPI_LIGHT_FRAME(env);
  ZAPI_REQUIRE(env, work);
  Work::From(work)->Queue();
  return Clear(env);
}

zapi_status zapi_cancel_async_work(zapi_env env, zapi_async_work work) {
  ZAPI_LIGHT_FRAME(env);
  ZAPI_REQUIRE(env, work);
  // Success does not end the work: complete still runs later on the loop, so the work must stay
  // allocated until then. Work that is already executing cannot be cancelled and gives UV_EBUSY,
  // reported as zapi_generic_failure.
  const int error = Work::From(work)->Cancel();
  if (error == 0) return Clear(env);
  zapi_status status = error == UV_EINVAL      ? zapi_invalid_arg
                       : error == UV_ECANCELED ? zapi_cancelled
                                               : zapi_generic_failure;
  Record(env, status);
  // Keeps the exact libuv code that the status blurs. The codes are negative, so UV_EBUSY, -16 on
  // Linux, is stored as 4294967280 and has to be cast back to a signed int.
  env->last_error.engine_error_code = static_cast<uint32_t>(error);
  return status;
}

zapi_status zapi_get_uv_event_loop(zapi_env env, uv_loop_t** loop) {
  ZAPI_LIGHT_FRAME(env);
  ZAPI_REQUIRE(env, loop);
  *loop = env->loop;
  return Clear(env);
}

}  // extern "C"
