// SharedArrayBuffer memory shared between threads: once a buffer is first posted, its memory
// leaves the engine's management and belongs to a reference-counted record. Messages in flight
// hold references, and so does every isolate that has a buffer over the memory, through a
// hidden partner object attached to that buffer.
#ifndef SRC_WORKER_SHAREDARRAYBUFFER_METADATA_H_
#define SRC_WORKER_SHAREDARRAYBUFFER_METADATA_H_

#include <memory>

#include "v8.h"

namespace zelk {

class Environment;

namespace worker {

class SharedArrayBufferMetadata;
using SharedArrayBufferMetadataReference = std::shared_ptr<SharedArrayBufferMetadata>;

class SharedArrayBufferMetadata : public std::enable_shared_from_this<SharedArrayBufferMetadata> {
 public:
  // The record of `source` (made and attached on the first call); null with an exception
  // pending when the buffer is externalised by someone else or the partner cannot be made.
  static SharedArrayBufferMetadataReference ForSharedArrayBuffer(
      Environment* env, v8::Local<v8::Context> context, v8::Local<v8::SharedArrayBuffer> source);

  // A buffer of the current isolate over the memory; empty when its partner cannot be made.
  v8::MaybeLocal<v8::SharedArrayBuffer> GetSharedArrayBuffer(Environment* env,
                                                             v8::Local<v8::Context> context);

  // Gives the memory back through the contents' own deleter: it is the engine's memory.
  ~SharedArrayBufferMetadata();

  SharedArrayBufferMetadata(const SharedArrayBufferMetadata&) = delete;
  SharedArrayBufferMetadata& operator=(const SharedArrayBufferMetadata&) = delete;

  void* data() const { return contents_.Data(); }
  size_t size() const { return contents_.ByteLength(); }

 private:
  explicit SharedArrayBufferMetadata(const v8::SharedArrayBuffer::Contents& contents);

  // Attaches a partner holding a new reference to this record to `target`.
  v8::Maybe<bool> AssignToSharedArrayBuffer(Environment* env, v8::Local<v8::Context> context,
                                            v8::Local<v8::SharedArrayBuffer> target);

  const v8::SharedArrayBuffer::Contents contents_;
};

}  // namespace worker
}  // namespace zelk

#endif  // SRC_WORKER_SHAREDARRAYBUFFER_METADATA_H_
