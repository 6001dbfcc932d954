/*
 * Records where script spends its time, as lists of small position indexes with a timestamp each,
 * and prints the recording as JSON. Start clears the buffers before it creates the timer thread.
 * From then on TimerLoop queues interrupts or appends one-number samples, while OnInterrupt walks
 * the script's stack, and both paths meet in Append. The timer thread never touches the position
 * table, so that needs no lock. Stop joins the thread before it prunes the interrupt queue and
 * reads the samples.
 */
#include "debugger/sampler.h"

#include <js/SavedFrameAPI.h>
#include <js/Stack.h>

#include <chrono>

#include "debugger/backend.h"
#include "exceptions_state.h"
#include "saved_frames.h"

namespace v8 {
namespace internal {
namespace debugger {

namespace {

constexpr uint32_t kMaxFrames = 128;
constexpr JS::SavedFrameSelfHosted kSkipSelfHosted = JS::SavedFrameSelfHosted::Exclude;

}  // namespace

double MonotonicMicros() {
  using std::chrono::duration_cast;
  using std::chrono::nanoseconds;
  using std::chrono::steady_clock;
  // Dividing by a double keeps the fraction: 1234567 ns gives 1234.567.
  return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() / 1000.0;
}

CpuSampler::CpuSampler(IsolateImpl* isolate) : isolate_(isolate) {}

CpuSampler::~CpuSampler() {
  // Destroying a std::thread that is still joinable terminates the process, so a running sampler
  // is stopped here and its JSON dropped.
  Stop();
}

bool CpuSampler::Start(int interval_us) {
  if (sampling_) return false;
  interval_us_ = interval_us > 0 ? interval_us : 1000;
  positions_.clear();
  position_index_.clear();
  samples_.clear();
  timestamps_.clear();
  start_time_ = MonotonicMicros();
  sampling_ = true;
  requested_ = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set before the thread exists, or TimerLoop could find it false and end at once.
    running_ = true;
  }
  thread_ = std::thread(&CpuSampler::TimerLoop, this);
  return true;
}

// Interrupts still queued would reach a sampler that stopped (or is gone).
void CpuSampler::DropQueuedInterrupts() {
  std::lock_guard<std::mutex> lock(isolate_->interrupt_mutex);
  auto& queue = isolate_->interrupts;
  for (auto it = queue.begin(); it != queue.end();) {
    // Both callback and data must match, so interrupts of other users or other samplers stay
    // queued.
    if (it->first == OnInterrupt && it->second == this) {
      it = queue.erase(it);
    } else {
      ++it;
    }
  }
}

std::string CpuSampler::Stop() {
  if (!sampling_)
    return "{\"startTime\":0,\"endTime\":0,\"positions\":[],\"samples\":[],\"timestamps\":[]}";
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Changed under the mutex so that the timer thread cannot miss the wake between testing the
    // flag and going to sleep.
    running_ = false;
  }
  wake_.notify_all();
  thread_.join();
  sampling_ = false;
  // Only after the join can no further request be queued, so this pass finds all that are left.
  DropQueuedInterrupts();
  const double end_time = MonotonicMicros();

  std::string out = "{\"startTime\":" + std::to_string(static_cast<int64_t>(start_time_)) +
                    ",\"endTime\":" + std::to_string(static_cast<int64_t>(end_time)) +
                    ",\"positions\":[";
  for (size_t i = 0; i < positions_.size(); i++) {
    const Position& p = positions_[i];
    if (i) out += ',';
    out += '[' + std::to_string(p.source_id) + ',';
    AppendJsonString(&out, p.url);
    out += ',' + std::to_string(p.line) + ',' + std::to_string(p.column) + ',';
    AppendJsonString(&out, p.name);
    out += ',' + std::to_string(p.script_id) + ']';
  }
  out += "],\"samples\":[";
  for (size_t i = 0; i < samples_.size(); i++) {
    if (i) out += ',';
    out += '[';
    for (size_t j = 0; j < samples_[i].size(); j++) {
      if (j) out += ',';
      out += std::to_string(samples_[i][j]);
    }
    out += ']';
  }
  out += "],\"timestamps\":[";
  for (size_t i = 0; i < timestamps_.size(); i++) {
    if (i) out += ',';
    out += std::to_string(static_cast<int64_t>(timestamps_[i]));
  }
  out += "]}";
  return out;
}

void CpuSampler::TimerLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto interval = std::chrono::microseconds(interval_us_);
  while (running_) {
    wake_.wait_for(lock, interval, [this] { return !running_; });
    if (!running_) break;
    // One request at a time: while script does not run, the first one waits for it.
    if (!requested_.exchange(true)) {
      ToApi(isolate_)->RequestInterrupt(OnInterrupt, this);
      continue;
    }
    // Released while appending, so Stop need not wait for it; the loop tests running_ again once
    // the lock is retaken.
    lock.unlock();
    if (isolate_->idle.load(std::memory_order_relaxed)) {
      Append({kIdleSample});
    } else if (isolate_->collecting.load(std::memory_order_relaxed)) {
      Append({kCollectorSample});
    } else {
      Append({kProgramSample});
    }
    lock.lock();
  }
}

