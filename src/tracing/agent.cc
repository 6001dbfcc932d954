#include "tracing/agent.h"

#include <atomic>
#include <sstream>

#include "tracing/trace_event.h"

namespace zelk {
namespace tracing {

namespace {
// The platform's threads record too (their names as they start), also while the main thread
// installs or removes the controller: each use reads it once.
std::atomic<v8::TracingController*> g_controller{nullptr};
}  // namespace

v8::TracingController* TraceEventHelper::GetTracingController() {
  return g_controller.load(std::memory_order_acquire);
}

void TraceEventHelper::SetTracingController(v8::TracingController* controller) {
  g_controller.store(controller, std::memory_order_release);
}

const uint8_t* GetCategoryGroupEnabled(const char* category_group) {
  static const uint8_t disabled = 0;
  v8::TracingController* controller = TraceEventHelper::GetTracingController();
  return controller == nullptr ? &disabled : controller->GetCategoryGroupEnabled(category_group);
}

void AddTraceEvent(char phase, const uint8_t* category_enabled, const char* name, uint64_t id,
                   int num_args, const char** arg_names, const uint8_t* arg_types,
                   const uint64_t* arg_values,
                   std::unique_ptr<v8::ConvertableToTraceFormat>* arg_convertables,
                   unsigned int flags) {
  v8::TracingController* controller = TraceEventHelper::GetTracingController();
  if (controller == nullptr) return;
  controller->AddTraceEvent(phase, category_enabled, name, nullptr, id, 0, num_args, arg_names,
                            arg_types, arg_values, arg_convertables, flags);
}

void AddMetadataEvent(const char* name, const char* arg_name, uint8_t arg_type, uint64_t arg_value,
                      std::unique_ptr<v8::ConvertableToTraceFormat>* arg_convertable) {
  const uint8_t* enabled = GetCategoryGroupEnabled("__metadata");
  if (!IsRecording(enabled)) return;
  const char* arg_names[] = {arg_name};
  const uint8_t arg_types[] = {arg_type};
  const uint64_t arg_values[] = {arg_value};
  AddTraceEvent(kPhaseMetadata, enabled, name, 0, 1, arg_names, arg_types, arg_values,
                arg_convertable, 0);
}

void TraceThreadName(const char* name) {
  AddMetadataEvent("thread_name", "name", kValueTypeString, reinterpret_cast<uint64_t>(name));
}

void AddTraceEventWithTimestamp(char phase, const uint8_t* category_enabled, const char* name,
                                unsigned int flags, int64_t timestamp) {
  v8::TracingController* controller = TraceEventHelper::GetTracingController();
  if (controller == nullptr) return;
  controller->AddTraceEventWithTimestamp(phase, category_enabled, name, nullptr, 0, 0, 0, nullptr,
                                         nullptr, nullptr, nullptr, flags, timestamp);
}

AgentWriterHandle& AgentWriterHandle::operator=(AgentWriterHandle&& other) {
  reset();
  agent_ = other.agent_;
  id_ = other.id_;
  other.agent_ = nullptr;
  other.id_ = -1;
  return *this;
}

void AgentWriterHandle::reset() {
  if (agent_ != nullptr) agent_->Disconnect(id_);
  agent_ = nullptr;
  id_ = -1;
}

Agent::Agent() : tracing_controller_(new v8::TracingController()) {}

Agent::~Agent() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& entry : writers_) entry.second->Flush(true);
  writers_.clear();
}

AgentWriterHandle Agent::AddClient(const std::set<std::string>& categories,
                                   std::unique_ptr<AsyncTraceWriter> writer,
                                   enum UseDefaultCategoryMode mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::set<std::string> categories_with_default(categories);
  if (mode == kUseDefaultCategories) {
    auto it = categories_.find(kDefaultHandleId);
    if (it != categories_.end()) {
      categories_with_default.insert(it->second.begin(), it->second.end());
    }
  }
  const int id = next_writer_id_++;
  categories_[id].insert(categories_with_default.begin(), categories_with_default.end());
  writers_[id] = std::move(writer);
  return AgentWriterHandle(this, id);
}

void Agent::Disconnect(int client) {
  if (client == kDefaultHandleId) return;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = writers_.find(client);
  if (it != writers_.end()) {
    it->second->Flush(true);
    writers_.erase(it);
  }
  categories_.erase(client);
}

std::string Agent::GetEnabledCategories() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::set<std::string> all;
  for (const auto& entry : categories_) all.insert(entry.second.begin(), entry.second.end());
  std::string out;
  for (const std::string& category : all) {
    if (!out.empty()) out += ',';
    out += category;
  }
  return out;
}

}  // namespace tracing
}  // namespace zelk
