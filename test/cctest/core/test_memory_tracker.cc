// MemoryTracker: what each kind of field becomes in the embedder graph (nodes named after the
// fields, sizes, edges to script values and to other retainers), seen through a graph that
// records everything it is given.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/memory_tracker.h"
#include "env_fixture.h"
#include "uv.h"

namespace {

// The graph owns each node through nodes_, while the edges and the value list hold raw pointers.
// These stay valid as the vectors grow, because growth moves the unique_ptrs and not the nodes.
// Nodes are freed with the graph, so it must outlive every pointer taken from it.
class RecordingGraph : public v8::EmbedderGraph {
 public:
  // Represents a script value. As it is not an embedder node, Named and CountNamed pass over it,
  // but Targets and Child still see it under the name "<value>".
  struct Value : Node {
    const char* Name() override { return "<value>"; }
    size_t SizeInBytes() override { return 0; }
    bool IsEmbedderNode() override { return false; }
  };

  explicit RecordingGraph(v8::Isolate* isolate) : isolate_(isolate) {}

  Node* V8Node(const v8::Local<v8::Value>& value) override {
    // A value that was seen before gets its existing node back, so that edges added in separate
    // calls meet at one node. StrictEquals compares objects by identity. The Global in each entry
    // keeps the value reachable after the caller's handle scope has closed.
    for (auto& entry : values_) {
      if (entry.first.Get(isolate_)->StrictEquals(value)) return entry.second;
    }
    auto node = std::make_unique<Value>();
    Node* result = node.get();
    values_.emplace_back(v8::Global<v8::Value>(isolate_, value), result);
    nodes_.push_back(std::move(node));
    return result;
  }
  Node* AddNode(std::unique_ptr<Node> node) override {
    // The raw pointer is taken first, because the move on the next line leaves `node` empty.
    Node* result = node.get();
    nodes_.push_back(std::move(node));
    return result;
  }
  void AddEdge(Node* from, Node* to) override { edges_.emplace_back(from, to); }

  // The embedder nodes by name (each name once in these tests).
  Node* Named(const std::string& name) {
    // Returns the first match in the order of addition, so a name that occurs more than once, such
    // as "Leaf", is checked with CountNamed or through a parent's edges.
    for (auto& node : nodes_) {
      if (node->IsEmbedderNode() && name == node->Name()) return node.get();
    }
    return nullptr;
  }
  size_t CountNamed(const std::string& name) {
    size_t count = 0;
    for (auto& node : nodes_) count += node->IsEmbedderNode() && name == node->Name();
    return count;
  }
  // Names of the targets of a node's edges, in order.
  std::vector<std::string> Targets(Node* from) {
    std::vector<std::string> names;
    for (auto& edge : edges_) {
      if (edge.first == from) names.push_back(edge.second->Name());
    }
    return names;
  }
  // The target of `from`'s edge to a node of that name.
  Node* Child(Node* from, const std::string& name) {
    for (auto& edge : edges_) {
      if (edge.first == from && name == edge.second->Name()) return edge.second;
    }
    return nullptr;
  }
  // Looking up a value that was never tracked adds a node for it instead of failing. A missing
  // link therefore shows up in HasEdge, not here.
  Node* ValueNode(v8::Local<v8::Value> value) { return V8Node(value); }
  bool HasEdge(Node* from, Node* to) {
    for (auto& edge : edges_) {
      if (edge.first == from && edge.second == to) return true;
    }
    return false;
  }

 private:
  v8::Isolate* isolate_;
  std::vector<std::unique_ptr<Node>> nodes_;
  std::vector<std::pair<v8::Global<v8::Value>, Node*>> values_;
  std::vector<std::pair<Node*, Node*>> edges_;
};

class Leaf : public zelk::MemoryRetainer {
 public:
  // Reports a size and no fields, so a Leaf becomes a node without edges of its own.
  void MemoryInfo(zelk::MemoryTracker* tracker) const override { tracker->TrackOwnSize(this); }
  std::string MemoryInfoName() const override { return "Leaf"; }
};

// Holds one of every kind of field.
class Holder : public zelk::MemoryRetainer {
 public:
  // The order of these calls is the order of the edges that the test expects from Targets, so a
  // field added or moved here changes that list too.
  void MemoryInfo(zelk::MemoryTracker* tracker) const override {
    tracker->TrackOwnSize(this);
    tracker->TrackField("number", number);
    tracker->TrackField("text", text);
    tracker->TrackField("no_text", no_text);
    tracker->TrackField("leaf", leaf);
    // The address of the member tracked on the line above: it must give a second edge to the same
    // node, not a second node.
    tracker->TrackField("same_leaf", &leaf);
    tracker->TrackField("no_leaf", static_cast<const Leaf*>(nullptr));
    tracker->TrackField("owned", owned);
    tracker->TrackField("list", list);
    tracker->TrackField("empty_list", empty_list);
    tracker->TrackField("map", map);
    tracker->TrackField("buffer", buffer);
    tracker->TrackField("value", value);
    tracker->TrackField("no_value", no_value);
  }
  std::string MemoryInfoName() const override { return "Holder"; }

