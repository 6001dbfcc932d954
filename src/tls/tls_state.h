// What the crypto and TLS bindings keep for each Environment: the SecureContext constructor,
// which a TLS socket checks its context against, and the constructor of the TLS socket's
// native side.
#ifndef SRC_TLS_TLS_STATE_H_
#define SRC_TLS_TLS_STATE_H_

#include "core/binding_state.h"
#include "v8.h"

namespace zelk {
namespace crypto {

class TlsState : public BindingState<TlsState, Environment::BindingSlot::kTls> {
 public:
  v8::Global<v8::FunctionTemplate> secure_context_constructor_template;
  v8::Global<v8::Function> tls_wrap_constructor_function;
};

}  // namespace crypto
}  // namespace zelk

#endif  // SRC_TLS_TLS_STATE_H_
