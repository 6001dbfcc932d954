// Shared between the ArrayBuffer and view files.
#ifndef ZELK_ENGINE_ARRAY_BUFFER_INTERNAL_H_
#define ZELK_ENGINE_ARRAY_BUFFER_INTERNAL_H_

#include <js/ArrayBuffer.h>
#include <js/SharedArrayBuffer.h>
#include <js/experimental/TypedData.h>

#include "api-internal.h"

namespace v8 {
namespace internal {

// The data of an ArrayBuffer or SharedArrayBuffer (stable: see array_buffer.cc).
void* ArrayBufferData(JSObject* buffer);
// A buffer over `data`, freed through `allocator` when it dies (null: never freed here).
// Memory the engine is to free counts towards collections, as V8 counts its backing stores:
// much of it since the last collection starts one, so that dead buffers give it back.
JSObject* NewBufferOver(JSContext* cx, void* data, size_t length,
                        ArrayBuffer::Allocator* allocator);
// Where the next collection for buffer memory starts, from what is alive after this one.
void NoteBuffersAfterGC(IsolateImpl* isolate);

}  // namespace internal
}  // namespace v8

#endif  // ZELK_ENGINE_ARRAY_BUFFER_INTERNAL_H_
