/*
 * Sets up and tears down the per-isolate and per-context state of the runtime, and drives the work
 * tied to its event loop. IsolateData creates the shared names first; an Environment is then built
 * on it, and Start() attaches loop handles, the process object and the thread-local pointer. While
 * the loop runs, its check phase calls CheckImmediate(), which runs native immediates and then
 * script ones. RunCleanup() must finish before the destructor, which checks that no handle is
 * still closing. The rest covers exit callbacks, promise hooks shared by several listeners, and
 * growth of the async id stack.
 */
#include "core/env.h"

#include <algorithm>

#include "core/async_wrap.h"
#include "core/base_object-inl.h"
#include "core/env-inl.h"
#include "core/finalization_cleanup.h"
#include "core/handle_wrap.h"
#include "core/internals.h"
#include "core/req_wrap-inl.h"
#include "diagnostics/performance.h"
#include "errors/errors.h"
#include "fs/file_handle.h"
#include "http2/http2_state.h"
#include "inspector/agent.h"
#include "start/platform.h"

namespace zelk {

using v8::Context;
using v8::External;
using v8::FunctionTemplate;
using v8::HandleScope;
using v8::Integer;
using v8::Isolate;
using v8::Local;
using v8::NewStringType;
using v8::Number;
using v8::Object;
using v8::Private;
using v8::StackFrame;
using v8::StackTrace;
using v8::String;
using v8::Symbol;
using v8::Value;

// ---------------------------------------------------------------------------
// IsolateData

IsolateData::IsolateData(Isolate* isolate, uv_loop_t* event_loop, MultiIsolatePlatform* platform,
                         uint32_t* zero_fill_field)
    : isolate_(isolate),
      event_loop_(event_loop),
      zero_fill_field_(zero_fill_field),
      platform_(platform) {
  // The platform may be null, and then both this step and its counterpart in the destructor are
  // skipped.
  if (platform_ != nullptr) platform_->RegisterIsolate(isolate_, event_loop);

  // The copy shares the process-wide environment options; each Environment copies them.
  {
    // The process-wide options can be reached from several threads, so the lock is held while they
    // are copied. Later reads of options_ use the copy.
    std::lock_guard<std::mutex> lock(per_process_opts_mutex);
    options_.reset(new PerIsolateOptions(*per_process_opts->per_isolate));
  }

  // Every name is an internalized one-byte string of its exact length, kept for the
  // isolate's whole life.
#define V(PropertyName, StringValue) \
  PropertyName##_.Set(               \
      isolate,                       \
      Private::New(isolate, Latin1Internalized(isolate, StringValue, sizeof(StringValue) - 1)));
  // sizeof counts the terminating NUL of a literal, so 1 is subtracted: a four-letter name has
  // size 5 and is created with length 4.
  PER_ISOLATE_PRIVATE_SYMBOL_PROPERTIES(V)
#undef V
#define V(PropertyName, StringValue)                                                         \
  PropertyName##_.Set(isolate, Symbol::New(isolate, Latin1Internalized(isolate, StringValue, \
                                                                       sizeof(StringValue) - 1)));
  PER_ISOLATE_SYMBOL_PROPERTIES(V)
#undef V
#define V(PropertyName, StringValue) \
  PropertyName##_.Set(isolate, Latin1Internalized(isolate, StringValue, sizeof(StringValue) - 1));
  PER_ISOLATE_STRING_PROPERTIES(V)
#undef V
}

IsolateData::~IsolateData() {
  if (platform_ != nullptr) platform_->UnregisterIsolate(isolate_);
}

// ---------------------------------------------------------------------------
// Environment

uv_key_t Environment::thread_local_env = {};

namespace {
// Only the address of this variable is used. No other object in the process can have the same
// address, which makes it a reliable mark for a context.
int zelk_context_tag = 0;
uv_once_t thread_local_env_once = UV_ONCE_INIT;

// Runs through uv_once because the key belongs to the process while Start() may run on several
// threads. Creating it again would replace the key under which other threads have stored their
// Environment.
void CreateThreadLocalEnvKey() {
  CHECK_EQ(0, uv_key_create(&Environment::thread_local_env));
}
}  // namespace

void* const Environment::kZelkContextTagPtr = static_cast<void*>(&zelk_context_tag);

