// The contextify binding: compiled scripts, functions compiled from a body, and the source
// parser. Script contexts are in zelk_contextify_context.cc.
#include "vm/contextify.h"

#include <memory>

#include "binding/binding.h"
#include "buffer/buffer.h"
#include "core/base_object-inl.h"
#include "core/env-inl.h"
#include "core/util.h"
#include "errors/errors.h"
#include "tracing/trace_event.h"
#include "vm/watchdog.h"
#include "zelk-engine-parser.h"

namespace zelk {
namespace contextify {

using v8::Array;
using v8::Boolean;
using v8::Context;
using v8::Exception;
using v8::Function;
using v8::FunctionCallbackInfo;
using v8::FunctionTemplate;
using v8::Integer;
using v8::Isolate;
using v8::Local;
using v8::MaybeLocal;
using v8::NewStringType;
using v8::Object;
using v8::Script;
using v8::ScriptCompiler;
using v8::ScriptOrigin;
using v8::String;
using v8::TryCatch;
using v8::Uint8Array;
using v8::UnboundScript;
using v8::Value;

namespace {

// ----- Trace events of compiling and running -----

tracing::TraceCategory vm_category("zelk,zelk.vm,zelk.vm.script");

// The filename joins an event only when one is given. TraceScope passes it with the begin event
// and leaves it out at the end one, so the two are matched by name and id.
void TraceScriptEvent(char phase, const char* name, const void* id,
                      const char* filename = nullptr) {
  if (filename == nullptr) {
    vm_category.Add(phase, name, id);
  } else {
    vm_category.Add(phase, name, id, {tracing::TraceArg::CopiedText("filename", filename)});
  }
}

// Begin and end events around one call.
class TraceScope {
 public:
  // The name is kept as a bare pointer until the end event, so it must outlive the scope; the
  // callers here pass literals. The filename is used during construction alone and is not stored.
  TraceScope(const char* name, const void* id, const char* filename = nullptr)
      : name_(name), id_(id) {
    TraceScriptEvent(tracing::kPhaseNestableAsyncBegin, name, id, filename);
  }
  // Being a destructor, this also runs on early returns, such as a failed compile in New, so a
  // begin event gets its end.
  ~TraceScope() { TraceScriptEvent(tracing::kPhaseNestableAsyncEnd, name_, id_); }
  // A copy would send a second end event for the same begin.
  TraceScope(const TraceScope&) = delete;
  TraceScope& operator=(const TraceScope&) = delete;

