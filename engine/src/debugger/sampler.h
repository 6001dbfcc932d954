// The CPU sampler of Profiler.start: a timer thread asks for an isolate interrupt every
// interval, and the interrupt records the script's stack (saved frames) with the time. The
// engine stops for interrupts only where running script checks for them: a tick that finds its
// request of the last tick still unserved knows that no script ran meanwhile, and records where
// the thread is instead (waiting in the event loop, collecting, or elsewhere outside script).
// Without those the next script frame would be charged with the whole gap.
#ifndef ZELK_ENGINE_DEBUGGER_SAMPLER_H_
#define ZELK_ENGINE_DEBUGGER_SAMPLER_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "../api_internal.h"

namespace v8 {
namespace internal {
namespace debugger {

class CpuSampler {
 public:
  explicit CpuSampler(IsolateImpl* isolate);
  ~CpuSampler();
  CpuSampler(const CpuSampler&) = delete;
  CpuSampler& operator=(const CpuSampler&) = delete;

  // False when already sampling.
  bool Start(int interval_us);
  // Stops, and gives what was recorded as JSON text: {startTime, endTime (microseconds),
  // positions: [[source id, url, line, column, function name, layer script id], ...],
  // samples: [[position index, ...] innermost first, ...], timestamps: [...]}. A sample taken
  // outside script is one negative number: kIdleSample, kProgramSample or kCollectorSample.
  std::string Stop();

  static constexpr int kIdleSample = -1;
  static constexpr int kProgramSample = -2;
  static constexpr int kCollectorSample = -3;

 private:
  struct Position {
    uint32_t source_id;
    uint32_t line;
    uint32_t column;
    std::string url;
    std::string name;
    int script_id;
  };
  struct PositionKey {
    uint32_t source_id;
    uint32_t line;
    uint32_t column;
    bool operator==(const PositionKey& o) const {
      return source_id == o.source_id && line == o.line && column == o.column;
    }
  };
  struct KeyHash {
    size_t operator()(const PositionKey& k) const {
      return (static_cast<size_t>(k.source_id) * 0x9E3779B97F4A7C15ull) ^
             (static_cast<size_t>(k.line) << 16) ^ k.column;
    }
  };

  static void OnInterrupt(Isolate* isolate, void* data);
  void TimerLoop();
  void TakeSample();
  // Appends a sample stamped now; samples come from two threads.
  void Append(std::vector<int> sample);
  int PositionOf(JSContext* cx, JS::HandleObject frame);
  void DropQueuedInterrupts();

  IsolateImpl* const isolate_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool running_ = false;  // guarded by mutex_
  std::atomic<bool> sampling_{false};
  std::atomic<bool> requested_{false};
  int interval_us_ = 1000;
  double start_time_ = 0;
  std::vector<Position> positions_;
  std::unordered_map<PositionKey, int, KeyHash> position_index_;
  std::mutex samples_mutex_;
  std::vector<std::vector<int>> samples_;  // guarded by samples_mutex_
  std::vector<double> timestamps_;         // guarded by samples_mutex_
};

// Microseconds of a monotonic clock.
double MonotonicMicros();

}  // namespace debugger
}  // namespace internal
}  // namespace v8

#endif  // ZELK_ENGINE_DEBUGGER_SAMPLER_H_
