// Per-isolate data and the Environment: the per-thread state of the runtime that every
// binding and wrapper works in.
#ifndef SRC_CORE_ENV_H_
#define SRC_CORE_ENV_H_

#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/aliased_buffer.h"
#include "core/debug_utils.h"
#include "core/env_properties.h"
#include "core/idle_memory.h"
#include "core/util.h"
#include "net/read_buffer_lender.h"
#include "options/options.h"
#include "uv.h"
#include "v8.h"
#include "zelk.h"

namespace zelk {

class AsyncWrap;
class BaseObject;
class HandleWrap;
class ReqWrapBase;
class MultiIsolatePlatform;

namespace http2 {
class Http2State;
}  // namespace http2

namespace inspector {
class Agent;
}  // namespace inspector

namespace loader {
class ModuleState;
}  // namespace loader

namespace performance {
class performance_state;
}  // namespace performance

namespace tracing {
class AgentWriterHandle;
}  // namespace tracing

namespace worker {
class Worker;
}  // namespace worker

// How a context assigned to an Environment is presented to a debugger.
struct ContextInfo {
  explicit ContextInfo(const std::string& name) : name(name) {}
  const std::string name;
  std::string origin;
  bool is_default = false;
};

// What is shared by everything that runs on one isolate.
class IsolateData {
 public:
  IsolateData(v8::Isolate* isolate, uv_loop_t* event_loop, MultiIsolatePlatform* platform = nullptr,
              uint32_t* zero_fill_field = nullptr);
  ~IsolateData();
  IsolateData(const IsolateData&) = delete;
  IsolateData& operator=(const IsolateData&) = delete;

  uv_loop_t* event_loop() const { return event_loop_; }
  uint32_t* zero_fill_field() const { return zero_fill_field_; }
  MultiIsolatePlatform* platform() const { return platform_; }
  std::shared_ptr<PerIsolateOptions> options() const { return options_; }
  v8::Isolate* isolate() const { return isolate_; }

  // HTTP/2 names and values of HPACK's static table as strings, by nghttp2's buffer.
  std::unordered_map<const void*, v8::Eternal<v8::String>> http2_static_strs;

#define VP(PropertyName, StringValue) v8::Local<v8::Private> PropertyName() const;
#define VY(PropertyName, StringValue) v8::Local<v8::Symbol> PropertyName() const;
#define VS(PropertyName, StringValue) v8::Local<v8::String> PropertyName() const;
  PER_ISOLATE_PRIVATE_SYMBOL_PROPERTIES(VP)
  PER_ISOLATE_SYMBOL_PROPERTIES(VY)
  PER_ISOLATE_STRING_PROPERTIES(VS)
#undef VS
#undef VY
#undef VP

 private:
#define VP(PropertyName, StringValue) V(v8::Private, PropertyName)
#define VY(PropertyName, StringValue) V(v8::Symbol, PropertyName)
#define VS(PropertyName, StringValue) V(v8::String, PropertyName)
#define V(TypeName, PropertyName) v8::Eternal<TypeName> PropertyName##_;
  PER_ISOLATE_PRIVATE_SYMBOL_PROPERTIES(VP)
  PER_ISOLATE_SYMBOL_PROPERTIES(VY)
  PER_ISOLATE_STRING_PROPERTIES(VS)
#undef V
#undef VS
#undef VY
#undef VP

  v8::Isolate* const isolate_;
  uv_loop_t* const event_loop_;
  uint32_t* const zero_fill_field_;
  MultiIsolatePlatform* platform_;
  std::shared_ptr<PerIsolateOptions> options_;
};

class Environment {
 public:
  // The async-hook state: counters of enabled hooks, the current ids and the id stack,
  // shared with script through typed arrays.
  class AsyncHooks {
   public:
    enum Fields {
      kInit,
      kBefore,
      kAfter,
      kDestroy,
      kPromiseResolve,
      kTotals,
      kCheck,
      kStackLength,
      kFieldsCount,
    };

    enum UidFields {
      kExecutionAsyncId,
      kTriggerAsyncId,
      kAsyncIdCounter,
      kDefaultTriggerAsyncId,
      kUidFieldsCount,
    };

