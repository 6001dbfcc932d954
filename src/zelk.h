// The runtime's embedder interface: start-up, isolates, contexts, Environments and the
// platform, for the executable and for programs that embed the runtime.
#ifndef SRC_ZELK_H_
#define SRC_ZELK_H_

#include <string>
#include <vector>

#include "uv.h"
#include "v8-platform.h"
#include "v8.h"

namespace zelk {

// A pair of ids: the resource on whose behalf script runs and the one that caused it.
typedef double async_id;
struct async_context {
  ::zelk::async_id async_id;
  ::zelk::async_id trigger_async_id;
};

class ArrayBufferAllocator;
class Environment;
class IsolateData;
class MultiIsolatePlatform;

// The whole life of the process; returns its exit code.
int Start(int argc, char** argv);

// Reads the environment and the options. On return `argv` holds the program name and the
// non-option arguments, `exec_argv` the runtime options that were consumed.
void Init(std::vector<std::string>* argv, std::vector<std::string>* exec_argv);
// The same over C arrays; the caller's `argv` is overwritten with the remaining arguments
// and `*exec_argv` is a new array of copies of the consumed options.
void Init(int* argc, const char** argv, int* exec_argc, const char*** exec_argv);

ArrayBufferAllocator* CreateArrayBufferAllocator();
void FreeArrayBufferAllocator(ArrayBufferAllocator* allocator);

// Null when the engine cannot create an isolate.
v8::Isolate* NewIsolate(ArrayBufferAllocator* allocator);
// A context that has run the per-context script; empty when the engine fails.
v8::Local<v8::Context> NewContext(
    v8::Isolate* isolate,
    v8::Local<v8::ObjectTemplate> object_template = v8::Local<v8::ObjectTemplate>());

IsolateData* CreateIsolateData(v8::Isolate* isolate, uv_loop_t* loop,
                               MultiIsolatePlatform* platform = nullptr,
                               ArrayBufferAllocator* allocator = nullptr);
void FreeIsolateData(IsolateData* isolate_data);

Environment* CreateEnvironment(IsolateData* isolate_data, v8::Local<v8::Context> context, int argc,
                               const char* const* argv, int exec_argc,
                               const char* const* exec_argv);
void FreeEnvironment(Environment* env);

// The loop of the Environment of the isolate's current context; null when there is none.
uv_loop_t* GetCurrentEventLoop(v8::Isolate* isolate);

MultiIsolatePlatform* GetMainThreadMultiIsolatePlatform();
MultiIsolatePlatform* CreatePlatform(int thread_pool_size,
                                     v8::TracingController* tracing_controller);
void FreePlatform(MultiIsolatePlatform* platform);

// Cleanup hooks of the Environment of the isolate's current context; they run newest first
// when it is torn down.
void AddEnvironmentCleanupHook(v8::Isolate* isolate, void (*fun)(void* arg), void* arg);
void RemoveEnvironmentCleanupHook(v8::Isolate* isolate, void (*fun)(void* arg), void* arg);

// Callbacks run, in registration order, when the Environment exits.
void AtExit(void (*cb)(void* arg), void* arg = nullptr);
void AtExit(Environment* env, void (*cb)(void* arg), void* arg = nullptr);

// Calls into script on behalf of a resource: with its async context, the before and after
// hooks around the call and, at the outermost level, the microtask and tick queues after
// it. Empty when script threw or was not entered.
v8::MaybeLocal<v8::Value> MakeCallback(v8::Isolate* isolate, v8::Local<v8::Object> recv,
                                       v8::Local<v8::Function> callback, int argc,
                                       v8::Local<v8::Value>* argv, async_context asyncContext);
v8::MaybeLocal<v8::Value> MakeCallback(v8::Isolate* isolate, v8::Local<v8::Object> recv,
                                       const char* method, int argc, v8::Local<v8::Value>* argv,
                                       async_context asyncContext);
v8::MaybeLocal<v8::Value> MakeCallback(v8::Isolate* isolate, v8::Local<v8::Object> recv,
                                       v8::Local<v8::String> symbol, int argc,
                                       v8::Local<v8::Value>* argv, async_context asyncContext);
// The older forms, entered with the ids {0, 0}.
v8::Local<v8::Value> MakeCallback(v8::Isolate* isolate, v8::Local<v8::Object> recv,
                                  v8::Local<v8::Function> callback, int argc,
                                  v8::Local<v8::Value>* argv);
v8::Local<v8::Value> MakeCallback(v8::Isolate* isolate, v8::Local<v8::Object> recv,
                                  const char* method, int argc, v8::Local<v8::Value>* argv);
v8::Local<v8::Value> MakeCallback(v8::Isolate* isolate, v8::Local<v8::Object> recv,
                                  v8::Local<v8::String> symbol, int argc,
                                  v8::Local<v8::Value>* argv);

class InternalCallbackScope;

// Script called while it is open runs in the given async context.
class CallbackScope {
 public:
  CallbackScope(v8::Isolate* isolate, v8::Local<v8::Object> resource, async_context asyncContext);
  ~CallbackScope();
  CallbackScope(const CallbackScope&) = delete;
  CallbackScope& operator=(const CallbackScope&) = delete;

 private:
  InternalCallbackScope* private_;
  v8::TryCatch try_catch_;
};

// The ids of the Environment of the isolate's current context; -1 when there is none.
async_id AsyncHooksGetExecutionAsyncId(v8::Isolate* isolate);
async_id AsyncHooksGetTriggerAsyncId(v8::Isolate* isolate);

// Announces a resource created by an embedder; the result is passed to MakeCallback and
// to EmitAsyncDestroy.
async_context EmitAsyncInit(v8::Isolate* isolate, v8::Local<v8::Object> resource, const char* name,
                            async_id trigger_async_id = -1);
async_context EmitAsyncInit(v8::Isolate* isolate, v8::Local<v8::Object> resource,
                            v8::Local<v8::String> name, async_id trigger_async_id = -1);
void EmitAsyncDestroy(v8::Isolate* isolate, async_context asyncContext);

typedef void (*promise_hook_func)(v8::PromiseHookType type, v8::Local<v8::Promise> promise,
                                  v8::Local<v8::Value> parent, void* arg);
void AddPromiseHook(v8::Isolate* isolate, promise_hook_func fn, void* arg);

void RunAtExit(Environment* env);
void RunBeforeExit(Environment* env);
void EmitBeforeExit(Environment* env);
int EmitExit(Environment* env);

}  // namespace zelk

#endif  // SRC_ZELK_H_
