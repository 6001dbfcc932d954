// The engine layer's private layout, shared by every file of engine/src: the isolate's state,
// contexts, handles, and the conversions between the API's handles and SpiderMonkey values.
//
// Its parts:
//   - process-wide state: flags, the platform, the count of live isolates, fatal errors;
//   - handles: the arena behind Local<T>, persistents and their weak callbacks;
//   - contexts (ContextData) and the record of each compiled script's source;
//   - the isolate (IsolateImpl): the engine context, the anchor realm, GC bookkeeping,
//     script-entry depth and the exception state (the TryCatch stack, message listeners)
//     that try_catch.cc and message.cc keep;
//   - conversions between API handles and SpiderMonkey values, and the realm scopes every
//     engine call runs in;
//   - the hooks through which the templates (templates_hooks.cc, with TemplatesState in
//     templates_internal.h) and the exceptions and stack traces (exceptions_hooks.cc, with
//     ExceptionsState in exceptions_state.h) set up and tear down their per-isolate state;
//   - the hooks of ES modules (modules.cc, with ModulesState there).
#ifndef ZELK_ENGINE_API_INTERNAL_H_
#define ZELK_ENGINE_API_INTERNAL_H_

#include <emmintrin.h>

#include <js/CallAndConstruct.h>
#include <js/CompilationAndEvaluation.h>
#include <js/Conversions.h>
#include <js/GCAPI.h>
#include <js/GlobalObject.h>
#include <js/Initialization.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <js/Realm.h>
#include <js/RealmOptions.h>
#include <js/RootingAPI.h>
#include <js/String.h>
#include <js/TracingAPI.h>
#include <jsapi.h>
#include <jsfriendapi.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "v8.h"

namespace v8 {
namespace internal {

struct IsolateImpl;
struct FunctionIndex;
struct TemplatesState;     // templates_internal.h
struct ExceptionsState;    // exceptions_state.h
struct ModulesState;       // modules.cc
struct FinalizationState;  // finalization.cc
namespace debugger {
struct DebuggerState;  // debugger/backend.h
}

// ----- Process-wide state -----

// Flags set through V8::SetFlagsFromString/SetFlagsFromCommandLine (engine/src/flags.cc).
struct Flags {
  bool abort_on_uncaught_exception = false;
  size_t max_old_space_size_mb = 0;  // 0: the layer's default
  int stack_trace_limit = 10;
  bool expose_gc = false;
  bool perf_basic_prof = false;
  bool perf_prof = false;
  bool prof = false;
  size_t stack_size_kb = 984;
  bool harmony = false;
  bool track_heap_objects = false;
  bool allow_natives_syntax = false;
};
Flags& GetFlags();
// The part of the native stack kept from script for the engine's own code, and the quota the
// engine gets on a new isolate's thread from --stack-size (engine/src/stack_quota.cc).
constexpr size_t kEngineStackReserve = 128 * 1024;
void SetStackQuotaFromFlags(JSContext* cx);
Platform* GetPlatform();
// Live isolates (the engine shuts down at exit only when none is left).
void CountIsolate(int delta);
// The principals of every realm the layer makes, trusted by every runtime (engine/src/isolate.cc).
JSPrincipals* RealmPrincipals();
// But the inspector back end's global (engine/src/debugger/backend.cc): stacks read outside its
// realm do not show its frames, which SeesFrameOf, the runtime's subsumption check, decides.
JSPrincipals* BackendPrincipals();
bool SeesFrameOf(JSPrincipals* reader, JSPrincipals* frame);

// Prints V8's fatal-error report, calls the isolate's handler if any, and aborts.
[[noreturn]] void FatalError(const char* location, const char* message);
// Words the engine's own errors as V8 does (engine/src/v8_messages.cc); once, at start-up.
// False, with nothing changed, when the engine's message table is not the expected one.
bool UseV8ErrorTexts();
// V8's text of a syntax error that SpiderMonkey worded ("Unexpected token identifier" is
// "Unexpected identifier"), and the same applied to the pending exception when it is a
// SyntaxError raised compiling `script`, whose end V8 names where SpiderMonkey says what is
// missing ("missing } in compound statement"): every compile the layer makes words its errors
// so (engine/src/v8_messages.cc).
struct ScriptRecord;
std::string V8SyntaxErrorText(const std::string& text);
void WordPendingSyntaxError(JSContext* cx, const ScriptRecord& script);

// ----- Handles -----

// Local<T> storage: chunks of JS::Value slots. A HandleScope saves and restores (next, limit,
// block); blocks before `block` are full, `block` is filled up to `next`. `limit` equals the
// block's end except under a SealHandleScope (then it equals `next`, so the next allocation
// takes the slow path and fails).
class HandleArena {
 public:
  static constexpr size_t kBlockSlots = 1022;

