// Thread-safe functions: any thread queues items under a mutex and wakes the loop through an
// async handle; the loop thread hands them to the addon's marshaller one per loop iteration
// from an idle handle, so that a busy producer cannot starve the loop's other work.
//
// The object is shared between the loop thread and the producers. The loop thread releases its
// script-side state when the function is finalized; the memory the producers use (mutex,
// condition, counts) goes only once no producer is inside a call and every thread has let go,
// whichever thread sees that last.
#include <memory>
#include <queue>

#include "core/async_resource.h"
#include "core/env-inl.h"
#include "zapi/environment.h"

using v8::Context;
using v8::Function;
using v8::HandleScope;
using v8::Isolate;
using v8::Local;
using v8::Object;
using v8::String;
using v8::Value;
using zelk::zapi::Clear;
using zelk::zapi::JsValue;
using zelk::zapi::Record;
using zelk::zapi::V8Value;

namespace {

class ThreadSafeFunction {
 public:
  ThreadSafeFunction(zapi_env env, Local<Function> func, Local<Object> resource, const char* name,
                     size_t max_queue_size, size_t initial_thread_count, void* finalize_data,
                     zapi_finalize finalize_cb, void* context,
                     zapi_threadsafe_function_call_js call_js)
      : resource_(new zelk::AsyncResource(env->isolate, resource, name)),
        thread_count_(initial_thread_count),
        context_(context),
        max_queue_size_(max_queue_size),
        function_(env->isolate, func),
        env_(env),
        finalize_data_(finalize_data),
        finalize_cb_(finalize_cb),
        call_js_(call_js != nullptr ? call_js : CallJs) {
    CHECK_EQ(uv_mutex_init(&mutex_), 0);
    env->zelk_env->AddCleanupHook(Cleanup, this);
  }

  ~ThreadSafeFunction() {
    if (cond_ != nullptr) uv_cond_destroy(cond_.get());
    uv_mutex_destroy(&mutex_);
  }

  ThreadSafeFunction(const ThreadSafeFunction&) = delete;
  ThreadSafeFunction& operator=(const ThreadSafeFunction&) = delete;

  static ThreadSafeFunction* From(zapi_threadsafe_function func) {
    CHECK_NOT_NULL(func);
    return reinterpret_cast<ThreadSafeFunction*>(func);
  }
  zapi_threadsafe_function ToHandle() { return reinterpret_cast<zapi_threadsafe_function>(this); }

  // The handles and the condition; on failure the object is gone.
  zapi_status Init() {
    if (uv_async_init(env_->loop, &async_, AsyncCb) != 0) {
      ReleaseLoopState();
      delete this;
      return zapi_generic_failure;
    }
    if (max_queue_size_ > 0) {
      cond_.reset(new uv_cond_t);
      CHECK_EQ(uv_cond_init(cond_.get()), 0);
    }
    if (uv_idle_init(env_->loop, &idle_) != 0) {
      // The async handle's close callback deletes the object.
      handles_closing_ = true;
      env_->zelk_env->CloseHandle(&async_, [](uv_async_t* async) {
        ThreadSafeFunction* self = zelk::ContainerOf(&ThreadSafeFunction::async_, async);
        self->ReleaseLoopState();
        delete self;
      });
      return zapi_generic_failure;
    }
    return zapi_ok;
  }

  void* context() const { return context_; }

  // ---- Any thread ----

  zapi_status Push(void* data, zapi_threadsafe_function_call_mode mode) {
    uv_mutex_lock(&mutex_);
    inside_++;
    zapi_status status = PushLocked(data, mode);
    inside_--;
    UnlockAndMaybeFree();
    return status;
  }

  zapi_status Acquire() {
    uv_mutex_lock(&mutex_);
    zapi_status status = zapi_closing;
    if (!closing_) {
      thread_count_++;
      status = zapi_ok;
    }
    uv_mutex_unlock(&mutex_);
    return status;
  }

  zapi_status Release(zapi_threadsafe_function_release_mode mode) {
    uv_mutex_lock(&mutex_);
    zapi_status status = zapi_ok;
    if (thread_count_ == 0) {
      status = zapi_invalid_arg;
    } else {
      thread_count_--;
      if ((thread_count_ == 0 || mode == zapi_tsfn_abort) && !closing_) {
        if (mode == zapi_tsfn_abort) SetClosingLocked();
        if (uv_async_send(&async_) != 0) status = zapi_generic_failure;
      }
    }
    UnlockAndMaybeFree();
    return status;
  }

  // ---- The loop thread ----

  void Ref() {
    uv_ref(reinterpret_cast<uv_handle_t*>(&async_));
    uv_ref(reinterpret_cast<uv_handle_t*>(&idle_));
  }
  void Unref() {
    uv_unref(reinterpret_cast<uv_handle_t*>(&async_));
    uv_unref(reinterpret_cast<uv_handle_t*>(&idle_));
  }

