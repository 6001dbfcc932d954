// The fatal-error path: the isolate's handler if one is set, else the report on stderr, then
// abort.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "api_internal.h"
#include "zelk-engine-abort.h"

namespace v8 {
namespace internal {

void FatalError(const char* location, const char* message) {
  IsolateImpl* isolate = CurrentIsolate();
  if (isolate != nullptr && isolate->fatal_error_handler != nullptr) {
    isolate->fatal_error_handler(location, message);
  } else {
    fflush(stdout);
    if (location != nullptr) {
      fprintf(stderr, "FATAL ERROR: %s %s\n", location, message ? message : "");
    } else {
      fprintf(stderr, "FATAL ERROR: %s\n", message ? message : "");
    }
    fflush(stderr);
  }
  zelk_ext::Abort();
}

}  // namespace internal

void zelk_ext::Abort() {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(SIGABRT, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGABRT);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGABRT);
  _exit(128 + SIGABRT);  // not reached: the default action ends the process
}

void V8::ToLocalEmpty() {
  internal::FatalError("v8::ToLocalChecked", "Empty MaybeLocal.");
}

void V8::FromJustIsNothing() {
  internal::FatalError("v8::FromJust", "Maybe value is Nothing.");
}

}  // namespace v8
