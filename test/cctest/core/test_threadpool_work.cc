#include <atomic>
#include <thread>

#include "core/threadpool_work.h"
#include "env_fixture.h"

namespace {

class CountingWork : public zelk::ThreadPoolWork {
 public:
  explicit CountingWork(zelk::Environment* env) : zelk::ThreadPoolWork(env) {}
  void DoThreadPoolWork() override {
    ran_on_pool = std::this_thread::get_id() != loop_thread;
    work_calls++;
  }
  void AfterThreadPoolWork(int status) override {
    after_status = status;
    after_on_loop = std::this_thread::get_id() == loop_thread;
  }
  std::thread::id loop_thread = std::this_thread::get_id();
  std::atomic<int> work_calls{0};
  bool ran_on_pool = false;
  bool after_on_loop = false;
  int after_status = 1;
};

using ThreadPoolWorkTest = EnvironmentTest;

TEST_F(ThreadPoolWorkTest, WorkRunsOnAPoolThreadAndCompletesOnTheLoop) {
  CountingWork work(env_);
  work.ScheduleWork();
  uv_run(env_->event_loop(), UV_RUN_DEFAULT);
  EXPECT_EQ(work.work_calls, 1);
  EXPECT_TRUE(work.ran_on_pool);
  EXPECT_TRUE(work.after_on_loop);
  EXPECT_EQ(work.after_status, 0);
}

TEST_F(ThreadPoolWorkTest, CancelledWorkCompletesWithECANCELED) {
  // Fill the pool with work that waits, so the next piece cannot have started.
  std::atomic<bool> release{false};
  struct Blocker : zelk::ThreadPoolWork {
    Blocker(zelk::Environment* env, std::atomic<bool>* r) : zelk::ThreadPoolWork(env), r_(r) {}
    void DoThreadPoolWork() override {
      while (!r_->load()) std::this_thread::yield();
    }
    void AfterThreadPoolWork(int) override {}
    std::atomic<bool>* r_;
  };
  std::vector<std::unique_ptr<Blocker>> blockers;
  for (int i = 0; i < 128; i++) {
    blockers.emplace_back(new Blocker(env_, &release));
    blockers.back()->ScheduleWork();
  }
  CountingWork work(env_);
  work.ScheduleWork();
  EXPECT_EQ(work.CancelWork(), 0);
  release = true;
  uv_run(env_->event_loop(), UV_RUN_DEFAULT);
  EXPECT_EQ(work.work_calls, 0);
  EXPECT_EQ(work.after_status, UV_ECANCELED);
}

}  // namespace
