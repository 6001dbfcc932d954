// The clock of trace events: nanoseconds on uv_hrtime()'s time base (CLOCK_MONOTONIC), read
// through the processor's time-stamp counter. Asking the system for the time costs as much as
// recording the rest of an event; reading the counter costs a fraction of it. The counter is
// mapped onto the system clock by a line that is measured again every few milliseconds and bent
// towards each new measurement, so that it follows the system clock's own adjustments without
// stepping back. Without a counter that runs at one constant rate, every reading asks the system.
#ifndef SRC_TRACING_TRACE_CLOCK_H_
#define SRC_TRACING_TRACE_CLOCK_H_

#include <atomic>
#include <cstdint>
#include <mutex>

namespace zelk {
namespace tracing {

// Nanoseconds on uv_hrtime()'s time base, for the timestamps of trace events.
uint64_t TraceClockNanoseconds();

// The mapping of a counter onto a system clock. `Sources` has four static functions:
// `Counter()` (the counter, fast), `OrderedCounter()` (the counter, read neither ahead of nor
// after the code around it), `System()` (the system clock in nanoseconds) and `Usable()`
// (whether the counter runs at one rate at all).
template <typename Sources>
class CounterClock {
 public:
  // How long a line serves before it is measured again.
  static constexpr uint64_t kSpanNanoseconds = 10 * 1000 * 1000;
  // Two measurements closer than this give no rate worth a line: the first line comes a span
  // after the first reading.
  static constexpr uint64_t kMinRateNanoseconds = kSpanNanoseconds;
  // A line further than this from a measurement is not bent but replaced: the counter or the
  // clock jumped.
  static constexpr uint64_t kMaxBendNanoseconds = 1000 * 1000;
  // A measurement whose system-clock call took more ticks than this (about a microsecond) was
  // interrupted, and its midpoint could be anywhere in it.
  static constexpr uint64_t kMaxMeasureTicks = 2000;
  // After this many interrupted measurements in a row, the system clock is taken for one that
  // is always that slow (a system call), too coarse a ruler for the counter.
  static constexpr int kMaxFailedMeasures = 8;
  // After this many replacements the counter is taken for one that cannot be mapped (cores
  // whose counters differ, a rate that changes) and every reading asks the system.
  static constexpr int kMaxReplacements = 16;

  uint64_t Now() {
    uint64_t nanoseconds;
    if (FromLine(Sources::Counter(), &nanoseconds)) return nanoseconds;
    return Slow();
  }

  // For tests: how often a line was replaced rather than bent, and whether the counter serves.
  int replacements() const { return replacements_; }
  bool counting() const { return !given_up_; }

 private:
  static constexpr int kScaleBits = 32;

  struct Sample {
    uint64_t counter;
    uint64_t nanoseconds;
  };

  // The line's reading for `counter`, unless the line is being written, is not made, is due
  // to be measured again, or starts after `counter` (another core's counter behind).
  bool FromLine(uint64_t counter, uint64_t* nanoseconds) const {
    const uint32_t seq = seq_.load(std::memory_order_acquire);
    const uint64_t base_counter = base_counter_.load(std::memory_order_relaxed);
    const uint64_t base_ns = base_ns_.load(std::memory_order_relaxed);
    const uint64_t scale = scale_.load(std::memory_order_relaxed);
    const uint64_t refresh_at = refresh_at_.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (seq_.load(std::memory_order_relaxed) != seq || (seq & 1) != 0 || counter >= refresh_at ||
        counter < base_counter)
      return false;
    *nanoseconds = base_ns + Scaled(counter - base_counter, scale);
    return true;
  }

  static uint64_t Scaled(uint64_t ticks, uint64_t scale) {
    return static_cast<uint64_t>((static_cast<unsigned __int128>(ticks) * scale) >> kScaleBits);
  }

  // The line is due (or not made): one thread measures while the others ask the system.
  __attribute__((noinline)) uint64_t Slow() {
    if (given_up_.load(std::memory_order_relaxed) || !Sources::Usable()) return Sources::System();
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return Sources::System();
    uint64_t nanoseconds;
    // Measured again by another thread meanwhile.
    if (FromLine(Sources::Counter(), &nanoseconds)) return nanoseconds;
    if (have_last_ && !made_) {
      // Waiting for a second measurement far enough from the first.
      nanoseconds = Sources::System();
      if (nanoseconds - last_.nanoseconds < kMinRateNanoseconds) return nanoseconds;
    }
    Sample sample;
    if (!Measure(&sample)) {
      // Interrupted each time: the line serves on a little longer, or the system answers.
      if (++failed_measures_ >= kMaxFailedMeasures)
        given_up_.store(true, std::memory_order_relaxed);
      if (made_) {
        Publish(base_counter_.load(), base_ns_.load(), scale_.load(),
                Sources::Counter() + span_ticks_ / 16);
      }
      return Sources::System();
    }
    failed_measures_ = 0;
    Refresh(sample);
    if (FromLine(Sources::Counter(), &nanoseconds)) return nanoseconds;
    return sample.nanoseconds;
  }

