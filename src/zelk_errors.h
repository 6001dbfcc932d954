// Names of host error and signal numbers, and the errors native code hands to script.
#ifndef SRC_ZELK_ERRORS_H_
#define SRC_ZELK_ERRORS_H_

namespace zelk {

// The symbolic name of an errno value ("ENOENT"), or "" for a value without one.
const char* errno_string(int errorno);

// The name of a signal number ("SIGTERM"), or "" for a number without one.
const char* signo_string(int signo);

}  // namespace zelk

#endif  // SRC_ZELK_ERRORS_H_
