// Gives memory back to the system after a burst of load: once the loop has spent a second
// waiting for work and the process has grown by more than kGrowth, or has more than doubled,
// since it last gave memory back (or since it started), the engine runs a shrinking collection
// and malloc returns its free pages (the engine's low-memory notification does both).
//
// The loop's idle time is the time it spent blocked waiting for events, which the loop counts
// itself; a second in which it was blocked nine tenths of the time counts as idle, so that a
// timer firing now and then does not hide an idle server. While the loop is idle the check stops,
// and the next turn that does anything starts it again: an idle process is not woken each
// second for it. The resident size is read only at the end of an idle second.
#ifndef SRC_CORE_IDLE_MEMORY_H_
#define SRC_CORE_IDLE_MEMORY_H_

#include <cstddef>
#include <cstdint>

#include "uv.h"

namespace zelk {

class Environment;

class IdleMemoryReclaimer {
 public:
  // Growth of the resident size that makes an idle loop give memory back, at most.
  static constexpr size_t kGrowth = size_t{64} << 20;
  // How long the loop watches before it judges whether it was idle.
  static constexpr uint64_t kPeriodMs = 1000;

  // The handles keep the loop alive for nothing; the Environment closes them at cleanup.
  void Start(Environment* env);
  uv_handle_t* prepare_handle() { return reinterpret_cast<uv_handle_t*>(&prepare_); }
  uv_handle_t* timer_handle() { return reinterpret_cast<uv_handle_t*>(&timer_); }

 private:
  static void OnPrepare(uv_prepare_t* handle);
  static void OnTimer(uv_timer_t* handle);
  void Arm();
  // The end of an idle period: give memory back if the process grew enough since the last time.
  void OnIdle();

  Environment* env_ = nullptr;
  uv_prepare_t prepare_;
  uv_timer_t timer_;
  // The resident size the growth is measured from: the lowest seen at an idle moment, or what
  // was left right after memory was last given back.
  size_t baseline_rss_ = 0;
  // The loop's idle time and the time when the current period began.
  uint64_t period_idle_start_ = 0;
  uint64_t period_start_ = 0;
  // Set by the timer that found the loop idle, so that the same turn does not arm it again.
  bool stopped_idle_ = false;
};

}  // namespace zelk

#endif  // SRC_CORE_IDLE_MEMORY_H_