  HandleArena() = default;
  ~HandleArena();
  HandleArena(const HandleArena&) = delete;
  void operator=(const HandleArena&) = delete;

  JS::Value* Allocate(const JS::Value& v) {
    if (next_ == limit_) return AllocateSlow(v);
    JS::Value* slot = next_++;
    *slot = v;
    return slot;
  }
  void Trace(JSTracer* trc);
  size_t Count() const;

  JS::Value* next_ = nullptr;
  JS::Value* limit_ = nullptr;
  JS::Value* block_end_ = nullptr;
  size_t block_ = 0;  // index into blocks_ of the block holding next_ (+1 when none yet)
  int depth_ = 0;     // open HandleScopes
  std::vector<JS::Value*> blocks_;

 private:
  JS::Value* AllocateSlow(const JS::Value& v);
};

// What the GC traces for the isolate as a rooted structure (minor and major collections).
struct IsolateRoots {
  IsolateImpl* isolate = nullptr;
  void trace(JSTracer* trc);
};

// One Persistent/Global/Eternal. `value` comes first: the API's handle points at it.
struct GlobalNode {
  enum State : uint8_t { kStrong, kWeak, kPending, kEternal };
  JS::Heap<JS::Value> value;
  IsolateImpl* isolate = nullptr;
  GlobalNode* prev = nullptr;
  GlobalNode* next = nullptr;
  State state = kStrong;
  bool disposed = false;  // Reset while its weak callback was queued: freed when the queue drains
  uint16_t class_id = 0;
  WeakCallbackType type = WeakCallbackType::kParameter;
  void* parameter = nullptr;
  WeakCallbackInfo<void>::Callback callback = nullptr;
  void* fields[kEmbedderFieldsInWeakCallback] = {nullptr, nullptr};
};

// Intrusive list of nodes (strong and weak kept apart: the root tracer walks only strong ones).
struct NodeList {
  GlobalNode* head = nullptr;
  void Add(GlobalNode* n);
  void Remove(GlobalNode* n);
};

// ----- Contexts -----

struct SandboxMirror;

// Per-context state, in the global's reserved slot kContextDataSlot and freed by the global's
// finalizer. Traced by the global's trace hook (TraceContextGlobal).
struct ContextData {
  static constexpr int kEmbedderSlots = 64;
  IsolateImpl* isolate = nullptr;
  JS::Heap<JS::Value> embedder_values[kEmbedderSlots];
  void* embedder_pointers[kEmbedderSlots] = {};
  JS::Heap<JS::Value> security_token;
  JS::Heap<JS::Value> codegen_error_message;
  bool codegen_allowed = true;
  // Contexts made from a global template with interceptors (global_templates.cc): the proxy
  // that script sees as the global, a depth while the global's own hooks stay quiet, and the
  // state of the proxy's lookup memo.
  JS::Heap<JSObject*> global_proxy;
  int global_hooks_quiet = 0;
  uint8_t lookup_memo = 0;
  // A context whose global keeps its sandbox's properties (sandbox_mirror.cc).
  SandboxMirror* mirror = nullptr;
  // Objects cached per context under any key, e.g. one function per FunctionTemplate.
  std::unordered_map<const void*, JS::Heap<JSObject*>> object_cache;
  void* templates_data = nullptr;   // TemplatesState
  void* exceptions_data = nullptr;  // ExceptionsState
};

constexpr uint32_t kContextDataSlot = JSCLASS_GLOBAL_SLOT_COUNT;
// Reserved slots every context global has (after the engine's own).
constexpr uint32_t kGlobalReservedSlots = 4;

// For global classes of other files: their trace and finalize ops must call these.
void TraceContextGlobal(JSTracer* trc, JSObject* global);
void FinalizeContextGlobal(JS::GCContext* gcx, JSObject* global);
// The default class of context globals.
const JSClass* DefaultGlobalClass();
// Checks of eval/new Function against Context::AllowCodeGenerationFromStrings.
void InstallContextCallbacks(JSContext* cx);
// The engine words its EvalError for refused code generation itself: where the error reaches
// the API, V8's text (or the context's own message) replaces the engine's.
void UseV8CodeGenerationMessage(IsolateImpl* isolate, JS::HandleValue exception);
ContextData* GetContextData(JSObject* global);
// The interceptor proxy of a context's global, or null for a plain context.
inline JSObject* GlobalProxyOf(JSObject* global) {
  ContextData* data = GetContextData(global);
  return data == nullptr ? nullptr : data->global_proxy.get();
}

// ----- Scripts -----

// Every compiled script's origin and text, for messages, stack frames and the inspector.
struct BuiltinStencil;

struct ScriptRecord {
  int id = 0;
  std::string name;  // UTF-8 resource name
  // The text. A script that matched one of the embedded built-in scripts was compiled from
  // that entry, and its text is read from it (into `source_text`) only when first needed.
  const std::u16string& source() const;
  size_t source_length() const;
  mutable std::u16string source_text;
  const BuiltinStencil* builtin = nullptr;
  int line_offset = 0;
  int column_offset = 0;
  std::string source_map_url;
  bool is_shared_cross_origin = false;
  bool is_opaque = false;
  // A function compiled from a body (`source`) and a parameter list, its free names looked up
  // through an environment chain when `function_scoped`.
  bool is_function = false;
  bool function_scoped = false;
  std::u16string function_params;
  // Where each line of `source` starts, and whether the text holds surrogate pairs (the
  // engine counts such a character as one column, V8 as two): made on first use by
  // LineStarts/HasSurrogates, as most scripts never need them.
  mutable std::vector<uint32_t> line_starts;
  mutable bool has_surrogates = false;
  mutable bool lines_indexed = false;
  // Where its functions are defined, made when a stack frame first needs it (function_index.h).
  mutable std::shared_ptr<const FunctionIndex> function_index;
  // Script holders and compiled scripts (through their private value) that refer to the record;
  // one that nobody refers to is released at the next safe point.
  IsolateImpl* isolate = nullptr;
  int refs = 0;
};

// ----- The isolate -----

struct GCCallbackEntry {
  Isolate::GCCallbackWithData callback_with_data = nullptr;
  Isolate::GCCallback callback = nullptr;
  void* data = nullptr;
  GCType filter = kGCTypeAll;
};

struct HeapSnapshotData;

// What HeapProfiler keeps (a v8::HeapProfiler* is a pointer to this).
struct HeapProfilerState {
  std::vector<std::pair<HeapProfiler::BuildEmbedderGraphCallback, void*>> graph_callbacks;
  bool tracking_heap_objects = false;
  bool tracking_allocations = false;
  IsolateImpl* isolate = nullptr;
  // Taken and not deleted yet; freed with the isolate.
  std::vector<HeapSnapshotData*> snapshots;
};

struct MessageListener {
  MessageCallback callback = nullptr;
  int levels = 0;
  Slot* data = nullptr;  // a strong GlobalNode, or null
};

// A v8::Isolate* is a pointer to this. `roots` must stay first (v8::Undefined() reads it inline).
struct IsolateImpl {
  JS::Value roots[kRootCount];

