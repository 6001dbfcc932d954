// Heap snapshots in V8's snapshot format: the embedder graph is collected first (its callbacks
// may allocate), then the heap is walked from the engine's root list breadth-first with no
// collection allowed, each cell traced once; the embedder's nodes are merged into the objects
// that wrap them. The result is kept as plain arrays that Serialize writes as JSON text and
// HeapSnapshotToObject turns into the object JSON.parse would make of that text.
#include <js/HeapAPI.h>
#include <js/Proxy.h>
#include <js/TracingAPI.h>
#include <js/UbiNode.h>
#include <js/shadow/Object.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "api_internal.h"
#include "debugger/backend.h"
#include "heap_snapshot_internal.h"
#include "zelk-engine-heap.h"

namespace v8 {
namespace internal {
namespace {

// Property names of an object with more slots than this are not looked up: the engine finds
// a slot's name by a walk of the object's properties, which would make a huge dictionary
// object's walk quadratic. Its slots are named by number instead.
constexpr size_t kMaxNamedSlots = 2048;
// Longer strings are shown by their beginning.
constexpr size_t kMaxStringNameLength = 1024;
// How often (in nodes) an activity control hears of the progress.
constexpr size_t kProgressInterval = 1 << 13;
constexpr uint32_t kNone = 0xffffffffu;

size_t MallocSizeOf(const void* p) {
  return malloc_usable_size(const_cast<void*>(p));
}

// The engine describes only these kinds of cell to embedders (as ubi nodes).
bool IsDescribed(JS::TraceKind kind) {
  switch (kind) {
    case JS::TraceKind::Object:
    case JS::TraceKind::String:
    case JS::TraceKind::Symbol:
    case JS::TraceKind::BigInt:
    case JS::TraceKind::Script:
      return true;
    default:
      return false;
  }
}

JS::ubi::Node UbiNodeOf(JS::GCCellPtr cell) {
  switch (cell.kind()) {
    case JS::TraceKind::Object:
      return JS::ubi::Node(&cell.as<JSObject>());
    case JS::TraceKind::String:
      return JS::ubi::Node(&cell.as<JSString>());
    case JS::TraceKind::Symbol:
      return JS::ubi::Node(&cell.as<JS::Symbol>());
    case JS::TraceKind::BigInt:
      return JS::ubi::Node(&cell.as<JS::BigInt>());
    default:
      return JS::ubi::Node(reinterpret_cast<js::BaseScript*>(cell.asCell()));
  }
}

// Bytes of a cell and what it owns; for the kinds not described, the cell alone.
uint64_t CellSize(JS::GCCellPtr cell) {
  if (IsDescribed(cell.kind())) return UbiNodeOf(cell).size(MallocSizeOf);
  return JS::GCTraceKindSize(cell.kind());
}

// A map from cell addresses (non-zero) to numbers: open addressing, linear probing.
class AddressMap {
 public:
  AddressMap() { Resize(1 << 12); }

  uint32_t Find(uintptr_t key) {
    // Neighbouring cells mostly ask for the same shape, prototype or name.
    if (key == last_key_) return last_value_;
    for (size_t i = Slot(key);; i = (i + 1) & mask_) {
      if (keys_[i] == key) {
        last_key_ = key;
        last_value_ = values_[i];
        return last_value_;
      }
      if (keys_[i] == 0) return kNone;
    }
  }

  // Stores the value unless the key is present; returns the value stored under the key.
  uint32_t Insert(uintptr_t key, uint32_t value) {
    if ((count_ + 1) * 2 > keys_.size()) Resize(keys_.size() * 2);
    size_t i = Slot(key);
    for (; keys_[i] != 0; i = (i + 1) & mask_) {
      if (keys_[i] == key) return values_[i];
    }
    keys_[i] = key;
    values_[i] = value;
    count_++;
    return value;
  }

 private:
  size_t Slot(uintptr_t key) const {
    return static_cast<size_t>(((key >> 3) * 0x9E3779B97F4A7C15ull) >> 24) & mask_;
  }

  void Resize(size_t size) {
    std::vector<uintptr_t> keys(size, 0);
    std::vector<uint32_t> values(size, 0);
    keys.swap(keys_);
    values.swap(values_);
    mask_ = size - 1;
    count_ = 0;
    for (size_t i = 0; i < keys.size(); i++) {
      if (keys[i] != 0) Insert(keys[i], values[i]);
    }
  }