    AsyncHooks(const AsyncHooks&) = delete;
    AsyncHooks& operator=(const AsyncHooks&) = delete;

    inline AliasedBuffer<uint32_t, v8::Uint32Array>& fields() { return fields_; }
    inline AliasedBuffer<double, v8::Float64Array>& async_id_fields() { return async_id_fields_; }
    inline AliasedBuffer<double, v8::Float64Array>& async_ids_stack() { return async_ids_stack_; }

    // The `type` string of the init hook for a provider.
    inline v8::Local<v8::String> provider_string(int idx);

    inline void no_force_checks();
    inline Environment* env();

    inline void push_async_ids(double async_id, double trigger_async_id);
    // False when the stack was already empty; else whether pairs remain.
    inline bool pop_async_id(double async_id);
    inline void clear_async_id_stack();

    // Sets the trigger id of the resources created while it is open.
    class DefaultTriggerAsyncIdScope {
     public:
      DefaultTriggerAsyncIdScope() = delete;
      explicit DefaultTriggerAsyncIdScope(Environment* env, double init_trigger_async_id);
      explicit DefaultTriggerAsyncIdScope(AsyncWrap* async_wrap);
      ~DefaultTriggerAsyncIdScope();
      DefaultTriggerAsyncIdScope(const DefaultTriggerAsyncIdScope&) = delete;
      DefaultTriggerAsyncIdScope& operator=(const DefaultTriggerAsyncIdScope&) = delete;

     private:
      AsyncHooks* async_hooks_;
      double old_default_trigger_async_id_;
    };

   private:
    friend class Environment;
    inline AsyncHooks();
    // Grows the id stack by half and hands script the new array.
    void grow_async_ids_stack();

    // One string per provider type.
    std::vector<v8::Eternal<v8::String>> providers_;
    AliasedBuffer<double, v8::Float64Array> async_ids_stack_;
    AliasedBuffer<uint32_t, v8::Uint32Array> fields_;
    AliasedBuffer<double, v8::Float64Array> async_id_fields_;
  };

  class AsyncCallbackScope {
   public:
    AsyncCallbackScope() = delete;
    explicit AsyncCallbackScope(Environment* env);
    ~AsyncCallbackScope();
    AsyncCallbackScope(const AsyncCallbackScope&) = delete;
    AsyncCallbackScope& operator=(const AsyncCallbackScope&) = delete;

   private:
    Environment* env_;
  };

  inline size_t makecallback_depth() const { return makecallback_cntr_; }

  // Counters of queued immediates, shared with the timers module.
  class ImmediateInfo {
   public:
    inline AliasedBuffer<uint32_t, v8::Uint32Array>& fields() { return fields_; }
    inline uint32_t count() const { return fields_[kCount]; }
    inline uint32_t ref_count() const { return fields_[kRefCount]; }
    inline bool has_outstanding() const { return fields_[kHasOutstanding] == 1; }

    inline void count_inc(uint32_t increment) { fields_[kCount] += increment; }
    inline void count_dec(uint32_t decrement) { fields_[kCount] -= decrement; }
    inline void ref_count_inc(uint32_t increment) { fields_[kRefCount] += increment; }
    inline void ref_count_dec(uint32_t decrement) { fields_[kRefCount] -= decrement; }

    ImmediateInfo(const ImmediateInfo&) = delete;
    ImmediateInfo& operator=(const ImmediateInfo&) = delete;

   private:
    friend class Environment;
    explicit ImmediateInfo(v8::Isolate* isolate) : fields_(isolate, kFieldsCount) {}
    enum Fields { kCount, kRefCount, kHasOutstanding, kFieldsCount };

    AliasedBuffer<uint32_t, v8::Uint32Array> fields_;
  };

