// Callback scopes: ids around the call, microtasks and ticks only at the outermost level,
// and the assertions of the embedder entry points.
#include "binding/binding.h"
#include "core/async_wrap-inl.h"
#include "core/callback_scope.h"
#include "env_fixture.h"

namespace {

using CallbackScopeTest = EnvironmentTest;

// The source must be a function expression in parentheses, so that the script's completion value
// is the function itself. As only changes the handle's type and converts nothing.
v8::Local<v8::Function> Fn(EnvironmentTest* test, const char* source) {
  return test->Run(source).As<v8::Function>();
}

// The nested braces set the order of the destructors. The inner one runs while the outer scope is
// still open and must leave the promise job queued; the outer one then drains it, so the log is
// empty between the two and holds one entry at the end.
TEST_F(CallbackScopeTest, MicrotasksRunAtTheOutermostLevelOnly) {
  Run("globalThis.log = [];");
  v8::Local<v8::Object> recv = v8::Object::New(isolate_);
  {
    zelk::InternalCallbackScope outer(env_, recv, {0, 0});
    {
      zelk::InternalCallbackScope inner(env_, recv, {0, 0});
      Run("Promise.resolve().then(() => log.push('microtask'))");
    }
    // The inner scope closed: nothing drained yet.
    EXPECT_TRUE(Run("log.length === 0")->IsTrue());
  }
  EXPECT_TRUE(Run("log.join() === 'microtask'")->IsTrue());
}

TEST_F(CallbackScopeTest, IdsArePushedAroundTheCall) {
  v8::Local<v8::Object> recv = v8::Object::New(isolate_);
  Run("globalThis.seen = null;");
  static double seen_id;
  {
    // The pair is the async id followed by the trigger id: 12 is the execution id and 3 the
    // trigger id while the scope is open, and closing it brings the execution id back to 0.
    zelk::InternalCallbackScope scope(env_, recv, {12, 3});
    seen_id = env_->execution_async_id();
    EXPECT_EQ(env_->trigger_async_id(), 3);
  }
  EXPECT_EQ(seen_id, 12);
  EXPECT_EQ(env_->execution_async_id(), 0);
}

TEST_F(CallbackScopeTest, TickCallbackRunsWhenTicksAreScheduled) {
  Run("globalThis.ticks = 0;");
  env_->set_tick_callback_function(Fn(this, "(function() { ticks++; })"));
  v8::Local<v8::Object> recv = v8::Object::New(isolate_);
  { zelk::InternalCallbackScope scope(env_, recv, {0, 0}); }
  EXPECT_TRUE(Run("ticks === 0")->IsTrue());
  // The two scopes are the same except for this field, so it alone decides whether the closing
  // scope calls the tick function.
  env_->tick_info()->fields()[0] = 1;  // kHasScheduled
  { zelk::InternalCallbackScope scope(env_, recv, {0, 0}); }
  EXPECT_TRUE(Run("ticks === 1")->IsTrue());
}

TEST_F(CallbackScopeTest, MakeCallbackReturnsTheValueOrUndefined) {
  v8::Local<v8::Object> recv = v8::Object::New(isolate_);
  // The temporary vector lives until the end of the full expression, so the pointer from data()
  // stays valid for the whole call.
  v8::Local<v8::Value> result =
      zelk::MakeCallback(isolate_, recv, Fn(this, "(function(a) { return a + 1; })"), 1,
                         std::vector<v8::Local<v8::Value>>{v8::Integer::New(isolate_, 41)}.data(),
                         {0, 0})
          .ToLocalChecked();
  EXPECT_EQ(result->Int32Value(context()).FromJust(), 42);
  // A property that is not a function: nothing is called, nothing is returned.
  EXPECT_TRUE(zelk::MakeCallback(isolate_, recv, "missing", 0, nullptr, {0, 0}).IsEmpty());
  // Script not entered at depth 0: undefined instead of nothing.
  env_->set_can_call_into_js(false);
  // ToLocalChecked is part of the check: it would end the process if the call returned an empty
  // handle, as the missing property above does.
  result =
      zelk::MakeCallback(isolate_, recv, Fn(this, "(function() { return 1; })"), 0, nullptr, {0, 0})
          .ToLocalChecked();
  EXPECT_TRUE(result->IsUndefined());
  // Restored before TearDown, which runs the cleanup of this same Environment.
  env_->set_can_call_into_js(true);
}

// The domain binding's wrapper gets the calls entered without an async context, with the
// real callback first; a call with an async id goes to the callback itself.
TEST_F(CallbackScopeTest, DomainCallbackWrapsCallsWithoutAsyncContext) {
  zelk::RegisterBuiltinModules();
  v8::Local<v8::Object> domain = zelk::InitModule(context(), zelk::get_internal_module("domain"));
  context()->Global()->Set(context(), zelk::Latin1Internalized(isolate_, "domain"), domain).Check();
  // The rest parameter holds what follows the callback, so with the argument 7 the wrapper logs
  // "domain:7" and then calls the callback, which logs "cb:7".
  Run("globalThis.calls = [];"
      "domain.enable(function(cb, ...args) { calls.push('domain:' + args); return cb(...args); "
      "});");
  v8::Local<v8::Object> recv = v8::Object::New(isolate_);
  v8::Local<v8::Function> callback = Fn(this, "(function(a) { calls.push('cb:' + a); return a; })");
  v8::Local<v8::Value> argv[] = {v8::Integer::New(isolate_, 7)};
  // The ids {0, 0} lead through the wrapper and add two entries; {5, 1} in the next call skips it
  // and adds one. Together they give "domain:7,cb:7,cb:7".
  zelk::MakeCallback(isolate_, recv, callback, 1, argv, {0, 0}).ToLocalChecked();
  zelk::MakeCallback(isolate_, recv, callback, 1, argv, {5, 1}).ToLocalChecked();
  EXPECT_TRUE(Run("calls.join() === 'domain:7,cb:7,cb:7'")->IsTrue());
  EXPECT_DEATH(Run("domain.enable(1)"), "Assertion `args\\[0\\]->IsFunction\\(\\)' failed");
}

TEST_F(CallbackScopeTest, MissingResourceIsAnAssertion) {
  // The scope is built in the death test's child process, so this process has no scope open when
  // the allowed case below begins.
  EXPECT_DEATH(zelk::InternalCallbackScope(env_, v8::Local<v8::Object>(), {0, 0}),
               "Assertion `!\\(expect == kRequireResource\\) \\|\\| \\(!object.IsEmpty\\(\\)\\)'");
  // Allowed explicitly, as the platform does.
  zelk::InternalCallbackScope scope(env_, v8::Local<v8::Object>(), {0, 0},
                                    zelk::InternalCallbackScope::kAllowEmptyResource);
}

TEST_F(CallbackScopeTest, EmbedderEntriesWithoutEnvironmentFailClearly) {
  v8::Local<v8::Context> plain = v8::Context::New(isolate_);
  // The entry points look at the isolate's current context, so the plain one has to be entered.
  // The scope leaves it at the end of the test, before TearDown exits the main context, as
  // contexts are exited in the reverse order of entry.
  v8::Context::Scope plain_scope(plain);
  EXPECT_DEATH(zelk::EmitAsyncDestroy(isolate_, {5, 1}),
               "Assertion `EmitAsyncDestroy\\(\\) needs the isolate's current context to have "
               "an Environment' failed");
  EXPECT_DEATH(zelk::CallbackScope(isolate_, v8::Object::New(isolate_), {5, 1}),
               "Assertion `CallbackScope needs the isolate's current context to have an "
               "Environment' failed");
  // Unlike the two calls above, this query does not assert without an Environment; it answers -1,
  // which differs from the 0 given when no callback is running.
  EXPECT_EQ(zelk::AsyncHooksGetExecutionAsyncId(isolate_), -1);
}

TEST_F(CallbackScopeTest, EmbedderAsyncContexts) {
  zelk::async_context ctx =
      zelk::EmitAsyncInit(isolate_, v8::Object::New(isolate_), "embedder-resource");
  // 2 is the first id a new Environment hands out. The trigger defaults to the current execution
  // id, which is 0 outside any callback.
  EXPECT_EQ(ctx.async_id, 2);
  EXPECT_EQ(ctx.trigger_async_id, 0);
  {
    // The scope takes the context returned by EmitAsyncInit, so id 2 is the execution id until the
    // closing brace.
    zelk::CallbackScope scope(isolate_, v8::Object::New(isolate_), ctx);
    EXPECT_EQ(zelk::AsyncHooksGetExecutionAsyncId(isolate_), 2);
  }
  EXPECT_EQ(zelk::AsyncHooksGetExecutionAsyncId(isolate_), 0);
  // No destroy hook is enabled, so nothing is queued.
  zelk::EmitAsyncDestroy(isolate_, ctx);
  EXPECT_TRUE(env_->destroy_async_id_list()->empty());
}

}  // namespace
