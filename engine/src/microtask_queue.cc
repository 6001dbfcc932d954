// The microtask FIFO behind Isolate::RunMicrotasks and SpiderMonkey's promise jobs.
#include "microtask_queue.h"

#include <js/CallAndConstruct.h>
#include <js/GCAPI.h>
#include <js/TracingAPI.h>

namespace v8 {
namespace internal {

void MicrotaskQueue::Entries::trace(JSTracer* trc) {
  for (Entry& e : entries) {
    if (e.job) JS::TraceRoot(trc, &e.job, "microtask job");
    if (e.promise) JS::TraceRoot(trc, &e.promise, "microtask promise");
  }
}

// The queue as it was when the debugger paused inside a job; put back when the pause ends.
class MicrotaskQueue::Saved final : public JS::JobQueue::SavedJobQueue {
 public:
  Saved(JSContext* cx, MicrotaskQueue* queue) : queue_(queue), saved_(cx), depth_(queue->depth_) {
    std::swap(saved_.get().entries, queue->jobs_.get().entries);
    queue->depth_ = 0;
  }
  ~Saved() override {
    std::swap(saved_.get().entries, queue_->jobs_.get().entries);
    queue_->depth_ = depth_;
  }

 private:
  MicrotaskQueue* queue_;
  JS::PersistentRooted<Entries> saved_;
  int depth_;
};

MicrotaskQueue::MicrotaskQueue(JSContext* cx, MicrotaskHost* host)
    : cx_(cx), host_(host), jobs_(cx) {
  JS::SetJobQueue(cx, this);
}

MicrotaskQueue::~MicrotaskQueue() {
  JS::SetJobQueue(cx_, nullptr);
}

bool MicrotaskQueue::EnqueueFunction(JSContext* cx, JS::HandleObject fn) {
  Entry e;
  e.job = fn;
  jobs_.get().entries.push_back(e);
  JS::JobQueueMayNotBeEmpty(cx);
  return true;
}

void MicrotaskQueue::EnqueueNative(NativeTask task, void* data) {
  Entry e;
  e.task = task;
  e.data = data;
  jobs_.get().entries.push_back(e);
  JS::JobQueueMayNotBeEmpty(cx_);
}

JSObject* MicrotaskQueue::getIncumbentGlobal(JSContext* cx) {
  return JS::CurrentGlobalOrNull(cx);
}

bool MicrotaskQueue::enqueuePromiseJob(JSContext* cx, JS::HandleObject promise,
                                       JS::HandleObject job, JS::HandleObject, JS::HandleObject) {
  Entry e;
  e.job = job;
  e.promise = promise;
  jobs_.get().entries.push_back(e);
  JS::JobQueueMayNotBeEmpty(cx);
  return true;
}

js::UniquePtr<JS::JobQueue::SavedJobQueue> MicrotaskQueue::saveJobQueue(JSContext* cx) {
  return js::MakeUnique<Saved>(cx, this);
}

// False when the job ended without a pending exception: execution is being terminated.
bool MicrotaskQueue::RunOne(JSContext* cx, JS::HandleObject job, JS::HandleObject promise,
                            NativeTask task, void* data) {
  if (!job) {
    task(data);
    return !host_->TerminationRequested();
  }
  JSAutoRealm realm(cx, job);
  host_->BeforeJob(cx, promise);
  JS::RootedValue rval(cx);
  if (!JS::Call(cx, JS::UndefinedHandleValue, job, JS::HandleValueArray::empty(), &rval)) {
    if (!JS_IsExceptionPending(cx)) return false;
    host_->ReportJobException(cx);
  }
  host_->AfterJob(cx, promise);
  return !host_->TerminationRequested();
}

// JobQueueIsEmpty is never announced: it would let `await` resume synchronously, an ordering
// V8 never shows.
void MicrotaskQueue::Run(JSContext* cx) {
  depth_++;
  std::deque<Entry>& entries = jobs_.get().entries;
  while (!entries.empty()) {
    // Rooted before the entry leaves the traced list.
    JS::RootedObject job(cx, entries.front().job), promise(cx, entries.front().promise);
    NativeTask task = entries.front().task;
    void* data = entries.front().data;
    entries.pop_front();
    if (!RunOne(cx, job, promise, task, data)) {
      entries.clear();
      break;
    }
  }
  depth_--;
  if (depth_ == 0) JS::ClearKeptObjects(cx);
}

}  // namespace internal
}  // namespace v8