  double number = 1;
  std::string text = "seven!!";
  std::string no_text;
  Leaf leaf;
  std::unique_ptr<Leaf> owned = std::make_unique<Leaf>();
  std::vector<std::string> list = {"a", "bb"};
  std::set<int> empty_list;
  std::map<std::string, int> map = {{"key", 1}};
  // Has a length but no memory, so the expected size of 100 can only come from the length.
  uv_buf_t buffer = uv_buf_init(nullptr, 100);
  v8::Global<v8::Value> value;
  v8::Global<v8::Value> no_value;
};

class MemoryTrackerTest : public EnvironmentTest {};

TEST_F(MemoryTrackerTest, EachKindOfFieldHasItsRule) {
  RecordingGraph graph(isolate_);
  Holder holder;
  holder.value.Reset(isolate_, v8::Object::New(isolate_));
  {
    // The inner block ends the tracker before the graph is examined; the graph is declared outside
    // it because the tracker keeps using it.
    zelk::MemoryTracker tracker(isolate_, &graph);
    tracker.Track(&holder);
  }
  v8::EmbedderGraph::Node* node = graph.Named("Holder");
  ASSERT_NE(node, nullptr);
  // Its own size and the number's.
  EXPECT_EQ(node->SizeInBytes(), sizeof(Holder) + sizeof(double));
  // Eight edges for thirteen fields: the number is added to the holder's own size, and the empty
  // string, null pointer, empty set and empty handle leave nothing. The three Leaf edges come from
  // leaf, same_leaf and owned, and carry the retainer's own name in place of the field's.
  EXPECT_EQ(graph.Targets(node), (std::vector<std::string>{"text", "Leaf", "Leaf", "Leaf", "list",
                                                           "map", "buffer", "<value>"}));
  // "seven!!" has seven characters, so the node counts the text's length without its terminator.
  EXPECT_EQ(graph.Named("text")->SizeInBytes(), 7u);
  EXPECT_EQ(graph.Named("no_text"), nullptr);
  EXPECT_EQ(graph.Named("empty_list"), nullptr);
  // The embedded leaf is one node however often it is reached; the owned one another.
  EXPECT_EQ(graph.CountNamed("Leaf"), 2u);
  v8::EmbedderGraph::Node* list = graph.Named("list");
  // The elements of a container have no field names, so they are named by position; "1" is the
  // string "bb" with its 2 bytes.
  EXPECT_EQ(graph.Targets(list), (std::vector<std::string>{"0", "1"}));
  EXPECT_EQ(graph.Child(list, "1")->SizeInBytes(), 2u);
  // A map's elements are pairs: the key under "first", the value under "second".
  v8::EmbedderGraph::Node* pair = graph.Child(graph.Named("map"), "0");
  ASSERT_NE(pair, nullptr);
  // Only the key "key" becomes a node, of 3 bytes. The int is a plain number, so its size is added
  // to the pair's own node, as the double's is to the holder's.
  EXPECT_EQ(graph.Targets(pair), std::vector<std::string>{"first"});
  EXPECT_EQ(graph.Child(pair, "first")->SizeInBytes(), 3u);
  EXPECT_EQ(pair->SizeInBytes(), sizeof(int));
  EXPECT_EQ(graph.Named("buffer")->SizeInBytes(), 100u);
  EXPECT_TRUE(graph.HasEdge(node, graph.ValueNode(holder.value.Get(isolate_))));
}

// A wrapper's node and its script object's node point at each other.
TEST_F(MemoryTrackerTest, WrappersAndTheirObjectsAreLinkedBothWays) {
  // Supplies what the link needs: WrappedObject names the script object, and the Global keeps that
  // object alive and the same one on every call, so the lookup further down finds the node made
  // during tracking.
  class Wrapped : public zelk::MemoryRetainer {
   public:
    explicit Wrapped(v8::Isolate* isolate)
        : isolate_(isolate), object_(isolate, v8::Object::New(isolate)) {}
    void MemoryInfo(zelk::MemoryTracker* tracker) const override { tracker->TrackOwnSize(this); }
    v8::Local<v8::Object> WrappedObject() const override { return object_.Get(isolate_); }
    bool IsRootNode() const override { return true; }

   private:
    v8::Isolate* isolate_;
    v8::Global<v8::Object> object_;
  };
  RecordingGraph graph(isolate_);
  Wrapped wrapped(isolate_);
  {
    zelk::MemoryTracker tracker(isolate_, &graph);
    tracker.Track(&wrapped, "Wrapped");  // no name of its own: tracked under this one
  }
  v8::EmbedderGraph::Node* node = graph.Named("Wrapped");
  ASSERT_NE(node, nullptr);
  v8::EmbedderGraph::Node* object = graph.ValueNode(wrapped.WrappedObject());
  // The link is recorded in two forms: the wrapper's node names the object's node here, and the
  // graph holds an edge in each direction, checked below.
  EXPECT_EQ(node->WrapperNode(), object);
  EXPECT_TRUE(node->IsRootNode());
  EXPECT_STREQ(node->NamePrefix(), "Zelk /");
  EXPECT_TRUE(graph.HasEdge(node, object));
  EXPECT_TRUE(graph.HasEdge(object, node));
}

class Unsized : public zelk::MemoryRetainer {
 public:
  // Returns without calling TrackOwnSize, so the size of its node stays 0, the value the assertion
  // rejects.
  void MemoryInfo(zelk::MemoryTracker* tracker) const override {}
};

TEST_F(MemoryTrackerTest, ARetainerThatReportsNoSizeIsABrokenInvariant) {
  RecordingGraph graph(isolate_);
  Unsized unsized;
  // The tracker is created inside the statement, so the failed tracking takes place in the child
  // process and this process's graph stays empty.
  EXPECT_DEATH(
      {
        zelk::MemoryTracker tracker(isolate_, &graph);
        tracker.Track(&unsized, "Unsized");
      },
      "Assertion `\\(n->size_\\) != \\(0\\)' failed");
}

}  // namespace