Environment::Environment(IsolateData* isolate_data, Local<Context> context,
                         tracing::AgentWriterHandle* tracing_agent_writer)
    : isolate_(context->GetIsolate()),
      isolate_data_(isolate_data),
      tracing_agent_writer_(tracing_agent_writer),
      immediate_info_(context->GetIsolate()),
      tick_info_(context->GetIsolate()),
      timer_base_(uv_now(isolate_data->event_loop())),
      should_abort_on_uncaught_toggle_(isolate_, 1),
      fs_stats_field_array_(isolate_, 2 * 14),
      fs_stats_field_bigint_array_(isolate_, 2 * 14) {
  // The persistent handle keeps the context alive after the caller's handle scope has closed.
  context_.Reset(isolate_, context);

  HandleScope handle_scope(isolate());
  Context::Scope context_scope(context);
  // NewFunctionTemplate() passes this External to each function, so it has to be set before any
  // binding function is created.
  set_as_external(External::New(isolate(), this));

  // A private copy, so that changes made for this Environment touch no other.
  options_.reset(new EnvironmentOptions(*isolate_data->options()->per_env));
  // Copying the options above copies only the pointer to the debug options, so the object behind
  // it is duplicated as well.
  options_->debug_options.reset(new DebugOptions(*options_->debug_options));

  // The agent is created before AssignToContext(), which announces the context to the inspector.
  inspector_agent_.reset(new inspector::Agent(this));
  AssignToContext(context, ContextInfo(""));

  destroy_async_id_list_.reserve(512);

  performance_state_.reset(new performance::performance_state(isolate()));
  // The Environment milestone is the time now, while the other two were recorded earlier in
  // process-wide variables and are copied in.
  performance_state_->Mark(performance::ZELK_PERFORMANCE_MILESTONE_ENVIRONMENT, uv_hrtime());
  performance_state_->Mark(performance::ZELK_PERFORMANCE_MILESTONE_ZELK_START,
                           performance::performance_zelk_start);
  performance_state_->Mark(performance::ZELK_PERFORMANCE_MILESTONE_V8_START,
                           performance::performance_v8_start);

  should_abort_on_uncaught_toggle_[0] = 1;

  std::string debug_cats;
  SafeGetenv("ZELK_DEBUG_NATIVE", &debug_cats);
  set_debug_categories(debug_cats, true);

  if (options_->no_force_async_hooks_checks) async_hooks_.no_force_checks();

  // This callback and the finalization cleanup are registered with this pointer, so the destructor
  // has to undo both before the object goes away.
  isolate()->GetHeapProfiler()->AddBuildEmbedderGraphCallback(BuildEmbedderGraph, this);
  StartFinalizationCleanup(this);
}

// Expects RunCleanup() to have completed: a handle still closing would call back into freed
// memory, and the read wraps kept for reuse must already be gone.
Environment::~Environment() {
  CHECK_EQ(handle_cleanup_waiting_, 0);
  CHECK(file_handle_read_wrap_freelist_.empty());

  StopFinalizationCleanup(this);
  isolate()->GetHeapProfiler()->RemoveBuildEmbedderGraphCallback(BuildEmbedderGraph, this);
  HandleScope handle_scope(isolate());
  inspector_agent_.reset();
  // The context may outlive the Environment. With the slot cleared, GetCurrent(context) returns
  // nullptr instead of a dangling pointer.
  context()->SetAlignedPointerInEmbedderData(kEnvironment, nullptr);

  delete[] heap_statistics_buffer_;
  delete[] heap_space_statistics_buffer_;
  delete[] http_parser_buffer_;
}

void Environment::BuildEmbedderGraph(v8::Isolate* isolate, v8::EmbedderGraph* graph, void* data) {
  MemoryTracker tracker(isolate, graph);
  // Every live wrapper, found by the cleanup hook each one registers.
  for (const CleanupHookCallback& hook : static_cast<Environment*>(data)->cleanup_hooks_) {
    // Hooks of other kinds carry arguments of unknown type. Only when the function is
    // BaseObject::DeleteMe is the argument known to be a BaseObject, so this test has to come
    // before the cast.
    if (hook.fn_ == BaseObject::DeleteMe) tracker.Track(static_cast<BaseObject*>(hook.arg_));
  }
}

