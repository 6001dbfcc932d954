// Handle scopes, callback scopes and async contexts an addon opens itself, calls into script
// with an async context, and the pending exception.
#include "core/env-inl.h"
#include "zapi/environment.h"
#include "zelk.h"

using v8::Context;
using v8::Function;
using v8::Isolate;
using v8::Local;
using v8::MaybeLocal;
using v8::Object;
using v8::String;
using v8::Value;
using zelk::zapi::Clear;
using zelk::zapi::JsValue;
using zelk::zapi::Record;
using zelk::zapi::V8Value;

// Gives an addon engine scopes that outlive one C++ block, async ids to run callbacks under, and
// access to the pending exception. An open call allocates a small struct around the engine's scope
// and hands out its pointer; the matching close call deletes it, and the destructor does the real
// closing. Two counters in the environment, one for handle scopes and one for callback scopes, let
// a close be refused when nothing is open. A context from zapi_async_init can serve
// zapi_open_callback_scope and zapi_make_callback until zapi_async_destroy frees it.
struct zapi_handle_scope__ {
  explicit zapi_handle_scope__(Isolate* isolate) : scope(isolate) {}
  // V8 forbids creating a HandleScope with new, so it is held as a member of a struct that can
  // live on the heap.
  v8::HandleScope scope;
};

struct zapi_escapable_handle_scope__ {
  explicit zapi_escapable_handle_scope__(Isolate* isolate) : scope(isolate) {}
  v8::EscapableHandleScope scope;
  // Set by the first zapi_escape_handle on this scope and not reset, so a scope lets out one value
  // at most.
  bool escape_called = false;
};

struct zapi_callback_scope__ {
  zapi_callback_scope__(Isolate* isolate, Local<Object> resource, zelk::async_context context)
      : scope(isolate, resource, context) {}
  zelk::CallbackScope scope;
};

struct zapi_async_context__ {
  zelk::async_context context;
};

namespace {

// Scope is deduced from the handle type the caller passes, so one body serves plain and escapable
// scopes; both structs take just the isolate.
template <typename Scope>
zapi_status OpenScope(zapi_env env, Scope** result) {
  ZAPI_LIGHT_FRAME(env);
  ZAPI_REQUIRE(env, result);
  *result = new Scope(env->isolate);
  env->open_handle_scopes++;
  return Clear(env);
}

// Both kinds of handle scope share one counter: with a plain and an escapable scope open it is 2,
// and closing either makes it 1. The counter knows how many are open, not which, so the caller
// must close them in reverse order of opening, as V8 requires.
template <typename Scope>
zapi_status CloseScope(zapi_env env, Scope* scope) {
  ZAPI_LIGHT_FRAME(env);
  ZAPI_REQUIRE(env, scope);
  // A mismatch leaves the last error as it was.
  if (env->open_handle_scopes == 0) return zapi_handle_scope_mismatch;
  env->open_handle_scopes--;
  // Handles created since the scope was opened become invalid here, except a value that was
  // escaped.
  delete scope;
  return Clear(env);
}

}  // namespace

