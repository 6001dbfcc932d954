#include "start/platform.h"

#include "tracing/trace_event.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/debug_utils.h"
#include "core/util.h"

namespace zelk {

// ---------------------------------------------------------------------------
// TaskQueue

template <class T>
void TaskQueue<T>::Push(std::unique_ptr<T> task) {
  std::lock_guard<std::mutex> scoped_lock(lock_);
  outstanding_tasks_++;
  task_queue_.push_back(std::move(task));
  tasks_available_.notify_one();
}

template <class T>
std::unique_ptr<T> TaskQueue<T>::Pop() {
  std::lock_guard<std::mutex> scoped_lock(lock_);
  if (task_queue_.empty()) return nullptr;
  std::unique_ptr<T> result = std::move(task_queue_.front());
  task_queue_.pop_front();
  return result;
}

template <class T>
std::unique_ptr<T> TaskQueue<T>::BlockingPop() {
  std::unique_lock<std::mutex> scoped_lock(lock_);
  tasks_available_.wait(scoped_lock, [this] { return !task_queue_.empty() || stopped_; });
  if (stopped_) return nullptr;
  std::unique_ptr<T> result = std::move(task_queue_.front());
  task_queue_.pop_front();
  return result;
}

template <class T>
std::deque<std::unique_ptr<T>> TaskQueue<T>::PopAll() {
  std::lock_guard<std::mutex> scoped_lock(lock_);
  std::deque<std::unique_ptr<T>> result;
  result.swap(task_queue_);
  return result;
}

template <class T>
void TaskQueue<T>::NotifyOfCompletion() {
  std::lock_guard<std::mutex> scoped_lock(lock_);
  if (--outstanding_tasks_ == 0) tasks_drained_.notify_all();
}

template <class T>
void TaskQueue<T>::BlockingDrain() {
  std::unique_lock<std::mutex> scoped_lock(lock_);
  tasks_drained_.wait(scoped_lock, [this] { return outstanding_tasks_ <= 0; });
}

template <class T>
void TaskQueue<T>::Stop() {
  std::lock_guard<std::mutex> scoped_lock(lock_);
  stopped_ = true;
  tasks_available_.notify_all();
}

template class TaskQueue<v8::Task>;
template class TaskQueue<DelayedTask>;

uint64_t DelayInMilliseconds(double delay_in_seconds) {
  // Whole milliseconds, rounded; negative or not-a-number delays run at once.
  if (!(delay_in_seconds > 0)) return 0;
  const double ms = std::round(delay_in_seconds * 1000);
  if (ms >= 1.8e19) return UINT64_MAX;
  return static_cast<uint64_t>(ms);
}

// ---------------------------------------------------------------------------
// The worker pool

namespace {

// What a pool thread starts with. The pool's constructor waits on `ready` until each of its
// threads has named itself, so a platform's threads all exist (and are in the trace) by the
// time it is used, and no late start lands in a trace begun afterwards.
struct ThreadStart {
  TaskQueue<v8::Task>* tasks;
  uv_sem_t* ready;
};

void BackgroundRunner(void* data) {
  tracing::TraceThreadName("BackgroundTaskRunner");
  auto* start = static_cast<ThreadStart*>(data);
  TaskQueue<v8::Task>* pending = start->tasks;
  uv_sem_post(start->ready);
  while (std::unique_ptr<v8::Task> task = pending->BlockingPop()) {
    task->Run();
    pending->NotifyOfCompletion();
  }
}

}  // namespace

// Holds delayed background tasks on the timers of its own loop; when a timer fires the
// task moves to the worker queue.
class BackgroundTaskRunner::DelayedTaskScheduler {
 public:
  explicit DelayedTaskScheduler(TaskQueue<v8::Task>* tasks) : pending_worker_tasks_(tasks) {}

  // The loop is made here, so tasks can be posted at once, without waiting for the thread to
  // be scheduled.
  std::unique_ptr<uv_thread_t> Start(uv_sem_t* ready) {
    ready_ = ready;
    CHECK_EQ(0, uv_loop_init(&loop_));
    flush_tasks_.data = this;
    CHECK_EQ(0, uv_async_init(&loop_, &flush_tasks_, FlushTasks));
    auto t = std::make_unique<uv_thread_t>();
    CHECK_EQ(0, uv_thread_create(t.get(), Run, this));
    return t;
  }

