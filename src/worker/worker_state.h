// What the worker and messaging bindings keep for each Environment: the constructor of
// MessagePort, which message serialisation checks transferred objects against, the
// DOMException class the scripts registered for clone errors, the template of the objects that
// keep a received SharedArrayBuffer's memory alive, and in a worker its own end of the internal
// channel to its parent (empty on the main thread).
#ifndef SRC_WORKER_WORKER_STATE_H_
#define SRC_WORKER_WORKER_STATE_H_

#include "core/binding_state.h"
#include "v8.h"

namespace zelk {
namespace worker {

class WorkerState : public BindingState<WorkerState, Environment::BindingSlot::kWorker> {
 public:
  v8::Global<v8::FunctionTemplate> message_port_constructor_template;
  v8::Global<v8::Object> message_port;
  v8::Global<v8::Function> dom_exception_constructor;
  v8::Global<v8::ObjectTemplate> shared_array_buffer_partner_template;
};

}  // namespace worker
}  // namespace zelk

#endif  // SRC_WORKER_WORKER_STATE_H_
