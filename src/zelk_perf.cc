#include "zelk_perf.h"

#include <cstddef>

namespace zelk {
namespace performance {

const char* GetPerformanceMilestoneName(PerformanceMilestone milestone) {
  switch (milestone) {
#define V(name, label)                    \
  case ZELK_PERFORMANCE_MILESTONE_##name: \
    return label;
    ZELK_PERFORMANCE_MILESTONES(V)
#undef V
    default:
      UNREACHABLE();
  }
}

performance_state::performance_state(v8::Isolate* isolate)
    : root(isolate, sizeof(performance_state_internal)),
      milestones(isolate, offsetof(performance_state_internal, milestones),
                 ZELK_PERFORMANCE_MILESTONE_INVALID, root),
      observers(isolate, offsetof(performance_state_internal, observers), 6, root) {
  // Not yet reached.
  for (size_t i = 0; i < milestones.Length(); i++) milestones[i] = -1.;
}

void performance_state::Mark(PerformanceMilestone milestone, uint64_t ts) {
  // Recorded in the trace only once tracing records anything; this build's tracing
  // controller never does.
  milestones[milestone] = static_cast<double>(ts);
}

}  // namespace performance
}  // namespace zelk
