// The task platform: background and foreground queues, delayed tasks, registration.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include "start/platform.h"

namespace {

using zelk::ZelkPlatform;

// Drives the task platform with lambdas wrapped as V8 tasks, so a test can see both that a task
// ran and that it was destroyed. The fixture ties one made-up isolate address to a real libuv
// loop; tests post work and then move it along by draining, by flushing or by running the loop.
// Lambdas refer to locals of the test, so a task still pending when the test body returns has to
// be dropped, not run. Counters changed on worker threads are atomic, while plain variables are
// changed on the loop's thread.
class FunctionTask : public v8::Task {
 public:
  FunctionTask(std::function<void()> run, std::function<void()> destroyed = nullptr)
      : run_(std::move(run)), destroyed_(std::move(destroyed)) {}
  ~FunctionTask() override {
    // Most tasks pass no callback, and calling an empty std::function would throw out of a
    // destructor and end the process.
    if (destroyed_) destroyed_();
  }
  void Run() override { run_(); }

 private:
  std::function<void()> run_;
  std::function<void()> destroyed_;
};

v8::Task* Make(std::function<void()> run, std::function<void()> destroyed = nullptr) {
  // The raw pointer owns the task. The CallOn methods take it over as it is, while the runner's
  // PostDelayedTask needs it wrapped in a unique_ptr first.
  return new FunctionTask(std::move(run), std::move(destroyed));
}

// The platform keys isolates by address only; these tests never need a real one.
v8::Isolate* FakeIsolate(int* slot) {
  return reinterpret_cast<v8::Isolate*>(slot);
}

class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(uv_loop_init(&loop_), 0);
    platform_ = std::make_unique<ZelkPlatform>(4, nullptr);
    platform_->RegisterIsolate(isolate(), &loop_);
  }
  void TearDown() override {
    platform_->UnregisterIsolate(isolate());
    platform_->Shutdown();
    platform_.reset();
    // Closing a libuv handle completes only while its loop runs. Without this last run,
    // uv_loop_close would return UV_EBUSY for any handle still closing.
    uv_run(&loop_, UV_RUN_DEFAULT);
    ASSERT_EQ(uv_loop_close(&loop_), 0);
  }

  // Runs the loop for about `ms` milliseconds.
  void RunFor(uint64_t ms) {
    // uv_run returns at once when no referenced handle is active, and the platform's own handles
    // may not hold the loop. This empty one-shot timer holds it for the wanted time.
    uv_timer_t keep;
    uv_timer_init(&loop_, &keep);
    uv_timer_start(
        &keep, [](uv_timer_t*) {}, ms, 0);
    uv_run(&loop_, UV_RUN_DEFAULT);
    uv_close(reinterpret_cast<uv_handle_t*>(&keep), nullptr);
    // The timer lives on this stack frame, so its close must finish before the method returns;
    // otherwise the loop would keep a dangling handle.
    uv_run(&loop_, UV_RUN_DEFAULT);
  }

  // Runs the loop in short slices until `done` holds or `max_ms` have passed, so tests that
  // wait for another thread do not depend on how loaded the machine is.
  template <typename Pred>
  void RunUntil(Pred done, uint64_t max_ms = 5000) {
    // uv_hrtime counts nanoseconds: the default 5000 ms becomes 5,000,000,000. Running out of time
    // is not reported, so callers check their condition again afterwards.
    const uint64_t deadline = uv_hrtime() + max_ms * 1000000;
    while (!done() && uv_hrtime() < deadline) RunFor(5);
  }

  v8::Isolate* isolate() { return FakeIsolate(&isolate_slot_); }

  int isolate_slot_ = 0;
  uv_loop_t loop_;
  std::unique_ptr<ZelkPlatform> platform_;
};

TEST(DelayInMilliseconds, MillisecondsNotWholeSeconds) {
  // Seconds become the nearest whole millisecond: 0.0004 s is 0.4 ms and gives 0, while 0.0006 s
  // is 0.6 ms and gives 1. Negative and NaN delays must give 0, since neither has a meaningful
  // unsigned value.
  struct Case {
    double seconds;
    uint64_t ms;
  } cases[] = {{0.4, 400},  {0.5, 500}, {1.4, 1400}, {2.5, 2500}, {0.0004, 0},
               {0.0006, 1}, {0, 0},     {-1, 0},     {NAN, 0}};
  for (const Case& c : cases) EXPECT_EQ(zelk::DelayInMilliseconds(c.seconds), c.ms) << c.seconds;
}

TEST(ZelkPlatform, PoolSize) {
  // 4 gives 5 threads and 1 gives 2; 0 and -3 are raised to one worker and so give 2 as well.
  for (int size : {4, 1, 0, -3}) {
    ZelkPlatform platform(size, nullptr);
    // The workers plus the scheduler thread; a pool never has fewer than one worker.
    EXPECT_EQ(platform.NumberOfAvailableBackgroundThreads(), size > 0 ? size + 1u : 2u) << size;
    platform.Shutdown();
  }
}

