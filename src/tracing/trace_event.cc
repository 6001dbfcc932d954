/*
 * Forwards native trace points to the controller that TraceEventHelper holds at that moment. The
 * free functions load the pointer once, test it for null and fill in the arguments their callers
 * leave out. TraceCategory sits on top: it caches a flags byte, packs its arguments into parallel
 * arrays and goes through AddTraceEvent. Values of every type travel as 64-bit words, with a type
 * byte telling how to read them back.
 */
#include "tracing/trace_event.h"

namespace zelk {
namespace tracing {

const uint8_t* GetCategoryGroupEnabled(const char* category_group) {
  // Static because callers keep the returned address: TraceCategory stores it beyond this call.
  static const uint8_t disabled = 0;
  v8::TracingController* controller = TraceEventHelper::GetTracingController();
  return controller == nullptr ? &disabled : controller->GetCategoryGroupEnabled(category_group);
}

void AddTraceEvent(char phase, const uint8_t* category_enabled, const char* name, uint64_t id,
                   int num_args, const char** arg_names, const uint8_t* arg_types,
                   const uint64_t* arg_values,
                   std::unique_ptr<v8::ConvertableToTraceFormat>* arg_convertables,
                   unsigned int flags) {
  v8::TracingController* controller = TraceEventHelper::GetTracingController();
  if (controller == nullptr) return;
  controller->AddTraceEvent(phase, category_enabled, name, nullptr, id, 0, num_args, arg_names,
                            arg_types, arg_values, arg_convertables, flags);
}

void AddMetadataEvent(const char* name, const char* arg_name, uint8_t arg_type, uint64_t arg_value,
                      std::unique_ptr<v8::ConvertableToTraceFormat>* arg_convertable) {
  const uint8_t* enabled = GetCategoryGroupEnabled("__metadata");
  if (!IsRecording(enabled)) return;
  const char* arg_names[] = {arg_name};
  const uint8_t arg_types[] = {arg_type};
  const uint64_t arg_values[] = {arg_value};
  AddTraceEvent(kPhaseMetadata, enabled, name, 0, 1, arg_names, arg_types, arg_values,
                arg_convertable, 0);
}

void TraceThreadName(const char* name) {
  // The type marks the text as static, not copied, so the name has to outlive the recorded event.
  AddMetadataEvent("thread_name", "name", kValueTypeString, reinterpret_cast<uint64_t>(name));
}

void AddTraceEventWithTimestamp(char phase, const uint8_t* category_enabled, const char* name,
                                unsigned int flags, int64_t timestamp, uint64_t id) {
  v8::TracingController* controller = TraceEventHelper::GetTracingController();
  if (controller == nullptr) return;
  controller->AddTraceEventWithTimestamp(phase, category_enabled, name, nullptr, id, 0, 0, nullptr,
                                         nullptr, nullptr, nullptr, flags, timestamp);
}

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
  // The cast keeps the bit pattern: -1 travels as 2^64 - 1, and the type byte makes it signed
  // again.
  return {name, kValueTypeInt, static_cast<uint64_t>(value)};
}
TraceArg TraceArg::Bool(const char* name, bool value) {
  return {name, kValueTypeBool, value ? 1u : 0u};
}

const uint8_t* TraceCategory::flags() {
  v8::TracingController* controller = TraceEventHelper::GetTracingController();
  // The null test covers the first call without a controller, when both controller pointers are
  // null and compare equal. After that the shared zero byte is cached until a controller appears.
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
  // Only the first count entries are set: with one argument, index 1 stays uninitialized. A null
  // id is sent as 0 without kFlagHasId, so it is not taken for a real id.
  AddTraceEvent(phase, flags(), name, reinterpret_cast<uint64_t>(id), count, names, types, values,
                nullptr, id == nullptr ? 0 : kFlagHasId);
}

}  // namespace tracing
}  // namespace zelk
