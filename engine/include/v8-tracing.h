// The platform library's trace-event recorder: a controller that turns category groups on and
// off by configuration, the events it records (TraceObject), the chunks and buffer interface
// that hold them, and a writer of the JSON trace-event format.
//
// Contents: 1. TraceObject  2. TraceWriter  3. TraceBufferChunk and TraceBuffer
//           4. TraceConfig  5. TracingController
#ifndef ZELK_ENGINE_V8_TRACING_H_
#define ZELK_ENGINE_V8_TRACING_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <unordered_set>
#include <vector>

#include "v8-platform.h"

namespace v8 {
namespace platform {
namespace tracing {

// At most this many arguments travel with one event.
constexpr int kTraceMaxNumArgs = 2;

// ===== 1. TraceObject =====

// One recorded event. Slots are reused: Initialize overwrites everything (and frees the
// structured arguments of the previous event).
class TraceObject {
 public:
  union ArgValue {
    bool as_bool;
    uint64_t as_uint;
    int64_t as_int;
    double as_double;
    const void* as_pointer;
    const char* as_string;
  };

  TraceObject() = default;
  ~TraceObject();
  TraceObject(const TraceObject&) = delete;
  TraceObject& operator=(const TraceObject&) = delete;

  // With the copy flag (or copy-string arguments) the texts are copied into the object;
  // otherwise they must outlive it. Timestamps are microseconds. Inline for the common event,
  // which copies nothing and carries no structured argument: every producer fills a slot
  // this way, and the general case's frame and argument passing cost as much as its stores.
  inline void Initialize(char phase, const uint8_t* category_enabled_flag, const char* name,
                         const char* scope, uint64_t id, uint64_t bind_id, int num_args,
                         const char** arg_names, const uint8_t* arg_types,
                         const uint64_t* arg_values,
                         std::unique_ptr<ConvertableToTraceFormat>* arg_convertables,
                         unsigned int flags, int64_t timestamp, int64_t cpu_timestamp);
  // Sets the duration of a complete event from its start to these times.
  void UpdateDuration(int64_t timestamp, int64_t cpu_timestamp);
  // Marks the slot as taken but not yet filled: name() is null until Initialize finishes.
  void Clear() { name_.store(nullptr, std::memory_order_relaxed); }

  int pid() const { return pid_; }
  int tid() const { return tid_; }
  char phase() const { return phase_; }
  const uint8_t* category_enabled_flag() const { return category_enabled_flag_; }
  // Null while the slot is not filled.
  const char* name() const { return name_.load(std::memory_order_acquire); }
  const char* scope() const { return scope_; }
  uint64_t id() const { return id_; }
  uint64_t bind_id() const { return bind_id_; }
  int num_args() const { return num_args_; }
  const char** arg_names() { return arg_names_; }
  uint8_t* arg_types() { return arg_types_; }
  ArgValue* arg_values() { return arg_values_; }
  std::unique_ptr<ConvertableToTraceFormat>* arg_convertables() { return arg_convertables_; }
  unsigned int flags() const { return flags_; }
  int64_t ts() const { return ts_; }
  int64_t tts() const { return tts_; }
  uint64_t duration() const { return duration_; }
  uint64_t cpu_duration() const { return cpu_duration_; }

 private:
  static constexpr uint8_t kTypeCopyString = 7;
  static constexpr unsigned int kFlagCopy = 1 << 0;

