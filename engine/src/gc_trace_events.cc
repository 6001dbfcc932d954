// The engine's collections as trace events of the "v8" category, under the names and phases a
// trace viewer knows them by: each pause is a complete event ('X') that starts when the pause
// does and is given its duration when it ends.
#include "gc_trace_events.h"

#include <atomic>

#include "v8-platform.h"

namespace v8 {
namespace internal {
namespace {

constexpr char kCategory[] = "v8";
constexpr char kPhaseComplete = 'X';

// The category's enabled byte, asked of the platform's controller once it has one (the byte
// stays valid for the process).
const uint8_t* CategoryEnabled() {
  static std::atomic<const uint8_t*> enabled{nullptr};
  const uint8_t* known = enabled.load(std::memory_order_acquire);
  if (known != nullptr) return known;
  Platform* platform = GetPlatform();
  TracingController* controller = platform == nullptr ? nullptr : platform->GetTracingController();
  if (controller == nullptr) return nullptr;
  known = controller->GetCategoryGroupEnabled(kCategory);
  enabled.store(known, std::memory_order_release);
  return known;
}

}  // namespace

uint64_t BeginGCTraceEvent(const char* name) {
  const uint8_t* enabled = CategoryEnabled();
  if (enabled == nullptr || *enabled == 0) return 0;
  return GetPlatform()->GetTracingController()->AddTraceEvent(
      kPhaseComplete, enabled, name, nullptr, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, 0);
}

void EndGCTraceEvent(const char* name, uint64_t handle) {
  if (handle == 0) return;
  const uint8_t* enabled = CategoryEnabled();
  if (enabled == nullptr) return;
  GetPlatform()->GetTracingController()->UpdateTraceEventDuration(enabled, name, handle);
}

}  // namespace internal
}  // namespace v8
