// Recording trace events through the process-wide tracing controller: the encoding of
// phases, argument types and flags, and the two calls every emitting site makes.
#ifndef SRC_TRACING_TRACE_EVENT_H_
#define SRC_TRACING_TRACE_EVENT_H_

#include <cstdint>
#include <memory>

#include "v8-platform.h"

namespace zelk {
namespace tracing {

constexpr char kPhaseCounter = 'C';
constexpr char kPhaseInstant = 'I';
constexpr char kPhaseMetadata = 'M';
constexpr char kPhaseNestableAsyncBegin = 'b';
constexpr char kPhaseNestableAsyncEnd = 'e';

constexpr uint8_t kValueTypeInt = 3;
constexpr uint8_t kValueTypeString = 6;
constexpr uint8_t kValueTypeCopyString = 7;
constexpr uint8_t kValueTypeConvertable = 8;

constexpr unsigned int kFlagHasId = 1 << 1;
// An instant event that belongs to its thread.
constexpr unsigned int kFlagScopeThread = 1 << 3;

// The enabled-flags byte of a category group; a byte that stays 0 when there is no controller.
const uint8_t* GetCategoryGroupEnabled(const char* category_group);

// Recording is on when the byte has the recording or the event-callback flag.
inline bool IsRecording(const uint8_t* category_enabled) {
  return (*category_enabled & (1 | 4)) != 0;
}

// Adds an event without a scope or a bind id; nothing happens without a controller.
void AddTraceEvent(char phase, const uint8_t* category_enabled, const char* name, uint64_t id,
                   int num_args, const char** arg_names, const uint8_t* arg_types,
                   const uint64_t* arg_values,
                   std::unique_ptr<v8::ConvertableToTraceFormat>* arg_convertables,
                   unsigned int flags);
// A metadata event of one argument, when the category "__metadata" records.
void AddMetadataEvent(const char* name, const char* arg_name, uint8_t arg_type, uint64_t arg_value,
                      std::unique_ptr<v8::ConvertableToTraceFormat>* arg_convertable = nullptr);
// The metadata event that names the calling thread.
void TraceThreadName(const char* name);
// The same at a given time (microseconds of the controller's clock).
void AddTraceEventWithTimestamp(char phase, const uint8_t* category_enabled, const char* name,
                                unsigned int flags, int64_t timestamp);

}  // namespace tracing
}  // namespace zelk

#endif  // SRC_TRACING_TRACE_EVENT_H_
