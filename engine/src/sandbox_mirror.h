// The global of a context that mirrors a sandbox (sandbox_mirror.cc) as the rest of the layer
// meets it: the hooks of its class, the syncs that keep it following the sandbox, and what the
// global proxy must show instead of the forwarders the mirror leaves on the global.
#ifndef ZELK_ENGINE_SANDBOX_MIRROR_H_
#define ZELK_ENGINE_SANDBOX_MIRROR_H_

#include <js/PropertyDescriptor.h>
#include <jsapi.h>

#include <unordered_map>

#include "api_internal.h"

namespace v8 {
namespace internal {

// Keeps a context global's hooks from treating the layer's own work on it as script's.
class QuietGlobalHooks {
 public:
  explicit QuietGlobalHooks(ContextData* data) : data_(data) { data_->global_hooks_quiet++; }
  ~QuietGlobalHooks() { data_->global_hooks_quiet--; }
  QuietGlobalHooks(const QuietGlobalHooks&) = delete;
  void operator=(const QuietGlobalHooks&) = delete;

 private:
  ContextData* data_;
};

// What the mirror made of a name (EntryFlag bits, sandbox_mirror.cc).
struct MirrorEntry {
  JS::Heap<JS::PropertyKey> id;
  int32_t flags = 0;
};

struct SandboxMirror {
  JS::Heap<JSObject*> sandbox;
  // By the bits of the name's key: names are atoms, which the collector never moves.
  std::unordered_map<uintptr_t, MirrorEntry> entries;
  // Entries with kOwn, and the sandbox's own keys when they were last listed: the cheaper of
  // the two is what a sync looks through for names the sandbox has gained.
  size_t own_entries = 0;
  size_t sandbox_keys = 0;
  // By name, the global's own value that a sandbox name took the place of.
  JS::Heap<JSObject*> displaced;
  // Nesting of the mirror's own work, during which lookups bring no names in.
  int depth = 0;
};

void TraceSandboxMirror(JSTracer* trc, SandboxMirror* mirror);

inline SandboxMirror* MirrorOf(JSObject* global) {
  ContextData* data = GetContextData(global);
  return data == nullptr ? nullptr : data->mirror;
}

// The class hooks of a mirrored global, for what script (not the layer) does to it: a lookup
// of a name it lacks, a property script adds (a declaration, an assignment to an undeclared
// name), one script deletes.
bool MirrorResolve(JSContext* cx, JS::HandleObject global, JS::HandleId id, bool* resolved);
bool MirrorAddProperty(JSContext* cx, JS::HandleObject global, JS::HandleId id);
bool MirrorDeleteProperty(JSContext* cx, JS::HandleObject global, JS::HandleId id,
                          JS::ObjectOpResult& result);

// After the global proxy set, defined or deleted `id`: the global's own property follows the
// sandbox's again.
bool MirrorSyncName(JSContext* cx, JS::HandleObject global, JS::HandleId id);
// Before code runs in the context: what changed on the sandbox since the last run.
bool MirrorSyncAll(JSContext* cx, JS::HandleObject global);

// The global's own property `id` as the global proxy shows it: a forwarder stands for the value
// the global kept when a sandbox name took its place, or for nothing.
bool MirrorOwnDescriptor(JSContext* cx, JS::HandleObject global, JS::HandleId id,
                         JS::MutableHandle<mozilla::Maybe<JS::PropertyDescriptor>> desc);
// A sandbox's own descriptor as the global proxy shows it: a mirror accessor stands for the
// global's data property it reads and writes.
bool MirrorShownDescriptor(JSContext* cx, JS::HandleObject global, JS::HandleId id,
                           JS::MutableHandle<JS::PropertyDescriptor> desc);
// Drops from `props` the global's forwarders that stand for nothing.
bool MirrorFilterOwnKeys(JSContext* cx, JS::HandleObject global, JS::MutableHandleIdVector props);

}  // namespace internal
}  // namespace v8

#endif  // ZELK_ENGINE_SANDBOX_MIRROR_H_
