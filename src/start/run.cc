// The main isolate on the event loop: its context and Environment, the loop with the
// beforeExit logic, the exit event and the teardown.
//
// Clean-up at exit, in this order, once the loop has nothing left to do (StartInContext):
//   1. Loop: run until no handle or request keeps it alive; then the before-exit callbacks and
//      the `beforeExit` event, and round again while they gave the loop work.
//   2. Exit event: process._exiting is set, `exit` is emitted with process.exitCode, and the
//      code is read again (its listeners may change it).
//   3. Inspector: with an active agent, signal dispositions go back to the defaults and the
//      thread waits until the remote debuggers that hold the process open have gone.
//   4. No more script: can_call_into_js is cleared; worker threads are stopped and joined; the
//      terminal's mode is restored.
//   5. RunCleanup (env.cc): pending requests cancelled, handles closed and the loop run until
//      every close callback came; then the cleanup hooks, newest first, in passes, with the
//      handles they close drained after each pass.
//   6. At-exit callbacks.
//   7. Unless something could watch what follows (TeardownObservable), exit() with the code.
//      Otherwise background tasks are drained, delayed ones cancelled, the Environment is
//      destroyed (and with it the inspector agent and its IO thread), then the isolate data and
//      the isolate; Start() stops the tracing agent, disposes of the engine and the platform.
// process.reallyExit takes a shorter road: step 3, the trace file written out, then on the main
// thread the first two parts of step 4 and exit() (Environment::Exit, which fatal exceptions
// take too). A worker's Environment goes through steps 4 to 6 on its own thread
// (Worker::TearDownEnvironment).
//
// Invariants:
//   1. No script runs after step 4: callback scopes, immediates, timers and async hooks look
//      at can_call_into_js before they call into script.
//   2. No worker thread runs once the process's static state can go (steps 4 and 7, and
//      Environment::Exit): workers are joined first.
//   3. Cleanup hooks run after every handle and request the Environment tracks has closed or
//      been cancelled, so no such callback reaches what a hook freed; the handles a pass closes
//      are drained before the next pass.
//   4. The process leaves through exit() only where nothing is left to observe, so the
//      collector stress mode, addons, inspectors and trace files always see the full teardown.
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "binding/binding.h"
#include "core/callback_scope.h"
#include "core/env-inl.h"
#include "core/internals.h"
#include "core/util.h"
#include "diagnostics/performance.h"
#include "inspector/agent.h"
#include "start/platform.h"
#include "zelk-engine-debugger.h"
#include "zelk-engine-startup.h"

