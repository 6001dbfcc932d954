// The engine's inspector back end: the interface through which an embedder reports its
// contexts, connects protocol sessions for frontends and lends the back end its message loop
// while the debugger is paused.
//
// Contents:
//   1. Text: StringView (borrowed 8- or 16-bit characters) and StringBuffer (owned)
//   2. Contexts and stacks: V8ContextInfo, V8StackTrace
//   3. The embedder's side: V8InspectorClient
//   4. Sessions: V8InspectorSession
//   5. The back end: V8Inspector and its Channel
//
// Everything here runs on the isolate's thread. Protocol messages are JSON text; a session
// answers a request through its channel, possibly before dispatchProtocolMessage returns.
#ifndef ZELK_ENGINE_V8_INSPECTOR_H_
#define ZELK_ENGINE_V8_INSPECTOR_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "v8.h"

namespace v8_inspector {

// ===== 1. Text =====

// Characters owned by someone else: either 8-bit (Latin-1) or 16-bit (UTF-16) units.
class StringView {
 public:
  StringView() : is_8bit_(true), length_(0), characters8_(nullptr) {}
  StringView(const uint8_t* characters, size_t length)
      : is_8bit_(true), length_(length), characters8_(characters) {}
  StringView(const uint16_t* characters, size_t length)
      : is_8bit_(false), length_(length), characters16_(characters) {}

  bool is8Bit() const { return is_8bit_; }
  size_t length() const { return length_; }
  // Only the accessor that matches is8Bit() may be read.
  const uint8_t* characters8() const { return characters8_; }
  const uint16_t* characters16() const { return characters16_; }

 private:
  bool is_8bit_;
  size_t length_;
  union {
    const uint8_t* characters8_;
    const uint16_t* characters16_;
  };
};

// Characters with an owner: the view stays valid as long as the buffer lives.
class StringBuffer {
 public:
  virtual ~StringBuffer() = default;
  virtual const StringView& string() = 0;
  // A buffer holding a copy of the view's characters, in the view's width.
  static std::unique_ptr<StringBuffer> create(const StringView& view);
};

// ===== 2. Contexts and stacks =====

// What the embedder says about a context it reports to the back end.
class V8ContextInfo {
 public:
  V8ContextInfo(v8::Local<v8::Context> context, int context_group_id, const StringView& name)
      : context(context), contextGroupId(context_group_id), humanReadableName(name) {}

  v8::Local<v8::Context> context;
  // Contexts of one group share sessions: a session sees the contexts of its group only.
  const int contextGroupId;
  StringView humanReadableName;
  StringView origin;
  // JSON text passed to frontends with the context (the embedder's own fields).
  StringView auxData;
  bool hasMemoryOnConsole = false;
};

// A stack captured for the back end (from an exception's message, for example).
class V8StackTrace {
 public:
  virtual ~V8StackTrace() = default;
  virtual bool isEmpty() const = 0;
  // The top frame's script name, 1-based line and column, script id and function name.
  virtual StringView topSourceURL() const = 0;
  virtual int topLineNumber() const = 0;
  virtual int topColumnNumber() const = 0;
  virtual StringView topScriptId() const = 0;
  virtual StringView topFunctionName() const = 0;
  // One line per frame: "    at name (url:line:column)".
  virtual std::unique_ptr<StringBuffer> toString() const = 0;
  virtual std::unique_ptr<V8StackTrace> clone() = 0;
};

// ===== 3. The embedder's side =====

// What the back end asks of the embedder. Every operation has a default that does nothing (or
// answers plainly); an embedder overrides what it serves.
class V8InspectorClient {
 public:
  virtual ~V8InspectorClient() = default;

