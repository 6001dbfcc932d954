// Promise creation and settlement events for V8's promise hook. SpiderMonkey has no hook of its
// own for them, so while a hook is set:
//   - each watched context has an allocation metadata builder, which the engine calls for every
//     object the context allocates: a promise gets its init event there, before its executor or
//     async function body runs (as in V8), and a reaction of the source's own ("arming" it);
//   - the job of that reaction, made when the promise settles, is marked by its incumbent global
//     (the source's own marker global) and goes to the source at once instead of the queue: the
//     promise's resolve event comes while the settling code runs;
//   - Promise.prototype.then is wrapped, which gives the promise it derives its parent.
// Events that come where script may not run wait in a queue for the next point where it may
// (a then() call, a microtask, a checkpoint). Promises made before the hook was set have no
// events of their own but those of the jobs that settle them (MicrotaskHost::BeforeJob).
#ifndef ZELK_ENGINE_PROMISE_HOOKS_H_
#define ZELK_ENGINE_PROMISE_HOOKS_H_

#include <jsapi.h>
#include <jsfriendapi.h>

#include <cstdint>
#include <deque>
#include <unordered_set>
#include <vector>

#include "microtask_queue.h"

namespace v8 {
namespace internal {

class PromiseEventSink {
 public:
  virtual ~PromiseEventSink() = default;
  // Called in the promise's realm. `parent` is the promise `then` was called on, or null.
  virtual void OnPromiseInit(JSContext* cx, JS::HandleObject promise, JS::HandleObject parent) = 0;
  virtual void OnPromiseResolve(JSContext* cx, JS::HandleObject promise) = 0;
  // Whether the hook may run script now (not while script is disallowed or terminating).
  virtual bool ScriptMayRun() = 0;
};

class PromiseEventSource final : public SettleJobSink {
 public:
  PromiseEventSource(JSContext* cx, PromiseEventSink* sink, MicrotaskQueue* queue);
  ~PromiseEventSource() override;
  PromiseEventSource(const PromiseEventSource&) = delete;
  PromiseEventSource& operator=(const PromiseEventSource&) = delete;

  // `anchor`: the isolate's first realm, whose compartment every context shares.
  bool Enable(JSContext* cx, JS::HandleObject anchor);
  void Disable(JSContext* cx);
  bool enabled() const { return enabled_; }
  // A context created while events are on: watch it too.
  bool AddContext(JSContext* cx, JS::HandleObject global);
  // Delivers the queued events; script may run.
  void Flush(JSContext* cx);

  // The first promise made while a scope is open is derived from `parent` (API then() calls).
  class ParentScope {
   public:
    ParentScope(PromiseEventSource* source, JS::HandleObject parent);
    ~ParentScope();
    ParentScope(const ParentScope&) = delete;
    ParentScope& operator=(const ParentScope&) = delete;

   private:
    PromiseEventSource* source_;
    JS::RootedObject outer_;
  };

  // After a reaction job for `promise` (may be null), pending before it when `was_pending`: a
  // promise the job settled that has no reaction of the source's own (one derived by a wrapped
  // then(), or made before the hook was set) gets its resolve event here.
  void OnJobDone(JSContext* cx, JS::HandleObject promise, bool was_pending);

  // SettleJobSink
  void RunSettleJob(JSContext* cx, JS::HandleObject job) override;

 private:
  friend struct PromiseEventNatives;
  class Watch final : public js::AllocationMetadataBuilder {
   public:
    explicit Watch(PromiseEventSource* source) : source_(source) {}
    JSObject* build(JSContext* cx, JS::HandleObject obj,
                    js::AutoEnterOOMUnsafeRegion& oom) const override;

   private:
    PromiseEventSource* source_;
  };

  // While a wrapper (then(), Promise.resolve, Promise.reject) calls the original: a promise
  // that is the first object the call makes is the one the original makes itself (a subclass
  // or species constructor makes its executor first), whose settling the wrapper knows, so the
  // promise needs no reaction of the source's own.
  class TakeoverScope {
   public:
    explicit TakeoverScope(PromiseEventSource* source);
    ~TakeoverScope();
    TakeoverScope(const TakeoverScope&) = delete;
    TakeoverScope& operator=(const TakeoverScope&) = delete;
    // The promise taken over, or null.
    JSObject* taken() const { return source_->taken_; }

   private:
    PromiseEventSource* source_;
    bool outer_waiting_;
    JS::RootedObject outer_taken_;
  };
  // After a wrapped then(): `derived` settles in its reaction job (OnJobDone).
  void AwaitJob(JSContext* cx, JS::HandleObject derived);
  // After a wrapped Promise.resolve or reject: `promise` is settled, or waits for a thenable.
  void AfterStatic(JSContext* cx, JS::HandleObject promise);

  bool CreateMarker(JSContext* cx, JS::HandleObject anchor);
  bool Watches(JSObject* global) const;
  bool WatchRealm(JSContext* cx, JS::HandleObject global);
  bool UnwatchRealm(JSContext* cx, JS::HandleObject global);
  void OnAllocated(JSContext* cx, JS::HandleObject promise, bool arm);
  // A reaction of the source's own, whose job reports the promise's settling.
  bool Arm(JSContext* cx, JS::HandleObject promise);
  void OnSettled(JSContext* cx, JS::HandleObject promise);
  void Deliver(JSContext* cx, JS::HandleObject promise, JS::HandleObject parent, bool init);

  JSContext* cx_;
  PromiseEventSink* sink_;
  MicrotaskQueue* queue_;
  Watch watch_;
  // The incumbent global of the source's own reactions: a realm of the contexts' compartment
  // that runs nothing.
  JS::PersistentRootedObject marker_;
  // The promise a wrapped then() was called on, for the first promise made during that call.
  JS::PersistentRootedObject then_parent_;
  bool takeover_waiting_ = false;
  JS::PersistentRootedObject taken_;
  // Ids of promises derived by a wrapped then() whose reaction job has not run yet. Bounded:
  // a parent that never settles leaves its entry here, so past the bound derived promises get
  // reactions of their own instead.
  std::unordered_set<uint64_t> awaiting_job_;
  static constexpr size_t kMaxAwaitingJob = 65536;
  // Ids of the promises their own reactions reported during the running job.
  std::vector<uint64_t> settled_in_job_;
  struct Event {
    JSObject* promise;
    JSObject* parent;
    bool init;
  };
  struct Events {
    std::deque<Event> queue;
    void trace(JSTracer* trc);
  };
  JS::PersistentRooted<Events> events_;
  bool enabled_ = false;
  bool flushing_ = false;
};

}  // namespace internal
}  // namespace v8

#endif  // ZELK_ENGINE_PROMISE_HOOKS_H_
