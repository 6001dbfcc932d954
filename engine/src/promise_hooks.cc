// Promise init/resolve events from the contexts' allocation metadata builder and the source's
// own reactions, and parents from a wrapped then().
#include "promise_hooks.h"

#include <js/CallAndConstruct.h>
#include <js/Exception.h>
#include <js/Object.h>
#include <js/Promise.h>
#include <js/PropertyAndElement.h>
#include <js/RealmIterators.h>
#include <js/RealmOptions.h>
#include <js/Wrapper.h>

#include <algorithm>

#include "api_internal.h"

namespace v8 {
namespace internal {

namespace {

// Turns the creation and settling of promises into init and resolve events for a sink while events
// are enabled. The allocation builder sees a new promise first: OnAllocated adds a reaction to it,
// unless a wrapper has taken it over, and delivers the init event. Its settling comes back through
// that reaction, through AfterStatic, or through OnJobDone after a job. These paths meet in
// Deliver, which calls the sink or queues the event for Flush. Enable installs the builder and the
// wrappers in the watched realms, and Disable removes them; then_parent_ and the takeover fields
// link a wrapper to the allocation inside its call.
const JSClassOps kMarkerGlobalOps = {nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, JS_GlobalObjectTraceHook};
// One reserved slot beyond the engine's: the one where a context's global keeps its data, left
// empty, so that nothing takes the marker for a context.
const JSClass kMarkerGlobalClass = {"PromiseEventsGlobal",
                                    JSCLASS_GLOBAL_FLAGS_WITH_SLOTS(1),
                                    &kMarkerGlobalOps,
                                    nullptr,
                                    nullptr,
                                    nullptr};

// The reserved slots of the source's natives: the wrapped then() keeps the original in the
// first, a settle handler its promise.
enum NativeSlot { kTargetSlot = 0, kSourceSlot = 1 };

// Script can hold on to a wrapper even after Disable, so the source behind this raw pointer must
// live as long as such a function can be called.
PromiseEventSource* SourceOf(JSObject* callee) {
  return static_cast<PromiseEventSource*>(
      js::GetFunctionNativeReserved(callee, kSourceSlot).toPrivate());
}

// Fills only the source slot; the caller must root the result and set kTargetSlot before the
// function can run. Null means the allocation failed.
JSObject* NewNative(JSContext* cx, JSNative native, unsigned nargs, const char* name,
                    PromiseEventSource* source) {
  JSFunction* fun = js::NewFunctionWithReserved(cx, native, nargs, 0, name);
  if (!fun) return nullptr;
  JSObject* obj = JS_GetFunctionObject(fun);
  js::SetFunctionNativeReserved(obj, kSourceSlot, JS::PrivateValue(source));
  return obj;
}

}  // namespace

// A struct, so that one friend declaration gives these natives access to the source's private
// scopes and methods.
struct PromiseEventNatives {
  // The handler of a promise's own reaction: its job runs while the promise settles.
  static bool Settled(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    PromiseEventSource* source = SourceOf(&args.callee());
    JS::RootedObject promise(
        cx, &js::GetFunctionNativeReserved(&args.callee(), kTargetSlot).toObject());
    args.rval().setUndefined();  // the callee's slot
    source->OnSettled(cx, promise);
    return true;
  }

  // Promise.prototype.then while events are on: the promise it derives gets the receiver as
  // its parent.
  static bool Then(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    PromiseEventSource* source = SourceOf(&args.callee());
    JS::RootedValue original(cx, js::GetFunctionNativeReserved(&args.callee(), kTargetSlot));
    // Script is running here, so waiting events can go out, and they do so before the init event
    // of the promise derived below.
    source->Flush(cx);
    JS::RootedObject parent(cx, args.thisv().isObject() ? &args.thisv().toObject() : nullptr);
    // A receiver that is no promise gives no parent; the original is still called with it and
    // decides what happens.
    if (parent && !JS::IsPromiseObject(parent)) parent = nullptr;
    JS::RootedObject derived(cx);
    {
      PromiseEventSource::ParentScope scope(source, parent);
      PromiseEventSource::TakeoverScope takeover(source);
      if (!JS::Call(cx, args.thisv(), original,
                    JS::HandleValueArray::fromMarkedLocation(args.length(), args.array()),
                    args.rval())) {
        return false;
      }
      // Read before the scope closes, because its destructor puts the outer call's promise back
      // into taken_.
      derived = takeover.taken();
    }
    // Null when events are off or the first object made was not a promise. In the latter case the
    // derived promise got its own reaction at allocation.
    if (derived) source->AwaitJob(cx, derived);
    return true;
  }

