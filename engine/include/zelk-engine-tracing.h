// The producer's side of the trace-event controller: how a thread marks itself inside the
// controller's buffer while it fills a slot. Inline here, not in the controller's own file,
// so that a controller that knows its buffer's type (the runtime's) adds an event without a
// call per layer: the marks are a load and two stores, cheaper than a call to reach them.
#ifndef ZELK_ENGINE_ZELK_ENGINE_TRACING_H_
#define ZELK_ENGINE_ZELK_ENGINE_TRACING_H_

#include <atomic>

#include "v8-tracing.h"

namespace v8 {
namespace platform {
namespace tracing {
namespace producers {

// A producer marks itself inside a buffer with a store to a word of its own thread; the rare
// replacement of a buffer waits until no thread's mark is up. A counter that every producer
// adds to would cost each event two locked instructions on one cache line that all threads
// share. The marks need the producer's store ordered before its reading of the buffer: the
// replacing side forces that order on every thread at once with membarrier(), so that a
// producer needs no fence of its own; without membarrier each producer fences.
struct ProducerMark {
  // Listed among every thread's marks, under the list's lock.
  ProducerMark();
  ~ProducerMark();
  ProducerMark(const ProducerMark&) = delete;
  ProducerMark& operator=(const ProducerMark&) = delete;

  // How many buffer uses of the thread are open (nested ones count).
  std::atomic<int> depth{0};
  ProducerMark* prev = nullptr;
  ProducerMark* next = nullptr;
};

// The thread's mark once made. A plain pointer with a constant initializer: a thread-local
// object with a destructor, or one whose initializer the reader cannot see, is reached
// through a call that checks whether it is made yet.
inline thread_local ProducerMark* this_thread_mark = nullptr;

// Makes and lists the thread's mark on first use.
ProducerMark* MakeThisThreadMark();

inline ProducerMark* ThisThreadMark() {
  ProducerMark* mark = this_thread_mark;
  return mark != nullptr ? mark : MakeThisThreadMark();
}

// Set once the process may use expedited membarrier; reset only when the system refuses the
// barrier after granting it (producers then fence).
inline std::atomic<bool> expedited_barrier{false};

// The producer's half: its mark before its reading of the buffer.
inline void LightBarrier() {
  if (expedited_barrier.load(std::memory_order_relaxed)) {
    std::atomic_signal_fence(std::memory_order_seq_cst);
  } else {
    std::atomic_thread_fence(std::memory_order_seq_cst);
  }
}

}  // namespace producers

// Holds the controller's buffer for one producer: Initialize deletes a replaced buffer only
// once no producer that may have read it is inside.
class TracingController::BufferUse {
 public:
  explicit BufferUse(TracingController* controller)
      : mark_(producers::ThisThreadMark()), depth_(mark_->depth.load(std::memory_order_relaxed)) {
    mark_->depth.store(depth_ + 1, std::memory_order_relaxed);
    producers::LightBarrier();
    buffer_ = controller->trace_buffer_.load(std::memory_order_acquire);
  }
  ~BufferUse() { mark_->depth.store(depth_, std::memory_order_release); }
  BufferUse(const BufferUse&) = delete;
  BufferUse& operator=(const BufferUse&) = delete;

  TraceBuffer* get() const { return buffer_; }

 private:
  producers::ProducerMark* const mark_;
  const int depth_;
  TraceBuffer* buffer_;
};

}  // namespace tracing
}  // namespace platform
}  // namespace v8

#endif  // ZELK_ENGINE_ZELK_ENGINE_TRACING_H_
