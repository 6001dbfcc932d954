// The trace clock: the processor's counter mapped onto uv_hrtime()'s time base, which it must
// not leave; and the mapping itself over a counter and a clock the tests move: lines measured
// from a span of readings, bent towards a clock whose rate changes without stepping back,
// replaced when either jumps, and given up for the system clock when the counter cannot be
// mapped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

#include "tracing/trace_clock.h"
#include "uv.h"

namespace {

using zelk::tracing::CounterClock;
using zelk::tracing::TraceClockNanoseconds;

// A counter and a clock that move only when a test says so.
struct FakeSources {
  static inline uint64_t counter = 0;
  static inline uint64_t nanoseconds = 0;
  // How far the ordered counter moves on each reading: the length of a measurement.
  static inline uint64_t measure_ticks = 0;
  static inline bool usable = true;
  static inline int system_reads = 0;

  static uint64_t Counter() { return counter; }
  static uint64_t OrderedCounter() {
    const uint64_t now = counter;
    counter += measure_ticks;
    return now;
  }
  static uint64_t System() {
    system_reads++;
    return nanoseconds;
  }
  static bool Usable() { return usable; }

  static void Reset() {
    counter = 1000000000000;
    nanoseconds = 5000000000;
    measure_ticks = 0;
    usable = true;
    system_reads = 0;
  }
  // Time passes: the clock by `ns`, the counter by `ticks`.
  static void Advance(uint64_t ns, uint64_t ticks) {
    nanoseconds += ns;
    counter += ticks;
  }
};

using FakeClock = CounterClock<FakeSources>;
constexpr uint64_t kSpan = FakeClock::kSpanNanoseconds;

// Reads the trace clock between two readings of uv_hrtime() until `span_ns` has passed (or a
// bound on the readings), and returns the largest distance of a reading outside its window;
// readings must also never go back.
int64_t LargestDistanceFromSystemClock(uint64_t span_ns) {
  int64_t largest = 0;
  uint64_t last = 0;
  const uint64_t start = uv_hrtime();
  for (int i = 0; i < 20000000 && uv_hrtime() - start < span_ns; i++) {
    const uint64_t before = uv_hrtime();
    const uint64_t now = TraceClockNanoseconds();
    const uint64_t after = uv_hrtime();
    EXPECT_GE(now, last) << "reading " << i;
    last = now;
    if (now < before) largest = std::max(largest, static_cast<int64_t>(before - now));
    if (now > after) largest = std::max(largest, static_cast<int64_t>(now - after));
  }
  return largest;
}

// The system clock and the counter answer within a few hundred nanoseconds of each other
// even on a loaded machine (a measurement slower than a microsecond is thrown away); five
// microseconds catch a wrong rate, scale or base at once.
constexpr int64_t kToleranceNs = 5000;

TEST(TraceClockTest, StaysOnTheSystemClockAcrossManyLines) {
  EXPECT_LE(LargestDistanceFromSystemClock(6 * kSpan), kToleranceNs);
}

TEST(TraceClockTest, StaysOnTheSystemClockOnEveryThread) {
  std::vector<int64_t> largest(4, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < largest.size(); t++) {
    threads.emplace_back([&largest, t] { largest[t] = LargestDistanceFromSystemClock(3 * kSpan); });
  }
  for (std::thread& thread : threads) thread.join();
  for (int64_t distance : largest) EXPECT_LE(distance, kToleranceNs);
}

class CounterClockTest : public ::testing::Test {
 protected:
  void SetUp() override { FakeSources::Reset(); }

  // Reads every `step_ns` for `total_ns` with the counter at `ticks_per_ns`, and returns the
  // largest distance from the clock; readings must never go back.
  int64_t Run(uint64_t total_ns, uint64_t step_ns, uint64_t ticks_per_ns) {
    int64_t largest = 0;
    for (uint64_t t = 0; t < total_ns; t += step_ns) {
      FakeSources::Advance(step_ns, step_ns * ticks_per_ns);
      const uint64_t now = clock_.Now();
      EXPECT_GE(now, last_) << "at " << t;
      last_ = now;
      const int64_t distance = static_cast<int64_t>(now - FakeSources::nanoseconds);
      largest = std::max(largest, distance < 0 ? -distance : distance);
    }
    return largest;
  }

