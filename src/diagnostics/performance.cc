/*
 * Measures time for script and reports it as entry objects. Marks, measures, timed calls and
 * collections become a PerformanceEntry, whose ToObject builds the script object and whose Notify
 * passes it to the registered callback if the observer count for its type is not zero. The
 * Environment's performance_state holds what they share: milestones and observer counts in memory
 * that script sees too, the user marks, and the start of the current collection. Times are kept in
 * uv_hrtime nanoseconds and become milliseconds in entries and microseconds in trace events.
 * CreatePerformanceState must run before Initialize, which reads that state.
 */
#include "diagnostics/performance.h"

#include <sys/time.h>

#include <cstddef>
#include <vector>

#include "binding/binding.h"
#include "core/env-inl.h"
#include "core/util.h"
#include "tracing/trace_event.h"
#include "uv.h"

namespace zelk {
namespace performance {

using v8::Context;
using v8::Function;
using v8::FunctionCallbackInfo;
using v8::FunctionTemplate;
using v8::GCCallbackFlags;
using v8::GCType;
using v8::HandleScope;
using v8::Integer;
using v8::Isolate;
using v8::Local;
using v8::MaybeLocal;
using v8::Number;
using v8::Object;
using v8::PropertyAttribute;
using v8::String;
using v8::Value;

namespace {

// Microseconds since the Unix epoch. A double is exact for integers up to 2^53, about 9.0e15, and
// present values are below 2e15, so whole microseconds survive.
double WallClockMicroseconds() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) * 1e6 + static_cast<double>(tv.tv_usec);
}

// Script can read and enumerate such a property, but neither assign nor delete it.
const PropertyAttribute kReadOnlyFixed =
    static_cast<PropertyAttribute>(v8::ReadOnly | v8::DontDelete);

tracing::TraceCategory usertiming_category("zelk,zelk.perf,zelk.perf.usertiming");
tracing::TraceCategory timerify_category("zelk,zelk.perf,zelk.perf.timerify");
tracing::TraceCategory bootstrap_category("zelk,zelk.bootstrap");

// Begin and end events of one span share an id: the address of the name's text.
constexpr unsigned int kSpanFlags =
    tracing::kFlagCopy | tracing::kFlagHasId | tracing::kFlagMangleId;

// The caller supplies the time, so an event carries the same moment as the entry or milestone it
// belongs to. Trace events count in microseconds and the remainder is cut off: 1,234,567 ns
// becomes 1234. Callers that pass id 0 use flags without kFlagHasId.
void TraceAt(tracing::TraceCategory* category, char phase, const char* name, uint64_t id,
             unsigned int flags, uint64_t timestamp_ns) {
  if (!category->enabled()) return;
  tracing::AddTraceEventWithTimestamp(phase, category->flags(), name, flags,
                                      static_cast<int64_t>(timestamp_ns / 1000), id);
}

}  // namespace

// The two origins are read one after the other during static initialisation, so they name nearly
// the same instant on two clocks. uv_hrtime has an arbitrary zero point, and the wall clock ties
// it to calendar time.
const uint64_t timeOrigin = uv_hrtime();
const double timeOriginTimestamp = WallClockMicroseconds();

// The cases come from the same macro list as the enum, so a new milestone gets its name without an
// edit here. ZELK_PERFORMANCE_MILESTONE_INVALID has no case and must not be passed.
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

// One block of memory backs two typed views, placed at the offsets of the internal struct. With
// six milestones and six entry types, the doubles take bytes 0 to 47 and the 32-bit counts bytes
// 48 to 71. `root` must stay declared before the views, because members are initialised in
// declaration order and both views are built on it.
performance_state::performance_state(Isolate* isolate)
    : root(isolate, sizeof(performance_state_internal)),
      milestones(isolate, offsetof(performance_state_internal, milestones),
                 ZELK_PERFORMANCE_MILESTONE_INVALID, root),
      observers(isolate, offsetof(performance_state_internal, observers),
                ZELK_PERFORMANCE_ENTRY_TYPE_INVALID, root) {
  // Not yet reached.
  for (size_t i = 0; i < milestones.Length(); i++) milestones[i] = -1.;
}

