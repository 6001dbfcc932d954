// The runtime's statically defined probes (provider "zelk"): the functions the net and http
// scripts call, and the collection probes.
#ifndef SRC_DIAGNOSTICS_DTRACE_H_
#define SRC_DIAGNOSTICS_DTRACE_H_

#include "v8.h"

namespace zelk {

class Environment;

// Defines the probe functions on `target`, the global object, and fires the collection probes
// from the isolate's GC callbacks.
void InitDTrace(Environment* env, v8::Local<v8::Object> target);

}  // namespace zelk

#endif  // SRC_DIAGNOSTICS_DTRACE_H_