  FakeClock clock_;
  uint64_t last_ = 0;
};

TEST_F(CounterClockTest, AsksTheSystemUntilASpanOfReadingsGivesARate) {
  FakeSources::Advance(0, 0);
  clock_.Now();
  const int reads = FakeSources::system_reads;
  // The rest of the first span: every reading is the system's.
  EXPECT_EQ(Run(kSpan - 1000, 1000, 3), 0);  // the system's readings exactly
  EXPECT_GT(FakeSources::system_reads - reads, static_cast<int>((kSpan - 1000) / 1000) - 1);
  // Past it, a line serves without asking.
  Run(2000, 1000, 3);
  const int line_reads = FakeSources::system_reads;
  // Off by the rounding of a third of a nanosecond per tick at most.
  EXPECT_LE(Run(kSpan / 2, 1000, 3), 2);
  EXPECT_EQ(FakeSources::system_reads, line_reads);
}

TEST_F(CounterClockTest, MeasuresAgainOncePerSpan) {
  Run(2 * kSpan, 10000, 2);
  const int reads = FakeSources::system_reads;
  EXPECT_LE(Run(10 * kSpan, 10000, 2), 2);
  // One measurement (of three tries) per span.
  EXPECT_LE(FakeSources::system_reads - reads, 3 * 11);
  EXPECT_GE(FakeSources::system_reads - reads, 3 * 9);
}

TEST_F(CounterClockTest, FollowsAClockWhoseRateChangesWithoutSteppingBack) {
  // 3 ticks per nanosecond, then the clock runs 100 ppm slower and later 100 ppm faster
  // than the counter (an adjusted system clock): the line trails it by the change over one
  // span at most, and closes on it again.
  Run(3 * kSpan, 10000, 3);
  for (const int64_t ppm : {-100, 100, 0}) {
    int64_t largest = 0;
    for (uint64_t t = 0; t < 5 * kSpan; t += 10000) {
      FakeSources::Advance(static_cast<uint64_t>(10000 + ppm * 10000 / 1000000), 30000);
      const uint64_t now = clock_.Now();
      ASSERT_GE(now, last_);
      last_ = now;
      const int64_t distance = static_cast<int64_t>(now - FakeSources::nanoseconds);
      if (t >= 3 * kSpan) largest = std::max(largest, distance < 0 ? -distance : distance);
    }
    // Settled after a few spans: within the measurement's own rounding.
    EXPECT_LE(largest, 50) << ppm << " ppm";
  }
  EXPECT_EQ(clock_.replacements(), 0);
}

TEST_F(CounterClockTest, StartsANewLineWhenTheCounterOrTheClockJumps) {
  Run(3 * kSpan, 1000, 3);
  // The clock leaps 5 ms ahead of the counter (a machine restored from a snapshot): the
  // readings leap after it at the next measurement.
  FakeSources::Advance(5000000, 0);
  Run(2 * kSpan, 1000, 3);
  EXPECT_EQ(clock_.replacements(), 1);
  EXPECT_LE(Run(kSpan, 1000, 3), 2);
  // The counter leaps 5 ms ahead of the clock: the readings step back to the clock (the one
  // case where they may go back).
  FakeSources::Advance(0, 15000000);
  for (uint64_t t = 0; t < 2 * kSpan; t += 1000) {
    FakeSources::Advance(1000, 3000);
    clock_.Now();
  }
  EXPECT_EQ(clock_.replacements(), 2);
  last_ = 0;
  EXPECT_LE(Run(kSpan, 1000, 3), 2);
  EXPECT_TRUE(clock_.counting());
}

TEST_F(CounterClockTest, GivesUpACounterThatKeepsGoingBack) {
  Run(3 * kSpan, 1000, 3);
  for (int i = 0; i < 2 * FakeClock::kMaxReplacements && clock_.counting(); i++) {
    FakeSources::Advance(kSpan, 0);
    FakeSources::counter -= 1000000000;
    clock_.Now();
  }
  EXPECT_FALSE(clock_.counting());
  // From then on the system answers every reading.
  const int reads = FakeSources::system_reads;
  for (int i = 0; i < 100; i++) {
    FakeSources::Advance(1000, 3000);
    EXPECT_EQ(clock_.Now(), FakeSources::nanoseconds);
  }
  EXPECT_EQ(FakeSources::system_reads - reads, 100);
}

TEST_F(CounterClockTest, NeverUsesACounterWithoutOneRate) {
  FakeSources::usable = false;
  EXPECT_EQ(Run(5 * kSpan, 10000, 3), 0);
  EXPECT_EQ(FakeSources::system_reads, static_cast<int>(5 * kSpan / 10000));
}

TEST_F(CounterClockTest, ThrowsAwayMeasurementsThatWereInterrupted) {
  // Every system-clock call takes longer than a measurement may: no line is made, readings
  // are the system's, and after a few such measurements the clock stops trying.
  FakeSources::measure_ticks = FakeClock::kMaxMeasureTicks + 1;
  EXPECT_EQ(Run(5 * kSpan, 10000, 3), 0);
  EXPECT_FALSE(clock_.counting());
}

}  // namespace
