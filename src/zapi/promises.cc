// Promises an addon settles later through a deferred, and scripts run from a string.
#include "zapi/environment.h"

using v8::Context;
using v8::Local;
using v8::Promise;
using v8::Script;
using v8::String;
using v8::Value;
using zelk::zapi::Clear;
using zelk::zapi::JsValue;
using zelk::zapi::V8Value;

// Heap-allocated by zapi_create_promise and owned by the addon until Conclude deletes it. The
// Global keeps the resolver alive between calls, when no local handle does; a deferred that is not
// settled keeps both its memory and its resolver.
struct zapi_deferred__ {
  v8::Global<Promise::Resolver> resolver;
};

namespace {

// Settles the promise and frees the deferred either way: a deferred is settled once.
zapi_status Conclude(zapi_env env, zapi_deferred deferred, zapi_value value, bool resolve) {
  ZAPI_FULL_FRAME(env);
  ZAPI_REQUIRE(env, deferred);
  // Checked before anything is freed, so a call refused for a null value leaves the deferred
  // usable.
  ZAPI_REQUIRE(env, value);
  Local<Context> context = env->isolate->GetCurrentContext();
  // The local handle keeps the resolver alive past the delete. Freeing comes before settling, so a
  // failed settlement can't skip it, and the caller must not use the deferred again even then.
  Local<Promise::Resolver> resolver = deferred->resolver.Get(env->isolate);
  delete deferred;
  v8::Maybe<bool> settled = resolve ? resolver->Resolve(context, V8Value(value))
                                    : resolver->Reject(context, V8Value(value));
  ZAPI_FULL_EXPECT(settled.FromMaybe(false), zapi_generic_failure);
  ZAPI_FULL_FRAME_END(env);
}

}  // namespace

extern "C" {

zapi_status zapi_create_promise(zapi_env env, zapi_deferred* deferred, zapi_value* promise) {
  ZAPI_FULL_FRAME(env);
  ZAPI_REQUIRE(env, deferred);
  ZAPI_REQUIRE(env, promise);
  Local<Promise::Resolver> resolver;
  ZAPI_FULL_TO_LOCAL(resolver, Promise::Resolver::New(env->isolate->GetCurrentContext()),
                     zapi_generic_failure);
  *deferred = new zapi_deferred__{v8::Global<Promise::Resolver>(env->isolate, resolver)};
  *promise = JsValue(resolver->GetPromise());
  ZAPI_FULL_FRAME_END(env);
}

// Resolving is not always fulfilling: given another promise or a thenable, the promise follows
// that one's outcome. A rejection takes its value as it is.
zapi_status zapi_resolve_deferred(zapi_env env, zapi_deferred deferred, zapi_value resolution) {
  return Conclude(env, deferred, resolution, true);
}

zapi_status zapi_reject_deferred(zapi_env env, zapi_deferred deferred, zapi_value rejection) {
  return Conclude(env, deferred, rejection, false);
}

// True for native promises only; an object that merely has a `then` method answers false.
zapi_status zapi_is_promise(zapi_env env, zapi_value value, bool* is_promise) {
  return zelk::zapi::TestValue(env, value, is_promise, &Value::IsPromise);
}

zapi_status zapi_run_script(zapi_env env, zapi_value script, zapi_value* result) {
  ZAPI_FULL_FRAME(env);
  ZAPI_REQUIRE(env, script);
  ZAPI_REQUIRE(env, result);
  Local<Value> source = V8Value(script);
  // No conversion is made: a String object or a number is refused.
  ZAPI_EXPECT(env, source->IsString(), zapi_string_expected);
  Local<Context> context = env->isolate->GetCurrentContext();
  // A syntax or runtime error stays as the pending exception behind the failure.
  Local<Script> compiled;
  ZAPI_EXPECT(env, Script::Compile(context, source.As<String>()).ToLocal(&compiled),
              zapi_generic_failure);
  Local<Value> completion;
  // The completion value is that of the last expression statement, so "1; 2" gives 2.
  ZAPI_EXPECT(env, compiled->Run(context).ToLocal(&completion), zapi_generic_failure);
  *result = JsValue(completion);
  ZAPI_FULL_FRAME_END(env);
}

}  // extern "C"