  std::vector<uintptr_t> keys_;
  std::vector<uint32_t> values_;
  size_t mask_ = 0;
  size_t count_ = 0;
  uintptr_t last_key_ = 0;
  uint32_t last_value_ = kNone;
};

// Numbers (node indices) by cell address. The heap's cells sit close together in its chunks and
// a breadth-first walk meets them much in that order: a table per megabyte of address space,
// indexed by the cell's offset, keeps neighbours together where a hash would scatter them.
class CellMap {
 public:
  CellMap() = default;
  ~CellMap() {
    for (uint32_t* table : tables_) free(table);
  }
  CellMap(const CellMap&) = delete;
  CellMap& operator=(const CellMap&) = delete;

  uint32_t Find(uintptr_t address) {
    uint32_t* slot = Slot(address, false);
    return slot == nullptr || *slot == 0 ? kNone : *slot - 1;
  }

  // Stores the value unless the address is present; returns the value stored under it.
  uint32_t Insert(uintptr_t address, uint32_t value) {
    uint32_t* slot = Slot(address, true);
    if (*slot != 0) return *slot - 1;
    *slot = value + 1;
    return value;
  }

 private:
  static constexpr int kRegionBits = 20;
  // Cells start 8-byte aligned, but each has two mark bits of one per 8 bytes, so no two start
  // in the same 16 bytes: a slot per 16 bytes tells them apart in half the table.
  static constexpr int kSlotBits = 4;
  static_assert((size_t{1} << kSlotBits) == js::gc::CellBytesPerMarkBit * js::gc::MarkBitsPerCell,
                "a slot spans the smallest cell");
  static constexpr size_t kSlotsPerRegion = size_t{1} << (kRegionBits - kSlotBits);

  uint32_t* Slot(uintptr_t address, bool create) {
    const uintptr_t region = address >> kRegionBits;
    if (region != last_region_ || last_table_ == nullptr) {
      // Keys are region + 1: no region is 0 then.
      uint32_t found = regions_.Find(region + 1);
      if (found == kNone) {
        if (!create) return nullptr;
        // Fresh zeroed pages, touched only where cells are.
        uint32_t* table = static_cast<uint32_t*>(calloc(kSlotsPerRegion, sizeof(uint32_t)));
        if (table == nullptr) abort();
        found = static_cast<uint32_t>(tables_.size());
        tables_.push_back(table);
        regions_.Insert(region + 1, found);
      }
      last_region_ = region;
      last_table_ = tables_[found];
    }
    return &last_table_[(address & ((uintptr_t{1} << kRegionBits) - 1)) >> kSlotBits];
  }

  AddressMap regions_;
  std::vector<uint32_t*> tables_;
  uintptr_t last_region_ = 0;
  uint32_t* last_table_ = nullptr;
};

// The children of one cell, with the names the engine traces them under.
struct Child {
  JS::GCCellPtr cell;
  const char* name;
  size_t index;
};

class ChildTracer final : public JS::CallbackTracer {
 public:
  explicit ChildTracer(JSContext* cx)
      : JS::CallbackTracer(cx, JS::TracerKind::Callback,
                           JS::TraceOptions(JS::WeakMapTraceAction::TraceKeysAndValues,
                                            JS::WeakEdgeTraceAction::Skip)) {}

  // Calls sink(child) for each child, in the engine's order: a cell with a million children
  // needs no list of them.
  template <typename Sink>
  void Trace(JS::GCCellPtr cell, Sink& sink) {
    sink_ = &sink;
    call_ = [](void* sink, const Child& child) { (*static_cast<Sink*>(sink))(child); };
    JS::TraceChildren(this, cell);
    sink_ = nullptr;
  }

  // The children as a list, valid until the next call.
  const std::vector<Child>& Collect(JS::GCCellPtr cell) {
    children_.clear();
    auto append = [this](const Child& child) { children_.push_back(child); };
    Trace(cell, append);
    return children_;
  }

 private:
  void onChild(JS::GCCellPtr thing) override {
    call_(sink_, {thing, context().name(), context().index()});
  }

