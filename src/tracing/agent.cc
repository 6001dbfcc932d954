#include "tracing/agent.h"

#include <string>
#include <vector>

#include "core/debug_utils.h"
#include "core/util.h"
#include "tracing/trace_buffer.h"
#include "tracing/trace_clock.h"

namespace zelk {
namespace tracing {

namespace {

// The controllers of this type that exist; leaked, as a controller may outlive static
// destruction.
std::mutex* controllers_mutex = new std::mutex();
std::set<const v8::TracingController*>* controllers = new std::set<const v8::TracingController*>();

}  // namespace

TracingController::TracingController() {
  std::lock_guard<std::mutex> lock(*controllers_mutex);
  controllers->insert(this);
}

TracingController::~TracingController() {
  std::lock_guard<std::mutex> lock(*controllers_mutex);
  controllers->erase(this);
}

void TracingController::Initialize(ZelkTraceBuffer* trace_buffer) {
  v8::platform::tracing::TracingController::Initialize(trace_buffer);
}

TracingController* TracingController::Of(v8::TracingController* controller) {
  std::lock_guard<std::mutex> lock(*controllers_mutex);
  if (controllers->count(controller) == 0) return nullptr;
  return static_cast<TracingController*>(controller);
}

int64_t TracingController::CurrentTimestampMicroseconds() {
  return static_cast<int64_t>(TraceClockNanoseconds() / 1000);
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
  Agent* agent = agent_;
  agent_ = nullptr;
  if (agent != nullptr) agent->Disconnect(id_);
  id_ = -1;
}

ScopedSuspendTracing::ScopedSuspendTracing(TracingController* controller, Agent* agent,
                                           bool do_suspend)
    : controller_(do_suspend ? controller : nullptr), agent_(agent) {
  if (!do_suspend) return;
  CHECK(agent_->started_);
  controller_->StopTracing();
}

ScopedSuspendTracing::~ScopedSuspendTracing() {
  if (controller_ == nullptr) return;
  TraceConfig* config = agent_->CreateTraceConfig();
  if (config != nullptr) controller_->StartTracing(config);
}

Agent::Agent() : tracing_controller_(new TracingController()) {
  tracing_controller_->Initialize(nullptr);
  CHECK_EQ(uv_loop_init(&tracing_loop_), 0);
  CHECK_EQ(uv_async_init(&tracing_loop_, &initialize_writer_async_, InitializeWritersOnThread), 0);
  initialize_writer_async_.data = this;
  uv_unref(reinterpret_cast<uv_handle_t*>(&initialize_writer_async_));
}

Agent::~Agent() {
  categories_.clear();
  std::map<int, std::unique_ptr<AsyncTraceWriter>> writers;
  {
    std::lock_guard<std::mutex> lock(writers_mutex_);
    writers.swap(writers_);
  }
  // Each writer completes its output on the tracing thread as it goes.
  writers.clear();
  StopTracing();
  uv_close(reinterpret_cast<uv_handle_t*>(&initialize_writer_async_), nullptr);
  uv_run(&tracing_loop_, UV_RUN_ONCE);
  CheckedUvLoopClose(&tracing_loop_);
}

void Agent::Start() {
  if (started_) return;
  // Made before the thread runs the loop: its handles go on the loop from this thread.
  tracing_controller_->Initialize(new ZelkTraceBuffer(kBufferChunks, this, &tracing_loop_));
  CHECK_EQ(uv_thread_create(
               &thread_, [](void* loop) { uv_run(static_cast<uv_loop_t*>(loop), UV_RUN_DEFAULT); },
               &tracing_loop_),
           0);
  started_ = true;
}

void Agent::StopTracing() {
  if (!started_) return;
  tracing_controller_->StopTracing();
  // Deleting the buffer closes its handles, after which the loop ends.
  tracing_controller_->Initialize(nullptr);
  started_ = false;
  CHECK_EQ(uv_thread_join(&thread_), 0);
}

AgentWriterHandle Agent::AddClient(const std::set<std::string>& categories,
                                   std::unique_ptr<AsyncTraceWriter> writer,
                                   enum UseDefaultCategoryMode mode) {
  Start();
  std::multiset<std::string> effective(categories.begin(), categories.end());
  if (mode == kMergeDefaultCategories) {
    auto it = categories_.find(kDefaultClientId);
    if (it != categories_.end()) effective.insert(it->second.begin(), it->second.end());
  }
  ScopedSuspendTracing suspend(tracing_controller_.get(), this);
  const int id = next_writer_id_++;
  AsyncTraceWriter* raw = writer.get();
  {
    std::lock_guard<std::mutex> lock(writers_mutex_);
    writers_[id] = std::move(writer);
  }
  categories_[id] = std::move(effective);