  void InitializeInGeneral(char phase, const uint8_t* category_enabled_flag, const char* name,
                           const char* scope, uint64_t id, uint64_t bind_id, int num_args,
                           const char** arg_names, const uint8_t* arg_types,
                           const uint64_t* arg_values,
                           std::unique_ptr<ConvertableToTraceFormat>* arg_convertables,
                           unsigned int flags, int64_t timestamp, int64_t cpu_timestamp);
  // The kernel's ids of the process and of the calling thread, asked once (per thread).
  static int ProcessId() {
    const int pid = process_id_.load(std::memory_order_relaxed);
    return pid != 0 ? pid : AskProcessId();
  }
  static int ThreadId() { return thread_id_ != 0 ? thread_id_ : AskThreadId(); }
  static int AskProcessId();
  static int AskThreadId();
  // The fields every event sets the same way, whatever its arguments.
  void SetFixedFields(char phase, const uint8_t* category_enabled_flag, const char* scope,
                      uint64_t id, uint64_t bind_id, int num_args, unsigned int flags,
                      int64_t timestamp, int64_t cpu_timestamp) {
    pid_ = ProcessId();
    tid_ = ThreadId();
    phase_ = phase;
    category_enabled_flag_ = category_enabled_flag;
    scope_ = scope;
    id_ = id;
    bind_id_ = bind_id;
    num_args_ = num_args;
    flags_ = flags;
    ts_ = timestamp;
    tts_ = cpu_timestamp;
    duration_ = 0;
    cpu_duration_ = 0;
  }
  static inline std::atomic<int> process_id_{0};
  static inline thread_local int thread_id_ = 0;

  // Words first, then the narrow fields together: no padding between them, as every byte of
  // a buffer of events is written once per event.
  std::atomic<const char*> name_{nullptr};
  const char* scope_ = nullptr;
  const uint8_t* category_enabled_flag_ = nullptr;
  uint64_t id_ = 0;
  uint64_t bind_id_ = 0;
  int64_t ts_ = 0;
  int64_t tts_ = 0;
  uint64_t duration_ = 0;
  uint64_t cpu_duration_ = 0;
  const char* arg_names_[kTraceMaxNumArgs] = {};
  ArgValue arg_values_[kTraceMaxNumArgs] = {};
  std::unique_ptr<ConvertableToTraceFormat> arg_convertables_[kTraceMaxNumArgs];
  // The copied texts, back to back. A capacity too large for its field is kept short, which
  // only costs a new block next time.
  std::unique_ptr<char[]> parameter_copy_storage_;
  uint32_t parameter_copy_capacity_ = 0;
  unsigned int flags_ = 0;
  int pid_ = 0;
  int tid_ = 0;
  int num_args_ = 0;
  char phase_ = 0;
  uint8_t arg_types_[kTraceMaxNumArgs] = {};
  // Whether an element of arg_convertables_ may be set: one byte to read before reusing the
  // slot, instead of every element.
  bool holds_convertables_ = false;
};

void TraceObject::Initialize(char phase, const uint8_t* category_enabled_flag, const char* name,
                             const char* scope, uint64_t id, uint64_t bind_id, int num_args,
                             const char** arg_names, const uint8_t* arg_types,
                             const uint64_t* arg_values,
                             std::unique_ptr<ConvertableToTraceFormat>* arg_convertables,
                             unsigned int flags, int64_t timestamp, int64_t cpu_timestamp) {
  if ((flags & kFlagCopy) != 0 || arg_convertables != nullptr || holds_convertables_ ||
      num_args < 0 || num_args > kTraceMaxNumArgs || arg_values == nullptr ||
      (num_args > 0 && arg_types[0] == kTypeCopyString) ||
      (num_args > 1 && arg_types[1] == kTypeCopyString)) {
    return InitializeInGeneral(phase, category_enabled_flag, name, scope, id, bind_id, num_args,
                               arg_names, arg_types, arg_values, arg_convertables, flags, timestamp,
                               cpu_timestamp);
  }
  SetFixedFields(phase, category_enabled_flag, scope, id, bind_id, num_args, flags, timestamp,
                 cpu_timestamp);
  for (int i = 0; i < num_args; i++) {
    arg_names_[i] = arg_names[i];
    arg_types_[i] = arg_types[i];
    arg_values_[i].as_uint = arg_values[i];
  }
  // Last: a flush that finds the name knows the rest is in place.
  name_.store(name == nullptr ? "" : name, std::memory_order_release);
}

// ===== 2. TraceWriter =====

// Receives events when a buffer is flushed.
class TraceWriter {
 public:
  TraceWriter() = default;
  virtual ~TraceWriter() = default;
  TraceWriter(const TraceWriter&) = delete;
  TraceWriter& operator=(const TraceWriter&) = delete;

  virtual void AppendTraceEvent(TraceObject* trace_event) = 0;
  virtual void Flush() = 0;

