// Memory arrangements between the runtime and the engine (not part of V8's interface).
#ifndef ZELK_ENGINE_MEMORY_H_
#define ZELK_ENGINE_MEMORY_H_

#include <cstddef>

#include "v8.h"

namespace v8 {
namespace zelk_ext {

// The isolate's ArrayBuffer::Allocator takes its memory from malloc and gives it back with
// free, as the engine does: a buffer made over its memory then belongs to the engine outright,
// which frees it and counts it towards its own collection schedule (incremental, by the
// memory it holds), with no bookkeeping of the layer's per buffer.
void SetAllocatorUsesMalloc(Isolate* isolate);

// The most bytes a view made here keeps inside its own object, with no ArrayBuffer until one is
// asked for: such a view dies with the minor collection that finds it unreachable. Longer views
// made here get an ArrayBuffer at once, whose memory only a full collection frees.
size_t MaxInlineViewBytes();

// A Uint8Array in the current context holding a copy of `length` bytes at `data`, with
// `prototype` when that is not empty.
MaybeLocal<Uint8Array> NewUint8ArrayCopy(Isolate* isolate, Local<Object> prototype,
                                         const void* data, size_t length);

// The bytes of `view` where they are now, without giving it an ArrayBuffer (null when it has
// none). Good only until the next call that may allocate or run script, which may move them.
void* ViewDataUntilNextAllocation(Local<ArrayBufferView> view);

// Copies `length` bytes at `data` to the start of `view`, at most its byte length, without
// giving the view an ArrayBuffer (which would move its bytes into a new one); the count copied.
// Views that script makes itself without a buffer (`new Uint8Array(n)` once compiled) keep
// their bytes apart from the object, and a minor collection frees those with it at any length.
size_t CopyIntoView(Local<ArrayBufferView> view, const void* data, size_t length);

}  // namespace zelk_ext
}  // namespace v8

#endif  // ZELK_ENGINE_MEMORY_H_
