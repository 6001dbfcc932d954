// The engine's task platform: a worker pool for background tasks, a scheduler thread for
// delayed background tasks, and per-isolate queues flushed on each isolate's loop thread.
#ifndef SRC_START_PLATFORM_H_
#define SRC_START_PLATFORM_H_

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "uv.h"
#include "v8-platform.h"
#include "zelk.h"

namespace zelk {

// A locked FIFO that counts tasks pushed and not yet reported complete.
template <class T>
class TaskQueue {
 public:
  TaskQueue() = default;
  ~TaskQueue() = default;

  void Push(std::unique_ptr<T> task);
  std::unique_ptr<T> Pop();
  // Waits for a task; none once the queue is stopped.
  std::unique_ptr<T> BlockingPop();
  std::deque<std::unique_ptr<T>> PopAll();
  void NotifyOfCompletion();
  // Waits until every pushed task has been reported complete.
  void BlockingDrain();
  void Stop();

 private:
  std::mutex lock_;
  std::condition_variable tasks_available_;
  std::condition_variable tasks_drained_;
  int outstanding_tasks_ = 0;
  bool stopped_ = false;
  std::deque<std::unique_ptr<T>> task_queue_;
};

// A foreground task waiting on a loop timer for its time.
struct DelayedTask {
  std::unique_ptr<v8::Task> task;
  uv_timer_t timer;
  double timeout;  // seconds, as the engine gave it
  std::shared_ptr<class PerIsolatePlatformData> platform_data;
};

// The queues of one isolate, flushed on that isolate's loop thread.
class PerIsolatePlatformData : public v8::TaskRunner,
                               public std::enable_shared_from_this<PerIsolatePlatformData> {
 public:
  PerIsolatePlatformData(v8::Isolate* isolate, uv_loop_t* loop);
  ~PerIsolatePlatformData() override;

  void PostTask(std::unique_ptr<v8::Task> task) override;
  void PostDelayedTask(std::unique_ptr<v8::Task> task, double delay_in_seconds) override;
  void PostIdleTask(std::unique_ptr<v8::IdleTask> task) override;
  bool IdleTasksEnabled() override { return false; }

  void Shutdown();

  void ref();
  int unref();

  // Returns true when any work was done.
  bool FlushForegroundTasksInternal();
  void CancelPendingDelayedTasks();

  const uv_loop_t* event_loop() const { return loop_; }

 private:
  void DeleteFromScheduledTasks(DelayedTask* task);

  static void FlushTasks(uv_async_t* handle);
  static void RunForegroundTask(std::unique_ptr<v8::Task> task);
  static void RunForegroundTask(uv_timer_t* timer);

  struct DelayedTaskCloser {
    void operator()(DelayedTask* task) const;
  };
  using DelayedTaskPointer = std::unique_ptr<DelayedTask, DelayedTaskCloser>;

  int ref_count_ = 1;
  uv_loop_t* const loop_;
  uv_async_t* flush_tasks_ = nullptr;
  TaskQueue<v8::Task> foreground_tasks_;
  TaskQueue<DelayedTask> foreground_delayed_tasks_;
  std::vector<DelayedTaskPointer> scheduled_delayed_tasks_;
};

// The worker pool serving background tasks, with a thread of its own that holds delayed
// background tasks on timers until they are due.
class BackgroundTaskRunner : public v8::TaskRunner {
 public:
  explicit BackgroundTaskRunner(int thread_pool_size);
  ~BackgroundTaskRunner() override;

  void PostTask(std::unique_ptr<v8::Task> task) override;
  void PostDelayedTask(std::unique_ptr<v8::Task> task, double delay_in_seconds) override;
  void PostIdleTask(std::unique_ptr<v8::IdleTask> task) override;
  bool IdleTasksEnabled() override { return false; }

  void BlockingDrain();
  void Shutdown();

  // The worker threads plus the scheduler thread.
  size_t NumberOfAvailableBackgroundThreads() const { return threads_.size(); }

  class DelayedTaskScheduler;

 private:
  TaskQueue<v8::Task> background_tasks_;
  std::unique_ptr<DelayedTaskScheduler> delayed_task_scheduler_;
  std::vector<std::unique_ptr<uv_thread_t>> threads_;
};

class ZelkPlatform : public MultiIsolatePlatform {
 public:
  // A given controller stays its owner's (the tracing agent's) and must outlive the platform's
  // use of it; without one the platform makes its own, which records nothing.
  ZelkPlatform(int thread_pool_size, v8::TracingController* tracing_controller);
  ~ZelkPlatform() override;

  void Shutdown();

  size_t NumberOfAvailableBackgroundThreads() override;
  std::shared_ptr<v8::TaskRunner> GetForegroundTaskRunner(v8::Isolate* isolate) override;
  std::shared_ptr<v8::TaskRunner> GetBackgroundTaskRunner(v8::Isolate* isolate) override;
  void CallOnBackgroundThread(v8::Task* task, ExpectedRuntime expected_runtime) override;
  void CallOnForegroundThread(v8::Isolate* isolate, v8::Task* task) override;
  void CallDelayedOnForegroundThread(v8::Isolate* isolate, v8::Task* task,
                                     double delay_in_seconds) override;
  bool IdleTasksEnabled(v8::Isolate* isolate) override;
  double MonotonicallyIncreasingTime() override;
  double CurrentClockTimeMillis() override;
  v8::TracingController* GetTracingController() override;

  bool FlushForegroundTasks(v8::Isolate* isolate) override;
  void DrainBackgroundTasks(v8::Isolate* isolate) override;
  void CancelPendingDelayedTasks(v8::Isolate* isolate) override;

  void RegisterIsolate(v8::Isolate* isolate, uv_loop_t* loop) override;
  void UnregisterIsolate(v8::Isolate* isolate) override;

 private:
  std::shared_ptr<PerIsolatePlatformData> ForIsolate(v8::Isolate* isolate);

  std::mutex per_isolate_mutex_;
  std::unordered_map<v8::Isolate*, std::shared_ptr<PerIsolatePlatformData>> per_isolate_;
  std::unique_ptr<v8::TracingController> own_tracing_controller_;
  v8::TracingController* tracing_controller_;
  std::shared_ptr<BackgroundTaskRunner> background_task_runner_;
};

// Timer delays: the engine gives seconds, libuv takes milliseconds.
uint64_t DelayInMilliseconds(double delay_in_seconds);

}  // namespace zelk

#endif  // SRC_START_PLATFORM_H_