TEST(ZelkPlatform, ZeroPoolStillRunsBackgroundTasks) {
  uv_loop_t loop;
  ASSERT_EQ(uv_loop_init(&loop), 0);
  // Never read or set: only its address matters, as the key for the isolate.
  int slot;
  ZelkPlatform platform(0, nullptr);
  platform.RegisterIsolate(FakeIsolate(&slot), &loop);
  std::atomic<int> ran{0};
  platform.CallOnBackgroundThread(Make([&] { ran++; }), v8::Platform::kShortRunningTask);
  platform.DrainBackgroundTasks(FakeIsolate(&slot));
  EXPECT_EQ(ran, 1);
  platform.UnregisterIsolate(FakeIsolate(&slot));
  platform.Shutdown();
  uv_run(&loop, UV_RUN_DEFAULT);
  EXPECT_EQ(uv_loop_close(&loop), 0);
}

TEST_F(PlatformTest, DrainWaitsForBackgroundTasks) {
  std::atomic<int> ran{0};
  // Twenty tasks of 2 ms on four workers need about 10 ms, so the drain starts while work is still
  // queued or running.
  for (int i = 0; i < 20; i++) {
    platform_->CallOnBackgroundThread(Make([&] {
                                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                                        ran++;
                                      }),
                                      v8::Platform::kShortRunningTask);
  }
  platform_->DrainBackgroundTasks(isolate());
  EXPECT_EQ(ran, 20);
}

TEST_F(PlatformTest, ForegroundTaskFromAWorkerRunsOnTheLoopThread) {
  const std::thread::id loop_thread = std::this_thread::get_id();
  std::thread::id ran_on;
  bool ran = false;
  // The foreground task is posted from inside a worker's task, so it reaches the queue only once
  // that worker has run. The flush happens in this thread, which is why ran and ran_on need no
  // lock.
  platform_->CallOnBackgroundThread(Make([&] {
                                      platform_->CallOnForegroundThread(
                                          isolate(), Make([&] {
                                            ran = true;
                                            ran_on = std::this_thread::get_id();
                                          }));
                                    }),
                                    v8::Platform::kShortRunningTask);
  // Drain waits for the worker, then flushes the foreground queue it filled.
  platform_->DrainBackgroundTasks(isolate());
  EXPECT_TRUE(ran);
  EXPECT_EQ(ran_on, loop_thread);
}

TEST_F(PlatformTest, ForegroundTasksRunOnTheLoopsAsyncWakeUp) {
  bool ran = false;
  std::thread poster(
      [&] { platform_->CallOnForegroundThread(isolate(), Make([&] { ran = true; })); });
  poster.join();
  // Nothing is flushed by hand here. The post came from another thread, so the loop itself has to
  // be woken and run the task.
  RunUntil([&] { return ran; });
  EXPECT_TRUE(ran);
}

TEST_F(PlatformTest, TasksPostedDuringAFlushWaitForTheNext) {
  int first = 0, second = 0;
  // A flush takes the tasks queued when it starts. The first call runs the outer task and leaves
  // the inner one, the second runs the inner one, and the third finds nothing and returns false. A
  // task that reposts itself therefore cannot trap a flush forever.
  platform_->CallOnForegroundThread(isolate(), Make([&] {
                                      first++;
                                      platform_->CallOnForegroundThread(isolate(),
                                                                        Make([&] { second++; }));
                                    }));
  EXPECT_TRUE(platform_->FlushForegroundTasks(isolate()));
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  EXPECT_TRUE(platform_->FlushForegroundTasks(isolate()));
  EXPECT_EQ(second, 1);
  EXPECT_FALSE(platform_->FlushForegroundTasks(isolate()));
}

TEST_F(PlatformTest, DelayedForegroundTaskRunsAfterItsDelayInMilliseconds) {
  uint64_t start = uv_hrtime();
  uint64_t ran_at = 0;
  // The delay is in seconds, so 0.05 is 50 ms. The check below accepts 45 because libuv timers
  // count from the loop's cached millisecond clock, which can lag behind uv_hrtime.
  platform_->CallDelayedOnForegroundThread(isolate(), Make([&] { ran_at = uv_hrtime(); }), 0.05);
  RunUntil([&] { return ran_at != 0; });
  ASSERT_NE(ran_at, 0u);
  // Never early; how late depends on the machine's load.
  EXPECT_GE((ran_at - start) / 1e6, 45);
}

TEST_F(PlatformTest, DelayedTimersDoNotKeepTheLoopAlive) {
  bool ran = false;
  platform_->CallDelayedOnForegroundThread(isolate(), Make([&] { ran = true; }), 5);
  // Moves the task from the queue onto a loop timer, which is the handle under test.
  platform_->FlushForegroundTasks(isolate());
  uint64_t start = uv_hrtime();
  // Must return with the 5 s timer still pending. A referenced timer would hold the loop for the
  // whole delay and break the 1000 ms bound.
  uv_run(&loop_, UV_RUN_DEFAULT);
  EXPECT_LT((uv_hrtime() - start) / 1e6, 1000);
  EXPECT_FALSE(ran);
}

