// The isolate's microtask queue: SpiderMonkey's promise jobs and the embedder's own microtasks
// in one FIFO that runs only when asked.
#ifndef ZELK_ENGINE_MICROTASK_QUEUE_H_
#define ZELK_ENGINE_MICROTASK_QUEUE_H_

#include <js/Promise.h>
#include <jsapi.h>

#include <deque>
#include <vector>

namespace v8 {
namespace internal {

// What the queue needs from the isolate while it runs jobs.
class MicrotaskHost {
 public:
  virtual ~MicrotaskHost() = default;
  // A job failed with an exception pending on `cx`: report it as uncaught and clear it.
  virtual void ReportJobException(JSContext* cx) = 0;
  // Around each promise reaction job; `promise` is the promise the job settles (may be null),
  // which was pending before the job when `was_pending`.
  virtual void BeforeJob(JSContext* cx, JS::HandleObject promise) = 0;
  virtual void AfterJob(JSContext* cx, JS::HandleObject promise, bool was_pending) = 0;
  virtual bool TerminationRequested() = 0;
};

// Takes the jobs of reactions made under its marker global as the engine makes them (the
// promise event source's own reactions, promise_hooks.h).
class SettleJobSink {
 public:
  virtual ~SettleJobSink() = default;
  virtual void RunSettleJob(JSContext* cx, JS::HandleObject job) = 0;
};

class MicrotaskQueue final : public JS::JobQueue {
 public:
  using NativeTask = void (*)(void* data);

  MicrotaskQueue(JSContext* cx, MicrotaskHost* host);
  ~MicrotaskQueue() override;
  MicrotaskQueue(const MicrotaskQueue&) = delete;
  MicrotaskQueue& operator=(const MicrotaskQueue&) = delete;

  bool EnqueueFunction(JSContext* cx, JS::HandleObject fn);
  void EnqueueNative(NativeTask task, void* data);

  // Runs every job, those queued meanwhile too. Stops and drops the rest on termination.
  void Run(JSContext* cx);
  bool running() const { return depth_ > 0; }
  size_t size() const { return jobs_.jobs.size(); }

  // Reactions made while an ArmingScope is open carry `marker` as their incumbent global, and
  // their jobs go to `sink` when made instead of the queue. `marker` is a global that runs
  // nothing; null `sink` ends this.
  void SetSettleJobSink(SettleJobSink* sink, const JS::PersistentRootedObject* marker);
  class ArmingScope {
   public:
    explicit ArmingScope(MicrotaskQueue* queue) : queue_(queue) { queue_->arming_ = true; }
    ~ArmingScope() { queue_->arming_ = false; }
    ArmingScope(const ArmingScope&) = delete;
    ArmingScope& operator=(const ArmingScope&) = delete;

   private:
    MicrotaskQueue* queue_;
  };

  // JS::JobQueue
  JSObject* getIncumbentGlobal(JSContext* cx) override;
  bool enqueuePromiseJob(JSContext* cx, JS::HandleObject promise, JS::HandleObject job,
                         JS::HandleObject allocation_site,
                         JS::HandleObject incumbent_global) override;
  void runJobs(JSContext* cx) override { Run(cx); }
  bool empty() const override { return jobs_.jobs.empty(); }

 private:
  // Pending jobs are no roots of minor collections: the barriers of Heap<T> put an entry into
  // the store buffer once, when it points into the nursery, so a minor collection visits only
  // the entries made since the last one, not every pending job. The deque never moves an
  // element while it lives, as those barriers need. Two words an entry: a native task is an
  // entry with no job, its function and data wait in order in a deque of their own.
  struct Entry {
    Entry(JSObject* job, JSObject* promise) : job(job), promise(promise) {}
    JS::Heap<JSObject*> job;      // a function to call, or null for the next native task
    JS::Heap<JSObject*> promise;  // the promise a reaction job settles
  };
  struct Native {
    NativeTask task;
    void* data;
  };
  struct Entries {
    std::deque<Entry> jobs;
    std::deque<Native> natives;
    // Swaps the deques' blocks: no entry moves.
    void swap(Entries& other) {
      jobs.swap(other.jobs);
      natives.swap(other.natives);
    }
  };
  class Saved;

  // Major collections only (see Entry).
  static void TraceEntries(JSTracer* trc, void* data);

  js::UniquePtr<SavedJobQueue> saveJobQueue(JSContext* cx) override;
  bool RunOne(JSContext* cx, JS::HandleObject job, JS::HandleObject promise);

  JSContext* cx_;
  MicrotaskHost* host_;
  Entries jobs_;
  // The queues of debugger pauses in progress, innermost last: still pending, still traced.
  std::vector<Entries*> saved_;
  int depth_ = 0;
  SettleJobSink* settle_sink_ = nullptr;
  const JS::PersistentRootedObject* settle_marker_ = nullptr;
  bool arming_ = false;
};

}  // namespace internal
}  // namespace v8

#endif  // ZELK_ENGINE_MICROTASK_QUEUE_H_
