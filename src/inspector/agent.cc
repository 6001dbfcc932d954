#include "inspector/agent.h"

#include "options/options.h"

namespace zelk {
namespace inspector {

Agent::Agent(Environment* env) : parent_env_(env) {}

Agent::~Agent() = default;

bool Agent::Start(const std::string& path, std::shared_ptr<DebugOptions> options) {
  path_ = path;
  debug_options_ = std::move(options);
  // Without a front end there is nothing to start.
  return false;
}

}  // namespace inspector
}  // namespace zelk