// Marking a milestone again overwrites its earlier time. The name is a string literal, so the
// event can point at it without kFlagCopy.
void performance_state::Mark(PerformanceMilestone milestone, uint64_t ts) {
  CHECK_LT(milestone, ZELK_PERFORMANCE_MILESTONE_INVALID);
  milestones[milestone] = static_cast<double>(ts);
  TraceAt(&bootstrap_category, tracing::kPhaseInstant, GetPerformanceMilestoneName(milestone), 0,
          tracing::kFlagScopeThread, ts);
}

// Compares the text with each name of the macro list, so "gc" gives
// ZELK_PERFORMANCE_ENTRY_TYPE_GC. A text outside the list gives the INVALID value, which Notify
// drops.
PerformanceEntryType PerformanceEntry::kind() const {
#define V(name, text) \
  if (type_ == text) return ZELK_PERFORMANCE_ENTRY_TYPE_##name;
  ZELK_PERFORMANCE_ENTRY_TYPES(V)
#undef V
  return ZELK_PERFORMANCE_ENTRY_TYPE_INVALID;
}

MaybeLocal<Object> PerformanceEntry::ToObject() const {
  Isolate* isolate = env_->isolate();
  Local<Context> context = env_->context();
  Local<Object> object;
  // Despite its name, this slot holds the constructor function that Initialize stores, so the new
  // object is an instance of the PerformanceEntry that script sees.
  if (!env_->performance_entry_template()->NewInstance(context).ToLocal(&object))
    return MaybeLocal<Object>();
  // Both times become doubles before the subtraction, since unsigned arithmetic would wrap for a
  // start before timeOrigin; here that gives a negative startTime. A start 5,000,000 ns after the
  // origin reads as 5.
  const double start = static_cast<double>(start_time_) - static_cast<double>(timeOrigin);
  if (object
          ->DefineOwnProperty(context, env_->name_string(), Utf8String(isolate, name_.c_str()),
                              kReadOnlyFixed)
          .IsNothing() ||
      object
          ->DefineOwnProperty(context, env_->entry_type_string(),
                              Utf8String(isolate, type_.c_str()), kReadOnlyFixed)
          .IsNothing() ||
      object
          ->DefineOwnProperty(context, env_->start_time_string(), Number::New(isolate, start / 1e6),
                              kReadOnlyFixed)
          .IsNothing() ||
      object
          ->DefineOwnProperty(context, env_->duration_string(), Number::New(isolate, duration()),
                              kReadOnlyFixed)
          .IsNothing())
    return MaybeLocal<Object>();
  return object;
}

void PerformanceEntry::Notify(Environment* env, PerformanceEntryType type, Local<Value> object) {
  Context::Scope scope(env->context());
  // This test has to come before the next one: `observers` has no slot for the INVALID value, so
  // indexing with it would read past the end.
  if (type == ZELK_PERFORMANCE_ENTRY_TYPE_INVALID) return;
  if (env->performance_state()->observers[type] == 0) return;
  Local<Function> callback = env->performance_entry_callback();
  // Entries made before script has registered a callback through setupObservers are dropped
  // quietly.
  if (callback.IsEmpty() || !object->IsObject()) return;
  // The entry object is both the receiver and the only argument of the callback.
  MakeCallback(env->isolate(), object.As<Object>(), callback, 1, &object, {0, 0});
}