  // Flags of the next-tick queue, shared with internal/process/next_tick.
  class TickInfo {
   public:
    inline AliasedBuffer<uint8_t, v8::Uint8Array>& fields() { return fields_; }
    inline bool has_scheduled() const { return fields_[kHasScheduled] == 1; }
    inline bool has_promise_rejections() const { return fields_[kHasPromiseRejections] == 1; }
    inline bool has_thrown() const { return fields_[kHasThrown] == 1; }
    inline void promise_rejections_toggle_on() { fields_[kHasPromiseRejections] = 1; }
    inline void set_has_thrown(bool state) { fields_[kHasThrown] = state ? 1 : 0; }

    TickInfo(const TickInfo&) = delete;
    TickInfo& operator=(const TickInfo&) = delete;

   private:
    friend class Environment;
    explicit TickInfo(v8::Isolate* isolate) : fields_(isolate, kFieldsCount) {}
    enum Fields { kHasScheduled, kHasPromiseRejections, kHasThrown, kFieldsCount };

    AliasedBuffer<uint8_t, v8::Uint8Array> fields_;
  };

  typedef void (*HandleCleanupCb)(Environment* env, uv_handle_t* handle, void* arg);
  struct HandleCleanup {
    uv_handle_t* handle_;
    HandleCleanupCb cb_;
    void* arg_;
  };

  // Context embedder slots.
  enum ContextEmbedderIndex {
    kEnvironment = 32,
    kSandboxObject = 33,
    kAllowWasmCodeGeneration = 34,
    kContextTag = 35,
  };
  static constexpr int kMinContextEmbedderFields = 36;

  static inline Environment* GetCurrent(v8::Isolate* isolate);
  static inline Environment* GetCurrent(v8::Local<v8::Context> context);
  static inline Environment* GetCurrent(const v8::FunctionCallbackInfo<v8::Value>& info);
  template <typename T>
  static inline Environment* GetCurrent(const v8::PropertyCallbackInfo<T>& info);
  // The Environment started on the calling thread.
  static inline Environment* GetThreadLocalEnv();

  Environment(IsolateData* isolate_data, v8::Local<v8::Context> context,
              tracing::AgentWriterHandle* tracing_agent_writer);
  ~Environment();
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

  void Start(const std::vector<std::string>& args, const std::vector<std::string>& exec_args,
             bool start_profiler_idle_notifier);

  // Marks a context as belonging to this Environment.
  inline void AssignToContext(v8::Local<v8::Context> context, const ContextInfo& info);

  void RegisterHandleCleanups();
  void CleanupHandles();
  // Closes every handle, waits for every request and runs the cleanup hooks newest first.
  void RunCleanup();

  void StartProfilerIdleNotifier();
  void StopProfilerIdleNotifier();
  inline bool profiler_idle_notifier_started() const { return profiler_idle_notifier_started_; }

  inline v8::Isolate* isolate() const { return isolate_; }
  inline uv_loop_t* event_loop() const { return isolate_data_->event_loop(); }
  inline IsolateData* isolate_data() const { return isolate_data_; }
  inline tracing::AgentWriterHandle* tracing_agent_writer() const { return tracing_agent_writer_; }
  inline inspector::Agent* inspector_agent() const {
    return binding_state<inspector::Agent>(BindingSlot::kInspector);
  }

  inline uv_check_t* immediate_check_handle() { return &immediate_check_handle_; }
  inline uv_idle_t* immediate_idle_handle() { return &immediate_idle_handle_; }

  // Closes a handle whose close callback the Environment waits for at cleanup.
  template <typename T, typename OnCloseCallback>
  inline void CloseHandle(T* handle, OnCloseCallback callback);

  inline void IncreaseWaitingRequestCounter() { request_waiting_++; }
  inline void DecreaseWaitingRequestCounter() {
    request_waiting_--;
    CHECK_GE(request_waiting_, 0);
  }

  inline AsyncHooks* async_hooks() { return &async_hooks_; }
  inline ImmediateInfo* immediate_info() { return &immediate_info_; }
  inline TickInfo* tick_info() { return &tick_info_; }
  inline uint64_t timer_base() const { return timer_base_; }

  inline bool printed_error() const { return printed_error_; }
  inline void set_printed_error(bool value) { printed_error_ = value; }
  inline bool EmitProcessEnvWarning() {
    bool current_value = emit_env_nonstring_warning_;
    emit_env_nonstring_warning_ = false;
    return current_value;
  }

