// A worker thread: a script environment with its own isolate and loop, started and stopped by
// its parent, talking to it through one entangled pair of message ports.
#ifndef SRC_WORKER_WORKER_H_
#define SRC_WORKER_WORKER_H_

#include <memory>

#include "core/async_wrap.h"
#include "core/mutex.h"
#include "uv.h"
#include "v8.h"
#include "worker/messaging.h"

namespace zelk {

class ArrayBufferAllocator;
class Environment;
class IsolateData;
class MultiIsolatePlatform;

namespace worker {

class Worker : public AsyncWrap {
 public:
  Worker(Environment* env, v8::Local<v8::Object> wrap);
  ~Worker() override;

  // Any thread: asks the worker to stop with `code` (a second call changes nothing). Its
  // script is terminated and its loop stopped; the thread then winds down by itself.
  void Exit(int code);
  // Parent thread: waits for the thread to end (once).
  void JoinThread();
  // Any thread.
  bool is_stopped() const;

  void MemoryInfo(MemoryTracker* tracker) const override;
  std::string MemoryInfoName() const override { return "Worker"; }

  static void New(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void StartThread(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void StopThread(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void Ref(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void Unref(const v8::FunctionCallbackInfo<v8::Value>& args);

 private:
  // The worker thread's whole life: makes the child's isolate, context and Environment (an
  // engine context belongs to the thread that made it), runs it, and disposes of it all.
  void Run();
  // The part of Run that needs the isolate entered.
  void RunInIsolate(v8::Isolate* isolate);
  void RunLoop();
  void TearDownEnvironment();
  // Parent loop: the thread has ended.
  void OnThreadStopped();

  MultiIsolatePlatform* const platform_;
  const bool start_profiler_idle_notifier_;

  // The child's, made and released on the worker thread.
  uv_loop_t loop_;
  std::unique_ptr<IsolateData> isolate_data_;
  std::unique_ptr<Environment> env_;
  std::unique_ptr<ArrayBufferAllocator> array_buffer_allocator_;
  // Set and cleared under mutex_, so that the parent may terminate it.
  v8::Isolate* isolate_ = nullptr;

  uv_thread_t tid_;

  // Guards the port fields, isolate_, exit_code_ and the end signal.
  mutable MutexBase mutex_;
  uv_async_t* thread_exit_async_ = nullptr;
  bool scheduled_on_thread_stopped_ = false;

  // Taken after mutex_ when both are needed.
  mutable MutexBase stopped_mutex_;
  bool stopped_ = true;

  bool thread_joined_ = true;
  int exit_code_ = 0;
  uint64_t thread_id_ = 0;

  // The child's end until the child thread adopts it.
  std::unique_ptr<MessagePortData> child_port_data_;
  MessagePort* child_port_ = nullptr;
  MessagePort* parent_port_ = nullptr;
};

}  // namespace worker
}  // namespace zelk

#endif  // SRC_WORKER_WORKER_H_
