// The engine's task platform interface: the embedder runs the engine's background,
// foreground and delayed tasks and supplies clocks and the tracing controller.
#ifndef ZELK_ENGINE_V8_PLATFORM_H_
#define ZELK_ENGINE_V8_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

namespace v8 {

class Isolate;

// A unit of work the engine hands to the embedder.
class Task {
 public:
  virtual ~Task() = default;
  virtual void Run() = 0;
};

// Work to run while the embedder is idle, before the deadline (seconds, monotonic clock).
class IdleTask {
 public:
  virtual ~IdleTask() = default;
  virtual void Run(double deadline_in_seconds) = 0;
};

// Runs tasks on one thread (foreground) or on a pool (background).
class TaskRunner {
 public:
  virtual void PostTask(std::unique_ptr<Task> task) = 0;
  virtual void PostDelayedTask(std::unique_ptr<Task> task, double delay_in_seconds) = 0;
  virtual void PostIdleTask(std::unique_ptr<IdleTask> task) = 0;
  virtual bool IdleTasksEnabled() = 0;

  TaskRunner() = default;
  virtual ~TaskRunner() = default;

  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;
};

// A trace-event argument that formats itself as JSON.
class ConvertableToTraceFormat {
 public:
  virtual ~ConvertableToTraceFormat() = default;
  virtual void AppendAsTraceFormat(std::string* out) const = 0;
};

// Records trace events. This base class records nothing: every category is off.
class TracingController {
 public:
  virtual ~TracingController() = default;

  // The enabled-flags byte of a category group; it stays valid for the process.
  virtual const uint8_t* GetCategoryGroupEnabled(const char* name) {
    static const uint8_t disabled = 0;
    return &disabled;
  }

  // Adds an event and returns a handle for UpdateTraceEventDuration (0: none).
  virtual uint64_t AddTraceEvent(char phase, const uint8_t* category_enabled_flag, const char* name,
                                 const char* scope, uint64_t id, uint64_t bind_id, int32_t num_args,
                                 const char** arg_names, const uint8_t* arg_types,
                                 const uint64_t* arg_values,
                                 std::unique_ptr<ConvertableToTraceFormat>* arg_convertables,
                                 unsigned int flags) {
    return 0;
  }
  virtual uint64_t AddTraceEventWithTimestamp(
      char phase, const uint8_t* category_enabled_flag, const char* name, const char* scope,
      uint64_t id, uint64_t bind_id, int32_t num_args, const char** arg_names,
      const uint8_t* arg_types, const uint64_t* arg_values,
      std::unique_ptr<ConvertableToTraceFormat>* arg_convertables, unsigned int flags,
      int64_t timestamp) {
    return 0;
  }
  virtual void UpdateTraceEventDuration(const uint8_t* category_enabled_flag, const char* name,
                                        uint64_t handle) {}

  // Told when recording starts and stops.
  class TraceStateObserver {
   public:
    virtual ~TraceStateObserver() = default;
    virtual void OnTraceEnabled() = 0;
    virtual void OnTraceDisabled() = 0;
  };

  virtual void AddTraceStateObserver(TraceStateObserver* observer) {}
  virtual void RemoveTraceStateObserver(TraceStateObserver* observer) {}
};

class PageAllocator;

// Prints the current native stack; used by the engine before it crashes.
typedef void (*StackTracePrinter)();

// What the engine needs from its embedder to run tasks.
class Platform {
 public:
  enum ExpectedRuntime {
    kShortRunningTask,
    kLongRunningTask,
  };

  virtual ~Platform() = default;

  virtual PageAllocator* GetPageAllocator() { return nullptr; }

  // Memory is short: the embedder may free what it can.
  virtual void OnCriticalMemoryPressure() {}
  virtual bool OnCriticalMemoryPressure(size_t length) { return false; }

  virtual int NumberOfWorkerThreads() {
    return static_cast<int>(NumberOfAvailableBackgroundThreads());
  }
  virtual size_t NumberOfAvailableBackgroundThreads() { return 0; }

  virtual std::shared_ptr<TaskRunner> GetForegroundTaskRunner(Isolate* isolate) = 0;
  virtual std::shared_ptr<TaskRunner> GetBackgroundTaskRunner(Isolate* isolate) = 0;
  virtual std::shared_ptr<TaskRunner> GetWorkerThreadsTaskRunner(Isolate* isolate) {
    return GetBackgroundTaskRunner(isolate);
  }

  // The platform takes ownership of every task handed to it.
  virtual void CallOnBackgroundThread(Task* task, ExpectedRuntime expected_runtime) = 0;
  virtual void CallOnWorkerThread(std::unique_ptr<Task> task) {
    CallOnBackgroundThread(task.release(), kShortRunningTask);
  }
  virtual void CallBlockingTaskOnWorkerThread(std::unique_ptr<Task> task) {
    CallOnBackgroundThread(task.release(), kShortRunningTask);
  }
  virtual void CallOnForegroundThread(Isolate* isolate, Task* task) = 0;
  virtual void CallDelayedOnForegroundThread(Isolate* isolate, Task* task,
                                             double delay_in_seconds) = 0;
  virtual void CallIdleOnForegroundThread(Isolate* isolate, IdleTask* task) {}
  virtual bool IdleTasksEnabled(Isolate* isolate) { return false; }

  // Seconds on a monotonic clock.
  virtual double MonotonicallyIncreasingTime() = 0;
  // Milliseconds since the epoch.
  virtual double CurrentClockTimeMillis() = 0;

  virtual StackTracePrinter GetStackTracePrinter() { return nullptr; }

  virtual TracingController* GetTracingController() = 0;

 protected:
  // The system's wall-clock time in milliseconds since the epoch.
  static double SystemClockTimeMillis() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
  }
};

}  // namespace v8

#endif  // ZELK_ENGINE_V8_PLATFORM_H_