  inline std::vector<double>* destroy_async_id_list() { return &destroy_async_id_list_; }

  inline double new_async_id();
  inline double execution_async_id();
  inline double trigger_async_id();
  inline double get_default_trigger_async_id();

  inline std::shared_ptr<EnvironmentOptions> options() const { return options_; }

  inline AliasedBuffer<uint32_t, v8::Uint32Array>& should_abort_on_uncaught_toggle() {
    return should_abort_on_uncaught_toggle_;
  }
  inline int should_not_abort_scope_counter() const { return should_not_abort_scope_counter_; }
  inline void inc_should_not_abort_scope_counter() { should_not_abort_scope_counter_++; }
  inline void dec_should_not_abort_scope_counter() { should_not_abort_scope_counter_--; }

  inline performance::performance_state* performance_state() const {
    return binding_state<performance::performance_state>(BindingSlot::kPerformance);
  }

  inline AliasedBuffer<double, v8::Float64Array>* fs_stats_field_array() {
    return &fs_stats_field_array_;
  }
  inline AliasedBuffer<uint64_t, v8::BigUint64Array>* fs_stats_field_bigint_array() {
    return &fs_stats_field_bigint_array_;
  }

  // Finished stream reads of file handles (fs::FileHandleReadWrap), kept for reuse.
  inline std::vector<std::unique_ptr<BaseObject>>& file_handle_read_wrap_freelist() {
    return file_handle_read_wrap_freelist_;
  }

  inline bool can_call_into_js() const;
  inline void set_can_call_into_js(bool can_call_into_js) { can_call_into_js_ = can_call_into_js; }
  inline bool is_main_thread() const { return thread_id_ == 0; }
  inline uint64_t thread_id() const { return thread_id_; }
  inline void set_thread_id(uint64_t id) { thread_id_ = id; }
  inline worker::Worker* worker_context() const { return worker_context_; }
  inline void set_worker_context(worker::Worker* context) {
    CHECK_NULL(worker_context_);
    worker_context_ = context;
  }
  inline void add_sub_worker_context(worker::Worker* context) {
    sub_worker_contexts_.insert(context);
  }
  inline void remove_sub_worker_context(worker::Worker* context) {
    sub_worker_contexts_.erase(context);
  }
  void stop_sub_worker_contexts();

  // Ends the process (main thread) or asks the worker to stop.
  void Exit(int code);

  // Throws a plain Error with `message` (UTF-8).
  inline void ThrowError(const char* message);

  inline void set_heap_statistics_buffer(double* pointer) {
    CHECK_NULL(heap_statistics_buffer_);
    heap_statistics_buffer_ = pointer;
  }
  inline double* heap_statistics_buffer() const {
    CHECK_NOT_NULL(heap_statistics_buffer_);
    return heap_statistics_buffer_;
  }
  inline void set_heap_space_statistics_buffer(double* pointer) {
    CHECK_NULL(heap_space_statistics_buffer_);
    heap_space_statistics_buffer_ = pointer;
  }
  inline double* heap_space_statistics_buffer() const {
    CHECK_NOT_NULL(heap_space_statistics_buffer_);
    return heap_space_statistics_buffer_;
  }
  // The blocks native reads land in, and the rules of their loans.
  inline ReadBufferLender& read_buffer_lender() { return read_buffer_lender_; }

  // What the last stream write started by script did, read by script right after the call
  // (lib/internal/stream_base_commons.js): two numbers in shared memory cost the write path
  // less than two properties set on the request from native code.
  enum StreamWriteResultField {
    kStreamBytesWritten,
    kStreamLastWriteWasAsync,
    kStreamWriteResultFieldCount
  };
  AliasedBuffer<double, v8::Float64Array>& stream_write_result();