  // Writes {"traceEvents":[ ... ]} to the stream: the opening at once, each event as it comes,
  // the closing when the writer is deleted. `tag` replaces the member name "traceEvents".
  static TraceWriter* CreateJSONTraceWriter(std::ostream& stream);
  static TraceWriter* CreateJSONTraceWriter(std::ostream& stream, const std::string& tag);
};

// ===== 3. TraceBufferChunk and TraceBuffer =====

// 64 event slots filled in order; the sequence number tells a reused chunk from its past.
class TraceBufferChunk {
 public:
  static constexpr size_t kChunkSize = 64;

  explicit TraceBufferChunk(uint32_t seq) : seq_(seq) {}
  TraceBufferChunk(const TraceBufferChunk&) = delete;
  TraceBufferChunk& operator=(const TraceBufferChunk&) = delete;

  // Empties the chunk for reuse under a new sequence number.
  void Reset(uint32_t new_seq);
  bool IsFull() const { return next_free_ == kChunkSize; }
  // The next free slot (cleared) and its index; the chunk must not be full.
  TraceObject* AddTraceEvent(size_t* event_index);
  TraceObject& GetEventAt(size_t index) { return chunk_[index]; }

  uint32_t seq() const { return seq_; }
  size_t size() const { return next_free_; }

 private:
  size_t next_free_ = 0;
  TraceObject chunk_[kChunkSize];
  uint32_t seq_;
};

// Where the controller puts events; implementations guard themselves against concurrent
// producers.
class TraceBuffer {
 public:
  static constexpr size_t kRingBufferChunks = 1024;

  TraceBuffer() = default;
  virtual ~TraceBuffer() = default;
  TraceBuffer(const TraceBuffer&) = delete;
  TraceBuffer& operator=(const TraceBuffer&) = delete;

  // A slot for one event and its handle, or null (handle 0) when the event is dropped.
  virtual TraceObject* AddTraceEvent(uint64_t* handle) = 0;
  // The event a handle names, or null when it is gone.
  virtual TraceObject* GetEventByHandle(uint64_t handle) = 0;
  // Sets the duration of the complete event a handle names (microseconds of the controller's
  // clocks), unless it is gone. A buffer whose events another thread writes out meanwhile
  // overrides it, so that no flush reads or reuses the event while it changes.
  virtual void UpdateEventDuration(uint64_t handle, int64_t timestamp, int64_t cpu_timestamp) {
    if (TraceObject* event = GetEventByHandle(handle))
      event->UpdateDuration(timestamp, cpu_timestamp);
  }
  // Hands every recorded event to the writers; called when recording stops.
  virtual bool Flush() = 0;
};

// ===== 4. TraceConfig =====

enum TraceRecordMode {
  RECORD_UNTIL_FULL,
  RECORD_CONTINUOUSLY,
  RECORD_AS_MUCH_AS_POSSIBLE,
  ECHO_TO_CONSOLE,
};

// Which categories a recording takes.
class TraceConfig {
 public:
  typedef std::vector<std::string> StringList;

  TraceConfig() = default;

  TraceRecordMode GetTraceRecordMode() const { return record_mode_; }
  void SetTraceRecordMode(TraceRecordMode mode) { record_mode_ = mode; }
  const StringList& GetEnabledCategories() const { return included_categories_; }

  void AddIncludedCategory(const char* included_category);
  // True when one of the group's comma-separated names is included (exact match; blanks
  // around a name do not count).
  bool IsCategoryGroupEnabled(const char* category_group) const;

 private:
  TraceRecordMode record_mode_ = RECORD_UNTIL_FULL;
  StringList included_categories_;
};

// ===== 5. TracingController =====

class TracingController : public v8::TracingController {
 public:
  enum Mode { DISABLED = 0, RECORDING_MODE };

  // Bits of a category group's enabled byte.
  enum CategoryGroupEnabledFlags {
    ENABLED_FOR_RECORDING = 1 << 0,
    ENABLED_FOR_EVENT_CALLBACK = 1 << 2,
    ENABLED_FOR_ETW_EXPORT = 1 << 3,
  };

  // How many distinct category groups one controller tells apart; later groups share one byte
  // that is never enabled.
  static constexpr size_t kMaxCategoryGroups = 512;

  TracingController();
  ~TracingController() override;