  void* sink_ = nullptr;
  void (*call_)(void*, const Child&) = nullptr;
  std::vector<Child> children_;
};

// The engine's name of a cell type, for cells the root list hands over only as ubi nodes.
bool KindOfTypeName(const char16_t* type_name, JS::TraceKind* kind) {
  static const struct {
    const char16_t* name;
    JS::TraceKind kind;
  } kKinds[] = {
      {u"JSObject", JS::TraceKind::Object},
      {u"JSString", JS::TraceKind::String},
      {u"JS::Symbol", JS::TraceKind::Symbol},
      {u"JS::BigInt", JS::TraceKind::BigInt},
      {u"js::BaseScript", JS::TraceKind::Script},
      {u"js::Shape", JS::TraceKind::Shape},
      {u"js::BaseShape", JS::TraceKind::BaseShape},
      {u"js::jit::JitCode", JS::TraceKind::JitCode},
      {u"js::Scope", JS::TraceKind::Scope},
      {u"js::RegExpShared", JS::TraceKind::RegExpShared},
      {u"js::GetterSetter", JS::TraceKind::GetterSetter},
      {u"js::PropMap", JS::TraceKind::PropMap},
  };
  for (const auto& entry : kKinds) {
    if (std::char_traits<char16_t>::compare(
            entry.name, type_name, std::char_traits<char16_t>::length(entry.name) + 1) == 0) {
      *kind = entry.kind;
      return true;
    }
  }
  return false;
}

// ----- The embedder graph of a snapshot -----

// Stands for an engine value the embedder refers to.
class ValueNode final : public EmbedderGraph::Node {
 public:
  explicit ValueNode(size_t value_index) : value_index_(value_index) {}
  const char* Name() override { return "<JS Node>"; }
  size_t SizeInBytes() override { return 0; }
  bool IsEmbedderNode() override { return false; }
  size_t value_index() const { return value_index_; }

 private:
  size_t value_index_;
};

class SnapshotGraph final : public EmbedderGraph {
 public:
  explicit SnapshotGraph(JSContext* cx) : values_(cx) {}

  Node* V8Node(const Local<Value>& value) override {
    if (!values_.append(ToJS(value))) return nullptr;
    auto node = std::make_unique<ValueNode>(values_.length() - 1);
    ValueNode* result = node.get();
    value_nodes_[result] = result->value_index();
    nodes_.push_back(std::move(node));
    return result;
  }

  Node* AddNode(std::unique_ptr<Node> node) override {
    Node* result = node.get();
    nodes_.push_back(std::move(node));
    return result;
  }

  void AddEdge(Node* from, Node* to) override {
    if (from != nullptr && to != nullptr) edges_.emplace_back(from, to);
  }

  // The value a node stands for, or null for the embedder's own nodes.
  const JS::Value* ValueOf(Node* node) const {
    auto it = value_nodes_.find(node);
    return it == value_nodes_.end() ? nullptr : values_.begin() + it->second;
  }
  const std::vector<std::unique_ptr<Node>>& nodes() const { return nodes_; }
  const std::vector<std::pair<Node*, Node*>>& edges() const { return edges_; }

 private:
  // Rooted: the values stay right across the collection that starts the walk.
  JS::RootedValueVector values_;
  std::unordered_map<Node*, size_t> value_nodes_;
  std::vector<std::unique_ptr<Node>> nodes_;
  std::vector<std::pair<Node*, Node*>> edges_;
};

// ----- The walk -----

class SnapshotBuilder {
 public:
  SnapshotBuilder(JSContext* cx, HeapSnapshotData* snapshot, ActivityControl* control,
                  JS::RootedObjectVector* globals)
      : cx_(cx),
        snapshot_(snapshot),
        control_(control),
        globals_(globals),
        tracer_(cx),
        names_tracer_(cx) {}