TEST_F(PlatformTest, CancelDropsScheduledButNotUnflushedDelayedTasks) {
  int ran = 0, destroyed = 0;
  platform_->CallDelayedOnForegroundThread(isolate(), Make([&] { ran++; }, [&] { destroyed++; }),
                                           0.01);
  platform_->FlushForegroundTasks(isolate());  // puts it on a timer
  // Adds 10 where the first task adds 1, so the final value tells which ran: 10 means only this
  // one, 11 would mean the cancelled one ran too.
  platform_->CallDelayedOnForegroundThread(isolate(), Make([&] { ran += 10; }), 0.01);
  platform_->CancelPendingDelayedTasks(isolate());
  RunUntil([&] { return ran >= 10; });
  EXPECT_EQ(destroyed, 1);
  // The second was still in the queue, so the next flush scheduled it.
  EXPECT_EQ(ran, 10);
}

TEST_F(PlatformTest, DelayedBackgroundTaskCountsOnceDue) {
  auto runner = platform_->GetBackgroundTaskRunner(isolate());
  // Not yet due, so not outstanding: the drain does not wait for it (shut-down drops it).
  std::atomic<int> late{0};
  runner->PostDelayedTask(std::unique_ptr<v8::Task>(Make([&] { late++; })), 60);
  platform_->DrainBackgroundTasks(isolate());
  EXPECT_EQ(late, 0);

  // Due and running: a drain started meanwhile waits for it to finish.
  std::atomic<bool> started{false};
  std::atomic<int> ran{0};
  // Sets started before sleeping and ran after it, so the drain below begins inside the 20 ms
  // window. A drain that ignored due tasks would return with ran still 0.
  runner->PostDelayedTask(std::unique_ptr<v8::Task>(Make([&] {
                            started = true;
                            std::this_thread::sleep_for(std::chrono::milliseconds(20));
                            ran++;
                          })),
                          0.01);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Sleeping is enough here, as a delayed background task comes due without this thread running
  // the loop.
  while (!started && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(started);
  platform_->DrainBackgroundTasks(isolate());
  EXPECT_EQ(ran, 1);
}

TEST(ZelkPlatform, ShutdownDropsPendingBackgroundTasks) {
  // Declared outside the block because the task's destruction callback writes to them while the
  // platform shuts down.
  std::atomic<int> ran{0}, destroyed{0};
  {
    ZelkPlatform platform(1, nullptr);
    auto runner = platform.GetBackgroundTaskRunner(nullptr);
    runner->PostDelayedTask(std::unique_ptr<v8::Task>(Make([&] { ran++; }, [&] { destroyed++; })),
                            30);
    // Give the scheduler thread time to put it on a timer.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    platform.Shutdown();
  }
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(destroyed, 1);
}

TEST_F(PlatformTest, RegistrationIsCounted) {
  bool ran = false;
  // Raises the count to two and the next line brings it back to one; TearDown gives up the last
  // registration.
  platform_->RegisterIsolate(isolate(), &loop_);
  platform_->UnregisterIsolate(isolate());
  // Still registered once: posting works.
  platform_->CallOnForegroundThread(isolate(), Make([&] { ran = true; }));
  EXPECT_TRUE(platform_->FlushForegroundTasks(isolate()));
  EXPECT_TRUE(ran);
}

TEST(ZelkPlatformDeathTest, RegisteringWithAnotherLoopAborts) {
  // The statement runs in a child process, so its abort and its unclosed loops do not touch this
  // one. Registering twice is fine with the same loop, but one isolate cannot belong to two.
  EXPECT_DEATH(
      {
        uv_loop_t a;
        uv_loop_t b;
        uv_loop_init(&a);
        uv_loop_init(&b);
        int slot;
        ZelkPlatform platform(1, nullptr);
        platform.RegisterIsolate(FakeIsolate(&slot), &a);
        platform.RegisterIsolate(FakeIsolate(&slot), &b);
      },
      "Assertion `\\(loop\\) == \\(existing->event_loop\\(\\)\\)' failed");
  // Using an isolate that was never registered must abort instead of quietly creating an entry for
  // it.
  EXPECT_DEATH(
      {
        int slot;
        ZelkPlatform platform(1, nullptr);
        platform.FlushForegroundTasks(FakeIsolate(&slot));
      },
      "Assertion `\\(it\\) != \\(per_isolate_.end\\(\\)\\)' failed");
}

TEST(ZelkPlatform, Clocks) {
  ZelkPlatform platform(1, nullptr);
  const double mono = platform.MonotonicallyIncreasingTime();
  EXPECT_NEAR(mono, uv_hrtime() / 1e9, 1);
  // time() drops the fraction of a second, up to 999 ms, so the tolerance has to be wider than one
  // second.
  EXPECT_NEAR(platform.CurrentClockTimeMillis(), time(nullptr) * 1e3, 2000);
  EXPECT_NE(platform.GetTracingController(), nullptr);
  platform.Shutdown();
}

}  // namespace
