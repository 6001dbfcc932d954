#include "inspector/loop_wakeup.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "core/util.h"

namespace zelk {
namespace inspector {

LoopWakeup::LoopWakeup(uv_loop_t* loop, Callback callback, void* data, bool referenced)
    : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), callback_(callback), data_(data) {
  CHECK_GE(fd_, 0);
  CHECK_EQ(0, uv_poll_init(loop, &poll_, fd_));
  poll_.data = this;
  CHECK_EQ(0, uv_poll_start(&poll_, UV_READABLE, OnReadable));
  if (!referenced) uv_unref(reinterpret_cast<uv_handle_t*>(&poll_));
}

void LoopWakeup::Send() {
  const uint64_t one = 1;
  ssize_t written;
  do {
    written = write(fd_, &one, sizeof(one));
  } while (written < 0 && errno == EINTR);
  // EAGAIN: the counter is full, so a wake-up is pending anyway.
  CHECK(written == sizeof(one) || errno == EAGAIN);
}

void LoopWakeup::OnReadable(uv_poll_t* poll, int status, int events) {
  LoopWakeup* wakeup = static_cast<LoopWakeup*>(poll->data);
  // Cleared before the callback looks at its queue, so that a Send after that look wakes the
  // loop again.
  uint64_t count;
  while (read(wakeup->fd_, &count, sizeof(count)) < 0 && errno == EINTR) {
  }
  wakeup->callback_(wakeup->data_);
}

void LoopWakeup::Close(Callback closed) {
  closed_ = closed;
  uv_close(reinterpret_cast<uv_handle_t*>(&poll_), [](uv_handle_t* handle) {
    LoopWakeup* wakeup = static_cast<LoopWakeup*>(handle->data);
    close(wakeup->fd_);
    if (wakeup->closed_ != nullptr) wakeup->closed_(wakeup->data_);
    delete wakeup;
  });
}

}  // namespace inspector
}  // namespace zelk
