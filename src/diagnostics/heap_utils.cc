// The heap_utils binding, testing aids over the heap-snapshot machinery: the Environment's
// embedder graph as script objects, and a whole heap snapshot as the object its JSON makes.
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "binding/binding.h"
#include "core/env-inl.h"
#include "core/util.h"
#include "zelk-engine-heap.h"

namespace zelk {
namespace heap {

using v8::Array;
using v8::Context;
using v8::EmbedderGraph;
using v8::EscapableHandleScope;
using v8::FunctionCallbackInfo;
using v8::HandleScope;
using v8::Isolate;
using v8::Local;
using v8::MaybeLocal;
using v8::Number;
using v8::Object;
using v8::String;
using v8::Value;

namespace {

// A script value of the graph; values that are SameValue share one node.
class JSGraphJSNode : public EmbedderGraph::Node {
 public:
  // The Global keeps the script value alive for as long as the node exists, so CreateObject can
  // still read it after the engine has finished adding nodes.
  JSGraphJSNode(Isolate* isolate, Local<Value> value)
      : isolate_(isolate), persistent_(isolate, value) {
    // An empty handle has no value to hash or compare later, so it ends the process here.
    CHECK(!value.IsEmpty());
  }

  const char* Name() override { return "<JS Node>"; }
  size_t SizeInBytes() override { return 0; }
  // False also tells CreateObject that the node carries a script value: it casts each non-embedder
  // node to this class. Another node class that answers false would make that cast invalid.
  bool IsEmbedderNode() override { return false; }
  Local<Value> JSValue() { return persistent_.Get(isolate_); }

  // Values that Equal treats as the same must hash alike. Objects and names use the engine's
  // identity hash, and a 32-bit integer uses itself, so 7 hashes to 7. Other values, such as 1.5
  // or true, all hash to 0 and are told apart by Equal alone.
  int IdentityHash() {
    Local<Value> value = JSValue();
    if (value->IsObject()) return value.As<Object>()->GetIdentityHash();
    if (value->IsName()) return value.As<v8::Name>()->GetIdentityHash();
    if (value->IsInt32()) return value.As<v8::Int32>()->Value();
    return 0;
  }

  struct Hash {
    size_t operator()(JSGraphJSNode* node) const {
      return static_cast<size_t>(node->IdentityHash());
    }
  };
  struct Equal {
    bool operator()(JSGraphJSNode* a, JSGraphJSNode* b) const {
      // SameValue makes NaN equal to itself, so it gets a single node, and keeps 0 and -0 apart
      // although both hash to 0.
      return a->JSValue()->SameValue(b->JSValue());
    }
  };

 private:
  Isolate* const isolate_;
  v8::Global<Value> persistent_;
};

// Collects the graph while the engine and the Environment report it, then turns it into script
// objects. `nodes_` owns the nodes, `engine_nodes_` is an index of raw pointers to the
// script-value nodes among them, and `edges_` refers to both kinds.
class JSGraph : public EmbedderGraph {
 public:
  explicit JSGraph(Isolate* isolate) : isolate_(isolate) {}

  // The lookup needs a node to compare with, so one is built first. If an equal node exists, the
  // new one is destroyed on return and the existing one is handed out.
  Node* V8Node(const Local<Value>& value) override {
    std::unique_ptr<JSGraphJSNode> node(new JSGraphJSNode(isolate_, value));
    auto it = engine_nodes_.find(node.get());
    if (it != engine_nodes_.end()) return *it;
    // The raw pointer must be taken before the move below. It stays valid because moving the
    // unique_ptr does not move the node, and `nodes_` never erases.
    engine_nodes_.insert(node.get());
    return AddNode(std::move(node));
  }

  Node* AddNode(std::unique_ptr<Node> node) override {
    Node* result = node.get();
    nodes_.insert(std::move(node));
    return result;
  }

  // The target set drops duplicates, so reporting the same edge twice yields one entry.
  void AddEdge(Node* from, Node* to) override { edges_[from].insert(to); }

