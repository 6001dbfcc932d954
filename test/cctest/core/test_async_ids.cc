// Async ids, the id stack and its growth, the default trigger id and the corruption check.
#include <signal.h>

#include <utility>
#include <vector>

#include "env_fixture.h"

namespace {

using AsyncHooks = zelk::Environment::AsyncHooks;

using AsyncIdsTest = EnvironmentTest;

TEST_F(AsyncIdsTest, NewIdsCountUpFromTwo) {
  EXPECT_EQ(env_->new_async_id(), 2);
  EXPECT_EQ(env_->new_async_id(), 3);
  EXPECT_EQ(env_->async_hooks()->async_id_fields()[AsyncHooks::kAsyncIdCounter], 3);
  EXPECT_EQ(env_->execution_async_id(), 0);
  EXPECT_EQ(env_->trigger_async_id(), 0);
}

TEST_F(AsyncIdsTest, PushAndPop) {
  AsyncHooks* hooks = env_->async_hooks();
  // An empty stack: nothing changes.
  EXPECT_FALSE(hooks->pop_async_id(5));
  EXPECT_EQ(env_->execution_async_id(), 0);

  hooks->push_async_ids(5, 4);
  hooks->push_async_ids(7, 5);
  EXPECT_EQ(env_->execution_async_id(), 7);
  EXPECT_EQ(env_->trigger_async_id(), 5);
  EXPECT_EQ(hooks->fields()[AsyncHooks::kStackLength], 2u);

  EXPECT_TRUE(hooks->pop_async_id(7));
  EXPECT_EQ(env_->execution_async_id(), 5);
  EXPECT_EQ(env_->trigger_async_id(), 4);
  EXPECT_FALSE(hooks->pop_async_id(5));
  EXPECT_EQ(env_->execution_async_id(), 0);

  hooks->push_async_ids(9, 1);
  hooks->clear_async_id_stack();
  EXPECT_EQ(env_->execution_async_id(), 0);
  EXPECT_EQ(hooks->fields()[AsyncHooks::kStackLength], 0u);
}

TEST_F(AsyncIdsTest, StackGrowsByHalfAndScriptSeesTheNewArray) {
  AsyncHooks* hooks = env_->async_hooks();
  v8::Local<v8::Object> binding = v8::Object::New(isolate_);
  env_->set_async_hooks_binding(binding);

  EXPECT_EQ(hooks->async_ids_stack().Length(), 32u);
  // Record the length each time it changes; the 17th pair is the first that does not fit.
  std::vector<std::pair<int, size_t>> changes;
  size_t last = 32;
  for (int i = 1; i <= 40; i++) {
    hooks->push_async_ids(100 + i, i);
    const size_t length = hooks->async_ids_stack().Length();
    if (length != last) changes.emplace_back(i, length);
    last = length;
  }
  const std::vector<std::pair<int, size_t>> expected = {{17, 48}, {25, 72}, {37, 108}};
  EXPECT_EQ(changes, expected);

  // The binding's property is the current array.
  v8::Local<v8::Value> stack =
      binding->Get(context(), env_->async_ids_stack_string()).ToLocalChecked();
  ASSERT_TRUE(stack->IsFloat64Array());
  EXPECT_EQ(stack.As<v8::Float64Array>()->Length(), 108u);
  EXPECT_TRUE(stack == hooks->async_ids_stack().GetJSArray());

  // Every saved pair survived the copies.
  for (int i = 40; i >= 1; i--) {
    EXPECT_EQ(env_->execution_async_id(), 100 + i);
    EXPECT_EQ(env_->trigger_async_id(), i);
    hooks->pop_async_id(100 + i);
  }
  EXPECT_EQ(env_->execution_async_id(), 0);
}

TEST_F(AsyncIdsTest, DefaultTriggerId) {
  AsyncHooks* hooks = env_->async_hooks();
  hooks->push_async_ids(7, 1);
  // -1 stands for the current execution id.
  EXPECT_EQ(env_->get_default_trigger_async_id(), 7);
  {
    AsyncHooks::DefaultTriggerAsyncIdScope scope(env_, 9);
    EXPECT_EQ(env_->get_default_trigger_async_id(), 9);
    {
      AsyncHooks::DefaultTriggerAsyncIdScope inner(env_, 0);
      EXPECT_EQ(env_->get_default_trigger_async_id(), 0);
    }
    EXPECT_EQ(env_->get_default_trigger_async_id(), 9);
  }
  EXPECT_EQ(hooks->async_id_fields()[AsyncHooks::kDefaultTriggerAsyncId], -1);
  hooks->pop_async_id(7);
}

TEST_F(AsyncIdsTest, InvalidIdsAreAssertions) {
  EXPECT_DEATH(env_->async_hooks()->push_async_ids(-2, 0),
               "Assertion `\\(async_id\\) >= \\(-1\\)' failed");
  EXPECT_DEATH(env_->async_hooks()->push_async_ids(3, -5),
               "Assertion `\\(trigger_async_id\\) >= \\(-1\\)' failed");
  EXPECT_DEATH(AsyncHooks::DefaultTriggerAsyncIdScope(env_, -1),
               "Assertion `\\(default_trigger_async_id\\) >= \\(0\\)' failed");
}

TEST_F(AsyncIdsTest, CorruptedStackEndsTheProcess) {
  env_->async_hooks()->push_async_ids(7, 1);
  // The process exits with code 1; the engine library's own exit handlers may crash a
  // process that exits with an isolate still alive, so only the death is checked here.
  EXPECT_DEATH(env_->async_hooks()->pop_async_id(5),
               "Error: async hook stack has become corrupted \\(actual: 7, expected: 5\\)\n"
               "(.|\n)* 1: 0x");
}

TEST_F(AsyncIdsTest, CorruptedStackAbortsWithAbortOnUncaughtException) {
  env_->options()->abort_on_uncaught_exception = true;
  env_->async_hooks()->push_async_ids(7, 1);
  EXPECT_EXIT(env_->async_hooks()->pop_async_id(5), ::testing::KilledBySignal(SIGABRT),
              "async hook stack has become corrupted");
}

TEST_F(AsyncIdsTest, WithoutChecksAMismatchIsPopped) {
  AsyncHooks* hooks = env_->async_hooks();
  hooks->no_force_checks();
  hooks->push_async_ids(7, 1);
  EXPECT_FALSE(hooks->pop_async_id(5));
  EXPECT_EQ(env_->execution_async_id(), 0);
  // Ids below -1 are not checked either.
  hooks->push_async_ids(-3, 0);
  hooks->pop_async_id(-3);
}

}  // namespace