void Environment::Start(const std::vector<std::string>& args,
                        const std::vector<std::string>& exec_args,
                        bool start_profiler_idle_notifier) {
  HandleScope handle_scope(isolate());
  Context::Scope context_scope(context());

  // The check handle runs every loop turn without keeping the loop alive; the idle handle
  // keeps it alive only while ref'd immediates wait.
  CHECK_EQ(0, uv_check_init(event_loop(), immediate_check_handle()));
  // Immediates need this handle on each turn, but an active ref'd handle would stop the loop from
  // ever ending by itself.
  uv_unref(reinterpret_cast<uv_handle_t*>(immediate_check_handle()));
  CHECK_EQ(0, uv_idle_init(event_loop(), immediate_idle_handle()));
  CHECK_EQ(0, uv_check_start(immediate_check_handle(), CheckImmediate));

  // These two are initialized even if the profiler notifier is never started, because
  // RegisterHandleCleanups() queues all four handles for closing and uv_close() needs an
  // initialized handle.
  CHECK_EQ(0, uv_prepare_init(event_loop(), &idle_prepare_handle_));
  CHECK_EQ(0, uv_check_init(event_loop(), &idle_check_handle_));
  uv_unref(reinterpret_cast<uv_handle_t*>(&idle_prepare_handle_));
  uv_unref(reinterpret_cast<uv_handle_t*>(&idle_check_handle_));

  RegisterHandleCleanups();

  if (start_profiler_idle_notifier) StartProfilerIdleNotifier();

  // The object is made from a template so that its constructor carries the name process.
  Local<FunctionTemplate> process_template = FunctionTemplate::New(isolate());
  process_template->SetClassName(Utf8Internalized(isolate(), "process"));
  Local<Object> process_object = process_template->GetFunction(context())
                                     .ToLocalChecked()
                                     ->NewInstance(context())
                                     .ToLocalChecked();
  set_process_object(process_object);
  SetupProcessObject(this, args, exec_args);

  // The key must exist before a value is stored under it. uv_once() returns only after the first
  // call has finished, also on threads that lose the race.
  uv_once(&thread_local_env_once, CreateThreadLocalEnvKey);
  uv_key_set(&thread_local_env, this);
}

// Queues the loop handles embedded in the Environment, to be closed by CleanupHandles(). Closing
// through CloseHandle() makes each one count in handle_cleanup_waiting_. The final callback is
// empty because the handles are members and have no memory of their own to free.
void Environment::RegisterHandleCleanups() {
  HandleCleanupCb close_and_finish = [](Environment* env, uv_handle_t* handle, void* arg) {
    handle->data = env;
    env->CloseHandle(handle, [](uv_handle_t* handle) {});
  };

  handle_cleanup_queue_.push_back(
      {reinterpret_cast<uv_handle_t*>(immediate_check_handle()), close_and_finish, nullptr});
  handle_cleanup_queue_.push_back(
      {reinterpret_cast<uv_handle_t*>(immediate_idle_handle()), close_and_finish, nullptr});
  handle_cleanup_queue_.push_back(
      {reinterpret_cast<uv_handle_t*>(&idle_prepare_handle_), close_and_finish, nullptr});
  handle_cleanup_queue_.push_back(
      {reinterpret_cast<uv_handle_t*>(&idle_check_handle_), close_and_finish, nullptr});
}

// Cancels requests and closes handles, then turns the loop until their callbacks have arrived.
// Cancel() and Close() only begin the work, so returning straight after them would leave libuv
// with pointers to objects about to be destroyed.
void Environment::CleanupHandles() {
  for (ReqWrapBase* request : req_wrap_queue_) request->Cancel();

  for (HandleWrap* handle : handle_wrap_queue_) handle->Close();

  for (HandleCleanup& hc : handle_cleanup_queue_) hc.cb_(this, hc.handle_, hc.arg_);
  // RunCleanup() calls this method repeatedly, and libuv does not allow a handle to be closed
  // twice, so the queue is emptied once its closes have begun.
  handle_cleanup_queue_.clear();

  while (handle_cleanup_waiting_ != 0 || request_waiting_ != 0 || !handle_wrap_queue_.IsEmpty()) {
    // UV_RUN_ONCE waits for an event when none is ready, so this loop does not spin while a
    // request is finishing.
    uv_run(event_loop(), UV_RUN_ONCE);
  }

  // Reads kept for reuse: the free list owns them, so they go before their cleanup hooks run.
  while (!file_handle_read_wrap_freelist_.empty()) file_handle_read_wrap_freelist_.pop_back();
}