  JSContext* cx = nullptr;
  HandleArena arena;
  std::unique_ptr<JS::PersistentRooted<IsolateRoots>> rooted;
  ArrayBuffer::Allocator* allocator = nullptr;
  bool allocator_uses_malloc = false;  // zelk_ext::SetAllocatorUsesMalloc
  void* data_slots[4] = {};
  int enter_count = 0;
  Isolate* previous_isolate = nullptr;  // the thread's current isolate before Enter
  bool disposing = false;

  // The realm every context shares a compartment with; also used when no context is entered.
  JS::Heap<JSObject*> anchor_global;
  struct EnteredContext {
    JSObject* global;
    JS::Realm* previous_realm;
  };
  std::vector<EnteredContext> entered_contexts;  // traced through `rooted`
  size_t live_contexts = 0;

  // Persistent handles.
  NodeList strong_nodes;
  NodeList weak_nodes;
  std::vector<GlobalNode*> pending_weak;  // died; callbacks not run yet
  bool running_weak_callbacks = false;
  // Set when a safe point may have work (weak callbacks queued, external strings to dispose,
  // GC stress): the one test the call paths make. String finalizers set it from any thread.
  std::atomic<bool> safe_point_work{false};
  bool in_gc = false;

  // Script entry bookkeeping: number of native callbacks running under script (the template
  // call path counts it around each callback) and TryCatch/termination state.
  int callback_depth = 0;
  int javascript_disallowed = 0;
  std::vector<int> disallow_modes;  // OnFailure of each open DisallowJavascriptExecutionScope
  std::atomic<bool> terminate_requested{false};
  bool terminating = false;
  // Counts the times an exception was left pending for the calling script or termination began,
  // so that a callback that returns with it unchanged is known to have neither thrown nor been
  // terminated without asking the engine (see FunctionTemplateCall).
  uint32_t failure_epoch = 0;
  std::mutex interrupt_mutex;
  std::vector<std::pair<InterruptCallback, void*>> interrupts;
  std::atomic<bool> interrupts_pending{false};

