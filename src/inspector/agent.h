// The inspector agent of an Environment: the runtime's side of the engine's inspector back end.
// It makes the back end with the runtime's client, keeps one protocol session per frontend,
// runs the nested loop the main thread waits in (while paused, or while a frontend is
// expected), starts the IO side (by option, by open() or on SIGUSR1), and at exit keeps the
// process until remote debuggers disconnect.
#ifndef SRC_INSPECTOR_AGENT_H_
#define SRC_INSPECTOR_AGENT_H_

#include <memory>
#include <string>

#include "inspector/session.h"
#include "v8-inspector.h"
#include "v8.h"

namespace zelk {

class DebugOptions;
class Environment;

struct ContextInfo;

namespace inspector {

class InspectorIo;
class MainThreadHandle;
class ZelkInspectorClient;

class Agent {
 public:
  explicit Agent(Environment* env);
  ~Agent();
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  // Makes the client; on the main thread sets up SIGUSR1; listens when the options enable the
  // inspector and then waits for a frontend when a break option is set. False when the
  // inspector is not enabled or cannot listen.
  bool Start(const std::string& path, std::shared_ptr<DebugOptions> options);
  // Starts the IO side once; true when listening afterwards.
  bool StartIoThread();
  // Ends the IO side; the client and its sessions stay.
  void Stop();

  bool IsListening() const { return io_ != nullptr; }
  // The port the server bound; meaningful only while listening.
  int bound_port() const;
  // The client exists and is listening or has a session.
  bool IsActive() const;
  bool WillWaitForConnect() const;
  // Waits until a frontend sends Runtime.runIfWaitingForDebugger.
  void WaitForConnect();
  // At exit: waits until no remote frontend is left.
  void WaitForDisconnect();

  // A session on the main thread; `prevent_shutdown`: it keeps the process waiting at exit.
  std::unique_ptr<InspectorSession> Connect(std::unique_ptr<InspectorSessionDelegate> delegate,
                                            bool prevent_shutdown);

  void FatalException(v8::Local<v8::Value> error, v8::Local<v8::Message> message);
  void ContextCreated(v8::Local<v8::Context> context, const ContextInfo& info);
  void PauseOnNextJavascriptStatement(const std::string& reason);

  // Asynchronous tasks, passed to the back end as they come.
  void AsyncTaskScheduled(const v8_inspector::StringView& name, void* task, bool recurring);
  void AsyncTaskCanceled(void* task);
  void AsyncTaskStarted(void* task);
  void AsyncTaskFinished(void* task);
  void AllAsyncTasksCanceled();

  // The script hook that reports asynchronous tasks, switched on while frontends want them.
  void RegisterAsyncHook(v8::Isolate* isolate, v8::Local<v8::Function> enable,
                         v8::Local<v8::Function> disable);
  void EnableAsyncHook();
  void DisableAsyncHook();

  // From the SIGUSR1 watcher thread: wakes the main thread every way there is to start the IO
  // side.
  void RequestIoThreadStart();

  // The main-thread interface's handle (the interface made on first use).
  std::shared_ptr<MainThreadHandle> GetThreadHandle();

  InspectorIo* io() const { return io_.get(); }
  const std::string& path() const { return path_; }
  DebugOptions* options() const { return debug_options_.get(); }
  Environment* env() const { return parent_env_; }
  // What script adds to the console's command line API of every context (js_api.cc).
  v8::Global<v8::Object>& console_api_object() { return console_api_object_; }

 private:
  void ToggleAsyncHook(v8::Isolate* isolate, const v8::Global<v8::Function>& fn);

  Environment* const parent_env_;
  std::shared_ptr<ZelkInspectorClient> client_;
  std::unique_ptr<InspectorIo> io_;
  std::string path_;
  std::shared_ptr<DebugOptions> debug_options_;

  bool pending_enable_async_hook_ = false;
  bool pending_disable_async_hook_ = false;
  v8::Global<v8::Function> enable_async_hook_function_;
  v8::Global<v8::Function> disable_async_hook_function_;
  v8::Global<v8::Object> console_api_object_;
};

}  // namespace inspector
}  // namespace zelk

#endif  // SRC_INSPECTOR_AGENT_H_
