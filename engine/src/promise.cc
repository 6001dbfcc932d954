// Promises: the API over SpiderMonkey's promises, the reject callback, the promise hook and
// the promises' embedder field.
#include <js/Promise.h>
#include <js/WeakMap.h>

#include "api_internal.h"
#include "exceptions_state.h"

namespace v8 {

using internal::ExceptionsOf;
using internal::ExceptionsState;
using internal::IsolateImpl;

namespace internal {

// Bridges the V8 promise API and SpiderMonkey's promises in both directions. Promise events and
// rejection notices come in from the engine's side and become calls of the isolate's promise_hook
// and promise_reject_callback, with an exception left by either handed to ReportJobException. API
// calls go the other way: they root the promise behind the handle, use the matching JS:: function,
// and turn an engine failure into an empty result after HandleApiFailure. SetPromiseHook switches
// the hook pointer and the event source together, and a promise's embedder field lives in a weak
// map beside the promise.
void ExceptionsState::CallPromiseHook(PromiseHookType type, JS::HandleObject promise,
                                      JS::HandleValue parent) {
  PromiseHook hook = isolate->promise_hook;
  // SetPromiseHook(nullptr) clears this pointer before Disable flushes the waiting events, so
  // events delivered by that last flush end here.
  if (hook == nullptr) return;
  HandleScope scope(ToApi(isolate));
  hook(type, FromJS<Promise>(isolate, promise), FromJS(isolate, parent));
  if (JS_IsExceptionPending(isolate->cx)) ReportJobException(isolate->cx);
}

// Promise events come while script runs: the hook is a native callback under that script.
void ExceptionsState::OnPromiseInit(JSContext*, JS::HandleObject promise, JS::HandleObject parent) {
  // A promise without a parent is reported with undefined: ObjectOrNullValue yields null for it,
  // which the next line replaces.
  JS::RootedValue p(isolate->cx, JS::ObjectOrNullValue(parent));
  if (!parent) p.setUndefined();
  isolate->callback_depth++;
  CallPromiseHook(PromiseHookType::kInit, promise, p);
  isolate->callback_depth--;
}

void ExceptionsState::OnPromiseResolve(JSContext*, JS::HandleObject promise) {
  isolate->callback_depth++;
  CallPromiseHook(PromiseHookType::kResolve, promise, JS::UndefinedHandleValue);
  isolate->callback_depth--;
}

// The event source asks this before delivering: while it is false, Deliver queues the event and
// Flush leaves the queue as it is.
bool ExceptionsState::ScriptMayRun() {
  return isolate->javascript_disallowed == 0 && !TerminationRequested();
}

namespace {

// The engine reports Unhandled when a promise is rejected with no handler, and reports the same
// promise again if a handler is added later. `data` is the isolate passed by
// InstallRejectionTracker.
void OnRejectionTracked(JSContext* cx, bool, JS::HandleObject promise,
                        JS::PromiseRejectionHandlingState state, void* data) {
  IsolateImpl* isolate = static_cast<IsolateImpl*>(data);
  PromiseRejectCallback callback = isolate->promise_reject_callback;
  if (callback == nullptr) return;
  HandleScope scope(ToApi(isolate));
  bool unhandled = state == JS::PromiseRejectionHandlingState::Unhandled;
  // Only the first report carries the rejection reason; the one for a late handler carries
  // undefined.
  JS::RootedValue value(cx, unhandled ? JS::GetPromiseResult(promise) : JS::UndefinedValue());
  callback(PromiseRejectMessage(
      FromJS<Promise>(isolate, promise),
      unhandled ? kPromiseRejectWithNoHandler : kPromiseHandlerAddedAfterReject,
      FromJS(isolate, value), Local<StackTrace>()));
  // The tracker returns void and so cannot pass a failure on to the engine; an exception from the
  // callback is dealt with here.
  if (JS_IsExceptionPending(cx)) ExceptionsOf(isolate)->ReportJobException(cx);
}

// One map serves the isolate's promises. It is made on first need, in the realm of the promise
// that happens to ask first. Its keys are weak, so an entry does not keep its promise alive. Null
// means the creation failed, and the next call tries again.
JSObject* FieldMap(IsolateImpl* isolate, JS::HandleObject promise) {
  ExceptionsState* state = ExceptionsOf(isolate);
  if (!state->promise_fields) {
    JSAutoRealm realm(isolate->cx, promise);
    state->promise_fields = JS::NewWeakMapObject(isolate->cx);
  }
  return state->promise_fields;
}

}  // namespace

// The isolate goes along as a raw pointer, so it has to stay valid for as long as the tracker can
// be called.
void InstallRejectionTracker(IsolateImpl* isolate) {
  JS::SetPromiseRejectionTrackerCallback(isolate->cx, OnRejectionTracked, isolate);
}

bool GetPromiseField(IsolateImpl* isolate, JS::HandleObject promise, JS::MutableHandleValue out) {
  out.setUndefined();
  // Without a map no field was ever stored, so a read answers undefined and does not create one.
  if (!ExceptionsOf(isolate)->promise_fields) return true;
  JS::RootedObject map(isolate->cx, FieldMap(isolate, promise));
  return map && JS::GetWeakMapEntry(isolate->cx, map, promise, out);
}

bool SetPromiseField(IsolateImpl* isolate, JS::HandleObject promise, JS::HandleValue value) {
  JS::RootedObject map(isolate->cx, FieldMap(isolate, promise));
  return map && JS::SetWeakMapEntry(isolate->cx, map, promise, value);
}

// False means only that `obj` is not a promise. A failed lookup is cleared and reads as undefined.
bool GetPromiseEmbedderField(IsolateImpl* isolate, JSObject* obj, JS::MutableHandleValue out) {
  JS::RootedObject promise(isolate->cx, obj);
  if (!JS::IsPromiseObject(promise)) return false;
  if (!GetPromiseField(isolate, promise, out)) {
    JS_ClearPendingException(isolate->cx);
    out.setUndefined();
  }
  return true;
}

bool SetPromiseEmbedderField(IsolateImpl* isolate, JSObject* obj, JS::HandleValue value) {
  JS::RootedObject promise(isolate->cx, obj);
  if (!JS::IsPromiseObject(promise)) return false;
  // False already tells the caller that the object is no promise, so a failed store ends in
  // FatalError instead.
  if (!SetPromiseField(isolate, promise, value)) {
    FatalError("v8::Object::SetInternalField()", "Cannot store the promise's embedder field");
  }
  return true;
}

}  // namespace internal

void Isolate::SetPromiseRejectCallback(PromiseRejectCallback callback) {
  internal::Impl(this)->promise_reject_callback = callback;
}

void Isolate::SetPromiseHook(PromiseHook hook) {
  IsolateImpl* isolate = internal::Impl(this);
  ExceptionsState* state = ExceptionsOf(isolate);
  internal::AnyRealmScope realm(isolate);
  isolate->promise_hook = hook;
  if (hook != nullptr) {
    JS::RootedObject anchor(isolate->cx, isolate->anchor_global);
    // When events are already on, Enable returns at once, so replacing one hook by another only
    // swaps the pointer above.
    if (!state->promise_events.Enable(isolate->cx, anchor)) JS_ClearPendingException(isolate->cx);
  } else {
    state->promise_events.Disable(isolate->cx);
  }
}

// ----- Promise::Resolver -----

MaybeLocal<Promise::Resolver> Promise::Resolver::New(Local<Context> context) {
  IsolateImpl* isolate = internal::CurrentIsolate();
  JSContext* cx = isolate->cx;
  internal::RealmScope realm(isolate, context);
  // With a null executor the promise starts pending and has no resolving functions in script;
  // Settle settles it through the JS API.
  JS::RootedObject promise(cx, JS::NewPromiseObject(cx, nullptr));
  if (!promise) {
    internal::HandleApiFailure(isolate);
    return MaybeLocal<Resolver>();
  }
  return internal::FromJS<Resolver>(isolate, promise);
}

// The resolver and its promise are the same object, so this only makes another handle from the
// same slot.
Local<Promise> Promise::Resolver::GetPromise() {
  return internal::HandleAccess::Make<Promise>(internal::SlotOf(this));
}

namespace {

Maybe<bool> Settle(Local<Context> context, JS::Value* slot, Local<Value> value, bool resolve) {
  IsolateImpl* isolate = internal::CurrentIsolate();
  JSContext* cx = isolate->cx;
  internal::RealmScope realm(isolate, context);
  JS::RootedObject promise(cx, &slot->toObject());
  JS::RootedValue v(cx, internal::ToJS(value));
  // Settling a settled promise succeeds and changes nothing: after Resolve(1), a Reject(e) returns
  // Just(true) and the promise stays fulfilled with 1.
  if (JS::GetPromiseState(promise) != JS::PromiseState::Pending) return Just(true);
  bool ok = resolve ? JS::ResolvePromise(cx, promise, v) : JS::RejectPromise(cx, promise, v);
  if (!ok) {
    internal::HandleApiFailure(isolate);
    return Nothing<bool>();
  }
  return Just(true);
}

MaybeLocal<Promise> ThenOf(Local<Context> context, JS::Value* slot, Local<Function> on_fulfilled,
                           Local<Function> on_rejected) {
  IsolateImpl* isolate = internal::CurrentIsolate();
  JSContext* cx = isolate->cx;
  internal::RealmScope realm(isolate, context);
  JS::RootedObject promise(cx, &slot->toObject());
  // An empty handle becomes null, which lets the value or the rejection pass through to the
  // derived promise.
  JS::RootedObject fulfilled(cx,
                             on_fulfilled.IsEmpty() ? nullptr : internal::ObjectOf(on_fulfilled));
  JS::RootedObject rejected(cx, on_rejected.IsEmpty() ? nullptr : internal::ObjectOf(on_rejected));
  JS::RootedObject derived(cx);
  {
    // This call goes to the original then() and not through the wrapper on Promise.prototype, so
    // the parent for the init event has to be set here. The block ends the scope before the result
    // is handled, so the parent cannot reach a later promise.
    internal::PromiseEventSource::ParentScope parent(&ExceptionsOf(isolate)->promise_events,
                                                     promise);
    derived = JS::CallOriginalPromiseThen(cx, promise, fulfilled, rejected);
  }
  if (!derived) {
    internal::HandleApiFailure(isolate);
    return MaybeLocal<Promise>();
  }
  return internal::FromJS<Promise>(isolate, derived);
}

}  // namespace

Maybe<bool> Promise::Resolver::Resolve(Local<Context> context, Local<Value> value) {
  return Settle(context, internal::SlotOf(this), value, true);
}

Maybe<bool> Promise::Resolver::Reject(Local<Context> context, Local<Value> value) {
  return Settle(context, internal::SlotOf(this), value, false);
}

// ----- Promise -----

MaybeLocal<Promise> Promise::Catch(Local<Context> context, Local<Function> handler) {
  // The empty first handler lets a fulfilled value pass on unchanged to the returned promise.
  return ThenOf(context, internal::SlotOf(this), Local<Function>(), handler);
}

MaybeLocal<Promise> Promise::Then(Local<Context> context, Local<Function> handler) {
  return ThenOf(context, internal::SlotOf(this), handler, Local<Function>());
}

MaybeLocal<Promise> Promise::Then(Local<Context> context, Local<Function> on_fulfilled,
                                  Local<Function> on_rejected) {
  return ThenOf(context, internal::SlotOf(this), on_fulfilled, on_rejected);
}

bool Promise::HasHandler() {
  JS::RootedObject promise(internal::CurrentIsolate()->cx, internal::ObjectOf(this));
  return JS::GetPromiseIsHandled(promise);
}

// Gives the value of a fulfilled promise or the reason of a rejected one; State tells which of the
// two it is.
Local<Value> Promise::Result() {
  IsolateImpl* isolate = internal::CurrentIsolate();
  JS::RootedObject promise(isolate->cx, internal::ObjectOf(this));
  return internal::FromJS(isolate, JS::GetPromiseResult(promise));
}

Promise::PromiseState Promise::State() {
  JS::RootedObject promise(internal::CurrentIsolate()->cx, internal::ObjectOf(this));
  switch (JS::GetPromiseState(promise)) {
    case JS::PromiseState::Pending:
      return kPending;
    case JS::PromiseState::Fulfilled:
      return kFulfilled;
    case JS::PromiseState::Rejected:
      return kRejected;
  }
  // Reached only for a state outside the three cases, which then reads as pending.
  return kPending;
}

}  // namespace v8
