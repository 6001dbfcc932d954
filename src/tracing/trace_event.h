// Trace events recorded from native code through the process-wide tracing controller: the
// encoding of phases, argument types and flags, the low-level calls, and `TraceCategory`, a
// category group whose enabled flags are looked up once per controller.
#ifndef SRC_TRACING_TRACE_EVENT_H_
#define SRC_TRACING_TRACE_EVENT_H_

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>

#include "v8-platform.h"

namespace zelk {
namespace tracing {

constexpr char kPhaseBegin = 'B';
constexpr char kPhaseEnd = 'E';
constexpr char kPhaseCounter = 'C';
constexpr char kPhaseInstant = 'I';
constexpr char kPhaseMetadata = 'M';
constexpr char kPhaseMark = 'R';
constexpr char kPhaseNestableAsyncBegin = 'b';
constexpr char kPhaseNestableAsyncEnd = 'e';

constexpr uint8_t kValueTypeBool = 1;
constexpr uint8_t kValueTypeUint = 2;
constexpr uint8_t kValueTypeInt = 3;
constexpr uint8_t kValueTypeString = 6;
constexpr uint8_t kValueTypeCopyString = 7;
constexpr uint8_t kValueTypeConvertable = 8;

constexpr unsigned int kFlagCopy = 1 << 0;
constexpr unsigned int kFlagHasId = 1 << 1;
constexpr unsigned int kFlagMangleId = 1 << 2;
// An instant event that belongs to its thread.
constexpr unsigned int kFlagScopeThread = 1 << 3;

// The process-wide controller that every trace point of the runtime records through. The
// platform's threads record too (their names as they start), also while the main thread
// installs or removes the controller: each use reads it once.
class TraceEventHelper {
 public:
  static v8::TracingController* GetTracingController() {
    return controller_.load(std::memory_order_acquire);
  }
  static void SetTracingController(v8::TracingController* controller) {
    controller_.store(controller, std::memory_order_release);
  }

 private:
  static inline std::atomic<v8::TracingController*> controller_{nullptr};
};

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
// The same at a given time (microseconds of the controller's clock), without arguments.
void AddTraceEventWithTimestamp(char phase, const uint8_t* category_enabled, const char* name,
                                unsigned int flags, int64_t timestamp, uint64_t id = 0);

struct TraceArg {
  const char* name;
  uint8_t type;
  uint64_t value;

  static TraceArg CopiedText(const char* name, const char* text);
  static TraceArg StaticText(const char* name, const char* text);
  static TraceArg Unsigned(const char* name, uint64_t value);
  static TraceArg Signed(const char* name, int64_t value);
  static TraceArg Bool(const char* name, bool value);
};

// One category group; `group` must outlive the object (a string literal). Its flags are looked
// up again whenever another controller has been installed.
class TraceCategory {
 public:
  explicit constexpr TraceCategory(const char* group) : group_(group) {}

  bool enabled() { return IsRecording(flags()); }
  const uint8_t* flags();
  // Records the event when the group is enabled; `id` (when not null) ties asynchronous
  // begin and end events together. At most two arguments are kept.
  void Add(char phase, const char* name, const void* id = nullptr,
           std::initializer_list<TraceArg> args = {});

 private:
  const char* const group_;
  v8::TracingController* controller_ = nullptr;
  const uint8_t* flags_ = nullptr;
};

}  // namespace tracing
}  // namespace zelk

#endif  // SRC_TRACING_TRACE_EVENT_H_
