// The runtime's embedder interface: start-up, isolates, contexts, Environments and the
// platform, for the executable and for programs that embed the runtime.
#ifndef SRC_ZELK_H_
#define SRC_ZELK_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "uv.h"
#include "v8-platform.h"
#include "v8.h"
#include "zelk_version.h"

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

// What the runtime needs of the platform beyond the engine's interface.
class MultiIsolatePlatform : public v8::Platform {
 public:
  ~MultiIsolatePlatform() override = default;
  // Runs the pending foreground tasks of the isolate; true when any work was done.
  virtual bool FlushForegroundTasks(v8::Isolate* isolate) = 0;
  // Returns once no background task is outstanding and no foreground work is left.
  virtual void DrainBackgroundTasks(v8::Isolate* isolate) = 0;
  virtual void CancelPendingDelayedTasks(v8::Isolate* isolate) = 0;

  // Foreground tasks of the isolate run on `loop`'s thread.
  virtual void RegisterIsolate(v8::Isolate* isolate, uv_loop_t* loop) = 0;
  virtual void UnregisterIsolate(v8::Isolate* isolate) = 0;
};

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

// ---------------------------------------------------------------------------
// Text encodings of bytes. The numbers are shared with script (the string decoder's state).

enum encoding { ASCII, UTF8, BASE64, UCS2, BINARY, HEX, BUFFER, LATIN1 = BINARY };

// The encoding named by `name` (case-insensitive), or `default_encoding`.
enum encoding ParseEncoding(const char* name, enum encoding default_encoding);
// As above for a script value; anything but a string gives `default_encoding`.
enum encoding ParseEncoding(v8::Isolate* isolate, v8::Local<v8::Value> encoding_v,
                            enum encoding default_encoding);

// Bytes as a string in `encoding` (a Buffer copy for BUFFER; UCS2 takes the form below).
// The caller keeps within the engine's limits: a result that cannot be made is fatal.
v8::Local<v8::Value> Encode(v8::Isolate* isolate, const char* buf, size_t len,
                            enum encoding encoding = LATIN1);
// UTF-16 code units as a string.
v8::Local<v8::Value> Encode(v8::Isolate* isolate, const uint16_t* buf, size_t len);
// The bytes `value` takes in `encoding`, or -1 when it cannot be read as a string.
ssize_t DecodeBytes(v8::Isolate* isolate, v8::Local<v8::Value> value,
                    enum encoding encoding = LATIN1);
// Writes those bytes into `buf`; the bytes written, or -1 as above.
ssize_t DecodeWrite(v8::Isolate* isolate, char* buf, size_t buflen, v8::Local<v8::Value> value,
                    enum encoding encoding = LATIN1);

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

// ---------------------------------------------------------------------------
// Native bindings and addons. Every binding, built in or loaded from a shared library,
// announces itself with one record handed to zelk_module_register.

typedef void (*addon_register_func)(v8::Local<v8::Object> exports, v8::Local<v8::Value> module,
                                    void* priv);
typedef void (*addon_context_register_func)(v8::Local<v8::Object> exports,
                                            v8::Local<v8::Value> module,
                                            v8::Local<v8::Context> context, void* priv);

// Shared with separately compiled addons: field order and layout are fixed.
struct zelk_module {
  int zm_version;  // 64 for this interface, -1 for the stable Z-API
  unsigned int zm_flags;
  void* zm_dso_handle;
  const char* zm_filename;
  addon_register_func zm_register_func;
  addon_context_register_func zm_context_register_func;
  const char* zm_modname;
  void* zm_priv;
  struct zelk_module* zm_link;
};

}  // namespace zelk

extern "C" __attribute__((visibility("default"))) void zelk_module_register(void* mod);

// The record of an addon, registered from a static constructor while the library opens.
#define ZELK_MODULE_X(modname, regfunc, ctxfunc, priv, flags)              \
  extern "C" {                                                             \
  static ::zelk::zelk_module _zelk_module_record = {                       \
      ZELK_MODULE_VERSION,     flags, nullptr, __FILE__, regfunc, ctxfunc, \
      ZELK_STRINGIFY(modname), priv,  nullptr};                            \
  static void _zelk_register_##modname(void) __attribute__((constructor)); \
  static void _zelk_register_##modname(void) {                             \
    zelk_module_register(&_zelk_module_record);                            \
  }                                                                        \
  }

#define ZELK_MODULE(modname, regfunc) ZELK_MODULE_X(modname, regfunc, nullptr, nullptr, 0)
#define ZELK_MODULE_CONTEXT_AWARE(modname, regfunc) \
  ZELK_MODULE_X(modname, nullptr, regfunc, nullptr, 0)

namespace zelk {

void RunAtExit(Environment* env);
void RunBeforeExit(Environment* env);
void EmitBeforeExit(Environment* env);
int EmitExit(Environment* env);

}  // namespace zelk

#endif  // SRC_ZELK_H_