  // Heap.
  std::vector<GCCallbackEntry> gc_prologue;
  std::vector<GCCallbackEntry> gc_epilogue;
  // Slices of the major collection under way, and the type its current slice reports.
  int gc_cycle_slices = 0;
  GCType gc_slice_type = kGCTypeMarkSweepCompact;
  // The trace events of the pauses under way (0: none recorded).
  uint64_t gc_trace_event = 0;
  const char* gc_trace_name = nullptr;
  uint64_t nursery_trace_event = 0;
  // What the CPU sampler's thread reads of the loop thread: waiting in the event loop (told by
  // the embedder through SetIdle), and in a collection's pause.
  std::atomic<bool> idle{false};
  std::atomic<bool> collecting{false};
  // Lowered by buffer finalizers, which may run on a helper thread.
  std::atomic<int64_t> external_memory{0};
  int64_t external_memory_at_last_gc = 0;
  // What the engine held outside its heap when last measured (Isolate's external memory).
  int64_t engine_external_memory = 0;
  bool gc_stress = false;
  // zelk_ext::SetStartupMode is on: ends by itself when a script that is not a built-in one
  // is compiled (see CompileStencil).
  bool startup_mode = false;
  uint32_t gc_stress_counter = 0;
  // Safe points between the stress mode's full collections (ZELK_GC_STRESS_INTERVAL): another
  // spacing puts them at other places, which finds what one spacing misses.
  uint32_t gc_stress_interval = 100;

  // Scripts, by id (ids start at 1), those that lost their last reference (released at the
  // next safe point), a count that changes whenever the set of scripts does, and the ids of
  // each name (kept up to date as scripts come and go: a REPL compiles one script a line, and
  // messages look scripts up by name on every error).
  std::unordered_map<int, ScriptRecord> scripts;
  int next_script_id = 1;
  std::vector<int> unreferenced_scripts;
  uint64_t scripts_generation = 0;
  std::unordered_map<std::string, std::set<int>> script_ids_by_name;

