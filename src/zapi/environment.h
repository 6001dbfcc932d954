// What every Z-API function shares: the environment record behind zapi_env, the recording of
// statuses, the light and full frames around a function's work, the invocation frame around
// every call into addon code, and the queue on which finalizers wait for the loop.
#ifndef SRC_ZAPI_ENVIRONMENT_H_
#define SRC_ZAPI_ENVIRONMENT_H_

#include <cstring>

#include "core/env.h"
#include "core/util.h"
#include "uv.h"
#include "v8.h"
#include "zelk_api.h"

namespace zelk {
namespace zapi {

// A finalizer that the collector made due. Weak callbacks only queue these; they run on a
// later loop turn, where addon code may call script.
class DeferredFinalizer {
 public:
  virtual ~DeferredFinalizer() = default;
  // Calls the addon's finalizer; may delete this.
  virtual void RunFinalizer() = 0;

  // Linked into its environment's queue while it waits; deleting it takes it out.
  ListNode<DeferredFinalizer> queue_node_;
};

// Native memory the runtime made for an environment record (callback bundles, references that
// delete themselves or have a finalizer). The collector frees one with its script value;
// whatever is left when the environment is torn down is released with the record, since the
// engine runs no weak callbacks when the isolate is disposed.
class EnvTie {
 public:
  virtual ~EnvTie() = default;
  // At teardown, in a handle scope of the environment's context; may delete this.
  virtual void ReleaseAtTeardown() { delete this; }

  // Linked into its record's list while it lives; deleting it takes it out.
  ListNode<EnvTie> tie_node_;
};

}  // namespace zapi

template <>
struct ListTraits<zapi::EnvTie> {
  static ListNode<zapi::EnvTie>* node(zapi::EnvTie* tie) { return &tie->tie_node_; }
  static zapi::EnvTie* from(ListNode<zapi::EnvTie>* node) {
    return ContainerOf(&zapi::EnvTie::tie_node_, node);
  }
};

template <>
struct ListTraits<zapi::DeferredFinalizer> {
  static ListNode<zapi::DeferredFinalizer>* node(zapi::DeferredFinalizer* f) {
    return &f->queue_node_;
  }
  static zapi::DeferredFinalizer* from(ListNode<zapi::DeferredFinalizer>* node) {
    return ContainerOf(&zapi::DeferredFinalizer::queue_node_, node);
  }
};

}  // namespace zelk

// One per script context, shared by every addon loaded into it (see GetEnv).
struct zapi_env__ {
  zapi_env__(v8::Isolate* isolate, zelk::Environment* zelk_env);
  ~zapi_env__();
  zapi_env__(const zapi_env__&) = delete;
  zapi_env__& operator=(const zapi_env__&) = delete;

  v8::Isolate* const isolate;
  // The exception a full frame caught; while it is set, full frames refuse to run.
  v8::Global<v8::Value> last_exception;
  zapi_extended_error_info last_error;
  int open_handle_scopes = 0;
  int open_callback_scopes = 0;
  uv_loop_t* const loop;

  zelk::Environment* const zelk_env;
  zelk::IsolateData* const isolate_data;

  // While a prototype method of a zapi_define_class class runs: its receiver, which the
  // method's signature proved to be an instance of the class (see zapi_unwrap).
  zapi_value class_receiver = nullptr;

  // Queues a finalizer for the next loop turn.
  void EnqueueFinalizer(zelk::zapi::DeferredFinalizer* finalizer);
  // Hands the record memory to free at teardown if the collector has not freed it by then.
  void AddTie(zelk::zapi::EnvTie* tie) { ties_.PushBack(tie); }
  // Ties the record to the External under which the context's global keeps it: the record
  // goes when the global does.
  void BindToGlobal(v8::Local<v8::External> holder);

 private:
  static void DrainFinalizers(zelk::Environment* env, void* data);
  static void OnEnvironmentCleanup(void* data);
  static void ReleaseAfterCleanup(void* data);
  static void OnGlobalCollected(const v8::WeakCallbackInfo<zapi_env__>& info);
  void RunQueuedFinalizers();

