// The isolate's microtask API over MicrotaskQueue: explicit runs, scopes, suppression.
#include <js/Exception.h>
#include <js/GCAPI.h>

#include "api_internal.h"
#include "exceptions_state.h"

namespace v8 {

using internal::ExceptionsOf;
using internal::ExceptionsState;
using internal::IsolateImpl;

namespace internal {

// Decides when the microtask queue may run and serves as its host while it does. Scope ends,
// explicit checkpoints and the after-call path all go through Isolate::RunMicrotasks, which does
// nothing while execution is suppressed or a run is in progress. During a run the queue calls back
// into ExceptionsState to report exceptions, ask about termination and drive promise hooks and
// events.
void ExceptionsState::ReportJobException(JSContext* cx) {
  JS::ExceptionStack stack(cx);
  if (!JS::StealPendingExceptionStack(cx, &stack)) {
    // Whatever is still pending must not leak into the next job.
    JS_ClearPendingException(cx);
    return;
  }
  ReportUncaught(isolate, stack.exception(), stack.stack());
}

bool ExceptionsState::TerminationRequested() {
  return isolate->terminating || isolate->terminate_requested;
}

void ExceptionsState::BeforeJob(JSContext* cx, JS::HandleObject promise) {
  // Flushed ahead of the kBefore hook here and after the kAfter hook in AfterJob, so neither flush
  // falls between the two hook calls.
  if (promise_events.enabled()) promise_events.Flush(cx);
  // Functions queued through EnqueueMicrotask have no promise and skip the hook; native tasks
  // never get here.
  if (isolate->promise_hook != nullptr && promise) {
    CallPromiseHook(PromiseHookType::kBefore, promise, JS::UndefinedHandleValue);
  }
}

void ExceptionsState::AfterJob(JSContext* cx, JS::HandleObject promise, bool was_pending) {
  if (promise_events.enabled()) promise_events.OnJobDone(cx, promise, was_pending);
  if (isolate->promise_hook != nullptr && promise) {
    CallPromiseHook(PromiseHookType::kAfter, promise, JS::UndefinedHandleValue);
  }
  if (promise_events.enabled()) promise_events.Flush(cx);
}

void RunMicrotasksAfterCall(IsolateImpl* isolate) {
  // The queue checks for termination only after a job, so without this test one more job would
  // start.
  if (isolate->terminating || isolate->terminate_requested) return;
  ToApi(isolate)->RunMicrotasks();
}

}  // namespace internal

void Isolate::RunMicrotasks() {
  IsolateImpl* isolate = internal::Impl(this);
  ExceptionsState* state = ExceptionsOf(isolate);
  // A job that calls this returns at once; what it queued is picked up by the loop already
  // running.
  if (state->suppress_microtasks > 0 || state->microtasks.running()) return;
  if (state->microtasks.empty() && !state->promise_events.enabled()) {
    // The targets that WeakRefs made or read in the job just ended are held until a
    // checkpoint, with jobs to run or not (the queue's run clears them too).
    JS::ClearKeptObjects(isolate->cx);
  } else {
    HandleScope scope(this);
    internal::AnyRealmScope realm(isolate);
    // Comes before the run, so jobs queued by the flush are drained in the same checkpoint.
    if (state->promise_events.enabled()) state->promise_events.Flush(isolate->cx);
    state->microtasks.Run(isolate->cx);
    // A job was terminated: let the innermost TryCatch see it, and end termination when no
    // script is left to unwind.
    if (isolate->terminating) internal::HandleApiFailure(isolate);
  }
  internal::AnnounceFinalizationCleanup(isolate);
}

void Isolate::EnqueueMicrotask(Local<Function> microtask) {
  IsolateImpl* isolate = internal::Impl(this);
  JSContext* cx = isolate->cx;
  JS::RootedObject fn(cx, internal::ObjectOf(microtask));
  // The result can be ignored: EnqueueFunction returns true in every case.
  ExceptionsOf(isolate)->microtasks.EnqueueFunction(cx, fn);
}

void Isolate::EnqueueMicrotask(MicrotaskCallback callback, void* data) {
  // Termination drops queued tasks uncalled, so the callback cannot be the only place that frees
  // `data`.
  ExceptionsOf(internal::Impl(this))->microtasks.EnqueueNative(callback, data);
}

void Isolate::SetMicrotasksPolicy(MicrotasksPolicy policy) {
  internal::Impl(this)->microtasks_policy = policy;
}

MicrotasksPolicy Isolate::GetMicrotasksPolicy() const {
  return internal::Impl(const_cast<Isolate*>(this))->microtasks_policy;
}

Isolate::SuppressMicrotaskExecutionScope::SuppressMicrotaskExecutionScope(Isolate* isolate)
    : isolate_(isolate) {
  // A count, so scopes nest: with two open, closing the inner leaves 1 and jobs stay held.
  // Reaching 0 runs nothing by itself.
  ExceptionsOf(internal::Impl(isolate))->suppress_microtasks++;
}

Isolate::SuppressMicrotaskExecutionScope::~SuppressMicrotaskExecutionScope() {
  ExceptionsOf(internal::Impl(isolate_))->suppress_microtasks--;
}

MicrotasksScope::MicrotasksScope(Isolate* isolate, Type type)
    : isolate_(isolate), run_(type == kRunMicrotasks) {
  ExceptionsOf(internal::Impl(isolate))->microtasks_scope_depth++;
}

MicrotasksScope::~MicrotasksScope() {
  IsolateImpl* isolate = internal::Impl(isolate_);
  ExceptionsState* state = ExceptionsOf(isolate);
  // The decrement comes first so that it happens whatever the type or policy. With two scopes
  // open, the inner takes 2 to 1 and runs nothing; the outer takes 1 to 0 and its own type
  // decides.
  if (--state->microtasks_scope_depth == 0 && run_ &&
      isolate->microtasks_policy == MicrotasksPolicy::kScoped) {
    isolate_->RunMicrotasks();
  }
}

void MicrotasksScope::PerformCheckpoint(Isolate* isolate) {
  // Unlike a scope's end, this does not look at the policy.
  if (ExceptionsOf(internal::Impl(isolate))->microtasks_scope_depth == 0) isolate->RunMicrotasks();
}

int MicrotasksScope::GetCurrentDepth(Isolate* isolate) {
  return ExceptionsOf(internal::Impl(isolate))->microtasks_scope_depth;
}

bool MicrotasksScope::IsRunningMicrotasks(Isolate* isolate) {
  return ExceptionsOf(internal::Impl(isolate))->microtasks.running();
}

}  // namespace v8
