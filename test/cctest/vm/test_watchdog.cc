// Watchdogs: the time limit and SIGINT interruption of running script, and the process-wide
// SIGINT helper with its start count.
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "vm/watchdog.h"
#include "vm_fixture.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

class WatchdogTest : public VmTest {
 protected:
  // Runs `source`; true when it completed.
  bool Completes(const char* source) {
    v8::TryCatch try_catch(isolate_);
    bool completed = !Try(source).IsEmpty();
    isolate_->CancelTerminateExecution();
    return completed;
  }
  // Sends SIGINT to this process after `delay`, from another thread.
  static std::thread InterruptLater(milliseconds delay) {
    return std::thread([delay] {
      std::this_thread::sleep_for(delay);
      kill(getpid(), SIGINT);
    });
  }
  // Signal delivery waits for the helper thread to be scheduled: allow a busy machine seconds.
  static bool WaitForPendingSignal() {
    for (int i = 0; i < 2000; i++) {
      if (zelk::SigintWatchdogHelper::GetInstance()->HasPendingSignal()) return true;
      std::this_thread::sleep_for(milliseconds(5));
    }
    return false;
  }
};

TEST_F(WatchdogTest, ATimeLimitThatIsNotReachedCostsNothing) {
  bool timed_out = false;
  auto start = steady_clock::now();
  {
    zelk::Watchdog watchdog(isolate_, 10000, &timed_out);
    EXPECT_TRUE(Completes("1 + 1"));
  }
  EXPECT_FALSE(timed_out);
  // Well under the limit: the watchdog's thread stops without waiting for it.
  EXPECT_LT(steady_clock::now() - start, milliseconds(5000));
}

TEST_F(WatchdogTest, ATimeLimitEndsAnEndlessLoop) {
  bool timed_out = false;
  {
    zelk::Watchdog watchdog(isolate_, 1, &timed_out);
    EXPECT_FALSE(Completes("for (;;) {}"));
  }
  EXPECT_TRUE(timed_out);
  EXPECT_TRUE(Completes("'alive'"));
}

TEST_F(WatchdogTest, SigintReachesEveryRegisteredWatchdog) {
  bool outer = false;
  bool inner = false;
  {
    zelk::SigintWatchdog outer_watchdog(isolate_, &outer);
    {
      zelk::SigintWatchdog inner_watchdog(isolate_, &inner);
      ASSERT_TRUE(outer_watchdog.started() && inner_watchdog.started());
      std::thread interrupt = InterruptLater(milliseconds(50));
      EXPECT_FALSE(Completes("for (;;) {}"));
      interrupt.join();
    }
    EXPECT_TRUE(outer && inner);
    // The helper still runs for the outer watchdog: a second SIGINT is caught, not fatal.
    outer = false;
    std::thread interrupt = InterruptLater(milliseconds(20));
    EXPECT_FALSE(Completes("for (;;) {}"));
    interrupt.join();
    EXPECT_TRUE(outer);
  }
  EXPECT_TRUE(Completes("'alive'"));
}

TEST_F(WatchdogTest, ASigintNobodyTakesIsPending) {
  zelk::SigintWatchdogHelper* helper = zelk::SigintWatchdogHelper::GetInstance();
  ASSERT_EQ(helper->Start(), 0);
  EXPECT_FALSE(helper->HasPendingSignal());
  kill(getpid(), SIGINT);
  EXPECT_TRUE(WaitForPendingSignal());
  EXPECT_TRUE(helper->Stop());
  EXPECT_FALSE(helper->HasPendingSignal());
}

TEST_F(WatchdogTest, AfterTheLastStopSigintEndsTheProcess) {
  EXPECT_EXIT(
      {
        zelk::SigintWatchdogHelper* helper = zelk::SigintWatchdogHelper::GetInstance();
        helper->Start();
        helper->Start();
        helper->Stop();
        kill(getpid(), SIGINT);  // still caught: one start is left
        if (!WaitForPendingSignal()) _exit(3);
        helper->Stop();
        kill(getpid(), SIGINT);
        std::this_thread::sleep_for(milliseconds(500));
        _exit(0);
      },
      ::testing::KilledBySignal(SIGINT), "");
}

// A helper thread that cannot be made is a failed start, and the count is not left raised: the
// next start makes the thread for real.
TEST_F(WatchdogTest, AFailedStartLeavesNothingRunningOrCounted) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's address space does not fit under a small limit";
#endif
  EXPECT_EXIT(
      {
        zelk::SigintWatchdogHelper* helper = zelk::SigintWatchdogHelper::GetInstance();
        // No room for another thread's stack: a size no cached stack has, over the limit.
        pthread_attr_t saved_attr;
        pthread_attr_t huge_attr;
        pthread_getattr_default_np(&saved_attr);
        pthread_getattr_default_np(&huge_attr);
        pthread_attr_setstacksize(&huge_attr, size_t{64} << 30);
        pthread_setattr_default_np(&huge_attr);
        long pages = 0;
        FILE* statm = fopen("/proc/self/statm", "r");
        if (statm == nullptr || fscanf(statm, "%ld", &pages) != 1) _exit(4);
        fclose(statm);
        struct rlimit saved;
        getrlimit(RLIMIT_AS, &saved);
        struct rlimit tight = saved;
        tight.rlim_cur = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (1 << 20);
        setrlimit(RLIMIT_AS, &tight);
        int failed = helper->Start();
        setrlimit(RLIMIT_AS, &saved);
        pthread_setattr_default_np(&saved_attr);
        if (failed == 0) _exit(5);
        if (helper->Start() != 0) _exit(6);
        kill(getpid(), SIGINT);  // fatal if no thread runs
        if (!WaitForPendingSignal()) _exit(7);
        helper->Stop();
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(WatchdogTest, VmRunsBreakOnSigint) {
  std::thread interrupt = InterruptLater(milliseconds(50));
  EXPECT_EQ(Eval("try { vm.runInThisContext('for (;;) {}', { breakOnSigint: true }); 'ran' }"
                 " catch (e) { e.message }"),
            "Script execution interrupted.");
  interrupt.join();
  // Both guards at once: whichever fires names the error.
  EXPECT_EQ(Eval("try { vm.runInThisContext('for (;;) {}', { breakOnSigint: true, timeout: 20 })"
                 " } catch (e) { e.message }"),
            "Script execution timed out.");
  // Listeners of the process's SIGINT are moved aside for the run and put back after it.
  EXPECT_EQ(Eval("var seen = []; process.on('SIGINT', () => seen.push('listener'));"
                 "var during = vm.runInThisContext('process.listenerCount(\"SIGINT\")',"
                 "  { breakOnSigint: true });"
                 "try { vm.runInThisContext('throw 1', { breakOnSigint: true }) } catch (e) {}"
                 "during + ' ' + process.listenerCount('SIGINT')"),
            "0 1");
}

}  // namespace
