// Collections recorded as trace events (engine/src/gc_trace_events.cc).
#ifndef ZELK_ENGINE_GC_TRACE_EVENTS_H_
#define ZELK_ENGINE_GC_TRACE_EVENTS_H_

#include <cstdint>

#include "api_internal.h"

namespace v8 {
namespace internal {

// V8's names of the pauses.
constexpr char kTraceScavenge[] = "V8.GCScavenger";
constexpr char kTraceMarkCompact[] = "V8.GCFinalizeMC";
constexpr char kTraceIncrementalMarking[] = "V8.GCIncrementalMarking";

// A pause begins: the event's handle, 0 when the category is not recorded.
uint64_t BeginGCTraceEvent(const char* name);
// The pause of `handle` ends now.
void EndGCTraceEvent(const char* name, uint64_t handle);

}  // namespace internal
}  // namespace v8

#endif  // ZELK_ENGINE_GC_TRACE_EVENTS_H_
