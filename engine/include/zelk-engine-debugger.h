// The engine's debugger back end (not part of V8's interface): the protocol domains Runtime,
// Debugger, Console, Schema, Profiler and HeapProfiler over the engine's own debugger, served
// to sessions that exchange JSON text with a frontend. The inspector interface
// (v8-inspector.h) is built on it; embedders and tests may also use it directly.
//
// Contents:
//   1. What the back end asks of its embedder: DebuggerClient
//   2. Sessions and their output: DebuggerSession, DebuggerChannel
//   3. The back end: DebuggerBackend
//   4. Coverage counted from the first script: CountCoverageFromStart
//
// Everything here runs on the isolate's thread. A session answers a request through its
// channel, possibly before Dispatch returns; a request that waits for script (a promise to
// settle, a pause to end) is answered later.
#ifndef ZELK_ENGINE_DEBUGGER_H_
#define ZELK_ENGINE_DEBUGGER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "v8.h"

namespace v8 {
namespace zelk_ext {

// ===== 1. The embedder's side =====

class DebuggerClient {
 public:
  virtual ~DebuggerClient() = default;

  // The debugger paused: dispatch frontend messages to sessions until QuitMessageLoopOnPause
  // is called (from within one of them). Returning at once resumes.
  virtual void RunMessageLoopOnPause(int context_group_id) {}
  virtual void QuitMessageLoopOnPause() {}
  // A frontend of the group sent Runtime.runIfWaitingForDebugger.
  virtual void RunIfWaitingForDebugger(int context_group_id) {}
  // The context that script runs in when a frontend names none (empty: the group's first).
  virtual Local<Context> DefaultContext(int context_group_id) { return Local<Context>(); }
  // Adds the embedder's helpers to the command-line scope of evaluations.
  virtual void InstallCommandLineAPI(Local<Context> context, Local<Object> target) {}
  // How many asynchronous callers frontends want on stacks; 0 when none.
  virtual void AsyncCallStackDepthChanged(int depth) {}
  // Wall-clock milliseconds since the epoch.
  virtual double CurrentTimeMS();
  // Calls callback(data) once, soon, from the embedder's loop while no script runs. Without
  // a loop (the default) the call never comes, and what waited for it does not happen.
  virtual void CallWhenIdle(void (*callback)(void* data), void* data) {}
};

// ===== 2. Sessions =====

// Where a session's output goes: JSON text in UTF-16.
class DebuggerChannel {
 public:
  virtual ~DebuggerChannel() = default;
  virtual void SendResponse(int call_id, const uint16_t* text, size_t length) = 0;
  virtual void SendNotification(const uint16_t* text, size_t length) = 0;
};

// One frontend's session. Destroying it disconnects (and resumes a pause it holds).
class DebuggerSession {
 public:
  virtual ~DebuggerSession() = default;
  // One protocol message, in UTF-16 or UTF-8.
  virtual void Dispatch(const uint16_t* text, size_t length) = 0;
  virtual void DispatchUtf8(const char* text, size_t length) = 0;
  // When the session's debugger is enabled, the next statement script runs pauses with this
  // reason (and details, JSON text or empty).
  virtual void SchedulePauseOnNextStatement(const std::u16string& reason,
                                            const std::u16string& details) = 0;
};

// ===== 3. The back end =====

// One frame of a stack the embedder reports (1-based line and column).
struct DebuggerStackFrame {
  std::u16string function_name;
  std::u16string url;
  int script_id = 0;
  int line = 0;
  int column = 0;
};

class DebuggerBackend {
 public:
  // One back end per isolate; the client must outlive it, and it must go before the isolate.
  static std::unique_ptr<DebuggerBackend> Create(Isolate* isolate, DebuggerClient* client);
  virtual ~DebuggerBackend() = default;

  // Contexts, by group: a session sees the contexts of its own group. A context reported
  // here is held weakly and forgotten when it dies.
  virtual void ContextCreated(Local<Context> context, int context_group_id,
                              const std::u16string& name, const std::u16string& origin,
                              const std::u16string& aux_data) = 0;
  virtual void ContextDestroyed(Local<Context> context) = 0;

  // A session of the group answering through `channel` (which must outlive it).
  virtual std::unique_ptr<DebuggerSession> Connect(int context_group_id,
                                                   DebuggerChannel* channel) = 0;

  // An exception nobody caught, reported to the sessions that enabled Runtime. Returns its
  // id (from 1).
  virtual unsigned ExceptionThrown(Local<Context> context, const std::u16string& message,
                                   Local<Value> exception, const std::u16string& detailed_message,
                                   const std::u16string& url, unsigned line_number,
                                   unsigned column_number,
                                   const std::vector<DebuggerStackFrame>& stack, int script_id) = 0;
};

// ===== 4. Coverage from the start =====

// The engine counts executions, for Profiler.takePreciseCoverage, only in scripts compiled
// while counting is on, and counting cannot be switched on while script runs. This switches
// it on for every context made from now on: call it before the first context.
void CountCoverageFromStart(Isolate* isolate);

}  // namespace zelk_ext
}  // namespace v8

#endif  // ZELK_ENGINE_DEBUGGER_H_
