// The tracing agent: the process's trace-event controller, a thread with its own loop on which
// trace data is written, and the clients (a writer and the categories it asked for) whose
// categories together decide what is recorded.
#ifndef SRC_TRACING_AGENT_H_
#define SRC_TRACING_AGENT_H_

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "tracing/trace_event.h"
#include "uv.h"
#include "v8-platform.h"
#include "v8-tracing.h"

namespace zelk {
namespace tracing {

using v8::platform::tracing::TraceConfig;
using v8::platform::tracing::TraceObject;

// Receives the events of a flushed buffer and writes them somewhere, on the tracing thread's
// loop. Events and non-blocking flushes come one at a time, from either thread; a blocking
// flush comes from the main thread while the tracing thread may be appending the events of
// the other half of the buffer: each writer guards its own state.
class AsyncTraceWriter {
 public:
  virtual ~AsyncTraceWriter() = default;
  virtual void AppendTraceEvent(TraceObject* trace_event) = 0;
  // A blocking flush returns once everything appended before it is written (or dropped).
  virtual void Flush(bool blocking) = 0;
  // Runs on the tracing thread before the first event arrives.
  virtual void InitializeOnThread(uv_loop_t* loop) {}
};

class ZelkTraceBuffer;

// The engine library's controller, with the runtime's clock: microseconds on uv_hrtime()'s
// time base, read through the trace clock. Its buffer is a ZelkTraceBuffer or none, so that
// the runtime's own producers add events without a virtual call (AddTraceEventInline).
class TracingController final : public v8::platform::tracing::TracingController {
 public:
  TracingController();
  ~TracingController() override;
  TracingController(const TracingController&) = delete;
  TracingController& operator=(const TracingController&) = delete;

  // Hides the engine's, which takes a buffer of any type.
  void Initialize(ZelkTraceBuffer* trace_buffer);

  // AddTraceEvent for an event without structured arguments, inline (agent-inl.h).
  inline uint64_t AddTraceEventInline(char phase, const uint8_t* category_enabled_flag,
                                      const char* name, uint64_t id, int32_t num_args,
                                      const char** arg_names, const uint8_t* arg_types,
                                      const uint64_t* arg_values, unsigned int flags);

  // The controller when it is one of these, else null; asked once per controller, as it
  // takes a lock.
  static TracingController* Of(v8::TracingController* controller);

 protected:
  int64_t CurrentTimestampMicroseconds() override;
};

class Agent;

// A client of the agent: the agent and the client's id. Resetting it disconnects the client
// (the default client, -1, stays).
class AgentWriterHandle {
 public:
  AgentWriterHandle() = default;
  ~AgentWriterHandle() { reset(); }
  AgentWriterHandle(AgentWriterHandle&& other) { *this = std::move(other); }
  AgentWriterHandle& operator=(AgentWriterHandle&& other);
  AgentWriterHandle(const AgentWriterHandle&) = delete;
  AgentWriterHandle& operator=(const AgentWriterHandle&) = delete;

  bool empty() const { return agent_ == nullptr; }
  void reset();
  Agent* agent() const { return agent_; }
  int id() const { return id_; }

 private:
  friend class Agent;
  AgentWriterHandle(Agent* agent, int id) : agent_(agent), id_(id) {}

  Agent* agent_ = nullptr;
  int id_ = -1;
};

class Agent {
 public:
  enum UseDefaultCategoryMode { kMergeDefaultCategories = 0, kOwnCategoriesOnly = 1 };
  // The client without a writer, whose categories script enables.
  static constexpr int kDefaultClientId = -1;
  // Chunks of 64 events in each half of the trace buffer.
  static constexpr size_t kBufferChunks = 1024;

  Agent();
  ~Agent();
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  TracingController* GetTracingController() { return tracing_controller_.get(); }

  // Starts the tracing thread (once), registers the writer with the categories (and with
  // kMergeDefaultCategories the default client's too) and restarts recording with the union.
  AgentWriterHandle AddClient(const std::set<std::string>& categories,
                              std::unique_ptr<AsyncTraceWriter> writer,
                              enum UseDefaultCategoryMode mode);
  AgentWriterHandle DefaultHandle() { return AgentWriterHandle(this, kDefaultClientId); }

  // Adds (removes one occurrence of) each category for the client; recording follows at once
  // for clients with a writer, at the next restart for the default client.
  void Enable(int id, const std::set<std::string>& categories);
  void Disable(int id, const std::set<std::string>& categories);

  // Every client's categories, sorted, each once, joined with ",".
  std::string GetEnabledCategories() const;
  // A configuration with every client's categories; null while there is no client at all.
  TraceConfig* CreateTraceConfig() const;

  // From the trace buffer: to every client's writer.
  void AppendTraceEvent(TraceObject* trace_event);
  void Flush(bool blocking);

  bool started() const { return started_; }

 private:
  friend class AgentWriterHandle;
  friend class ScopedSuspendTracing;

  void Start();
  void StopTracing();
  void Disconnect(int client);
  std::set<std::string> flatten() const;
  static void InitializeWritersOnThread(uv_async_t* async);

  uv_thread_t thread_;
  uv_loop_t tracing_loop_;
  bool started_ = false;
  int next_writer_id_ = 1;
  std::map<int, std::multiset<std::string>> categories_;
  // Changed on the main thread only, under `writers_mutex_`, which the tracing thread holds
  // while it hands events to them.
  std::map<int, std::unique_ptr<AsyncTraceWriter>> writers_;
  std::mutex writers_mutex_;
  std::unique_ptr<TracingController> tracing_controller_;

  // Writers waiting for InitializeOnThread.
  std::mutex initialize_writer_mutex_;
  std::condition_variable initialize_writer_condvar_;
  uv_async_t initialize_writer_async_;
  std::set<AsyncTraceWriter*> to_be_initialized_;
};

// Stops recording for its scope and then starts it again with the agent's current
// configuration, so that client changes take effect for all clients at once.
class ScopedSuspendTracing {
 public:
  ScopedSuspendTracing(TracingController* controller, Agent* agent, bool do_suspend = true);
  ~ScopedSuspendTracing();
  ScopedSuspendTracing(const ScopedSuspendTracing&) = delete;
  ScopedSuspendTracing& operator=(const ScopedSuspendTracing&) = delete;

 private:
  TracingController* controller_;
  Agent* agent_;
};

}  // namespace tracing
}  // namespace zelk

#endif  // SRC_TRACING_AGENT_H_
