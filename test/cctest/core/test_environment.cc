// The Environment: context tagging, cleanup hooks newest first, native immediates and the
// exit callbacks.
#include <string>
#include <vector>

#include "env_fixture.h"

namespace {

// Log is passed as a plain function pointer, so it finds its vector through this global. It points
// at a local of the running test: hooks that use it must have run or been removed before that test
// returns, because TearDown runs the cleanup again.
std::vector<std::string>* g_log;

void Log(void* arg) {
  g_log->push_back(static_cast<const char*>(arg));
}

using EnvTest = EnvironmentTest;

TEST_F(EnvTest, ContextsNameTheirEnvironment) {
  EXPECT_EQ(zelk::Environment::GetCurrent(context()), env_);
  EXPECT_EQ(zelk::Environment::GetCurrent(isolate_), env_);
  EXPECT_EQ(zelk::GetCurrentEventLoop(isolate_), &loop_);
  EXPECT_EQ(zelk::Environment::GetThreadLocalEnv(), env_);
  // A context made by the engine alone belongs to no Environment.
  v8::Local<v8::Context> plain = v8::Context::New(isolate_);
  EXPECT_EQ(zelk::Environment::GetCurrent(plain), nullptr);
  // The per-context script ran in the main context.
  EXPECT_TRUE(Run("Atomics.wake.name === 'wake' && Atomics.notify.name === 'notify'")->IsTrue());
}

TEST_F(EnvTest, CleanupHooksRunNewestFirst) {
  std::vector<std::string> log;
  g_log = &log;
  // A hook is identified by its function and its argument together, so three different pointers
  // make three hooks out of the one Log function. The casts only fit the void* parameter; Log just
  // reads the text.
  static const char* kA = "a";
  static const char* kB = "b";
  static const char* kC = "c";
  env_->AddCleanupHook(Log, const_cast<char*>(kA));
  env_->AddCleanupHook(Log, const_cast<char*>(kB));
  env_->AddCleanupHook(Log, const_cast<char*>(kC));
  env_->RemoveCleanupHook(Log, const_cast<char*>(kB));
  env_->RemoveCleanupHook(Log, const_cast<char*>(kB));  // removing twice does nothing
  // Called here while the log still exists. The hooks are used up by it, so the second cleanup in
  // TearDown finds none of them.
  env_->RunCleanup();
  EXPECT_EQ(log, (std::vector<std::string>{"c", "a"}));
  EXPECT_EQ(env_->cleanup_hook_count(), 0u);
}

// The hook that uses this is a lambda without captures, so the Environment and the log reach it
// through its void* argument.
struct HookState {
  zelk::Environment* env;
  std::vector<std::string>* log;
};

TEST_F(EnvTest, HooksRemovingAndAddingHooks) {
  std::vector<std::string> log;
  g_log = &log;
  static HookState state;
  state = {env_, &log};
  static const char* kLate = "late";
  static const char* kVictim = "victim";
  env_->AddCleanupHook(Log, const_cast<char*>(kVictim));
  // Runs first: removes the older hook and adds a new one, which runs in a second pass.
  env_->AddCleanupHook(
      [](void* arg) {
        auto* s = static_cast<HookState*>(arg);
        s->log->push_back("remover");
        // The victim is older than the running hook and so is still waiting its turn. Removing it
        // in the middle of the cleanup must be enough to keep it from running.
        s->env->RemoveCleanupHook(Log, const_cast<char*>(kVictim));
        s->env->AddCleanupHook(Log, const_cast<char*>(kLate));
      },
      &state);
  env_->RunCleanup();
  EXPECT_EQ(log, (std::vector<std::string>{"remover", "late"}));
}

TEST_F(EnvTest, AddingAHookTwiceIsAnAssertion) {
  env_->AddCleanupHook(Log, nullptr);
  EXPECT_DEATH(env_->AddCleanupHook(Log, nullptr),
               "Assertion `\\(insertion_info.second\\) == \\(true\\)' failed");
  // The failed second registration happened in the child process, so one hook is left here. It has
  // to go before TearDown runs the cleanup, since Log would build a string from its null argument.
  env_->RemoveCleanupHook(Log, nullptr);
}

TEST_F(EnvTest, NativeImmediatesRunAtTheNextCheckPhase) {
  static int runs;
  // The static keeps its value if the test is repeated in one process, so it is reset on each run.
  runs = 0;
  env_->SetImmediate(
      [](zelk::Environment* env, void* data) {
        runs++;
        // Queued during the phase: runs in the next one.
        env->SetImmediate([](zelk::Environment* env, void* data) { runs += 10; }, nullptr);
      },
      nullptr);
  EXPECT_EQ(env_->immediate_info()->count(), 1u);
  EXPECT_EQ(env_->immediate_info()->ref_count(), 1u);
  // The first turn takes runs from 0 to 1 and queues the nested immediate; the second adds 10 and
  // gives 11. Running the nested one in the same phase would show 11 already after the first turn.
  uv_run(&loop_, UV_RUN_ONCE);
  EXPECT_EQ(runs, 1);
  uv_run(&loop_, UV_RUN_ONCE);
  EXPECT_EQ(runs, 11);
  EXPECT_EQ(env_->immediate_info()->count(), 0u);
  EXPECT_EQ(env_->immediate_info()->ref_count(), 0u);
}

TEST_F(EnvTest, UnrefImmediateDoesNotKeepTheLoopAlive) {
  static bool ran;
  ran = false;
  env_->SetUnrefImmediate([](zelk::Environment* env, void* data) { ran = true; }, nullptr);
  EXPECT_EQ(env_->immediate_info()->ref_count(), 0u);
  // Nothing keeps the loop alive, so it ends without running the immediate.
  EXPECT_FALSE(uv_loop_alive(&loop_));
  // uv_run returns 0 when no active, referenced handles or requests remain. The immediate is still
  // queued afterwards, hence the count of 1 below.
  EXPECT_EQ(uv_run(&loop_, UV_RUN_DEFAULT), 0);
  EXPECT_FALSE(ran);
  EXPECT_EQ(env_->immediate_info()->count(), 1u);
}

TEST_F(EnvTest, ExitCallbacksRunOnceInOrder) {
  std::vector<std::string> log;
  g_log = &log;
  static const char* kFirst = "first";
  static const char* kSecond = "second";
  env_->BeforeExit(Log, const_cast<char*>(kFirst));
  env_->BeforeExit(Log, const_cast<char*>(kSecond));
  env_->RunBeforeExitCallbacks();
  env_->RunBeforeExitCallbacks();
  // Registered as second, then first, and logged in that same order: exit callbacks run oldest
  // first, unlike cleanup hooks. The overload without an Environment adds to the current one, as
  // RunAtExit(env_) runs its callback too.
  zelk::AtExit(env_, Log, const_cast<char*>(kSecond));
  zelk::AtExit(Log, const_cast<char*>(kFirst));
  zelk::RunAtExit(env_);
  EXPECT_EQ(log, (std::vector<std::string>{"first", "second", "second", "first"}));
}

TEST_F(EnvTest, GetNowCountsFromTheTimerBase) {
  v8::Local<v8::Value> now = env_->GetNow();
  // Has to hold before the cast below, because As does not convert the value.
  ASSERT_TRUE(now->IsUint32());
  EXPECT_LT(now.As<v8::Uint32>()->Value(), 10000u);
}

}  // namespace
