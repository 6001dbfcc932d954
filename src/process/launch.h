// Starting child processes for both process bindings, and reaping them.
//
// A child is made with vfork: it shares this process's memory until it runs its program, so
// starting one costs the same however large this process has grown. uv_spawn forks instead,
// which copies the page tables of everything the engine has touched and then takes a fault on
// every page either side writes before the child's exec; in a runtime that is most of the cost
// of a short-lived child.
#ifndef SRC_PROCESS_LAUNCH_H_
#define SRC_PROCESS_LAUNCH_H_

#include <sys/types.h>

#include <cstdint>

#include "uv.h"

namespace zelk {

// Starts the child that `options` describe, read as uv_spawn reads them: the program (looked
// up in the PATH of the child's environment when it names no directory), its arguments and
// environment, working directory, user and group, detached, and the stdio containers (for
// UV_CREATE_PIPE a socket pair whose own end opens the container's pipe, initialised on
// `loop`). The exit callback is not used: the caller watches SIGCHLD and calls ReapChild.
// Returns 0 with the child's pid, or a negative libuv code. As with uv_spawn, the pipes are
// opened also when the program could not be run, and simply reach their end.
int LaunchProcess(uv_loop_t* loop, const uv_process_options_t* options, pid_t* pid);

// Whether the child `pid` has ended, reaping it if so: then its exit status and the signal
// that ended it (0 for none) are set.
bool ReapChild(pid_t pid, int64_t* exit_status, int* term_signal);

}  // namespace zelk

#endif  // SRC_PROCESS_LAUNCH_H_