  // False when the control aborted or memory ran out. The document starts as V8's does, so
  // that tools computing distances and retainers find their way: the synthetic root, then
  // "(GC roots)", then one synthetic group per kind of root holding the roots of that kind.
  bool Walk(JS::ubi::RootList& roots, const JS::AutoRequireNoGC& nogc) {
    nogc_ = &nogc;
    std::vector<JS::GCCellPtr> groups[kRootGroupCount];
    for (const JS::ubi::Edge& edge : roots.edges) {
      JS::TraceKind kind;
      if (!KindOfTypeName(edge.referent.typeName(), &kind)) continue;
      JS::GCCellPtr cell(reinterpret_cast<void*>(edge.referent.identifier()), kind);
      groups[RootGroupOf(edge.name.get())].push_back(cell);
    }
    AddSyntheticNode(u"", 1);
    AddEdge(kElementEdge, 1, 1);
    size_t group_count = 0;
    for (const auto& group : groups) group_count += group.empty() ? 0 : 1;
    AddSyntheticNode(u"(GC roots)", static_cast<uint32_t>(group_count));
    for (size_t g = 0, next = 2; g < kRootGroupCount; g++) {
      if (groups[g].empty()) continue;
      AddEdge(kElementEdge, static_cast<uint32_t>(next - 1), static_cast<uint32_t>(next));
      next++;
    }
    for (size_t g = 0; g < kRootGroupCount; g++) {
      if (groups[g].empty()) continue;
      AddSyntheticNode(kRootGroupNames[g], static_cast<uint32_t>(groups[g].size()));
    }
    for (const auto& group : groups) {
      uint32_t index = 1;
      for (JS::GCCellPtr cell : group) AddEdge(kElementEdge, index++, Discover(cell));
    }
    if (!Progress(0)) return false;
    for (size_t i = synthetic_count_; i < queue_.size(); i++) {
      if (queue_.size() >= kMaxSnapshotNodes) return false;
      Visit(i);
      if (i % kProgressInterval == 0 && !Progress(i)) return false;
    }
    return true;
  }

  // The walk and the embedder's nodes are done: all of the snapshot's nodes.
  bool Finish() {
    if (control_ == nullptr) return true;
    const int count = static_cast<int>(snapshot_->nodes.size());
    return control_->ReportProgressValue(count, count) != ActivityControl::kAbort;
  }

  // Every global object of a context is a root of the application's own: a shortcut from the
  // root makes it one, as a tool reads it (its objects then have short distances, the engine's
  // long). The debugger's globals stay the engine's.
  void AddUserRoots() {
    const uint32_t name = Intern(u"global");
    for (size_t i = 0; i < global_nodes_.size(); i++) {
      if (debugger::IsDebuggerGlobal((*globals_)[i])) continue;
      AddExtraEdge(0, global_nodes_[i], kShortcutEdge, name);
    }
  }

  // Adds the embedder's nodes: merged into the node of the object that wraps them, or
  // standing alone; then their edges, and edges from the root to its root nodes.
  void AddEmbedderGraph(const SnapshotGraph& graph) {
    std::unordered_map<EmbedderGraph::Node*, uint32_t> index;
    for (const auto& owned : graph.nodes()) {
      EmbedderGraph::Node* node = owned.get();
      if (const JS::Value* value = graph.ValueOf(node)) {
        uint32_t found = value->isGCThing() ? map_.Find(CellAddress(value->toGCCellPtr())) : kNone;
        if (found != kNone) index[node] = found;
        continue;
      }
      std::string name = node->Name() == nullptr ? "" : node->Name();
      if (const char* prefix = node->NamePrefix()) name = std::string(prefix) + " " + name;
      const uint32_t name_id = InternAscii(name);
      EmbedderGraph::Node* wrapper = node->WrapperNode();
      const JS::Value* wrapped = wrapper == nullptr ? nullptr : graph.ValueOf(wrapper);
      uint32_t merged = wrapped != nullptr && wrapped->isGCThing()
                            ? map_.Find(CellAddress(wrapped->toGCCellPtr()))
                            : kNone;
      if (merged != kNone) {
        SnapshotNode& target = snapshot_->nodes[merged];
        target.name = name_id;
        target.self_size += node->SizeInBytes();
        index[node] = merged;
      } else {
        index[node] = AddNode(kNativeNode, name_id, node->SizeInBytes());
      }
      if (node->IsRootNode()) AddExtraEdge(0, index[node]);
    }
    for (const auto& edge : graph.edges()) {
      auto from = index.find(edge.first);
      auto to = index.find(edge.second);
      if (from == index.end() || to == index.end() || from->second == to->second) continue;
      AddExtraEdge(from->second, to->second);
    }
    std::stable_sort(snapshot_->extra_edges.begin(), snapshot_->extra_edges.end(),
                     [](const ExtraEdge& a, const ExtraEdge& b) { return a.from < b.from; });
  }

