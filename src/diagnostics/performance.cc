#include "diagnostics/performance.h"

#include <cstddef>

#include "binding/binding.h"
#include "core/env-inl.h"
#include "core/util.h"
#include "tracing/trace_event.h"
#include "uv.h"

namespace zelk {
namespace performance {

using v8::Context;
using v8::FunctionCallbackInfo;
using v8::Integer;
using v8::Local;
using v8::Object;
using v8::Value;

const char* GetPerformanceMilestoneName(PerformanceMilestone milestone) {
  switch (milestone) {
#define V(name, label)                    \
  case ZELK_PERFORMANCE_MILESTONE_##name: \
    return label;
    ZELK_PERFORMANCE_MILESTONES(V)
#undef V
    default:
      UNREACHABLE();
  }
}

performance_state::performance_state(v8::Isolate* isolate)
    : root(isolate, sizeof(performance_state_internal)),
      milestones(isolate, offsetof(performance_state_internal, milestones),
                 ZELK_PERFORMANCE_MILESTONE_INVALID, root),
      observers(isolate, offsetof(performance_state_internal, observers), 6, root) {
  // Not yet reached.
  for (size_t i = 0; i < milestones.Length(); i++) milestones[i] = -1.;
}

void performance_state::Mark(PerformanceMilestone milestone, uint64_t ts) {
  milestones[milestone] = static_cast<double>(ts);
  const uint8_t* enabled = tracing::GetCategoryGroupEnabled("zelk,zelk.bootstrap");
  if (!tracing::IsRecording(enabled)) return;
  tracing::AddTraceEventWithTimestamp(tracing::kPhaseInstant, enabled,
                                      GetPerformanceMilestoneName(milestone),
                                      tracing::kFlagScopeThread, static_cast<int64_t>(ts / 1000));
}

namespace {

void MarkMilestone(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  const uint32_t index =
      args[0]->Uint32Value(env->context()).FromMaybe(ZELK_PERFORMANCE_MILESTONE_INVALID);
  // Only the milestones have a slot.
  if (index >= ZELK_PERFORMANCE_MILESTONE_INVALID) return;
  env->performance_state()->Mark(static_cast<PerformanceMilestone>(index), uv_hrtime());
}

void Initialize(Local<Object> target, Local<Value> unused, Local<Context> context, void* priv) {
  Environment* env = Environment::GetCurrent(context);
  v8::Isolate* isolate = env->isolate();
  performance_state* state = env->performance_state();
  target->Set(context, Latin1Internalized(isolate, "observerCounts"), state->observers.GetJSArray())
      .FromJust();
  target->Set(context, Latin1Internalized(isolate, "milestones"), state->milestones.GetJSArray())
      .FromJust();
  env->SetMethod(target, "markMilestone", MarkMilestone);

  Local<Object> constants = Object::New(isolate);
  const auto hidden = static_cast<v8::PropertyAttribute>(v8::ReadOnly | v8::DontEnum);
#define V(name, _)                                                                          \
  constants                                                                                 \
      ->DefineOwnProperty(context,                                                          \
                          Latin1Internalized(isolate, "ZELK_PERFORMANCE_MILESTONE_" #name), \
                          Integer::New(isolate, ZELK_PERFORMANCE_MILESTONE_##name), hidden) \
      .FromJust();
  ZELK_PERFORMANCE_MILESTONES(V)
#undef V
  target->Set(context, Latin1Internalized(isolate, "constants"), constants).FromJust();
}

}  // namespace

}  // namespace performance

ZELK_BUILTIN_MODULE_CONTEXT_AWARE(performance, performance::Initialize)

}  // namespace zelk
