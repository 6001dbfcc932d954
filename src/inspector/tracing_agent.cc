#include "inspector/tracing_agent.h"

#include <set>

#include "core/env-inl.h"
#include "inspector/agent.h"
#include "inspector/main_thread_interface.h"

namespace zelk {
namespace inspector {

namespace {

using protocol::DispatchResponse;
using protocol::ZelkTracing::TraceConfig;

// Runs on the main thread from the interface's queue, which may be inside running script (an
// interrupt): the notifications wait for the next turn of the loop, so that a script session's
// callbacks never run in the middle of other script.
class DeliverLaterRequest : public Request {
 public:
  DeliverLaterRequest(Environment* env, std::shared_ptr<TraceNotifications> notifications,
                      Environment::native_immediate_callback callback)
      : env_(env), notifications_(std::move(notifications)), callback_(callback) {}
  void Call(MainThreadInterface* thread) override {
    env_->SetImmediate(callback_,
                       new std::shared_ptr<TraceNotifications>(std::move(notifications_)));
  }

 private:
  Environment* const env_;
  std::shared_ptr<TraceNotifications> notifications_;
  const Environment::native_immediate_callback callback_;
};

}  // namespace

TraceNotifications::TraceNotifications(Environment* env, protocol::ZelkTracing::Frontend* frontend,
                                       std::shared_ptr<MainThreadHandle> main_thread)
    : env_(env),
      main_thread_(std::move(main_thread)),
      main_thread_id_(uv_thread_self()),
      frontend_(frontend) {}

void TraceNotifications::Send(std::string notification) {
  if (main_thread_ == nullptr) {
    std::lock_guard<std::mutex> lock(lock_);
    if (frontend_ != nullptr) frontend_->sendRawNotification(std::move(notification));
    return;
  }
  const uv_thread_t self = uv_thread_self();
  if (uv_thread_equal(&self, &main_thread_id_)) {
    // Batches still waiting for the main thread go first.
    DeliverPending();
    if (frontend_ != nullptr) frontend_->sendRawNotification(std::move(notification));
    return;
  }
  bool first;
  {
    std::lock_guard<std::mutex> lock(lock_);
    first = pending_.empty();
    pending_.push_back(std::move(notification));
  }
  if (first) {
    main_thread_->Post(std::unique_ptr<Request>(
        new DeliverLaterRequest(env_, shared_from_this(), DeliverPendingImmediate)));
  }
}

void TraceNotifications::DeliverPending() {
  std::deque<std::string> pending;
  {
    std::lock_guard<std::mutex> lock(lock_);
    pending.swap(pending_);
  }
  // A notification may end the session (a script session's callback disconnecting it).
  for (std::string& notification : pending) {
    if (frontend_ == nullptr) return;
    frontend_->sendRawNotification(std::move(notification));
  }
}

void TraceNotifications::DeliverPendingImmediate(Environment* env, void* data) {
  std::unique_ptr<std::shared_ptr<TraceNotifications>> notifications(
      static_cast<std::shared_ptr<TraceNotifications>*>(data));
  (*notifications)->DeliverPending();
}

void TraceNotifications::Detach() {
  std::lock_guard<std::mutex> lock(lock_);
  frontend_ = nullptr;
  pending_.clear();
}

void InspectorTraceWriter::AppendTraceEvent(v8::platform::tracing::TraceObject* trace_event) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!json_writer_) {
    json_writer_.reset(v8::platform::tracing::TraceWriter::CreateJSONTraceWriter(stream_, "value"));
  }
  json_writer_->AppendTraceEvent(trace_event);
}

void InspectorTraceWriter::Flush(bool blocking) {
  std::string notification;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!json_writer_) return;
    // Deleting the writer closes the array and the object.
    json_writer_.reset();
    notification = "{\"method\":\"ZelkTracing.dataCollected\",\"params\":";
    notification += stream_.str();
    notification += "}";
    stream_.str(std::string());
  }
  // Outside the lock: on the main thread the notification runs script, which may stop this
  // session's recording and so flush again, or end the session, deleting this writer and its
  // session's hold on the notifications: they are held here until sent, and nothing of this
  // writer is touched after.
  std::shared_ptr<TraceNotifications> notifications = notifications_;
  notifications->Send(std::move(notification));
}

TracingAgent::TracingAgent(Environment* env, bool main_thread_only)
    : env_(env), main_thread_only_(main_thread_only) {}

TracingAgent::~TracingAgent() {
  trace_writer_.reset();
  if (notifications_) notifications_->Detach();
}

void TracingAgent::Wire(protocol::UberDispatcher* dispatcher) {
  frontend_.reset(new protocol::ZelkTracing::Frontend(dispatcher->channel()));
  protocol::ZelkTracing::Dispatcher::wire(dispatcher, this);
}

DispatchResponse TracingAgent::getCategories(std::vector<std::string>* categories) {
  *categories = {"zelk",      "zelk.async",           "zelk.bootstrap",     "zelk.fs.sync",
                 "zelk.perf", "zelk.perf.usertiming", "zelk.perf.timerify", "v8"};
  return DispatchResponse::OK();
}

DispatchResponse TracingAgent::start(std::unique_ptr<TraceConfig> config) {
  if (!trace_writer_.empty()) {
    return DispatchResponse::Error(
        "Call ZelkTracing::end to stop tracing before updating the config");
  }
  std::set<std::string> categories(config->getIncludedCategories().begin(),
                                   config->getIncludedCategories().end());
  if (categories.empty()) return DispatchResponse::Error("At least one category should be enabled");

  tracing::AgentWriterHandle* process_writer = env_->tracing_agent_writer();
  if (process_writer == nullptr || process_writer->agent() == nullptr) {
    return DispatchResponse::Error("Tracing is not available");
  }
  if (!notifications_) {
    std::shared_ptr<MainThreadHandle> main_thread;
    if (main_thread_only_) main_thread = env_->inspector_agent()->GetThreadHandle();
    notifications_ =
        std::make_shared<TraceNotifications>(env_, frontend_.get(), std::move(main_thread));
  }
  trace_writer_ = process_writer->agent()->AddClient(
      categories,
      std::unique_ptr<tracing::AsyncTraceWriter>(new InspectorTraceWriter(notifications_)),
      tracing::Agent::kOwnCategoriesOnly);
  return DispatchResponse::OK();
}

DispatchResponse TracingAgent::stop() {
  // Disconnecting flushes what is buffered into this session's writer first.
  trace_writer_.reset();
  frontend_->tracingComplete();
  return DispatchResponse::OK();
}

}  // namespace inspector
}  // namespace zelk
