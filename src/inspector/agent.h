// The inspector agent of an Environment. This build has no inspector front end: the agent
// keeps its settings but never listens, and reports itself inactive.
#ifndef SRC_INSPECTOR_AGENT_H_
#define SRC_INSPECTOR_AGENT_H_

#include <memory>
#include <string>

#include "v8.h"

namespace zelk {

class DebugOptions;
class Environment;

struct ContextInfo {
  explicit ContextInfo(const std::string& name) : name(name) {}
  const std::string name;
  std::string origin;
  bool is_default = false;
};

namespace inspector {

class Agent {
 public:
  explicit Agent(Environment* env);
  ~Agent();
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  // Keeps the script path and options; false when the inspector is not enabled or
  // cannot start.
  bool Start(const std::string& path, std::shared_ptr<DebugOptions> options);
  void Stop() {}

  bool IsListening() const { return false; }
  // The port the server bound; meaningful only while listening.
  int bound_port() const { return 0; }
  bool IsActive() const { return false; }
  void WaitForDisconnect() {}

  void FatalException(v8::Local<v8::Value> error, v8::Local<v8::Message> message) {}
  void ContextCreated(v8::Local<v8::Context> context, const ContextInfo& info) {}

  const std::string& path() const { return path_; }
  DebugOptions* options() const { return debug_options_.get(); }

 private:
  Environment* parent_env_;
  std::string path_;
  std::shared_ptr<DebugOptions> debug_options_;
};

}  // namespace inspector
}  // namespace zelk

#endif  // SRC_INSPECTOR_AGENT_H_
