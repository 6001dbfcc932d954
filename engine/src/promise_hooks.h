// Promise creation and settlement events for V8's promise hook. SpiderMonkey reports them only
// to a Debugger, whose hooks may not run the debuggee's script themselves: a private debugger
// compartment watches every context while a hook is set, and its hooks hand each event, through
// the Debugger's own call of a debuggee function, to a native that delivers it at once (the
// Debugger lets script run for that call's extent). Events that come where script may not run
// wait in a queue for the next point where it may (a then() call, a microtask, a checkpoint).
// Meanwhile each context's Promise.prototype.then is wrapped, which gives the promises it derives
// their parent.
#ifndef ZELK_ENGINE_PROMISE_HOOKS_H_
#define ZELK_ENGINE_PROMISE_HOOKS_H_

#include <jsapi.h>

#include <cstdint>
#include <deque>
#include <unordered_set>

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

class PromiseEventSource {
 public:
  PromiseEventSource(JSContext* cx, PromiseEventSink* sink);
  ~PromiseEventSource();
  PromiseEventSource(const PromiseEventSource&) = delete;
  PromiseEventSource& operator=(const PromiseEventSource&) = delete;

  // `anchor`: a global that lives as long as the source (the isolate's first realm).
  bool Enable(JSContext* cx, JS::HandleObject anchor);
  void Disable(JSContext* cx);
  bool enabled() const { return enabled_; }
  // A context created while events are on: watch it too.
  bool AddContext(JSContext* cx, JS::HandleObject global);
  // Delivers the queued events; script may run.
  void Flush(JSContext* cx);
  // An init event for `promise` now (once per promise), after the queued ones.
  void Announce(JSContext* cx, JS::HandleObject promise, JS::HandleObject parent);
  // The debugger's own global: not a context, never watched.
  bool IsOwnGlobal(JSObject* global) const;

 private:
  friend struct PromiseEventNatives;
  bool CreateDebugger(JSContext* cx);
  bool CreateForwarder(JSContext* cx, JS::HandleObject anchor);
  bool AddDebuggee(JSContext* cx, JS::HandleObject global, JS::MutableHandleValue debuggee);
  bool WrapThen(JSContext* cx, JS::HandleObject global);
  bool UnwrapThen(JSContext* cx, JS::HandleObject global);
  // An event from the debugger's hooks, delivered at once when script may run.
  void OnEvent(JSContext* cx, JS::HandleObject promise, bool init);

  JSContext* cx_;
  PromiseEventSink* sink_;
  JS::PersistentRootedObject debugger_global_;
  JS::PersistentRootedObject debugger_;
  // The debugger's reference to the native that delivers events (null while disabled).
  JS::PersistentRootedObject forwarder_;
  // The promise a wrapped then() was called on, for the first promise made during that call.
  JS::PersistentRootedObject then_parent_;
  struct Event {
    JSObject* promise;
    bool init;
  };
  struct Events {
    std::deque<Event> queue;
    void trace(JSTracer* trc);
  };
  void Init(JSContext* cx, JS::HandleObject promise, JS::HandleObject parent);
  void Deliver(JSContext* cx, JS::HandleObject promise, bool init);

  JS::PersistentRooted<Events> events_;
  std::unordered_set<uint64_t> announced_;  // ids of promises given an init event, not settled
  // Ids of promises announced when they settled, whose own creation event is still to come.
  std::unordered_set<uint64_t> settled_first_;
  bool enabled_ = false;
  bool flushing_ = false;
};

}  // namespace internal
}  // namespace v8

#endif  // ZELK_ENGINE_PROMISE_HOOKS_H_
