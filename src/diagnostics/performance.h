// Performance timing: the Environment's milestones and observer counts shared with script, the
// user marks, and the entries (marks, measures, timed functions, collections and the HTTP/2
// entries of other bindings) handed to the script-side dispatcher when someone observes them.
#ifndef SRC_DIAGNOSTICS_PERFORMANCE_H_
#define SRC_DIAGNOSTICS_PERFORMANCE_H_

#include <cstdint>
#include <map>
#include <string>

#include "core/aliased_buffer.h"
#include "v8.h"

namespace zelk {

class Environment;

namespace performance {

#define ZELK_PERFORMANCE_MILESTONES(V) \
  V(ENVIRONMENT, "environment")        \
  V(ZELK_START, "zelkStart")           \
  V(V8_START, "v8Start")               \
  V(LOOP_START, "loopStart")           \
  V(LOOP_EXIT, "loopExit")             \
  V(BOOTSTRAP_COMPLETE, "bootstrapComplete")

#define ZELK_PERFORMANCE_ENTRY_TYPES(V) \
  V(ZELK, "zelk")                       \
  V(MARK, "mark")                       \
  V(MEASURE, "measure")                 \
  V(GC, "gc")                           \
  V(FUNCTION, "function")               \
  V(HTTP2, "http2")

enum PerformanceMilestone {
#define V(name, _) ZELK_PERFORMANCE_MILESTONE_##name,
  ZELK_PERFORMANCE_MILESTONES(V)
#undef V
      ZELK_PERFORMANCE_MILESTONE_INVALID
};

enum PerformanceEntryType {
#define V(name, _) ZELK_PERFORMANCE_ENTRY_TYPE_##name,
  ZELK_PERFORMANCE_ENTRY_TYPES(V)
#undef V
      ZELK_PERFORMANCE_ENTRY_TYPE_INVALID
};

// The collection kinds of GC entries: the engine's type bits.
enum PerformanceGCKind {
  ZELK_PERFORMANCE_GC_MINOR = 1,
  ZELK_PERFORMANCE_GC_MAJOR = 2,
  ZELK_PERFORMANCE_GC_INCREMENTAL = 4,
  ZELK_PERFORMANCE_GC_WEAKCB = 8,
};

// The milestone's trace-event name, e.g. "loopStart".
const char* GetPerformanceMilestoneName(PerformanceMilestone milestone);

// uv_hrtime() (nanoseconds) at process start, and the wall clock then (microseconds).
extern const uint64_t timeOrigin;
extern const double timeOriginTimestamp;

class performance_state {
 public:
  explicit performance_state(v8::Isolate* isolate);

  // Records the time (nanoseconds) at which the milestone was reached.
  void Mark(PerformanceMilestone milestone, uint64_t ts);

  AliasedBuffer<uint8_t, v8::Uint8Array> root;
  AliasedBuffer<double, v8::Float64Array> milestones;
  AliasedBuffer<uint32_t, v8::Uint32Array> observers;

  // User marks by name (nanoseconds).
  std::map<std::string, uint64_t> marks;
  // The collection under way on this Environment's isolate: its start and type.
  uint64_t gc_start = 0;
  int gc_type = 0;

 private:
  struct performance_state_internal {
    double milestones[ZELK_PERFORMANCE_MILESTONE_INVALID];
    uint32_t observers[ZELK_PERFORMANCE_ENTRY_TYPE_INVALID];
  };
};

class PerformanceEntry {
 public:
  // Hands the entry object to the dispatcher when its type is observed.
  static void Notify(Environment* env, PerformanceEntryType type, v8::Local<v8::Value> object);

  PerformanceEntry(Environment* env, const char* name, const char* type, uint64_t start_time,
                   uint64_t end_time)
      : env_(env), name_(name), type_(type), start_time_(start_time), end_time_(end_time) {}
  virtual ~PerformanceEntry() = default;

  // A new instance of the Environment's PerformanceEntry with name, entryType, startTime and
  // duration (milliseconds); empty on failure.
  virtual v8::MaybeLocal<v8::Object> ToObject() const;

  Environment* env() const { return env_; }
  const std::string& name() const { return name_; }
  const std::string& type() const { return type_; }
  PerformanceEntryType kind() const;
  uint64_t startTime() const { return start_time_; }
  uint64_t endTime() const { return end_time_; }
  double duration() const { return static_cast<double>(end_time_ - start_time_) / 1e6; }

 private:
  Environment* const env_;
  const std::string name_;
  const std::string type_;
  const uint64_t start_time_;
  const uint64_t end_time_;
};

class GCPerformanceEntry : public PerformanceEntry {
 public:
  GCPerformanceEntry(Environment* env, int gckind, uint64_t start_time, uint64_t end_time)
      : PerformanceEntry(env, "gc", "gc", start_time, end_time), gckind_(gckind) {}

  int gckind() const { return gckind_; }

 private:
  const int gckind_;
};

}  // namespace performance
}  // namespace zelk

#endif  // SRC_DIAGNOSTICS_PERFORMANCE_H_