  // The debugger paused: run a message loop, dispatching frontend messages to sessions, until
  // quitMessageLoopOnPause is called (from within one of those messages).
  virtual void runMessageLoopOnPause(int context_group_id) {}
  virtual void quitMessageLoopOnPause() {}
  // A frontend of the group sent Runtime.runIfWaitingForDebugger.
  virtual void runIfWaitingForDebugger(int context_group_id) {}
  // The context script of the group runs in when a frontend names none.
  virtual v8::Local<v8::Context> ensureDefaultContextInGroup(int context_group_id) {
    return v8::Local<v8::Context>();
  }
  // Adds the embedder's helpers to the command-line scope of the debugger console.
  virtual void installAdditionalCommandLineAPI(v8::Local<v8::Context> context,
                                               v8::Local<v8::Object> target) {}
  // Wall-clock milliseconds.
  virtual double currentTimeMS() { return 0; }
  typedef void (*TimerCallback)(void* data);
  // Calls callback(data) every `interval` seconds on the isolate's thread until cancelTimer
  // is called with the same data.
  virtual void startRepeatingTimer(double interval, TimerCallback callback, void* data) {}
  virtual void cancelTimer(void* data) {}
  // How many asynchronous callers the frontends want on stacks; 0: none, so the embedder may
  // stop reporting asynchronous tasks.
  virtual void maxAsyncCallStackDepthChanged(int depth) {}
};

// ===== 4. Sessions =====

// One frontend's protocol session, made by V8Inspector::connect. Destroying it disconnects.
class V8InspectorSession {
 public:
  virtual ~V8InspectorSession() = default;

  // Whether the method ("Domain.method") belongs to a domain the back end serves: Console,
  // Debugger, HeapProfiler, Profiler, Runtime or Schema.
  static bool canDispatchMethod(const StringView& method);

  // One protocol message (JSON text). A request is answered through the session's channel:
  // with its result, or with an error (-32601 for a method the back end does not serve).
  virtual void dispatchProtocolMessage(const StringView& message) = 0;
  // The next statement script runs pauses with this reason and details (JSON text), when the
  // session's debugger is enabled.
  virtual void schedulePauseOnNextStatement(const StringView& break_reason,
                                            const StringView& break_details) = 0;
};

// ===== 5. The back end =====

class V8Inspector {
 public:
  // Where a session's output goes: answers (with the request's id) and notifications.
  class Channel {
   public:
    virtual ~Channel() = default;
    virtual void sendResponse(int call_id, std::unique_ptr<StringBuffer> message) = 0;
    virtual void sendNotification(std::unique_ptr<StringBuffer> message) = 0;
    virtual void flushProtocolNotifications() = 0;
  };

  // One back end per isolate; the client must outlive it.
  static std::unique_ptr<V8Inspector> create(v8::Isolate* isolate, V8InspectorClient* client);
  virtual ~V8Inspector() = default;

  // Contexts: reported when made, forgotten when destroyed (or when they die).
  virtual void contextCreated(const V8ContextInfo& info) = 0;
  virtual void contextDestroyed(v8::Local<v8::Context> context) = 0;

  // A session for a frontend of the group, answering through `channel` (which must outlive
  // it). `state` is what an earlier session of the frontend left (empty for a new one).
  virtual std::unique_ptr<V8InspectorSession> connect(int context_group_id, Channel* channel,
                                                      const StringView& state) = 0;

  // An exception nobody caught. Returns the id the back end gives it (from 1).
  virtual unsigned exceptionThrown(v8::Local<v8::Context> context, const StringView& message,
                                   v8::Local<v8::Value> exception,
                                   const StringView& detailed_message, const StringView& url,
                                   unsigned line_number, unsigned column_number,
                                   std::unique_ptr<V8StackTrace> stack_trace, int script_id) = 0;

  // Asynchronous tasks, keyed by an opaque pointer-sized value, for stacks that reach across
  // them: scheduled once (recurring: may start more than once), then started and finished
  // around each run, and canceled when no run is left.
  virtual void asyncTaskScheduled(const StringView& name, void* task, bool recurring) = 0;
  virtual void asyncTaskCanceled(void* task) = 0;
  virtual void asyncTaskStarted(void* task) = 0;
  virtual void asyncTaskFinished(void* task) = 0;
  virtual void allAsyncTasksCanceled() = 0;

  // The stack of an exception's message (or any v8::StackTrace) for exceptionThrown.
  virtual std::unique_ptr<V8StackTrace> createStackTrace(v8::Local<v8::StackTrace> trace) = 0;
};

}  // namespace v8_inspector

#endif  // ZELK_ENGINE_V8_INSPECTOR_H_