  zelk::ListHead<zelk::zapi::DeferredFinalizer> finalizers_;
  zelk::ListHead<zelk::zapi::EnvTie> ties_;
  bool drain_scheduled_ = false;
  bool draining_ = false;
  // The Environment ran its cleanup: nothing runs on its loop any more.
  bool environment_gone_ = false;
  // The global died while a drain was due: the drain deletes the record.
  bool delete_after_drain_ = false;
  // The Environment's cleanup passed the record: a later pass frees it (ReleaseAfterCleanup).
  bool release_pending_ = false;
  v8::Global<v8::External> holder_;
};

namespace zelk {
namespace zapi {

// The record of a context, made on first use.
zapi_env GetEnv(v8::Local<v8::Context> context);

// ---------------------------------------------------------------------------
// Values across the interface: a zapi_value is the address of an engine handle's slot.

static_assert(sizeof(v8::Local<v8::Value>) == sizeof(zapi_value), "a handle is one pointer");

inline zapi_value JsValue(v8::Local<v8::Value> local) {
  return reinterpret_cast<zapi_value>(*local);
}

inline v8::Local<v8::Value> V8Value(zapi_value value) {
  v8::Local<v8::Value> local;
  std::memcpy(static_cast<void*>(&local), &value, sizeof(value));
  return local;
}

template <typename T>
inline v8::Local<T> V8Local(zapi_value value) {
  return V8Value(value).As<T>();
}

// ---------------------------------------------------------------------------
// Statuses. Every status but zapi_ok is recorded on the env before it is returned.
// (engine_reserved is null from the record's start and never set.)

inline zapi_status Record(zapi_env env, zapi_status status) {
  env->last_error.error_code = status;
  env->last_error.engine_error_code = 0;
  return status;
}

inline zapi_status Clear(zapi_env env) {
  return Record(env, zapi_ok);
}

// The full frame's try-catch: an exception caught while it is open becomes the env's pending
// exception when it closes.
class FullFrame {
 public:
  explicit FullFrame(zapi_env env) : env_(env), try_catch_(env->isolate) {}
  ~FullFrame() {
    // Termination has no exception to keep; it passes through.
    if (try_catch_.HasCaught() && !try_catch_.HasTerminated()) {
      env_->last_exception.Reset(env_->isolate, try_catch_.Exception());
    }
  }
  FullFrame(const FullFrame&) = delete;
  FullFrame& operator=(const FullFrame&) = delete;

  bool HasCaught() const { return try_catch_.HasCaught(); }
  // An engine operation that yielded nothing: an exception it threw is what the caller hears.
  zapi_status Fail(zapi_status status) {
    return Record(env_, try_catch_.HasCaught() ? zapi_pending_exception : status);
  }
  zapi_status Finish() {
    return try_catch_.HasCaught() ? Record(env_, zapi_pending_exception) : Clear(env_);
  }

