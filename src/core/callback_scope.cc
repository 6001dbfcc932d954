/*
 * Runs script callbacks from native code inside a scope that carries their async ids, then lets
 * pending microtasks and ticks run. The public MakeCallback overloads resolve a method name to a
 * function where needed and end in InternalMakeCallback, which opens an InternalCallbackScope,
 * calls the function and closes the scope. CallbackScope gives embedders the same scope around
 * calls they make themselves. The Environment's nesting depth tells which scope is outermost, and
 * the scope's failure flag limits what closing does.
 */
#include "core/callback_scope.h"

#include "core/async_wrap-inl.h"
#include "core/env-inl.h"
#include "core/internals.h"

namespace zelk {

using v8::Context;
using v8::EscapableHandleScope;
using v8::Function;
using v8::HandleScope;
using v8::Isolate;
using v8::Local;
using v8::MaybeLocal;
using v8::NewStringType;
using v8::Object;
using v8::String;
using v8::Value;

CallbackScope::CallbackScope(Isolate* isolate, Local<Object> object, async_context asyncContext)
    : private_(nullptr), try_catch_(isolate) {
  Environment* env = Environment::GetCurrent(isolate);
  // Embedders may only open one inside an Environment's context.
  CHECK_WITH_MSG(env != nullptr,
                 "CallbackScope needs the isolate's current context to have an Environment");
  private_ = new InternalCallbackScope(env, object, asyncContext);
  // Verbose lets a caught exception still reach the isolate's message listeners.
  try_catch_.SetVerbose(true);
}

CallbackScope::~CallbackScope() {
  // The failure must be marked before the delete, because deleting the scope runs Close, which
  // reads the flag.
  if (try_catch_.HasCaught()) private_->MarkAsFailed();
  delete private_;
}

InternalCallbackScope::InternalCallbackScope(AsyncWrap* async_wrap)
    : InternalCallbackScope(async_wrap->env(), async_wrap->object(),
                            {async_wrap->get_async_id(), async_wrap->get_trigger_async_id()}) {}

InternalCallbackScope::InternalCallbackScope(Environment* env, Local<Object> object,
                                             const async_context& asyncContext,
                                             ResourceExpectation expect)
    : env_(env), async_context_(asyncContext), object_(object), callback_scope_(env) {
  CHECK_IMPLIES(expect == kRequireResource, !object.IsEmpty());

  // With script disallowed nothing is emitted or pushed, and callers learn of it through Failed().
  if (!env->can_call_into_js()) {
    failed_ = true;
    return;
  }

  HandleScope handle_scope(env->isolate());
  // The caller must already have entered the Environment's context.
  CHECK_EQ(Environment::GetCurrent(env->isolate()), env);

  // The before hooks run while the outer ids are still current.
  if (asyncContext.async_id != 0) AsyncWrap::EmitBefore(env, asyncContext.async_id);

  // The initializer list has already built callback_scope_, so the depth counts this scope: 1 is
  // the outermost, 2 is nested in another. The flag cleared here is the one Close sets when the
  // tick callback fails.
  if (env->makecallback_depth() == 1) env->tick_info()->set_has_thrown(false);
  CHECK_GE(env->makecallback_depth(), 1);

  env->async_hooks()->push_async_ids(async_context_.async_id, async_context_.trigger_async_id);
  pushed_ids_ = true;
}

InternalCallbackScope::~InternalCallbackScope() {
  Close();
}

// Works at most once, so the destructor does nothing after an explicit call. Whether script may
// run is asked again before the microtasks and before the tick callback, as the script run in
// between may have changed the answer.
void InternalCallbackScope::Close() {
  if (closed_) return;
  closed_ = true;
  HandleScope handle_scope(env_->isolate());

  if (!env_->can_call_into_js()) return;
  if (failed_ && !env_->is_main_thread()) env_->async_hooks()->clear_async_id_stack();

  // A call that failed after the push still pops its ids; a scope refused in the constructor has
  // none to pop.
  if (pushed_ids_) env_->async_hooks()->pop_async_id(async_context_.async_id);

  // A failed call gets no after event and drains nothing.
  if (failed_) return;

  // The after hooks run with the outer ids restored.
  if (async_context_.async_id != 0) AsyncWrap::EmitAfter(env_, async_context_.async_id);

  // Only the outermost scope drains the queues.
  if (env_->makecallback_depth() > 1) return;

  Environment::TickInfo* tick_info = env_->tick_info();

  if (!env_->can_call_into_js()) return;
  // With ticks scheduled the tick callback runs the microtasks after each batch.
  if (!tick_info->has_scheduled()) env_->isolate()->RunMicrotasks();

  // At the outermost level the id stack must have unwound completely.
  Environment::AsyncHooks* async_hooks = env_->async_hooks();
  if (async_hooks->fields()[Environment::AsyncHooks::kTotals] != 0) {
    CHECK_EQ(env_->execution_async_id(), 0);
    CHECK_EQ(env_->trigger_async_id(), 0);
  }

  // Asked again because microtasks can schedule ticks: with none scheduled above, one added by a
  // microtask makes has_scheduled() true here and the tick callback runs.
  if (!tick_info->has_scheduled() && !tick_info->has_promise_rejections()) return;
  if (!env_->can_call_into_js()) return;

  Local<Object> process = env_->process_object();
  Local<Function> tick_callback = env_->tick_callback_function();
  if (tick_callback.IsEmpty()) return;
  // A failure here fails the scope although the callback succeeded, so InternalMakeCallback drops
  // the callback's result and returns empty.
  if (tick_callback->Call(env_->context(), process, 0, nullptr).IsEmpty()) {
    tick_info->set_has_thrown(true);
    failed_ = true;
  }
}

MaybeLocal<Value> InternalMakeCallback(Environment* env, Local<Object> recv,
                                       const Local<Function> callback, int argc,
                                       Local<Value> argv[], async_context asyncContext) {
  CHECK(!recv.IsEmpty());
  InternalCallbackScope scope(env, recv, asyncContext);
  if (scope.Failed()) return MaybeLocal<Value>();

  Local<Function> domain_cb = env->domain_callback();
  MaybeLocal<Value> ret;
  // The domain wrapper takes only calls with async id 0, and only when one is set.
  if (asyncContext.async_id != 0 || domain_cb.IsEmpty()) {
    ret = callback->Call(env->context(), recv, argc, argv);
  } else {
    // The domain wrapper gets the callback first, then its arguments.
    MaybeStackBuffer<Local<Value>, 16> args(1 + argc);
    // With argc 2, args holds three values: the callback at 0 and the arguments at 1 and 2.
    args[0] = callback;
    std::copy(&argv[0], &argv[argc], &args[0] + 1);
    ret = domain_cb->Call(env->context(), recv, 1 + argc, *args);
  }

  if (ret.IsEmpty()) {
    // Without this mark the scope's destructor would emit the after event and drain the queues.
    scope.MarkAsFailed();
    return MaybeLocal<Value>();
  }

  // Closed by hand because the destructor would run too late for a drain failure to change the
  // return value.
  scope.Close();
  if (scope.Failed()) return MaybeLocal<Value>();

  return ret;
}

// ---------------------------------------------------------------------------
// The public entry points

MaybeLocal<Value> MakeCallback(Isolate* isolate, Local<Object> recv, Local<Function> callback,
                               int argc, Local<Value> argv[], async_context asyncContext) {
  // The callback's own context names the Environment; the Environment's main context is
  // the one entered (a vm context of the Environment is not).
  Environment* env = Environment::GetCurrent(callback->CreationContext());
  CHECK_NOT_NULL(env);
  Context::Scope context_scope(env->context());
  // The inner scope is gone when this returns, so depth 0 below means no outer scope is open.
  MaybeLocal<Value> ret = InternalMakeCallback(env, recv, callback, argc, argv, asyncContext);
  // Outermost callers have always received undefined rather than nothing.
  if (ret.IsEmpty() && env->makecallback_depth() == 0) return Undefined(env->isolate());
  return ret;
}

MaybeLocal<Value> MakeCallback(Isolate* isolate, Local<Object> recv, Local<String> symbol, int argc,
                               Local<Value> argv[], async_context asyncContext) {
  Local<Value> callback_v;
  // A throwing lookup or a non-function value gives an empty result even to an outermost caller;
  // undefined is substituted only in the overload that takes a function.
  if (!recv->Get(isolate->GetCurrentContext(), symbol).ToLocal(&callback_v)) {
    return MaybeLocal<Value>();
  }
  if (!callback_v->IsFunction()) return MaybeLocal<Value>();
  return MakeCallback(isolate, recv, callback_v.As<Function>(), argc, argv, asyncContext);
}

MaybeLocal<Value> MakeCallback(Isolate* isolate, Local<Object> recv, const char* method, int argc,
                               Local<Value> argv[], async_context asyncContext) {
  Local<String> method_string = Utf8String(isolate, method);
  return MakeCallback(isolate, recv, method_string, argc, argv, asyncContext);
}

// Overloads without an async context pass ids of 0, so they emit no before or after event. An
// empty MaybeLocal becomes an empty Local, which callers must check before use.
Local<Value> MakeCallback(Isolate* isolate, Local<Object> recv, Local<Function> callback, int argc,
                          Local<Value>* argv) {
  EscapableHandleScope handle_scope(isolate);
  return handle_scope.Escape(
      MakeCallback(isolate, recv, callback, argc, argv, {0, 0}).FromMaybe(Local<Value>()));
}

Local<Value> MakeCallback(Isolate* isolate, Local<Object> recv, const char* method, int argc,
                          Local<Value>* argv) {
  EscapableHandleScope handle_scope(isolate);
  return handle_scope.Escape(
      MakeCallback(isolate, recv, method, argc, argv, {0, 0}).FromMaybe(Local<Value>()));
}

Local<Value> MakeCallback(Isolate* isolate, Local<Object> recv, Local<String> symbol, int argc,
                          Local<Value>* argv) {
  EscapableHandleScope handle_scope(isolate);
  return handle_scope.Escape(
      MakeCallback(isolate, recv, symbol, argc, argv, {0, 0}).FromMaybe(Local<Value>()));
}

void AddPromiseHook(Isolate* isolate, promise_hook_func fn, void* arg) {
  Environment* env = Environment::GetCurrent(isolate);
  CHECK_NOT_NULL(env);
  env->AddPromiseHook(fn, arg);
}

}  // namespace zelk
