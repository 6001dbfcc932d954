// DTrace-style probes of the net and http scripts.
#ifndef SRC_DIAGNOSTICS_DTRACE_H_
#define SRC_DIAGNOSTICS_DTRACE_H_

#include "v8.h"

namespace zelk {

class Environment;

// Defines the probe functions on `target`, the global object.
void InitDTrace(Environment* env, v8::Local<v8::Object> target);

}  // namespace zelk

#endif  // SRC_DIAGNOSTICS_DTRACE_H_