  // Privates: the symbol each Private::ForApi name maps to; Symbol::ForApi registry.
  std::unordered_map<std::u16string, JS::Heap<JS::Value>> api_privates;
  std::unordered_map<std::u16string, JS::Heap<JS::Value>> api_symbols;
  HeapProfilerState heap_profiler;
  // Function::SetName's names by function (a weak map, made on first use).
  JS::Heap<JSObject*> function_names;

  // Exception state: the isolate's setters store it, the TryCatch and message code reads it.
  TryCatch* try_catch_top = nullptr;
  std::vector<MessageListener> message_listeners;
  FatalErrorCallback fatal_error_handler = nullptr;
  OOMErrorCallback oom_error_handler = nullptr;
  Isolate::AbortOnUncaughtExceptionCallback abort_on_uncaught_exception = nullptr;
  AllowWasmCodeGenerationCallback allow_wasm_code_generation = nullptr;
  bool capture_stack_for_uncaught = false;
  int capture_stack_frame_limit = 10;
  StackTrace::StackTraceOptions capture_stack_options = StackTrace::kOverview;
  MicrotasksPolicy microtasks_policy = MicrotasksPolicy::kAuto;
  int script_call_depth = 0;  // open ScriptCallScopes
  PromiseHook promise_hook = nullptr;
  PromiseRejectCallback promise_reject_callback = nullptr;
  // Non-termination warnings from the engine go here when set.
  void (*warning_hook)(IsolateImpl* isolate, JSErrorReport* report) = nullptr;