// Handles go first, so that hooks run with no earlier request or close outstanding. The outer loop
// repeats because a hook may add others, and it ends only when the set is empty.
void Environment::RunCleanup() {
  CleanupHandles();

  // Each pass runs a snapshot of the hooks, newest first; hooks added meanwhile wait for
  // the next pass, and a hook removed by an earlier one of the same pass is skipped.
  while (!cleanup_hooks_.empty()) {
    std::vector<CleanupHookCallback> pass(cleanup_hooks_.begin(), cleanup_hooks_.end());
    std::sort(pass.begin(), pass.end(),
              [](const CleanupHookCallback& a, const CleanupHookCallback& b) {
                // The larger counter sorts first: hooks added as 0, 1 and 2 run as 2, 1, 0, so an
                // object is torn down before the older ones it may depend on.
                return a.insertion_order_counter_ > b.insertion_order_counter_;
              });
    for (const CleanupHookCallback& hook : pass) {
      // The hook is erased before it is called, so it cannot run twice. A result of 0 means that
      // an earlier hook removed it, and its argument may already have been freed.
      if (cleanup_hooks_.erase(hook) == 0) continue;
      hook.fn_(hook.arg_);
    }
    // Hooks may have closed handles or begun requests; these are completed before the next pass.
    CleanupHandles();
  }
}

// libuv runs prepare callbacks just before it polls for events and check callbacks just after, so
// the isolate is marked idle only around the wait. The CPU profiler can then tell waiting from
// running. Calling this again while started does nothing.
void Environment::StartProfilerIdleNotifier() {
  if (profiler_idle_notifier_started_) return;

  profiler_idle_notifier_started_ = true;

  uv_prepare_start(&idle_prepare_handle_, [](uv_prepare_t* handle) {
    Environment* env = ContainerOf(&Environment::idle_prepare_handle_, handle);
    env->isolate()->SetIdle(true);
  });

  uv_check_start(&idle_check_handle_, [](uv_check_t* handle) {
    Environment* env = ContainerOf(&Environment::idle_check_handle_, handle);
    env->isolate()->SetIdle(false);
  });
}

// May be called without a previous start, since stopping an inactive libuv handle has no effect.
void Environment::StopProfilerIdleNotifier() {
  profiler_idle_notifier_started_ = false;
  uv_prepare_stop(&idle_prepare_handle_);
  uv_check_stop(&idle_check_handle_);
}

// Does nothing unless trace_sync_io is set. At most 10 frames are captured, so at most 9 are
// printed.
void Environment::PrintSyncTrace() const {
  if (!options_->trace_sync_io) return;

  HandleScope handle_scope(isolate());
  Local<StackTrace> stack = StackTrace::CurrentStackTrace(isolate(), 10, StackTrace::kDetailed);

  fprintf(stderr, "(zelk:%d) WARNING: Detected use of sync API\n", uv_os_getpid());

  // The last captured frame is not printed.
  for (int i = 0; i < stack->GetFrameCount() - 1; i++) {
    Local<StackFrame> stack_frame = stack->GetFrame(i);
    Utf8Value fn_name_s(isolate(), stack_frame->GetFunctionName());
    Utf8Value script_name(isolate(), stack_frame->GetScriptName());
    const int line_number = stack_frame->GetLineNumber();
    const int column = stack_frame->GetColumn();

    if (stack_frame->IsEval()) {
      // Eval code without a script id is printed with its position alone; otherwise the script
      // name is added.
      if (stack_frame->GetScriptId() == v8::Message::kNoScriptIdInfo) {
        fprintf(stderr, "    at [eval]:%i:%i\n", line_number, column);
      } else {
        fprintf(stderr, "    at [eval] (%s:%i:%i)\n", *script_name, line_number, column);
      }
      continue;
    }

    // Anonymous functions and top-level code have no function name, so only the location is
    // printed.
    if (fn_name_s.length() == 0) {
      fprintf(stderr, "    at %s:%i:%i\n", *script_name, line_number, column);
    } else {
      fprintf(stderr, "    at %s (%s:%i:%i)\n", *fn_name_s, *script_name, line_number, column);
    }
  }
  fflush(stderr);
}

// Returns the milliseconds since the Environment was created. uv_now() gives a time cached by the
// loop, so it is refreshed first; otherwise time spent in the current callback would be missed. If
// timer_base() is 1000 and the loop time is 1250, the result is 250. Results up to 4294967295,
// about 49.7 days, are made as integers and larger ones as doubles.
Local<Value> Environment::GetNow() {
  uv_update_time(event_loop());
  uint64_t now = uv_now(event_loop());
  CHECK_GE(now, timer_base());
  now -= timer_base();
  if (now <= 0xffffffff) return Integer::NewFromUnsigned(isolate(), static_cast<uint32_t>(now));
  return Number::New(isolate(), static_cast<double>(now));
}

