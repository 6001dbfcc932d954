// Shared between the ArrayBuffer and view files.
#ifndef ZELK_ENGINE_ARRAY_BUFFER_INTERNAL_H_
#define ZELK_ENGINE_ARRAY_BUFFER_INTERNAL_H_

#include <js/ArrayBuffer.h>
#include <js/SharedArrayBuffer.h>
#include <js/experimental/TypedData.h>

#include "api_internal.h"

namespace v8 {
namespace internal {

// The data of an ArrayBuffer or SharedArrayBuffer (stable: see array_buffer.cc).
void* ArrayBufferData(JSObject* buffer);
// A buffer over `data`, freed through `allocator` when it dies (null: never freed here).
// Memory freed here counts as the isolate's external memory while the buffer owns it.
JSObject* NewBufferOver(IsolateImpl* isolate, void* data, size_t length,
                        ArrayBuffer::Allocator* allocator);

}  // namespace internal
}  // namespace v8

#endif  // ZELK_ENGINE_ARRAY_BUFFER_INTERNAL_H_