  TemplatesState* templates = nullptr;
  ExceptionsState* exceptions = nullptr;
  ModulesState* modules = nullptr;
  // The debugger back end and the coverage counting of engine/src/debugger (made on first use).
  debugger::DebuggerState* debugger = nullptr;
  FinalizationState* finalization = nullptr;
};

inline IsolateImpl* Impl(Isolate* isolate) {
  return reinterpret_cast<IsolateImpl*>(isolate);
}
inline Isolate* ToApi(IsolateImpl* isolate) {
  return reinterpret_cast<Isolate*>(isolate);
}
// The isolate entered on this thread (or the last one used here).
IsolateImpl* CurrentIsolate();

// A safe point: runs queued weak callbacks, disposes the resources of dead external strings,
// and in GC-stress mode forces a shrinking GC every so many calls. Call where script could run:
// at the entry of a callback from script (SafePoint) and at HandleScope creation
// (HandleScopeSafePoint, which runs no weak callbacks: a HandleScope opened in an embedder
// object's destructor would run the callback of that very object, and V8 never collects there).
void RunWeakCallbacks(IsolateImpl* isolate);
// The GC prologue (or epilogue) callbacks of type ProcessWeakCallbacks, around a batch of them.
void CallWeakCallbackGCCallbacks(IsolateImpl* isolate, bool prologue);
void RunSafePointWork(IsolateImpl* isolate, bool weak_callbacks);
// Persistent-node housekeeping (global_handles.cc), registered with the collector per isolate.
void TraceStrongNodes(JSTracer* trc, void* data);
void UpdateWeakNodes(JSTracer* trc, void* data);
void DisposeAllNodes(IsolateImpl* isolate);
void StressGC(IsolateImpl* isolate);
// External string resources whose strings died (finalizers may run on helper threads).
extern std::atomic<bool> g_external_dispose_pending;
void DisposeExternalStrings();
void ReleaseUnreferencedScripts(IsolateImpl* isolate);
inline void SafePoint(IsolateImpl* isolate) {
  if (isolate->safe_point_work.load(std::memory_order_relaxed)) RunSafePointWork(isolate, true);
}
inline void HandleScopeSafePoint(IsolateImpl* isolate) {
  if (isolate->safe_point_work.load(std::memory_order_relaxed)) RunSafePointWork(isolate, false);
}

// ----- Conversions between handles and engine values -----

struct PropertyCallbackFields {
  Slot* receiver = nullptr;
  Slot* holder = nullptr;
  Slot* data = nullptr;
  Slot* return_value = nullptr;
  Isolate* isolate = nullptr;
  bool should_throw = false;
};

// The engine's access to the private parts of the API's classes.
struct HandleAccess {
  template <class T>
  static Local<T> Make(JS::Value* slot) {
    return Local<T>(reinterpret_cast<T*>(slot));
  }
  template <class T>
  static Slot* NodeOf(const PersistentBase<T>& handle) {
    return reinterpret_cast<Slot*>(handle.val_);
  }
  template <class T>
  static PropertyCallbackInfo<T> MakePropertyCallbackInfo(const PropertyCallbackFields& f) {
    PropertyCallbackInfo<T> info;
    info.this_ = f.receiver;
    info.holder_ = f.holder;
    info.data_ = f.data;
    info.return_value_ = f.return_value;
    info.isolate_ = f.isolate;
    info.should_throw_ = f.should_throw;
    return info;
  }
  template <class T>
  static T* Raw(const Local<T>& local) {
    return local.val_;
  }
  static void Dispose(String::ExternalStringResourceBase* resource) { resource->Dispose(); }
};

// The slot behind a handle or a `this` of an API class.
// A number as a value, as the engine's own arithmetic makes it: an int32 when it is one, else
// the double with NaN in its one canonical form (other NaN patterns would read as values of
// other types). JS::NumberValue answers the same after range tests; one truncation decides it.
inline JS::Value NumberToValue(double d) {
  const int32_t i = _mm_cvttsd_si32(_mm_set_sd(d));
  if (static_cast<double>(i) == d && (i != 0 || !std::signbit(d))) return JS::Int32Value(i);
  return JS::DoubleValue(JS::CanonicalizeNaN(d));
}

inline JS::Value* SlotOf(const void* p) {
  return reinterpret_cast<JS::Value*>(const_cast<void*>(p));
}
template <class T>
inline JS::Value* SlotOf(const Local<T>& local) {
  return SlotOf(static_cast<const void*>(*local));
}
// A rooted handle for JSAPI calls (the slot is traced).
inline JS::HandleValue HandleOf(const void* p) {
  return JS::HandleValue::fromMarkedLocation(SlotOf(p));
}
template <class T>
inline JS::HandleValue HandleOf(const Local<T>& local) {
  return local.IsEmpty() ? JS::UndefinedHandleValue : HandleOf(static_cast<const void*>(*local));
}
inline JS::MutableHandleValue MutableHandleOf(JS::Value* slot) {
  return JS::MutableHandleValue::fromMarkedLocation(slot);
}
inline const JS::Value& ToJS(const void* p) {
  return *SlotOf(p);
}
template <class T>
inline JS::Value ToJS(const Local<T>& local) {
  return local.IsEmpty() ? JS::UndefinedValue() : *SlotOf(local);
}
inline JSObject* ObjectOf(const void* p) {
  return &SlotOf(p)->toObject();
}
template <class T>
inline JSObject* ObjectOf(const Local<T>& local) {
  return &SlotOf(local)->toObject();
}
inline JSString* StringOf(const void* p) {
  return SlotOf(p)->toString();
}

// A new handle in the innermost HandleScope.
template <class T = Value>
inline Local<T> FromJS(IsolateImpl* isolate, const JS::Value& v) {
  return HandleAccess::Make<T>(isolate->arena.Allocate(v));
}
template <class T = Value>
inline Local<T> FromJS(IsolateImpl* isolate, JSObject* obj) {
  return FromJS<T>(isolate, JS::ObjectValue(*obj));
}
template <class T = Value>
inline Local<T> FromJS(IsolateImpl* isolate, JSString* str) {
  return FromJS<T>(isolate, JS::StringValue(str));
}
template <class T>
inline MaybeLocal<T> MaybeFromJS(IsolateImpl* isolate, bool ok, const JS::Value& v) {
  if (!ok) return MaybeLocal<T>();
  return FromJS<T>(isolate, v);
}

// The context's global and back.
inline JSObject* GlobalOf(const Local<Context>& context) {
  return ObjectOf(context);
}
Local<Context> ContextFromGlobal(IsolateImpl* isolate, JSObject* global);

// Enters a context's realm (or the anchor realm without a context) for its extent; a no-op
// in the realm already entered, as for most calls from callbacks.
class RealmScope {
 public:
  RealmScope(JSContext* cx, JSObject* global)
      : cx_(js::GetContextRealm(cx) == js::GetNonCCWObjectRealm(global) ? nullptr : cx),
        old_(cx_ ? JS::EnterRealm(cx, global) : nullptr) {}
  RealmScope(IsolateImpl* isolate, const Local<Context>& context)
      : RealmScope(isolate->cx,
                   context.IsEmpty() ? isolate->anchor_global.get() : GlobalOf(context)) {}
  ~RealmScope() {
    if (cx_) JS::LeaveRealm(cx_, old_);
  }
  RealmScope(const RealmScope&) = delete;
  void operator=(const RealmScope&) = delete;

