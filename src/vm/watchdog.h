// Guards that stop running script from another thread: after a time limit, or when the
// process receives SIGINT. Each is a scoped object around one run and tells its caller through
// a flag whether it fired.
#ifndef SRC_VM_WATCHDOG_H_
#define SRC_VM_WATCHDOG_H_

#include <pthread.h>

#include <cstdint>
#include <mutex>
#include <vector>

#include "uv.h"
#include "v8.h"

namespace zelk {

// Terminates the isolate's script once `ms` milliseconds have passed, unless destroyed first.
class Watchdog {
 public:
  Watchdog(v8::Isolate* isolate, uint64_t ms, bool* timed_out);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  static void Run(void* arg);
  static void Timer(uv_timer_t* timer);

  v8::Isolate* isolate_;
  uv_thread_t thread_;
  uv_loop_t* loop_;
  uv_async_t async_;
  uv_timer_t timer_;
  bool* timed_out_;
};

// Terminates the isolate's script when SIGINT arrives while it lives.
class SigintWatchdog {
 public:
  SigintWatchdog(v8::Isolate* isolate, bool* received_signal);
  ~SigintWatchdog();
  SigintWatchdog(const SigintWatchdog&) = delete;
  SigintWatchdog& operator=(const SigintWatchdog&) = delete;

  // On the helper thread.
  void HandleSigint();
  // False when the helper could not start: then SIGINT keeps its usual effect.
  bool started() const { return started_; }

 private:
  v8::Isolate* isolate_;
  bool* received_signal_;
  bool started_;
};

// Calls `run` under the watchdogs that a time limit in milliseconds (-1: none) and
// break-on-SIGINT ask for; each sets its flag when it fired.
template <typename Run>
void RunUnderWatchdogs(v8::Isolate* isolate, int64_t timeout, bool break_on_sigint, bool* timed_out,
                       bool* received_signal, Run&& run) {
  if (break_on_sigint && timeout != -1) {
    Watchdog wd(isolate, static_cast<uint64_t>(timeout), timed_out);
    SigintWatchdog swd(isolate, received_signal);
    run();
  } else if (break_on_sigint) {
    SigintWatchdog swd(isolate, received_signal);
    run();
  } else if (timeout != -1) {
    Watchdog wd(isolate, static_cast<uint64_t>(timeout), timed_out);
    run();
  } else {
    run();
  }
}

// The one process-wide SIGINT helper: a thread, started and stopped by count, that the
// runtime's SIGINT handler wakes to tell every registered watchdog.
class SigintWatchdogHelper {
 public:
  static SigintWatchdogHelper* GetInstance() { return &instance; }

  // 0, or the thread-creation error (then nothing is started and the count stays as it was).
  int Start();
  // Whether a SIGINT arrived that no watchdog took; clears that.
  bool Stop();
  bool HasPendingSignal();
  void Register(SigintWatchdog* watchdog);
  void Unregister(SigintWatchdog* watchdog);

 private:
  SigintWatchdogHelper();
  ~SigintWatchdogHelper();
  SigintWatchdogHelper(const SigintWatchdogHelper&) = delete;
  SigintWatchdogHelper& operator=(const SigintWatchdogHelper&) = delete;

  static void* RunSigintWatchdog(void* arg);
  static void HandleSignal(int signum);
  // Tells the watchdogs; true once the helper is asked to stop.
  bool InformWatchdogsAboutSignal();

  static SigintWatchdogHelper instance;

  int start_stop_count_;
  std::mutex mutex_;       // start and stop; taken before list_mutex_
  std::mutex list_mutex_;  // the list and the flags
  std::vector<SigintWatchdog*> watchdogs_;
  bool has_pending_signal_;
  bool has_running_thread_;
  bool stopping_;
  pthread_t thread_;
  uv_sem_t sem_;
};

}  // namespace zelk

#endif  // SRC_VM_WATCHDOG_H_