extern "C" {

zapi_status zapi_open_handle_scope(zapi_env env, zapi_handle_scope* result) {
  return OpenScope(env, result);
}

zapi_status zapi_close_handle_scope(zapi_env env, zapi_handle_scope scope) {
  return CloseScope(env, scope);
}

zapi_status zapi_open_escapable_handle_scope(zapi_env env, zapi_escapable_handle_scope* result) {
  return OpenScope(env, result);
}

zapi_status zapi_close_escapable_handle_scope(zapi_env env, zapi_escapable_handle_scope scope) {
  return CloseScope(env, scope);
}

zapi_status zapi_escape_handle(zapi_env env, zapi_escapable_handle_scope scope, zapi_value escapee,
                               zapi_value* result) {
  ZAPI_LIGHT_FRAME(env);
  ZAPI_REQUIRE(env, scope);
  ZAPI_REQUIRE(env, escapee);
  ZAPI_REQUIRE(env, result);
  // V8 aborts the process on a second Escape from one scope, so the flag turns that into a status
  // first.
  ZAPI_EXPECT(env, !scope->escape_called, zapi_escape_called_twice);
  scope->escape_called = true;
  *result = JsValue(scope->scope.Escape(V8Value(escapee)));
  return Clear(env);
}

zapi_status zapi_open_callback_scope(zapi_env env, zapi_value resource_object,
                                     zapi_async_context context, zapi_callback_scope* result) {
  ZAPI_LIGHT_FRAME(env);
  ZAPI_REQUIRE(env, result);
  Local<Context> current = env->isolate->GetCurrentContext();
  Local<Object> resource;
  ZAPI_OBJECT_ARG(env, current, resource, resource_object);
  ZAPI_REQUIRE(env, context);
  *result = new zapi_callback_scope__(env->isolate, resource, context->context);
  env->open_callback_scopes++;
  return Clear(env);
}

zapi_status zapi_close_callback_scope(zapi_env env, zapi_callback_scope scope) {
  ZAPI_LIGHT_FRAME(env);
  ZAPI_REQUIRE(env, scope);
  // Returned directly, without Record, as in CloseScope.
  if (env->open_callback_scopes == 0) return zapi_callback_scope_mismatch;
  env->open_callback_scopes--;
  // Its destructor runs the after hooks and, outermost, the microtask and tick queues.
  delete scope;
  return Clear(env);
}

zapi_status zapi_async_init(zapi_env env, zapi_value async_resource, zapi_value async_resource_name,
                            zapi_async_context* result) {
  ZAPI_LIGHT_FRAME(env);
  ZAPI_REQUIRE(env, async_resource_name);
  ZAPI_REQUIRE(env, result);
  Local<Object> resource;
  Local<String> name;
  zapi_status status =
      zelk::zapi::AsyncResourceArgs(env, async_resource, async_resource_name, &resource, &name);
  // The helper's status is passed on unchanged, and nothing has been allocated yet.
  if (status != zapi_ok) return status;
  *result = new zapi_async_context__{zelk::EmitAsyncInit(env->isolate, resource, name, -1)};
  return Clear(env);
}

// The ids are read for the destroy event before the memory goes. The handle dangles afterwards and
// must not be passed to a later call.
zapi_status zapi_async_destroy(zapi_env env, zapi_async_context async_context) {
  ZAPI_LIGHT_FRAME(env);
  ZAPI_REQUIRE(env, async_context);
  zelk::EmitAsyncDestroy(env->isolate, async_context->context);
  delete async_context;
  return Clear(env);
}

zapi_status zapi_make_callback(zapi_env env, zapi_async_context async_context, zapi_value recv,
                               zapi_value func, size_t argc, const zapi_value* argv,
                               zapi_value* result) {
  ZAPI_FULL_FRAME(env);
  ZAPI_REQUIRE(env, recv);
  ZAPI_REQUIRE(env, func);
  // A null argv is accepted only together with a zero argc.
  ZAPI_EXPECT(env, argc == 0 || argv != nullptr, zapi_invalid_arg);
  Isolate* isolate = env->isolate;
  Local<Context> context = isolate->GetCurrentContext();
  Local<Object> receiver;
  ZAPI_OBJECT_ARG(env, context, receiver, recv);
  Local<Value> f = V8Value(func);
  ZAPI_EXPECT(env, f->IsFunction(), zapi_invalid_arg);
  // The async context is optional here, unlike in zapi_open_callback_scope; without one the call
  // runs with both ids zero.
  const zelk::async_context ids =
      async_context == nullptr ? zelk::async_context{0, 0} : async_context->context;
  // The cast reads the argv array in place as Local<Value>, which relies on a zapi_value having
  // the same size and representation as a Local.
  MaybeLocal<Value> returned =
      zelk::MakeCallback(isolate, receiver, f.As<Function>(), static_cast<int>(argc),
                         reinterpret_cast<Local<Value>*>(const_cast<zapi_value*>(argv)), ids);
  Local<Value> value;
  ZAPI_FULL_EXPECT(returned.ToLocal(&value), zapi_generic_failure);
  // A caller that does not need the return value may pass a null result.
  if (result != nullptr) *result = JsValue(value);
  ZAPI_FULL_FRAME_END(env);
}

zapi_status zapi_is_exception_pending(zapi_env env, bool* result) {
  ZAPI_LIGHT_FRAME(env);
  ZAPI_REQUIRE(env, result);
  *result = !env->last_exception.IsEmpty();
  return Clear(env);
}

// With nothing pending the result is undefined. Script can also throw undefined, so call
// zapi_is_exception_pending first where the difference matters.
zapi_status zapi_get_and_clear_last_exception(zapi_env env, zapi_value* result) {
  ZAPI_LIGHT_FRAME(env);
  ZAPI_REQUIRE(env, result);
  Local<Value> exception = zelk::zapi::TakePendingException(env);
  *result = JsValue(exception.IsEmpty() ? Local<Value>(v8::Undefined(env->isolate)) : exception);
  return Clear(env);
}

}  // extern "C"
