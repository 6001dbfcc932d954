// The ZelkTracing domain's back end, one per session: while recording it is a client of the
// process's tracing agent, whose writer turns each flushed batch of events into one
// "ZelkTracing.dataCollected" notification, written once as JSON text.
#ifndef SRC_INSPECTOR_TRACING_AGENT_H_
#define SRC_INSPECTOR_TRACING_AGENT_H_

#include <deque>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "inspector/zelk_tracing.h"
#include "tracing/agent.h"
#include "uv.h"

namespace zelk {

class Environment;

namespace inspector {

class MainThreadHandle;

// Hands a session's trace notifications to its frontend. Batches flushed on the tracing thread
// reach a frontend that may only be called on the main thread (a script session's) through the
// main-thread interface, in order with those flushed on the main thread itself.
class TraceNotifications : public std::enable_shared_from_this<TraceNotifications> {
 public:
  // `main_thread` null: the frontend may be called from any thread.
  TraceNotifications(Environment* env, protocol::ZelkTracing::Frontend* frontend,
                     std::shared_ptr<MainThreadHandle> main_thread);
  // Any thread.
  void Send(std::string notification);
  // Main thread: nothing more reaches the frontend.
  void Detach();

 private:
  void DeliverPending();
  static void DeliverPendingImmediate(Environment* env, void* data);

  Environment* const env_;
  const std::shared_ptr<MainThreadHandle> main_thread_;
  const uv_thread_t main_thread_id_;
  std::mutex lock_;
  protocol::ZelkTracing::Frontend* frontend_;
  std::deque<std::string> pending_;
};

class InspectorTraceWriter : public tracing::AsyncTraceWriter {
 public:
  explicit InspectorTraceWriter(std::shared_ptr<TraceNotifications> notifications)
      : notifications_(std::move(notifications)) {}
  void AppendTraceEvent(v8::platform::tracing::TraceObject* trace_event) override;
  // Each flush that found events sends exactly one notification.
  void Flush(bool blocking) override;

 private:
  // The tracing thread appends (and flushes a half that filled) while the main thread's
  // blocking flush may take the text: guards the JSON writer and its text.
  std::mutex mutex_;
  std::unique_ptr<v8::platform::tracing::TraceWriter> json_writer_;
  std::ostringstream stream_;
  const std::shared_ptr<TraceNotifications> notifications_;
};

class TracingAgent : public protocol::ZelkTracing::Backend {
 public:
  // `main_thread_only`: the session's frontend may be called on the main thread only.
  TracingAgent(Environment* env, bool main_thread_only);
  // Ends recording (the remaining events still go out); no completion notification.
  ~TracingAgent() override;
  TracingAgent(const TracingAgent&) = delete;
  TracingAgent& operator=(const TracingAgent&) = delete;

  void Wire(protocol::UberDispatcher* dispatcher);

  protocol::DispatchResponse getCategories(std::vector<std::string>* categories) override;
  protocol::DispatchResponse start(
      std::unique_ptr<protocol::ZelkTracing::TraceConfig> config) override;
  protocol::DispatchResponse stop() override;

 private:
  Environment* const env_;
  const bool main_thread_only_;
  tracing::AgentWriterHandle trace_writer_;
  std::unique_ptr<protocol::ZelkTracing::Frontend> frontend_;
  std::shared_ptr<TraceNotifications> notifications_;
};

}  // namespace inspector
}  // namespace zelk

#endif  // SRC_INSPECTOR_TRACING_AGENT_H_
