// The embedder interface: allocators, isolates, contexts, isolate data, Environments and
// platforms, created and released in the order the runtime itself uses.
#include <cstdlib>

#include "binding/javascript.h"
#include "core/env-inl.h"
#include "core/internals.h"
#include "core/util.h"
#include "errors/errors.h"
#include "start/platform.h"
#include "zelk-engine-memory.h"
#include "zelk.h"

namespace zelk {

using v8::Context;
using v8::HandleScope;
using v8::Isolate;
using v8::Local;
using v8::MaybeLocal;
using v8::Object;
using v8::ObjectTemplate;
using v8::Script;
using v8::String;
using v8::Value;

// ---------------------------------------------------------------------------
// The array-buffer allocator

void* ArrayBufferAllocator::Allocate(size_t size) {
  // Either the allocator's own field or the process-wide flag is enough to get zeroed memory. A
  // size of 0 is raised to 1 because calloc(0) may return null, which would look like a failed
  // allocation.
  if (zero_fill_field_ || zero_fill_all_buffers) return calloc(size > 0 ? size : 1, 1);
  return UncheckedMalloc<char>(size);
}

// Neither zero-fill switch is consulted here, so the caller must write the bytes before reading
// them.
void* ArrayBufferAllocator::AllocateUninitialized(size_t size) {
  return UncheckedMalloc<char>(size);
}

void ArrayBufferAllocator::Free(void* data, size_t length) {
  free(data);
}

ArrayBufferAllocator* CreateArrayBufferAllocator() {
  return new ArrayBufferAllocator();
}

// The isolate holds only a raw pointer to its allocator, and CreateIsolateData passes on a pointer
// into it, so this comes after both are gone.
void FreeArrayBufferAllocator(ArrayBufferAllocator* allocator) {
  delete allocator;
}

// ---------------------------------------------------------------------------
// Isolates and contexts

namespace {

// With no Environment the answer is false. A scope counter above zero also suppresses the abort,
// even while the toggle is 1.
bool ShouldAbortOnUncaughtException(Isolate* isolate) {
  HandleScope scope(isolate);
  Environment* env = Environment::GetCurrent(isolate);
  // A worker's Environment never aborts: its parent hears of the exception instead.
  return env != nullptr && (env->is_main_thread() || env->options()->abort_on_uncaught_exception) &&
         env->should_abort_on_uncaught_toggle()[0] != 0 &&
         env->should_not_abort_scope_counter() <= 0;
}

// Reads the slot that NewContext sets to true. A context whose slot is undefined may still
// compile; any value other than undefined or true, such as false, refuses.
bool AllowWasmCodeGenerationCallback(Local<Context> context, Local<String>) {
  Local<Value> wasm_code_gen = context->GetEmbedderData(Environment::kAllowWasmCodeGeneration);
  return wasm_code_gen->IsUndefined() || wasm_code_gen->IsTrue();
}

}  // namespace

Isolate* NewIsolate(ArrayBufferAllocator* allocator) {
  Isolate::CreateParams params;
  params.array_buffer_allocator = allocator;

  Isolate* isolate = Isolate::New(params);
  // No callbacks are installed on this path, so callers must test for null before using the
  // isolate.
  if (isolate == nullptr) return nullptr;
  // Allocate and Free above are malloc and free.
  v8::zelk_ext::SetAllocatorUsesMalloc(isolate);

  isolate->AddMessageListener(OnMessage);
  isolate->SetAbortOnUncaughtExceptionCallback(ShouldAbortOnUncaughtException);
  // The runtime runs the microtask queue itself, at the end of each outermost callback.
  isolate->SetMicrotasksPolicy(v8::MicrotasksPolicy::kExplicit);
  isolate->SetFatalErrorHandler(OnFatalError);
  isolate->SetAllowWasmCodeGenerationCallback(AllowWasmCodeGenerationCallback);

  return isolate;
}

Local<Context> NewContext(Isolate* isolate, Local<ObjectTemplate> object_template) {
  Local<Context> context = Context::New(isolate, nullptr, object_template);
  if (context.IsEmpty()) return context;

  // Opened only after the context exists, so the context's handle belongs to the caller's scope
  // and stays valid on return. The caller therefore needs a HandleScope of its own.
  HandleScope handle_scope(isolate);
  context->SetEmbedderData(Environment::kAllowWasmCodeGeneration, v8::True(isolate));

  {
    Context::Scope context_scope(context);
    // The per-context script is built in, so it fails only when the engine runs out of room
    // (a context made deep in a recursion): the context is then unusable and none is given.
    Local<String> per_context = ZelkPerContextSource(isolate);
    v8::ScriptCompiler::Source per_context_src(per_context, nullptr);
    Local<Script> s;
    // Run is reached only if compiling gave a script; an empty result from either step means
    // failure.
    if (!v8::ScriptCompiler::Compile(context, &per_context_src).ToLocal(&s) ||
        s->Run(context).IsEmpty()) {
      return Local<Context>();
    }
  }

  return context;
}

// ---------------------------------------------------------------------------
// Isolate data and Environments

IsolateData* CreateIsolateData(Isolate* isolate, uv_loop_t* loop, MultiIsolatePlatform* platform,
                               ArrayBufferAllocator* allocator) {
  // Without an allocator, the isolate data gets null in place of the pointer to the zero-fill
  // field.
  return new IsolateData(isolate, loop, platform,
                         allocator != nullptr ? allocator->zero_fill_field() : nullptr);
}

void FreeIsolateData(IsolateData* isolate_data) {
  delete isolate_data;
}

Environment* CreateEnvironment(IsolateData* isolate_data, Local<Context> context, int argc,
                               const char* const* argv, int exec_argc,
                               const char* const* exec_argv) {
  Isolate* isolate = context->GetIsolate();
  HandleScope handle_scope(isolate);
  Context::Scope context_scope(context);
  // The arguments are copied into strings: an argc of 2 takes argv[0] and argv[1], and a count of
  // 0 gives an empty list.
  std::vector<std::string> args(argv, argv + argc);
  std::vector<std::string> exec_args(exec_argv, exec_argv + exec_argc);
  Environment* env = new Environment(isolate_data, context, v8_platform.GetTracingAgentWriter());
  env->Start(args, exec_args, v8_is_profiling);
  return env;
}

void FreeEnvironment(Environment* env) {
  // Cleanup runs while the Environment is still whole; deleting first would leave nothing to run
  // it on.
  env->RunCleanup();
  delete env;
}

// Gives null when the isolate has no current Environment, whereas the cleanup-hook functions below
// end the process.
uv_loop_t* GetCurrentEventLoop(Isolate* isolate) {
  HandleScope handle_scope(isolate);
  Environment* env = Environment::GetCurrent(isolate);
  return env == nullptr ? nullptr : env->event_loop();
}

void AddEnvironmentCleanupHook(Isolate* isolate, void (*fun)(void* arg), void* arg) {
  Environment* env = Environment::GetCurrent(isolate);
  CHECK_NOT_NULL(env);
  env->AddCleanupHook(fun, arg);
}

// Takes the function and argument together, so pass the same pair that was added.
void RemoveEnvironmentCleanupHook(Isolate* isolate, void (*fun)(void* arg), void* arg) {
  Environment* env = Environment::GetCurrent(isolate);
  CHECK_NOT_NULL(env);
  env->RemoveCleanupHook(fun, arg);
}

// Works on the calling thread's Environment; on a thread without one, the check in the overload
// below ends the process.
void AtExit(void (*cb)(void* arg), void* arg) {
  AtExit(Environment::GetThreadLocalEnv(), cb, arg);
}

void AtExit(Environment* env, void (*cb)(void* arg), void* arg) {
  CHECK_NOT_NULL(env);
  env->AtExit(cb, arg);
}

// ---------------------------------------------------------------------------
// Platforms

MultiIsolatePlatform* GetMainThreadMultiIsolatePlatform() {
  return v8_platform.Platform();
}

// Returns once the pool's threads have started. A size of 0 still gives one worker, and 5000 is
// cut to 1024. With a null tracing controller the platform makes and owns one.
MultiIsolatePlatform* CreatePlatform(int thread_pool_size,
                                     v8::TracingController* tracing_controller) {
  return new ZelkPlatform(thread_pool_size, tracing_controller);
}

// The destructor stops and joins the pool, dropping background tasks still queued, then flushes
// and closes the queues of isolates still registered. Their event loops must therefore still
// exist.
void FreePlatform(MultiIsolatePlatform* platform) {
  delete platform;
}

}  // namespace zelk