  // The counter at the moment the system clock was read: the middle of the two readings around
  // it, from the quickest of a few tries.
  static bool Measure(Sample* sample) {
    uint64_t best = kMaxMeasureTicks + 1;
    for (int attempt = 0; attempt < 3; attempt++) {
      const uint64_t before = Sources::OrderedCounter();
      const uint64_t nanoseconds = Sources::System();
      const uint64_t after = Sources::OrderedCounter();
      if (after < before || after - before >= best) continue;
      best = after - before;
      *sample = {before + best / 2, nanoseconds};
    }
    return best <= kMaxMeasureTicks;
  }

  void Refresh(const Sample& sample) {
    if (have_last_ && (sample.counter <= last_.counter || sample.nanoseconds < last_.nanoseconds)) {
      // Gone back: the counter of a core behind the others, or one reset. Start again.
      Replaced();
      last_ = sample;
      if (made_) Publish(0, 0, 0, 0);
      made_ = false;
      return;
    }
    if (!have_last_ || sample.nanoseconds - last_.nanoseconds < kMinRateNanoseconds) {
      // The first measurement, or one too close to it for a rate: the first one stays.
      if (!have_last_) last_ = sample;
      have_last_ = true;
      return;
    }
    // The clock's rate since the last measurement, in nanoseconds per tick << kScaleBits.
    uint64_t rate = static_cast<uint64_t>(
        (static_cast<unsigned __int128>(sample.nanoseconds - last_.nanoseconds) << kScaleBits) /
        (sample.counter - last_.counter));
    last_ = sample;
    uint64_t base_ns = sample.nanoseconds;
    uint64_t scale = rate;
    uint64_t on_line;
    if (OnLine(sample.counter, &on_line)) {
      const int64_t error = static_cast<int64_t>(sample.nanoseconds - on_line);
      if (error < static_cast<int64_t>(kMaxBendNanoseconds) &&
          error > -static_cast<int64_t>(kMaxBendNanoseconds)) {
        // Go on from where the line is, at a slope that meets the clock at the next measurement.
        base_ns = on_line;
        // A multiplication, not a shift: the error may be negative.
        const __int128 bend = static_cast<__int128>(error) *
                              (static_cast<__int128>(1) << kScaleBits) /
                              static_cast<__int128>(SpanTicks(rate));
        scale = static_cast<uint64_t>(static_cast<__int128>(rate) + bend);
      } else {
        // The jump is in the rate just measured: the line's own rate stays.
        Replaced();
        rate = scale = rate_;
      }
    }
    if (rate == 0) return Replaced();
    rate_ = rate;
    span_ticks_ = SpanTicks(rate);
    Publish(sample.counter, base_ns, scale, sample.counter + span_ticks_);
    made_ = true;
  }

  static uint64_t SpanTicks(uint64_t rate) {
    return static_cast<uint64_t>((static_cast<unsigned __int128>(kSpanNanoseconds) << kScaleBits) /
                                 rate);
  }

  // Where the line is at `counter`: bent up to its refresh point and at its measured rate for
  // one span beyond it. Further on nothing read it lately, and a new line need not go on from it.
  bool OnLine(uint64_t counter, uint64_t* nanoseconds) const {
    if (!made_) return false;
    const uint64_t base_counter = base_counter_.load(std::memory_order_relaxed);
    const uint64_t refresh_at = refresh_at_.load(std::memory_order_relaxed);
    if (counter < base_counter || counter >= refresh_at + span_ticks_) return false;
    const uint64_t bent_to = counter < refresh_at ? counter : refresh_at;
    *nanoseconds = base_ns_.load(std::memory_order_relaxed) +
                   Scaled(bent_to - base_counter, scale_.load(std::memory_order_relaxed)) +
                   Scaled(counter - bent_to, rate_);
    return true;
  }

  void Replaced() {
    if (++replacements_ >= kMaxReplacements) given_up_.store(true, std::memory_order_relaxed);
  }

  void Publish(uint64_t base_counter, uint64_t base_ns, uint64_t scale, uint64_t refresh_at) {
    const uint32_t seq = seq_.load(std::memory_order_relaxed);
    seq_.store(seq + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    base_counter_.store(base_counter, std::memory_order_relaxed);
    base_ns_.store(base_ns, std::memory_order_relaxed);
    scale_.store(scale, std::memory_order_relaxed);
    refresh_at_.store(refresh_at, std::memory_order_relaxed);
    seq_.store(seq + 2, std::memory_order_release);
  }

  // The line, read without a lock: nanoseconds = base_ns + (counter - base_counter) * scale
  // >> kScaleBits, until the counter reaches refresh_at. An odd seq is a line being written.
  std::atomic<uint32_t> seq_{0};
  std::atomic<uint64_t> base_counter_{0};
  std::atomic<uint64_t> base_ns_{0};
  std::atomic<uint64_t> scale_{0};
  std::atomic<uint64_t> refresh_at_{0};
  std::atomic<bool> given_up_{false};

  // The measuring thread's own, under the lock.
  std::mutex mutex_;
  Sample last_ = {0, 0};
  bool have_last_ = false;
  bool made_ = false;
  uint64_t rate_ = 0;
  uint64_t span_ticks_ = 0;
  int replacements_ = 0;
  int failed_measures_ = 0;
};

}  // namespace tracing
}  // namespace zelk

#endif  // SRC_TRACING_TRACE_CLOCK_H_