  // Promise.resolve and Promise.reject while events are on.
  static bool Static(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    PromiseEventSource* source = SourceOf(&args.callee());
    JS::RootedValue original(cx, js::GetFunctionNativeReserved(&args.callee(), kTargetSlot));
    source->Flush(cx);
    JS::RootedObject made(cx);
    {
      PromiseEventSource::TakeoverScope takeover(source);
      if (!JS::Call(cx, args.thisv(), original,
                    JS::HandleValueArray::fromMarkedLocation(args.length(), args.array()),
                    args.rval())) {
        return false;
      }
      made = takeover.taken();
    }
    // Promise.resolve(p) can return p itself without making a promise; nothing was taken then, and
    // p gets no second event.
    if (made) source->AfterStatic(cx, made);
    return true;
  }
};

JSObject* PromiseEventSource::Watch::build(JSContext* cx, JS::HandleObject obj,
                                           js::AutoEnterOOMUnsafeRegion&) const {
  // The first object of a takeover uses up the flag whatever it is, so this comes before the
  // promise check. If a subclass constructor makes its executor function first, the promise
  // arrives second, with `first` false, and is armed. The null results mean that no metadata is
  // attached to the object.
  bool first = source_->takeover_waiting_;
  source_->takeover_waiting_ = false;
  if (!JS::IsPromiseObject(obj)) return nullptr;
  if (first) source_->taken_ = obj;
  source_->OnAllocated(cx, obj, !first);
  return nullptr;
}

// The queue holds plain pointers, so the collector has to be shown them. It gets their addresses
// because it may move the objects and must update the entries.
void PromiseEventSource::Events::trace(JSTracer* trc) {
  for (Event& e : queue) {
    JS::TraceRoot(trc, &e.promise, "promise event");
    if (e.parent) JS::TraceRoot(trc, &e.parent, "promise event parent");
  }
}

// A new source is idle: it has no marker and watches no realm until Enable.
PromiseEventSource::PromiseEventSource(JSContext* cx, PromiseEventSink* sink, MicrotaskQueue* queue)
    : cx_(cx),
      sink_(sink),
      queue_(queue),
      watch_(this),
      marker_(cx),
      then_parent_(cx),
      taken_(cx),
      events_(cx) {}

PromiseEventSource::~PromiseEventSource() {
  // The marker exists only if CreateMarker also registered this source as the queue's sink. The
  // queue must therefore still be alive here.
  if (marker_) queue_->SetSettleJobSink(nullptr, nullptr);
}

PromiseEventSource::ParentScope::ParentScope(PromiseEventSource* source, JS::HandleObject parent)
    : source_(source), outer_(source->cx_, source->then_parent_) {
  // A null parent counts too: it hides the parent of an outer scope for the length of this one.
  source_->then_parent_ = parent;
}

PromiseEventSource::ParentScope::~ParentScope() {
  // Restores the outer parent even if an allocation has consumed the inner one. If the call made
  // no promise, this also keeps the parent from reaching an unrelated later one.
  source_->then_parent_ = outer_;
}

// The engine calls the builder right after allocating the promise, before it sets the
// promise's fields; of those it sets only the state (to pending, the value it reads as now),
// so the reaction added here stays (the resolve events of PromiseHookTest show it), and the
// hook sees a pending promise.
void PromiseEventSource::OnAllocated(JSContext* cx, JS::HandleObject promise, bool arm) {
  if (!enabled_) return;
  // This runs in the middle of an allocation, so an exception already pending there must survive
  // the arming and the hook.
  JS::AutoSaveExceptionState saved(cx);
  // The parent is taken and cleared before the hook runs; otherwise a promise made by the hook
  // would be given it.
  JS::RootedObject parent(cx, then_parent_);
  then_parent_ = nullptr;
  if (arm && !Arm(cx, promise)) JS_ClearPendingException(cx);
  Deliver(cx, promise, parent, true);
}

PromiseEventSource::TakeoverScope::TakeoverScope(PromiseEventSource* source)
    : source_(source),
      outer_waiting_(source->takeover_waiting_),
      outer_taken_(source->cx_, source->taken_) {
  // With events off the flag stays false, since an allocation then has nothing to hand over. The
  // outer values were saved above, so wrapper calls can nest.
  source_->takeover_waiting_ = source_->enabled_;
  source_->taken_ = nullptr;
}

PromiseEventSource::TakeoverScope::~TakeoverScope() {
  source_->takeover_waiting_ = outer_waiting_;
  source_->taken_ = outer_taken_;
}

void PromiseEventSource::AwaitJob(JSContext* cx, JS::HandleObject derived) {
  if (!enabled_) return;
  // Ids neither keep the promises alive nor change when the collector moves them. With 65535
  // entries one more is accepted; at 65536 the insert is not even tried and the promise gets its
  // own reaction.
  if (awaiting_job_.size() < kMaxAwaitingJob &&
      awaiting_job_.insert(JS::GetPromiseID(derived)).second) {
    return;
  }
  if (!Arm(cx, derived)) JS_ClearPendingException(cx);
}

void PromiseEventSource::AfterStatic(JSContext* cx, JS::HandleObject promise) {
  if (!enabled_) return;
  // Promise.resolve(1) comes back settled and is reported at once. Promise.resolve(thenable) is
  // still pending, so a reaction reports it later.
  if (JS::GetPromiseState(promise) != JS::PromiseState::Pending) {
    Deliver(cx, promise, nullptr, false);
  } else if (!Arm(cx, promise)) {
    JS_ClearPendingException(cx);
  }
}

// A wrapped then()'s derived promise settles in its job or, resolved with a thenable, is still
// pending after it: from then on a reaction of its own reports it.
void PromiseEventSource::OnJobDone(JSContext* cx, JS::HandleObject promise, bool was_pending) {
  // settled_in_job_ describes one job only, so each way out of this method empties it.
  if (!promise || !enabled_) {
    settled_in_job_.clear();
    return;
  }
  bool settled = JS::GetPromiseState(promise) != JS::PromiseState::Pending;
  // A hit means the promise was left without a reaction of its own, so this is the place to report
  // it. Erasing the id makes sure that happens once.
  if (!awaiting_job_.empty() && awaiting_job_.erase(JS::GetPromiseID(promise))) {
    settled_in_job_.clear();
    if (settled) {
      Deliver(cx, promise, nullptr, false);
    } else if (!Arm(cx, promise)) {
      JS_ClearPendingException(cx);
    }
    return;
  }
  // A promise with its own reaction was reported while the job ran and is in this list. One made
  // before the hook was set is not, and gets its event below if this job settled it.
  bool reported = std::find(settled_in_job_.begin(), settled_in_job_.end(),
                            JS::GetPromiseID(promise)) != settled_in_job_.end();
  settled_in_job_.clear();
  if (was_pending && settled && !reported) Deliver(cx, promise, nullptr, false);
}

// The same handler serves fulfilment and rejection, since only the settling matters. It keeps the
// promise in its target slot for Settled to read. False leaves the exception to the caller.
bool PromiseEventSource::Arm(JSContext* cx, JS::HandleObject promise) {
  JS::RootedObject handler(cx, NewNative(cx, PromiseEventNatives::Settled, 1, nullptr, this));
  if (!handler) return false;
  js::SetFunctionNativeReserved(handler, kTargetSlot, JS::ObjectValue(*promise));
  MicrotaskQueue::ArmingScope arming(queue_);
  return JS::AddPromiseReactionsIgnoringUnhandledRejection(cx, promise, handler, handler);
}

void PromiseEventSource::RunSettleJob(JSContext* cx, JS::HandleObject job) {
  // Reactions stay on their promises after Disable, so their jobs can still arrive and are dropped
  // here.
  if (!enabled_) return;
  // The job runs inside the code that settles the promise, whose pending exception must not be
  // lost or replaced.
  JS::AutoSaveExceptionState saved(cx);
  JSAutoRealm realm(cx, job);
  JS::RootedValue rval(cx);
  if (!JS::Call(cx, JS::UndefinedHandleValue, job, JS::HandleValueArray::empty(), &rval)) {
    JS_ClearPendingException(cx);
  }
}

void PromiseEventSource::OnSettled(JSContext* cx, JS::HandleObject promise) {
  if (!enabled_) return;
  // Noted only while the queue runs, for OnJobDone to compare; it keeps that method from reporting
  // the promise a second time.
  if (queue_->running()) settled_in_job_.push_back(JS::GetPromiseID(promise));
  Deliver(cx, promise, nullptr, false);
}

void PromiseEventSource::Deliver(JSContext* cx, JS::HandleObject promise, JS::HandleObject parent,
                                 bool init) {
  // An event raised by the hook during a flush joins the end of the queue, and the loop in Flush
  // picks it up. This keeps the order and avoids nested flushes.
  if (!sink_->ScriptMayRun() || flushing_) {
    events_.get().queue.push_back({promise, parent, init});
    return;
  }
  // Older events go first: with A waiting and B arriving now, the sink sees A, then B.
  Flush(cx);
  JSAutoRealm realm(cx, promise);
  if (init) {
    sink_->OnPromiseInit(cx, promise, parent);
  } else {
    sink_->OnPromiseResolve(cx, promise);
  }
}

void PromiseEventSource::Flush(JSContext* cx) {
  std::deque<Event>& queue = events_.get().queue;
  if (flushing_ || queue.empty() || !sink_->ScriptMayRun()) return;
  flushing_ = true;
  JS::RootedObject promise(cx), parent(cx);
  while (!queue.empty()) {
    // The event is copied into roots before the pop, which removes the traced entry; the hook may
    // also add to the queue while it runs.
    promise = queue.front().promise;
    parent = queue.front().parent;
    bool init = queue.front().init;
    queue.pop_front();
    JSAutoRealm realm(cx, promise);
    if (init) {
      sink_->OnPromiseInit(cx, promise, parent);
    } else {
      sink_->OnPromiseResolve(cx, promise);
    }
  }
  flushing_ = false;
}

bool PromiseEventSource::CreateMarker(JSContext* cx, JS::HandleObject anchor) {
  JS::RealmOptions options;
  // The marker joins the compartment of the anchor, which Watches later relies on to recognise the
  // contexts.
  options.creationOptions().setExistingCompartment(anchor);
  marker_ = JS_NewGlobalObject(cx, &kMarkerGlobalClass, RealmPrincipals(),
                               JS::DontFireOnNewGlobalHook, options);
  if (!marker_) return false;
  // The queue gets the address of the root and not the object, so it still finds the marker after
  // the collector moves it. That address is valid only as long as this source.
  queue_->SetSettleJobSink(this, &marker_);
  return true;
}

// The contexts and the anchor share one compartment; the other realms (the inspector's, the
// marker) are not the application's.
bool PromiseEventSource::Watches(JSObject* global) const {
  // Needs the marker to exist. Enable makes it before setting enabled_, and AddContext tests
  // enabled_ first.
  return global != marker_ && JS::GetCompartment(global) == JS::GetCompartment(marker_);
}

namespace {

struct Wrapped {
  const char* name;
  JSNative native;
  unsigned nargs;
  bool on_prototype;
};
// WatchRealm and UnwatchRealm both walk this table, so a method added here is also restored. The
// counts become each wrapper's `length` and match the built-in functions.
const Wrapped kWrapped[] = {{"then", PromiseEventNatives::Then, 2, true},
                            {"resolve", PromiseEventNatives::Static, 1, false},
                            {"reject", PromiseEventNatives::Static, 1, false}};

// The current realm's Promise.prototype or Promise.
JSObject* HolderOf(JSContext* cx, const Wrapped& w) {
  // Looks in the realm entered by the caller, so the target global's realm must be entered first.
  return w.on_prototype ? JS::GetPromisePrototype(cx) : JS::GetPromiseConstructor(cx);
}

}  // namespace

// Each wrapper keeps the same property attributes as the original (writable, configurable,
// not enumerable), so script sees the same shape of Promise.
bool PromiseEventSource::WatchRealm(JSContext* cx, JS::HandleObject global) {
  JSAutoRealm realm(cx, global);
  js::SetAllocationMetadataBuilder(cx, &watch_);
  for (const Wrapped& w : kWrapped) {
    JS::RootedObject holder(cx, HolderOf(cx, w));
    JS::RootedValue current(cx);
    if (!holder || !JS_GetProperty(cx, holder, w.name, &current)) return false;
    // Already wrapped, for example by an earlier call for the same realm. Wrapping it again would
    // make one call pass through two wrappers.
    if (current.isObject() && JS_IsNativeFunction(&current.toObject(), w.native)) continue;
    JS::RootedObject wrapper(cx, NewNative(cx, w.native, w.nargs, w.name, this));
    if (!wrapper) return false;
    // Whatever was found is kept, even a function script had put there, and UnwatchRealm puts that
    // same value back.
    js::SetFunctionNativeReserved(wrapper, kTargetSlot, current);
    if (!JS_DefineProperty(cx, holder, w.name, wrapper, 0)) return false;
  }
  return true;
}

bool PromiseEventSource::UnwatchRealm(JSContext* cx, JS::HandleObject global) {
  JSAutoRealm realm(cx, global);
  js::SetAllocationMetadataBuilder(cx, nullptr);
  for (const Wrapped& w : kWrapped) {
    JS::RootedObject holder(cx, HolderOf(cx, w));
    JS::RootedValue current(cx);
    if (!holder || !JS_GetProperty(cx, holder, w.name, &current)) return false;
    // One replaced by script meanwhile stays.
    if (!current.isObject() || !JS_IsNativeFunction(&current.toObject(), w.native)) continue;
    JS::RootedValue original(cx, js::GetFunctionNativeReserved(&current.toObject(), kTargetSlot));
    if (!JS_DefineProperty(cx, holder, w.name, original, 0)) return false;
  }
  return true;
}

bool PromiseEventSource::AddContext(JSContext* cx, JS::HandleObject global) {
  // A context made while events are off needs nothing now: the next Enable goes through the realms
  // and finds it.
  if (!enabled_ || !Watches(global)) return true;
  return WatchRealm(cx, global);
}

namespace {

struct GlobalList {
  JSContext* cx;
  JS::RootedObjectVector* globals;
};

// Collection is not allowed during the iteration, so this only gathers the globals; wrapping,
// which allocates, waits until it is over. The callback cannot return a failure and leaves it as a
// pending exception.
void CollectGlobal(JSContext* cx, void* data, JS::Realm* realm, const JS::AutoRequireNoGC&) {
  auto* list = static_cast<GlobalList*>(data);
  JSObject* global = JS::GetRealmGlobalOrNull(realm);
  if (global && !list->globals->append(global)) js::ReportOutOfMemory(cx);
}

bool CollectGlobals(JSContext* cx, JS::RootedObjectVector* globals) {
  GlobalList list{cx, globals};
  JS::IterateRealms(cx, &list, CollectGlobal);
  // The pending exception is the only sign of failure, so the caller must come in without one.
  return !JS_IsExceptionPending(cx);
}

}  // namespace

bool PromiseEventSource::Enable(JSContext* cx, JS::HandleObject anchor) {
  if (enabled_) return true;
  // The marker survives Disable, so it is made once and used again by later calls.
  if (!marker_ && !CreateMarker(cx, anchor)) return false;
  JS::RootedObjectVector globals(cx);
  if (!CollectGlobals(cx, &globals)) return false;
  // Set only after the marker and the list are ready, so a failed Enable leaves events off.
  enabled_ = true;
  for (size_t i = 0; i < globals.length(); i++) {
    // A realm that fails is passed over with its exception cleared, and the rest are still
    // watched.
    if (Watches(globals[i]) && !WatchRealm(cx, globals[i])) JS_ClearPendingException(cx);
  }
  return true;
}

void PromiseEventSource::Disable(JSContext* cx) {
  if (!enabled_) return;
  // Has to come before enabled_ is cleared, while the source still counts as on. Events that
  // cannot go out because script may not run are dropped with the queue below.
  Flush(cx);
  enabled_ = false;
  then_parent_ = nullptr;
  events_.get().queue.clear();
  awaiting_job_.clear();
  JS::RootedObjectVector globals(cx);
  // Even if the list is incomplete, the realms that were collected are still unwatched.
  if (!CollectGlobals(cx, &globals)) JS_ClearPendingException(cx);
  for (size_t i = 0; i < globals.length(); i++) {
    if (Watches(globals[i]) && !UnwatchRealm(cx, globals[i])) JS_ClearPendingException(cx);
  }
}

}  // namespace internal
}  // namespace v8
