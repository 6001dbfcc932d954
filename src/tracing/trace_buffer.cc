#include "tracing/trace_buffer.h"

#include <cinttypes>
#include <cstdio>

#include "core/util.h"
#include "tracing/agent.h"

namespace zelk {
namespace tracing {

namespace {
constexpr size_t kChunkSize = TraceBufferChunk::kChunkSize;
}  // namespace

InternalTraceBuffer::InternalTraceBuffer(size_t max_chunks, uint32_t id, Agent* agent)
    : max_chunks_(max_chunks), agent_(agent), chunks_(max_chunks), id_(id) {}

TraceObject* InternalTraceBuffer::AddTraceEvent(uint64_t* handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (total_chunks_ == 0 || chunks_[total_chunks_ - 1]->IsFull()) {
    // Producers that all saw room may outnumber it: the half never grows past its array.
    if (total_chunks_ == max_chunks_) {
      *handle = 0;
      return nullptr;
    }
    std::unique_ptr<TraceBufferChunk>& chunk = chunks_[total_chunks_++];
    if (chunk) {
      chunk->Reset(current_chunk_seq_++);
    } else {
      chunk.reset(new TraceBufferChunk(current_chunk_seq_++));
    }
  }
  TraceBufferChunk* chunk = chunks_[total_chunks_ - 1].get();
  size_t event_index;
  TraceObject* event = chunk->AddTraceEvent(&event_index);
  *handle = MakeHandle(total_chunks_ - 1, chunk->seq(), event_index);
  if (total_chunks_ == max_chunks_ && chunk->IsFull()) full_.store(true, std::memory_order_release);
  return event;
}

TraceObject* InternalTraceBuffer::GetEventByHandle(uint64_t handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (handle == 0) return nullptr;
  uint32_t buffer_id;
  size_t chunk_index;
  uint32_t chunk_seq;
  size_t event_index;
  ExtractHandle(handle, &buffer_id, &chunk_index, &chunk_seq, &event_index);
  if (buffer_id != id_ || chunk_index >= total_chunks_) return nullptr;
  TraceBufferChunk* chunk = chunks_[chunk_index].get();
  // Reused since: the handle's event is gone.
  if (chunk->seq() != chunk_seq || event_index >= chunk->size()) return nullptr;
  return &chunk->GetEventAt(event_index);
}

void InternalTraceBuffer::Flush(bool blocking) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (total_chunks_ > 0) {
      flushing_.store(true, std::memory_order_release);
      for (size_t i = 0; i < total_chunks_; i++) {
        TraceBufferChunk* chunk = chunks_[i].get();
        for (size_t j = 0; j < chunk->size(); j++) {
          TraceObject& event = chunk->GetEventAt(j);
          // A slot another thread has taken and not filled yet.
          if (event.name() != nullptr) agent_->AppendTraceEvent(&event);
        }
      }
      total_chunks_ = 0;
      full_.store(false, std::memory_order_release);
      flushing_.store(false, std::memory_order_release);
    }
  }
  agent_->Flush(blocking);
}

uint64_t InternalTraceBuffer::MakeHandle(size_t chunk_index, uint32_t chunk_seq,
                                         size_t event_index) const {
  return ((static_cast<uint64_t>(chunk_seq) * max_chunks_ + chunk_index) * kChunkSize +
          event_index) *
             2 +
         id_;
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

TraceObject* ZelkTraceBuffer::AddTraceEvent(uint64_t* handle) {
  // A half that filled between the test and the insertion: the other one gets a chance.
  for (int attempt = 0; attempt < 2; attempt++) {
    if (!TryLoadAvailableBuffer()) break;
    TraceObject* event = current_buf_.load()->AddTraceEvent(handle);
    if (event != nullptr) return event;
  }
  *handle = 0;
  dropped_.fetch_add(1, std::memory_order_relaxed);
  return nullptr;
}

TraceObject* ZelkTraceBuffer::GetEventByHandle(uint64_t handle) {
  return current_buf_.load()->GetEventByHandle(handle);
}

bool ZelkTraceBuffer::Flush() {
  buffer1_.Flush(true);
  buffer2_.Flush(true);
  const uint64_t dropped = dropped_.exchange(0);
  if (dropped > 0) {
    fprintf(stderr, "%" PRIu64 " trace events were dropped: the trace buffer was full\n", dropped);
  }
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
