// The cleanup callbacks of FinalizationRegistries, run as tasks of an Environment's loop.
#ifndef SRC_CORE_FINALIZATION_CLEANUP_H_
#define SRC_CORE_FINALIZATION_CLEANUP_H_

namespace zelk {

class Environment;

// From then on (until the stop) the engine's queued cleanups run on `env`'s loop.
void StartFinalizationCleanup(Environment* env);
void StopFinalizationCleanup(Environment* env);

}  // namespace zelk

#endif  // SRC_CORE_FINALIZATION_CLEANUP_H_
