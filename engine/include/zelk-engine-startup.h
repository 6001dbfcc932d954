// Start-up tuning of the engine (not part of V8's interface).
#ifndef ZELK_ENGINE_STARTUP_H_
#define ZELK_ENGINE_STARTUP_H_

namespace v8 {
class Isolate;
namespace zelk_ext {

// While on, code stays in the engine's first interpreter: the baseline interpreter is off and
// the compilers' thresholds far higher than usual, as the runtime's start-up scripts run once
// or a few times each, and preparing them for faster tiers costs more than it gains. Turned
// off again, the usual settings hold for everything run after, code warmed up meanwhile
// included. It goes off by itself when a script is compiled that is not one of the embedded
// built-in scripts (the application's code comes that way). The settings are process-wide.
void SetStartupMode(Isolate* isolate, bool on);

// Why V8::Initialize failed (the engine's own words, such as the part of its set-up that ran
// out of memory), or null when it did not. Under an address-space limit (RLIMIT_AS) too small
// for the compilers' code reservation beside the rest of a process, the engine starts without
// them: it interprets everything and has no WebAssembly.
const char* InitializeFailure();

}  // namespace zelk_ext
}  // namespace v8

#endif  // ZELK_ENGINE_STARTUP_H_
