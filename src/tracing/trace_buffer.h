// The controller's trace buffer: two halves of preallocated chunks, so that producers fill one
// half while the tracing thread flushes the other into the agent's writers.
#ifndef SRC_TRACING_TRACE_BUFFER_H_
#define SRC_TRACING_TRACE_BUFFER_H_

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "tracing/loop_signals.h"
#include "uv.h"
#include "v8-tracing.h"

namespace zelk {
namespace tracing {

using v8::platform::tracing::TraceBuffer;
using v8::platform::tracing::TraceBufferChunk;
using v8::platform::tracing::TraceObject;

class Agent;

class InternalTraceBuffer;

// The run of slots a thread took last: taking each slot alone costs a locked instruction on a
// counter that every producing thread shares.
struct SlotRun {
  const InternalTraceBuffer* half = nullptr;
  uint64_t generation = 0;
  uint64_t next = 0;
  uint64_t end = 0;
};

// One half. Producers take slots by counting them, without a lock, a run of them at a time that
// the thread then fills alone; a flush closes the half while it reads it, producers that come
// meanwhile wait for it, and runs taken before it are left.
class InternalTraceBuffer {
 public:
  InternalTraceBuffer(size_t max_chunks, uint32_t id, Agent* agent);
  ~InternalTraceBuffer();
  InternalTraceBuffer(const InternalTraceBuffer&) = delete;
  InternalTraceBuffer& operator=(const InternalTraceBuffer&) = delete;

  // Slots a thread takes at once.
  static constexpr uint64_t kRunSlots = 16;

  // A slot and its handle, or null when the half is full (also when producers that all saw
  // room race for its last slots); waits while the half is being flushed. The caller fills
  // the slot (TraceObject::Initialize) before anything else: a flush waits for it. Inline
  // with the claim, also where the compiler would rather call it: every event of a producer
  // that knows the buffer's type passes here.
  inline __attribute__((always_inline)) TraceObject* AddTraceEvent(uint64_t* handle);
  TraceObject* GetEventByHandle(uint64_t handle);
  // Under the flush's lock, so that a flush never writes the event out, frees or reuses its
  // slot halfway through the change; false when the handle's event is gone or not yet filled.
  bool UpdateEventDuration(uint64_t handle, int64_t timestamp, int64_t cpu_timestamp);
  // Hands every filled slot to the agent's writers, empties the half, then flushes them.
  void Flush(bool blocking);
  // Read without the lock: a guess that AddTraceEvent settles.
  bool IsFull() const { return full_.load(std::memory_order_acquire); }
  bool IsFlushing() const { return flushing_.load(std::memory_order_acquire); }

 private:
  // Added to the count of taken slots while a flush reads the half: every slot is past the end.
  static constexpr uint64_t kClosed = uint64_t{1} << 62;

  // The run of slots the thread took last; trivial, with its initializer in sight: reached
  // without a call that checks it is made.
  static inline thread_local SlotRun this_thread_run;

  // Takes a run of slots for the calling thread; false when full.
  __attribute__((noinline)) bool TakeRun();
  // Claims a slot of a run of `generation` for its producer; false when a flush freed it
  // since.
  inline bool Claim(uint64_t slot, uint64_t generation);
  // On a flush: hands a claimed slot, once filled, to the agent and frees every slot in
  // `generation`.
  void WriteOut(uint64_t slot, uint64_t generation);
  // The chunk of a taken slot when no producer has made it yet: made now, unless another
  // producer's comes first.
  __attribute__((noinline)) TraceBufferChunk* MakeChunk(size_t chunk_index);
  inline uint64_t MakeHandle(size_t chunk_index, uint32_t chunk_seq, size_t event_index) const;
  // The event of a handle while the half is not being flushed.
  TraceObject* FindEvent(uint64_t handle) const;
  void ExtractHandle(uint64_t handle, uint32_t* buffer_id, size_t* chunk_index, uint32_t* chunk_seq,
                     size_t* event_index) const;

  // Slots taken since the last flush (more than there are once producers find the half full).
  std::atomic<uint64_t> taken_{0};

