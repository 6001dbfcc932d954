// The native side of the script bootstrap: compiling and running the two bootstrap
// scripts, the bootstrap object of native helpers, the engine's promise-rejection callback
// and the symbols binding.
#include <atomic>
#include <cstdio>

#include "binding/binding.h"
#include "binding/javascript.h"
#include "core/env-inl.h"
#include "core/internals.h"
#include "core/util.h"
#include "diagnostics/dtrace.h"
#include "errors/errors.h"
#include "process/process.h"
#include "tracing/trace_event.h"

namespace zelk {

using v8::Array;
using v8::Boolean;
using v8::Context;
using v8::EscapableHandleScope;
using v8::Function;
using v8::FunctionCallback;
using v8::FunctionCallbackInfo;
using v8::HandleScope;
using v8::Isolate;
using v8::Local;
using v8::MaybeLocal;
using v8::NewStringType;
using v8::Object;
using v8::Promise;
using v8::PromiseRejectEvent;
using v8::PromiseRejectMessage;
using v8::Script;
using v8::ScriptOrigin;
using v8::String;
using v8::TryCatch;
using v8::Value;

namespace {

// Shared by every Environment of the process; never reset.
std::atomic<uint64_t> unhandled_rejections{0};
// Grows when a handler is attached to a promise already rejected. The earlier unhandled count is
// not taken back, so one rejection that is handled late leaves both counters one higher.
std::atomic<uint64_t> rejections_handled_after{0};

// The function itself carries the name too, so that it shows in stack traces. ToLocalChecked ends
// the process if the function cannot be made.
Local<Function> NewFunction(Environment* env, const char* name, FunctionCallback callback) {
  Local<Function> fn =
      env->NewFunctionTemplate(callback)->GetFunction(env->context()).ToLocalChecked();
  fn->SetName(Latin1Internalized(env->isolate(), name));
  return fn;
}

void RunMicrotasks(const FunctionCallbackInfo<Value>& args) {
  args.GetIsolate()->RunMicrotasks();
}

void SetupProcessObject(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  CHECK(args[0]->IsFunction());
  env->set_push_values_to_array_function(args[0].As<Function>());
}

// Stores the script's tick callback and answers with a pair whose order the script relies on: the
// array of the tick_info fields at 0, a function that drains the microtask queue at 1.
void SetupNextTick(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  CHECK(args[0]->IsFunction());
  env->set_tick_callback_function(args[0].As<Function>());

  Local<Function> run_microtasks = NewFunction(env, "runMicrotasks", RunMicrotasks);
  Local<Array> result = Array::New(env->isolate(), 2);
  result->Set(env->context(), 0, env->tick_info()->fields().GetJSArray()).FromJust();
  result->Set(env->context(), 1, run_microtasks).FromJust();
  args.GetReturnValue().Set(result);
}

// The two counters as a counter event, when the trace records promise rejections.
void TraceRejectionCounters() {
  const uint8_t* enabled =
      tracing::GetCategoryGroupEnabled("zelk,zelk.promises,zelk.promises.rejections");
  // Without a recording trace the counters are not even read, so a rejection costs only this
  // check.
  if (!tracing::IsRecording(enabled)) return;
  // The three arrays run in parallel, and their length is the 2 passed below; a further counter
  // needs an entry in each and a larger count.
  const char* names[] = {"unhandled", "handledAfter"};
  const uint8_t types[] = {tracing::kValueTypeInt, tracing::kValueTypeInt};
  const uint64_t values[] = {unhandled_rejections.load(), rejections_handled_after.load()};
  tracing::AddTraceEvent(tracing::kPhaseCounter, enabled, "rejections", 0, 2, names, types, values,
                         nullptr, 0);
}

// V8 calls this for several promise events. The two handled here each pick a stored script
// function and its value and raise a counter; the others return before anything is counted or
// traced.
void PromiseRejectCallback(PromiseRejectMessage message) {
  Local<Promise> promise = message.GetPromise();
  Isolate* isolate = promise->GetIsolate();
  Environment* env = Environment::GetCurrent(isolate);
  if (env == nullptr) return;

  Local<Function> callback;
  Local<Value> value;
  switch (message.GetEvent()) {
    case v8::kPromiseRejectWithNoHandler:
      callback = env->promise_reject_unhandled_function();
      value = message.GetValue();
      // The value is passed on as a call argument, where an empty handle is not allowed.
      if (value.IsEmpty()) value = v8::Undefined(isolate);
      unhandled_rejections += 1;
      break;
    case v8::kPromiseHandlerAddedAfterReject:
      callback = env->promise_reject_handled_function();
      value = v8::Undefined(isolate);
      rejections_handled_after += 1;
      break;
    default:
      return;
  }
  TraceRejectionCounters();
  // The function is missing until SetupPromises has stored it; the event has been counted and
  // traced all the same.
  if (callback.IsEmpty()) return;

  Local<Value> args[] = {promise, value};
  Local<Value> result;
  // Only an exact true from the script turns the flag on. Another result, or a call that threw,
  // leaves it as it was.
  if (callback->Call(env->context(), v8::Undefined(isolate), arraysize(args), args)
          .ToLocal(&result) &&
      result->IsTrue()) {
    env->tick_info()->promise_rejections_toggle_on();
  }
}

// The function for unhandled rejections comes first, the one for late handlers second. Swapped,
// they would still pass both checks, and each event would reach the wrong one.
void SetupPromises(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  CHECK(args[0]->IsFunction());
  CHECK(args[1]->IsFunction());
  env->isolate()->SetPromiseRejectCallback(PromiseRejectCallback);
  env->set_promise_reject_unhandled_function(args[0].As<Function>());
  env->set_promise_reject_handled_function(args[1].As<Function>());
}

// Writes to stderr natively and flushes, so the message does not depend on script streams being
// set up.
void RawDebug(const FunctionCallbackInfo<Value>& args) {
  CHECK(args.Length() == 1 && args[0]->IsString() && "must be called with a single string");
  String::Utf8Value message(args.GetIsolate(), args[0]);
  PrintErrorString("%s\n", *message);
  fflush(stderr);
}

// When the call throws, ids that the interrupted script had pushed would never be popped, so the
// async id stack is cleared. The value in out may be used only after true.
bool ExecuteBootstrapper(Environment* env, Local<Function> bootstrapper, int argc,
                         Local<Value>* argv, Local<Value>* out) {
  if (bootstrapper->Call(env->context(), v8::Null(env->isolate()), argc, argv).ToLocal(out)) {
    return true;
  }
  env->async_hooks()->clear_async_id_stack();
  return false;
}

// Each name serves both as the property and as the function's own name. Off the main thread the
// credential methods are missing altogether, so script finds undefined there and not a function
// that fails.
Local<Object> NewBootstrapObject(Environment* env) {
  Local<Object> bootstrap = Object::New(env->isolate());
  const std::pair<const char*, FunctionCallback> methods[] = {
      {"_setupProcessObject", SetupProcessObject},
      {"_setupNextTick", SetupNextTick},
      {"_setupPromises", SetupPromises},
      {"_chdir", Chdir},
      {"_cpuUsage", CPUUsage},
      {"_hrtime", Hrtime},
      {"_hrtimeBigInt", HrtimeBigInt},
      {"_memoryUsage", MemoryUsage},
      {"_rawDebug", RawDebug},
      {"_umask", Umask},
  };
  // Credentials change only on the main thread.
  const std::pair<const char*, FunctionCallback> main_thread_methods[] = {
      {"_initgroups", InitGroups}, {"_setegid", SetEGid}, {"_seteuid", SetEUid},
      {"_setgid", SetGid},         {"_setuid", SetUid},   {"_setgroups", SetGroups},
  };
  auto install = [&](const std::pair<const char*, FunctionCallback>& method) {
    bootstrap
        ->Set(env->context(), Latin1Internalized(env->isolate(), method.first),
              NewFunction(env, method.first, method.second))
        .FromJust();
  };
  for (const auto& method : methods) install(method);
  if (env->is_main_thread()) {
    for (const auto& method : main_thread_methods) install(method);
  }
  CHECK(bootstrap
            ->Set(env->context(),
                  Latin1Internalized(env->isolate(), "_shouldAbortOnUncaughtToggle"),
                  env->should_abort_on_uncaught_toggle().GetJSArray())
            .FromJust());
  return bootstrap;
}

}  // namespace

// Compiles the source and runs it once. The script's completion value must be a function, which is
// returned without being called. The inner try_catch is not verbose, so an exception is reported
// here by ReportException and not also through the message listeners.
MaybeLocal<Function> GetBootstrapper(Environment* env, Local<String> source,
                                     Local<String> file_name) {
  EscapableHandleScope scope(env->isolate());
  TryCatch try_catch(env->isolate());
  try_catch.SetVerbose(false);

  ScriptOrigin origin(file_name);
  Local<Script> script;
  if (!Script::Compile(env->context(), source, &origin).ToLocal(&script)) {
    ReportException(env, try_catch);
    // Code 3 marks a source that does not compile, code 4 below one that throws while it runs.
    // Should Exit return, the empty handle tells the caller to stop.
    env->Exit(3);
    return MaybeLocal<Function>();
  }
  MaybeLocal<Value> bootstrapper_v = script->Run(env->context());
  if (bootstrapper_v.IsEmpty()) {
    if (try_catch.HasTerminated()) {
      // A termination is no error of the script, so nothing is reported and Exit is not called.
      // Cancelling it lets the isolate run script again.
      env->isolate()->CancelTerminateExecution();
      return MaybeLocal<Function>();
    }
    ReportException(env, try_catch);
    env->Exit(4);
    return MaybeLocal<Function>();
  }
  CHECK(bootstrapper_v.ToLocalChecked()->IsFunction());
  return scope.Escape(bootstrapper_v.ToLocalChecked().As<Function>());
}

// Obtains both functions before it calls the first, so a fault in compiling the second shows
// before the loaders have run. The second goes out through main, for LoadEnvironment to call with
// the returned exports. The result is empty when either script gave no function or the loaders
// threw.
MaybeLocal<Value> LoadLoaders(Environment* env, TryCatch* try_catch, Local<Function>* main) {
  Isolate* isolate = env->isolate();
  Local<Function> loaders;
  if (!GetBootstrapper(env, LoadersBootstrapperSource(env),
                       Latin1Internalized(isolate, "internal/bootstrap/loaders.js"))
           .ToLocal(&loaders) ||
      !GetBootstrapper(env, ZelkBootstrapperSource(env),
                       Latin1Internalized(isolate, "internal/bootstrap/zelk.js"))
           .ToLocal(main)) {
    return MaybeLocal<Value>();
  }

  Local<Object> process = env->process_object();
  Local<Object> global = env->context()->Global();
  InitDTrace(env, global);

  // From here on an exception of a bootstrapper is an uncaught one.
  try_catch->SetVerbose(true);

  process
      ->Set(env->context(), Latin1Internalized(isolate, "_rawDebug"),
            NewFunction(env, "_rawDebug", RawDebug))
      .FromJust();
  global->Set(env->context(), Latin1Internalized(isolate, "global"), global).FromJust();

  // Matched by position to the parameters of the loaders function, so a new argument belongs at
  // the end or needs a change in the script as well.
  Local<Value> loaders_args[] = {
      process,
      NewFunction(env, "getBinding", GetBinding),
      NewFunction(env, "getLinkedBinding", GetLinkedBinding),
      NewFunction(env, "getInternalBinding", GetInternalBinding),
      Boolean::New(isolate, env->options()->debug_options->break_zelk_first_line),
  };
  Local<Value> loader_exports;
  if (!ExecuteBootstrapper(env, loaders, arraysize(loaders_args), loaders_args, &loader_exports)) {
    return MaybeLocal<Value>();
  }
  return loader_exports;
}

// Stops without a report of its own when LoadLoaders comes back empty. The try_catch starts silent
// and is made verbose by LoadLoaders once both functions exist, so exceptions from the two calls
// reach the message listeners. The value returned by main is not used.
void LoadEnvironment(Environment* env) {
  HandleScope handle_scope(env->isolate());
  TryCatch try_catch(env->isolate());
  try_catch.SetVerbose(false);

  Local<Function> main;
  Local<Value> loader_exports;
  if (!LoadLoaders(env, &try_catch, &main).ToLocal(&loader_exports)) return;

  Local<Value> main_args[] = {env->process_object(), NewBootstrapObject(env), loader_exports};
  Local<Value> result;
  ExecuteBootstrapper(env, main, arraysize(main_args), main_args, &result);
}

namespace symbols {

void Initialize(Local<Object> target, Local<Value> unused, Local<Context> context, void* priv) {
  Environment* env = Environment::GetCurrent(context);
// Expanded for each entry of PER_ISOLATE_SYMBOL_PROPERTIES, so a symbol added to that list appears
// in this binding under its string without a change here.
#define V(PropertyName, StringValue)                                                         \
  target->Set(context, Latin1Internalized(env->isolate(), StringValue), env->PropertyName()) \
      .FromJust();
  PER_ISOLATE_SYMBOL_PROPERTIES(V)
#undef V
}

}  // namespace symbols

ZELK_MODULE_CONTEXT_AWARE_INTERNAL(symbols, symbols::Initialize)

}  // namespace zelk
