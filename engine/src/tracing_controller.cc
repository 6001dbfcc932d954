// The trace-event controller: category groups with their enabled bytes, the configuration that
// sets them, the buffer that takes events and the observers told of starts and stops.
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "v8-tracing.h"
#include "zelk-engine-tracing.h"

namespace v8 {
namespace platform {
namespace tracing {

namespace {

// Recorded whenever anything is: process and thread names.
constexpr char kMetadataCategory[] = "__metadata";
constexpr char kExhaustedCategory[] =
    "tracing categories exhausted; must increase kMaxCategoryGroups";

int64_t ClockMicroseconds(clockid_t clock) {
  struct timespec ts;
  clock_gettime(clock, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// ----- Producers inside a buffer (see zelk-engine-tracing.h) -----

using producers::expedited_barrier;
using producers::ProducerMark;
using producers::this_thread_mark;
using producers::ThisThreadMark;

// The marks of the threads that ever produced; leaked, as threads end after static
// destruction.
std::mutex& MarksMutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}
ProducerMark* marks = nullptr;

thread_local bool this_thread_mark_gone = false;

// Unlists the thread's mark as the thread ends.
struct ProducerMarkOwner {
  ProducerMark mark;
  ~ProducerMarkOwner() {
    this_thread_mark = nullptr;
    this_thread_mark_gone = true;
  }
};

bool RegisterExpeditedBarrier() {
  static const bool registered = [] {
    const bool ok = syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
    if (ok) expedited_barrier.store(true, std::memory_order_release);
    return ok;
  }();
  return registered;
}

// The replacing side's half: every thread's earlier stores are seen, and its later reads see
// the replacement. False when that cannot be had: the barrier was refused after producers
// came to rely on it (a filter installed since, say). Producers then fence from now on, but
// one that read the flag before may still be inside unseen.
bool HeavyBarrier() {
  if (!RegisterExpeditedBarrier()) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return true;
  }
  if (syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0) return true;
  expedited_barrier.store(false, std::memory_order_seq_cst);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  return false;
}

// Waits until every other thread has been seen outside all buffers once.
void WaitForProducers() {
  ProducerMark* self = ThisThreadMark();
  std::lock_guard<std::mutex> lock(MarksMutex());
  for (ProducerMark* mark = marks; mark != nullptr; mark = mark->next) {
    if (mark == self) continue;
    while (mark->depth.load(std::memory_order_acquire) != 0) std::this_thread::yield();
  }
}

}  // namespace

namespace producers {

ProducerMark::ProducerMark() {
  std::lock_guard<std::mutex> lock(MarksMutex());
  next = marks;
  if (next != nullptr) next->prev = this;
  marks = this;
}

ProducerMark::~ProducerMark() {
  std::lock_guard<std::mutex> lock(MarksMutex());
  if (prev != nullptr) prev->next = next;
  if (next != nullptr) next->prev = prev;
  if (marks == this) marks = next;
}

__attribute__((noinline)) ProducerMark* MakeThisThreadMark() {
  if (this_thread_mark_gone) {
    // An event from a destructor that runs after the owner's, at the thread's very end: a
    // mark of its own, listed for good.
    this_thread_mark = new ProducerMark();
    return this_thread_mark;
  }
  thread_local ProducerMarkOwner owner;
  this_thread_mark = &owner.mark;
  return this_thread_mark;
}

}  // namespace producers

// The enabled byte comes first, so that the pointer handed out leads back to the name.
struct TracingController::CategoryGroup {
  std::atomic<uint8_t> enabled{0};
  const char* name = nullptr;
};

namespace {

// The category tables of the live controllers. A writer names an event's category from its
// enabled byte alone, so the byte is looked up here before it is taken for a table's slot.
struct CategoryTables {
  std::mutex mutex;
  std::vector<const void*> tables;
};

CategoryTables& LiveCategoryTables() {
  // Leaked: a controller may be destroyed after static destruction began.
  static CategoryTables* tables = new CategoryTables();
  return *tables;
}

}  // namespace

// ----- TraceConfig -----

void TraceConfig::AddIncludedCategory(const char* included_category) {
  if (included_category == nullptr) return;
  included_categories_.emplace_back(included_category);
}

bool TraceConfig::IsCategoryGroupEnabled(const char* category_group) const {
  const char* start = category_group;
  while (true) {
    const char* end = strchr(start, ',');
    const size_t length = end == nullptr ? strlen(start) : static_cast<size_t>(end - start);
    for (const std::string& category : included_categories_) {
      if (category.size() == length && category.compare(0, length, start, length) == 0) return true;
    }
    if (end == nullptr) return false;
    start = end + 1;
  }
}

// ----- TracingController -----

TracingController::TracingController() : categories_(new CategoryGroup[kMaxCategoryGroups]) {
  categories_[kMaxCategoryGroups - 1].name = kExhaustedCategory;
  // Before any producer can rely on it.
  RegisterExpeditedBarrier();
  CategoryTables& live = LiveCategoryTables();
  std::lock_guard<std::mutex> lock(live.mutex);
  live.tables.push_back(categories_.get());
}

TracingController::~TracingController() {
  StopTracing();
  Initialize(nullptr);
  {
    CategoryTables& live = LiveCategoryTables();
    std::lock_guard<std::mutex> lock(live.mutex);
    live.tables.erase(std::find(live.tables.begin(), live.tables.end(), categories_.get()));
  }
  const size_t count = category_count_.load();
  for (size_t i = 0; i < count; i++) delete[] categories_[i].name;
}

void TracingController::Initialize(TraceBuffer* trace_buffer) {
  TraceBuffer* old = trace_buffer_.exchange(trace_buffer);
  if (old == nullptr) return;
  // A producer that took the old buffer before the exchange may still be filling its slot.
  // Without the barrier no wait can tell that it is done: the old buffer is kept for good,
  // a cost only where the system refuses the barrier after granting it.
  const bool ordered = HeavyBarrier();
  WaitForProducers();
  if (ordered) delete old;
}

const char* TracingController::GetCategoryGroupName(const uint8_t* category_enabled_flag) {
  // Compared as numbers: the byte may belong to no table at all.
  const uintptr_t flag = reinterpret_cast<uintptr_t>(category_enabled_flag);
  CategoryTables& live = LiveCategoryTables();
  std::lock_guard<std::mutex> lock(live.mutex);
  for (const void* table : live.tables) {
    const uintptr_t first = reinterpret_cast<uintptr_t>(table);
    const uintptr_t offset = flag - first;
    if (flag < first || offset >= kMaxCategoryGroups * sizeof(CategoryGroup)) continue;
    // A handed-out byte leads its slot.
    if (offset % sizeof(CategoryGroup) != 0) return nullptr;
    return static_cast<const CategoryGroup*>(table)[offset / sizeof(CategoryGroup)].name;
  }
  return nullptr;
}

uint8_t TracingController::EnabledFlagsFor(const char* category_group) const {
  if (mode_.load() != RECORDING_MODE) return 0;
  if (strcmp(category_group, kMetadataCategory) == 0) return ENABLED_FOR_RECORDING;
  if (trace_config_ != nullptr && trace_config_->IsCategoryGroupEnabled(category_group))
    return ENABLED_FOR_RECORDING;
  return 0;
}

const uint8_t* TracingController::GetCategoryGroupEnabled(const char* category_group) {
  size_t count = category_count_.load(std::memory_order_acquire);
  for (size_t i = 0; i < count; i++) {
    if (strcmp(categories_[i].name, category_group) == 0)
      return reinterpret_cast<const uint8_t*>(&categories_[i].enabled);
  }
  std::lock_guard<std::mutex> categories(category_mutex_);
  // Another thread may have added it meanwhile.
  count = category_count_.load(std::memory_order_relaxed);
  for (size_t i = 0; i < count; i++) {
    if (strcmp(categories_[i].name, category_group) == 0)
      return reinterpret_cast<const uint8_t*>(&categories_[i].enabled);
  }
  CategoryGroup* group = &categories_[kMaxCategoryGroups - 1];
  if (count < kMaxCategoryGroups - 1) {
    group = &categories_[count];
    const size_t length = strlen(category_group) + 1;
    char* name = new char[length];
    memcpy(name, category_group, length);
    group->name = name;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      group->enabled.store(EnabledFlagsFor(name));
    }
    category_count_.store(count + 1, std::memory_order_release);
  }
  return reinterpret_cast<const uint8_t*>(&group->enabled);
}

void TracingController::UpdateCategoryGroupEnabledFlags() {
  std::lock_guard<std::mutex> categories(category_mutex_);
  std::lock_guard<std::mutex> lock(mutex_);
  const size_t count = category_count_.load(std::memory_order_relaxed);
  for (size_t i = 0; i < count; i++)
    categories_[i].enabled.store(EnabledFlagsFor(categories_[i].name));
}

// Inlined into both callers, which test the mode first: the script-side emit pays for every
// layer it passes.
inline __attribute__((always_inline)) uint64_t TracingController::AddEvent(
    char phase, const uint8_t* category_enabled_flag, const char* name, const char* scope,
    uint64_t id, uint64_t bind_id, int32_t num_args, const char** arg_names,
    const uint8_t* arg_types, const uint64_t* arg_values,
    std::unique_ptr<ConvertableToTraceFormat>* arg_convertables, unsigned int flags,
    int64_t timestamp) {
  BufferUse buffer(this);
  if (buffer.get() == nullptr) return 0;
  uint64_t handle = 0;
  TraceObject* event = buffer.get()->AddTraceEvent(&handle);
  if (event == nullptr) return 0;
  event->Initialize(phase, category_enabled_flag, name, scope, id, bind_id, num_args, arg_names,
                    arg_types, arg_values, arg_convertables, flags, timestamp,
                    UsesThreadTime(phase) ? CurrentCpuTimestampMicroseconds() : 0);
  return handle;
}

uint64_t TracingController::AddTraceEvent(
    char phase, const uint8_t* category_enabled_flag, const char* name, const char* scope,
    uint64_t id, uint64_t bind_id, int32_t num_args, const char** arg_names,
    const uint8_t* arg_types, const uint64_t* arg_values,
    std::unique_ptr<ConvertableToTraceFormat>* arg_convertables, unsigned int flags) {
  if (!IsRecording()) return 0;
  return AddEvent(phase, category_enabled_flag, name, scope, id, bind_id, num_args, arg_names,
                  arg_types, arg_values, arg_convertables, flags, CurrentTimestampMicroseconds());
}

uint64_t TracingController::AddTraceEventWithTimestamp(
    char phase, const uint8_t* category_enabled_flag, const char* name, const char* scope,
    uint64_t id, uint64_t bind_id, int32_t num_args, const char** arg_names,
    const uint8_t* arg_types, const uint64_t* arg_values,
    std::unique_ptr<ConvertableToTraceFormat>* arg_convertables, unsigned int flags,
    int64_t timestamp) {
  if (!IsRecording()) return 0;
  return AddEvent(phase, category_enabled_flag, name, scope, id, bind_id, num_args, arg_names,
                  arg_types, arg_values, arg_convertables, flags, timestamp);
}

void TracingController::UpdateTraceEventDuration(const uint8_t* category_enabled_flag,
                                                 const char* name, uint64_t handle) {
  if (handle == 0 || *category_enabled_flag == 0) return;
  BufferUse buffer(this);
  if (buffer.get() == nullptr) return;
  buffer.get()->UpdateEventDuration(handle, CurrentTimestampMicroseconds(),
                                    CurrentCpuTimestampMicroseconds());
}

void TracingController::AddTraceStateObserver(TraceStateObserver* observer) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    observers_.insert(observer);
    if (mode_.load() != RECORDING_MODE) return;
  }
  // Recording already: told at once, outside the lock (it may record or leave).
  observer->OnTraceEnabled();
}

