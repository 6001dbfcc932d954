// A taken heap snapshot as the walk leaves it (engine/src/heap_snapshot.cc) for its two outputs,
// the JSON text and the script object (engine/src/heap_snapshot_output.cc).
#ifndef ZELK_ENGINE_HEAP_SNAPSHOT_INTERNAL_H_
#define ZELK_ENGINE_HEAP_SNAPSHOT_INTERNAL_H_

#include <cstdint>
#include <string>
#include <vector>

namespace v8 {
namespace internal {

struct HeapProfilerState;

// Node and edge types, numbered as the format's type lists name them.
enum SnapshotNodeType : uint8_t {
  kHiddenNode,
  kArrayNode,
  kStringNode,
  kObjectNode,
  kCodeNode,
  kClosureNode,
  kRegExpNode,
  kNumberNode,
  kNativeNode,
  kSyntheticNode,
  kConsStringNode,
  kSlicedStringNode,
  kSymbolNode,
  kBigIntNode,
};

enum SnapshotEdgeType : uint8_t {
  kContextEdge,
  kElementEdge,
  kPropertyEdge,
  kInternalEdge,
  kHiddenEdge,
  kShortcutEdge,
  kWeakEdge,
};

struct SnapshotNode {
  uint8_t type;
  uint32_t name;  // into strings
  uint32_t edge_count;
  uint64_t self_size;
};

struct SnapshotEdge {
  uint8_t type;
  uint32_t name_or_index;  // an index for element and hidden edges, else into strings
  uint32_t to;             // node index
};

struct ExtraEdge {
  uint32_t from;
  SnapshotEdge edge;
};

// Node i's id is 2i + 1. Its edges are its walk edges (`edges` holds them node after node)
// followed by its extra edges (the embedder's, sorted by origin).
struct HeapSnapshotData {
  std::vector<SnapshotNode> nodes;
  std::vector<SnapshotEdge> edges;
  std::vector<ExtraEdge> extra_edges;
  std::vector<std::u16string> strings;
  HeapProfilerState* profiler = nullptr;
};

}  // namespace internal
}  // namespace v8

#endif  // ZELK_ENGINE_HEAP_SNAPSHOT_INTERNAL_H_