  std::mutex flush_mutex_;
  std::atomic<bool> flushing_{false};
  std::atomic<bool> full_{false};
  const size_t max_chunks_;
  const uint64_t capacity_;
  Agent* const agent_;
  const std::unique_ptr<std::atomic<TraceBufferChunk*>[]> chunks_;
  std::atomic<uint32_t> next_chunk_seq_{1};
  // Per slot: the generation it was last freed in, shifted left once, and kClaimed while a
  // producer holds it. A producer claims a slot only with a run of that generation or a later
  // one, so that one whose run a flush went by never writes into a slot handed out again.
  static constexpr uint64_t kClaimed = 1;
  std::atomic<uint64_t>* const claims_;
  // Changes with each flush: a thread's run belongs to the generation it was taken in.
  std::atomic<uint64_t> generation_;
  const uint32_t id_;
};

// Final, so that a caller holding its type (the agent's controller) takes a slot without a
// virtual call.
class ZelkTraceBuffer final : public TraceBuffer {
 public:
  ZelkTraceBuffer(size_t max_chunks, Agent* agent, uv_loop_t* tracing_loop);
  ~ZelkTraceBuffer() override;

  TraceObject* AddTraceEvent(uint64_t* handle) override { return AddTraceEventInline(handle); }
  // The current half inline, also where the compiler would rather call it; switching halves
  // and counting drops out of line.
  inline __attribute__((always_inline)) TraceObject* AddTraceEventInline(uint64_t* handle) {
    InternalTraceBuffer* current = current_buf_.load();
    if (!current->IsFull()) {
      if (TraceObject* event = current->AddTraceEvent(handle)) return event;
    }
    return AddTraceEventToAnyHalf(handle);
  }
  // Both look in the half the handle names, which need not be the current one.
  TraceObject* GetEventByHandle(uint64_t handle) override;
  void UpdateEventDuration(uint64_t handle, int64_t timestamp, int64_t cpu_timestamp) override;
  // Both halves, blocking.
  bool Flush() override;

 private:
  // When the current half is full or filled meanwhile.
  __attribute__((noinline)) TraceObject* AddTraceEventToAnyHalf(uint64_t* handle);
  bool TryLoadAvailableBuffer();
  InternalTraceBuffer* HalfOf(uint64_t handle) { return (handle & 1) == 0 ? &buffer1_ : &buffer2_; }
  // On the tracing thread: flushes the halves that filled.
  static void NonBlockingFlushSignalCb(void* buffer);

  std::atomic<InternalTraceBuffer*> current_buf_;
  InternalTraceBuffer buffer1_;
  InternalTraceBuffer buffer2_;
  LoopSignals flush_signals_;
};

inline uint64_t InternalTraceBuffer::MakeHandle(size_t chunk_index, uint32_t chunk_seq,
                                                size_t event_index) const {
  return ((static_cast<uint64_t>(chunk_seq) * max_chunks_ + chunk_index) *
              TraceBufferChunk::kChunkSize +
          event_index) *
             2 +
         id_;
}

inline bool InternalTraceBuffer::Claim(uint64_t slot, uint64_t generation) {
  uint64_t word = claims_[slot].load(std::memory_order_relaxed);
  // Freed by a flush after the run was taken: the run is stale.
  if ((word & kClaimed) != 0 || (word >> 1) > generation) return false;
  return claims_[slot].compare_exchange_strong(
      word, (generation << 1) | kClaimed, std::memory_order_acquire, std::memory_order_relaxed);
}

inline __attribute__((always_inline)) TraceObject* InternalTraceBuffer::AddTraceEvent(
    uint64_t* handle) {
  SlotRun& run = this_thread_run;
  uint64_t slot;
  while (true) {
    if (run.half == this && run.next < run.end &&
        run.generation == generation_.load(std::memory_order_acquire)) {
      slot = run.next++;
      if (Claim(slot, run.generation)) break;
      run.half = nullptr;  // stale: a flush went by
      continue;
    }
    if (!TakeRun()) {
      *handle = 0;
      return nullptr;
    }
  }
  // Full once its last slot is used, not when the last run is taken: the thread that took it
  // fills it first.
  if (slot == capacity_ - 1) full_.store(true, std::memory_order_release);
  const size_t chunk_index = static_cast<size_t>(slot / TraceBufferChunk::kChunkSize);
  const size_t event_index = static_cast<size_t>(slot % TraceBufferChunk::kChunkSize);
  TraceBufferChunk* chunk = chunks_[chunk_index].load(std::memory_order_acquire);
  if (chunk == nullptr) chunk = MakeChunk(chunk_index);
  TraceObject* event = &chunk->GetEventAt(event_index);
  event->Clear();
  *handle = MakeHandle(chunk_index, chunk->seq(), event_index);
  return event;
}

}  // namespace tracing
}  // namespace zelk

#endif  // SRC_TRACING_TRACE_BUFFER_H_
