// The microtask FIFO behind Isolate::RunMicrotasks and SpiderMonkey's promise jobs.
#include "microtask_queue.h"

#include <js/CallAndConstruct.h>
#include <js/GCAPI.h>
#include <js/TracingAPI.h>

namespace v8 {
namespace internal {

// Holds pending jobs in one FIFO and drains it when Run is called. A native task is a null-job
// entry in `jobs` plus its function in `natives`, so the two deques must be pushed, popped and
// cleared in step. Run roots and pops each entry, and RunOne calls it with the host's hooks around
// it. A debugger pause parks both deques in a Saved, which TraceEntries still reaches through
// saved_.
void MicrotaskQueue::TraceEntries(JSTracer* trc, void* data) {
  auto* queue = static_cast<MicrotaskQueue*>(data);
  auto trace = [trc](Entries& entries) {
    for (Entry& e : entries.jobs) {
      JS::TraceEdge(trc, &e.job, "microtask job");
      JS::TraceEdge(trc, &e.promise, "microtask promise");
    }
  };
  trace(queue->jobs_);
  for (Entries* saved : queue->saved_) trace(*saved);
}

// The queue as it was when the debugger paused inside a job; put back when the pause ends.
class MicrotaskQueue::Saved final : public JS::JobQueue::SavedJobQueue {
 public:
  explicit Saved(MicrotaskQueue* queue) : queue_(queue), depth_(queue->depth_) {
    saved_.swap(queue->jobs_);
    queue->saved_.push_back(&saved_);
    // With depth_ at 0, running() is false during the pause, so Isolate::RunMicrotasks is not
    // turned away as a nested run.
    queue->depth_ = 0;
  }
  ~Saved() override {
    saved_.swap(queue_->jobs_);
    // Pauses must end in reverse order of their start, as this drops the last pointer whichever
    // Saved is destroyed.
    queue_->saved_.pop_back();
    queue_->depth_ = depth_;
  }

 private:
  MicrotaskQueue* queue_;
  Entries saved_;
  int depth_;
};

MicrotaskQueue::MicrotaskQueue(JSContext* cx, MicrotaskHost* host) : cx_(cx), host_(host) {
  JS_AddExtraGCRootsTracer(cx, TraceEntries, this);
  JS::SetJobQueue(cx, this);
}

MicrotaskQueue::~MicrotaskQueue() {
  JS::SetJobQueue(cx_, nullptr);
  JS_RemoveExtraGCRootsTracer(cx_, TraceEntries, this);
}

bool MicrotaskQueue::EnqueueFunction(JSContext* cx, JS::HandleObject fn) {
  jobs_.jobs.emplace_back(fn, nullptr);
  JS::JobQueueMayNotBeEmpty(cx);
  return true;
}

void MicrotaskQueue::EnqueueNative(NativeTask task, void* data) {
  jobs_.natives.push_back({task, data});
  // Queuing f, native A, then g gives jobs {f, null, g} and natives {A}: the null keeps A's place.
  jobs_.jobs.emplace_back(nullptr, nullptr);
  JS::JobQueueMayNotBeEmpty(cx_);
}

void MicrotaskQueue::SetSettleJobSink(SettleJobSink* sink,
                                      const JS::PersistentRootedObject* marker) {
  settle_sink_ = sink;
  settle_marker_ = sink ? marker : nullptr;
}

JSObject* MicrotaskQueue::getIncumbentGlobal(JSContext* cx) {
  // A sink must be set while an ArmingScope is open, since settle_marker_ is null without one.
  if (arming_) return settle_marker_->get();
  return JS::CurrentGlobalOrNull(cx);
}

bool MicrotaskQueue::enqueuePromiseJob(JSContext* cx, JS::HandleObject promise,
                                       JS::HandleObject job, JS::HandleObject,
                                       JS::HandleObject incumbent_global) {
  if (settle_sink_ != nullptr && incumbent_global && incumbent_global == settle_marker_->get()) {
    settle_sink_->RunSettleJob(cx, job);
    return true;
  }
  jobs_.jobs.emplace_back(job, promise);
  JS::JobQueueMayNotBeEmpty(cx);
  return true;
}

js::UniquePtr<JS::JobQueue::SavedJobQueue> MicrotaskQueue::saveJobQueue(JSContext*) {
  return js::MakeUnique<Saved>(this);
}

// False when the job ended without a pending exception: execution is being terminated.
bool MicrotaskQueue::RunOne(JSContext* cx, JS::HandleObject job, JS::HandleObject promise) {
  if (!job) {
    Native native = jobs_.natives.front();
    // Popped before the call, so the front of natives again belongs to the first null entry left
    // in jobs.
    jobs_.natives.pop_front();
    native.task(native.data);
    return !host_->TerminationRequested();
  }
  JSAutoRealm realm(cx, job);
  // Read before the call, because the job may settle the promise.
  bool was_pending = promise && JS::GetPromiseState(promise) == JS::PromiseState::Pending;
  host_->BeforeJob(cx, promise);
  JS::RootedValue rval(cx);
  if (!JS::Call(cx, JS::UndefinedHandleValue, job, JS::HandleValueArray::empty(), &rval)) {
    if (!JS_IsExceptionPending(cx)) return false;
    // A reported exception does not stop the queue: AfterJob still runs and the next job follows.
    host_->ReportJobException(cx);
  }
  host_->AfterJob(cx, promise, was_pending);
  return !host_->TerminationRequested();
}

// JobQueueIsEmpty is never announced: it would let `await` resume synchronously, an ordering
// V8 never shows.
void MicrotaskQueue::Run(JSContext* cx) {
  depth_++;
  while (!jobs_.jobs.empty()) {
    // Rooted before the entry leaves the traced list.
    JS::RootedObject job(cx, jobs_.jobs.front().job), promise(cx, jobs_.jobs.front().promise);
    jobs_.jobs.pop_front();
    if (!RunOne(cx, job, promise)) {
      jobs_.jobs.clear();
      // A native left behind would be paired with a later entry's null job.
      jobs_.natives.clear();
      break;
    }
  }
  depth_--;
  // A nested run gets here with depth_ at 1 or more and leaves the kept objects to the outer run.
  if (depth_ == 0) JS::ClearKeptObjects(cx);
}

}  // namespace internal
}  // namespace v8
