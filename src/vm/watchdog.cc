// Time limits and SIGINT interruption of running script.
#include "vm/watchdog.h"

#include <signal.h>

#include <algorithm>

#include "core/debug_utils.h"
#include "core/internals.h"
#include "core/util.h"

namespace zelk {

namespace {

// How often a run past its time limit is asked again to end: the engine does not wake a
// thread that blocks in Atomics.wait after the request came and before it looked for one.
constexpr uint64_t kTerminationRetryMs = 20;

}  // namespace

// ----- Watchdog: a thread of its own, with a private loop holding one timer -----

Watchdog::Watchdog(v8::Isolate* isolate, uint64_t ms, bool* timed_out)
    : isolate_(isolate), loop_(new uv_loop_t), timed_out_(timed_out) {
  if (uv_loop_init(loop_) != 0) {
    FatalError("zelk::Watchdog::Watchdog()", "Failed to initialize uv loop.");
  }
  loop_->data = this;
  CHECK_EQ(uv_async_init(loop_, &async_, [](uv_async_t* handle) { uv_stop(handle->loop); }), 0);
  CHECK_EQ(uv_timer_init(loop_, &timer_), 0);
  // Fires again and again until the run has ended and the destructor stops the loop.
  CHECK_EQ(uv_timer_start(&timer_, Timer, ms, kTerminationRetryMs), 0);
  CHECK_EQ(uv_thread_create(&thread_, Run, this), 0);
}

Watchdog::~Watchdog() {
  // Stops the loop unless the timer already did.
  uv_async_send(&async_);
  CHECK_EQ(uv_thread_join(&thread_), 0);
  uv_close(reinterpret_cast<uv_handle_t*>(&async_), nullptr);
  // Lets the closes finish.
  uv_run(loop_, UV_RUN_DEFAULT);
  CheckedUvLoopClose(loop_);
  delete loop_;
}

void Watchdog::Run(void* arg) {
  Watchdog* watchdog = static_cast<Watchdog*>(arg);
  uv_run(watchdog->loop_, UV_RUN_DEFAULT);
  uv_close(reinterpret_cast<uv_handle_t*>(&watchdog->timer_), nullptr);
}

void Watchdog::Timer(uv_timer_t* timer) {
  Watchdog* watchdog = static_cast<Watchdog*>(timer->loop->data);
  *watchdog->timed_out_ = true;
  watchdog->isolate_->TerminateExecution();
}

// ----- SigintWatchdog -----

SigintWatchdog::SigintWatchdog(v8::Isolate* isolate, bool* received_signal)
    : isolate_(isolate), received_signal_(received_signal) {
  SigintWatchdogHelper::GetInstance()->Register(this);
  started_ = SigintWatchdogHelper::GetInstance()->Start() == 0;
}

SigintWatchdog::~SigintWatchdog() {
  SigintWatchdogHelper::GetInstance()->Unregister(this);
  // A start that failed raised no count to lower.
  if (started_) SigintWatchdogHelper::GetInstance()->Stop();
}

void SigintWatchdog::HandleSigint() {
  *received_signal_ = true;
  isolate_->TerminateExecution();
}

// ----- The helper -----

SigintWatchdogHelper SigintWatchdogHelper::instance;

SigintWatchdogHelper::SigintWatchdogHelper()
    : start_stop_count_(0),
      has_pending_signal_(false),
      has_running_thread_(false),
      stopping_(false),
      thread_() {
  CHECK_EQ(uv_sem_init(&sem_, 0), 0);
}

SigintWatchdogHelper::~SigintWatchdogHelper() {
  start_stop_count_ = 0;
  Stop();
  CHECK(!has_running_thread_);
  uv_sem_destroy(&sem_);
}

int SigintWatchdogHelper::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (start_stop_count_++ > 0) return 0;
  CHECK(!has_running_thread_);
  {
    std::lock_guard<std::mutex> list_lock(list_mutex_);
    has_pending_signal_ = false;
    stopping_ = false;
  }
  // The thread starts with every signal blocked, so the system never delivers SIGINT to it.
  sigset_t all;
  sigset_t saved;
  sigfillset(&all);
  CHECK_EQ(pthread_sigmask(SIG_SETMASK, &all, &saved), 0);
  int ret = pthread_create(&thread_, nullptr, RunSigintWatchdog, nullptr);
  CHECK_EQ(pthread_sigmask(SIG_SETMASK, &saved, nullptr), 0);
  if (ret != 0) {
    // Nothing runs: a later start must try again, and no stop is owed for this one.
    start_stop_count_--;
    return ret;
  }
  has_running_thread_ = true;
  RegisterSignalHandler(SIGINT, HandleSignal);
  return 0;
}

bool SigintWatchdogHelper::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  bool had_pending_signal;
  {
    std::lock_guard<std::mutex> list_lock(list_mutex_);
    had_pending_signal = has_pending_signal_;
    if (--start_stop_count_ > 0) {
      has_pending_signal_ = false;
      return had_pending_signal;
    }
    stopping_ = true;
    watchdogs_.clear();
  }
  if (has_running_thread_) {
    uv_sem_post(&sem_);
    CHECK_EQ(pthread_join(thread_, nullptr), 0);
    has_running_thread_ = false;
    RegisterSignalHandler(SIGINT, SignalExit, true);
    std::lock_guard<std::mutex> list_lock(list_mutex_);
    had_pending_signal = has_pending_signal_;
  }
  std::lock_guard<std::mutex> list_lock(list_mutex_);
  has_pending_signal_ = false;
  return had_pending_signal;
}

bool SigintWatchdogHelper::HasPendingSignal() {
  std::lock_guard<std::mutex> lock(list_mutex_);
  return has_pending_signal_;
}

void SigintWatchdogHelper::Register(SigintWatchdog* watchdog) {
  std::lock_guard<std::mutex> lock(list_mutex_);
  watchdogs_.push_back(watchdog);
}

void SigintWatchdogHelper::Unregister(SigintWatchdog* watchdog) {
  std::lock_guard<std::mutex> lock(list_mutex_);
  auto it = std::find(watchdogs_.begin(), watchdogs_.end(), watchdog);
  CHECK(it != watchdogs_.end());
  watchdogs_.erase(it);
}

void* SigintWatchdogHelper::RunSigintWatchdog(void*) {
  bool stopping;
  do {
    uv_sem_wait(&instance.sem_);
    stopping = instance.InformWatchdogsAboutSignal();
  } while (!stopping);
  return nullptr;
}

// Runs in the signal handler: posting the semaphore is all that is safe there.
void SigintWatchdogHelper::HandleSignal(int) {
  uv_sem_post(&instance.sem_);
}

bool SigintWatchdogHelper::InformWatchdogsAboutSignal() {
  std::lock_guard<std::mutex> lock(list_mutex_);
  bool stopping = stopping_;
  if (watchdogs_.empty() && !stopping) has_pending_signal_ = true;
  for (SigintWatchdog* watchdog : watchdogs_) watchdog->HandleSigint();
  return stopping;
}

}  // namespace zelk
