// The base of a state class that a subsystem keeps in its binding slot of the Environment and
// makes on its first use: `Get(env)` finds it or makes it.
#ifndef SRC_CORE_BINDING_STATE_H_
#define SRC_CORE_BINDING_STATE_H_

#include <memory>

#include "core/env.h"

namespace zelk {

template <typename T, Environment::BindingSlot kSlot>
class BindingState {
 public:
  static inline T* Get(Environment* env) {
    T* state = env->binding_state<T>(kSlot);
    if (state != nullptr) return state;
    env->set_binding_state(kSlot, std::make_unique<T>());
    return env->binding_state<T>(kSlot);
  }
};

}  // namespace zelk

#endif  // SRC_CORE_BINDING_STATE_H_