  // What a subsystem keeps for each Environment is a class of its own folder, held in the
  // slot of its binding: set by the subsystem, the one part that needs the full type, and
  // destroyed with the Environment. Its accessor, where it needs the full type, lives beside it.
  enum class BindingSlot { kInspector, kPerformance, kModule, kHttp2, kTls, kWorker, kCount };
  template <typename T>
  inline T* binding_state(BindingSlot slot) const {
    return static_cast<T*>(binding_states_[static_cast<size_t>(slot)].data);
  }
  template <typename T>
  inline void set_binding_state(BindingSlot slot, std::unique_ptr<T> state) {
    SetBindingState(slot, state.release(), [](void* data) { delete static_cast<T*>(data); });
  }

  // The module loader's: its wrappers and the package.json files it has read.
  inline loader::ModuleState* module_state() const {
    return binding_state<loader::ModuleState>(BindingSlot::kModule);
  }

  // The HTTP/2 binding's shared state, owned from its first use on.
  inline http2::Http2State* http2_state() const {
    return binding_state<http2::Http2State>(BindingSlot::kHttp2);
  }

  // Debug categories selected by ZELK_DEBUG_NATIVE.
  inline bool debug_enabled(DebugCategory category) const {
    return debug_enabled_.enabled(category);
  }
  inline void set_debug_enabled(DebugCategory category, bool enabled) {
    debug_enabled_.set_enabled(category, enabled);
  }
  void set_debug_categories(const std::string& cats, bool enabled) {
    debug_enabled_.Parse(cats, enabled);
  }

  // Prints the script stack when --trace-sync-io is on.
  void PrintSyncTrace() const;

  // Decorate an existing error object with an errno or libuv failure; nothing for a zero
  // number or a non-object.
  void CollectExceptionInfo(v8::Local<v8::Value> object, int errorno, const char* syscall = nullptr,
                            const char* message = nullptr, const char* path = nullptr);
  void CollectUVExceptionInfo(v8::Local<v8::Value> object, int errorno,
                              const char* syscall = nullptr, const char* message = nullptr,
                              const char* path = nullptr, const char* dest = nullptr);

  // Milliseconds since the timer base.
  v8::Local<v8::Value> GetNow();

  void BeforeExit(void (*cb)(void* arg), void* arg);
  void RunBeforeExitCallbacks();
  void AtExit(void (*cb)(void* arg), void* arg);
  void RunAtExitCallbacks();

  // Native immediates run at the next check phase of the loop.
  typedef void (*native_immediate_callback)(Environment* env, void* data);
  inline void SetImmediate(native_immediate_callback cb, void* data,
                           v8::Local<v8::Object> obj = v8::Local<v8::Object>());
  inline void SetUnrefImmediate(native_immediate_callback cb, void* data,
                                v8::Local<v8::Object> obj = v8::Local<v8::Object>());
  void RunAndClearNativeImmediates();
  void ToggleImmediateRef(bool ref);
  static void CheckImmediate(uv_check_t* handle);

  // Cleanup hooks run, newest first, when the Environment is torn down.
  inline void AddCleanupHook(void (*fn)(void*), void* arg);
  inline void RemoveCleanupHook(void (*fn)(void*), void* arg);
  inline size_t cleanup_hook_count() const { return cleanup_hooks_.size(); }
  // The heap profiler's embedder-graph callback: every live wrapper, through MemoryTracker.
  static void BuildEmbedderGraph(v8::Isolate* isolate, v8::EmbedderGraph* graph, void* data);

  typedef void (*promise_hook_func)(v8::PromiseHookType type, v8::Local<v8::Promise> promise,
                                    v8::Local<v8::Value> parent, void* arg);
  void AddPromiseHook(promise_hook_func fn, void* arg);
  bool RemovePromiseHook(promise_hook_func fn, void* arg);

