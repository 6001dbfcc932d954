// The request classes that join a stream request with its async wrapper.
#ifndef SRC_STREAM_BASE_INL_H_
#define SRC_STREAM_BASE_INL_H_

#include "async_wrap-inl.h"
#include "memory_tracker.h"
#include "req_wrap-inl.h"
#include "stream_base.h"

namespace zelk {

// Both bases get the same script object: the request half ties it to the stream, while the async
// half adds the stream's environment and the provider type for async hooks.
template <typename OtherBase>
SimpleShutdownWrap<OtherBase>::SimpleShutdownWrap(StreamBase* stream,
                                                  v8::Local<v8::Object> req_wrap_obj)
    : ShutdownWrap(stream, req_wrap_obj),
      OtherBase(stream->stream_env(), req_wrap_obj, AsyncWrap::PROVIDER_SHUTDOWNWRAP) {}

template <typename OtherBase>
void SimpleShutdownWrap<OtherBase>::MemoryInfo(MemoryTracker* tracker) const {
  tracker->TrackThis(this, sizeof(*this));
}

template <typename OtherBase>
SimpleWriteWrap<OtherBase>::SimpleWriteWrap(StreamBase* stream, v8::Local<v8::Object> req_wrap_obj)
    : WriteWrap(stream, req_wrap_obj),
      OtherBase(stream->stream_env(), req_wrap_obj, AsyncWrap::PROVIDER_WRITEWRAP) {}

template <typename OtherBase>
void SimpleWriteWrap<OtherBase>::MemoryInfo(MemoryTracker* tracker) const {
  tracker->TrackThis(this, sizeof(*this));
  // The storage is a separate block that sizeof(*this) does not count, so it is reported on its
  // own, and only when its recorded size is above zero.
  if (storage_size() > 0) tracker->TrackFieldWithSize("storage", storage_size());
}

}  // namespace zelk

#endif  // SRC_STREAM_BASE_INL_H_
