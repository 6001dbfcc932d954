// Recorded trace events and the fixed-size chunks that hold them.
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "v8-tracing.h"

namespace v8 {
namespace platform {
namespace tracing {
namespace {

constexpr uint8_t kTypeString = 6;

// Copies the texts back to back into `storage` and points each at its copy: an inline loop, as
// the texts are mostly short names, for which a call to measure and one to copy each cost more
// than the copy. False, with nothing pointed anew, when they need more than `*capacity` bytes,
// which it then holds.
bool CopyTexts(const char** const* texts, size_t count, char* storage, size_t* capacity) {
  const char* copies[2 + 2 * kTraceMaxNumArgs];
  char* cursor = storage;
  char* const end = storage + *capacity;
  for (size_t i = 0; i < count; i++) {
    const char* text = *texts[i];
    copies[i] = cursor;
    while (true) {
      if (cursor == end) {
        size_t total = static_cast<size_t>(cursor - storage) + strlen(text) + 1;
        for (size_t j = i + 1; j < count; j++) total += strlen(*texts[j]) + 1;
        *capacity = total;
        return false;
      }
      const char c = *text++;
      *cursor++ = c;
      if (c == '\0') break;
    }
  }
  for (size_t i = 0; i < count; i++) *texts[i] = copies[i];
  return true;
}

}  // namespace

TraceObject::~TraceObject() = default;

int TraceObject::AskProcessId() {
  const int pid = static_cast<int>(getpid());
  process_id_.store(pid, std::memory_order_relaxed);
  return pid;
}

int TraceObject::AskThreadId() {
  thread_id_ = static_cast<int>(syscall(SYS_gettid));
  return thread_id_;
}

void TraceObject::InitializeInGeneral(char phase, const uint8_t* category_enabled_flag,
                                      const char* name, const char* scope, uint64_t id,
                                      uint64_t bind_id, int num_args, const char** arg_names,
                                      const uint8_t* arg_types, const uint64_t* arg_values,
                                      std::unique_ptr<ConvertableToTraceFormat>* arg_convertables,
                                      unsigned int flags, int64_t timestamp,
                                      int64_t cpu_timestamp) {
  SetFixedFields(phase, category_enabled_flag, scope, id, bind_id,
                 num_args < 0 ? 0 : (num_args > kTraceMaxNumArgs ? kTraceMaxNumArgs : num_args),
                 flags, timestamp, cpu_timestamp);

  const bool copy = (flags & kFlagCopy) != 0;
  // The texts to copy: name, scope, then each argument's name and text value.
  const char** texts[2 + 2 * kTraceMaxNumArgs];
  size_t count = 0;
  if (copy && name != nullptr) texts[count++] = &name;
  if (copy && scope_ != nullptr) texts[count++] = &scope_;
  for (int i = 0; i < num_args_; i++) {
    arg_names_[i] = arg_names[i];
    arg_types_[i] = arg_types[i];
    if (copy && arg_types_[i] == kTypeString) arg_types_[i] = kTypeCopyString;
    arg_values_[i].as_uint = arg_values == nullptr ? 0 : arg_values[i];
    if (arg_convertables != nullptr || arg_convertables_[i])
      arg_convertables_[i].reset(arg_convertables == nullptr ? nullptr
                                                             : arg_convertables[i].release());
    if (copy && arg_names_[i] != nullptr) texts[count++] = &arg_names_[i];
    if (arg_types_[i] == kTypeCopyString && arg_values_[i].as_string != nullptr)
      texts[count++] = &arg_values_[i].as_string;
  }
  for (int i = num_args_; i < kTraceMaxNumArgs; i++) {
    if (arg_convertables_[i]) arg_convertables_[i].reset();
  }
  holds_convertables_ = false;
  for (int i = 0; i < num_args_; i++) holds_convertables_ |= arg_convertables_[i] != nullptr;
  // The storage of a reused slot serves again when the texts fit.
  size_t capacity = parameter_copy_capacity_;
  if (count > 0 && !CopyTexts(texts, count, parameter_copy_storage_.get(), &capacity)) {
    parameter_copy_storage_.reset(new char[capacity]);
    parameter_copy_capacity_ = static_cast<uint32_t>(capacity);
    CopyTexts(texts, count, parameter_copy_storage_.get(), &capacity);
  }
  // Last: a flush that finds the name knows the rest is in place.
  name_.store(name == nullptr ? "" : name, std::memory_order_release);
}

void TraceObject::UpdateDuration(int64_t timestamp, int64_t cpu_timestamp) {
  duration_ = static_cast<uint64_t>(timestamp - ts_);
  cpu_duration_ = static_cast<uint64_t>(cpu_timestamp - tts_);
}

void TraceBufferChunk::Reset(uint32_t new_seq) {
  next_free_ = 0;
  seq_ = new_seq;
}

TraceObject* TraceBufferChunk::AddTraceEvent(size_t* event_index) {
  *event_index = next_free_++;
  TraceObject* slot = &chunk_[*event_index];
  slot->Clear();
  return slot;
}

}  // namespace tracing
}  // namespace platform
}  // namespace v8
