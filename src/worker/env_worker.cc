// The parts of the Environment that need the Worker's full type: whether the worker it runs
// in has been asked to stop, and how an exit ends a worker or, on the main thread, the process
// and every worker.
#include "core/env-inl.h"
#include "worker/worker.h"

namespace zelk {

bool Environment::worker_is_stopped() const {
  return worker_context_->is_stopped();
}

void Environment::Exit(int exit_code) {
  if (!is_main_thread()) {
    worker_context_->Exit(exit_code);
    return;
  }
  // The process's static state goes with exit(): no worker thread may still be using it.
  set_can_call_into_js(false);
  stop_sub_worker_contexts();
  exit(exit_code);
}

void Environment::stop_sub_worker_contexts() {
  while (!sub_worker_contexts_.empty()) {
    worker::Worker* w = *sub_worker_contexts_.begin();
    remove_sub_worker_context(w);
    w->Exit(1);
    w->JoinThread();
  }
}

}  // namespace zelk
