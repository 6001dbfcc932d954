// The async_wrap binding's promise support: the wrapper template and the switch of the
// Environment's promise hook.
#ifndef SRC_CORE_PROMISE_WRAP_H_
#define SRC_CORE_PROMISE_WRAP_H_

#include "v8.h"

namespace zelk {

class Environment;

// Builds the template of the objects that stand for promises in the hooks.
void SetupPromiseWrapTemplate(Environment* env);
void EnablePromiseHook(const v8::FunctionCallbackInfo<v8::Value>& args);
void DisablePromiseHook(const v8::FunctionCallbackInfo<v8::Value>& args);

}  // namespace zelk

#endif  // SRC_CORE_PROMISE_WRAP_H_