  void PostDelayedTask(std::unique_ptr<v8::Task> task, double delay_in_seconds) {
    tasks_.Push(std::make_unique<ScheduleTask>(this, std::move(task), delay_in_seconds));
    uv_async_send(&flush_tasks_);
  }

  void Stop() {
    // The scheduler may be draining already and run the stop task at once; the task closes
    // the wake-up handle and ends the loop, so it waits until this send is done with them.
    std::lock_guard<std::mutex> lock(stop_mutex_);
    tasks_.Push(std::make_unique<StopTask>(this));
    uv_async_send(&flush_tasks_);
  }

 private:
  static void Run(void* data) {
    tracing::TraceThreadName("WorkerThreadsTaskRunner::DelayedTaskScheduler");
    auto* scheduler = static_cast<DelayedTaskScheduler*>(data);
    uv_sem_post(scheduler->ready_);
    uv_run(&scheduler->loop_, UV_RUN_DEFAULT);
    CheckedUvLoopClose(&scheduler->loop_);
  }

  static void FlushTasks(uv_async_t* flush_tasks) {
    auto* scheduler = static_cast<DelayedTaskScheduler*>(flush_tasks->data);
    while (std::unique_ptr<v8::Task> task = scheduler->tasks_.Pop()) task->Run();
  }

  class StopTask : public v8::Task {
   public:
    explicit StopTask(DelayedTaskScheduler* scheduler) : scheduler_(scheduler) {}

    void Run() override {
      { std::lock_guard<std::mutex> sent(scheduler_->stop_mutex_); }
      // Pending delayed tasks are dropped without running.
      std::vector<uv_timer_t*> timers(scheduler_->timers_.begin(), scheduler_->timers_.end());
      for (uv_timer_t* timer : timers) scheduler_->TakeTimerTask(timer);
      uv_close(reinterpret_cast<uv_handle_t*>(&scheduler_->flush_tasks_),
               [](uv_handle_t* handle) {});
    }

   private:
    DelayedTaskScheduler* scheduler_;
  };

  class ScheduleTask : public v8::Task {
   public:
    ScheduleTask(DelayedTaskScheduler* scheduler, std::unique_ptr<v8::Task> task,
                 double delay_in_seconds)
        : scheduler_(scheduler), task_(std::move(task)), delay_in_seconds_(delay_in_seconds) {}

    void Run() override {
      const uint64_t delay_millis = DelayInMilliseconds(delay_in_seconds_);
      auto* timer = new uv_timer_t();
      CHECK_EQ(0, uv_timer_init(&scheduler_->loop_, timer));
      timer->data = task_.release();
      CHECK_EQ(0, uv_timer_start(timer, RunTask, delay_millis, 0));
      scheduler_->timers_.insert(timer);
    }

   private:
    DelayedTaskScheduler* scheduler_;
    std::unique_ptr<v8::Task> task_;
    double delay_in_seconds_;
  };

  static void RunTask(uv_timer_t* timer) {
    auto* scheduler = ContainerOf(&DelayedTaskScheduler::loop_, timer->loop);
    scheduler->pending_worker_tasks_->Push(scheduler->TakeTimerTask(timer));
  }

  std::unique_ptr<v8::Task> TakeTimerTask(uv_timer_t* timer) {
    std::unique_ptr<v8::Task> task(static_cast<v8::Task*>(timer->data));
    uv_timer_stop(timer);
    uv_close(reinterpret_cast<uv_handle_t*>(timer),
             [](uv_handle_t* handle) { delete reinterpret_cast<uv_timer_t*>(handle); });
    timers_.erase(timer);
    return task;
  }

