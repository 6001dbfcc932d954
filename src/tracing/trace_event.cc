#include "tracing/trace_event.h"

#include "tracing/agent.h"

namespace zelk {
namespace tracing {

namespace {

constexpr unsigned int kFlagHasId = 1 << 1;
constexpr uint8_t kTypeBool = 1, kTypeUint = 2, kTypeInt = 3, kTypeString = 6, kTypeCopyString = 7;
// Recording is on when the enabled flags have the recording or the event-callback bit.
constexpr uint8_t kRecordingFlags = 1 | 4;

}  // namespace

TraceArg TraceArg::CopiedText(const char* name, const char* text) {
  return {name, kTypeCopyString, reinterpret_cast<uint64_t>(text)};
}
TraceArg TraceArg::StaticText(const char* name, const char* text) {
  return {name, kTypeString, reinterpret_cast<uint64_t>(text)};
}
TraceArg TraceArg::Unsigned(const char* name, uint64_t value) {
  return {name, kTypeUint, value};
}
TraceArg TraceArg::Signed(const char* name, int64_t value) {
  return {name, kTypeInt, static_cast<uint64_t>(value)};
}
TraceArg TraceArg::Bool(const char* name, bool value) {
  return {name, kTypeBool, value ? 1u : 0u};
}

const uint8_t* TraceCategory::flags() {
  v8::TracingController* controller = TraceEventHelper::GetTracingController();
  if (flags_ == nullptr || controller != controller_) {
    static const uint8_t disabled = 0;
    controller_ = controller;
    flags_ = controller == nullptr ? &disabled : controller->GetCategoryGroupEnabled(group_);
  }
  return flags_;
}

bool TraceCategory::enabled() {
  return (*flags() & kRecordingFlags) != 0;
}

void TraceCategory::Add(char phase, const char* name, const void* id,
                        std::initializer_list<TraceArg> args) {
  if (!enabled()) return;
  v8::TracingController* controller = TraceEventHelper::GetTracingController();
  if (controller == nullptr) return;
  const char* names[2];
  uint8_t types[2];
  uint64_t values[2];
  int count = 0;
  for (const TraceArg& arg : args) {
    if (count == 2) break;
    names[count] = arg.name;
    types[count] = arg.type;
    values[count] = arg.value;
    count++;
  }
  controller->AddTraceEvent(phase, flags(), name, nullptr, reinterpret_cast<uint64_t>(id), 0, count,
                            names, types, values, nullptr, id == nullptr ? 0 : kFlagHasId);
}

}  // namespace tracing
}  // namespace zelk
