// HeapProfiler.takeHeapSnapshot: the layer's snapshot, serialised straight into a session as
// HeapProfiler.addHeapSnapshotChunk notifications, after its progress.
#ifndef ZELK_ENGINE_DEBUGGER_HEAP_SNAPSHOT_STREAM_H_
#define ZELK_ENGINE_DEBUGGER_HEAP_SNAPSHOT_STREAM_H_

#include "../api_internal.h"

namespace v8 {
namespace internal {
namespace debugger {

class Backend;

// False when no snapshot could be taken.
bool StreamHeapSnapshot(Backend* backend, int session_id, bool report_progress);

}  // namespace debugger
}  // namespace internal
}  // namespace v8

#endif  // ZELK_ENGINE_DEBUGGER_HEAP_SNAPSHOT_STREAM_H_
