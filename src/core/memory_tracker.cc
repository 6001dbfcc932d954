/*
 * Builds the embedder graph by walking retainers depth first. Track makes a node, puts it on
 * node_stack_ and calls the retainer's MemoryInfo, whose reports attach to the top of that stack
 * and may lead back into Track. seen_ maps retainers to their nodes, which the graph owns.
 */
#include "core/memory_tracker.h"

#include "core/util.h"

namespace zelk {

MemoryRetainerNode::MemoryRetainerNode(MemoryTracker* tracker, const MemoryRetainer* retainer,
                                       const char* name)
    : retainer_(retainer) {
  if (retainer_ != nullptr) {
    v8::Local<v8::Object> wrapped = retainer_->WrappedObject();
    if (!wrapped.IsEmpty()) wrapper_node_ = tracker->graph()->V8Node(wrapped);
    name_ = retainer_->MemoryInfoName();
  }
  // The retainer's own name wins over the one it is tracked under.
  if (name_.empty() && name != nullptr) name_ = name;
}

void MemoryTracker::Track(const MemoryRetainer* retainer, const char* name) {
  if (retainer == nullptr) return;
  v8::HandleScope scope(isolate_);
  auto seen = seen_.find(retainer);
  if (seen != seen_.end()) {
    if (CurrentNode() != nullptr) graph_->AddEdge(CurrentNode(), seen->second);
    return;
  }
  MemoryRetainerNode* n = AddNode(name, retainer);
  node_stack_.push(n);
  retainer->MemoryInfo(this);
  CHECK_EQ(CurrentNode(), n);
  // A MemoryInfo that reports no size aborts here.
  CHECK_NE(n->size_, 0);
  node_stack_.pop();
}

void MemoryTracker::TrackThis(const void* object, size_t size) {
  CHECK_NOT_NULL(CurrentNode());
  // Assigns rather than adds, so sizes counted earlier in this node would be lost.
  CurrentNode()->size_ = size;
}

void MemoryTracker::TrackFieldWithSize(const char* name, size_t size) {
  if (size == 0) return;
  PushNode(name, size);
  PopNode();
}

MemoryRetainerNode* MemoryTracker::AddNode(const char* name, const MemoryRetainer* retainer) {
  MemoryRetainerNode* n = new MemoryRetainerNode(this, retainer, name);
  graph_->AddNode(std::unique_ptr<v8::EmbedderGraph::Node>(n));
  // Entered before Track calls MemoryInfo, so a cycle of retainers ends in an edge instead of
  // endless recursion.
  if (retainer != nullptr) seen_[retainer] = n;
  if (CurrentNode() != nullptr) graph_->AddEdge(CurrentNode(), n);
  // Edges both ways keep the native node and its script object reachable from each other.
  if (n->wrapper_node_ != nullptr) {
    graph_->AddEdge(n, n->wrapper_node_);
    graph_->AddEdge(n->wrapper_node_, n);
  }
  return n;
}

MemoryRetainerNode* MemoryTracker::PushNode(const char* name, size_t size) {
  MemoryRetainerNode* n = AddNode(name);
  n->size_ = size;
  node_stack_.push(n);
  return n;
}

void MemoryTracker::AddValueEdge(v8::Local<v8::Value> value) {
  if (CurrentNode() == nullptr) return;
  v8::EmbedderGraph::Node* node = graph_->V8Node(value);
  if (node != nullptr) graph_->AddEdge(CurrentNode(), node);
}

}  // namespace zelk
