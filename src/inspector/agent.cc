/*
 * Ties one Environment to the engine's inspector: a client holds the protocol sessions, an IO
 * object serves remote frontends, and the methods here create, query and end the two. Start makes
 * the client that later calls rely on; StartIoThread can follow at once, later, or after SIGUSR1.
 * That signal route runs from handler to semaphore to watcher thread to main thread, and finds its
 * agent through one global guarded by a mutex. Requests to switch the script's async hook that
 * arrive before the hook is registered are kept as flags and settled on registration.
 */
#include "inspector/agent.h"

#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "core/env-inl.h"
#include "core/internals.h"
#include "core/util.h"
#include "inspector/inspector_client.h"
#include "inspector/inspector_io.h"
#include "inspector/main_thread_interface.h"
#include "inspector/string_util.h"
#include "options/options.h"
#include "start/platform.h"

namespace zelk {
namespace inspector {

using v8::Context;
using v8::Function;
using v8::Global;
using v8::HandleScope;
using v8::Isolate;
using v8::Local;
using v8::Message;
using v8::Object;
using v8::Value;
using v8_inspector::StringView;

namespace {

// ----- The SIGUSR1 route -----
//
// The signal handler only posts a semaphore; a watcher thread, which never receives signals,
// waits on it and wakes the main thread: its loop (the async handle), its nested inspector loop
// (a platform task) and running script (an interrupt). Whichever comes first starts the IO side.

uv_async_t start_io_thread_async;
// Counts signals the watcher has not yet taken; posts made while it is busy are not lost.
uv_sem_t start_io_thread_semaphore;
// The agent the watcher thread wakes; cleared when that agent goes.
std::mutex start_io_thread_agent_mutex;
Agent* start_io_thread_agent = nullptr;

// The watcher only waits and posts, but the platform's posting allocates: more than the
// smallest stack the system allows, whatever that is.
constexpr size_t kWatcherStackSize = 64 * 1024;

// The lock is released before the caller uses the agent, so StartIoThread, which can run script,
// does not hold up the watcher.
Agent* StartIoThreadAgent() {
  std::lock_guard<std::mutex> lock(start_io_thread_agent_mutex);
  return start_io_thread_agent;
}

// One signal may lead to this callback, the interrupt and the task all running; the later ones
// find io_ set and return at once.
void StartIoThreadAsyncCallback(uv_async_t* handle) {
  if (Agent* agent = StartIoThreadAgent()) agent->StartIoThread();
}

void StartIoInterrupt(Isolate* isolate, void* unused) {
  if (Agent* agent = StartIoThreadAgent()) agent->StartIoThread();
}

class StartIoTask : public v8::Task {
 public:
  void Run() override {
    if (Agent* agent = StartIoThreadAgent()) agent->StartIoThread();
  }
};

// The mutex stays held during RequestIoThreadStart. The agent's destructor takes the same mutex
// first, so the agent cannot go away in the middle of the call.
void* StartIoThreadMain(void* unused) {
  for (;;) {
    uv_sem_wait(&start_io_thread_semaphore);
    std::lock_guard<std::mutex> lock(start_io_thread_agent_mutex);
    if (start_io_thread_agent != nullptr) start_io_thread_agent->RequestIoThreadStart();
  }
  return nullptr;
}

// Runs in signal context, where locking the mutex or calling into V8 could deadlock with the
// interrupted code. Hence it only posts.
void StartIoThreadWakeup(int signo) {
  uv_sem_post(&start_io_thread_semaphore);
}

// Order matters: the async handle, the agent pointer and the semaphore must be ready before the
// thread starts, and the thread before the handler is installed.
void StartDebugSignalHandler(Agent* agent, uv_loop_t* loop) {
  CHECK_EQ(0, uv_async_init(loop, &start_io_thread_async, StartIoThreadAsyncCallback));
  // An unreferenced handle does not keep the loop alive, so a program with no other work can still
  // exit.
  uv_unref(reinterpret_cast<uv_handle_t*>(&start_io_thread_async));
  {
    std::lock_guard<std::mutex> lock(start_io_thread_agent_mutex);
    start_io_thread_agent = agent;
  }
  CHECK_EQ(0, uv_sem_init(&start_io_thread_semaphore, 0));
  pthread_attr_t attr;
  CHECK_EQ(0, pthread_attr_init(&attr));
  // With a system minimum of 16384 bytes this gives 65536; a larger minimum than that wins.
  const size_t stack_size = std::max<size_t>(PTHREAD_STACK_MIN, kWatcherStackSize);
  CHECK_EQ(0, pthread_attr_setstacksize(&attr, stack_size));
  // Nothing joins the watcher, which loops for as long as the process lives.
  CHECK_EQ(0, pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED));
  sigset_t sigmask;
  // The watcher thread blocks every signal, so that none is ever delivered to it.
  sigfillset(&sigmask);
  sigset_t saved_sigmask;
  // A new thread inherits its creator's mask, so everything is blocked here just for the creation
  // and the old mask is put back right after, whether or not it succeeded.
  CHECK_EQ(0, pthread_sigmask(SIG_SETMASK, &sigmask, &saved_sigmask));
  pthread_t thread;
  const int err = pthread_create(&thread, &attr, StartIoThreadMain, nullptr);
  CHECK_EQ(0, pthread_sigmask(SIG_SETMASK, &saved_sigmask, nullptr));
  CHECK_EQ(0, pthread_attr_destroy(&attr));
  // pthread_create returns its error instead of setting errno. Failure is not fatal: the process
  // goes on without the signal route.
  if (err != 0) {
    fprintf(stderr, "zelk[%u]: pthread_create: %s\n", static_cast<unsigned>(getpid()),
            strerror(err));
    fflush(stderr);
    // Without the watcher, SIGUSR1 stays blocked and unhandled.
    return;
  }
  // Handler first, unblocking second: a SIGUSR1 already pending is delivered the moment it is
  // unblocked, and its default action would end the process.
  RegisterSignalHandler(SIGUSR1, StartIoThreadWakeup);
  sigemptyset(&sigmask);
  sigaddset(&sigmask, SIGUSR1);
  CHECK_EQ(0, pthread_sigmask(SIG_UNBLOCK, &sigmask, nullptr));
}

}  // namespace

// ----- Agent -----

Agent::Agent(Environment* env) : parent_env_(env), debug_options_(env->options()->debug_options) {}

// Clearing the pointer under the lock waits for a wakeup in progress and prevents new ones. The IO
// side goes before the client whose thread handle it was started with.
Agent::~Agent() {
  {
    std::lock_guard<std::mutex> lock(start_io_thread_agent_mutex);
    if (start_io_thread_agent == this) start_io_thread_agent = nullptr;
  }
  io_.reset();
  client_.reset();
}

bool Agent::Start(const std::string& path, std::shared_ptr<DebugOptions> options) {
  path_ = path;
  debug_options_ = std::move(options);
  client_ = std::make_shared<ZelkInspectorClient>(parent_env_);
  // The signal globals exist once per process, so only the main thread's agent claims them.
  if (parent_env_->is_main_thread()) StartDebugSignalHandler(this, parent_env_->event_loop());
  // CPU profiles tell the time the thread waits in the loop from the rest by this.
  parent_env_->StartProfilerIdleNotifier();

  // False here still leaves a working client, so in-process sessions and a later StartIoThread
  // remain possible.
  if (!debug_options_->inspector_enabled) return false;
  const bool ok = StartIoThread();
  if (!ok || !WillWaitForConnect()) return ok;

  HandleScope scope(parent_env_->isolate());
  Local<Context> context = parent_env_->context();
  Context::Scope context_scope(context);
  // The module loader reads it to break before the main module's first line.
  parent_env_->process_object()
      ->DefineOwnProperty(context, Latin1Internalized(parent_env_->isolate(), "_breakFirstLine"),
                          v8::True(parent_env_->isolate()),
                          static_cast<v8::PropertyAttribute>(v8::ReadOnly | v8::DontEnum))
      .FromJust();
  client_->waitForFrontend();
  return true;
}

// Safe to repeat: a call while listening does nothing. After a failed start io_ stays null, so a
// later call tries again.
bool Agent::StartIoThread() {
  if (io_ != nullptr) return true;
  CHECK_NOT_NULL(client_);
  io_ = InspectorIo::Start(client_->getThreadHandle(), path_, debug_options_);
  if (io_ == nullptr) return false;

  // Cluster workers learn that their parent is being debugged.
  Isolate* isolate = parent_env_->isolate();
  // Callers include loop callbacks and interrupts, so the scopes needed for handles and script are
  // opened here.
  HandleScope handle_scope(isolate);
  Local<Context> context = parent_env_->context();
  Context::Scope context_scope(context);
  Local<Object> process_object = parent_env_->process_object();
  Local<Value> emit_fn;
  // Calls process.emit("internalMessage", {cmd: "ZELK_DEBUG_ENABLED"}). The outcome is ignored,
  // since the IO side already listens and the result stays true.
  if (process_object->Get(context, Latin1Internalized(isolate, "emit")).ToLocal(&emit_fn) &&
      emit_fn->IsFunction()) {
    Local<Object> message = Object::New(isolate);
    USE(message->Set(context, Latin1Internalized(isolate, "cmd"),
                     Latin1String(isolate, "ZELK_DEBUG_ENABLED")));
    Local<Value> argv[] = {Latin1Internalized(isolate, "internalMessage"), message};
    USE(MakeCallback(isolate, process_object, emit_fn.As<Function>(), arraysize(argv), argv,
                     {0, 0}));
  }
  return true;
}

// With io_ null again, StartIoThread can start a fresh IO side later.
void Agent::Stop() {
  io_.reset();
}

int Agent::bound_port() const {
  return io_ != nullptr ? io_->port() : 0;
}

bool Agent::IsActive() const {
  if (client_ == nullptr) return false;
  return io_ != nullptr || client_->hasConnectedSessions();
}

bool Agent::WillWaitForConnect() const {
  return debug_options_->wait_for_connect();
}

void Agent::WaitForConnect() {
  CHECK_NOT_NULL(client_);
  client_->waitForFrontend();
}

// The back end hears that the context is gone before the wait begins.
void Agent::WaitForDisconnect() {
  CHECK_NOT_NULL(client_);
  if (client_->hasShutdownPreventingSessions()) {
    fprintf(stderr, "Waiting for the debugger to disconnect...\n");
    fflush(stderr);
  }
  {
    HandleScope scope(parent_env_->isolate());
    client_->contextDestroyed(parent_env_->context());
  }
  if (io_ != nullptr) {
    // New connections are refused first; otherwise each newcomer could prolong the wait.
    io_->StopAcceptingNewConnections();
    client_->waitForIoShutdown();
  }
}

// The returned object owns the connection: destroying it disconnects the session from the client.
std::unique_ptr<InspectorSession> Agent::Connect(std::unique_ptr<InspectorSessionDelegate> delegate,
                                                 bool prevent_shutdown) {
  CHECK_NOT_NULL(client_);
  const int session_id = client_->connectFrontend(std::move(delegate), prevent_shutdown);
  return std::unique_ptr<InspectorSession>(new SameThreadInspectorSession(session_id, client_));
}

// Reports the error and then holds the process, so that a remote frontend can still show it.
void Agent::FatalException(Local<Value> error, Local<Message> message) {
  if (!IsListening()) return;
  client_->FatalException(error, message);
  WaitForDisconnect();
}

// Contexts that come before Start are dropped here; the client's constructor reports the main one
// itself.
void Agent::ContextCreated(Local<Context> context, const ContextInfo& info) {
  if (client_ == nullptr) return;
  client_->contextCreated(context, info);
}

void Agent::PauseOnNextJavascriptStatement(const std::string& reason) {
  client_->schedulePauseOnNextStatement(reason);
}

// The task pointer serves the back end as an identity, so the started, finished and canceled calls
// must pass the same one.
void Agent::AsyncTaskScheduled(const StringView& name, void* task, bool recurring) {
  client_->inspector()->asyncTaskScheduled(name, task, recurring);
}

void Agent::AsyncTaskCanceled(void* task) {
  client_->inspector()->asyncTaskCanceled(task);
}

void Agent::AsyncTaskStarted(void* task) {
  client_->inspector()->asyncTaskStarted(task);
}

void Agent::AsyncTaskFinished(void* task) {
  client_->inspector()->asyncTaskFinished(task);
}

void Agent::AllAsyncTasksCanceled() {
  client_->inspector()->allAsyncTasksCanceled();
}

// At most one pending flag is set at a time. Enable followed by disable before registration
// cancels out, so neither function is called here.
void Agent::RegisterAsyncHook(Isolate* isolate, Local<Function> enable, Local<Function> disable) {
  enable_async_hook_function_.Reset(isolate, enable);
  disable_async_hook_function_.Reset(isolate, disable);
  if (pending_enable_async_hook_) {
    CHECK(!pending_disable_async_hook_);
    pending_enable_async_hook_ = false;
    EnableAsyncHook();
  } else if (pending_disable_async_hook_) {
    CHECK(!pending_enable_async_hook_);
    pending_disable_async_hook_ = false;
    DisableAsyncHook();
  }
}

// Without a registered function, a waiting disable is cancelled; otherwise the enable itself is
// left waiting.
void Agent::EnableAsyncHook() {
  if (!enable_async_hook_function_.IsEmpty()) {
    ToggleAsyncHook(parent_env_->isolate(), enable_async_hook_function_);
  } else if (pending_disable_async_hook_) {
    CHECK(!pending_enable_async_hook_);
    pending_disable_async_hook_ = false;
  } else {
    pending_enable_async_hook_ = true;
  }
}

void Agent::DisableAsyncHook() {
  if (!disable_async_hook_function_.IsEmpty()) {
    ToggleAsyncHook(parent_env_->isolate(), disable_async_hook_function_);
  } else if (pending_enable_async_hook_) {
    CHECK(!pending_disable_async_hook_);
    pending_enable_async_hook_ = false;
  } else {
    pending_disable_async_hook_ = true;
  }
}

void Agent::ToggleAsyncHook(Isolate* isolate, const Global<Function>& fn) {
  HandleScope handle_scope(isolate);
  CHECK(!fn.IsEmpty());
  Local<Context> context = parent_env_->context();
  Context::Scope context_scope(context);
  Local<Function> function = fn.Get(isolate);
  // An empty result means the script function threw, which is treated as fatal.
  if (function->Call(context, v8::Undefined(isolate), 0, nullptr).IsEmpty()) {
    FatalError("zelk::inspector::Agent::ToggleAsyncHook",
               "Cannot toggle Inspector's AsyncHook, please report this.");
  }
}

void Agent::RequestIoThreadStart() {
  // Any thread. The async handle wakes a loop waiting for I/O, the task the nested loop, the
  // interrupt running script.
  uv_async_send(&start_io_thread_async);
  Isolate* isolate = parent_env_->isolate();
  v8::Platform* platform = parent_env_->isolate_data()->platform();
  platform->CallOnForegroundThread(isolate, new StartIoTask());
  isolate->RequestInterrupt(StartIoInterrupt, nullptr);
  // libuv may merge sends, so the callback runs once or twice; StartIoThread tolerates both.
  uv_async_send(&start_io_thread_async);
}

std::shared_ptr<MainThreadHandle> Agent::GetThreadHandle() {
  CHECK_NOT_NULL(client_);
  return client_->getThreadHandle();
}

}  // namespace inspector
}  // namespace zelk
