// Performance milestones of an Environment, shared with the performance binding.
#ifndef SRC_DIAGNOSTICS_PERFORMANCE_H_
#define SRC_DIAGNOSTICS_PERFORMANCE_H_

#include <cstdint>

#include "core/aliased_buffer.h"
#include "v8.h"

namespace zelk {
namespace performance {

#define ZELK_PERFORMANCE_MILESTONES(V) \
  V(ENVIRONMENT, "environment")        \
  V(ZELK_START, "zelkStart")           \
  V(V8_START, "v8Start")               \
  V(LOOP_START, "loopStart")           \
  V(LOOP_EXIT, "loopExit")             \
  V(BOOTSTRAP_COMPLETE, "bootstrapComplete")

enum PerformanceMilestone {
#define V(name, _) ZELK_PERFORMANCE_MILESTONE_##name,
  ZELK_PERFORMANCE_MILESTONES(V)
#undef V
      ZELK_PERFORMANCE_MILESTONE_INVALID
};

// The milestone's trace-event name, e.g. "loopStart".
const char* GetPerformanceMilestoneName(PerformanceMilestone milestone);

class performance_state {
 public:
  explicit performance_state(v8::Isolate* isolate);

  // Records the time (nanoseconds) at which the milestone was reached.
  void Mark(PerformanceMilestone milestone, uint64_t ts);

  AliasedBuffer<uint8_t, v8::Uint8Array> root;
  AliasedBuffer<double, v8::Float64Array> milestones;
  AliasedBuffer<uint32_t, v8::Uint32Array> observers;

 private:
  struct performance_state_internal {
    double milestones[ZELK_PERFORMANCE_MILESTONE_INVALID];
    uint32_t observers[6];
  };
};

}  // namespace performance
}  // namespace zelk

#endif  // SRC_DIAGNOSTICS_PERFORMANCE_H_
