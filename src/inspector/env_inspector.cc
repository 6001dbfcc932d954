// The parts of the Environment that need the inspector Agent's full type: the Agent is made
// with the Environment, before its main context, and learns of every context assigned to it.
#include "core/env-inl.h"
#include "inspector/agent.h"

namespace zelk {

void Environment::CreateInspectorAgent() {
  set_binding_state(BindingSlot::kInspector, std::make_unique<inspector::Agent>(this));
}

void Environment::InspectorContextCreated(v8::Local<v8::Context> context, const ContextInfo& info) {
  inspector_agent()->ContextCreated(context, info);
}

}  // namespace zelk
