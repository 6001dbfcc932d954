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

}  // namespace

uint64_t TraceClockNanoseconds() {
  return trace_clock.Now();
}

}  // namespace tracing
}  // namespace zelk