  // Names global objects by the resolver, after the walk (the resolver may allocate).
  void NameGlobals(HeapProfiler::ObjectNameResolver* resolver, IsolateImpl* isolate) {
    for (size_t i = 0; i < globals_->length(); i++) {
      const char* name = resolver->GetName(FromJS<Object>(isolate, (*globals_)[i]));
      if (name == nullptr) continue;
      SnapshotNode& node = snapshot_->nodes[global_nodes_[i]];
      std::u16string text = snapshot_->strings[node.name] + u" / ";
      for (const char* p = name; *p != '\0'; p++) text.push_back(static_cast<unsigned char>(*p));
      node.name = Intern(text);
    }
  }

 private:
  // The kinds of root a snapshot groups its roots by, told by the name the engine (or this
  // layer) traces a root under.
  enum RootGroup {
    kStrongRoots,
    kHandleScopes,
    kGlobalHandles,
    kStackRoots,
    kStrings,
    kDebugRoots,
    kRootGroupCount
  };
  static constexpr const char16_t* kRootGroupNames[kRootGroupCount] = {
      u"(Strong roots)", u"(Handle scope)",         u"(Global handles)",
      u"(Stack roots)",  u"(Internalized strings)", u"(Debug)"};

  static RootGroup RootGroupOf(const char16_t* name) {
    if (name == nullptr) return kStrongRoots;
    const std::u16string text(name);
    auto has = [&](const char16_t* part) { return text.find(part) != std::u16string::npos; };
    if (text == u"local") return kHandleScopes;  // the handle scopes' blocks (handles.cc)
    if (has(u"ersistent")) return kGlobalHandles;
    static const char16_t* const kStackNames[] = {
        u"stack",          u"fp ",       u"baseline",          u"jit", u"exact-", u"Rooted",
        u"vector element", u"env chain", u"ExternalValueArray"};
    for (const char16_t* part : kStackNames) {
      if (has(part)) return kStackRoots;
    }
    if (has(u"atom") || has(u"ermanent") || has(u"ymbol")) return kStrings;
    if (has(u"ebugger")) return kDebugRoots;
    return kStrongRoots;
  }

  void AddSyntheticNode(const char16_t* name, uint32_t edge_count) {
    const uint32_t index = AddNode(kSyntheticNode, Intern(name), 0);
    snapshot_->nodes[index].edge_count = edge_count;
    queue_.push_back(JS::GCCellPtr());  // no cell: visited already
    synthetic_count_++;
  }

  // Tells the control how far the walk is: visited nodes of those found so far.
  bool Progress(size_t done) {
    if (control_ == nullptr) return true;
    const size_t total = queue_.size();
    return control_->ReportProgressValue(static_cast<int>(std::min(done, total)),
                                         static_cast<int>(total)) != ActivityControl::kAbort;
  }

  static uintptr_t CellAddress(JS::GCCellPtr cell) {
    return reinterpret_cast<uintptr_t>(cell.asCell());
  }

  uint32_t AddNode(uint8_t type, uint32_t name, uint64_t size) {
    SnapshotNode node;
    node.name = name;
    node.edge_count = 0;
    node.self_size = size;
    node.type = type;
    snapshot_->nodes.push_back(node);
    return static_cast<uint32_t>(snapshot_->nodes.size() - 1);
  }

  static SnapshotEdge Edge(uint8_t type, uint32_t name_or_index, uint32_t to) {
    SnapshotEdge edge;
    edge.name_or_index = name_or_index;
    edge.to = to;
    edge.type = type;
    return edge;
  }

  void AddEdge(uint8_t type, uint32_t name_or_index, uint32_t to) {
    snapshot_->edges.push_back(Edge(type, name_or_index, to));
  }

  void AddExtraEdge(uint32_t from, uint32_t to) {
    SnapshotNode& node = snapshot_->nodes[from];
    AddExtraEdge(from, to, kElementEdge, node.edge_count);
  }

  void AddExtraEdge(uint32_t from, uint32_t to, uint8_t type, uint32_t name_or_index) {
    snapshot_->nodes[from].edge_count++;
    snapshot_->extra_edges.push_back({from, Edge(type, name_or_index, to)});
  }

