// Memory arrangements between the runtime and the engine (not part of V8's interface).
#ifndef ZELK_ENGINE_MEMORY_H_
#define ZELK_ENGINE_MEMORY_H_

namespace v8 {
class Isolate;
namespace zelk_ext {

// The isolate's ArrayBuffer::Allocator takes its memory from malloc and gives it back with
// free, as the engine does: a buffer made over its memory then belongs to the engine outright,
// which frees it and counts it towards its own collection schedule (incremental, by the
// memory it holds), with no bookkeeping of the layer's per buffer.
void SetAllocatorUsesMalloc(Isolate* isolate);

}  // namespace zelk_ext
}  // namespace v8

#endif  // ZELK_ENGINE_MEMORY_H_
