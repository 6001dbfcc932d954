#include "tracing/trace_event.h"

#include "tracing/agent.h"

namespace zelk {
namespace tracing {

TraceArg TraceArg::CopiedText(const char* name, const char* text) {
  return {name, kValueTypeCopyString, reinterpret_cast<uint64_t>(text)};
}
TraceArg TraceArg::StaticText(const char* name, const char* text) {
  return {name, kValueTypeString, reinterpret_cast<uint64_t>(text)};
}
TraceArg TraceArg::Unsigned(const char* name, uint64_t value) {
  return {name, kValueTypeUint, value};
}
TraceArg TraceArg::Signed(const char* name, int64_t value) {
  return {name, kValueTypeInt, static_cast<uint64_t>(value)};
}
TraceArg TraceArg::Bool(const char* name, bool value) {
  return {name, kValueTypeBool, value ? 1u : 0u};
}

const uint8_t* TraceCategory::flags() {
  v8::TracingController* controller = TraceEventHelper::GetTracingController();
  if (flags_ == nullptr || controller != controller_) {
    controller_ = controller;
    flags_ = GetCategoryGroupEnabled(group_);
  }
  return flags_;
}

void TraceCategory::Add(char phase, const char* name, const void* id,
                        std::initializer_list<TraceArg> args) {
  if (!enabled()) return;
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
  AddTraceEvent(phase, flags(), name, reinterpret_cast<uint64_t>(id), count, names, types, values,
                nullptr, id == nullptr ? 0 : kFlagHasId);
}

}  // namespace tracing
}  // namespace zelk