 private:
  zapi_status PushLocked(void* data, zapi_threadsafe_function_call_mode mode) {
    while (max_queue_size_ > 0 && queue_.size() >= max_queue_size_ && !closing_) {
      if (mode == zapi_tsfn_nonblocking) return zapi_queue_full;
      uv_cond_wait(cond_.get(), &mutex_);
    }
    if (closing_) {
      if (thread_count_ == 0) return zapi_invalid_arg;
      // The caller counts as released.
      thread_count_--;
      return zapi_closing;
    }
    if (uv_async_send(&async_) != 0) return zapi_generic_failure;
    queue_.push(data);
    return zapi_ok;
  }

  // Closing wakes every blocked producer, so that none waits on a function that is going.
  void SetClosingLocked() {
    closing_ = true;
    if (max_queue_size_ > 0) uv_cond_broadcast(cond_.get());
  }

  void UnlockAndMaybeFree() {
    const bool free_now = finalized_ && thread_count_ == 0 && inside_ == 0;
    uv_mutex_unlock(&mutex_);
    if (free_now) delete this;
  }

  static void AsyncCb(uv_async_t* async) {
    ThreadSafeFunction* self = zelk::ContainerOf(&ThreadSafeFunction::async_, async);
    if (uv_idle_start(&self->idle_, IdleCb) != 0) {
      self->ThrowOnLoop("ERR_ZAPI_TSFN_START_IDLE_LOOP", "Failed to start the idle loop");
    }
  }

  static void IdleCb(uv_idle_t* idle) {
    zelk::ContainerOf(&ThreadSafeFunction::idle_, idle)->DispatchOne();
  }

  // Delivers at most one item.
  void DispatchOne() {
    void* item = nullptr;
    bool popped = false;
    bool stop_failed = false;
    {
      uv_mutex_lock(&mutex_);
      if (closing_) {
        CloseHandles();
      } else {
        size_t size = queue_.size();
        if (size > 0) {
          item = queue_.front();
          queue_.pop();
          popped = true;
          if (max_queue_size_ > 0 && size == max_queue_size_) uv_cond_signal(cond_.get());
          size--;
        }
        if (size == 0) {
          if (thread_count_ > 0) {
            stop_failed = uv_idle_stop(&idle_) != 0;
          } else {
            SetClosingLocked();
            CloseHandles();
          }
        }
      }
      uv_mutex_unlock(&mutex_);
    }
    if (!popped && !stop_failed) return;

    HandleScope scope(env_->isolate);
    zelk::AsyncResource::CallbackScope callback_scope(resource_.get());
    if (stop_failed) {
      ThrowPending("ERR_ZAPI_TSFN_STOP_IDLE_LOOP", "Failed to stop the idle loop");
      return;
    }
    Local<Value> function;
    if (!function_.IsEmpty()) function = function_.Get(env_->isolate);
    zapi_value js_callback = function.IsEmpty() ? nullptr : JsValue(function);
    zelk::zapi::CallIntoAddonAndRethrow(env_, [&] { call_js_(env_, js_callback, context_, item); });
  }

  // zapi_throw_error with a code and message that must work, rethrown to the callback
  // scope open around it (which reports it as uncaught).
  void ThrowPending(const char* code, const char* message) {
    CHECK_EQ(zapi_throw_error(env_, code, message), zapi_ok);
    Local<Value> exception = zelk::zapi::TakePendingException(env_);
    if (!exception.IsEmpty()) env_->isolate->ThrowException(exception);
  }

  void ThrowOnLoop(const char* code, const char* message) {
    HandleScope scope(env_->isolate);
    zelk::AsyncResource::CallbackScope callback_scope(resource_.get());
    ThrowPending(code, message);
  }

  // The default marshaller: calls the function with no arguments and ignores the item.
  static void CallJs(zapi_env env, zapi_value js_callback, void* context, void* data) {
    if (env == nullptr || js_callback == nullptr) return;
    zapi_value undefined;
    zapi_get_undefined(env, &undefined);
    zapi_status status = zapi_call_function(env, undefined, js_callback, 0, nullptr, nullptr);
    if (status != zapi_ok && status != zapi_pending_exception) {
      zapi_throw_error(env, "ERR_ZAPI_TSFN_CALL_JS", "Failed to call JS callback");
    }
  }

  // The async handle closes first; its close callback closes the idle handle, whose close
  // callback finalizes.
  void CloseHandles() {
    if (handles_closing_) return;
    handles_closing_ = true;
    env_->zelk_env->CloseHandle(&async_, [](uv_async_t* async) {
      ThreadSafeFunction* self = zelk::ContainerOf(&ThreadSafeFunction::async_, async);
      self->env_->zelk_env->CloseHandle(&self->idle_, [](uv_idle_t* idle) {
        zelk::ContainerOf(&ThreadSafeFunction::idle_, idle)->Finalize();
      });
    });
  }