 private:
  JSContext* cx_;
  JS::Realm* old_;
};

// Keeps the current realm when there is one, else enters the anchor realm (for allocations
// made without a context, e.g. strings).
class AnyRealmScope {
 public:
  explicit AnyRealmScope(IsolateImpl* isolate) : cx_(isolate->cx), entered_(false), old_(nullptr) {
    if (!JS::GetCurrentRealmOrNull(cx_)) {
      old_ = JS::EnterRealm(cx_, isolate->anchor_global.get());
      entered_ = true;
    }
  }
  ~AnyRealmScope() {
    if (entered_) JS::LeaveRealm(cx_, old_);
  }
  AnyRealmScope(const AnyRealmScope&) = delete;
  void operator=(const AnyRealmScope&) = delete;

 private:
  JSContext* cx_;
  bool entered_;
  JS::Realm* old_;
};

// Call after a JSAPI call failed while running script on behalf of the API: hands a pending
// exception to the innermost TryCatch, reports it to the message listeners at the outermost
// level, or leaves it pending for the calling script; ends termination once no script is left.
void HandleApiFailure(IsolateImpl* isolate);
// True when script may run (not in a DisallowJavascriptExecutionScope); otherwise handles the
// refusal as the scope asked.
bool MayRunScript(IsolateImpl* isolate);

// Around each API call that runs script (Script::Run, Function::Call, NewInstance and their
// relatives): once the outermost one returns, MicrotasksPolicy::kAuto runs the microtasks, as
// V8 does when its call depth is back at zero.
void RunMicrotasksAfterCall(IsolateImpl* isolate);
class ScriptCallScope {
 public:
  explicit ScriptCallScope(IsolateImpl* isolate) : isolate_(isolate) {
    isolate->script_call_depth++;
  }
  ~ScriptCallScope() {
    if (--isolate_->script_call_depth == 0 &&
        isolate_->microtasks_policy == MicrotasksPolicy::kAuto) {
      RunMicrotasksAfterCall(isolate_);
    }
  }
  ScriptCallScope(const ScriptCallScope&) = delete;
  void operator=(const ScriptCallScope&) = delete;