  TaskQueue<v8::Task>* pending_worker_tasks_;
  uv_sem_t* ready_ = nullptr;
  TaskQueue<v8::Task> tasks_;
  std::mutex stop_mutex_;
  uv_loop_t loop_;
  uv_async_t flush_tasks_;
  std::unordered_set<uv_timer_t*> timers_;
};

// More workers than any machine this runs on has cores, and far fewer than a system's thread
// limit (about 32,000).
constexpr int kMaxWorkerThreads = 1024;

BackgroundTaskRunner::BackgroundTaskRunner(int thread_pool_size) {
  uv_sem_t ready;
  CHECK_EQ(0, uv_sem_init(&ready, 0));
  ThreadStart start{&background_tasks_, &ready};
  delayed_task_scheduler_ = std::make_unique<DelayedTaskScheduler>(&background_tasks_);
  threads_.push_back(delayed_task_scheduler_->Start(&ready));

  // Tasks posted here must run somewhere: the pool always has at least one worker. A size far
  // beyond any use (--v8-pool-size=100000) would take every thread the system allows, and the
  // next thread anyone starts would fail: the pool stops at kMaxWorkerThreads.
  int workers = std::max(thread_pool_size, 1);
  if (workers > kMaxWorkerThreads) {
    fprintf(stderr, "zelk: %d platform worker threads asked for, %d started\n", workers,
            kMaxWorkerThreads);
    workers = kMaxWorkerThreads;
  }
  int started = 0;
  for (int i = 0; i < workers; i++) {
    auto t = std::make_unique<uv_thread_t>();
    const int err = uv_thread_create(t.get(), BackgroundRunner, &start);
    if (err != 0) {
      // The machine has no room for more (a --v8-pool-size far beyond it): the pool stays at
      // what started, and says so once. Only threads that exist are joined at shut-down.
      fprintf(stderr, "zelk: started %d of %d platform worker threads: %s\n", started, workers,
              uv_strerror(err));
      break;
    }
    threads_.push_back(std::move(t));
    started++;
  }
  // Without a single worker, background tasks would wait for ever.
  CHECK_GT(started, 0);
  for (int i = 0; i <= started; i++) uv_sem_wait(&ready);
  uv_sem_destroy(&ready);
}

BackgroundTaskRunner::~BackgroundTaskRunner() = default;

void BackgroundTaskRunner::PostTask(std::unique_ptr<v8::Task> task) {
  background_tasks_.Push(std::move(task));
}

void BackgroundTaskRunner::PostDelayedTask(std::unique_ptr<v8::Task> task,
                                           double delay_in_seconds) {
  delayed_task_scheduler_->PostDelayedTask(std::move(task), delay_in_seconds);
}

void BackgroundTaskRunner::PostIdleTask(std::unique_ptr<v8::IdleTask> task) {
  // Idle tasks are never enabled.
  Abort();
}

void BackgroundTaskRunner::BlockingDrain() {
  background_tasks_.BlockingDrain();
}

void BackgroundTaskRunner::Shutdown() {
  background_tasks_.Stop();
  delayed_task_scheduler_->Stop();
  for (const auto& thread : threads_) CHECK_EQ(0, uv_thread_join(thread.get()));
  threads_.clear();
}

// ---------------------------------------------------------------------------
// Per-isolate queues

PerIsolatePlatformData::PerIsolatePlatformData(v8::Isolate* isolate, uv_loop_t* loop)
    : loop_(loop) {
  flush_tasks_ = new uv_async_t();
  CHECK_EQ(0, uv_async_init(loop, flush_tasks_, FlushTasks));
  flush_tasks_->data = static_cast<void*>(this);
  // Platform work alone never keeps the loop alive.
  uv_unref(reinterpret_cast<uv_handle_t*>(flush_tasks_));
}

PerIsolatePlatformData::~PerIsolatePlatformData() {
  Shutdown();
}

void PerIsolatePlatformData::FlushTasks(uv_async_t* handle) {
  auto* platform_data = static_cast<PerIsolatePlatformData*>(handle->data);
  platform_data->FlushForegroundTasksInternal();
}

void PerIsolatePlatformData::PostIdleTask(std::unique_ptr<v8::IdleTask> task) {
  Abort();
}

void PerIsolatePlatformData::PostTask(std::unique_ptr<v8::Task> task) {
  CHECK_NOT_NULL(flush_tasks_);
  foreground_tasks_.Push(std::move(task));
  uv_async_send(flush_tasks_);
}

void PerIsolatePlatformData::PostDelayedTask(std::unique_ptr<v8::Task> task,
                                             double delay_in_seconds) {
  CHECK_NOT_NULL(flush_tasks_);
  std::unique_ptr<DelayedTask> delayed(new DelayedTask());
  delayed->task = std::move(task);
  delayed->platform_data = shared_from_this();
  delayed->timeout = delay_in_seconds;
  foreground_delayed_tasks_.Push(std::move(delayed));
  uv_async_send(flush_tasks_);
}

void PerIsolatePlatformData::Shutdown() {
  if (flush_tasks_ == nullptr) return;

  while (FlushForegroundTasksInternal()) {
  }
  CancelPendingDelayedTasks();

  uv_close(reinterpret_cast<uv_handle_t*>(flush_tasks_),
           [](uv_handle_t* handle) { delete reinterpret_cast<uv_async_t*>(handle); });
  flush_tasks_ = nullptr;
}

void PerIsolatePlatformData::ref() {
  ref_count_++;
}

int PerIsolatePlatformData::unref() {
  return --ref_count_;
}

void PerIsolatePlatformData::DelayedTaskCloser::operator()(DelayedTask* task) const {
  // The record lives until libuv has finished with its timer.
  uv_close(reinterpret_cast<uv_handle_t*>(&task->timer),
           [](uv_handle_t* handle) { delete static_cast<DelayedTask*>(handle->data); });
}

void PerIsolatePlatformData::RunForegroundTask(std::unique_ptr<v8::Task> task) {
  task->Run();
}

void PerIsolatePlatformData::DeleteFromScheduledTasks(DelayedTask* task) {
  auto it = std::find_if(scheduled_delayed_tasks_.begin(), scheduled_delayed_tasks_.end(),
                         [task](const DelayedTaskPointer& p) { return p.get() == task; });
  CHECK_NE(it, scheduled_delayed_tasks_.end());
  scheduled_delayed_tasks_.erase(it);
}

void PerIsolatePlatformData::RunForegroundTask(uv_timer_t* handle) {
  DelayedTask* delayed = static_cast<DelayedTask*>(handle->data);
  RunForegroundTask(std::move(delayed->task));
  delayed->platform_data->DeleteFromScheduledTasks(delayed);
}

void PerIsolatePlatformData::CancelPendingDelayedTasks() {
  scheduled_delayed_tasks_.clear();
}

bool PerIsolatePlatformData::FlushForegroundTasksInternal() {
  bool did_work = false;

  while (std::unique_ptr<DelayedTask> delayed = foreground_delayed_tasks_.Pop()) {
    did_work = true;
    const uint64_t delay_millis = DelayInMilliseconds(delayed->timeout);
    delayed->timer.data = static_cast<void*>(delayed.get());
    CHECK_EQ(0, uv_timer_init(loop_, &delayed->timer));
    CHECK_EQ(0, uv_timer_start(&delayed->timer, RunForegroundTask, delay_millis, 0));
    // A pending delayed task never keeps the loop alive.
    uv_unref(reinterpret_cast<uv_handle_t*>(&delayed->timer));
    scheduled_delayed_tasks_.emplace_back(delayed.release());
  }

  // Tasks posted while these run wait for the next flush.
  std::deque<std::unique_ptr<v8::Task>> tasks = foreground_tasks_.PopAll();
  while (!tasks.empty()) {
    std::unique_ptr<v8::Task> task = std::move(tasks.front());
    tasks.pop_front();
    did_work = true;
    RunForegroundTask(std::move(task));
  }
  return did_work;
}

// ---------------------------------------------------------------------------
// ZelkPlatform

ZelkPlatform::ZelkPlatform(int thread_pool_size, v8::TracingController* tracing_controller)
    : tracing_controller_(tracing_controller) {
  if (tracing_controller_ == nullptr) {
    own_tracing_controller_ = std::make_unique<v8::TracingController>();
    tracing_controller_ = own_tracing_controller_.get();
  }
  background_task_runner_ = std::make_shared<BackgroundTaskRunner>(thread_pool_size);
}

ZelkPlatform::~ZelkPlatform() {
  Shutdown();
}

void ZelkPlatform::RegisterIsolate(v8::Isolate* isolate, uv_loop_t* loop) {
  std::lock_guard<std::mutex> lock(per_isolate_mutex_);
  std::shared_ptr<PerIsolatePlatformData>& existing = per_isolate_[isolate];
  if (existing) {
    CHECK_EQ(loop, existing->event_loop());
    existing->ref();
  } else {
    existing = std::make_shared<PerIsolatePlatformData>(isolate, loop);
  }
}

void ZelkPlatform::UnregisterIsolate(v8::Isolate* isolate) {
  std::lock_guard<std::mutex> lock(per_isolate_mutex_);
  auto it = per_isolate_.find(isolate);
  CHECK_NE(it, per_isolate_.end());
  if (it->second->unref() == 0) {
    it->second->Shutdown();
    per_isolate_.erase(it);
  }
}

void ZelkPlatform::Shutdown() {
  if (background_task_runner_) {
    background_task_runner_->Shutdown();
    background_task_runner_.reset();
  }
  // Entries are destroyed, and so shut down, outside the lock: their tasks may post again.
  std::unordered_map<v8::Isolate*, std::shared_ptr<PerIsolatePlatformData>> per_isolate;
  {
    std::lock_guard<std::mutex> lock(per_isolate_mutex_);
    per_isolate.swap(per_isolate_);
  }
}

size_t ZelkPlatform::NumberOfAvailableBackgroundThreads() {
  return background_task_runner_->NumberOfAvailableBackgroundThreads();
}

std::shared_ptr<PerIsolatePlatformData> ZelkPlatform::ForIsolate(v8::Isolate* isolate) {
  std::lock_guard<std::mutex> lock(per_isolate_mutex_);
  auto it = per_isolate_.find(isolate);
  CHECK_NE(it, per_isolate_.end());
  std::shared_ptr<PerIsolatePlatformData> data = it->second;
  CHECK(data);
  return data;
}

void ZelkPlatform::DrainBackgroundTasks(v8::Isolate* isolate) {
  std::shared_ptr<PerIsolatePlatformData> per_isolate = ForIsolate(isolate);
  do {
    // Worker tasks may post foreground tasks, which may post worker tasks again.
    background_task_runner_->BlockingDrain();
  } while (per_isolate->FlushForegroundTasksInternal());
}

bool ZelkPlatform::FlushForegroundTasks(v8::Isolate* isolate) {
  return ForIsolate(isolate)->FlushForegroundTasksInternal();
}

void ZelkPlatform::CancelPendingDelayedTasks(v8::Isolate* isolate) {
  ForIsolate(isolate)->CancelPendingDelayedTasks();
}

void ZelkPlatform::CallOnBackgroundThread(v8::Task* task, ExpectedRuntime expected_runtime) {
  background_task_runner_->PostTask(std::unique_ptr<v8::Task>(task));
}

void ZelkPlatform::CallOnForegroundThread(v8::Isolate* isolate, v8::Task* task) {
  ForIsolate(isolate)->PostTask(std::unique_ptr<v8::Task>(task));
}

void ZelkPlatform::CallDelayedOnForegroundThread(v8::Isolate* isolate, v8::Task* task,
                                                 double delay_in_seconds) {
  ForIsolate(isolate)->PostDelayedTask(std::unique_ptr<v8::Task>(task), delay_in_seconds);
}

std::shared_ptr<v8::TaskRunner> ZelkPlatform::GetForegroundTaskRunner(v8::Isolate* isolate) {
  return ForIsolate(isolate);
}

std::shared_ptr<v8::TaskRunner> ZelkPlatform::GetBackgroundTaskRunner(v8::Isolate* isolate) {
  return background_task_runner_;
}

bool ZelkPlatform::IdleTasksEnabled(v8::Isolate* isolate) {
  return false;
}

double ZelkPlatform::MonotonicallyIncreasingTime() {
  // Seconds, as the engine expects.
  return static_cast<double>(uv_hrtime()) / 1e9;
}

double ZelkPlatform::CurrentClockTimeMillis() {
  return SystemClockTimeMillis();
}

v8::TracingController* ZelkPlatform::GetTracingController() {
  CHECK_NOT_NULL(tracing_controller_);
  return tracing_controller_;
}

}  // namespace zelk