 private:
  const char* name_;
  const void* id_;
};

// ----- Shared pieces -----

// The bytes of a Uint8Array as the engine's cached data; they stay the caller's.
ScriptCompiler::CachedData* WrapCachedData(Local<Uint8Array> buffer) {
  // A null result is what makes CompileOptionsFor choose a plain compile.
  if (buffer.IsEmpty()) return nullptr;
  // The array may be a view into a larger ArrayBuffer, so its offset counts: a view of 20 bytes at
  // offset 16 covers bytes 16 to 35 of the store.
  const uint8_t* data =
      static_cast<const uint8_t*>(buffer->Buffer()->Data()) + buffer->ByteOffset();
  // The small CachedData object passes to the ScriptCompiler::Source it is given to, which deletes
  // it. The bytes are not copied, so the array must stay alive until the compile is over.
  return new ScriptCompiler::CachedData(data, static_cast<int>(buffer->ByteLength()));
}

// Consumes the source's code cache when it has one.
ScriptCompiler::CompileOptions CompileOptionsFor(const ScriptCompiler::Source& source) {
  // After a compile with kConsumeCodeCache the engine has noted in the cached data whether it
  // rejected it; New reads that flag back.
  return source.GetCachedData() == nullptr ? ScriptCompiler::kNoCompileOptions
                                           : ScriptCompiler::kConsumeCodeCache;
}

// An optional Uint8Array argument.
Local<Uint8Array> CachedDataArgument(Local<Value> value) {
  // An empty handle, not an undefined value, stands for a missing argument from here on;
  // WrapCachedData tests for it.
  if (value->IsUndefined()) return Local<Uint8Array>();
  CHECK(value->IsUint8Array());
  return value.As<Uint8Array>();
}

// The context of an optional context-sandbox argument, or the main context.
Local<Context> ParsingContext(Environment* env, Local<Value> value) {
  if (value->IsUndefined()) return env->context();
  CHECK(value->IsObject());
  ContextifyContext* sandbox =
      ContextifyContext::ContextFromContextifiedSandbox(env, value.As<Object>());
  // An object that was not made into a context yields null and fails here, so the JS caller has to
  // check its argument beforehand.
  CHECK_NOT_NULL(sandbox);
  return sandbox->context();
}

// A Buffer with a copy of the engine's cache, which is released; empty when there is none.
MaybeLocal<Object> CacheBuffer(Environment* env, ScriptCompiler::CachedData* cache) {
  // Ownership is taken before anything can return, so the cache is freed on each path, including a
  // failed copy.
  std::unique_ptr<ScriptCompiler::CachedData> owned(cache);
  if (owned == nullptr) return MaybeLocal<Object>();
  // The bytes have to be copied, because the cache that holds them is deleted when this function
  // returns.
  return Buffer::Copy(env, reinterpret_cast<const char*>(owned->data),
                      static_cast<size_t>(owned->length));
}

// Sets "cachedData" (when made) and "cachedDataProduced" on the target.
bool SetProducedCache(Environment* env, Local<Context> context, Local<Object> target,
                      ScriptCompiler::CachedData* cache) {
  Local<Object> buffer;
  // False both when the engine made no cache and when the copy failed. In either case "cachedData"
  // is left unset and "cachedDataProduced" becomes false.
  bool produced = CacheBuffer(env, cache).ToLocal(&buffer);
  // A failed store leaves its exception pending and skips "cachedDataProduced"; the caller decides
  // what to do with the false result.
  if (produced && target->Set(context, env->cached_data_string(), buffer).IsNothing()) return false;
  return !target
              ->Set(context, env->cached_data_produced_string(),
                    Boolean::New(env->isolate(), produced))
              .IsNothing();
}

// Only raises the exception in the engine. Control comes back to the caller, which has to leave by
// itself.
void ThrowError(Isolate* isolate, const char* message) {
  isolate->ThrowException(Exception::Error(Utf8String(isolate, message)));
}

// parse(source): the syntax tree of `source`, or a thrown SyntaxError.
void Parse(const FunctionCallbackInfo<Value>& args) {
  Isolate* isolate = args.GetIsolate();
  Local<Context> context = isolate->GetCurrentContext();
  CHECK(args[0]->IsString());
  Local<Value> tree;
  // When no tree comes back the return value is left unset, and the pending exception reaches the
  // JS caller as soon as this callback returns.
  if (v8::zelk_ext::ParseSource(context, args[0].As<String>(), Object::New(isolate))
          .ToLocal(&tree)) {
    args.GetReturnValue().Set(tree);
  }
}

// Both classes put their functions on the same target object. ContextifyContext::Init also
// registers compileFunction, although that function is defined in this file.
void Initialize(Local<Object> target, Local<Value> unused, Local<Context> context, void* priv) {
  Environment* env = Environment::GetCurrent(context);
  ContextifyContext::Init(env, target);
  ContextifyScript::Init(env, target);
  env->SetMethod(target, "parse", Parse);
}

}  // namespace

// ----- ContextifyScript -----

ContextifyScript::ContextifyScript(Environment* env, Local<Object> object)
    : BaseObject(env, object) {
  // The JS object decides how long the instance lives: nothing in this file deletes one, not even
  // after a failed compile.
  MakeWeak();
}

ContextifyScript::~ContextifyScript() = default;

void ContextifyScript::MemoryInfo(MemoryTracker* tracker) const {
  tracker->TrackOwnSize(this);
  tracker->TrackField("script", script_);
}

void ContextifyScript::Init(Environment* env, Local<Object> target) {
  Isolate* isolate = env->isolate();
  Local<String> class_name = Utf8Internalized(isolate, "ContextifyScript");
  Local<FunctionTemplate> script_tmpl = env->NewFunctionTemplate(New);
  // Room on each instance for the native pointer that the methods unwrap from args.Holder().
  script_tmpl->InstanceTemplate()->SetInternalFieldCount(1);
  script_tmpl->SetClassName(class_name);
  env->SetProtoMethod(script_tmpl, "createCachedData", CreateCachedData);
  env->SetProtoMethod(script_tmpl, "runInContext", RunInContext);
  env->SetProtoMethod(script_tmpl, "runInThisContext", RunInThisContext);
  target->Set(env->context(), class_name, script_tmpl->GetFunction(env->context()).ToLocalChecked())
      .Check();
  // Kept on the environment so that EvalMachine can test whether its receiver is a real script
  // instance.
  env->set_script_context_constructor_template(script_tmpl);
}

// new ContextifyScript(code, filename[, lineOffset, columnOffset, cachedData,
//                      produceCachedData, parsingContext[, decorateErrors]])
void ContextifyScript::New(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  Isolate* isolate = env->isolate();
  Local<Context> context = env->context();

  // Without `new`, args.This() would not be a fresh instance to wrap.
  CHECK(args.IsConstructCall());
  const int argc = args.Length();
  CHECK_GE(argc, 2);
  CHECK(args[0]->IsString());
  Local<String> code = args[0].As<String>();
  CHECK(args[1]->IsString());
  Local<String> filename = args[1].As<String>();

  // These defaults serve the two-argument form: no offsets, no cache in or out, and the main
  // context for parsing.
  Local<Integer> line_offset = Integer::New(isolate, 0);
  Local<Integer> column_offset = Integer::New(isolate, 0);
  Local<Uint8Array> cached_data_buf;
  bool produce_cached_data = false;
  Local<Context> parsing_context = context;
  // A caller that drops the error of a failed compile asks for it undecorated.
  bool decorate_errors = true;
  if (argc > 2) {
    // The optional arguments come as one block. Counts of 2, 7 and 8 pass, while 3 to 6 fail here
    // instead of being read as undefined.
    CHECK(argc == 7 || argc == 8);
    CHECK(args[2]->IsNumber());
    // The value is known to be a number, so the conversion runs no user code and cannot fail; 2.7
    // becomes 2.
    line_offset = args[2]->ToInteger(context).ToLocalChecked();
    CHECK(args[3]->IsNumber());
    column_offset = args[3]->ToInteger(context).ToLocalChecked();
    cached_data_buf = CachedDataArgument(args[4]);
    CHECK(args[5]->IsBoolean());
    produce_cached_data = args[5]->IsTrue();
    parsing_context = ParsingContext(env, args[6]);
    if (argc == 8) {
      CHECK(args[7]->IsBoolean());
      decorate_errors = args[7]->IsTrue();
    }
  }

  // Made before the compile because its address is the id of the trace events. If the compile
  // fails, script_ stays empty, which CreateCachedData and EvalMachine test for.
  ContextifyScript* contextify_script = new ContextifyScript(env, args.This());
  Utf8Value filename_text(isolate, filename);
  TraceScope trace("ContextifyScript::New", contextify_script, *filename_text);

  ScriptOrigin origin(filename, line_offset, column_offset);
  ScriptCompiler::Source source(code, origin, WrapCachedData(cached_data_buf));
  ScriptCompiler::CompileOptions compile_options = CompileOptionsFor(source);

  // Holds a compile error long enough to decorate it. Whatever is caught here is lost unless it is
  // rethrown.
  TryCatch try_catch(isolate);
  ShouldNotAbortOnUncaughtScope no_abort_scope(env);
  Local<UnboundScript> unbound;
  {
    // The parsing context is entered for the compile alone, so a SyntaxError is created with that
    // context's constructors. The properties below are set after it has been left.
    Context::Scope scope(parsing_context);
    if (!ScriptCompiler::CompileUnboundScript(isolate, &source, compile_options)
             .ToLocal(&unbound)) {
      if (decorate_errors) DecorateErrorStack(env, try_catch);
      // Closed by hand before the rethrow, so that the scope covers the compile and not the error
      // as it goes back to the caller.
      no_abort_scope.Close();
      try_catch.ReThrow();
      return;
    }
  }
  // An unbound script belongs to no context. EvalMachine binds it anew for each run, so one
  // instance can run in many contexts.
  contextify_script->script_.Reset(isolate, unbound);

  Local<Object> self = args.This();
  // A given cache wins over produceCachedData: with both, only "cachedDataRejected" is set and no
  // new cache is made, even if the old one was rejected.
  if (compile_options == ScriptCompiler::kConsumeCodeCache) {
    self->Set(context, env->cached_data_rejected_string(),
              Boolean::New(isolate, source.GetCachedData()->rejected))
        .Check();
  } else if (produce_cached_data) {
    // Having no cache to store is not a failure here: "cachedDataProduced" is then false and the
    // check still passes.
    CHECK(SetProducedCache(env, context, self, ScriptCompiler::CreateCodeCache(unbound)));
  }
}

void ContextifyScript::CreateCachedData(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  ContextifyScript* wrapped_script;
  ASSIGN_OR_RETURN_UNWRAP(&wrapped_script, args.Holder());
  // Empty after a failed compile; the caller then gets undefined.
  if (wrapped_script->script_.IsEmpty()) return;
  Local<UnboundScript> unbound = wrapped_script->script_.Get(env->isolate());
  Local<Object> buffer;
  // When the engine yields no cache, or it cannot be copied, an empty Buffer is tried instead, so
  // the caller can normally count on getting a Buffer.
  if (CacheBuffer(env, ScriptCompiler::CreateCodeCache(unbound)).ToLocal(&buffer) ||
      Buffer::New(env, 0).ToLocal(&buffer)) {
    args.GetReturnValue().Set(buffer);
  }
}

// runInThisContext(timeout, displayErrors, breakOnSigint)
void ContextifyScript::RunInThisContext(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  ContextifyScript* wrapped_script;
  ASSIGN_OR_RETURN_UNWRAP(&wrapped_script, args.Holder());
  TraceScope trace("RunInThisContext", wrapped_script);

  CHECK_EQ(args.Length(), 3);
  CHECK(args[0]->IsNumber());
  int64_t timeout = args[0]->IntegerValue(env->context()).FromJust();
  CHECK(args[1]->IsBoolean());
  bool display_errors = args[1]->IsTrue();
  CHECK(args[2]->IsBoolean());
  bool break_on_sigint = args[2]->IsTrue();

  // No context is entered, so the script binds to the one already current. The boolean result is
  // not needed, because a failure that has an exception has left it pending.
  EvalMachine(env, timeout, display_errors, break_on_sigint, args);
}

// runInContext(sandbox, timeout, displayErrors, breakOnSigint)
void ContextifyScript::RunInContext(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  ContextifyScript* wrapped_script;
  ASSIGN_OR_RETURN_UNWRAP(&wrapped_script, args.Holder());

  CHECK_EQ(args.Length(), 4);
  CHECK(args[0]->IsObject());
  ContextifyContext* contextify_context =
      ContextifyContext::ContextFromContextifiedSandbox(env, args[0].As<Object>());
  CHECK_NOT_NULL(contextify_context);
  // A sandbox whose context is gone ends the call quietly: nothing runs and the result is
  // undefined.
  if (!contextify_context->has_context()) return;
  TraceScope trace("RunInContext", wrapped_script);

  CHECK(args[1]->IsNumber());
  int64_t timeout = args[1]->IntegerValue(env->context()).FromJust();
  CHECK(args[2]->IsBoolean());
  bool display_errors = args[2]->IsTrue();
  CHECK(args[3]->IsBoolean());
  bool break_on_sigint = args[3]->IsTrue();

  // This is what selects where the script runs. EvalMachine binds to the current context, so the
  // scope has to be open before the call and stay open through it.
  Context::Scope context_scope(contextify_context->context());
  // The settings are passed as values because their positions differ: the timeout is args[1] here
  // and args[0] in RunInThisContext. EvalMachine uses args only for the receiver and the return
  // value.
  EvalMachine(contextify_context->env(), timeout, display_errors, break_on_sigint, args);
}

void ContextifyScript::DecorateErrorStack(Environment* env, const TryCatch& try_catch) {
  Local<Value> exception = try_catch.Exception();
  // Code may throw any value. `throw 1` has no stack to extend and is left as it is.
  if (exception.IsEmpty() || !exception->IsObject()) return;
  Local<Object> err_obj = exception.As<Object>();
  // An error can pass through several nested runs; without this test each of them would put the
  // source line in front again.
  if (IsExceptionDecorated(env, err_obj)) return;

  AppendExceptionLine(env, exception, try_catch.Message(), CONTEXTIFY_ERROR);
  Local<Context> context = env->context();
  Local<Value> stack;
  Local<Value> arrow;
  // Reading `stack` may run a getter that throws, and either value may be something other than a
  // string. The error then keeps the stack it has.
  if (!err_obj->Get(context, env->stack_string()).ToLocal(&stack) ||
      !err_obj->GetPrivate(context, env->arrow_message_private_symbol()).ToLocal(&arrow) ||
      !stack->IsString() || !arrow->IsString()) {
    return;
  }
  // The result is the arrow text, a line break, then the old stack, so the source line and caret
  // stand above the message and frames.
  Local<String> decorated_stack =
      String::Concat(String::Concat(arrow.As<String>(), Utf8Internalized(env->isolate(), "\n")),
                     stack.As<String>());
  if (err_obj->Set(context, env->stack_string(), decorated_stack).IsNothing()) return;
  // Marked last, once the new stack is stored, so an error whose stack could not be set does not
  // count as decorated.
  USE(err_obj->SetPrivate(context, env->decorated_private_symbol(), v8::True(env->isolate())));
}

bool ContextifyScript::EvalMachine(Environment* env, int64_t timeout, bool display_errors,
                                   bool break_on_sigint, const FunctionCallbackInfo<Value>& args) {
  // Leaves without an exception, so false does not by itself mean that one is pending.
  if (!env->can_call_into_js()) return false;
  Isolate* isolate = env->isolate();
  // Tested ahead of the TryCatch, so the TypeError goes straight to the JS caller and needs no
  // rethrow.
  if (!env->script_context_constructor_template()->HasInstance(args.Holder())) {
    isolate->ThrowException(Exception::TypeError(
        Utf8String(isolate, "Script methods can only be called on script instances.")));
    return false;
  }
  // From here on, errors stop at this TryCatch. A path that leaves with one caught has to rethrow
  // it, or the JS caller would see undefined.
  TryCatch try_catch(isolate);
  ContextifyScript* wrapped_script;
  ASSIGN_OR_RETURN_UNWRAP(&wrapped_script, args.Holder(), false);
  if (wrapped_script->script_.IsEmpty()) return false;
  // Binding ties the script to the context entered by the caller, and happens on each run. The
  // unbound script in script_ is not changed by it.
  Local<Script> script = wrapped_script->script_.Get(isolate)->BindToCurrentContext();
  if (script.IsEmpty()) {
    try_catch.ReThrow();
    return false;
  }
  // The script runs in the context it was bound to, the one the caller entered.
  Local<Context> run_context = isolate->GetCurrentContext();
  MaybeLocal<Value> result;
  // The two flags tell a termination by this run's own watchdogs from one requested elsewhere;
  // both look the same to the TryCatch.
  bool timed_out = false;
  bool received_signal = false;
  // The lambda writes to `result` by reference, and the flags are read only after this call has
  // returned.
  RunUnderWatchdogs(isolate, timeout, break_on_sigint, &timed_out, &received_signal,
                    [&] { result = script->Run(run_context); });

  if (timed_out || received_signal) {
    // A watchdog of this run fired: the termination becomes an error the caller can catch.
    isolate->CancelTerminateExecution();
    // Thrown inside the TryCatch above, so it passes through the common exit below. For an endless
    // loop with a timeout of 50: timed_out is set, the termination is cancelled, this error is
    // caught, rethrown undecorated, and the method returns false. If both flags are set, the
    // timeout message wins.
    ThrowError(isolate,
               timed_out ? "Script execution timed out." : "Script execution interrupted.");
  }

  if (try_catch.HasCaught()) {
    if (!timed_out && !received_signal && display_errors) DecorateErrorStack(env, try_catch);
    // A termination that this run's watchdogs did not cause goes on unchanged.
    try_catch.ReThrow();
    return false;
  }

  Local<Value> value;
  // Covers a run that gave no value and left nothing caught.
  if (!result.ToLocal(&value)) return false;
  args.GetReturnValue().Set(value);
  return true;
}

// ----- compileFunction -----

namespace {

// The elements of an optional array argument, each checked by `check`; false when reading
// one failed.
template <typename T, typename Check>
bool ReadArray(Local<Context> context, Local<Value> value, Check check,
               std::vector<Local<T>>* out) {
  // An omitted argument leaves the vector empty, which the compile call receives as a count of
  // zero.
  if (value->IsUndefined()) return true;
  CHECK(value->IsArray());
  Local<Array> array = value.As<Array>();
  // The length is read again on each round, because a getter run by Get may shorten or extend the
  // array.
  for (uint32_t n = 0; n < array->Length(); n++) {
    Local<Value> element;
    if (!array->Get(context, n).ToLocal(&element)) return false;
    // The type test has to come before the cast below, which converts nothing.
    CHECK(check(element));
    out->push_back(element.As<T>());
  }
  return true;
}

}  // namespace

// Differs from New in its result: this gives back a callable function rather than a reusable
// script object. Nine positions are read without a count check; a missing one reads as undefined,
// which positions 4, 6, 7 and 8 accept as "not given".
void CompileFunction(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  Isolate* isolate = env->isolate();
  Local<Context> context = env->context();

  CHECK(args[0]->IsString());
  Local<String> code = args[0].As<String>();
  CHECK(args[1]->IsString());
  Local<String> filename = args[1].As<String>();
  CHECK(args[2]->IsNumber());
  Local<Integer> line_offset = args[2]->ToInteger(context).ToLocalChecked();
  CHECK(args[3]->IsNumber());
  Local<Integer> column_offset = args[3]->ToInteger(context).ToLocalChecked();
  Local<Uint8Array> cached_data_buf = CachedDataArgument(args[4]);
  CHECK(args[5]->IsBoolean());
  bool produce_cached_data = args[5]->IsTrue();
  Local<Context> parsing_context = ParsingContext(env, args[6]);

  ScriptOrigin origin(filename, line_offset, column_offset);
  ScriptCompiler::Source source(code, origin, WrapCachedData(cached_data_buf));
  ScriptCompiler::CompileOptions options = CompileOptionsFor(source);

  TryCatch try_catch(isolate);
  // Stays entered to the end of the method, unlike in New, so the array reads, the compile and the
  // cache properties all happen inside it.
  Context::Scope scope(parsing_context);

  std::vector<Local<Object>> context_extensions;
  std::vector<Local<String>> params;
  // Element getters can throw, hence the rethrow. If reading the extensions fails, the parameter
  // names are not read at all.
  if (!ReadArray(
          parsing_context, args[7], [](Local<Value> v) { return v->IsObject(); },
          &context_extensions) ||
      !ReadArray(
          parsing_context, args[8], [](Local<Value> v) { return v->IsString(); }, &params)) {
    try_catch.ReThrow();
    return;
  }

  // Compiled for the main context: the parsing context is only the one entered meanwhile.
  Local<Function> fun;
  // The code is a function body: params ["a", "b"] with the code "return a + b" give a function
  // that adds its two arguments. The extension objects join its scope chain, so their properties
  // are visible in the body as variables.
  if (!ScriptCompiler::CompileFunctionInContext(context, &source, params.size(), params.data(),
                                                context_extensions.size(),
                                                context_extensions.data(), options)
           .ToLocal(&fun)) {
    ContextifyScript::DecorateErrorStack(env, try_catch);
    try_catch.ReThrow();
    return;
  }

  // The cache properties go on the function object itself. A cache is made whenever it is asked
  // for, even if one was passed in, where New would skip it.
  if (produce_cached_data && !SetProducedCache(env, parsing_context, fun,
                                               ScriptCompiler::CreateCodeCacheForFunction(fun))) {
    try_catch.ReThrow();
    return;
  }
  args.GetReturnValue().Set(fun);
}

}  // namespace contextify

// Initialize takes a context because it finds its Environment through it.
ZELK_BUILTIN_MODULE_CONTEXT_AWARE(contextify, contextify::Initialize)

}  // namespace zelk