  // The writer's loop handles must exist before any event can reach it.
  std::unique_lock<std::mutex> lock(initialize_writer_mutex_);
  to_be_initialized_.insert(raw);
  CHECK_EQ(uv_async_send(&initialize_writer_async_), 0);
  initialize_writer_condvar_.wait(lock, [&] { return to_be_initialized_.count(raw) == 0; });
  return AgentWriterHandle(this, id);
}

void Agent::InitializeWritersOnThread(uv_async_t* async) {
  Agent* agent = static_cast<Agent*>(async->data);
  std::lock_guard<std::mutex> lock(agent->initialize_writer_mutex_);
  for (AsyncTraceWriter* writer : agent->to_be_initialized_)
    writer->InitializeOnThread(&agent->tracing_loop_);
  agent->to_be_initialized_.clear();
  agent->initialize_writer_condvar_.notify_all();
}

void Agent::Disconnect(int client) {
  if (client == kDefaultClientId) return;
  {
    std::lock_guard<std::mutex> lock(initialize_writer_mutex_);
    auto it = writers_.find(client);
    if (it != writers_.end()) to_be_initialized_.erase(it->second.get());
  }
  std::unique_ptr<AsyncTraceWriter> writer;
  {
    // Suspending flushes the buffer into every writer, unless tracing is suspended already (a
    // disconnection from script that a flush runs): then what this writer holds goes out here.
    const bool flushed = tracing_controller_->IsRecording();
    ScopedSuspendTracing suspend(tracing_controller_.get(), this);
    {
      std::lock_guard<std::mutex> lock(writers_mutex_);
      auto it = writers_.find(client);
      if (it != writers_.end()) {
        writer = std::move(it->second);
        writers_.erase(it);
      }
    }
    categories_.erase(client);
    if (writer && !flushed) writer->Flush(true);
    // Deleted inside the suspension, outside the lock: its destructor waits for the tracing
    // thread to write the rest of its output.
    writer.reset();
  }
}

void Agent::Enable(int id, const std::set<std::string>& categories) {
  if (categories.empty()) return;
  ScopedSuspendTracing suspend(tracing_controller_.get(), this, id != kDefaultClientId);
  categories_[id].insert(categories.begin(), categories.end());
}

void Agent::Disable(int id, const std::set<std::string>& categories) {
  ScopedSuspendTracing suspend(tracing_controller_.get(), this, id != kDefaultClientId);
  std::multiset<std::string>& held = categories_[id];
  for (const std::string& category : categories) {
    auto it = held.find(category);
    if (it != held.end()) held.erase(it);
  }
}

std::set<std::string> Agent::flatten() const {
  std::set<std::string> all;
  for (const auto& entry : categories_) all.insert(entry.second.begin(), entry.second.end());
  return all;
}

std::string Agent::GetEnabledCategories() const {
  std::string out;
  for (const std::string& category : flatten()) {
    if (!out.empty()) out += ',';
    out += category;
  }
  return out;
}

TraceConfig* Agent::CreateTraceConfig() const {
  if (categories_.empty()) return nullptr;
  TraceConfig* config = new TraceConfig();
  for (const std::string& category : flatten()) config->AddIncludedCategory(category.c_str());
  return config;
}

void Agent::AppendTraceEvent(TraceObject* trace_event) {
  std::lock_guard<std::mutex> lock(writers_mutex_);
  for (const auto& entry : writers_) entry.second->AppendTraceEvent(trace_event);
}

void Agent::Flush(bool blocking) {
  if (blocking) {
    // Blocking flushes come from the main thread, the only one that changes the writers;
    // holding the lock would keep the tracing thread from the writes being waited for. A
    // writer's flush may run script (an inspector session's notification) that adds or removes
    // writers, this one included: each is found again by its id before it is flushed.
    std::vector<int> ids;
    {
      std::lock_guard<std::mutex> lock(writers_mutex_);
      for (const auto& entry : writers_) ids.push_back(entry.first);
    }
    for (int id : ids) {
      AsyncTraceWriter* writer = nullptr;
      {
        std::lock_guard<std::mutex> lock(writers_mutex_);
        auto it = writers_.find(id);
        if (it != writers_.end()) writer = it->second.get();
      }
      if (writer != nullptr) writer->Flush(true);
    }
    return;
  }
  std::lock_guard<std::mutex> lock(writers_mutex_);
  for (const auto& entry : writers_) entry.second->Flush(false);
}

}  // namespace tracing
}  // namespace zelk