  // One object per node: name, isRoot, size, edges, value (script values), wraps.
  MaybeLocal<Array> CreateObject() const {
    // Handles made here end with this scope, except the array given to Escape.
    EscapableHandleScope scope(isolate_);
    Local<Context> context = isolate_->GetCurrentContext();
    // The passes below link nodes through this map, so the first pass must create an object for
    // each node before the others look one up.
    std::unordered_map<Node*, Local<Object>> objects;
    Local<Array> nodes = Array::New(isolate_, static_cast<int>(nodes_.size()));
    Local<String> edges_string = Latin1Internalized(isolate_, "edges");
    uint32_t i = 0;
    for (const std::unique_ptr<Node>& node : nodes_) {
      Local<Object> object = Object::New(isolate_);
      objects[node.get()] = object;
      if (object
              ->Set(context, Latin1Internalized(isolate_, "name"),
                    Utf8String(isolate_, node->Name()))
              .IsNothing() ||
          object
              ->Set(context, Latin1Internalized(isolate_, "isRoot"),
                    v8::Boolean::New(isolate_, node->IsRootNode()))
              .IsNothing() ||
          object
              ->Set(context, Latin1Internalized(isolate_, "size"),
                    Number::New(isolate_, static_cast<double>(node->SizeInBytes())))
              .IsNothing() ||
          object->Set(context, edges_string, Array::New(isolate_, 0)).IsNothing() ||
          nodes->Set(context, i++, object).IsNothing())
        return MaybeLocal<Array>();
      if (!node->IsEmbedderNode()) {
        Local<Value> value = static_cast<JSGraphJSNode*>(node.get())->JSValue();
        if (object->Set(context, Latin1Internalized(isolate_, "value"), value).IsNothing())
          return MaybeLocal<Array>();
      }
    }
    for (const std::unique_ptr<Node>& node : nodes_) {
      Node* wrapper = node->WrapperNode();
      if (wrapper == nullptr) continue;
      if (objects[node.get()]
              ->Set(context, Latin1Internalized(isolate_, "wraps"), objects[wrapper])
              .IsNothing())
        return MaybeLocal<Array>();
    }
    // Fills the empty arrays of the first pass. Both ends of an edge must have been added as
    // nodes, or the map has no object for them. Targets come in address order, which can differ
    // between runs.
    for (const auto& edge : edges_) {
      Local<Value> list;
      if (!objects[edge.first]->Get(context, edges_string).ToLocal(&list) || !list->IsArray())
        return MaybeLocal<Array>();
      uint32_t j = 0;
      for (Node* to : edge.second) {
        if (list.As<Array>()->Set(context, j++, objects[to]).IsNothing())
          return MaybeLocal<Array>();
      }
    }
    return scope.Escape(nodes);
  }

 private:
  Isolate* const isolate_;
  std::unordered_set<std::unique_ptr<Node>> nodes_;
  std::unordered_set<JSGraphJSNode*, JSGraphJSNode::Hash, JSGraphJSNode::Equal> engine_nodes_;
  std::unordered_map<Node*, std::set<Node*>> edges_;
};

void BuildEmbedderGraph(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  JSGraph graph(env->isolate());
  Environment::BuildEmbedderGraph(env->isolate(), &graph, env);
  Local<Array> result;
  // On failure no return value is set, and an exception raised while building the objects reaches
  // the caller.
  if (graph.CreateObject().ToLocal(&result)) args.GetReturnValue().Set(result);
}

void CreateHeapDump(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  const v8::HeapSnapshot* snapshot = env->isolate()->GetHeapProfiler()->TakeHeapSnapshot();
  CHECK_NOT_NULL(snapshot);
  Local<Object> dump;
  const bool made = v8::zelk_ext::HeapSnapshotToObject(env->context(), snapshot).ToLocal(&dump);
  // The profiler keeps a snapshot until it is deleted. Deletion has to wait until the conversion
  // has read it, and it comes before the check of `made` so that a failed conversion frees it too.
  const_cast<v8::HeapSnapshot*>(snapshot)->Delete();
  if (made) args.GetReturnValue().Set(dump);
}

void Initialize(Local<Object> target, Local<Value> unused, Local<Context> context, void* priv) {
  Environment* env = Environment::GetCurrent(context);
  env->SetMethodNoSideEffect(target, "buildEmbedderGraph", BuildEmbedderGraph);
  env->SetMethodNoSideEffect(target, "createHeapDump", CreateHeapDump);
}

}  // namespace

}  // namespace heap

ZELK_MODULE_CONTEXT_AWARE_INTERNAL(heap_utils, heap::Initialize)

}  // namespace zelk
