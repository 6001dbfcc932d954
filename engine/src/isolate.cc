// Isolates: one JSContext each, with its roots, collector hooks and per-thread entry.
#include <js/Context.h>
#include <js/ContextOptions.h>
#include <js/GCAPI.h>
#include <js/Interrupt.h>
#include <js/MemoryCallbacks.h>
#include <js/Principals.h>
#include <js/Stack.h>
#include <js/Warnings.h>

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "api_internal.h"
#include "builtin_code_cache.h"
#include "debugger/backend.h"
#include "gc_trace_events.h"
#include "zelk-engine-startup.h"

namespace v8 {
namespace internal {
namespace {

thread_local IsolateImpl* t_current = nullptr;

constexpr uint32_t kDefaultMaxHeapBytes = 0xffffffffu;  // the collector's parameter is 32-bit
constexpr uint32_t kStressNurseryBytes = 4096;
// Runs before code moves to the baseline interpreter, and in start-up mode (see
// zelk-engine-startup.h) to either of the faster tiers.
constexpr uint32_t kInterpreterWarmUp = 100;
constexpr uint32_t kStartupWarmUp = 100000;

IsolateImpl* FromCx(JSContext* cx) {
  return static_cast<IsolateImpl*>(JS_GetContextPrivate(cx));
}

void CallGCCallbacks(IsolateImpl* isolate, const std::vector<GCCallbackEntry>& callbacks,
                     GCType type, GCCallbackFlags flags) {
  if (callbacks.empty()) return;
  // Copied: a callback may remove itself.
  std::vector<GCCallbackEntry> copy = callbacks;
  for (const GCCallbackEntry& e : copy) {
    if ((e.filter & type) == 0) continue;
    if (e.callback_with_data != nullptr)
      e.callback_with_data(ToApi(isolate), type, flags, e.data);
    else
      e.callback(ToApi(isolate), type, flags);
  }
}

void OnGC(JSContext* cx, JSGCStatus status, JS::GCReason reason, void* data) {
  IsolateImpl* isolate = static_cast<IsolateImpl*>(data);
  if (status == JSGC_BEGIN) return;
  isolate->external_memory_at_last_gc = isolate->external_memory;
  // Script that never returns to native code still gets its weak callbacks run.
  if (!isolate->pending_weak.empty()) JS_RequestInterruptCallback(cx);
}

// A major collection's callbacks come per slice, each pair with one type: the first slice is
// the collection (MarkSweepCompact), every later slice of one that runs incrementally is
// IncrementalMarking.
void OnGCSlice(JSContext* cx, JS::GCProgress progress, const JS::GCDescription& desc) {
  IsolateImpl* isolate = FromCx(cx);
  if (isolate == nullptr) return;
  switch (progress) {
    case JS::GC_CYCLE_BEGIN:
      isolate->gc_cycle_slices = 0;
      break;
    case JS::GC_SLICE_BEGIN:
      isolate->gc_slice_type =
          isolate->gc_cycle_slices++ == 0 ? kGCTypeMarkSweepCompact : kGCTypeIncrementalMarking;
      // Only while a slice runs: between the slices of an incremental collection script runs,
      // and a collection asked for then (gc(), low memory) must still happen.
      isolate->in_gc = true;
      isolate->collecting = true;
      isolate->gc_trace_name = isolate->gc_slice_type == kGCTypeMarkSweepCompact
                                   ? kTraceMarkCompact
                                   : kTraceIncrementalMarking;
      isolate->gc_trace_event = BeginGCTraceEvent(isolate->gc_trace_name);
      CallGCCallbacks(isolate, isolate->gc_prologue, isolate->gc_slice_type, kNoGCCallbackFlags);
      break;
    case JS::GC_SLICE_END:
      CallGCCallbacks(isolate, isolate->gc_epilogue, isolate->gc_slice_type, kNoGCCallbackFlags);
      EndGCTraceEvent(isolate->gc_trace_name, isolate->gc_trace_event);
      isolate->gc_trace_event = 0;
      isolate->collecting = false;
      isolate->in_gc = false;
      break;
    case JS::GC_CYCLE_END:
      break;
  }
}

void OnNurseryCollection(JSContext* cx, JS::GCNurseryProgress progress, JS::GCReason reason) {
  IsolateImpl* isolate = FromCx(cx);
  // The nursery a major slice empties first is part of that slice's pause: callbacks never nest.
  if (isolate == nullptr || isolate->in_gc) return;
  if (progress == JS::GCNurseryProgress::GC_NURSERY_COLLECTION_START) {
    isolate->collecting = true;
    isolate->nursery_trace_event = BeginGCTraceEvent(kTraceScavenge);
    CallGCCallbacks(isolate, isolate->gc_prologue, kGCTypeScavenge, kNoGCCallbackFlags);
  } else {
    CallGCCallbacks(isolate, isolate->gc_epilogue, kGCTypeScavenge, kNoGCCallbackFlags);
    EndGCTraceEvent(kTraceScavenge, isolate->nursery_trace_event);
    isolate->nursery_trace_event = 0;
    isolate->collecting = false;
  }
}

void RunInterrupts(IsolateImpl* isolate) {
  std::vector<std::pair<InterruptCallback, void*>> queue;
  {
    std::lock_guard<std::mutex> lock(isolate->interrupt_mutex);
    queue.swap(isolate->interrupts);
    isolate->interrupts_pending = false;
  }
  for (auto& entry : queue) entry.first(ToApi(isolate), entry.second);
}

// Also called for the engine's own reasons: keep the common path short.
bool OnInterrupt(JSContext* cx) {
  IsolateImpl* isolate = FromCx(cx);
  if (isolate->terminate_requested.load()) {
    isolate->terminating = true;
    isolate->failure_epoch++;
    return false;
  }
  if (isolate->interrupts_pending.load()) RunInterrupts(isolate);
  if (!isolate->pending_weak.empty()) RunWeakCallbacks(isolate);
  if (isolate->terminate_requested.load()) {
    isolate->terminating = true;
    isolate->failure_epoch++;
    return false;
  }
  return true;
}

void OnWarning(JSContext* cx, JSErrorReport* report) {
  // Termination is not a warning to anybody.
  const char* message = report->message().c_str();
  if (message != nullptr && strstr(message, "terminated by timeout") != nullptr) return;
  IsolateImpl* isolate = FromCx(cx);
  if (isolate != nullptr && isolate->warning_hook != nullptr)
    isolate->warning_hook(isolate, report);
}

uint32_t MaxHeapBytes(const Isolate::CreateParams& params) {
  size_t mb = GetFlags().max_old_space_size_mb;
  if (mb == 0) mb = params.constraints.max_old_space_size();
  if (mb == 0 || mb >= 4095) return kDefaultMaxHeapBytes;
  return static_cast<uint32_t>(mb << 20);
}

// The engine ran out of memory. V8 ends the process there with its fatal-error report (through
// the embedder's handler), and so does the layer: the engine would leave an exception that is
// none, which would end the script as if it had been terminated. A heap at its limit is the
// JavaScript heap's exhaustion; any other failed allocation is the process's.
void OnOutOfMemory(JSContext* cx, void* data) {
  const uint32_t bytes = JS_GetGCParameter(cx, JSGC_BYTES);
  const uint32_t limit = JS_GetGCParameter(cx, JSGC_MAX_BYTES);
  const bool heap = static_cast<uint64_t>(bytes) * 10 >= static_cast<uint64_t>(limit) * 9;
  FatalError("CALL_AND_RETRY_LAST", heap ? "Allocation failed - JavaScript heap out of memory"
                                         : "Allocation failed - process out of memory");
}

// Incremental marking sets the mark stack's starting capacity to 32,768 entries, which the
// engine clears at once: 256 KiB touched at start for a stack start-up never fills (it has no
// full collection). The stack starts at a sixteenth of that and grows while marking needs it.
void EnableIncrementalGC(JSContext* cx) {
  constexpr uint32_t kStartMarkStackEntries = 2048;
  const uint32_t limit = JS_GetGCParameter(cx, JSGC_MARK_STACK_LIMIT);
  JS_SetGCParameter(cx, JSGC_MARK_STACK_LIMIT, kStartMarkStackEntries);
  JS_SetGCParameter(cx, JSGC_INCREMENTAL_GC_ENABLED, 1);
  JS_SetGCParameter(cx, JSGC_MARK_STACK_LIMIT, limit);
}

void ConfigureContext(IsolateImpl* isolate, const Isolate::CreateParams& params) {
  JSContext* cx = isolate->cx;
  JS_SetGCParameter(cx, JSGC_MAX_BYTES, MaxHeapBytes(params));
  EnableIncrementalGC(cx);
  JS_SetGCParameter(cx, JSGC_PER_ZONE_GC_ENABLED, 1);
  JS_SetGCParameter(cx, JSGC_SLICE_TIME_BUDGET_MS, 10);
  const char* stress = getenv("ZELK_GC_STRESS");
  if (stress != nullptr && strcmp(stress, "0") != 0 && *stress != '\0') {
    isolate->gc_stress = true;
    isolate->safe_point_work = true;
    JS_SetGCParameter(cx, JSGC_MIN_NURSERY_BYTES, kStressNurseryBytes);
    JS_SetGCParameter(cx, JSGC_MAX_NURSERY_BYTES, kStressNurseryBytes);
    const char* interval = getenv("ZELK_GC_STRESS_INTERVAL");
    if (interval != nullptr && atoi(interval) > 0)
      isolate->gc_stress_interval = static_cast<uint32_t>(atoi(interval));
  }
  JS::ContextOptionsRef(cx).setAsyncStack(false);
  // Code moves from the C++ interpreter to the baseline interpreter after 100 runs (the
  // engine's default is 10): most start-up code runs only a few times, and setting up its
  // inline caches cost more than it gained; hot code reaches the baseline compiler at the same
  // count as before.
  JS_SetGlobalJitCompilerOption(cx, JSJITCOMPILER_BASELINE_INTERPRETER_WARMUP_TRIGGER,
                                kInterpreterWarmUp);
  JS_SetContextPrivate(cx, isolate);
  JS_AddInterruptCallback(cx, OnInterrupt);
  JS::SetWarningReporter(cx, OnWarning);
  JS::SetOutOfMemoryCallback(cx, OnOutOfMemory, isolate);
  JS_SetGCCallback(cx, OnGC, isolate);
  JS::SetGCSliceCallback(cx, OnGCSlice);
  JS::SetGCNurseryCollectionCallback(cx, OnNurseryCollection);
  JS_AddExtraGCRootsTracer(cx, TraceStrongNodes, isolate);
  JS_AddWeakPointerZonesCallback(cx, UpdateWeakNodes, isolate);
  InstallContextCallbacks(cx);
  InstallScriptReferenceHooks(cx);
  InstallBuiltinSourceHook(cx);
}

// The principals of the layer's realms. Trusted principals make a realm one whose every throw
// records where it happened; other realms stop recording after their first 50 throws, which
// would leave an uncaught exception without a place to report once a program had caught that
// many. Nothing else here tells realms apart, so one object serves them all.
class LayerPrincipals final : public JSPrincipals {
 public:
  // Held for the whole process, so the count never reaches 0 and nothing destroys it.
  LayerPrincipals() { refcount = 1; }
  bool write(JSContext* cx, JSStructuredCloneWriter* writer) override { return false; }
  bool isSystemOrAddonPrincipal() override { return true; }
};

bool CreateAnchorRealm(IsolateImpl* isolate) {
  JSContext* cx = isolate->cx;
  JS::RealmOptions options;
  options.creationOptions().setSharedMemoryAndAtomicsEnabled(true);
  JS::RootedObject global(cx, JS_NewGlobalObject(cx, DefaultGlobalClass(), RealmPrincipals(),
                                                 JS::DontFireOnNewGlobalHook, options));
  if (!global) return false;
  // Its standard classes are made when first used (the class resolves them), not up front:
  // start-up needs only a few of them here.
  isolate->anchor_global = global;
  return true;
}

}  // namespace

void CallWeakCallbackGCCallbacks(IsolateImpl* isolate, bool prologue) {
  CallGCCallbacks(isolate, prologue ? isolate->gc_prologue : isolate->gc_epilogue,
                  kGCTypeProcessWeakCallbacks, kNoGCCallbackFlags);
}

IsolateImpl* CurrentIsolate() {
  return t_current;
}

JSPrincipals* RealmPrincipals() {
  static LayerPrincipals* principals = new LayerPrincipals;
  return principals;
}

void StressGC(IsolateImpl* isolate) {
  if (isolate->in_gc || ++isolate->gc_stress_counter % isolate->gc_stress_interval != 0) return;
  JS::PrepareForFullGC(isolate->cx);
  JS::NonIncrementalGC(isolate->cx, JS::GCOptions::Shrink, JS::GCReason::DEBUG_GC);
}

Local<Context> ContextFromGlobal(IsolateImpl* isolate, JSObject* global) {
  if (global == nullptr || global == isolate->anchor_global.unbarrieredGet())
    return Local<Context>();
  return FromJS<Context>(isolate, global);
}

bool MayRunScript(IsolateImpl* isolate) {
  if (isolate->javascript_disallowed == 0) return true;
  if (isolate->disallow_modes.empty() ||
      isolate->disallow_modes.back() != Isolate::DisallowJavascriptExecutionScope::THROW_ON_FAILURE)
    FatalError("v8::Isolate", "Invoke in DisallowJavascriptExecutionScope");
  AnyRealmScope realm(isolate);
  JS_ReportErrorASCII(isolate->cx, "Script execution is not allowed here");
  HandleApiFailure(isolate);
  return false;
}

void HandleApiFailure(IsolateImpl* isolate) {
  HandleApiFailureForExceptions(isolate);
  // Termination ends once it has unwound every script frame.
  if (isolate->callback_depth == 0 && !JS_IsExceptionPending(isolate->cx) && isolate->terminating) {
    isolate->terminating = false;
    isolate->terminate_requested = false;
  }
}

}  // namespace internal

using internal::Impl;
using internal::IsolateImpl;

Isolate* Isolate::New(const CreateParams& params) {
  if (!V8::Initialize()) return nullptr;
  std::unique_ptr<IsolateImpl> isolate(new IsolateImpl);
  isolate->allocator = params.array_buffer_allocator;
  isolate->heap_profiler.isolate = isolate.get();
  isolate->cx = JS_NewContext(internal::kDefaultMaxHeapBytes);
  if (isolate->cx == nullptr) return nullptr;
  JSContext* cx = isolate->cx;
  JS_SetTrustedPrincipals(cx, internal::RealmPrincipals());
  internal::SetStackQuotaFromFlags(cx);
  if (!internal::InitSelfHosted(cx)) {
    JS_DestroyContext(cx);
    return nullptr;
  }
  internal::ConfigureContext(isolate.get(), params);
  // ----- Worker threads: Atomics.wait -----
  // V8 lets every thread block in Atomics.wait unless the embedder says otherwise; the engine
  // refuses it on threads that were not allowed.
  if (params.allow_atomics_wait) JS_SetFutexCanWait(cx);
  // ----- end of worker threads -----
  isolate->roots[internal::kUndefinedRoot] = JS::UndefinedValue();
  isolate->roots[internal::kNullRoot] = JS::NullValue();
  isolate->roots[internal::kTrueRoot] = JS::TrueValue();
  isolate->roots[internal::kFalseRoot] = JS::FalseValue();
  isolate->roots[internal::kEmptyStringRoot] = JS_GetEmptyStringValue(cx);
  isolate->rooted.reset(new JS::PersistentRooted<internal::IsolateRoots>(cx));
  isolate->rooted->get().isolate = isolate.get();
  if (!internal::CreateAnchorRealm(isolate.get())) {
    isolate->rooted.reset();
    JS_DestroyContext(cx);
    return nullptr;
  }
  IsolateImpl* impl = isolate.release();
  internal::CountIsolate(1);
  internal::InitializeTemplates(impl);
  internal::InitializeExceptions(impl);
  internal::InitializeModules(impl);
  internal::InitializeFinalization(impl);
  return internal::ToApi(impl);
}

void Isolate::Dispose() {
  IsolateImpl* isolate = Impl(this);
  isolate->disposing = true;
  internal::debugger::DisposeDebuggerState(isolate);
  internal::DisposeModules(isolate);
  internal::DisposeFinalization(isolate);
  internal::DeleteHeapSnapshots(isolate);
  internal::DisposeExceptions(isolate);
  internal::DisposeTemplates(isolate);
  internal::DisposeAllNodes(isolate);
  isolate->api_privates.clear();
  isolate->api_symbols.clear();
  isolate->anchor_global = nullptr;
  isolate->function_names = nullptr;
  isolate->rooted.reset();
  JSContext* cx = isolate->cx;
  JS_RemoveExtraGCRootsTracer(cx, internal::TraceStrongNodes, isolate);
  JS_RemoveWeakPointerZonesCallback(cx, internal::UpdateWeakNodes);
  JS_SetGCCallback(cx, nullptr, nullptr);
  JS::SetGCNurseryCollectionCallback(cx, nullptr);
  // The last collection, which frees everything, keeps its work to this thread and one
  // helper: it then does not wait for a crowd of helper threads to be scheduled.
  JS_SetGCParameter(cx, JSGC_MAX_HELPER_THREADS, 1);
  JS_DestroyContext(cx);
  // The strings the last collection freed have their resources disposed now, while the
  // isolate their owners may still tell of it exists: V8 disposes them with its heap.
  internal::DisposeExternalStrings();
  if (internal::t_current == isolate) internal::t_current = nullptr;
  delete isolate;
  internal::CountIsolate(-1);
}

Isolate* Isolate::GetCurrent() {
  return internal::ToApi(internal::t_current);
}

void Isolate::Enter() {
  IsolateImpl* isolate = Impl(this);
  if (isolate->enter_count++ == 0) {
    isolate->previous_isolate = internal::ToApi(internal::t_current);
    internal::t_current = isolate;
  }
}

void Isolate::Exit() {
  IsolateImpl* isolate = Impl(this);
  if (--isolate->enter_count == 0) internal::t_current = Impl(isolate->previous_isolate);
}

void Isolate::DiscardThreadSpecificMetadata() {}

void Isolate::SetData(uint32_t slot, void* data) {
  if (slot < GetNumberOfDataSlots()) Impl(this)->data_slots[slot] = data;
}

void* Isolate::GetData(uint32_t slot) {
  return slot < GetNumberOfDataSlots() ? Impl(this)->data_slots[slot] : nullptr;
}

uint32_t Isolate::GetNumberOfDataSlots() {
  return 4;
}

bool Isolate::InContext() {
  IsolateImpl* isolate = Impl(this);
  JSObject* global = JS::CurrentGlobalOrNull(isolate->cx);
  return global != nullptr && global != isolate->anchor_global.unbarrieredGet();
}

Local<Context> Isolate::GetCurrentContext() {
  IsolateImpl* isolate = Impl(this);
  return internal::ContextFromGlobal(isolate, JS::CurrentGlobalOrNull(isolate->cx));
}

Local<Context> Isolate::GetEnteredContext() {
  IsolateImpl* isolate = Impl(this);
  if (isolate->entered_contexts.empty()) return Local<Context>();
  return internal::ContextFromGlobal(isolate, isolate->entered_contexts.back().global);
}

Local<Context> Isolate::GetEnteredOrMicrotaskContext() {
  return GetEnteredContext();
}

Local<Context> Isolate::GetIncumbentContext() {
  IsolateImpl* isolate = Impl(this);
  JSObject* caller = JS::GetScriptedCallerGlobal(isolate->cx);
  if (caller == nullptr) return GetCurrentContext();
  return internal::ContextFromGlobal(isolate, caller);
}

// ----- Handlers the exception and message code uses -----

void Isolate::SetCaptureStackTraceForUncaughtExceptions(bool capture, int frame_limit,
                                                        StackTrace::StackTraceOptions options) {
  IsolateImpl* isolate = Impl(this);
  isolate->capture_stack_for_uncaught = capture;
  isolate->capture_stack_frame_limit = frame_limit;
  isolate->capture_stack_options = options;
}

void Isolate::SetAbortOnUncaughtExceptionCallback(AbortOnUncaughtExceptionCallback callback) {
  Impl(this)->abort_on_uncaught_exception = callback;
}

void Isolate::SetFatalErrorHandler(FatalErrorCallback that) {
  Impl(this)->fatal_error_handler = that;
}

void Isolate::SetOOMErrorHandler(OOMErrorCallback that) {
  Impl(this)->oom_error_handler = that;
}

void Isolate::SetAllowWasmCodeGenerationCallback(AllowWasmCodeGenerationCallback callback) {
  Impl(this)->allow_wasm_code_generation = callback;
}

// ----- Termination and interrupts -----

void Isolate::TerminateExecution() {
  IsolateImpl* isolate = Impl(this);
  isolate->terminate_requested = true;
  JS_RequestInterruptCallback(isolate->cx);
}

bool Isolate::IsExecutionTerminating() {
  IsolateImpl* isolate = Impl(this);
  return isolate->terminating || isolate->terminate_requested.load();
}

void Isolate::CancelTerminateExecution() {
  IsolateImpl* isolate = Impl(this);
  isolate->terminate_requested = false;
  isolate->terminating = false;
}

void Isolate::RequestInterrupt(InterruptCallback callback, void* data) {
  IsolateImpl* isolate = Impl(this);
  {
    std::lock_guard<std::mutex> lock(isolate->interrupt_mutex);
    isolate->interrupts.emplace_back(callback, data);
    isolate->interrupts_pending = true;
  }
  JS_RequestInterruptCallback(isolate->cx);
}

// ----- Heap -----

HeapStatistics::HeapStatistics()
    : total_heap_size_(0),
      total_heap_size_executable_(0),
      total_physical_size_(0),
      total_available_size_(0),
      used_heap_size_(0),
      heap_size_limit_(0),
      malloced_memory_(0),
      peak_malloced_memory_(0),
      number_of_native_contexts_(0),
      number_of_detached_contexts_(0),
      does_zap_garbage_(false) {}

HeapSpaceStatistics::HeapSpaceStatistics()
    : space_name_(nullptr),
      space_size_(0),
      space_used_size_(0),
      space_available_size_(0),
      physical_space_size_(0) {}

namespace {

struct HeapNumbers {
  size_t gc_bytes, nursery_bytes, chunk_bytes, max_bytes;
};

HeapNumbers ReadHeap(JSContext* cx) {
  HeapNumbers n;
  n.gc_bytes = JS_GetGCParameter(cx, JSGC_BYTES);
  n.nursery_bytes = JS_GetGCParameter(cx, JSGC_NURSERY_BYTES);
  n.chunk_bytes = static_cast<size_t>(JS_GetGCParameter(cx, JSGC_TOTAL_CHUNKS)) *
                  JS_GetGCParameter(cx, JSGC_CHUNK_BYTES);
  n.max_bytes = JS_GetGCParameter(cx, JSGC_MAX_BYTES);
  return n;
}

const char* const kSpaceNames[] = {"new_space", "old_space", "code_space", "map_space",
                                   "large_object_space"};

}  // namespace

void Isolate::GetHeapStatistics(HeapStatistics* s) {
  IsolateImpl* isolate = Impl(this);
  HeapNumbers n = ReadHeap(isolate->cx);
  size_t total = std::max(n.chunk_bytes, n.gc_bytes) + n.nursery_bytes;
  s->total_heap_size_ = total;
  s->total_heap_size_executable_ = 0;
  s->total_physical_size_ = total;
  s->used_heap_size_ = n.gc_bytes;
  s->heap_size_limit_ = n.max_bytes;
  s->total_available_size_ = n.max_bytes > n.gc_bytes ? n.max_bytes - n.gc_bytes : 0;
  s->malloced_memory_ = static_cast<size_t>(std::max<int64_t>(isolate->external_memory, 0));
  s->peak_malloced_memory_ = s->malloced_memory_;
  s->number_of_native_contexts_ = isolate->live_contexts;
  s->number_of_detached_contexts_ = 0;
  s->does_zap_garbage_ = false;
}

size_t Isolate::NumberOfHeapSpaces() {
  return sizeof kSpaceNames / sizeof kSpaceNames[0];
}

bool Isolate::GetHeapSpaceStatistics(HeapSpaceStatistics* s, size_t index) {
  if (index >= NumberOfHeapSpaces()) return false;
  HeapNumbers n = ReadHeap(Impl(this)->cx);
  s->space_name_ = kSpaceNames[index];
  s->space_size_ = s->space_used_size_ = s->space_available_size_ = s->physical_space_size_ = 0;
  if (index == 0) {
    s->space_size_ = s->physical_space_size_ = n.nursery_bytes;
  } else if (index == 1) {
    s->space_size_ = s->physical_space_size_ = std::max(n.chunk_bytes, n.gc_bytes);
    s->space_used_size_ = n.gc_bytes;
    s->space_available_size_ = s->space_size_ - n.gc_bytes;
  }
  return true;
}

namespace internal {
namespace {

// What the engine holds in malloc'd memory for the isolate's objects: above all the contents of
// the ArrayBuffers script made (the engine allocates those itself; V8 counts them as external
// memory), and the other out-of-heap parts of objects. Contents still owned by the nursery are
// counted once their owner is tenured.
int64_t EngineMallocBytes(IsolateImpl* isolate) {
  JSContext* cx = isolate->cx;
  AnyRealmScope realm(isolate);
  JS::AutoSaveExceptionState saved(cx);
  JS::RootedObject info(cx, js::gc::NewMemoryInfoObject(cx));
  JS::RootedValue zone(cx), bytes(cx);
  double value = 0;
  if (info && JS_GetProperty(cx, info, "zone", &zone) && zone.isObject()) {
    JS::RootedObject zone_obj(cx, &zone.toObject());
    if (JS_GetProperty(cx, zone_obj, "mallocBytes", &bytes) && bytes.isNumber()) {
      value = bytes.toNumber();
    }
  }
  JS_ClearPendingException(cx);
  return static_cast<int64_t>(value);
}

}  // namespace
}  // namespace internal

namespace zelk_ext {

void SetStartupMode(Isolate* isolate, bool on) {
  internal::IsolateImpl* impl = internal::Impl(isolate);
  JSContext* cx = impl->cx;
  static uint32_t baseline_warm_up = 0;
  static uint32_t baseline_interpreter = 1;
  if (impl->startup_mode == on) return;
  impl->startup_mode = on;
  if (on) {
    if (baseline_warm_up == 0) {
      JS_GetGlobalJitCompilerOption(cx, JSJITCOMPILER_BASELINE_WARMUP_TRIGGER, &baseline_warm_up);
      JS_GetGlobalJitCompilerOption(cx, JSJITCOMPILER_BASELINE_INTERPRETER_ENABLE,
                                    &baseline_interpreter);
    }
    JS_SetGlobalJitCompilerOption(cx, JSJITCOMPILER_BASELINE_INTERPRETER_WARMUP_TRIGGER,
                                  internal::kStartupWarmUp);
    JS_SetGlobalJitCompilerOption(cx, JSJITCOMPILER_BASELINE_WARMUP_TRIGGER,
                                  internal::kStartupWarmUp);
    // Some start-up code still reached the baseline interpreter, whose inline caches each
    // switched a page of code between writable and executable twice.
    JS_SetGlobalJitCompilerOption(cx, JSJITCOMPILER_BASELINE_INTERPRETER_ENABLE, 0);
    return;
  }
  JS_SetGlobalJitCompilerOption(cx, JSJITCOMPILER_BASELINE_INTERPRETER_ENABLE,
                                baseline_interpreter);
  JS_SetGlobalJitCompilerOption(cx, JSJITCOMPILER_BASELINE_INTERPRETER_WARMUP_TRIGGER,
                                internal::kInterpreterWarmUp);
  if (baseline_warm_up != 0) {
    JS_SetGlobalJitCompilerOption(cx, JSJITCOMPILER_BASELINE_WARMUP_TRIGGER, baseline_warm_up);
  }
}

}  // namespace zelk_ext

int64_t Isolate::AdjustAmountOfExternalAllocatedMemory(int64_t change_in_bytes) {
  IsolateImpl* isolate = Impl(this);
  // The total adds what the engine allocated outside its heap, measured when asked (a change of
  // 0); changes, which come often, add the last measurement. The embedder's own count alone
  // decides the collections below.
  if (change_in_bytes == 0) {
    isolate->engine_external_memory = internal::EngineMallocBytes(isolate);
    return isolate->external_memory + isolate->engine_external_memory;
  }
  isolate->external_memory += change_in_bytes;
  // Much new memory outside the heap: collect so that its owners can be freed.
  constexpr int64_t kExternalGrowthForGC = 64 << 20;
  if (change_in_bytes > 0 && !isolate->in_gc &&
      isolate->external_memory - isolate->external_memory_at_last_gc > kExternalGrowthForGC) {
    isolate->external_memory_at_last_gc = isolate->external_memory;
    JS::PrepareForFullGC(isolate->cx);
    JS::NonIncrementalGC(isolate->cx, JS::GCOptions::Normal, JS::GCReason::API);
  }
  return isolate->external_memory + isolate->engine_external_memory;
}

void Isolate::LowMemoryNotification() {
  IsolateImpl* isolate = Impl(this);
  if (isolate->in_gc) return;
  JS::PrepareForFullGC(isolate->cx);
  JS::NonIncrementalGC(isolate->cx, JS::GCOptions::Shrink, JS::GCReason::MEM_PRESSURE);
  internal::RunWeakCallbacks(isolate);
}

void Isolate::RequestGarbageCollectionForTesting(GarbageCollectionType type) {
  IsolateImpl* isolate = Impl(this);
  if (isolate->in_gc) return;
  JSContext* cx = isolate->cx;
  if (type == kMinorGarbageCollection) {
    // No public minor-GC entry point: allocate until the nursery is collected.
    internal::AnyRealmScope realm(isolate);
    uint32_t start = JS_GetGCParameter(cx, JSGC_MINOR_GC_NUMBER);
    for (int i = 0; i < 10000000 && JS_GetGCParameter(cx, JSGC_MINOR_GC_NUMBER) == start; i++)
      JS_NewPlainObject(cx);
    return;
  }
  JS::PrepareForFullGC(cx);
  JS::NonIncrementalGC(cx, JS::GCOptions::Shrink, JS::GCReason::API);
  internal::RunWeakCallbacks(isolate);
}

namespace {

void AddCallback(std::vector<internal::GCCallbackEntry>* list,
                 Isolate::GCCallbackWithData with_data, Isolate::GCCallback plain, void* data,
                 GCType filter) {
  internal::GCCallbackEntry e;
  e.callback_with_data = with_data;
  e.callback = plain;
  e.data = data;
  e.filter = filter;
  list->push_back(e);
}

void RemoveCallback(std::vector<internal::GCCallbackEntry>* list,
                    Isolate::GCCallbackWithData with_data, Isolate::GCCallback plain, void* data) {
  for (auto it = list->begin(); it != list->end(); ++it) {
    if (it->callback_with_data == with_data && it->callback == plain &&
        (plain != nullptr || it->data == data)) {
      list->erase(it);
      return;
    }
  }
}

}  // namespace

void Isolate::AddGCPrologueCallback(GCCallbackWithData callback, void* data, GCType filter) {
  AddCallback(&Impl(this)->gc_prologue, callback, nullptr, data, filter);
}
void Isolate::AddGCPrologueCallback(GCCallback callback, GCType filter) {
  AddCallback(&Impl(this)->gc_prologue, nullptr, callback, nullptr, filter);
}
void Isolate::RemoveGCPrologueCallback(GCCallbackWithData callback, void* data) {
  RemoveCallback(&Impl(this)->gc_prologue, callback, nullptr, data);
}
void Isolate::RemoveGCPrologueCallback(GCCallback callback) {
  RemoveCallback(&Impl(this)->gc_prologue, nullptr, callback, nullptr);
}
void Isolate::AddGCEpilogueCallback(GCCallbackWithData callback, void* data, GCType filter) {
  AddCallback(&Impl(this)->gc_epilogue, callback, nullptr, data, filter);
}
void Isolate::AddGCEpilogueCallback(GCCallback callback, GCType filter) {
  AddCallback(&Impl(this)->gc_epilogue, nullptr, callback, nullptr, filter);
}
void Isolate::RemoveGCEpilogueCallback(GCCallbackWithData callback, void* data) {
  RemoveCallback(&Impl(this)->gc_epilogue, callback, nullptr, data);
}
void Isolate::RemoveGCEpilogueCallback(GCCallback callback) {
  RemoveCallback(&Impl(this)->gc_epilogue, nullptr, callback, nullptr);
}

// ----- Heap profiler: what snapshots will use -----

namespace {
internal::HeapProfilerState* StateOf(HeapProfiler* profiler) {
  return reinterpret_cast<internal::HeapProfilerState*>(profiler);
}
}  // namespace

HeapProfiler* Isolate::GetHeapProfiler() {
  return reinterpret_cast<HeapProfiler*>(&Impl(this)->heap_profiler);
}

void HeapProfiler::AddBuildEmbedderGraphCallback(BuildEmbedderGraphCallback callback, void* data) {
  StateOf(this)->graph_callbacks.emplace_back(callback, data);
}

void HeapProfiler::RemoveBuildEmbedderGraphCallback(BuildEmbedderGraphCallback callback,
                                                    void* data) {
  auto& callbacks = StateOf(this)->graph_callbacks;
  for (auto it = callbacks.begin(); it != callbacks.end(); ++it) {
    if (it->first == callback && it->second == data) {
      callbacks.erase(it);
      return;
    }
  }
}

void HeapProfiler::StartTrackingHeapObjects(bool track_allocations) {
  StateOf(this)->tracking_heap_objects = true;
  StateOf(this)->tracking_allocations = track_allocations;
}

void HeapProfiler::StopTrackingHeapObjects() {
  StateOf(this)->tracking_heap_objects = false;
  StateOf(this)->tracking_allocations = false;
}

// ----- Hints -----

void Isolate::SetIdle(bool is_idle) {
  Impl(this)->idle.store(is_idle, std::memory_order_relaxed);
}

bool Isolate::IsDead() {
  return false;
}

Isolate::DisallowJavascriptExecutionScope::DisallowJavascriptExecutionScope(Isolate* isolate,
                                                                            OnFailure on_failure)
    : isolate_(isolate), on_failure_(on_failure) {
  Impl(isolate)->javascript_disallowed++;
  Impl(isolate)->disallow_modes.push_back(on_failure);
}

Isolate::DisallowJavascriptExecutionScope::~DisallowJavascriptExecutionScope() {
  Impl(isolate_)->javascript_disallowed--;
  Impl(isolate_)->disallow_modes.pop_back();
}

Isolate::AllowJavascriptExecutionScope::AllowJavascriptExecutionScope(Isolate* isolate)
    : isolate_(isolate), saved_(Impl(isolate)->javascript_disallowed) {
  Impl(isolate)->javascript_disallowed = 0;
}

Isolate::AllowJavascriptExecutionScope::~AllowJavascriptExecutionScope() {
  Impl(isolate_)->javascript_disallowed = saved_;
}

// ----- Locker -----
// An engine context belongs to the thread that made it, so an isolate never changes threads and
// there is nothing to exclude: the lock is bookkeeping of which isolates this thread holds.

namespace {
std::atomic<bool> g_locker_active{false};
thread_local std::vector<std::pair<Isolate*, int>> t_locks;  // isolate, depth

int* LockDepth(Isolate* isolate) {
  for (auto& entry : t_locks) {
    if (entry.first == isolate) return &entry.second;
  }
  return nullptr;
}
}  // namespace

Locker::Locker(Isolate* isolate) : isolate_(isolate), top_level_(LockDepth(isolate) == nullptr) {
  g_locker_active = true;
  if (int* depth = LockDepth(isolate))
    ++*depth;
  else
    t_locks.emplace_back(isolate, 1);
}

namespace {
// Forgets the thread's locks of `isolate`; returns how deep they were.
int ReleaseLocks(Isolate* isolate) {
  for (auto it = t_locks.begin(); it != t_locks.end(); ++it) {
    if (it->first != isolate) continue;
    int depth = it->second;
    t_locks.erase(it);
    return depth;
  }
  return 0;
}
}  // namespace

Locker::~Locker() {
  int depth = ReleaseLocks(isolate_);
  if (depth > 1) t_locks.emplace_back(isolate_, depth - 1);
}

bool Locker::IsLocked(Isolate* isolate) {
  return LockDepth(isolate) != nullptr;
}

bool Locker::IsActive() {
  return g_locker_active.load();
}

// The thread holds none of the isolate's locks until the Unlocker ends (Lockers opened
// meanwhile close before it).
Unlocker::Unlocker(Isolate* isolate) : isolate_(isolate), depth_(ReleaseLocks(isolate)) {}

Unlocker::~Unlocker() {
  if (depth_ > 0) t_locks.emplace_back(isolate_, depth_);
}

}  // namespace v8
