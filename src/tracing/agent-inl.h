// The agent's controller adding an event inline: the runtime's producers hold its type and
// its buffer's, so that an event passes no virtual call from the trace point to its slot.
#ifndef SRC_TRACING_AGENT_INL_H_
#define SRC_TRACING_AGENT_INL_H_

#include "tracing/agent.h"
#include "tracing/trace_buffer.h"
#include "tracing/trace_clock.h"
#include "zelk-engine-tracing.h"

namespace zelk {
namespace tracing {

// AddTraceEvent's steps, in its order: the clock first, then the buffer held while the slot
// is taken and filled.
inline uint64_t TracingController::AddTraceEventInline(
    char phase, const uint8_t* category_enabled_flag, const char* name, uint64_t id,
    int32_t num_args, const char** arg_names, const uint8_t* arg_types, const uint64_t* arg_values,
    unsigned int flags) {
  if (!IsRecording()) return 0;
  const int64_t timestamp = CurrentTimestampMicroseconds();
  BufferUse buffer(this);
  if (buffer.get() == nullptr) return 0;
  // Initialize takes no other type.
  ZelkTraceBuffer* trace_buffer = static_cast<ZelkTraceBuffer*>(buffer.get());
  uint64_t handle = 0;
  TraceObject* event = trace_buffer->AddTraceEventInline(&handle);
  if (event == nullptr) return 0;
  event->Initialize(phase, category_enabled_flag, name, nullptr, id, 0, num_args, arg_names,
                    arg_types, arg_values, nullptr, flags, timestamp,
                    UsesThreadTime(phase) ? CurrentCpuTimestampMicroseconds() : 0);
  return handle;
}

}  // namespace tracing
}  // namespace zelk

#endif  // SRC_TRACING_AGENT_INL_H_
