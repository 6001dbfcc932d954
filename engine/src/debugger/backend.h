// The debugger back end's native half: a private global in a compartment of its own that holds
// SpiderMonkey's Debugger and the back end's scripts (engine/src/debugger/js), the contexts the
// embedder reported, the sessions, and the natives the scripts call (`host`, natives.cc).
// Everything a frontend asks is decided by the scripts; this side carries messages, runs the
// embedder's message loop while paused, and does what script cannot (sampling, snapshots).
#ifndef ZELK_ENGINE_DEBUGGER_BACKEND_H_
#define ZELK_ENGINE_DEBUGGER_BACKEND_H_

#include <jsapi.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../api_internal.h"
#include "zelk-engine-debugger.h"

namespace v8 {
namespace internal {
namespace debugger {

class CpuSampler;
class CoverageKeeper;

// Runs the engine's hooks of a global's realm (the Debugger's among them) in that realm; what
// they throw is reported and dropped. The engine requires one per runtime.
class EnvironmentPreparer : public js::ScriptEnvironmentPreparer {
 public:
  explicit EnvironmentPreparer(JSContext* cx) : cx_(cx) {}
  void invoke(JS::HandleObject global, Closure& closure) override;

 private:
  JSContext* cx_;
};

// What the debugger keeps per isolate, made when first needed and freed with the isolate.
struct DebuggerState {
  explicit DebuggerState(JSContext* cx) : preparer(cx) {}
  EnvironmentPreparer preparer;
  class Backend* backend = nullptr;
  CoverageKeeper* coverage = nullptr;
};

DebuggerState* StateOf(IsolateImpl* isolate);  // made on first use
void DisposeDebuggerState(IsolateImpl* isolate);
// Whether `global` is one of the debugger's own (never a debuggee, never a context).
bool IsDebuggerGlobal(JSObject* global);
// A new global in a compartment of its own, with Debugger defined.
JSObject* NewDebuggerGlobal(JSContext* cx);

class Session;

struct ContextRecord {
  int id = 0;
  int group = 0;
  Global<Context> context;  // weak
  std::u16string name;
  std::u16string origin;
  std::u16string aux_data;
};

class Backend : public zelk_ext::DebuggerBackend {
 public:
  Backend(IsolateImpl* isolate, zelk_ext::DebuggerClient* client);
  ~Backend() override;

  // zelk_ext::DebuggerBackend
  void ContextCreated(Local<Context> context, int context_group_id, const std::u16string& name,
                      const std::u16string& origin, const std::u16string& aux_data) override;
  void ContextDestroyed(Local<Context> context) override;
  std::unique_ptr<zelk_ext::DebuggerSession> Connect(int context_group_id,
                                                     zelk_ext::DebuggerChannel* channel) override;
  unsigned ExceptionThrown(Local<Context> context, const std::u16string& message,
                           Local<Value> exception, const std::u16string& detailed_message,
                           const std::u16string& url, unsigned line_number, unsigned column_number,
                           const std::vector<zelk_ext::DebuggerStackFrame>& stack,
                           int script_id) override;

  // A method of the engine's console object was called in `global`'s context with what it
  // reports.
  void ConsoleCalled(JS::HandleObject global, const char* type, JS::HandleValueVector values);
  bool console_reporting() const { return console_sessions_ > 0; }
  // console.count's counters and console.time's start times, by context id and label.
  std::map<std::pair<int, std::u16string>, int>& console_counts() { return console_counts_; }
  std::map<std::pair<int, std::u16string>, double>& console_timers() { return console_timers_; }

  // For the natives.
  IsolateImpl* isolate() const { return isolate_; }
  // Unique within the process: the process id and the back end's number.
  const std::string& isolate_id() const { return isolate_id_; }
  zelk_ext::DebuggerClient* client() const { return client_; }
  JSObject* global() const { return global_; }
  Session* FindSession(int id);
  // The context of record `id` while it lives, else empty. Made in the caller's handle scope,
  // which is opened first: opening one may collect, and a context found alive before that may
  // be gone after it.
  Local<Context> LiveContext(int id);
  int ContextIdOfGlobal(JSObject* global);
  int DefaultContextId(int group);
  void SetConsoleReporting(int session_id, bool on);
  CpuSampler* sampler();
  void KeepScript(int id, Local<Script> script);
  // backend.idle() once from the client's loop.
  void RequestIdleCall();
  void RunIdleCall();

