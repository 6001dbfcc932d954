// A heap snapshot as a script object (not part of V8's interface), for the runtime's testing
// aids: what JSON.parse makes of HeapSnapshot::Serialize's text, built without the text, which
// for a large heap would take longer to parse than the snapshot took to make.
#ifndef ZELK_ENGINE_HEAP_H_
#define ZELK_ENGINE_HEAP_H_

#include "v8.h"

namespace v8 {
namespace zelk_ext {

// {snapshot: {meta, node_count, edge_count, trace_function_count}, nodes, edges,
// trace_function_infos, trace_tree, samples, locations, strings} in `context`.
MaybeLocal<Object> HeapSnapshotToObject(Local<Context> context, const HeapSnapshot* snapshot);

}  // namespace zelk_ext
}  // namespace v8

#endif  // ZELK_ENGINE_HEAP_H_
