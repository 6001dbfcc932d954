// The isolate's exception, message, microtask and promise state (IsolateImpl::exceptions).
#ifndef ZELK_ENGINE_EXCEPTIONS_STATE_H_
#define ZELK_ENGINE_EXCEPTIONS_STATE_H_

#include <memory>
#include <string>
#include <unordered_map>

#include "api_internal.h"
#include "microtask_queue.h"
#include "promise_hooks.h"

namespace v8 {
namespace internal {

struct ParserRealm;
void DisposeParserRealm(ParserRealm* parser);

struct ExceptionsState final : MicrotaskHost, PromiseEventSink {
  explicit ExceptionsState(IsolateImpl* isolate);
  ~ExceptionsState() override;

  // MicrotaskHost
  void ReportJobException(JSContext* cx) override;
  void BeforeJob(JSContext* cx, JS::HandleObject promise) override;
  void AfterJob(JSContext* cx, JS::HandleObject promise, bool was_pending) override;
  bool TerminationRequested() override;
  // PromiseEventSink
  void OnPromiseInit(JSContext* cx, JS::HandleObject promise, JS::HandleObject parent) override;
  void OnPromiseResolve(JSContext* cx, JS::HandleObject promise) override;
  bool ScriptMayRun() override;

  void CallPromiseHook(PromiseHookType type, JS::HandleObject promise, JS::HandleValue parent);

  IsolateImpl* isolate;
  MicrotaskQueue microtasks;
  PromiseEventSource promise_events;
  int microtasks_scope_depth = 0;  // open MicrotasksScopes
  int suppress_microtasks = 0;     // open SuppressMicrotaskExecutionScopes
  bool reporting = false;          // inside a message listener
  bool rethrowing = false;         // a TryCatch hands its exception on (already judged)
  // The promises' embedder field (a WeakMap from promise to value), made on first use.
  JS::PersistentRootedObject promise_fields;
  ParserRealm* parser = nullptr;  // ParseSource's private realm
};

ExceptionsState* ExceptionsOf(IsolateImpl* isolate);

// Reports an exception nothing caught to the message listeners (and aborts first when
// --abort-on-uncaught-exception says so). `stack` is the throw site (may be null).
void ReportUncaught(IsolateImpl* isolate, JS::HandleValue exception, JS::HandleObject stack);

// With --abort-on-uncaught-exception: an exception no script caught ends the process unless
// the embedder's callback declines (as V8, also when a TryCatch takes it).
void MaybeAbortOnUncaught(IsolateImpl* isolate, JS::HandleValue exception, JS::HandleObject stack);

// A Message object for `exception` thrown at `stack` (may be null).
JSObject* NewMessage(IsolateImpl* isolate, JS::HandleValue exception, JS::HandleObject stack);
// A StackTrace object over SavedFrames from `top`, at most `limit` frames.
JSObject* NewStackTrace(IsolateImpl* isolate, JS::HandleObject top, int limit);

// The newest script compiled under `name` covering `line` (1-based, origin offset included).
const ScriptRecord* FindScriptByName(IsolateImpl* isolate, const std::string& name, uint32_t line);

// Hands SpiderMonkey's rejection tracking to Isolate::SetPromiseRejectCallback.
void InstallRejectionTracker(IsolateImpl* isolate);

// The promise embedder field (undefined when never set).
bool GetPromiseField(IsolateImpl* isolate, JS::HandleObject promise, JS::MutableHandleValue out);
bool SetPromiseField(IsolateImpl* isolate, JS::HandleObject promise, JS::HandleValue value);

}  // namespace internal
}  // namespace v8

#endif  // ZELK_ENGINE_EXCEPTIONS_STATE_H_