  // The node of a cell, added (to be visited later) the first time it is reached.
  uint32_t Discover(JS::GCCellPtr cell) {
    const uint32_t next = static_cast<uint32_t>(snapshot_->nodes.size());
    const uint32_t index = map_.Insert(CellAddress(cell), next);
    if (index == next) {
      AddNode(kHiddenNode, 0, 0);
      queue_.push_back(cell);
    }
    return index;
  }

  // What an edge name the engine traces under stands for, with the name's string.
  enum EdgeKind : uint32_t { kElementName = 1u << 30, kSlotName = 2u << 30, kOtherName = 0 };
  static constexpr uint32_t kNameIdMask = (1u << 30) - 1;

  // The engine's edge names are static texts: each is looked at once.
  uint32_t NameInfo(const char* name) {
    if (name == nullptr) name = "";
    const uintptr_t key = reinterpret_cast<uintptr_t>(name);
    uint32_t info = name_info_.Find(key);
    if (info != kNone) return info;
    info = InternAscii(name);
    if (strcmp(name, "objectElements") == 0) info |= kElementName;
    if (strcmp(name, "object slot") == 0) info |= kSlotName;
    name_info_.Insert(key, info);
    return info;
  }

  bool IsSlot(const Child& child) {
    return (NameInfo(child.name) & ~kNameIdMask) == kSlotName &&
           child.index != JS::TracingContext::InvalidIndex;
  }

  void Visit(size_t index) {
    const JS::GCCellPtr cell = queue_[index];
    Describe(cell, &snapshot_->nodes[index], static_cast<uint32_t>(index));
    // Asked of the first slot: a huge array has none among its million elements, and would
    // be traced once more only to find that out.
    const std::vector<uint32_t>* slot_names = nullptr;
    bool slot_names_asked = cell.kind() != JS::TraceKind::Object;
    uint32_t edge_count = 0;
    auto add_edge = [&](const Child& child) {
      edge_count++;
      const uint32_t to = Discover(child.cell);
      const uint32_t info = NameInfo(child.name);
      const uint32_t kind = info & ~kNameIdMask;
      const bool indexed = child.index != JS::TracingContext::InvalidIndex;
      if (kind == kSlotName && indexed && !slot_names_asked) {
        slot_names = &SlotNames(&cell.as<JSObject>());
        slot_names_asked = true;
      }
      if (kind == kElementName && indexed) {
        AddEdge(kElementEdge, static_cast<uint32_t>(child.index), to);
      } else if (kind == kSlotName && indexed && slot_names != nullptr &&
                 child.index < slot_names->size() && (*slot_names)[child.index] != kNone) {
        AddEdge(kPropertyEdge, (*slot_names)[child.index], to);
      } else if (!indexed) {
        AddEdge(kInternalEdge, info & kNameIdMask, to);
      } else {
        AddEdge(kInternalEdge, InternEdgeName(child.name, child.index), to);
      }
    };
    tracer_.Trace(cell, add_edge);
    snapshot_->nodes[index].edge_count = edge_count;
  }

  void Describe(JS::GCCellPtr cell, SnapshotNode* node, uint32_t index) {
    node->self_size = CellSize(cell);
    switch (cell.kind()) {
      case JS::TraceKind::Object: {
        JSObject* object = &cell.as<JSObject>();
        if (JS_ObjectIsFunction(object)) {
          node->type = kClosureNode;
          node->name = FunctionName(object);
        } else {
          const char* class_name = JS::GetClass(object)->name;
          node->type =
              class_name[0] == 'R' && strcmp(class_name, "RegExp") == 0 ? kRegExpNode : kObjectNode;
          node->name = ConstructorName(object);
        }
        if (JS_IsGlobalObject(object) && globals_->append(object)) global_nodes_.push_back(index);
        break;
      }
      case JS::TraceKind::String: {
        JSString* string = &cell.as<JSString>();
        if (JS_StringIsLinear(string)) {
          node->type = kStringNode;
          node->name = InternString(string, kMaxStringNameLength);
        } else {
          node->type = kConsStringNode;
          node->name = Intern(u"(concatenated string)");
        }
        break;
      }
      case JS::TraceKind::Symbol:
        node->type = kSymbolNode;
        node->name = Intern(u"(symbol)");
        break;
      case JS::TraceKind::BigInt:
        node->type = kBigIntNode;
        node->name = Intern(u"(bigint)");
        break;
      case JS::TraceKind::Script: {
        node->type = kCodeNode;
        const char* file = UbiNodeOf(cell).scriptFilename();
        node->name = InternAscii(std::string("(script) ") + (file == nullptr ? "" : file));
        break;
      }
      default:
        node->type = kHiddenNode;
        node->name = InternAscii(std::string("system / ") + JS::GCTraceKindToAscii(cell.kind()));
    }
  }

