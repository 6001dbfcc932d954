// Worker threads and the "worker" binding. The parent makes the Worker with its id and the
// parent end of the internal channel; everything of the child (isolate, loop, isolate data,
// context, Environment) is made at the start of the thread and disposed of at its end, on the
// thread itself, since an engine context belongs to the thread that made it.
#include "worker/worker.h"

#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <string>

#include "binding/binding.h"
#include "core/async_wrap-inl.h"
#include "core/base_object-inl.h"
#include "core/env-inl.h"
#include "core/internals.h"
#include "core/util.h"
#include "diagnostics/performance.h"
#include "errors/errors.h"
#include "start/platform.h"
#include "tracing/trace_event.h"
#include "worker/worker_state.h"
#include "zelk.h"

namespace zelk {
namespace worker {

using v8::Context;
using v8::Function;
using v8::FunctionCallbackInfo;
using v8::FunctionTemplate;
using v8::HandleScope;
using v8::Integer;
using v8::Isolate;
using v8::Local;
using v8::Locker;
using v8::Number;
using v8::Object;
using v8::SealHandleScope;
using v8::String;
using v8::Value;

namespace {

// Worker ids are unique across the process, nested workers included; the main thread is 0.
uint64_t next_thread_id = 1;
MutexBase next_thread_id_mutex;

// Each worker thread gets a stack of this size; script may use all of it but the last part,
// which native frames below the engine's limit need.
constexpr size_t kStackSize = 4 * 1024 * 1024;
constexpr size_t kStackBufferSize = 192 * 1024;

// How long a join waits for a stopped thread before it asks again for termination.
constexpr long kTerminationRetryNs = 20 * 1000 * 1000;

// The time `ns` nanoseconds from now, on the clock pthread_timedjoin_np measures by.
timespec RealtimeIn(long ns) {
  timespec at;
  CHECK_EQ(clock_gettime(CLOCK_REALTIME, &at), 0);
  at.tv_nsec += ns;
  at.tv_sec += at.tv_nsec / 1000000000;
  at.tv_nsec %= 1000000000;
  return at;
}

template <typename... Args>
inline void Debug(Worker* worker, const char* format, Args&&... args) {
  UnconditionalAsyncWrapDebug(worker, format, std::forward<Args>(args)...);
}

}  // namespace

Worker::Worker(Environment* env, Local<Object> wrap)
    : AsyncWrap(env, wrap, AsyncWrap::PROVIDER_WORKER),
      platform_(env->isolate_data()->platform()),
      start_profiler_idle_notifier_(env->profiler_idle_notifier_started()) {
  {
    MutexBase::ScopedLock lock(next_thread_id_mutex);
    thread_id_ = next_thread_id++;
  }
  Debug(this, "Creating worker with id %llu", static_cast<unsigned long long>(thread_id_));
  Local<Context> context = env->context();
  USE(wrap->Set(context, env->thread_id_string(),
                Number::New(env->isolate(), static_cast<double>(thread_id_))));

  // Without a parent port (execution is terminating) the worker has no channel at all.
  parent_port_ = MessagePort::New(env, context);
  if (parent_port_ == nullptr) return;

  child_port_data_.reset(new MessagePortData(nullptr));
  MessagePort::Entangle(parent_port_, child_port_data_.get());
  USE(wrap->Set(context, env->message_port_string(), parent_port_->object()));
  Debug(this, "Set up worker with id %llu", static_cast<unsigned long long>(thread_id_));
}

Worker::~Worker() {
  JoinThread();
  MutexBase::ScopedLock lock(mutex_);
  {
    MutexBase::ScopedLock stopped_lock(stopped_mutex_);
    CHECK(stopped_);
  }
  CHECK(thread_joined_);
  CHECK_NULL(child_port_);
  CHECK_NULL(isolate_);
  Debug(this, "Worker %llu destroyed", static_cast<unsigned long long>(thread_id_));
}

bool Worker::is_stopped() const {
  MutexBase::ScopedLock stopped_lock(stopped_mutex_);
  return stopped_;
}

void Worker::Exit(int code) {
  MutexBase::ScopedLock lock(mutex_);
  MutexBase::ScopedLock stopped_lock(stopped_mutex_);
  Debug(this, "Worker %llu called Exit(%d)", static_cast<unsigned long long>(thread_id_), code);
  if (stopped_) return;
  // Before the child exists this is all there is to do: the thread looks at stopped_ before
  // it loads anything.
  stopped_ = true;
  exit_code_ = code;
  if (child_port_ != nullptr) child_port_->StopEventLoop();
  if (isolate_ != nullptr) isolate_->TerminateExecution();
}

void Worker::Run() {
  {
    const std::string name = "WorkerThread " + std::to_string(thread_id_);
    tracing::AddMetadataEvent("thread_name", "name", tracing::kValueTypeCopyString,
                              reinterpret_cast<uint64_t>(name.c_str()));
  }
  CHECK_NOT_NULL(platform_);
  Debug(this, "Starting worker with id %llu", static_cast<unsigned long long>(thread_id_));

  array_buffer_allocator_.reset(CreateArrayBufferAllocator());
  Isolate* isolate = NewIsolate(array_buffer_allocator_.get());
  CHECK_NOT_NULL(isolate);
  CHECK_EQ(uv_loop_init(&loop_), 0);

  {
    Locker locker(isolate);
    Isolate::Scope isolate_scope(isolate);
    // Script may use this thread's own stack, less what native code below it needs.
    const uintptr_t stack_top = reinterpret_cast<uintptr_t>(&isolate);
    isolate->SetStackLimit(stack_top - (kStackSize - kStackBufferSize));
    RunInIsolate(isolate);
    Debug(this, "Worker %llu dispose isolate", static_cast<unsigned long long>(thread_id_));
    CHECK(isolate_data_);
    platform_->CancelPendingDelayedTasks(isolate);
    // Unregisters the isolate and its loop from the platform.
    isolate_data_.reset();
  }
  isolate->Dispose();

  // The platform's wake-up handle closes on this turn.
  uv_run(&loop_, UV_RUN_NOWAIT);
  CheckedUvLoopClose(&loop_);
  array_buffer_allocator_.reset();

  MutexBase::ScopedLock lock(mutex_);
  CHECK_NOT_NULL(thread_exit_async_);
  scheduled_on_thread_stopped_ = true;
  uv_async_send(thread_exit_async_);
  Debug(this, "Worker %llu thread stops", static_cast<unsigned long long>(thread_id_));
}

void Worker::RunInIsolate(Isolate* isolate) {
  SealHandleScope outer_seal(isolate);
  HandleScope handle_scope(isolate);

  isolate_data_.reset(CreateIsolateData(isolate, &loop_, platform_, array_buffer_allocator_.get()));
  CHECK(isolate_data_);
  Local<Context> context = NewContext(isolate);
  CHECK(!context.IsEmpty());
  Context::Scope context_scope(context);

  env_.reset(new Environment(isolate_data_.get(), context, v8_platform.GetTracingAgentWriter()));
  // Workers report their uncaught exceptions to the parent instead of aborting.
  env_->options()->abort_on_uncaught_exception = false;
  env_->set_worker_context(this);
  env_->set_thread_id(thread_id_);
  env_->Start(std::vector<std::string>{}, std::vector<std::string>{},
              start_profiler_idle_notifier_);

  {
    MutexBase::ScopedLock lock(mutex_);
    child_port_ = MessagePort::New(env_.get(), context, std::move(child_port_data_));
    // What getEnvMessagePort() returns.
    if (child_port_ != nullptr) {
      WorkerState::Get(env_.get())->message_port.Reset(isolate, child_port_->object());
    }
    // Only now may the parent terminate script here: termination while the context and the
    // Environment were made would have left them half built.
    isolate_ = isolate;
  }
  Debug(this, "Created message port for worker %llu", static_cast<unsigned long long>(thread_id_));

  if (!is_stopped()) {
    // The bootstrap runs as the resource with async id 1; it drains no ticks itself.
    Environment::AsyncCallbackScope callback_scope(env_.get());
    env_->async_hooks()->push_async_ids(1, 0);
    LoadEnvironment(env_.get());
    env_->async_hooks()->pop_async_id(1);
    Debug(this, "Loaded environment for worker %llu", static_cast<unsigned long long>(thread_id_));
  }

  RunLoop();

  {
    const bool stopped = is_stopped();
    const int exit_code = stopped ? 0 : EmitExit(env_.get());
    MutexBase::ScopedLock lock(mutex_);
    // A code given to Exit wins over process.exitCode.
    if (!stopped && exit_code_ == 0) exit_code_ = exit_code;
    Debug(this, "Exiting thread for worker %llu with exit code %d",
          static_cast<unsigned long long>(thread_id_), exit_code_);
  }

  TearDownEnvironment();
}

void Worker::RunLoop() {
  Isolate* isolate = env_->isolate();
  SealHandleScope seal(isolate);
  env_->performance_state()->Mark(performance::ZELK_PERFORMANCE_MILESTONE_LOOP_START, uv_hrtime());
  bool more;
  do {
    if (is_stopped()) break;
    uv_run(&loop_, UV_RUN_DEFAULT);
    if (is_stopped()) break;
    platform_->DrainBackgroundTasks(isolate);

    more = uv_loop_alive(&loop_);
    if (more && !is_stopped()) continue;
    EmitBeforeExit(env_.get());
    // beforeExit listeners may have scheduled more work.
    more = uv_loop_alive(&loop_);
  } while (more && !is_stopped());
  env_->performance_state()->Mark(performance::ZELK_PERFORMANCE_MILESTONE_LOOP_EXIT, uv_hrtime());
}

void Worker::TearDownEnvironment() {
  Isolate* isolate = env_->isolate();
  env_->set_can_call_into_js(false);
  Isolate::DisallowJavascriptExecutionScope disallow_js(
      isolate, Isolate::DisallowJavascriptExecutionScope::THROW_ON_FAILURE);

  MessagePort* child_port;
  {
    MutexBase::ScopedLock lock(mutex_);
    child_port = child_port_;
    child_port_ = nullptr;
    // No script runs from here on: nothing left to terminate.
    isolate_ = nullptr;
  }
  if (child_port != nullptr) child_port->Close();

  env_->stop_sub_worker_contexts();
  env_->RunCleanup();
  RunAtExit(env_.get());
  {
    MutexBase::ScopedLock stopped_lock(stopped_mutex_);
    stopped_ = true;
  }
  // What the first pass and the at-exit callbacks left behind.
  env_->RunCleanup();
  platform_->DrainBackgroundTasks(isolate);

  env_.reset();
}

void Worker::JoinThread() {
  if (thread_joined_) return;
  // The engine wakes a thread blocked in Atomics.wait for a termination, but not one that
  // blocks after the request came and before it looked for one: such a thread would wait for
  // ever, and this join with it. While a stopped thread still runs script, ask again.
  for (;;) {
    const timespec until = RealtimeIn(kTerminationRetryNs);
    const int err = pthread_timedjoin_np(tid_, nullptr, &until);
    if (err == 0) break;
    CHECK_EQ(err, ETIMEDOUT);
    MutexBase::ScopedLock lock(mutex_);
    if (isolate_ != nullptr && is_stopped()) isolate_->TerminateExecution();
  }
  thread_joined_ = true;

  env()->remove_sub_worker_context(this);

  if (thread_exit_async_ != nullptr) {
    env()->CloseHandle(thread_exit_async_, [](uv_async_t* async) { delete async; });
    thread_exit_async_ = nullptr;
    // The end signal was sent but its callback will never run now.
    if (scheduled_on_thread_stopped_) OnThreadStopped();
  }
}

void Worker::OnThreadStopped() {
  {
    MutexBase::ScopedLock lock(mutex_);
    scheduled_on_thread_stopped_ = false;
    Debug(this, "Worker %llu thread stopped", static_cast<unsigned long long>(thread_id_));
    {
      MutexBase::ScopedLock stopped_lock(stopped_mutex_);
      CHECK(stopped_);
    }
    CHECK_NULL(child_port_);
    parent_port_ = nullptr;
  }

  JoinThread();

  {
    Environment* env = this->env();
    HandleScope handle_scope(env->isolate());
    Context::Scope context_scope(env->context());
    USE(object()->Set(env->context(), env->message_port_string(), v8::Undefined(env->isolate())));
    Local<Value> code = Integer::New(env->isolate(), exit_code_);
    MakeCallback(env->onexit_string().As<v8::Name>(), 1, &code);
  }

  // Nothing of the thread is left: the wrapper goes with its object.
  MakeWeak();
}

void Worker::MemoryInfo(MemoryTracker* tracker) const {
  tracker->TrackThis(this, sizeof(*this));
  if (thread_exit_async_ != nullptr)
    tracker->TrackFieldWithSize("thread_exit_async", sizeof(*thread_exit_async_));
  tracker->Track(parent_port_, "parent_port");
}

// ---------------------------------------------------------------------------
// Script methods

void Worker::New(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  CHECK(args.IsConstructCall());
  if (env->isolate_data()->platform() == nullptr) {
    env->isolate()->ThrowException(ERR_MISSING_PLATFORM_FOR_WORKER(
        env->isolate(),
        "The V8 platform used by this instance of Zelk does not support creating Workers"));
    return;
  }
  new Worker(env, args.This());
}

void Worker::StartThread(const FunctionCallbackInfo<Value>& args) {
  Worker* w;
  ASSIGN_OR_RETURN_UNWRAP(&w, args.This());
  MutexBase::ScopedLock lock(w->mutex_);
  // One thread per Worker.
  CHECK(w->thread_joined_);
  CHECK_NULL(w->thread_exit_async_);

  w->env()->add_sub_worker_context(w);
  {
    MutexBase::ScopedLock stopped_lock(w->stopped_mutex_);
    w->stopped_ = false;
  }
  w->thread_joined_ = false;

  w->thread_exit_async_ = new uv_async_t();
  w->thread_exit_async_->data = w;
  CHECK_EQ(uv_async_init(
               w->env()->event_loop(), w->thread_exit_async_,
               [](uv_async_t* handle) { static_cast<Worker*>(handle->data)->OnThreadStopped(); }),
           0);

  uv_thread_options_t options;
  options.flags = UV_THREAD_HAS_STACK_SIZE;
  options.stack_size = kStackSize;
  CHECK_EQ(uv_thread_create_ex(
               &w->tid_, &options, [](void* arg) { static_cast<Worker*>(arg)->Run(); }, w),
           0);
}

void Worker::StopThread(const FunctionCallbackInfo<Value>& args) {
  Worker* w;
  ASSIGN_OR_RETURN_UNWRAP(&w, args.This());
  Debug(w, "Worker %llu is getting stopped by parent",
        static_cast<unsigned long long>(w->thread_id_));
  w->Exit(1);
  w->JoinThread();
}

void Worker::Ref(const FunctionCallbackInfo<Value>& args) {
  Worker* w;
  ASSIGN_OR_RETURN_UNWRAP(&w, args.This());
  if (w->thread_exit_async_ != nullptr)
    uv_ref(reinterpret_cast<uv_handle_t*>(w->thread_exit_async_));
}

void Worker::Unref(const FunctionCallbackInfo<Value>& args) {
  Worker* w;
  ASSIGN_OR_RETURN_UNWRAP(&w, args.This());
  if (w->thread_exit_async_ != nullptr)
    uv_unref(reinterpret_cast<uv_handle_t*>(w->thread_exit_async_));
}

namespace {

// The internal port of a worker to its parent; undefined on the main thread.
void GetEnvMessagePort(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  Local<Object> port = WorkerState::Get(env)->message_port.Get(env->isolate());
  if (port.IsEmpty()) return;
  CHECK_EQ(port->CreationContext()->GetIsolate(), args.GetIsolate());
  args.GetReturnValue().Set(port);
}

void Initialize(Local<Object> target, Local<Value> unused, Local<Context> context, void* priv) {
  Environment* env = Environment::GetCurrent(context);
  Isolate* isolate = env->isolate();

  {
    Local<FunctionTemplate> w = env->NewFunctionTemplate(Worker::New);
    w->InstanceTemplate()->SetInternalFieldCount(1);
    AsyncWrap::AddWrapMethods(env, w);
    env->SetProtoMethod(w, "startThread", Worker::StartThread);
    env->SetProtoMethod(w, "stopThread", Worker::StopThread);
    env->SetProtoMethod(w, "ref", Worker::Ref);
    env->SetProtoMethod(w, "unref", Worker::Unref);

    Local<String> worker_string = Latin1Internalized(isolate, "Worker");
    w->SetClassName(worker_string);
    target->Set(context, worker_string, w->GetFunction(context).ToLocalChecked()).FromJust();
  }

  env->SetMethod(target, "getEnvMessagePort", GetEnvMessagePort);
  target
      ->Set(context, env->thread_id_string(),
            Number::New(isolate, static_cast<double>(env->thread_id())))
      .FromJust();
  target
      ->Set(context, Latin1Internalized(isolate, "isMainThread"),
            v8::Boolean::New(isolate, env->is_main_thread()))
      .FromJust();
}

}  // namespace

}  // namespace worker

ZELK_MODULE_CONTEXT_AWARE_INTERNAL(worker, worker::Initialize)

}  // namespace zelk
