// Ending the process as abort() does (not part of V8's interface). The engine's library brings
// an abort() of its own that ends the process with SIGSEGV, so every abort of the engine layer
// and of the runtime goes through this one instead.
#ifndef ZELK_ENGINE_ABORT_H_
#define ZELK_ENGINE_ABORT_H_

namespace v8 {
namespace zelk_ext {

// Raises SIGABRT with its default action (the process ends with it and may dump core).
[[noreturn]] void Abort();

}  // namespace zelk_ext
}  // namespace v8

#endif  // ZELK_ENGINE_ABORT_H_