  // Calls method `name` of the scripts' `backend` object in the debugger's realm; false (with
  // the failure reported) when it threw. The caller has entered that realm.
  bool CallBackend(const char* name, const JS::HandleValueArray& args,
                   JS::MutableHandleValue result);
  bool CallBackend(const char* name, const JS::HandleValueArray& args);
  void SessionGone(Session* session);
  int AddSession(Session* session);

 private:
  bool EnsureScripts();
  bool IsLive(const ContextRecord& record);
  // The record's context in the caller's handle scope, empty once it died.
  Local<Context> ContextOf(const ContextRecord& record);
  void ForgetDeadContexts();
  bool AnnounceContext(const ContextRecord& record);

  IsolateImpl* const isolate_;
  zelk_ext::DebuggerClient* const client_;
  const std::string isolate_id_;
  JS::PersistentRootedObject global_;
  JS::PersistentRootedObject backend_;
  bool scripts_failed_ = false;
  std::vector<std::unique_ptr<ContextRecord>> contexts_;
  int next_context_id_ = 1;
  std::map<int, Session*> sessions_;
  int next_session_id_ = 1;
  std::map<int, bool> console_by_session_;
  int console_sessions_ = 0;
  std::map<std::pair<int, std::u16string>, int> console_counts_;
  std::map<std::pair<int, std::u16string>, double> console_timers_;
  std::unique_ptr<CpuSampler> sampler_;
  std::map<int, Global<Script>> kept_scripts_;
  bool idle_call_pending_ = false;
  unsigned exceptions_without_sessions_ = 0;
};

class Session : public zelk_ext::DebuggerSession {
 public:
  Session(Backend* backend, int group, zelk_ext::DebuggerChannel* channel);
  ~Session() override;

  void Dispatch(const uint16_t* text, size_t length) override;
  void DispatchUtf8(const char* text, size_t length) override;
  void SchedulePauseOnNextStatement(const std::u16string& reason,
                                    const std::u16string& details) override;

  int id() const { return id_; }
  int group() const { return group_; }
  void SendResponse(int call_id, const std::u16string& text);
  void SendNotification(const std::u16string& text);

 private:
  void DispatchString(JSString* text);

  Backend* const backend_;
  const int group_;
  zelk_ext::DebuggerChannel* const channel_;
  int id_ = 0;
};

// The back end's natives, defined on `host` in its global (natives.cc).
bool DefineHostNatives(JSContext* cx, JS::HandleObject global);

// The back end's scripts, in the order they run (generated from engine/src/debugger/js).
struct EmbeddedScript {
  const char* name;
  const char* source;
  size_t length;
};
extern const EmbeddedScript kBackendScripts[];
extern const size_t kBackendScriptCount;

// Text helpers shared by the natives.
std::u16string CopyChars(JSContext* cx, JSString* str);
JSString* NewString16(JSContext* cx, const std::u16string& text);
// Appends `text` to `out` as a JSON string literal.
void AppendJsonString(std::string* out, const std::string& text);
std::u16string AsciiToU16(const std::string& text);

// Stack frames of the current script, innermost first, as the scripts read them: an array of
// [functionName, url, line, column, source id, the layer's script id]. Made in the current
// realm from a capture in `capture_realm_global`'s realm.
JSObject* CurrentFramesArray(IsolateImpl* isolate, JSObject* capture_realm_global, int limit);
JSObject* FramesArray(JSContext* cx, const std::vector<zelk_ext::DebuggerStackFrame>& frames);

}  // namespace debugger
}  // namespace internal
}  // namespace v8

#endif  // ZELK_ENGINE_DEBUGGER_BACKEND_H_
