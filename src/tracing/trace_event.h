// Trace events recorded from native code: a category group whose enabled flags are looked up
// once, and events with up to two arguments handed to the engine's tracing controller.
#ifndef SRC_TRACING_TRACE_EVENT_H_
#define SRC_TRACING_TRACE_EVENT_H_

#include <cstdint>
#include <initializer_list>

namespace v8 {
class TracingController;
}  // namespace v8

namespace zelk {
namespace tracing {

constexpr char kPhaseBegin = 'B';
constexpr char kPhaseEnd = 'E';
constexpr char kPhaseNestableAsyncBegin = 'b';
constexpr char kPhaseNestableAsyncEnd = 'e';
constexpr char kPhaseInstant = 'I';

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

  bool enabled();
  // Records the event when the group is enabled; `id` (when not null) ties asynchronous
  // begin and end events together. At most two arguments are kept.
  void Add(char phase, const char* name, const void* id = nullptr,
           std::initializer_list<TraceArg> args = {});

 private:
  const uint8_t* flags();

  const char* const group_;
  v8::TracingController* controller_ = nullptr;
  const uint8_t* flags_ = nullptr;
};

}  // namespace tracing
}  // namespace zelk

#endif  // SRC_TRACING_TRACE_EVENT_H_
