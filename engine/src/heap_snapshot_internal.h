// A taken heap snapshot as the walk leaves it (engine/src/heap_snapshot.cc) for its two outputs,
// the JSON text and the script object (engine/src/heap_snapshot_output.cc).
#ifndef ZELK_ENGINE_HEAP_SNAPSHOT_INTERNAL_H_
#define ZELK_ENGINE_HEAP_SNAPSHOT_INTERNAL_H_

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <type_traits>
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

// Records are packed: a dump holds one per cell and one per edge of the heap, and each byte of
// them is fresh memory.
struct SnapshotNode {
  uint32_t name;  // into strings
  uint32_t edge_count;
  uint64_t self_size : 56;
  uint64_t type : 8;
};
static_assert(sizeof(SnapshotNode) == 16, "a node is two words");

// Node indices fit in 29 bits: the heap is at most 4 GiB of cells of 16 bytes or more
// (2^28), and the embedder adds a node per native object at most.
struct SnapshotEdge {
  uint32_t name_or_index;  // an index for element and hidden edges, else into strings
  uint32_t to : 29;        // node index
  uint32_t type : 3;
};
static_assert(sizeof(SnapshotEdge) == 8, "an edge is a word");
constexpr uint32_t kMaxSnapshotNodes = 1u << 29;

struct ExtraEdge {
  uint32_t from;
  SnapshotEdge edge;
};

// An array that grows by blocks: growing it copies nothing and touches no memory beyond what
// it holds (a heap's worth of records is slow to copy, and fresh memory slow to touch).
template <typename T>
class BlockVector {
 public:
  static_assert(std::is_trivially_copyable<T>::value && std::is_trivially_destructible<T>::value,
                "blocks are raw memory");

  void push_back(const T& value) {
    if (size_ == blocks_.size() * kBlockSize) {
      void* block = std::malloc(sizeof(T) * kBlockSize);
      if (block == nullptr) std::abort();
      blocks_.emplace_back(static_cast<T*>(block));
    }
    (*this)[size_++] = value;
  }
  T& operator[](size_t i) { return blocks_[i >> kBlockBits].get()[i & (kBlockSize - 1)]; }
  const T& operator[](size_t i) const {
    return blocks_[i >> kBlockBits].get()[i & (kBlockSize - 1)];
  }
  size_t size() const { return size_; }

 private:
  static constexpr size_t kBlockBits = 16;
  static constexpr size_t kBlockSize = size_t{1} << kBlockBits;
  struct Free {
    void operator()(T* block) const { std::free(block); }
  };

  std::vector<std::unique_ptr<T, Free>> blocks_;
  size_t size_ = 0;
};

// Node i's id is 2i + 1. Its edges are its walk edges (`edges` holds them node after node)
// followed by its extra edges (the embedder's, sorted by origin).
struct HeapSnapshotData {
  BlockVector<SnapshotNode> nodes;
  BlockVector<SnapshotEdge> edges;
  std::vector<ExtraEdge> extra_edges;
  std::vector<std::u16string> strings;
  HeapProfilerState* profiler = nullptr;
};

}  // namespace internal
}  // namespace v8

#endif  // ZELK_ENGINE_HEAP_SNAPSHOT_INTERNAL_H_
