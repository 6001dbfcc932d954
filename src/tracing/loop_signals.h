// A signal that wakes the tracing thread for an object's work, and the closing of that signal
// when the object goes, which another thread asks for and waits on.
#ifndef SRC_TRACING_LOOP_SIGNALS_H_
#define SRC_TRACING_LOOP_SIGNALS_H_

#include <condition_variable>
#include <mutex>

#include "uv.h"

namespace zelk {
namespace tracing {

class LoopSignals {
 public:
  typedef void (*Callback)(void* owner);

  LoopSignals() = default;
  LoopSignals(const LoopSignals&) = delete;
  LoopSignals& operator=(const LoopSignals&) = delete;

  // On the loop's thread, or before any thread runs the loop: `on_signal(owner)` runs on the
  // loop for each Send (several sends may come as one).
  void Init(uv_loop_t* loop, Callback on_signal, void* owner);
  bool initialized() const { return initialized_; }
  // From any thread; false once the signal is closing.
  bool Send();
  // From a thread other than the loop's: returns once both handles are closed, after which
  // the loop never touches them again.
  void CloseAndWait();

 private:
  static void OnSignal(uv_async_t* handle);
  static void OnExit(uv_async_t* handle);
  static void OnClosed(uv_handle_t* handle);

  uv_async_t signal_;
  uv_async_t exit_;
  Callback on_signal_ = nullptr;
  void* owner_ = nullptr;
  bool initialized_ = false;
  std::mutex mutex_;
  std::condition_variable closed_cond_;
  int closed_ = 0;
};

}  // namespace tracing
}  // namespace zelk

#endif  // SRC_TRACING_LOOP_SIGNALS_H_