 private:
  zapi_env env_;
  v8::TryCatch try_catch_;
};

// The frames. A light frame runs no script; a full frame may, and refuses to start while an
// exception is pending.
#define ZAPI_LIGHT_FRAME(env)  \
  do {                         \
    if ((env) == nullptr) {    \
      return zapi_invalid_arg; \
    }                          \
  } while (0)

#define ZAPI_FULL_FRAME(env)                                    \
  ZAPI_LIGHT_FRAME(env);                                        \
  if (!(env)->last_exception.IsEmpty()) {                       \
    return ::zelk::zapi::Record((env), zapi_pending_exception); \
  }                                                             \
  ::zelk::zapi::Clear(env);                                     \
  ::zelk::zapi::FullFrame zapi_full_frame(env)

// The full frame of a function whose engine work cannot run script (private keys, internal
// fields): it refuses while an exception is pending like every full frame, and needs no
// try-catch, which would cost more than the work.
#define ZAPI_SCRIPTLESS_FULL_FRAME(env)                         \
  ZAPI_LIGHT_FRAME(env);                                        \
  if (!(env)->last_exception.IsEmpty()) {                       \
    return ::zelk::zapi::Record((env), zapi_pending_exception); \
  }                                                             \
  ::zelk::zapi::Clear(env)

// The full frame's end: a caught exception turns success into zapi_pending_exception.
#define ZAPI_FULL_FRAME_END(env) return zapi_full_frame.Finish()

// A required pointer argument.
#define ZAPI_REQUIRE(env, arg)                              \
  do {                                                      \
    if ((arg) == nullptr) {                                 \
      return ::zelk::zapi::Record((env), zapi_invalid_arg); \
    }                                                       \
  } while (0)

#define ZAPI_EXPECT(env, condition, status)         \
  do {                                              \
    if (!(condition)) {                             \
      return ::zelk::zapi::Record((env), (status)); \
    }                                               \
  } while (0)

// An engine result that must be there; empty records `status`.
#define ZAPI_TO_LOCAL(env, out, maybe, status) ZAPI_EXPECT((env), (maybe).ToLocal(&(out)), (status))

// The same inside a full frame, where an operation that threw reports the pending exception.
#define ZAPI_FULL_EXPECT(condition, status) \
  do {                                      \
    if (!(condition)) {                     \
      return zapi_full_frame.Fail(status);  \
    }                                       \
  } while (0)
#define ZAPI_FULL_TO_LOCAL(out, maybe, status) ZAPI_FULL_EXPECT((maybe).ToLocal(&(out)), (status))

// An argument converted to an object in the current context.
#define ZAPI_OBJECT_ARG(env, context, out, value) \
  ZAPI_REQUIRE((env), (value));                   \
  ZAPI_TO_LOCAL((env), (out), ::zelk::zapi::V8Value(value)->ToObject(context), zapi_object_expected)

// The type tests (zapi_is_array and its siblings): a light frame around one engine test.
inline zapi_status TestValue(zapi_env env, zapi_value value, bool* result,
                             bool (v8::Value::*test)() const) {
  ZAPI_LIGHT_FRAME(env);
  ZAPI_REQUIRE(env, value);
  ZAPI_REQUIRE(env, result);
  *result = ((*V8Value(value))->*test)();
  return Clear(env);
}

// The resource object and resource name that async work, async contexts and thread-safe
// functions take: the given value as an object (or a new plain object) and the name as a
// string; a null name is refused.
zapi_status AsyncResourceArgs(zapi_env env, zapi_value resource, zapi_value name,
                              v8::Local<v8::Object>* resource_out, v8::Local<v8::String>* name_out);

// ---------------------------------------------------------------------------
// The invocation frame: every call from the runtime into addon code. The addon must come back
// with the scopes it opened closed; an exception it left pending is handed back.

struct ScopeCounts {
  int handle_scopes;
  int callback_scopes;
};

inline ScopeCounts SaveScopeCounts(zapi_env env) {
  return {env->open_handle_scopes, env->open_callback_scopes};
}

#define ZAPI_CHECK_SCOPE_COUNTS(env, saved, env_text)                                     \
  do {                                                                                    \
    CHECK_WITH_MSG((env)->open_handle_scopes == (saved).handle_scopes,                    \
                   "(((" env_text "))->open_handle_scopes) == (open_handle_scopes)");     \
    CHECK_WITH_MSG((env)->open_callback_scopes == (saved).callback_scopes,                \
                   "(((" env_text "))->open_callback_scopes) == (open_callback_scopes)"); \
  } while (0)

// The pending exception as a local handle, taken off the env; empty when there is none.
inline v8::Local<v8::Value> TakePendingException(zapi_env env) {
  if (env->last_exception.IsEmpty()) return v8::Local<v8::Value>();
  v8::Local<v8::Value> exception = env->last_exception.Get(env->isolate);
  env->last_exception.Reset();
  return exception;
}

// Runs `call` (the addon code) in the invocation frame; returns the exception it left.
template <typename Call>
inline v8::Local<v8::Value> CallIntoAddon(zapi_env env, Call&& call) {
  const ScopeCounts saved = SaveScopeCounts(env);
  Clear(env);
  call();
  ZAPI_CHECK_SCOPE_COUNTS(env, saved, "env");
  return TakePendingException(env);
}

// The same, throwing the exception the addon left into the engine.
template <typename Call>
inline void CallIntoAddonAndRethrow(zapi_env env, Call&& call) {
  v8::Local<v8::Value> exception = CallIntoAddon(env, call);
  if (!exception.IsEmpty()) env->isolate->ThrowException(exception);
}

// Hands an exception that no script frame can catch (a finalizer's, an async completion's) to
// the runtime's uncaught-exception handling.
void ReportUncaught(zapi_env env, v8::Local<v8::Value> exception);

// Calls a finalizer on the loop thread, in a handle scope and the invocation frame.
void CallFinalizer(zapi_env env, zapi_finalize cb, void* data, void* hint);

}  // namespace zapi
}  // namespace zelk

#endif  // SRC_ZAPI_ENVIRONMENT_H_
