#include "tracing/trace_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "core/util.h"
#include "tracing/agent.h"

namespace zelk {
namespace tracing {

namespace {
constexpr size_t kChunkSize = TraceBufferChunk::kChunkSize;

// Generations are unique in the process: a half made where a deleted one was does not take
// over the runs taken from that one.
std::atomic<uint64_t> generations{1};
}  // namespace

InternalTraceBuffer::InternalTraceBuffer(size_t max_chunks, uint32_t id, Agent* agent)
    : max_chunks_(max_chunks),
      capacity_(max_chunks * kChunkSize),
      agent_(agent),
      chunks_(new std::atomic<TraceBufferChunk*>[max_chunks]),
      // Zero pages until used: a half is mostly far from full.
      claims_(static_cast<std::atomic<uint64_t>*>(calloc(capacity_, sizeof(uint64_t)))),
      generation_(generations.fetch_add(1, std::memory_order_relaxed)),
      id_(id) {
  CHECK_NOT_NULL(claims_);
  for (size_t i = 0; i < max_chunks_; i++) chunks_[i].store(nullptr, std::memory_order_relaxed);
}

InternalTraceBuffer::~InternalTraceBuffer() {
  free(claims_);
  for (size_t i = 0; i < max_chunks_; i++) delete chunks_[i].load(std::memory_order_acquire);
}

TraceBufferChunk* InternalTraceBuffer::MakeChunk(size_t chunk_index) {
  TraceBufferChunk* chunk = nullptr;
  std::unique_ptr<TraceBufferChunk> made(new TraceBufferChunk(next_chunk_seq_.fetch_add(1)));
  if (chunks_[chunk_index].compare_exchange_strong(chunk, made.get(), std::memory_order_acq_rel))
    return made.release();
  return chunk;  // another producer's
}

bool InternalTraceBuffer::TakeRun() {
  SlotRun& run = this_thread_run;
  uint64_t generation;
  uint64_t first;
  while (true) {
    // Read first: a flush between the two leaves the run marked with the older generation,
    // and its slots refuse it.
    generation = generation_.load(std::memory_order_acquire);
    first = taken_.fetch_add(kRunSlots, std::memory_order_acq_rel);
    if (first < kClosed) break;
    // A flush reads the half: wait for it to end, as on a lock, and take a run afresh.
    { std::lock_guard<std::mutex> flushed(flush_mutex_); }
  }
  if (first >= capacity_) {
    // Producers that all saw room may outnumber it: the half never grows past its chunks.
    full_.store(true, std::memory_order_release);
    run.half = nullptr;
    return false;
  }
  run = {this, generation, first, std::min(first + kRunSlots, capacity_)};
  return true;
}

TraceObject* InternalTraceBuffer::GetEventByHandle(uint64_t handle) {
  return FindEvent(handle);
}

bool InternalTraceBuffer::UpdateEventDuration(uint64_t handle, int64_t timestamp,
                                              int64_t cpu_timestamp) {
  std::lock_guard<std::mutex> lock(flush_mutex_);
  TraceObject* event = FindEvent(handle);
  // A slot taken by another thread that has not filled it yet is not the handle's event.
  if (event == nullptr || event->name() == nullptr) return false;
  event->UpdateDuration(timestamp, cpu_timestamp);
  return true;
}

TraceObject* InternalTraceBuffer::FindEvent(uint64_t handle) const {
  if (handle == 0) return nullptr;
  uint32_t buffer_id;
  size_t chunk_index;
  uint32_t chunk_seq;
  size_t event_index;
  ExtractHandle(handle, &buffer_id, &chunk_index, &chunk_seq, &event_index);
  if (buffer_id != id_ || chunk_index >= max_chunks_) return nullptr;
  // Not while a flush reads the half, nor past the slots taken.
  const uint64_t taken = taken_.load(std::memory_order_acquire);
  if (taken >= kClosed || chunk_index * kChunkSize + event_index >= taken) return nullptr;
  TraceBufferChunk* chunk = chunks_[chunk_index].load(std::memory_order_acquire);
  // Reused since: the handle's event is gone.
  if (chunk == nullptr || chunk->seq() != chunk_seq) return nullptr;
  return &chunk->GetEventAt(event_index);
}

void InternalTraceBuffer::WriteOut(uint64_t slot, uint64_t generation) {
  std::atomic<uint64_t>& claim = claims_[slot];
  uint64_t word = claim.load(std::memory_order_acquire);
  // Free: freed anew, so that a producer with a run from before takes it no more.
  while ((word & kClaimed) == 0) {
    if (claim.compare_exchange_weak(word, generation << 1, std::memory_order_acq_rel,
                                    std::memory_order_acquire))
      return;
  }
  // Claimed: its producer is filling it or has, and never leaves it unfilled.
  TraceBufferChunk* chunk;
  while ((chunk = chunks_[slot / kChunkSize].load(std::memory_order_acquire)) == nullptr)
    std::this_thread::yield();
  TraceObject& event = chunk->GetEventAt(slot % kChunkSize);
  while (event.name() == nullptr) std::this_thread::yield();
  agent_->AppendTraceEvent(&event);
  // A slot claimed next time is not mistaken for this one before its producer clears it.
  event.Clear();
  claim.store(generation << 1, std::memory_order_release);
}

void InternalTraceBuffer::Flush(bool blocking) {
  {
    std::lock_guard<std::mutex> lock(flush_mutex_);
    const uint64_t taken = std::min(taken_.exchange(kClosed, std::memory_order_acq_rel), capacity_);
    // Runs taken before are left: their slots are freed in the new generation, which refuses
    // them.
    const uint64_t generation = generations.fetch_add(1, std::memory_order_relaxed);
    generation_.store(generation, std::memory_order_release);
    if (taken > 0) {
      flushing_.store(true, std::memory_order_release);
      for (uint64_t slot = 0; slot < taken; slot++) WriteOut(slot, generation);
      // Handles of the events written out no longer find them.
      for (uint64_t i = 0; i * kChunkSize < taken; i++) {
        TraceBufferChunk* chunk = chunks_[i].load(std::memory_order_acquire);
        if (chunk != nullptr) chunk->Reset(next_chunk_seq_.fetch_add(1));
      }
      flushing_.store(false, std::memory_order_release);
    }
    // Also when nothing was taken: a producer that found the half full before the last flush
    // may have said so only after it, and as no flush of an empty half cleared the mark, the
    // half was passed over for good (events dropped while the other one is flushed).
    full_.store(false, std::memory_order_release);
    taken_.store(0, std::memory_order_release);
  }
  agent_->Flush(blocking);
}

void InternalTraceBuffer::ExtractHandle(uint64_t handle, uint32_t* buffer_id, size_t* chunk_index,
                                        uint32_t* chunk_seq, size_t* event_index) const {
  *buffer_id = static_cast<uint32_t>(handle & 1);
  handle >>= 1;
  *chunk_seq = static_cast<uint32_t>(handle / (max_chunks_ * kChunkSize));
  const uint64_t rest = handle % (max_chunks_ * kChunkSize);
  *chunk_index = static_cast<size_t>(rest / kChunkSize);
  *event_index = static_cast<size_t>(rest % kChunkSize);
}

ZelkTraceBuffer::ZelkTraceBuffer(size_t max_chunks, Agent* agent, uv_loop_t* tracing_loop)
    : current_buf_(&buffer1_), buffer1_(max_chunks, 0, agent), buffer2_(max_chunks, 1, agent) {
  flush_signals_.Init(tracing_loop, NonBlockingFlushSignalCb, this);
}

ZelkTraceBuffer::~ZelkTraceBuffer() {
  flush_signals_.CloseAndWait();
}

TraceObject* ZelkTraceBuffer::AddTraceEventToAnyHalf(uint64_t* handle) {
  // A half that filled between the test and the insertion: the other one gets a chance.
  for (int attempt = 0; attempt < 2; attempt++) {
    if (!TryLoadAvailableBuffer()) break;
    TraceObject* event = current_buf_.load()->AddTraceEvent(handle);
    if (event != nullptr) return event;
  }
  // Dropped without a word: the application's standard error is not the tracer's to write.
  *handle = 0;
  return nullptr;
}

TraceObject* ZelkTraceBuffer::GetEventByHandle(uint64_t handle) {
  return HalfOf(handle)->GetEventByHandle(handle);
}

void ZelkTraceBuffer::UpdateEventDuration(uint64_t handle, int64_t timestamp,
                                          int64_t cpu_timestamp) {
  HalfOf(handle)->UpdateEventDuration(handle, timestamp, cpu_timestamp);
}

bool ZelkTraceBuffer::Flush() {
  buffer1_.Flush(true);
  buffer2_.Flush(true);
  return true;
}

bool ZelkTraceBuffer::TryLoadAvailableBuffer() {
  InternalTraceBuffer* current = current_buf_.load();
  if (!current->IsFull()) return true;
  flush_signals_.Send();
  InternalTraceBuffer* other = current == &buffer1_ ? &buffer2_ : &buffer1_;
  if (other->IsFull()) return false;
  current_buf_.store(other);
  return true;
}

void ZelkTraceBuffer::NonBlockingFlushSignalCb(void* data) {
  ZelkTraceBuffer* buffer = static_cast<ZelkTraceBuffer*>(data);
  for (InternalTraceBuffer* half : {&buffer->buffer1_, &buffer->buffer2_}) {
    if (half->IsFull() && !half->IsFlushing()) half->Flush(false);
  }
}

}  // namespace tracing
}  // namespace zelk