  // The names of an object's slots by slot number, asked of the engine once per shape. It
  // traces with a tracer of its own: Visit asks from inside its trace.
  const std::vector<uint32_t>& SlotNames(JSObject* object) {
    const uintptr_t shape =
        reinterpret_cast<uintptr_t>(reinterpret_cast<JS::shadow::Object*>(object)->shape);
    const uint32_t known = shape_names_map_.Find(shape);
    if (known != kNone) return shape_names_[known];
    shape_names_map_.Insert(shape, static_cast<uint32_t>(shape_names_.size()));
    shape_names_.emplace_back();
    std::vector<uint32_t>& names = shape_names_.back();
    size_t slots = 0;
    auto count = [&](const Child& child) {
      if (IsSlot(child)) slots++;
    };
    names_tracer_.Trace(JS::GCCellPtr(object), count);
    if (slots == 0 || slots > kMaxNamedSlots) return names;
    const std::vector<Child>& children = names_tracer_.Collect(JS::GCCellPtr(object));
    std::vector<JS::ubi::EdgeName> edge_names;
    auto range = JS::ubi::Node(object).edges(cx_, true);
    if (!range) return names;
    for (; !range->empty(); range->popFront()) edge_names.push_back(std::move(range->front().name));
    // The engine traces in one order: its named edges line up with the children.
    if (edge_names.size() != children.size()) return names;
    for (size_t i = 0; i < children.size(); i++) {
      const Child& child = children[i];
      if (!IsSlot(child) || edge_names[i] == nullptr) continue;
      if (names.size() <= child.index) names.resize(child.index + 1, kNone);
      names[child.index] = Intern(edge_names[i].get());
    }
    return names;
  }

  uint32_t FunctionName(JSObject* object) {
    JSString* id = JS_GetFunctionDisplayId(JS_GetObjectFunction(object));
    return id == nullptr ? Intern(u"") : InternString(id, kMaxStringNameLength);
  }

  // The name of the nearest "constructor" of the object's prototypes that is a named function,
  // else the object's class name.
  uint32_t ConstructorName(JSObject* object) {
    JSObject* proto = js::IsProxy(object) ? nullptr : js::GetStaticPrototype(object);
    uint32_t name = kNone;
    std::vector<uintptr_t> looked_at;
    for (int depth = 0; proto != nullptr && depth < 32 && name == kNone; depth++) {
      const uintptr_t key = reinterpret_cast<uintptr_t>(proto);
      name = constructor_names_.Find(key);
      if (name != kNone) break;
      looked_at.push_back(key);
      name = OwnConstructorName(proto);
      proto = js::IsProxy(proto) ? nullptr : js::GetStaticPrototype(proto);
    }
    if (name == kNone) name = InternAscii(JS::GetClass(object)->name);
    for (uintptr_t key : looked_at) constructor_names_.Insert(key, name);
    return name;
  }

  uint32_t OwnConstructorName(JSObject* proto) {
    if (js::IsProxy(proto)) return kNone;
    const std::vector<Child>& children = tracer_.Collect(JS::GCCellPtr(proto));
    const std::vector<uint32_t>& names = SlotNames(proto);
    const uint32_t constructor = Intern(u"constructor");
    for (const Child& child : children) {
      if (!IsSlot(child) || child.index >= names.size() || names[child.index] != constructor ||
          child.cell.kind() != JS::TraceKind::Object)
        continue;
      JSObject* function = &child.cell.as<JSObject>();
      if (!JS_ObjectIsFunction(function)) return kNone;
      JSString* id = JS_GetFunctionDisplayId(JS_GetObjectFunction(function));
      if (id == nullptr || JS_GetStringLength(id) == 0) return kNone;
      return InternString(id, kMaxStringNameLength);
    }
    return kNone;
  }

