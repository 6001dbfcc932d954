// The cleanup callbacks of FinalizationRegistries run as tasks of the Environment's loop: a
// native immediate inside a callback scope, so that each task is followed by the microtasks
// and ticks it queued, and an exception from a callback is an uncaught one. The immediate is
// a ref'd one: an unref'd one would wait for whatever next wakes the loop, and a loop with
// nothing else to do would end without running the callbacks the collection just found.
#include "core/finalization_cleanup.h"

#include "core/callback_scope.h"
#include "core/env-inl.h"
#include "zelk-engine-finalization.h"

namespace zelk {

namespace {

void RunCleanup(Environment* env, void*) {
  InternalCallbackScope scope(env, v8::Local<v8::Object>(), {0, 0},
                              InternalCallbackScope::kAllowEmptyResource);
  if (scope.Failed()) return;
  if (!v8::zelk_ext::RunFinalizationCleanup(env->isolate())) scope.MarkAsFailed();
}

// At a checkpoint, so never inside a collection.
void OnCleanupQueued(v8::Isolate*, void* data) {
  static_cast<Environment*>(data)->SetImmediate(RunCleanup, nullptr);
}

}  // namespace

void StartFinalizationCleanup(Environment* env) {
  v8::zelk_ext::SetFinalizationCleanupCallback(env->isolate(), OnCleanupQueued, env);
}

void StopFinalizationCleanup(Environment* env) {
  v8::zelk_ext::SetFinalizationCleanupCallback(env->isolate(), nullptr, nullptr);
}

}  // namespace zelk
