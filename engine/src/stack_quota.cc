// The native stack the engine lets script and its own code use on an isolate's thread.
//
// --stack-size counts V8's frame budget in kilobytes. The engine's frames for the same code are
// bigger: a one-argument function takes about 190 bytes of native stack in the baseline
// interpreter (where the frames of a deep first recursion mostly are) against V8's 90 or so,
// and 65 once compiled. The budget is scaled so that a program fits at least as many frames as
// V8 would give it, and bounded by the thread's real stack, less room for the native code that
// runs beyond the engine's checks. Script stops kEngineStackReserve short of the engine's own
// limit, so that the engine's work at the deepest point script can reach (compiling a regular
// expression, say) still has room: there V8 raises the one stack-overflow RangeError where the
// engine would fail its own way.
#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "api_internal.h"

namespace v8 {
namespace internal {

namespace {

// Engine bytes per byte of V8's frame budget, as a fraction.
constexpr size_t kFrameScaleNumerator = 5;
constexpr size_t kFrameScaleDenominator = 2;
// Below the engine's limit, for native code no engine check guards: the runtime's bindings
// (string writes encode on a 16 KiB stack buffer), the libraries they call, signal handlers.
constexpr size_t kNativeReserve = 256 * 1024;

// The calling thread's stack, [low, top); false when unknown. For the main thread the system
// gives the stack its resource limit allows (bounded by the mapping below it when unlimited).
bool ThreadStack(uintptr_t* low, uintptr_t* top) {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return false;
  void* base = nullptr;
  size_t size = 0;
  const int rc = pthread_attr_getstack(&attr, &base, &size);
  pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  *low = reinterpret_cast<uintptr_t>(base);
  *top = *low + size;
  return true;
}

// The most the engine may count from the top of the stack down: the quota is measured from the
// stack's top, the room from this frame (lower), so what lies between is spare.
size_t RoomBelowHere(size_t wanted) {
  uintptr_t low = 0;
  uintptr_t top = 0;
  if (!ThreadStack(&low, &top)) return wanted;
  const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  if (here <= low) return wanted;
  const size_t room = here - low;
  return std::min(wanted, room > 2 * kNativeReserve ? room - kNativeReserve : room / 2);
}

// Less than this and the engine cannot even make a context (it then fails in ways that are no
// RangeError); a quota of 0 would mean no limit at all.
constexpr size_t kSmallestQuota = 64 * 1024;

void ApplyQuota(JSContext* cx, size_t total) {
  total = std::max(total, kSmallestQuota);
  const size_t script =
      total > 2 * kEngineStackReserve ? total - kEngineStackReserve : (total + 1) / 2;
  JS_SetNativeStackQuota(cx, total, script, script);
}

}  // namespace

void SetStackQuotaFromFlags(JSContext* cx) {
  constexpr size_t kLargest = std::numeric_limits<size_t>::max() / 1024 / kFrameScaleNumerator;
  const size_t kb = std::min(GetFlags().stack_size_kb, kLargest);
  ApplyQuota(cx, RoomBelowHere(kb * 1024 * kFrameScaleNumerator / kFrameScaleDenominator));
}

}  // namespace internal

// V8 takes the lowest address script may reach; the engine takes a quota measured from the
// top of the thread's stack. Called on the isolate's thread before it runs script.
void Isolate::SetStackLimit(uintptr_t stack_limit) {
  uintptr_t low = 0;
  uintptr_t top = 0;
  if (!internal::ThreadStack(&low, &top) || stack_limit >= top) return;
  internal::ApplyQuota(internal::Impl(this)->cx, internal::RoomBelowHere(top - stack_limit));
}

}  // namespace v8
