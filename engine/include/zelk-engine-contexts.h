// Contexts whose code reads and writes a sandbox object's properties as its globals, at the
// speed of the main context's globals (not part of V8's interface).
#ifndef ZELK_ENGINE_CONTEXTS_H_
#define ZELK_ENGINE_CONTEXTS_H_

#include "v8.h"

namespace v8 {
namespace zelk_ext {

// Makes the global of `context`, a context made from a global template with named
// interceptors that forward to `sandbox`, keep the sandbox's properties itself: the context's
// code then runs as ordinary global code on it, and the sandbox reads and writes those of its
// properties that the code uses through accessors. The interceptors still answer everything
// done through the global object (`this.x`, `globalThis.x`). False, and the context runs its
// code through the interceptors as before, when `sandbox` is not an ordinary extensible
// object (a proxy, a global, a frozen object, an object of a built-in class).
bool MirrorSandbox(Local<Context> context, Local<Object> sandbox);

// Whether `getter` is the getter of such an accessor, which stands for the value it reads
// (util.inspect shows that value).
bool IsSandboxMirrorGetter(Local<Value> getter);

}  // namespace zelk_ext
}  // namespace v8

#endif  // ZELK_ENGINE_CONTEXTS_H_