void TracingController::RemoveTraceStateObserver(TraceStateObserver* observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  observers_.erase(observer);
}

void TracingController::NotifyObservers(bool enabled) {
  std::vector<TraceStateObserver*> observers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    observers.assign(observers_.begin(), observers_.end());
  }
  for (TraceStateObserver* observer : observers) {
    // One told before may have left meanwhile.
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (observers_.count(observer) == 0) continue;
    }
    if (enabled)
      observer->OnTraceEnabled();
    else
      observer->OnTraceDisabled();
  }
}

void TracingController::StartTracing(TraceConfig* trace_config) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    trace_config_.reset(trace_config);
    mode_.store(RECORDING_MODE);
  }
  UpdateCategoryGroupEnabledFlags();
  NotifyObservers(true);
}

void TracingController::StopTracing() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (mode_.load() == DISABLED) return;
    mode_.store(DISABLED);
  }
  UpdateCategoryGroupEnabledFlags();
  NotifyObservers(false);
  BufferUse buffer(this);
  if (buffer.get() != nullptr) buffer.get()->Flush();
}

int64_t TracingController::CurrentTimestampMicroseconds() {
  return ClockMicroseconds(CLOCK_MONOTONIC);
}

int64_t TracingController::CurrentCpuTimestampMicroseconds() {
  return ClockMicroseconds(CLOCK_THREAD_CPUTIME_ID);
}

}  // namespace tracing
}  // namespace platform
}  // namespace v8