void Environment::BeforeExit(void (*cb)(void* arg), void* arg) {
  before_exit_functions_.push_back(ExitCallback{cb, arg});
}

void Environment::RunBeforeExitCallbacks() {
  // Callbacks added while this runs are called in the same pass.
  for (ExitCallback before_exit : before_exit_functions_) before_exit.cb_(before_exit.arg_);
  // Emptying the list makes each registration good for one run; a later call runs only what has
  // been added since.
  before_exit_functions_.clear();
}

void Environment::AtExit(void (*cb)(void* arg), void* arg) {
  at_exit_functions_.push_back(ExitCallback{cb, arg});
}

void Environment::RunAtExitCallbacks() {
  for (ExitCallback at_exit : at_exit_functions_) at_exit.cb_(at_exit.arg_);
  at_exit_functions_.clear();
}

// On a worker this stops only that worker and returns to the caller. On the main thread it ends
// the process and does not return.
void Environment::Exit(int exit_code) {
  if (!is_main_thread()) {
    worker_context_->Exit(exit_code);
    return;
  }
  // The process's static state goes with exit(): no worker thread may still be using it.
  set_can_call_into_js(false);
  stop_sub_worker_contexts();
  exit(exit_code);
}

void Environment::stop_sub_worker_contexts() {
  // Each round takes the first remaining worker and removes it before stopping it, so the loop
  // always shrinks the set and holds no iterator across the calls. JoinThread() waits for the
  // thread to end, so none of these workers is running when this method returns.
  while (!sub_worker_contexts_.empty()) {
    worker::Worker* w = *sub_worker_contexts_.begin();
    remove_sub_worker_context(w);
    w->Exit(1);
    w->JoinThread();
  }
}

// ---------------------------------------------------------------------------
// Immediates

void Environment::RunAndClearNativeImmediates() {
  // The size is taken before any callback runs and is the amount subtracted at the end. With 3
  // entries queued and one of them adding another, the shared count goes from 3 to 4 and then to
  // 1, which leaves the new entry counted.
  size_t count = native_immediate_callbacks_.size();
  if (count == 0) return;

  size_t ref_count = 0;
  std::vector<NativeImmediateCallback> list;
  // Immediates queued by these callbacks wait for the next check phase.
  native_immediate_callbacks_.swap(list);

  // Each entry runs once; after one throws, the rest run under a fresh TryCatch.
  size_t next = 0;
  while (next < list.size()) {
    v8::TryCatch try_catch(isolate());
    while (next < list.size()) {
      NativeImmediateCallback& entry = list[next++];
      entry.cb_(this, entry.data_);
      if (entry.refed_) ref_count++;
      if (UNLIKELY(try_catch.HasCaught())) {
        // A termination is a request to stop, not an error in the callback, so it is not reported
        // as a fatal exception.
        if (!try_catch.HasTerminated()) FatalException(isolate(), try_catch);
        break;
      }
    }
  }

  // These counters are also changed by immediates queued meanwhile, so the finished amounts are
  // subtracted and the counters are not set to 0.
  immediate_info()->count_dec(static_cast<uint32_t>(count));
  immediate_info()->ref_count_dec(static_cast<uint32_t>(ref_count));
}

void Environment::CheckImmediate(uv_check_t* handle) {
  Environment* env = ContainerOf(&Environment::immediate_check_handle_, handle);

  // The count covers ref'd and unref'd immediates, so an idle turn returns here before any handle
  // scope or context is entered.
  if (env->immediate_info()->count() == 0) return;

  HandleScope scope(env->isolate());
  Context::Scope context_scope(env->context());

  env->RunAndClearNativeImmediates();

  // Script immediates exist once the timers binding has installed their processor.
  if (!env->can_call_into_js() || env->immediate_callback_function().IsEmpty()) return;

  do {
    // The processor is called again for as long as immediate_info() reports outstanding work. The
    // condition also rechecks can_call_into_js(), since a callback may have caused script to be
    // stopped.
    MakeCallback(env->isolate(), env->process_object(), env->immediate_callback_function(), 0,
                 nullptr, {0, 0})
        .ToLocalChecked();
  } while (env->immediate_info()->has_outstanding() && env->can_call_into_js());

  // The idle handle is stopped only when no ref'd immediate is left. One queued during this run
  // keeps it active, so the next turn comes without blocking.
  if (env->immediate_info()->ref_count() == 0) env->ToggleImmediateRef(false);
}

