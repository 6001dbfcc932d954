// DTrace-style probes of the net and http scripts.
#ifndef SRC_ZELK_DTRACE_H_
#define SRC_ZELK_DTRACE_H_

#include "v8.h"

namespace zelk {

class Environment;

// Defines the probe functions on `target`, the global object.
void InitDTrace(Environment* env, v8::Local<v8::Object> target);

}  // namespace zelk

#endif  // SRC_ZELK_DTRACE_H_