namespace zelk {

using v8::Context;
using v8::HandleScope;
using v8::Integer;
using v8::Isolate;
using v8::Local;
using v8::Locker;
using v8::NewStringType;
using v8::Object;
using v8::SealHandleScope;
using v8::String;
using v8::True;
using v8::TryCatch;
using v8::Value;

namespace {

Isolate* zelk_isolate = nullptr;
std::mutex zelk_isolate_mutex;

// An isolate that cannot be created, or an inspector that does not listen.
constexpr int kExitStartupFailure = 12;

// process.exitCode as a 32-bit integer; `fallback` when it cannot be read or converted (a
// throwing getter or conversion is ignored).
int ReadExitCode(Environment* env, int fallback) {
  TryCatch ignore_exceptions(env->isolate());
  Local<Value> code;
  if (!env->process_object()->Get(env->context(), env->exit_code_string()).ToLocal(&code)) {
    return fallback;
  }
  if (code->IsUndefined()) return 0;
  return code->Int32Value(env->context()).FromMaybe(fallback);
}

// process.exitCode as a whole number for the beforeExit listeners; 0 when it cannot be read.
Local<Value> ExitCodeForBeforeExit(Environment* env) {
  TryCatch ignore_exceptions(env->isolate());
  Local<Value> code;
  Local<Integer> integer;
  if (!env->process_object()->Get(env->context(), env->exit_code_string()).ToLocal(&code) ||
      code->IsUndefined() || !code->ToInteger(env->context()).ToLocal(&integer)) {
    return Integer::New(env->isolate(), 0);
  }
  return integer;
}

}  // namespace

void RunAtExit(Environment* env) {
  env->RunAtExitCallbacks();
}

void RunBeforeExit(Environment* env) {
  env->RunBeforeExitCallbacks();
  if (!uv_loop_alive(env->event_loop())) EmitBeforeExit(env);
}

void EmitBeforeExit(Environment* env) {
  HandleScope handle_scope(env->isolate());
  Context::Scope context_scope(env->context());
  Local<Value> args[] = {Latin1Internalized(env->isolate(), "beforeExit"),
                         ExitCodeForBeforeExit(env)};
  USE(MakeCallback(env->isolate(), env->process_object(), "emit", arraysize(args), args, {0, 0}));
}

int EmitExit(Environment* env) {
  HandleScope handle_scope(env->isolate());
  Context::Scope context_scope(env->context());
  Local<Object> process_object = env->process_object();
  USE(process_object->Set(env->context(), Latin1Internalized(env->isolate(), "_exiting"),
                          True(env->isolate())));

  const int code = ReadExitCode(env, 0);
  Local<Value> args[] = {Latin1Internalized(env->isolate(), "exit"),
                         Integer::New(env->isolate(), code)};
  USE(MakeCallback(env->isolate(), process_object, "emit", arraysize(args), args, {0, 0}));

  // Listeners may have changed the exit code; a code that cannot be read keeps the old one.
  return ReadExitCode(env, code);
}

void WaitForInspectorDisconnect(Environment* env) {
  if (!env->inspector_agent()->IsActive()) return;
  // Default dispositions, so that signals can still end the process while it waits.
  for (int nr = 1; nr < 32; nr += 1) {
    if (nr == SIGKILL || nr == SIGSTOP || nr == SIGPROF) continue;
    struct sigaction act;
    memset(&act, 0, sizeof(act));
    act.sa_handler = (nr == SIGPIPE) ? SIG_IGN : SIG_DFL;
    CHECK_EQ(0, sigaction(nr, &act, nullptr));
  }
  env->inspector_agent()->WaitForDisconnect();
}

namespace {

// Whether anything could watch the engine and the Environment go after the cleanup hooks and
// at-exit callbacks have run (worker threads are stopped by then): an addon's code, an
// inspector, a trace file still to be written, or the collector stress mode, whose runs are
// there to check that teardown too.
bool TeardownObservable(Environment* env) {
  if (AddonsLoaded() || env->inspector_agent()->IsActive() ||
      env->inspector_agent()->IsListening()) {
    return true;
  }
  {
    std::lock_guard<std::mutex> lock(per_process_opts_mutex);
    if (!per_process_opts->trace_event_categories.empty()) return true;
  }
  const char* stress = getenv("ZELK_GC_STRESS");
  return stress != nullptr && *stress != '\0' && strcmp(stress, "0") != 0;
}

int RunEventLoop(Environment* env) {
  SealHandleScope seal(env->isolate());
  env->performance_state()->Mark(performance::ZELK_PERFORMANCE_MILESTONE_LOOP_START, uv_hrtime());
  bool more;
  do {
    uv_run(env->event_loop(), UV_RUN_DEFAULT);
    v8_platform.Platform()->DrainBackgroundTasks(env->isolate());

    more = uv_loop_alive(env->event_loop());
    if (more) continue;
    RunBeforeExit(env);
    // beforeExit listeners may have scheduled more work.
    more = uv_loop_alive(env->event_loop());
  } while (more);
  env->performance_state()->Mark(performance::ZELK_PERFORMANCE_MILESTONE_LOOP_EXIT, uv_hrtime());
  return 0;
}

int StartInContext(Isolate* isolate, IsolateData* isolate_data,
                   const std::vector<std::string>& args,
                   const std::vector<std::string>& exec_args) {
  HandleScope handle_scope(isolate);
  // The built-in scripts of start-up run a few times each: not worth the engine's faster tiers.
  v8::zelk_ext::SetStartupMode(isolate, true);
  Local<Context> context = NewContext(isolate);
  // The main context runs nothing but built-in code while it is made.
  CHECK(!context.IsEmpty());
  Context::Scope context_scope(context);
  Environment env(isolate_data, context, v8_platform.GetTracingAgentWriter());
  env.Start(args, exec_args, v8_is_profiling);

  const std::string path = args.size() > 1 ? args[1] : "";
  CHECK(!env.inspector_agent()->IsListening());
  env.inspector_agent()->Start(path, env.options()->debug_options);
  // An inspector that was asked for but does not listen ends start-up.
  if (env.options()->debug_options->inspector_enabled && !env.inspector_agent()->IsListening()) {
    return kExitStartupFailure;
  }

  {
    // The bootstrap runs as the resource with async id 1; it drains no ticks itself.
    Environment::AsyncCallbackScope callback_scope(&env);
    env.async_hooks()->push_async_ids(1, 0);
    LoadEnvironment(&env);
    env.async_hooks()->pop_async_id(1);
  }
  {
    // The ticks the bootstrap queued, the start of the application among them, run before
    // the loop's first turn, so that what the application sets up (its beforeExit listeners
    // too) sees the loop from the start. An exception thrown there is an uncaught one.
    TryCatch try_catch(isolate);
    try_catch.SetVerbose(true);
    InternalCallbackScope drain(&env, Local<Object>(), {0, 0},
                                InternalCallbackScope::kAllowEmptyResource);
  }
  // Normally off already: the payload's code was the first script not built in.
  v8::zelk_ext::SetStartupMode(isolate, false);

  RunEventLoop(&env);

  // No more synchronous I/O warnings from here on.
  env.options()->trace_sync_io = false;

  const int exit_code = EmitExit(&env);

  WaitForInspectorDisconnect(&env);

  env.set_can_call_into_js(false);
  env.stop_sub_worker_contexts();
  uv_tty_reset_mode();
  env.RunCleanup();
  RunAtExit(&env);

  // Freeing the heap, the isolate and the engine shows nobody anything: leave as
  // process.reallyExit does. What script wrote is in its descriptors already (standard output
  // and error on pipes and files are blocking, and the loop ran until no write was pending).
  if (!TeardownObservable(&env)) exit(exit_code);

  v8_platform.Platform()->DrainBackgroundTasks(isolate);
  v8_platform.Platform()->CancelPendingDelayedTasks(isolate);

  return exit_code;
}

}  // namespace

int StartOnLoop(uv_loop_t* event_loop, const std::vector<std::string>& args,
                const std::vector<std::string>& exec_args) {
  std::unique_ptr<ArrayBufferAllocator, decltype(&FreeArrayBufferAllocator)> allocator(
      CreateArrayBufferAllocator(), &FreeArrayBufferAllocator);
  Isolate* const isolate = NewIsolate(allocator.get());
  if (isolate == nullptr) return kExitStartupFailure;
  // The engine counts executions only in scripts compiled while counting is on: for
  // ZELK_V8_COVERAGE it is on before the first one.
  if (getenv("ZELK_V8_COVERAGE") != nullptr) v8::zelk_ext::CountCoverageFromStart(isolate);

  {
    std::lock_guard<std::mutex> lock(zelk_isolate_mutex);
    CHECK_NULL(zelk_isolate);
    zelk_isolate = isolate;
  }

  int exit_code;
  {
    Locker locker(isolate);
    Isolate::Scope isolate_scope(isolate);
    HandleScope handle_scope(isolate);
    std::unique_ptr<IsolateData, decltype(&FreeIsolateData)> isolate_data(
        CreateIsolateData(isolate, event_loop, v8_platform.Platform(), allocator.get()),
        &FreeIsolateData);
    // --track-heap-objects takes effect once the engine has a heap profiler.
    exit_code = StartInContext(isolate, isolate_data.get(), args, exec_args);
  }

  {
    std::lock_guard<std::mutex> lock(zelk_isolate_mutex);
    CHECK_EQ(zelk_isolate, isolate);
    zelk_isolate = nullptr;
  }

  isolate->Dispose();
  return exit_code;
}

}  // namespace zelk