void Environment::ToggleImmediateRef(bool ref) {
  if (ref) {
    // A started idle handle keeps the loop alive and stops it from blocking in its poll.
    uv_idle_start(immediate_idle_handle(), [](uv_idle_t*) {});
  } else {
    // Once stopped, the handle no longer keeps the loop alive, and the loop may block in its poll
    // again.
    uv_idle_stop(immediate_idle_handle());
  }
}

// ---------------------------------------------------------------------------
// Promise hooks

void Environment::AddPromiseHook(promise_hook_func fn, void* arg) {
  // A listener is identified by its function and argument together. Adding the same pair again
  // raises enable_count_ instead of making a second entry, so it is still called once per event.
  auto it = std::find_if(
      promise_hooks_.begin(), promise_hooks_.end(),
      [&](const PromiseHookCallback& hook) { return hook.cb_ == fn && hook.arg_ == arg; });
  if (it != promise_hooks_.end()) {
    it->enable_count_++;
    return;
  }
  promise_hooks_.push_back({fn, arg, 1});

  // V8 holds one promise hook per isolate, so EnvPromiseHook is installed with the first listener
  // and passes events on to all of them.
  if (promise_hooks_.size() == 1) isolate_->SetPromiseHook(EnvPromiseHook);
}

bool Environment::RemovePromiseHook(promise_hook_func fn, void* arg) {
  auto it = std::find_if(
      promise_hooks_.begin(), promise_hooks_.end(),
      [&](const PromiseHookCallback& hook) { return hook.cb_ == fn && hook.arg_ == arg; });

  if (it == promise_hooks_.end()) return false;

  // Each add needs its own remove: a pair added twice stays active after the first removal, which
  // still returns true. False means that the pair was not registered.
  if (--it->enable_count_ > 0) return true;

  promise_hooks_.erase(it);
  // With the hook cleared, V8 no longer calls out for each promise event when nobody listens.
  if (promise_hooks_.empty()) isolate_->SetPromiseHook(nullptr);

  return true;
}

void Environment::EnvPromiseHook(v8::PromiseHookType type, v8::Local<v8::Promise> promise,
                                 v8::Local<v8::Value> parent) {
  // The Environment is chosen by the promise, not by the current context.
  Local<Context> context = promise->CreationContext();

  // A promise from a context without an Environment is ignored, as there is no listener list to
  // consult.
  Environment* env = Environment::GetCurrent(context);
  if (env == nullptr) return;

  for (const PromiseHookCallback& hook : env->promise_hooks_) {
    hook.cb_(type, promise, parent, hook.arg_);
  }
}

// ---------------------------------------------------------------------------
// The async id stack

void Environment::AsyncHooks::grow_async_ids_stack() {
  // Capacity is counted in pairs and grows by half: 16 becomes 24, so the new array has 48
  // doubles, and the next growth gives 36 pairs. All old entries are copied to the same indexes,
  // so offsets in use remain valid.
  const uint32_t old_capacity = async_ids_stack_.Length() / 2;
  const uint32_t new_capacity = old_capacity * 1.5;
  AliasedBuffer<double, v8::Float64Array> new_buffer(env()->isolate(), new_capacity * 2);

  for (uint32_t i = 0; i < old_capacity * 2; ++i) new_buffer[i] = async_ids_stack_[i];
  async_ids_stack_ = std::move(new_buffer);

  // Script keeps a reference to the array through the async_wrap binding.
  Local<Object> binding = env()->async_hooks_binding();
  // Growing makes a new array, and script would go on using the old one unless the property is set
  // again. An empty handle means that the binding has not been set yet, so there is nothing to
  // update.
  if (!binding.IsEmpty()) {
    binding->Set(env()->context(), env()->async_ids_stack_string(), async_ids_stack_.GetJSArray())
        .FromJust();
  }
}

// Made on first use, since only programs that write to streams from script need it.
AliasedBuffer<double, v8::Float64Array>& Environment::stream_write_result() {
  // Later calls return the same buffer, so each result overwrites the previous one and must be
  // read before the next write.
  if (!stream_write_result_) {
    stream_write_result_.reset(
        new AliasedBuffer<double, v8::Float64Array>(isolate(), kStreamWriteResultFieldCount));
  }
  return *stream_write_result_;
}

// Takes ownership and may succeed only once per Environment: replacing the state would free it
// while existing users may still refer to it.
void Environment::set_http2_state(std::unique_ptr<http2::Http2State> state) {
  CHECK(!http2_state_);
  http2_state_ = std::move(state);
}

}  // namespace zelk
