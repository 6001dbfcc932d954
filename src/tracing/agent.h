// The tracing agent: owns the engine tracing controller's writers and categories. In this
// build the controller records nothing; clients are registered and kept all the same.
#ifndef SRC_TRACING_AGENT_H_
#define SRC_TRACING_AGENT_H_

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include "v8-platform.h"

namespace zelk {
namespace tracing {

// Receives trace events on the agent's thread and writes them somewhere.
class AsyncTraceWriter {
 public:
  virtual ~AsyncTraceWriter() = default;
  virtual void Flush(bool blocking) {}
};

class Agent;

// A client of the agent: the agent and the client's id (-1: none).
class AgentWriterHandle {
 public:
  AgentWriterHandle() = default;
  AgentWriterHandle(Agent* agent, int id) : agent_(agent), id_(id) {}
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
  Agent* agent_ = nullptr;
  int id_ = -1;
};

class Agent {
 public:
  enum UseDefaultCategoryMode { kUseDefaultCategories, kIgnoreDefaultCategories };
  // The client id of the handle that owns no writer.
  static constexpr int kDefaultHandleId = -1;

  Agent();
  ~Agent();
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  // The controller is handed to the platform, which owns and deletes it.
  v8::TracingController* GetTracingController() { return tracing_controller_; }

  AgentWriterHandle AddClient(const std::set<std::string>& categories,
                              std::unique_ptr<AsyncTraceWriter> writer,
                              enum UseDefaultCategoryMode mode);
  AgentWriterHandle DefaultHandle() { return AgentWriterHandle(this, kDefaultHandleId); }
  void Disconnect(int client);

  // The categories of every client, each once.
  std::string GetEnabledCategories() const;

 private:
  v8::TracingController* tracing_controller_;
  mutable std::mutex mutex_;
  int next_writer_id_ = 1;
  std::unordered_map<int, std::multiset<std::string>> categories_;
  std::map<int, std::unique_ptr<AsyncTraceWriter>> writers_;
};

// Writes JSON trace files named by a pattern with ${pid} and ${rotation}.
class ZelkTraceWriter : public AsyncTraceWriter {
 public:
  explicit ZelkTraceWriter(const std::string& log_file_pattern)
      : log_file_pattern_(log_file_pattern) {}

 private:
  std::string log_file_pattern_;
};

// The process-wide controller used by the trace-event macros.
class TraceEventHelper {
 public:
  static v8::TracingController* GetTracingController();
  static void SetTracingController(v8::TracingController* controller);
};

}  // namespace tracing
}  // namespace zelk

#endif  // SRC_TRACING_AGENT_H_
