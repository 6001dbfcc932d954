// FinalizationRegistry cleanup: the collector queues the registries whose targets died, and
// their callbacks run later as a task of the embedder's loop (zelk-engine-finalization.h),
// never inside the collection that found the deaths, where no script may run.
#include <js/GCVector.h>

#include "api_internal.h"
#include "zelk-engine-finalization.h"

namespace v8 {
namespace internal {

struct FinalizationState {
  explicit FinalizationState(JSContext* cx) : queued(cx) {}
  // Each queued registry's cleanup function, rooted until it ran.
  JS::PersistentRooted<JS::GCVector<JSObject*, 0, js::SystemAllocPolicy>> queued;
  zelk_ext::FinalizationCleanupCallback callback = nullptr;
  void* data = nullptr;
  bool announced = false;
};

namespace {

// Called while the collector sweeps: nothing here may allocate on the engine's heap. The
// function is alive (its registry is), and once in the rooted vector the next collection
// keeps it so.
void OnCleanupQueued(JSFunction* do_cleanup, JSObject*, void* data) {
  auto* isolate = static_cast<IsolateImpl*>(data);
  FinalizationState* state = isolate->finalization;
  if (state == nullptr || isolate->disposing) return;
  if (!state->queued.get().append(JS_GetFunctionObject(do_cleanup))) {
    FatalError("FinalizationRegistry", "out of memory queueing a cleanup");
  }
}

}  // namespace

void InitializeFinalization(IsolateImpl* isolate) {
  isolate->finalization = new FinalizationState(isolate->cx);
  JS::SetHostCleanupFinalizationRegistryCallback(isolate->cx, OnCleanupQueued, isolate);
}

void DisposeFinalization(IsolateImpl* isolate) {
  JS::SetHostCleanupFinalizationRegistryCallback(isolate->cx, nullptr, nullptr);
  delete isolate->finalization;
  isolate->finalization = nullptr;
}

void AnnounceFinalizationCleanup(IsolateImpl* isolate) {
  FinalizationState* state = isolate->finalization;
  if (state == nullptr || state->queued.get().empty() || state->announced ||
      state->callback == nullptr) {
    return;
  }
  state->announced = true;
  state->callback(ToApi(isolate), state->data);
}

}  // namespace internal

namespace zelk_ext {

void SetFinalizationCleanupCallback(Isolate* isolate, FinalizationCleanupCallback callback,
                                    void* data) {
  internal::FinalizationState* state = internal::Impl(isolate)->finalization;
  if (state == nullptr) return;
  state->callback = callback;
  state->data = data;
  state->announced = false;
}

bool RunFinalizationCleanup(Isolate* api_isolate) {
  internal::IsolateImpl* isolate = internal::Impl(api_isolate);
  internal::FinalizationState* state = isolate->finalization;
  if (state == nullptr) return true;
  state->announced = false;
  if (isolate->javascript_disallowed > 0) return true;
  JSContext* cx = isolate->cx;
  auto& queued = state->queued.get();
  // A callback may let more targets die and a collection queue more: those run here too.
  while (!queued.empty()) {
    HandleScope scope(api_isolate);
    JS::RootedObject fn(cx, queued[0]);
    queued.erase(queued.begin());
    Local<Context> context = internal::ContextFromGlobal(isolate, JS::GetNonCCWObjectGlobal(fn));
    Local<Function> cleanup = internal::FromJS<Function>(isolate, fn);
    if (cleanup->Call(context, Undefined(api_isolate), 0, nullptr).IsEmpty()) return false;
  }
  return true;
}

}  // namespace zelk_ext
}  // namespace v8