 private:
  IsolateImpl* isolate_;
};

// Scripts: registers a compiled script's origin and text, returns its id. The record lives
// while a script holder or a compiled script refers to it; the caller attaches one before the
// next safe point.
int RegisterScript(IsolateImpl* isolate, ScriptRecord record);
const ScriptRecord* FindScript(IsolateImpl* isolate, int id);
const std::vector<uint32_t>& LineStarts(const ScriptRecord& record);
bool HasSurrogates(const ScriptRecord& record);
void RetainScript(IsolateImpl* isolate, int id);
void ReleaseScript(IsolateImpl* isolate, int id);
// Marks a compiled script (and those nested in it) as compiled from record `id`.
void TagScript(IsolateImpl* isolate, JSScript* script, int id);
// The id TagScript gave a script, or 0.
int ScriptIdOf(JSScript* script);
// The same for a compiled script's (or module's) private value.
int ScriptIdOfPrivate(const JS::Value& v);
// Lets compiled scripts hold their records (once per isolate).
void InstallScriptReferenceHooks(JSContext* cx);

// A descriptor for an embedder callback, its values held by handles of the current scope.
void FillPropertyDescriptor(IsolateImpl* isolate, const JS::PropertyDescriptor& from,
                            PropertyDescriptor* to);

// Strings: UTF-8 (invalid sequences as U+FFFD) of any engine string; empty on failure.
std::string ToUtf8(JSContext* cx, JSString* str);
JSString* NewStringFromUtf8(JSContext* cx, const char* data, size_t length);
JSString* AtomizeUtf8(JSContext* cx, const char* data, size_t length);
// V8's text of any value that runs no script (ToDetailString, "Uncaught ..."), in the current
// realm.
std::u16string DetailText(IsolateImpl* isolate, JS::HandleValue v);
// The name Function::SetName gave a function, or null.
JSString* GivenFunctionName(IsolateImpl* isolate, JSObject* fn);

// ----- Templates hooks (engine/src/templates_hooks.cc) -----
void InitializeTemplates(IsolateImpl* isolate);
void DisposeTemplates(IsolateImpl* isolate);
// The class for a context's global made from `global_template` (null: DefaultGlobalClass()).
const JSClass* GlobalClassForTemplate(IsolateImpl* isolate, Local<ObjectTemplate> global_template);
// Applies a global template's properties, accessors and interceptors to a new global.
bool ApplyGlobalTemplate(IsolateImpl* isolate, JS::HandleObject global,
                         Local<ObjectTemplate> global_template);
// Reads the first two aligned-pointer internal fields of a dying object for kInternalFields
// weak callbacks. Runs inside the collector: read slots only.
void ReadWeakInternalFields(JSObject* object, void* fields[kEmbedderFieldsInWeakCallback]);

// ----- Exceptions hooks (engine/src/exceptions_hooks.cc) -----
void InitializeExceptions(IsolateImpl* isolate);
void DisposeExceptions(IsolateImpl* isolate);
// Per-realm set-up run on every new context (Error.captureStackTrace, console, ...).
bool InitializeRealmForExceptions(IsolateImpl* isolate, JS::HandleObject global);
// What HandleApiFailure does with a failure (see above).
void HandleApiFailureForExceptions(IsolateImpl* isolate);
// Promises' one embedder field (index 0), kept beside the promise: false when `obj` is no
// promise (the caller goes on as for other objects); a field never set reads as undefined.
bool GetPromiseEmbedderField(IsolateImpl* isolate, JSObject* obj, JS::MutableHandleValue out);
bool SetPromiseEmbedderField(IsolateImpl* isolate, JSObject* obj, JS::HandleValue value);

// ----- tracing and heap snapshots (engine/src/trace_extras.cc, engine/src/heap_snapshot.cc) -----
// Defines isTraceCategoryEnabled and trace on a context's extras binding object.
void InstallTraceFunctions(Local<Context> context, Local<Object> extras);
// Frees the snapshots an isolate's profiler still holds.
void DeleteHeapSnapshots(IsolateImpl* isolate);

// ----- Modules hooks (engine/src/modules.cc) -----
// The runtime's module hooks and the module records' bookkeeping (once per isolate).
void InitializeModules(IsolateImpl* isolate);
void DisposeModules(IsolateImpl* isolate);
bool IsModuleNamespace(JSObject* obj);

// ----- FinalizationRegistry cleanup (engine/src/finalization.cc) -----
void InitializeFinalization(IsolateImpl* isolate);
void DisposeFinalization(IsolateImpl* isolate);
// At a checkpoint: tells the embedder of cleanup the collector queued since it was last told.
void AnnounceFinalizationCleanup(IsolateImpl* isolate);

}  // namespace internal
}  // namespace v8

#endif  // ZELK_ENGINE_API_INTERNAL_H_