  // Every live handle wrapper and request wrapper, for cleanup.
  typedef ListHead<HandleWrap> HandleWrapQueue;
  typedef ListHead<ReqWrapBase> ReqWrapQueue;
  inline HandleWrapQueue* handle_wrap_queue() { return &handle_wrap_queue_; }
  inline ReqWrapQueue* req_wrap_queue() { return &req_wrap_queue_; }

#define V(PropertyName, TypeName)                  \
  inline v8::Local<TypeName> PropertyName() const; \
  inline void set_##PropertyName(v8::Local<TypeName> value);
  ENVIRONMENT_STRONG_PERSISTENT_PROPERTIES(V)
#undef V

#define VP(PropertyName, StringValue) V(v8::Private, PropertyName)
#define VY(PropertyName, StringValue) V(v8::Symbol, PropertyName)
#define VS(PropertyName, StringValue) V(v8::String, PropertyName)
#define V(TypeName, PropertyName) inline v8::Local<TypeName> PropertyName() const;
  PER_ISOLATE_PRIVATE_SYMBOL_PROPERTIES(VP)
  PER_ISOLATE_SYMBOL_PROPERTIES(VY)
  PER_ISOLATE_STRING_PROPERTIES(VS)
#undef V
#undef VS
#undef VY
#undef VP

  // Binding helpers: functions carry the Environment as their data.
  inline v8::Local<v8::FunctionTemplate> NewFunctionTemplate(
      v8::FunctionCallback callback,
      v8::Local<v8::Signature> signature = v8::Local<v8::Signature>(),
      v8::ConstructorBehavior behavior = v8::ConstructorBehavior::kAllow,
      v8::SideEffectType side_effect = v8::SideEffectType::kHasSideEffect);
  inline void SetMethod(v8::Local<v8::Object> that, const char* name,
                        v8::FunctionCallback callback);
  // A method the engine may call during side-effect-free evaluation.
  inline void SetMethodNoSideEffect(v8::Local<v8::Object> that, const char* name,
                                    v8::FunctionCallback callback);
  inline void SetProtoMethod(v8::Local<v8::FunctionTemplate> that, const char* name,
                             v8::FunctionCallback callback);
  inline void SetProtoMethodNoSideEffect(v8::Local<v8::FunctionTemplate> that, const char* name,
                                         v8::FunctionCallback callback);
  inline void SetTemplateMethod(v8::Local<v8::FunctionTemplate> that, const char* name,
                                v8::FunctionCallback callback);

  static uv_key_t thread_local_env;
  // The address of this value tags contexts that belong to the runtime.
  static void* const kZelkContextTagPtr;

 private:
  friend struct PostmortemOffsets;  // diagnostics/postmortem.cc
  friend class HandleWrap;
  friend class ReqWrapBase;

  static void EnvPromiseHook(v8::PromiseHookType type, v8::Local<v8::Promise> promise,
                             v8::Local<v8::Value> parent);

  // The parts that need a subsystem's full type, defined beside it: the inspector's in
  // inspector/env_inspector.cc, the performance state's in diagnostics/performance.cc, a
  // worker's in worker/env_worker.cc.
  void CreateInspectorAgent();
  void InspectorContextCreated(v8::Local<v8::Context> context, const ContextInfo& info);
  void CreatePerformanceState();
  bool worker_is_stopped() const;

  void SetBindingState(BindingSlot slot, void* data, void (*destroy)(void* data));
  void DestroyBindingState(BindingSlot slot);

  v8::Isolate* const isolate_;
  IsolateData* const isolate_data_;
  tracing::AgentWriterHandle* const tracing_agent_writer_;
  uv_check_t immediate_check_handle_;
  uv_idle_t immediate_idle_handle_;
  uv_prepare_t idle_prepare_handle_;
  uv_check_t idle_check_handle_;
  bool profiler_idle_notifier_started_ = false;
  IdleMemoryReclaimer idle_memory_reclaimer_;

  AsyncHooks async_hooks_;
  ImmediateInfo immediate_info_;
  TickInfo tick_info_;
  const uint64_t timer_base_;
  bool printed_error_ = false;
  bool emit_env_nonstring_warning_ = true;
  size_t makecallback_cntr_ = 0;
  std::vector<double> destroy_async_id_list_;

  std::shared_ptr<EnvironmentOptions> options_;

  AliasedBuffer<uint32_t, v8::Uint32Array> should_abort_on_uncaught_toggle_;
  int should_not_abort_scope_counter_ = 0;

  bool can_call_into_js_ = true;
  uint64_t thread_id_ = 0;
  std::set<worker::Worker*> sub_worker_contexts_;