  // Takes the buffer (null: none), deleting the previous one.
  void Initialize(TraceBuffer* trace_buffer);

  // The byte stays valid for the controller's life and changes as recording starts and stops.
  const uint8_t* GetCategoryGroupEnabled(const char* category_group) override;
  // The group a byte returned by GetCategoryGroupEnabled of a live controller belongs to; null
  // for any other byte.
  static const char* GetCategoryGroupName(const uint8_t* category_enabled_flag);

  uint64_t AddTraceEvent(char phase, const uint8_t* category_enabled_flag, const char* name,
                         const char* scope, uint64_t id, uint64_t bind_id, int32_t num_args,
                         const char** arg_names, const uint8_t* arg_types,
                         const uint64_t* arg_values,
                         std::unique_ptr<ConvertableToTraceFormat>* arg_convertables,
                         unsigned int flags) override;
  uint64_t AddTraceEventWithTimestamp(char phase, const uint8_t* category_enabled_flag,
                                      const char* name, const char* scope, uint64_t id,
                                      uint64_t bind_id, int32_t num_args, const char** arg_names,
                                      const uint8_t* arg_types, const uint64_t* arg_values,
                                      std::unique_ptr<ConvertableToTraceFormat>* arg_convertables,
                                      unsigned int flags, int64_t timestamp) override;
  void UpdateTraceEventDuration(const uint8_t* category_enabled_flag, const char* name,
                                uint64_t handle) override;

  void AddTraceStateObserver(TraceStateObserver* observer) override;
  void RemoveTraceStateObserver(TraceStateObserver* observer) override;

  // Takes the configuration; the enabled bytes follow it, then observers are told.
  void StartTracing(TraceConfig* trace_config);
  // Turns every group off, tells the observers and flushes the buffer.
  void StopTracing();

  bool IsRecording() const { return mode_.load(std::memory_order_acquire) == RECORDING_MODE; }

 protected:
  // Microseconds on a monotonic clock, for every event's timestamp.
  virtual int64_t CurrentTimestampMicroseconds();
  // Microseconds of the calling thread's processor time.
  virtual int64_t CurrentCpuTimestampMicroseconds();

  // The thread's processor time costs a system call: it is taken for the events whose thread
  // time a trace shows (spans on one thread: begin, end and complete events), not for
  // instants, counters, marks, metadata or asynchronous spans, whose thread time is 0.
  static bool UsesThreadTime(char phase) { return phase == 'B' || phase == 'E' || phase == 'X'; }

  // For a subclass that adds events to a buffer of a type it knows, without a virtual call
  // (zelk-engine-tracing.h): the same protocol with the replacing side as AddTraceEvent's.
  class BufferUse;

 private:
  struct CategoryGroup;

  uint8_t EnabledFlagsFor(const char* category_group) const;
  void UpdateCategoryGroupEnabledFlags();
  void NotifyObservers(bool enabled);
  uint64_t AddEvent(char phase, const uint8_t* category_enabled_flag, const char* name,
                    const char* scope, uint64_t id, uint64_t bind_id, int32_t num_args,
                    const char** arg_names, const uint8_t* arg_types, const uint64_t* arg_values,
                    std::unique_ptr<ConvertableToTraceFormat>* arg_convertables, unsigned int flags,
                    int64_t timestamp);

  // Producers on any thread mark themselves inside a buffer while they hold it, so that
  // Initialize deletes a replaced buffer only once nobody is inside it.
  std::atomic<TraceBuffer*> trace_buffer_{nullptr};
  std::atomic<int> mode_{DISABLED};
  // Guards the configuration and the observers.
  mutable std::mutex mutex_;
  std::unique_ptr<TraceConfig> trace_config_;
  std::unordered_set<TraceStateObserver*> observers_;

  // The groups seen so far, read without a lock up to `category_count_`; added under
  // `category_mutex_`. The last slot is the shared one that is never enabled.
  std::mutex category_mutex_;
  std::unique_ptr<CategoryGroup[]> categories_;
  std::atomic<size_t> category_count_{0};
};

}  // namespace tracing
}  // namespace platform
}  // namespace v8

#endif  // ZELK_ENGINE_V8_TRACING_H_
