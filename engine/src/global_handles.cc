// Persistent, Global and Eternal handles: strong nodes traced as roots, weak nodes updated after
// each collection, and weak callbacks run later at a safe point (never inside the collector).
#include "api_internal.h"

namespace v8 {
namespace internal {
namespace {

GlobalNode* NodeOf(const Slot* slot) {
  return reinterpret_cast<GlobalNode*>(const_cast<Slot*>(slot));
}
Slot* SlotOfNode(GlobalNode* node) {
  return reinterpret_cast<Slot*>(node);
}

GlobalNode* NewNode(IsolateImpl* isolate, const JS::Value& v) {
  GlobalNode* node = new GlobalNode;
  node->isolate = isolate;
  node->value = v;
  isolate->strong_nodes.Add(node);
  return node;
}

void Unlink(GlobalNode* node) {
  if (node->state == GlobalNode::kWeak)
    node->isolate->weak_nodes.Remove(node);
  else if (node->state != GlobalNode::kPending)
    node->isolate->strong_nodes.Remove(node);
}

}  // namespace

void NodeList::Add(GlobalNode* n) {
  n->prev = nullptr;
  n->next = head;
  if (head != nullptr) head->prev = n;
  head = n;
}

void NodeList::Remove(GlobalNode* n) {
  if (n->prev != nullptr)
    n->prev->next = n->next;
  else
    head = n->next;
  if (n->next != nullptr) n->next->prev = n->prev;
  n->prev = n->next = nullptr;
}

Slot* GlobalizeReference(Isolate* isolate, const Slot* value) {
  return SlotOfNode(NewNode(Impl(isolate), *SlotOf(value)));
}

Slot* CopyGlobalReference(const Slot* from) {
  GlobalNode* source = NodeOf(from);
  return SlotOfNode(NewNode(source->isolate, source->value.get()));
}

Slot* Eternalize(Isolate* isolate, const Slot* value) {
  GlobalNode* node = NewNode(Impl(isolate), *SlotOf(value));
  node->state = GlobalNode::kEternal;
  return SlotOfNode(node);
}

void DisposeGlobal(Slot* slot) {
  GlobalNode* node = NodeOf(slot);
  if (node->state == GlobalNode::kPending) {
    // Its weak callback is queued: the queue frees it and skips the callback.
    node->disposed = true;
    return;
  }
  Unlink(node);
  delete node;
}

void MakeWeak(Slot* slot, void* parameter, WeakCallbackInfo<void>::Callback callback,
              WeakCallbackType type) {
  GlobalNode* node = NodeOf(slot);
  if (node->state == GlobalNode::kPending || node->state == GlobalNode::kEternal) return;
  if (node->state == GlobalNode::kStrong) {
    node->isolate->strong_nodes.Remove(node);
    node->isolate->weak_nodes.Add(node);
    node->state = GlobalNode::kWeak;
  }
  node->parameter = parameter;
  node->callback = callback;
  node->type = type;
}

void MakeWeakWithoutCallback(Slot* slot) {
  MakeWeak(slot, nullptr, nullptr, WeakCallbackType::kParameter);
}

void* ClearWeak(Slot* slot) {
  GlobalNode* node = NodeOf(slot);
  void* parameter = node->parameter;
  if (node->state == GlobalNode::kWeak) {
    // The read barrier a weak referent gets: an incremental marking that traced the roots
    // before this node became one still marks its value.
    JS::ExposeValueToActiveJS(node->value.unbarrieredGet());
    node->isolate->weak_nodes.Remove(node);
    node->isolate->strong_nodes.Add(node);
    node->state = GlobalNode::kStrong;
  } else if (node->state == GlobalNode::kPending) {
    // The object is gone; the handle stays empty and its callback will not run.
    node->callback = nullptr;
  }
  node->parameter = nullptr;
  return parameter;
}

bool IsWeak(const Slot* slot) {
  GlobalNode::State s = NodeOf(slot)->state;
  return s == GlobalNode::kWeak || s == GlobalNode::kPending;
}

void SetWrapperClassId(Slot* slot, uint16_t class_id) {
  NodeOf(slot)->class_id = class_id;
}

uint16_t GetWrapperClassId(const Slot* slot) {
  return NodeOf(slot)->class_id;
}

Isolate* IsolateOfGlobal(const Slot* slot) {
  return ToApi(NodeOf(slot)->isolate);
}

namespace {

// A node's value for a handle. A strong (or eternal) node is a root: the collector marks its
// value when it marks roots, and overwriting it runs Heap's pre-write barrier, so it needs no
// read barrier (nor is anything gray: the layer traces no gray roots). get() applies the read
// barrier a weak referent needs during incremental marking.
JS::Value ReadNode(const GlobalNode* node) {
  return node->state == GlobalNode::kWeak ? node->value.get() : node->value.unbarrieredGet();
}

}  // namespace

Slot* CreateHandleFromGlobal(Isolate* isolate, const Slot* slot) {
  // A weak handle whose object died reads as empty until its callback resets it.
  GlobalNode* node = NodeOf(slot);
  if (node->state == GlobalNode::kPending) return nullptr;
  return reinterpret_cast<Slot*>(Impl(isolate)->arena.Allocate(ReadNode(node)));
}

void CopyFromGlobal(Slot* destination, const Slot* slot) {
  *SlotOf(destination) = ReadNode(NodeOf(slot));
}

// Extra-roots tracer (major GCs; the nodes' Heap barriers cover minor GCs).
void TraceStrongNodes(JSTracer* trc, void* data) {
  IsolateImpl* isolate = static_cast<IsolateImpl*>(data);
  for (GlobalNode* n = isolate->strong_nodes.head; n != nullptr; n = n->next)
    JS::TraceEdge(trc, &n->value, "persistent");
}

// Runs inside sweeping: only update pointers, empty dead handles and queue their callbacks.
void UpdateWeakNodes(JSTracer* trc, void* data) {
  IsolateImpl* isolate = static_cast<IsolateImpl*>(data);
  GlobalNode* n = isolate->weak_nodes.head;
  while (n != nullptr) {
    GlobalNode* next = n->next;
    JS::Value v = n->value.unbarrieredGet();
    if (v.isObject()) {
      JSObject* obj = &v.toObject();
      if (n->type == WeakCallbackType::kInternalFields) ReadWeakInternalFields(obj, n->fields);
      if (JS_UpdateWeakPointerAfterGCUnbarriered(trc, &obj)) {
        if (obj != &v.toObject()) n->value.unbarrieredSet(JS::ObjectValue(*obj));
      } else {
        n->value.unbarrieredSet(JS::UndefinedValue());
        isolate->weak_nodes.Remove(n);
        n->state = GlobalNode::kPending;
        isolate->pending_weak.push_back(n);
        isolate->safe_point_work.store(true, std::memory_order_relaxed);
      }
    }
    n = next;
  }
}

void RunWeakCallbacks(IsolateImpl* isolate) {
  if (isolate->running_weak_callbacks || isolate->in_gc || isolate->disposing) return;
  if (isolate->pending_weak.empty()) return;
  isolate->running_weak_callbacks = true;
  CallWeakCallbackGCCallbacks(isolate, true);
  Isolate* api = ToApi(isolate);
  HandleScope scope(api);
  std::vector<std::pair<WeakCallbackInfo<void>::Callback, WeakCallbackInfo<void>>> second_pass;
  WeakCallbackInfo<void>::Callback ignored_pass = nullptr;
  while (!isolate->pending_weak.empty()) {
    std::vector<GlobalNode*> batch;
    batch.swap(isolate->pending_weak);
    for (GlobalNode* n : batch) {
      if (n->disposed || n->callback == nullptr) {
        // Reset already, or weak without a callback: the handle just stays empty.
        n->state = GlobalNode::kStrong;
        if (n->disposed) {
          delete n;
        } else {
          isolate->strong_nodes.Add(n);
        }
        continue;
      }
      WeakCallbackInfo<void>::Callback callback = n->callback;
      WeakCallbackInfo<void>::Callback next_pass = nullptr;
      void* parameter = n->parameter;
      void* fields[kEmbedderFieldsInWeakCallback] = {n->fields[0], n->fields[1]};
      // Back to an ordinary empty node: the callback is expected to Reset it.
      n->state = GlobalNode::kStrong;
      n->callback = nullptr;
      isolate->strong_nodes.Add(n);
      WeakCallbackInfo<void> info(api, parameter, fields, &next_pass);
      callback(info);
      if (next_pass != nullptr)
        second_pass.emplace_back(next_pass,
                                 WeakCallbackInfo<void>(api, parameter, fields, &ignored_pass));
    }
  }
  for (auto& entry : second_pass) entry.first(entry.second);  // a third pass is not offered
  CallWeakCallbackGCCallbacks(isolate, false);
  isolate->running_weak_callbacks = false;
}

void RunSafePointWork(IsolateImpl* isolate, bool weak_callbacks) {
  // Cleared first: work announced while this runs sets it again.
  isolate->safe_point_work.store(false, std::memory_order_relaxed);
  if (weak_callbacks && !isolate->pending_weak.empty()) RunWeakCallbacks(isolate);
  if (!isolate->unreferenced_scripts.empty()) ReleaseUnreferencedScripts(isolate);
  if (g_external_dispose_pending.load(std::memory_order_relaxed)) DisposeExternalStrings();
  if (isolate->gc_stress) StressGC(isolate);
  // Callbacks that could not run here (inside a collection, nested, at a handle scope) wait for
  // the next safe point.
  if (isolate->gc_stress || !isolate->pending_weak.empty())
    isolate->safe_point_work.store(true, std::memory_order_relaxed);
}

void DisposeAllNodes(IsolateImpl* isolate) {
  for (NodeList* list : {&isolate->strong_nodes, &isolate->weak_nodes}) {
    while (list->head != nullptr) {
      GlobalNode* n = list->head;
      list->Remove(n);
      delete n;
    }
  }
  for (GlobalNode* n : isolate->pending_weak) delete n;
  isolate->pending_weak.clear();
}

}  // namespace internal
}  // namespace v8