  HandleWrapQueue handle_wrap_queue_;
  ReqWrapQueue req_wrap_queue_;
  std::list<HandleCleanup> handle_cleanup_queue_;
  int handle_cleanup_waiting_ = 0;
  int request_waiting_ = 0;

  double* heap_statistics_buffer_ = nullptr;
  double* heap_space_statistics_buffer_ = nullptr;
  std::unique_ptr<AliasedBuffer<double, v8::Float64Array>> stream_write_result_;
  ReadBufferLender read_buffer_lender_;
  struct BindingStateSlot {
    void* data = nullptr;
    void (*destroy)(void* data) = nullptr;
  };
  // Destroyed last slot first, where the members stand.
  struct BindingStates {
    BindingStateSlot slots[static_cast<size_t>(BindingSlot::kCount)];
    const BindingStateSlot& operator[](size_t index) const { return slots[index]; }
    BindingStateSlot& operator[](size_t index) { return slots[index]; }
    ~BindingStates();
  };
  BindingStates binding_states_;

  EnabledDebugList debug_enabled_;

  AliasedBuffer<double, v8::Float64Array> fs_stats_field_array_;
  AliasedBuffer<uint64_t, v8::BigUint64Array> fs_stats_field_bigint_array_;
  std::vector<std::unique_ptr<BaseObject>> file_handle_read_wrap_freelist_;

  worker::Worker* worker_context_ = nullptr;

  struct ExitCallback {
    void (*cb_)(void* arg);
    void* arg_;
  };
  std::list<ExitCallback> before_exit_functions_;
  std::list<ExitCallback> at_exit_functions_;

  struct PromiseHookCallback {
    promise_hook_func cb_;
    void* arg_;
    size_t enable_count_;
  };
  std::vector<PromiseHookCallback> promise_hooks_;

  struct NativeImmediateCallback {
    native_immediate_callback cb_;
    void* data_;
    std::unique_ptr<v8::Global<v8::Object>> keep_alive_;
    bool refed_;
  };
  std::vector<NativeImmediateCallback> native_immediate_callbacks_;
  inline void CreateImmediate(native_immediate_callback cb, void* data, v8::Local<v8::Object> obj,
                              bool ref);

  struct CleanupHookCallback {
    void (*fn_)(void*);
    void* arg_;
    // Hooks run in the reverse order of their insertion.
    uint64_t insertion_order_counter_;

    struct Hash {
      inline size_t operator()(const CleanupHookCallback& cb) const {
        return std::hash<void*>()(cb.arg_);
      }
    };
    struct Equal {
      inline bool operator()(const CleanupHookCallback& a, const CleanupHookCallback& b) const {
        return a.fn_ == b.fn_ && a.arg_ == b.arg_;
      }
    };
  };
  std::unordered_set<CleanupHookCallback, CleanupHookCallback::Hash, CleanupHookCallback::Equal>
      cleanup_hooks_;
  uint64_t cleanup_hook_counter_ = 0;

#define V(PropertyName, TypeName) v8::Global<TypeName> PropertyName##_;
  ENVIRONMENT_STRONG_PERSISTENT_PROPERTIES(V)
#undef V
};

// While it lives, an uncaught exception is not the kind that --abort-on-uncaught-exception
// aborts on (compile errors of vm scripts and modules, module evaluation).
class ShouldNotAbortOnUncaughtScope {
 public:
  explicit ShouldNotAbortOnUncaughtScope(Environment* env) : env_(env) {
    env_->inc_should_not_abort_scope_counter();
  }
  ~ShouldNotAbortOnUncaughtScope() { Close(); }
  void Close() {
    if (env_ == nullptr) return;
    env_->dec_should_not_abort_scope_counter();
    env_ = nullptr;
  }
  ShouldNotAbortOnUncaughtScope(const ShouldNotAbortOnUncaughtScope&) = delete;
  ShouldNotAbortOnUncaughtScope& operator=(const ShouldNotAbortOnUncaughtScope&) = delete;

 private:
  Environment* env_;
};

}  // namespace zelk

#endif  // SRC_CORE_ENV_H_