namespace {

// The entry's object to the dispatcher and as the call's result.
void NotifyAndReturn(const FunctionCallbackInfo<Value>& args, const PerformanceEntry& entry) {
  Local<Object> object;
  // If the object cannot be built, the dispatcher is not called and the result stays unset.
  if (!entry.ToObject().ToLocal(&object)) return;
  PerformanceEntry::Notify(entry.env(), entry.kind(), object);
  args.GetReturnValue().Set(object);
}

// A reached milestone's time, by its name; 0 when there is none or it was not reached yet.
uint64_t MilestoneTime(Environment* env, const std::string& name) {
  for (size_t i = 0; i < ZELK_PERFORMANCE_MILESTONE_INVALID; i++) {
    if (name != GetPerformanceMilestoneName(static_cast<PerformanceMilestone>(i))) continue;
    const double value = env->performance_state()->milestones[i];
    // An unreached slot holds -1, and casting a negative double to an unsigned type is undefined,
    // so the sign is tested first.
    return value < 0 ? 0 : static_cast<uint64_t>(value);
  }
  return 0;
}

// A mark's time, else a reached milestone's; 0 when neither is set.
uint64_t MarkOrMilestone(Environment* env, const std::string& name) {
  auto it = env->performance_state()->marks.find(name);
  // A user mark wins over a milestone: after script marks "loopStart", that name no longer finds
  // the milestone until the mark is cleared.
  if (it != env->performance_state()->marks.end() && it->second != 0) return it->second;
  return MilestoneTime(env, name);
}

void ClearMark(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  std::map<std::string, uint64_t>& marks = env->performance_state()->marks;
  // A call without arguments forgets all marks. Otherwise one name is erased, and an unknown name
  // changes nothing.
  if (args.Length() == 0) {
    marks.clear();
    return;
  }
  Utf8Value name(env->isolate(), args[0]);
  marks.erase(std::string(*name, name.length()));
}

void Mark(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  Utf8Value name(env->isolate(), args[0]);
  // One clock reading serves the table, the trace event and the entry, so the three agree. Start
  // and end are equal, which gives a duration of 0. A repeated name overwrites the older time, so
  // later measures use the newest.
  const uint64_t now = uv_hrtime();
  env->performance_state()->marks[std::string(*name, name.length())] = now;
  TraceAt(&usertiming_category, tracing::kPhaseMark, *name, 0, tracing::kFlagCopy, now);
  NotifyAndReturn(args, PerformanceEntry(env, *name, "mark", now, now));
}

void Measure(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  Isolate* isolate = env->isolate();
  Utf8Value name(isolate, args[0]);
  Utf8Value start_mark(isolate, args[1]);
  Utf8Value end_mark(isolate, args[2]);
  // Zero means that neither a mark nor a reached milestone has this name; the measure then starts
  // at timeOrigin.
  uint64_t start = MarkOrMilestone(env, std::string(*start_mark, start_mark.length()));
  if (start == 0) start = timeOrigin;
  uint64_t end = MarkOrMilestone(env, std::string(*end_mark, end_mark.length()));
  // duration() subtracts unsigned numbers, so an end before the start would wrap to a huge value.
  // With start 900 and end 400, the end becomes 900 and the duration 0. An unknown end name gives
  // 0 and is raised to the start in the same way.
  if (end < start) end = start;
  // The name's buffer lives until this function returns, so its address can pair the two events
  // that follow.
  const uint64_t id = reinterpret_cast<uint64_t>(*name);
  TraceAt(&usertiming_category, tracing::kPhaseNestableAsyncBegin, *name, id, kSpanFlags, start);
  TraceAt(&usertiming_category, tracing::kPhaseNestableAsyncEnd, *name, id, kSpanFlags, end);
  NotifyAndReturn(args, PerformanceEntry(env, *name, "measure", start, end));
}

void MarkMilestone(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  // A value that cannot be converted to a number takes the INVALID value and is then ignored by
  // the range check.
  const uint32_t index =
      args[0]->Uint32Value(env->context()).FromMaybe(ZELK_PERFORMANCE_MILESTONE_INVALID);
  // Only the milestones have a slot.
  if (index >= ZELK_PERFORMANCE_MILESTONE_INVALID) return;
  env->performance_state()->Mark(static_cast<PerformanceMilestone>(index), uv_hrtime());
}

void SetupPerformanceObservers(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  // Anything but a function ends the process instead of throwing, so the calling script has to
  // check its argument first.
  CHECK(args[0]->IsFunction());
  env->set_performance_entry_callback(args[0].As<Function>());
}

// ----- Timed functions -----

// The name a timed call goes by: the function's, else (for bound functions) its target's.
Local<Value> TimedName(Local<Function> fn) {
  Local<Value> name = fn->GetDebugName();
  // Each round steps from a bound function to its target, so a function bound several times over
  // still finds the innermost name. If the chain ends without a name, the result is undefined or
  // empty.
  while (name.IsEmpty() || name->IsUndefined()) {
    Local<Value> target = fn->GetBoundFunction();
    if (target.IsEmpty() || target->IsUndefined() || !target->IsFunction()) break;
    fn = target.As<Function>();
    name = fn->GetDebugName();
  }
  return name;
}

// The body of the wrappers that Timerify makes. The wrapped function travels as the wrapper's
// data, and the call is passed on with the same arguments.
void TimerFunctionCall(const FunctionCallbackInfo<Value>& args) {
  Isolate* isolate = args.GetIsolate();
  HandleScope scope(isolate);
  Environment* env = Environment::GetCurrent(isolate);
  CHECK_NOT_NULL(env);
  Local<Context> context = env->context();
  Local<Function> fn = args.Data().As<Function>();
  const int count = args.Length();
  // Finding the name can walk a chain of bound functions, so it is done before the clock is read.
  Utf8Value name(isolate, TimedName(fn));
  // Each running call holds its own name buffer, so nested calls of the same function get
  // different ids and their spans stay apart.
  const uint64_t id = reinterpret_cast<uint64_t>(*name);

  const uint64_t start = uv_hrtime();
  TraceAt(&timerify_category, tracing::kPhaseNestableAsyncBegin, *name, id, kSpanFlags, start);
  // The engine wants the arguments as one contiguous array. The copy is used again below to put
  // them on the entry.
  std::vector<Local<Value>> call_args(static_cast<size_t>(count));
  for (int i = 0; i < count; i++) call_args[i] = args[i];
  Local<Value> value;
  bool returned;
  // With `new`, the wrapped function creates the instance, and that object replaces the one the
  // engine made for the wrapper. In a plain call the receiver is passed through unchanged.
  if (args.IsConstructCall()) {
    Local<Object> instance;
    returned = fn->NewInstance(context, count, call_args.data()).ToLocal(&instance);
    if (returned) value = instance;
  } else {
    returned = fn->Call(context, args.This(), count, call_args.data()).ToLocal(&value);
  }
  // Read before the end event and the entry are made, so their cost is not counted. The end event
  // goes out even if the function threw, which closes the span.
  const uint64_t end = uv_hrtime();
  TraceAt(&timerify_category, tracing::kPhaseNestableAsyncEnd, *name, id, kSpanFlags, end);

  if (!returned) return;  // threw: no entry
  args.GetReturnValue().Set(value);
  // The result is already set, so the caller receives it even if building the entry fails. Without
  // observers no entry object is created.
  if (env->performance_state()->observers[ZELK_PERFORMANCE_ENTRY_TYPE_FUNCTION] == 0) return;
  PerformanceEntry entry(env, *name, "function", start, end);
  Local<Object> object;
  if (!entry.ToObject().ToLocal(&object)) return;
  // The arguments become indexed properties: a call f(10, 20) gives an entry whose 0 is 10 and
  // whose 1 is 20.
  for (int i = 0; i < count; i++) {
    if (object->Set(context, i, call_args[i]).IsNothing()) return;
  }
  PerformanceEntry::Notify(env, entry.kind(), object);
}

void Timerify(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  CHECK(args[0]->IsFunction());
  CHECK(args[1]->IsNumber());
  // The caller passes the parameter count, which becomes the wrapper's own `length`.
  const int length = args[1]->Int32Value(env->context()).FromJust();
  Local<Function> fn;
  if (!Function::New(env->context(), TimerFunctionCall, args[0], length).ToLocal(&fn)) return;
  args.GetReturnValue().Set(fn);
}

// ----- Collections -----

void MarkGarbageCollectionStart(Isolate* isolate, GCType type, GCCallbackFlags flags, void* data) {
  performance_state* state = static_cast<Environment*>(data)->performance_state();
  // Saved for MarkGarbageCollectionEnd, which makes the entry from this start and its own clock
  // reading.
  state->gc_start = uv_hrtime();
  state->gc_type = type;
}

// Runs from the loop, where script may be entered.
void PerformanceGCCallback(Environment* env, void* data) {
  // Takes over the entry that MarkGarbageCollectionEnd allocated, so it is freed on each of the
  // returns below.
  std::unique_ptr<GCPerformanceEntry> entry(static_cast<GCPerformanceEntry*>(data));
  HandleScope scope(env->isolate());
  // Asked again because the last observer may have left between the collection and this callback.
  if (env->performance_state()->observers[ZELK_PERFORMANCE_ENTRY_TYPE_GC] == 0) return;
  Local<Object> object;
  if (!entry->ToObject().ToLocal(&object)) return;
  if (object
          ->DefineOwnProperty(env->context(), env->kind_string(),
                              Integer::New(env->isolate(), entry->gckind()), kReadOnlyFixed)
          .IsNothing())
    return;
  PerformanceEntry::Notify(env, entry->kind(), object);
}

// Inside the collection: nothing but native bookkeeping.
void MarkGarbageCollectionEnd(Isolate* isolate, GCType type, GCCallbackFlags flags, void* data) {
  Environment* env = static_cast<Environment*>(data);
  performance_state* state = env->performance_state();
  // Without observers for collections nothing is allocated or scheduled.
  if (state->observers[ZELK_PERFORMANCE_ENTRY_TYPE_GC] == 0) return;
  // The entry holds only native data, so it can be made here. Ownership goes with the raw pointer
  // to PerformanceGCCallback, which builds the script object later.
  auto* entry = new GCPerformanceEntry(env, type, state->gc_start, uv_hrtime());
  env->SetUnrefImmediate(PerformanceGCCallback, entry);
}

// The engine finds a registration by function and data pointer together, so this must pass the
// same Environment that was given when the callbacks were added.
void RemoveGarbageCollectionTracking(void* data) {
  Environment* env = static_cast<Environment*>(data);
  env->isolate()->RemoveGCPrologueCallback(MarkGarbageCollectionStart, env);
  env->isolate()->RemoveGCEpilogueCallback(MarkGarbageCollectionEnd, env);
}

void DefineConstant(Local<Context> context, Local<Object> target, const char* name, int value,
                    PropertyAttribute attributes) {
  Isolate* isolate = context->GetIsolate();
  target
      ->DefineOwnProperty(context, Latin1Internalized(isolate, name), Integer::New(isolate, value),
                          attributes)
      .FromJust();
}

void Initialize(Local<Object> target, Local<Value> unused, Local<Context> context, void* priv) {
  Environment* env = Environment::GetCurrent(context);
  Isolate* isolate = env->isolate();
  performance_state* state = env->performance_state();
  // These arrays are views of the memory behind performance_state, not copies: a count that script
  // writes is what Notify reads next, without a call in between.
  target->Set(context, Latin1Internalized(isolate, "observerCounts"), state->observers.GetJSArray())
      .FromJust();
  target->Set(context, Latin1Internalized(isolate, "milestones"), state->milestones.GetJSArray())
      .FromJust();

  Local<String> entry_name = Latin1Internalized(isolate, "PerformanceEntry");
  Local<FunctionTemplate> entry_template = FunctionTemplate::New(isolate);
  entry_template->SetClassName(entry_name);
  Local<Function> entry_function = entry_template->GetFunction(context).ToLocalChecked();
  // ToObject creates its instances from this function, so it has to be stored before the first
  // entry object is made.
  env->set_performance_entry_template(entry_function);
  target->Set(context, entry_name, entry_function).FromJust();

  env->SetMethod(target, "clearMark", ClearMark);
  env->SetMethod(target, "mark", Mark);
  env->SetMethod(target, "measure", Measure);
  env->SetMethod(target, "markMilestone", MarkMilestone);
  env->SetMethod(target, "setupObservers", SetupPerformanceObservers);
  env->SetMethod(target, "timerify", Timerify);

  Local<Object> constants = Object::New(isolate);
  // The entry-type and milestone constants are left out when script enumerates `constants`; the
  // collection kinds below use plain ReadOnly and do show up.
  const PropertyAttribute hidden = static_cast<PropertyAttribute>(v8::ReadOnly | v8::DontEnum);
  DefineConstant(context, constants, "ZELK_PERFORMANCE_GC_MAJOR", ZELK_PERFORMANCE_GC_MAJOR,
                 v8::ReadOnly);
  DefineConstant(context, constants, "ZELK_PERFORMANCE_GC_MINOR", ZELK_PERFORMANCE_GC_MINOR,
                 v8::ReadOnly);
  DefineConstant(context, constants, "ZELK_PERFORMANCE_GC_INCREMENTAL",
                 ZELK_PERFORMANCE_GC_INCREMENTAL, v8::ReadOnly);
  DefineConstant(context, constants, "ZELK_PERFORMANCE_GC_WEAKCB", ZELK_PERFORMANCE_GC_WEAKCB,
                 v8::ReadOnly);
#define V(name, _)                                                         \
  DefineConstant(context, constants, "ZELK_PERFORMANCE_ENTRY_TYPE_" #name, \
                 ZELK_PERFORMANCE_ENTRY_TYPE_##name, hidden);
  ZELK_PERFORMANCE_ENTRY_TYPES(V)
#undef V
#define V(name, _)                                                        \
  DefineConstant(context, constants, "ZELK_PERFORMANCE_MILESTONE_" #name, \
                 ZELK_PERFORMANCE_MILESTONE_##name, hidden);
  ZELK_PERFORMANCE_MILESTONES(V)
#undef V
  target->Set(context, Latin1Internalized(isolate, "constants"), constants).FromJust();

  target
      ->DefineOwnProperty(context, Latin1Internalized(isolate, "timeOrigin"),
                          Number::New(isolate, static_cast<double>(timeOrigin) / 1e6), v8::ReadOnly)
      .FromJust();
  // Both origins are handed out in milliseconds: nanoseconds divided by 1e6 above, microseconds
  // divided by 1e3 here.
  target
      ->DefineOwnProperty(context, Latin1Internalized(isolate, "timeOriginTimestamp"),
                          Number::New(isolate, timeOriginTimestamp / 1e3), v8::ReadOnly)
      .FromJust();

  // Once per Environment, however often the binding is loaded; gone with the Environment.
  RemoveGarbageCollectionTracking(env);
  env->RemoveCleanupHook(RemoveGarbageCollectionTracking, env);
  isolate->AddGCPrologueCallback(MarkGarbageCollectionStart, env);
  isolate->AddGCEpilogueCallback(MarkGarbageCollectionEnd, env);
  env->AddCleanupHook(RemoveGarbageCollectionTracking, env);
}

}  // namespace

}  // namespace performance

// Made with the Environment, which is its first milestone.
void Environment::CreatePerformanceState() {
  // The state has to be in its slot before the next line fetches it.
  set_binding_state(BindingSlot::kPerformance,
                    std::make_unique<performance::performance_state>(isolate()));
  performance::performance_state* state = performance_state();
  state->Mark(performance::ZELK_PERFORMANCE_MILESTONE_ENVIRONMENT, uv_hrtime());
  // This mark and the next record stored times instead of reading the clock, which is why Mark
  // takes the time as an argument.
  state->Mark(performance::ZELK_PERFORMANCE_MILESTONE_ZELK_START,
              performance::performance_zelk_start);
  state->Mark(performance::ZELK_PERFORMANCE_MILESTONE_V8_START, performance::performance_v8_start);
}

ZELK_BUILTIN_MODULE_CONTEXT_AWARE(performance, performance::Initialize)

}  // namespace zelk