void CpuSampler::OnInterrupt(Isolate* isolate, void* data) {
  auto* sampler = static_cast<CpuSampler*>(data);
  // Cleared even when no sample follows, since a flag left set would keep the timer from asking
  // again.
  sampler->requested_ = false;
  if (sampler->sampling_) sampler->TakeSample();
}

int CpuSampler::PositionOf(JSContext* cx, JS::HandleObject frame) {
  PositionKey key{0, 0, 0};
  JS::GetSavedFrameSourceId(cx, nullptr, frame, &key.source_id, kSkipSelfHosted);
  JS::GetSavedFrameLine(cx, nullptr, frame, &key.line, kSkipSelfHosted);
  JS::GetSavedFrameColumn(cx, nullptr, frame, &key.column, kSkipSelfHosted);
  auto it = position_index_.find(key);
  // A position seen before costs no string conversion or script lookup.
  if (it != position_index_.end()) return it->second;
  Position position{key.source_id, key.line, key.column, std::string(), std::string(), 0};
  JS::RootedString text(cx);
  JS::GetSavedFrameSource(cx, nullptr, frame, &text, kSkipSelfHosted);
  if (text) position.url = ToUtf8(cx, text);
  text = nullptr;
  JS::GetSavedFrameFunctionDisplayName(cx, nullptr, frame, &text, kSkipSelfHosted);
  if (text) position.name = ToUtf8(cx, text);
  if (!position.url.empty()) {
    const ScriptRecord* record = FindScriptByName(isolate_, position.url, key.line);
    if (record != nullptr) position.script_id = record->id;
  }
  // The index is the size before the push, so the fourth position gets 3. Entries are not removed
  // until the next Start, which keeps indexes in samples valid.
  int index = static_cast<int>(positions_.size());
  positions_.push_back(std::move(position));
  position_index_.emplace(key, index);
  return index;
}

void CpuSampler::TakeSample() {
  JSContext* cx = isolate_->cx;
  if (JS::GetCurrentRealmOrNull(cx) == nullptr) return;
  // The interrupted script may have an exception pending; it is set aside here and restored on
  // return.
  JS::AutoSaveExceptionState saved(cx);
  JS::RootedObject stack(cx);
  if (!JS::CaptureCurrentStack(cx, &stack, JS::StackCapture(JS::MaxFrames(kMaxFrames)))) {
    JS_ClearPendingException(cx);
    return;
  }
  std::vector<int> sample;
  // Without a visible frame the sample is empty but still gets its timestamp.
  JS::RootedObject frame(cx, stack ? FirstVisibleFrame(cx, stack) : nullptr);
  for (; frame; frame = OlderFrame(cx, frame)) sample.push_back(PositionOf(cx, frame));
  Append(std::move(sample));
}

void CpuSampler::Append(std::vector<int> sample) {
  // One lock covers both pushes, so sample i always belongs to timestamp i.
  std::lock_guard<std::mutex> lock(samples_mutex_);
  samples_.push_back(std::move(sample));
  timestamps_.push_back(MonotonicMicros());
}

}  // namespace debugger
}  // namespace internal
}  // namespace v8
