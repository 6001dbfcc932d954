// The runtime's client of the engine's inspector back end: its sessions (one ChannelImpl per
// frontend), the nested message loop, timers, and what the back end asks of the Environment.
#ifndef SRC_INSPECTOR_INSPECTOR_CLIENT_H_
#define SRC_INSPECTOR_INSPECTOR_CLIENT_H_

#include <memory>
#include <string>
#include <unordered_map>

#include "inspector/protocol/dispatcher.h"
#include "inspector/session.h"
#include "uv.h"
#include "v8-inspector.h"

namespace zelk {

class Environment;
struct ContextInfo;

namespace inspector {

class MainThreadHandle;
class MainThreadInterface;
class TracingAgent;

// One protocol session: engine methods go to the engine's session, the runtime's domain
// (ZelkTracing) to its own dispatcher; both answer through the session's delegate.
class ChannelImpl final : public v8_inspector::V8Inspector::Channel,
                          public protocol::FrontendChannel {
 public:
  ChannelImpl(Environment* env, const std::unique_ptr<v8_inspector::V8Inspector>& inspector,
              std::unique_ptr<InspectorSessionDelegate> delegate, bool prevent_shutdown);
  ~ChannelImpl() override;

  // The method of the message, or empty when it could not be read (then already answered).
  std::string dispatchProtocolMessage(const v8_inspector::StringView& message);
  void schedulePauseOnNextStatement(const std::string& reason);
  bool preventShutdown() const { return prevent_shutdown_; }

  // The engine's channel.
  void sendResponse(int call_id, std::unique_ptr<v8_inspector::StringBuffer> message) override;
  void sendNotification(std::unique_ptr<v8_inspector::StringBuffer> message) override;
  // Both channels.
  void flushProtocolNotifications() override {}
  // The runtime's channel.
  void sendProtocolResponse(int call_id, std::unique_ptr<protocol::Serializable> message) override;
  void sendProtocolNotification(std::unique_ptr<protocol::Serializable> message) override;

 private:
  void SendMessageToFrontend(const std::string& utf8);

  std::unique_ptr<TracingAgent> tracing_agent_;
  std::unique_ptr<InspectorSessionDelegate> delegate_;
  std::unique_ptr<v8_inspector::V8InspectorSession> session_;
  std::unique_ptr<protocol::UberDispatcher> protocol_dispatcher_;
  const bool prevent_shutdown_;
};

class ZelkInspectorClient : public v8_inspector::V8InspectorClient {
 public:
  explicit ZelkInspectorClient(Environment* env);
  ~ZelkInspectorClient() override;

  // The back end's requests.
  void runMessageLoopOnPause(int context_group_id) override;
  void quitMessageLoopOnPause() override { waiting_for_resume_ = false; }
  v8::Local<v8::Context> ensureDefaultContextInGroup(int context_group_id) override;
  void installAdditionalCommandLineAPI(v8::Local<v8::Context> context,
                                       v8::Local<v8::Object> target) override;
  double currentTimeMS() override;
  void startRepeatingTimer(double interval, TimerCallback callback, void* data) override;
  void cancelTimer(void* data) override;
  void maxAsyncCallStackDepthChanged(int depth) override;

  // Sessions.
  int connectFrontend(std::unique_ptr<InspectorSessionDelegate> delegate, bool prevent_shutdown);
  void disconnectFrontend(int session_id);
  void dispatchMessageFromFrontend(int session_id, const v8_inspector::StringView& message);
  bool hasConnectedSessions() const { return !channels_.empty(); }
  // A session keeps the process waiting at exit.
  bool hasShutdownPreventingSessions() const;

  void contextCreated(v8::Local<v8::Context> context, const ContextInfo& info);
  void contextDestroyed(v8::Local<v8::Context> context);
  void FatalException(v8::Local<v8::Value> error, v8::Local<v8::Message> message);
  void schedulePauseOnNextStatement(const std::string& reason);

  // The nested loop, until a frontend sends Runtime.runIfWaitingForDebugger.
  void waitForFrontend();
  // The nested loop, until no shutdown-preventing session is left.
  void waitForIoShutdown();

  std::shared_ptr<MainThreadHandle> getThreadHandle();
  v8_inspector::V8Inspector* inspector() const { return client_.get(); }

 private:
  class InspectorTimer;
  class InspectorTimerHandle;

  bool shouldRunMessageLoop() const;
  void runMessageLoop();

  Environment* const env_;
  std::unique_ptr<MainThreadInterface> interface_;
  std::unordered_map<void*, std::unique_ptr<InspectorTimerHandle>> timers_;
  std::unordered_map<int, std::unique_ptr<ChannelImpl>> channels_;
  std::unique_ptr<v8_inspector::V8Inspector> client_;
  int next_session_id_ = 1;
  bool running_nested_loop_ = false;
  bool waiting_for_resume_ = false;
  bool waiting_for_frontend_ = false;
  bool waiting_for_io_shutdown_ = false;
};

// A session on the client's thread; it disconnects when destroyed, if the client is still
// there.
class SameThreadInspectorSession : public InspectorSession {
 public:
  SameThreadInspectorSession(int session_id, std::shared_ptr<ZelkInspectorClient> client)
      : session_id_(session_id), client_(client) {}
  ~SameThreadInspectorSession() override;
  void Dispatch(const v8_inspector::StringView& message) override;

 private:
  const int session_id_;
  const std::weak_ptr<ZelkInspectorClient> client_;
};

}  // namespace inspector
}  // namespace zelk

#endif  // SRC_INSPECTOR_INSPECTOR_CLIENT_H_
