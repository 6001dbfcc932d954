// Gives memory back after load, when the loop has been idle for a second (see idle_memory.h).
#include "core/idle_memory.h"

#include <algorithm>

#include "core/env-inl.h"
#include "core/util.h"

namespace zelk {

namespace {

// 0 means the size could not be read; OnIdle then leaves everything as it is.
size_t ResidentSize() {
  size_t rss = 0;
  return uv_resident_set_memory(&rss) == 0 ? rss : 0;
}

}  // namespace

void IdleMemoryReclaimer::Start(Environment* env) {
  env_ = env;
  uv_loop_t* loop = env->event_loop();
  // Without this option uv_metrics_idle_time stays at 0 and each period would look busy.
  CHECK_EQ(0, uv_loop_configure(loop, UV_METRICS_IDLE_TIME));
  CHECK_EQ(0, uv_prepare_init(loop, &prepare_));
  CHECK_EQ(0, uv_timer_init(loop, &timer_));
  uv_unref(prepare_handle());
  uv_unref(timer_handle());
  baseline_rss_ = ResidentSize();
  CHECK_EQ(0, uv_prepare_start(&prepare_, OnPrepare));
}

void IdleMemoryReclaimer::OnPrepare(uv_prepare_t* handle) {
  IdleMemoryReclaimer* self = ContainerOf(&IdleMemoryReclaimer::prepare_, handle);
  if (self->stopped_idle_) {
    // This turn ran only the timer that stopped the watch.
    self->stopped_idle_ = false;
    return;
  }
  // A running timer keeps its period, so busy turns do not push the judgement back.
  if (!uv_is_active(self->timer_handle())) self->Arm();
}

void IdleMemoryReclaimer::Arm() {
  period_start_ = uv_hrtime();
  period_idle_start_ = uv_metrics_idle_time(env_->event_loop());
  uv_timer_start(&timer_, OnTimer, kPeriodMs, kPeriodMs);
}

void IdleMemoryReclaimer::OnTimer(uv_timer_t* handle) {
  IdleMemoryReclaimer* self = ContainerOf(&IdleMemoryReclaimer::timer_, handle);
  const uint64_t now = uv_hrtime();
  const uint64_t idle = uv_metrics_idle_time(self->env_->event_loop());
  const uint64_t elapsed = now - self->period_start_;
  // Nine tenths, in whole numbers: of 1000 ms, 900 waited gives 9000 < 9000, which is idle, while
  // 899 gives 8990 and is busy.
  const uint64_t waited = idle - self->period_idle_start_;
  self->period_start_ = now;
  self->period_idle_start_ = idle;
  // Busy: watch the next period.
  if (waited * 10 < elapsed * 9) return;
  uv_timer_stop(handle);
  self->stopped_idle_ = true;
  self->OnIdle();
}

void IdleMemoryReclaimer::OnIdle() {
  const size_t rss = ResidentSize();
  if (rss == 0) return;
  // The allowed growth is the smaller of kGrowth and the baseline itself: from 40 MiB the limit is
  // 80 MiB, from 200 MiB it is 264 MiB.
  if (rss <= baseline_rss_ + std::min(kGrowth, baseline_rss_)) {
    if (rss < baseline_rss_) baseline_rss_ = rss;
    return;
  }
  env_->isolate()->LowMemoryNotification();
  // Read again after the collection, so that memory which could not be given back does not count
  // as growth next time.
  baseline_rss_ = ResidentSize();
}

}  // namespace zelk