  uint32_t InternEdgeName(const char* name, size_t index) {
    std::string text = name == nullptr ? "" : name;
    if (index != JS::TracingContext::InvalidIndex) text += "[" + std::to_string(index) + "]";
    return InternAscii(text);
  }

  uint32_t InternString(JSString* string, size_t max_length) {
    JSLinearString* linear = JS_ASSERT_STRING_IS_LINEAR(string);
    const size_t length = std::min(JS::GetLinearStringLength(linear), max_length);
    std::u16string text(length, u'\0');
    if (JS::LinearStringHasLatin1Chars(linear)) {
      const JS::Latin1Char* chars = JS::GetLatin1LinearStringChars(*nogc_, linear);
      for (size_t i = 0; i < length; i++) text[i] = chars[i];
    } else {
      const char16_t* chars = JS::GetTwoByteLinearStringChars(*nogc_, linear);
      text.assign(chars, length);
    }
    return Intern(text);
  }

  uint32_t InternAscii(const std::string& text) {
    return Intern(std::u16string(text.begin(), text.end()));
  }

  uint32_t Intern(const std::u16string& text) {
    auto it = string_ids_.find(text);
    if (it != string_ids_.end()) return it->second;
    const uint32_t id = static_cast<uint32_t>(snapshot_->strings.size());
    snapshot_->strings.push_back(text);
    string_ids_.emplace(text, id);
    return id;
  }

  JSContext* const cx_;
  HeapSnapshotData* const snapshot_;
  ActivityControl* const control_;
  JS::RootedObjectVector* const globals_;
  std::vector<uint32_t> global_nodes_;
  size_t synthetic_count_ = 0;
  const JS::AutoRequireNoGC* nogc_ = nullptr;
  ChildTracer tracer_;
  ChildTracer names_tracer_;
  // Cells by node index (the synthetic nodes have none).
  BlockVector<JS::GCCellPtr> queue_;
  CellMap map_;
  AddressMap shape_names_map_;
  std::deque<std::vector<uint32_t>> shape_names_;
  AddressMap constructor_names_;
  AddressMap name_info_;
  std::unordered_map<std::u16string, uint32_t> string_ids_;
};

HeapSnapshotData* DataOf(const HeapSnapshot* snapshot) {
  return reinterpret_cast<HeapSnapshotData*>(const_cast<HeapSnapshot*>(snapshot));
}

}  // namespace

void DeleteHeapSnapshots(IsolateImpl* isolate) {
  for (HeapSnapshotData* snapshot : isolate->heap_profiler.snapshots) delete snapshot;
  isolate->heap_profiler.snapshots.clear();
}

}  // namespace internal

const HeapSnapshot* HeapProfiler::TakeHeapSnapshot(ActivityControl* control,
                                                   ObjectNameResolver* resolver) {
  using internal::HeapSnapshotData;
  internal::HeapProfilerState* state = reinterpret_cast<internal::HeapProfilerState*>(this);
  internal::IsolateImpl* isolate = state->isolate;
  JSContext* cx = isolate->cx;
  HandleScope scope(internal::ToApi(isolate));
  internal::AnyRealmScope realm(isolate);

  internal::SnapshotGraph graph(cx);
  for (const auto& callback : state->graph_callbacks)
    callback.first(internal::ToApi(isolate), &graph, callback.second);

  std::unique_ptr<HeapSnapshotData> snapshot(new HeapSnapshotData);
  snapshot->profiler = state;
  JS::RootedObjectVector globals(cx);
  internal::SnapshotBuilder builder(cx, snapshot.get(), control, &globals);
  {
    JS::ubi::RootList roots(cx, true);
    auto [ok, nogc] = roots.init();
    if (!ok || !builder.Walk(roots, nogc)) return nullptr;
    builder.AddUserRoots();
    builder.AddEmbedderGraph(graph);
    if (!builder.Finish()) return nullptr;
  }
  if (resolver != nullptr) builder.NameGlobals(resolver, isolate);
  state->snapshots.push_back(snapshot.get());
  return reinterpret_cast<const HeapSnapshot*>(snapshot.release());
}

void HeapSnapshot::Delete() {
  internal::HeapSnapshotData* snapshot = internal::DataOf(this);
  auto& list = snapshot->profiler->snapshots;
  list.erase(std::remove(list.begin(), list.end(), snapshot), list.end());
  delete snapshot;
}

}  // namespace v8
