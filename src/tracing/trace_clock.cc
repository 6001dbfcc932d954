#include "tracing/trace_clock.h"

#include <cpuid.h>
#include <x86intrin.h>

#include "uv.h"

namespace zelk {
namespace tracing {

namespace {

// The processor's time-stamp counter, against uv_hrtime().
struct HardwareSources {
  static uint64_t Counter() { return __rdtsc(); }
  static uint64_t OrderedCounter() {
    _mm_lfence();
    const uint64_t counter = __rdtsc();
    _mm_lfence();
    return counter;
  }
  static uint64_t System() { return uv_hrtime(); }
  // The processor says that its counter runs at one rate whatever the core's frequency and
  // sleep state ("invariant TSC").
  static bool Usable() {
    static const bool usable = [] {
      unsigned int eax, ebx, ecx, edx;
      if (__get_cpuid(0x80000000, &eax, &ebx, &ecx, &edx) == 0 || eax < 0x80000007) return false;
      __get_cpuid(0x80000007, &eax, &ebx, &ecx, &edx);
      return (edx & (1u << 8)) != 0;
    }();
    return usable;
  }
};

CounterClock<HardwareSources> trace_clock;

// The line and the system clock, which answers while the line is being measured again or
// once it is given up, differ by a measurement's error; a thread's readings still never go
// back, nor after the counter leapt ahead of the clock and the line was replaced.
thread_local uint64_t last_reading = 0;

}  // namespace

uint64_t TraceClockNanoseconds() {
  const uint64_t now = trace_clock.Now();
  if (now > last_reading) last_reading = now;
  return last_reading;
}

}  // namespace tracing
}  // namespace zelk
