// FinalizationRegistry cleanup run as the embedder's own task (not part of V8's interface).
#ifndef ZELK_ENGINE_FINALIZATION_H_
#define ZELK_ENGINE_FINALIZATION_H_

namespace v8 {
class Isolate;
namespace zelk_ext {

// Called on the isolate's thread at a microtask checkpoint once the collector has found dead
// targets of some registry and nobody was told yet. The embedder then calls
// RunFinalizationCleanup from a task of its own loop, never from inside the checkpoint. A null
// callback stops the calls (cleanup callbacks then never run).
typedef void (*FinalizationCleanupCallback)(Isolate* isolate, void* data);
void SetFinalizationCleanupCallback(Isolate* isolate, FinalizationCleanupCallback callback,
                                    void* data);

// Runs the cleanup callbacks of the registries the collector queued, in that order, each in
// its registry's realm. Stops at the first that throws (or is terminated) and returns false,
// the exception left to the caller's TryCatch; what it did not reach is announced again at
// the next checkpoint. Runs nothing while script is disallowed.
bool RunFinalizationCleanup(Isolate* isolate);

}  // namespace zelk_ext
}  // namespace v8

#endif  // ZELK_ENGINE_FINALIZATION_H_
