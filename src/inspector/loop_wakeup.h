#ifndef SRC_INSPECTOR_LOOP_WAKEUP_H_
#define SRC_INSPECTOR_LOOP_WAKEUP_H_

#include <uv.h>

namespace zelk {
namespace inspector {

// Wakes a libuv loop from any thread: an eventfd that the loop watches. The inspector's queues
// use it in place of an async handle, whose woken loop spins until the sender's system call has
// returned: a round trip between the IO thread and the main thread would pay that twice.
class LoopWakeup {
 public:
  typedef void (*Callback)(void* data);

  // On the loop's thread. `callback(data)` runs on the loop after one or more Send calls. An
  // unreferenced wake-up never keeps the loop alive.
  LoopWakeup(uv_loop_t* loop, Callback callback, void* data, bool referenced);
  LoopWakeup(const LoopWakeup&) = delete;
  LoopWakeup& operator=(const LoopWakeup&) = delete;

  // Any thread, until Close.
  void Send();

  // On the loop's thread: no callback runs after it; `closed(data)` runs, and the wake-up frees
  // itself, once the loop has closed its handle.
  void Close(Callback closed);

 private:
  ~LoopWakeup() = default;
  static void OnReadable(uv_poll_t* poll, int status, int events);

  uv_poll_t poll_;
  int fd_;
  Callback callback_;
  Callback closed_ = nullptr;
  void* data_;
};

}  // namespace inspector
}  // namespace zelk

#endif  // SRC_INSPECTOR_LOOP_WAKEUP_H_