  void Finalize() {
    {
      HandleScope scope(env_->isolate);
      if (finalize_cb_ != nullptr) {
        zelk::AsyncResource::CallbackScope callback_scope(resource_.get());
        zelk::zapi::CallIntoAddonAndRethrow(env_,
                                            [&] { finalize_cb_(env_, finalize_data_, context_); });
      }
      // Items that were never delivered still reach the marshaller, which may free them.
      std::queue<void*> leftover;
      uv_mutex_lock(&mutex_);
      leftover.swap(queue_);
      uv_mutex_unlock(&mutex_);
      for (; !leftover.empty(); leftover.pop())
        call_js_(nullptr, nullptr, context_, leftover.front());
    }
    ReleaseLoopState();
    uv_mutex_lock(&mutex_);
    finalized_ = true;
    UnlockAndMaybeFree();
  }

  // Everything of the function that belongs to the loop thread and its engine.
  void ReleaseLoopState() {
    env_->zelk_env->RemoveCleanupHook(Cleanup, this);
    function_.Reset();
    resource_.reset();
  }

  // The environment is being torn down: close now; the finalizer still runs.
  static void Cleanup(void* data) {
    ThreadSafeFunction* self = static_cast<ThreadSafeFunction*>(data);
    uv_mutex_lock(&self->mutex_);
    self->SetClosingLocked();
    uv_mutex_unlock(&self->mutex_);
    self->CloseHandles();
  }

  std::unique_ptr<zelk::AsyncResource> resource_;

  // Guarded by the mutex.
  uv_mutex_t mutex_;
  std::unique_ptr<uv_cond_t> cond_;  // only for a bounded queue
  std::queue<void*> queue_;
  size_t thread_count_;
  bool closing_ = false;
  size_t inside_ = 0;  // producers inside Push, some of them waiting on the condition
  bool finalized_ = false;

  // Set once.
  void* const context_;
  const size_t max_queue_size_;

  // The loop thread's.
  uv_async_t async_;
  uv_idle_t idle_;
  v8::Global<Function> function_;
  zapi_env const env_;
  void* const finalize_data_;
  zapi_finalize const finalize_cb_;
  zapi_threadsafe_function_call_js const call_js_;
  bool handles_closing_ = false;
};

}  // namespace

extern "C" {

zapi_status zapi_create_threadsafe_function(zapi_env env, zapi_value func,
                                            zapi_value async_resource,
                                            zapi_value async_resource_name, size_t max_queue_size,
                                            size_t initial_thread_count, void* thread_finalize_data,
                                            zapi_finalize thread_finalize_cb, void* context,
                                            zapi_threadsafe_function_call_js call_js_cb,
                                            zapi_threadsafe_function* result) {
  ZAPI_LIGHT_FRAME(env);
  ZAPI_REQUIRE(env, func);
  ZAPI_REQUIRE(env, async_resource_name);
  ZAPI_REQUIRE(env, result);
  ZAPI_EXPECT(env, initial_thread_count > 0, zapi_invalid_arg);
  Local<Value> function = V8Value(func);
  ZAPI_EXPECT(env, function->IsFunction(), zapi_invalid_arg);
  Local<Object> resource;
  Local<String> name;
  zapi_status status =
      zelk::zapi::AsyncResourceArgs(env, async_resource, async_resource_name, &resource, &name);
  if (status != zapi_ok) return status;
  zelk::Utf8Value name_text(env->isolate, name);

  ThreadSafeFunction* tsfn = new ThreadSafeFunction(
      env, function.As<Function>(), resource, *name_text, max_queue_size, initial_thread_count,
      thread_finalize_data, thread_finalize_cb, context, call_js_cb);
  status = tsfn->Init();
  if (status != zapi_ok) return Record(env, status);
  *result = tsfn->ToHandle();
  return Clear(env);
}

zapi_status zapi_get_threadsafe_function_context(zapi_threadsafe_function func, void** result) {
  CHECK_NOT_NULL(result);
  *result = ThreadSafeFunction::From(func)->context();
  return zapi_ok;
}

zapi_status zapi_call_threadsafe_function(zapi_threadsafe_function func, void* data,
                                          zapi_threadsafe_function_call_mode is_blocking) {
  return ThreadSafeFunction::From(func)->Push(data, is_blocking);
}

zapi_status zapi_acquire_threadsafe_function(zapi_threadsafe_function func) {
  return ThreadSafeFunction::From(func)->Acquire();
}

zapi_status zapi_release_threadsafe_function(zapi_threadsafe_function func,
                                             zapi_threadsafe_function_release_mode mode) {
  return ThreadSafeFunction::From(func)->Release(mode);
}

zapi_status zapi_unref_threadsafe_function(zapi_env env, zapi_threadsafe_function func) {
  ThreadSafeFunction::From(func)->Unref();
  return zapi_ok;
}

zapi_status zapi_ref_threadsafe_function(zapi_env env, zapi_threadsafe_function func) {
  ThreadSafeFunction::From(func)->Ref();
  return zapi_ok;
}

}  // extern "C"
