// Heap-snapshot support: native objects describe what they retain to a MemoryTracker, which
// turns it into nodes and edges of the engine's embedder graph (one node per native object or
// reported field, edges to other native objects and to script values).
#ifndef SRC_CORE_MEMORY_TRACKER_H_
#define SRC_CORE_MEMORY_TRACKER_H_

#include <cstddef>
#include <limits>
#include <memory>
#include <stack>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "core/aliased_buffer.h"
#include "core/util.h"
#include "uv.h"
#include "v8.h"

namespace zelk {

class MemoryTracker;
class MemoryRetainerNode;

class MemoryRetainer {
 public:
  virtual ~MemoryRetainer() = default;

  // Reports the retained memory: starts with tracker->TrackOwnSize(this), then its fields.
  virtual void MemoryInfo(MemoryTracker* tracker) const = 0;
  // The script object this retainer stands for (the two show as one node).
  virtual v8::Local<v8::Object> WrappedObject() const { return v8::Local<v8::Object>(); }
  virtual bool IsRootNode() const { return false; }
  // The node's name; empty: the name the retainer is tracked under.
  virtual std::string MemoryInfoName() const { return std::string(); }
};

// One node of the embedder graph: a retainer, or a field of one.
class MemoryRetainerNode : public v8::EmbedderGraph::Node {
 public:
  MemoryRetainerNode(MemoryTracker* tracker, const MemoryRetainer* retainer, const char* name);

  const char* Name() override { return name_.c_str(); }
  size_t SizeInBytes() override { return size_; }
  Node* WrapperNode() override { return wrapper_node_; }
  bool IsRootNode() override { return retainer_ != nullptr && retainer_->IsRootNode(); }
  const char* NamePrefix() override { return "Zelk /"; }

 private:
  friend class MemoryTracker;

  Node* wrapper_node_ = nullptr;
  const MemoryRetainer* retainer_;
  std::string name_;
  size_t size_ = 0;
};

// Walks retainers into a graph. Each retainer becomes one node, however often it is reached;
// later references to it are edges.
class MemoryTracker {
 public:
  MemoryTracker(v8::Isolate* isolate, v8::EmbedderGraph* graph)
      : isolate_(isolate), graph_(graph) {}
  MemoryTracker(const MemoryTracker&) = delete;
  MemoryTracker& operator=(const MemoryTracker&) = delete;

  // The retainer's node (an edge from the current node when it has one), filled by its
  // MemoryInfo; only an edge when the retainer was tracked before.
  void Track(const MemoryRetainer* retainer, const char* name = nullptr);

  // The current node's size: the object's own.
  template <typename T>
  void TrackOwnSize(const T* object) {
    TrackThis(object, sizeof(T));
  }
  // The same with the size given.
  void TrackThis(const void* object, size_t size);
  // A child node of `size` bytes (none when the size is 0).
  void TrackFieldWithSize(const char* name, size_t size);

  // Fields, by kind.
  inline void TrackField(const char* name, const MemoryRetainer& value);
  inline void TrackField(const char* name, const MemoryRetainer* value);
  template <typename T>
  inline void TrackField(const char* name, const std::unique_ptr<T>& value) {
    TrackField(name, value.get());
  }
  // Numbers and flags: their size counts in the current node.
  template <typename T,
            typename std::enable_if<std::numeric_limits<T>::is_specialized, bool>::type = true>
  inline void TrackField(const char* name, const T& value) {
    AddSize(sizeof(T));
  }
  inline void TrackField(const char* name, const std::string& value);
  inline void TrackField(const char* name, const uv_buf_t& value);
  template <typename T>
  inline void TrackField(const char* name, const MallocedBuffer<T>& value);
  template <typename T>
  inline void TrackField(const char* name, const v8::Local<T>& value);
  template <typename T>
  inline void TrackField(const char* name, const v8::PersistentBase<T>& value);
  template <class NativeT, class V8T, typename E>
  inline void TrackField(const char* name, const AliasedBuffer<NativeT, V8T, E>& value);
  template <typename T, typename U>
  inline void TrackField(const char* name, const std::pair<T, U>& value);
  // Containers: a child node holding each element under its index.
  template <typename T, typename Iterator = typename T::const_iterator>
  inline void TrackField(const char* name, const T& value);

  MemoryRetainerNode* CurrentNode() const {
    return node_stack_.empty() ? nullptr : node_stack_.top();
  }
  v8::Isolate* isolate() const { return isolate_; }
  v8::EmbedderGraph* graph() const { return graph_; }

 private:
  friend class MemoryRetainerNode;

  MemoryRetainerNode* AddNode(const char* name, const MemoryRetainer* retainer = nullptr);
  // A field's node, made current until PopNode.
  MemoryRetainerNode* PushNode(const char* name, size_t size = 0);
  void PopNode() { node_stack_.pop(); }
  void AddSize(size_t size) {
    if (CurrentNode() != nullptr) CurrentNode()->size_ += size;
  }
  void AddValueEdge(v8::Local<v8::Value> value);

  v8::Isolate* const isolate_;
  v8::EmbedderGraph* const graph_;
  std::stack<MemoryRetainerNode*> node_stack_;
  std::unordered_map<const MemoryRetainer*, MemoryRetainerNode*> seen_;
};

// ----- TrackField, by kind -----

inline void MemoryTracker::TrackField(const char* name, const MemoryRetainer& value) {
  TrackField(name, &value);
}

inline void MemoryTracker::TrackField(const char* name, const MemoryRetainer* value) {
  if (value == nullptr) return;
  Track(value, name);
}

inline void MemoryTracker::TrackField(const char* name, const std::string& value) {
  TrackFieldWithSize(name, value.size());
}

inline void MemoryTracker::TrackField(const char* name, const uv_buf_t& value) {
  TrackFieldWithSize(name, value.len);
}

template <typename T>
inline void MemoryTracker::TrackField(const char* name, const MallocedBuffer<T>& value) {
  TrackFieldWithSize(name, value.size * sizeof(T));
}

// Only values are nodes of the engine's graph (compiled scripts, templates are not).
template <typename T>
inline void MemoryTracker::TrackField(const char* name, const v8::Local<T>& value) {
  if constexpr (std::is_base_of<v8::Value, T>::value) {
    if (!value.IsEmpty()) AddValueEdge(value.template As<v8::Value>());
  }
}

template <typename T>
inline void MemoryTracker::TrackField(const char* name, const v8::PersistentBase<T>& value) {
  if constexpr (std::is_base_of<v8::Value, T>::value) {
    if (!value.IsEmpty()) AddValueEdge(value.Get(isolate_).template As<v8::Value>());
  }
}

template <class NativeT, class V8T, typename E>
inline void MemoryTracker::TrackField(const char* name,
                                      const AliasedBuffer<NativeT, V8T, E>& value) {
  TrackField(name, value.GetJSArray());
}

template <typename T, typename U>
inline void MemoryTracker::TrackField(const char* name, const std::pair<T, U>& value) {
  PushNode(name);
  TrackField("first", value.first);
  TrackField("second", value.second);
  PopNode();
}

template <typename T, typename Iterator>
inline void MemoryTracker::TrackField(const char* name, const T& value) {
  if (value.begin() == value.end()) return;
  PushNode(name);
  size_t index = 0;
  for (Iterator it = value.begin(); it != value.end(); ++it)
    TrackField(std::to_string(index++).c_str(), *it);
  PopNode();
}

}  // namespace zelk

#endif  // SRC_CORE_MEMORY_TRACKER_H_
