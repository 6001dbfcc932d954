// The CPU sampler of Profiler.start: a timer thread asks for an isolate interrupt every
// interval, and the interrupt records the script's stack (saved frames) with the time. The
// engine stops for interrupts only where running script checks for them, so samples land at
// those checks, and none while no script runs.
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
  // samples: [[position index, ...] innermost first, ...], timestamps: [...]}.
  std::string Stop();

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
  std::vector<std::vector<int>> samples_;
  std::vector<double> timestamps_;
};

// Microseconds of a monotonic clock.
double MonotonicMicros();

}  // namespace debugger
}  // namespace internal
}  // namespace v8

#endif  // ZELK_ENGINE_DEBUGGER_SAMPLER_H_
