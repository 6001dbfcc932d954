// The "util" binding: what only the engine knows about a value (hidden properties, a promise's
// state, a proxy's parts, collection entries without running an iterator), a conversion to
// text that runs no script, the environment look-up that respects changed credentials, and a
// call with a cleanup that keeps the place of the callee's throw.
#include <string>

#include "binding/binding.h"
#include "core/env-inl.h"
#include "core/internals.h"
#include "core/util.h"
#include "vm/watchdog.h"
#include "zelk-engine-contexts.h"

namespace zelk {
namespace util {

using v8::Array;
using v8::Context;
using v8::FunctionCallbackInfo;
using v8::Integer;
using v8::Isolate;
using v8::KeyCollectionMode;
using v8::Local;
using v8::MaybeLocal;
using v8::Object;
using v8::Private;
using v8::Promise;
using v8::PropertyAttribute;
using v8::PropertyFilter;
using v8::Proxy;
using v8::String;
using v8::Value;

namespace {

// The private symbols that script may read and write, by the index the binding exports.
#define HIDDEN_VALUES(V)               \
  V(alpn_buffer_private_symbol)        \
  V(arrow_message_private_symbol)      \
  V(contextify_context_private_symbol) \
  V(contextify_global_private_symbol)  \
  V(decorated_private_symbol)          \
  V(zapi_env)                          \
  V(zapi_wrapper)                      \
  V(sab_lifetimepartner_symbol)

// How many numbers the os module's native fillers push onto an array at once.
constexpr int kPushValToArrayMax = 8;

Local<Private> IndexToPrivateSymbol(Environment* env, uint32_t index) {
#define V(name) &Environment::name,
  Local<Private> (Environment::*const methods[])() const = {HIDDEN_VALUES(V)};
#undef V
  CHECK_LT(index, arraysize(methods));
  return (env->*methods[index])();
}

void GetHiddenValue(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  CHECK(args[0]->IsObject());
  CHECK(args[1]->IsUint32());
  Local<Object> obj = args[0].As<Object>();
  uint32_t index = args[1].As<v8::Uint32>()->Value();
  Local<Value> value;
  if (obj->GetPrivate(env->context(), IndexToPrivateSymbol(env, index)).ToLocal(&value))
    args.GetReturnValue().Set(value);
}

void SetHiddenValue(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  CHECK(args[0]->IsObject());
  CHECK(args[1]->IsUint32());
  Local<Object> obj = args[0].As<Object>();
  uint32_t index = args[1].As<v8::Uint32>()->Value();
  bool ok = false;
  if (obj->SetPrivate(env->context(), IndexToPrivateSymbol(env, index), args[2]).To(&ok))
    args.GetReturnValue().Set(ok);
}

// [state, result]; the result stays a hole while the promise is pending.
void GetPromiseDetails(const FunctionCallbackInfo<Value>& args) {
  if (!args[0]->IsPromise()) return;
  Environment* env = Environment::GetCurrent(args);
  Isolate* isolate = env->isolate();
  Local<Promise> promise = args[0].As<Promise>();
  Local<Array> details = Array::New(isolate, 2);
  Promise::PromiseState state = promise->State();
  if (details->Set(env->context(), 0, Integer::New(isolate, state)).IsNothing()) return;
  if (state != Promise::kPending && details->Set(env->context(), 1, promise->Result()).IsNothing())
    return;
  args.GetReturnValue().Set(details);
}

void GetProxyDetails(const FunctionCallbackInfo<Value>& args) {
  if (!args[0]->IsProxy()) return;
  Local<Proxy> proxy = args[0].As<Proxy>();
  Local<Value> parts[] = {proxy->GetTarget(), proxy->GetHandler()};
  args.GetReturnValue().Set(Array::New(args.GetIsolate(), parts, arraysize(parts)));
}

// Whether a getter is one a vm context keeps on its sandbox for a value its global holds.
void IsSandboxMirrorGetter(const FunctionCallbackInfo<Value>& args) {
  args.GetReturnValue().Set(v8::zelk_ext::IsSandboxMirrorGetter(args[0]));
}

void SafeToString(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  args.GetReturnValue().Set(args[0]->ToDetailString(env->context()).ToLocalChecked());
}

// The entries of a Map, Set, WeakMap, WeakSet or one of their iterators, read without
// advancing the iterator; with a second argument also whether they are key-value pairs.
void PreviewEntries(const FunctionCallbackInfo<Value>& args) {
  if (!args[0]->IsObject()) return;
  Environment* env = Environment::GetCurrent(args);
  bool is_key_value = false;
  Local<Array> entries;
  if (!args[0].As<Object>()->PreviewEntries(&is_key_value).ToLocal(&entries)) return;
  if (args.Length() == 1) return args.GetReturnValue().Set(entries);
  Local<Value> pair[] = {entries, v8::Boolean::New(env->isolate(), is_key_value)};
  args.GetReturnValue().Set(Array::New(env->isolate(), pair, arraysize(pair)));
}

void GetOwnNonIndexProperties(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  CHECK(args[0]->IsObject());
  CHECK(args[1]->IsUint32());
  Local<Object> object = args[0].As<Object>();
  PropertyFilter filter = static_cast<PropertyFilter>(args[1].As<v8::Uint32>()->Value());
  Local<Array> properties;
  if (!object
           ->GetPropertyNames(env->context(), KeyCollectionMode::kOwnOnly, filter,
                              v8::IndexFilter::kSkipIndices)
           .ToLocal(&properties))
    return;
  args.GetReturnValue().Set(properties);
}

// The process-wide SIGINT watchdog, for the REPL to let Ctrl+C stop a running evaluation.
void StartSigintWatchdog(const FunctionCallbackInfo<Value>& args) {
  args.GetReturnValue().Set(SigintWatchdogHelper::GetInstance()->Start() == 0);
}

void StopSigintWatchdog(const FunctionCallbackInfo<Value>& args) {
  args.GetReturnValue().Set(SigintWatchdogHelper::GetInstance()->Stop());
}

void WatchdogHasPendingSigint(const FunctionCallbackInfo<Value>& args) {
  args.GetReturnValue().Set(SigintWatchdogHelper::GetInstance()->HasPendingSignal());
}

void SafeGetenvMethod(const FunctionCallbackInfo<Value>& args) {
  CHECK(args[0]->IsString());
  Isolate* isolate = args.GetIsolate();
  Utf8Value name(isolate, args[0]);
  std::string text;
  if (!SafeGetenv(*name, &text)) return;
  args.GetReturnValue().Set(String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal,
                                                static_cast<int>(text.size()))
                                .ToLocalChecked());
}

void DefineConstant(Environment* env, Local<Object> target, const char* name, int value,
                    PropertyAttribute attributes) {
  target
      ->DefineOwnProperty(env->context(), Latin1Internalized(env->isolate(), name),
                          Integer::New(env->isolate(), value), attributes)
      .FromJust();
}

// callThenCleanup(fn, thisArg, cleanup, cleanupArg, ...args): fn.call(thisArg, ...args), then
// cleanup(cleanupArg, threw), returning fn's result, as `try { ... } finally { ... }` would.
// Built-in modules run application code through it where they need a finally block: the engine
// records a finally block's rethrow as a new throw at the block's end, so the report of an
// uncaught exception would point into the built-in module. Here the exception leaves with the
// place it was thrown. A cleanup that throws replaces the exception, as in a finally block.
void CallThenCleanup(const FunctionCallbackInfo<Value>& args) {
  Isolate* isolate = args.GetIsolate();
  Local<Context> context = isolate->GetCurrentContext();
  CHECK_GE(args.Length(), 4);
  CHECK(args[0]->IsFunction());
  CHECK(args[2]->IsFunction());
  Local<v8::Function> fn = args[0].As<v8::Function>();
  Local<v8::Function> cleanup = args[2].As<v8::Function>();
  const int argc = args.Length() - 4;
  MaybeStackBuffer<Local<Value>, 8> argv(argc);
  for (int i = 0; i < argc; i++) argv[i] = args[4 + i];

  Local<Value> result;
  {
    v8::TryCatch try_catch(isolate);
    if (!fn->Call(context, args[1], argc, argv.out()).ToLocal(&result)) {
      // Termination runs no cleanup, as it runs no finally block.
      if (try_catch.HasTerminated()) return;
      Local<Value> cleanup_args[] = {args[3], v8::True(isolate)};
      USE(cleanup->Call(context, v8::Undefined(isolate), 2, cleanup_args));
      if (!try_catch.HasTerminated()) try_catch.ReThrow();
      return;
    }
  }
  Local<Value> cleanup_args[] = {args[3], v8::False(isolate)};
  if (cleanup->Call(context, v8::Undefined(isolate), 2, cleanup_args).IsEmpty()) return;
  args.GetReturnValue().Set(result);
}

void Initialize(Local<Object> target, Local<Value> unused, Local<Context> context, void* priv) {
  Environment* env = Environment::GetCurrent(context);
  int index = 0;
#define V(name) DefineConstant(env, target, #name, index++, PropertyAttribute::None);
  HIDDEN_VALUES(V)
#undef V
  DefineConstant(env, target, "pushValToArrayMax", kPushValToArrayMax, PropertyAttribute::ReadOnly);
  DefineConstant(env, target, "kPending", Promise::kPending, PropertyAttribute::None);
  DefineConstant(env, target, "kFulfilled", Promise::kFulfilled, PropertyAttribute::None);
  DefineConstant(env, target, "kRejected", Promise::kRejected, PropertyAttribute::None);

  env->SetMethodNoSideEffect(target, "getHiddenValue", GetHiddenValue);
  env->SetMethod(target, "setHiddenValue", SetHiddenValue);
  env->SetMethodNoSideEffect(target, "getPromiseDetails", GetPromiseDetails);
  env->SetMethodNoSideEffect(target, "getProxyDetails", GetProxyDetails);
  env->SetMethodNoSideEffect(target, "isSandboxMirrorGetter", IsSandboxMirrorGetter);
  env->SetMethodNoSideEffect(target, "safeToString", SafeToString);
  env->SetMethodNoSideEffect(target, "previewEntries", PreviewEntries);
  env->SetMethodNoSideEffect(target, "getOwnNonIndexProperties", GetOwnNonIndexProperties);
  env->SetMethod(target, "startSigintWatchdog", StartSigintWatchdog);
  env->SetMethod(target, "stopSigintWatchdog", StopSigintWatchdog);
  env->SetMethodNoSideEffect(target, "watchdogHasPendingSigint", WatchdogHasPendingSigint);
  env->SetMethod(target, "safeGetenv", SafeGetenvMethod);
  env->SetMethod(target, "callThenCleanup", CallThenCleanup);

  Local<Object> filters = Object::New(env->isolate());
  const PropertyAttribute fixed =
      static_cast<PropertyAttribute>(PropertyAttribute::ReadOnly | PropertyAttribute::DontDelete);
#define V(name) DefineConstant(env, filters, #name, PropertyFilter::name, fixed);
  V(ALL_PROPERTIES)
  V(ONLY_WRITABLE)
  V(ONLY_ENUMERABLE)
  V(ONLY_CONFIGURABLE)
  V(SKIP_STRINGS)
  V(SKIP_SYMBOLS)
#undef V
  target->Set(context, Latin1Internalized(env->isolate(), "propertyFilter"), filters).FromJust();
}

}  // namespace
}  // namespace util

ZELK_BUILTIN_MODULE_CONTEXT_AWARE(util, util::Initialize)

}  // namespace zelk
