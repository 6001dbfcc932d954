/*
 * Runs an owner's callback on a libuv loop when another thread asks, and closes both handles on
 * that loop too, since of libuv's handle calls only uv_async_send may come from elsewhere.
 */
#include "tracing/loop_signals.h"

#include "core/util.h"

namespace zelk {
namespace tracing {

void LoopSignals::Init(uv_loop_t* loop, Callback on_signal, void* owner) {
  CHECK(!initialized_);
  on_signal_ = on_signal;
  owner_ = owner;
  signal_.data = this;
  exit_.data = this;
  CHECK_EQ(uv_async_init(loop, &signal_, OnSignal), 0);
  CHECK_EQ(uv_async_init(loop, &exit_, OnExit), 0);
  initialized_ = true;
}

bool LoopSignals::Send() {
  return uv_async_send(&signal_) == 0;
}

void LoopSignals::CloseAndWait() {
  CHECK(initialized_);
  CHECK_EQ(uv_async_send(&exit_), 0);
  // The loop may have closed both handles before this lock is taken; the count, kept under the
  // mutex, then ends the wait at once.
  std::unique_lock<std::mutex> lock(mutex_);
  // Both close callbacks, in whichever order the loop runs them.
  closed_cond_.wait(lock, [this] { return closed_ == 2; });
}

void LoopSignals::OnSignal(uv_async_t* handle) {
  LoopSignals* signals = static_cast<LoopSignals*>(handle->data);
  signals->on_signal_(signals->owner_);
}

void LoopSignals::OnExit(uv_async_t* handle) {
  LoopSignals* signals = static_cast<LoopSignals*>(handle->data);
  uv_close(reinterpret_cast<uv_handle_t*>(&signals->signal_), OnClosed);
  uv_close(reinterpret_cast<uv_handle_t*>(&signals->exit_), OnClosed);
}

void LoopSignals::OnClosed(uv_handle_t* handle) {
  LoopSignals* signals = static_cast<LoopSignals*>(handle->data);
  std::lock_guard<std::mutex> lock(signals->mutex_);
  // Notified with the mutex held, so the waiter cannot return and destroy the condition variable
  // during the call.
  if (++signals->closed_ == 2) signals->closed_cond_.notify_all();
}

}  // namespace tracing
}  // namespace zelk
