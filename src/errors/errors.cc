/*
 * Supplies the names and error objects by which failures are shown to script. A macro stamps out
 * one factory function for each entry of ERRORS_WITH_CODE, and each factory builds a V8 exception
 * that carries the entry's name as its code property. Two independent switches turn errno values
 * and signal numbers into the spelling of their constants. Nothing here keeps state, and the names
 * returned are string literals, so callers neither free nor change them.
 */
#include "errors/errors.h"

#include <cerrno>
#include <csignal>

#include "core/util.h"

namespace zelk {

// An entry (ERR_SAMPLE, TypeError) would define ERR_SAMPLE(isolate, message), returning a
// TypeError whose code is "ERR_SAMPLE". Renaming an entry therefore changes what script sees. The
// type must name a v8::Exception factory, a context must be entered, and throwing the result is
// left to the caller.
#define V(code, type)                                                                              \
  v8::Local<v8::Value> code(v8::Isolate* isolate, const char* message) {                           \
    v8::Local<v8::Context> context = isolate->GetCurrentContext();                                 \
    v8::Local<v8::Object> e =                                                                      \
        v8::Exception::type(Latin1String(isolate, message))->ToObject(context).ToLocalChecked();   \
    e->Set(context, Latin1Internalized(isolate, "code"), Latin1String(isolate, #code)).FromJust(); \
    return e;                                                                                      \
  }
ERRORS_WITH_CODE(V)
#undef V

#define ERRNO_CASE(e) \
  case e:             \
    return #e;

const char* errno_string(int errorno) {
  // The # operator keeps the constant's spelling, so ENOENT gives "ENOENT" and not its number. Two
  // constants of equal value cannot both be cases: on Linux EWOULDBLOCK equals EAGAIN and comes
  // out as "EAGAIN".
  switch (errorno) {
    ERRNO_CASE(EPERM)
    ERRNO_CASE(ENOENT)
    ERRNO_CASE(ESRCH)
    ERRNO_CASE(EINTR)
    ERRNO_CASE(EIO)
    ERRNO_CASE(ENXIO)
    ERRNO_CASE(ENOEXEC)
    ERRNO_CASE(EBADF)
    ERRNO_CASE(ECHILD)
    ERRNO_CASE(EDEADLK)
    ERRNO_CASE(ENOMEM)
    ERRNO_CASE(EACCES)
    ERRNO_CASE(EFAULT)
    ERRNO_CASE(EBUSY)
    ERRNO_CASE(EEXIST)
    ERRNO_CASE(EXDEV)
    ERRNO_CASE(ENODEV)
    ERRNO_CASE(ENOTDIR)
    ERRNO_CASE(EISDIR)
    ERRNO_CASE(EINVAL)
    ERRNO_CASE(ENFILE)
    ERRNO_CASE(EMFILE)
    ERRNO_CASE(ENOTTY)
    ERRNO_CASE(ETXTBSY)
    ERRNO_CASE(EFBIG)
    ERRNO_CASE(ENOSPC)
    ERRNO_CASE(ESPIPE)
    ERRNO_CASE(EROFS)
    ERRNO_CASE(EMLINK)
    ERRNO_CASE(EPIPE)
    ERRNO_CASE(EDOM)
    ERRNO_CASE(ERANGE)
    ERRNO_CASE(EAGAIN)
    ERRNO_CASE(EINPROGRESS)
    ERRNO_CASE(EALREADY)
    ERRNO_CASE(ENOTSOCK)
    ERRNO_CASE(EDESTADDRREQ)
    ERRNO_CASE(EMSGSIZE)
    ERRNO_CASE(EPROTOTYPE)
    ERRNO_CASE(ENOPROTOOPT)
    ERRNO_CASE(EPROTONOSUPPORT)
    ERRNO_CASE(ENOTSUP)
    ERRNO_CASE(EAFNOSUPPORT)
    ERRNO_CASE(EADDRINUSE)
    ERRNO_CASE(EADDRNOTAVAIL)
    ERRNO_CASE(ENETDOWN)
    ERRNO_CASE(ENETUNREACH)
    ERRNO_CASE(ENETRESET)
    ERRNO_CASE(ECONNABORTED)
    ERRNO_CASE(ECONNRESET)
    ERRNO_CASE(ENOBUFS)
    ERRNO_CASE(EISCONN)
    ERRNO_CASE(ENOTCONN)
    ERRNO_CASE(ETIMEDOUT)
    ERRNO_CASE(ECONNREFUSED)
    ERRNO_CASE(ELOOP)
    ERRNO_CASE(ENAMETOOLONG)
    ERRNO_CASE(EHOSTUNREACH)
    ERRNO_CASE(ENOTEMPTY)
    ERRNO_CASE(EDQUOT)
    ERRNO_CASE(ESTALE)
    ERRNO_CASE(ENOLCK)
    ERRNO_CASE(ENOSYS)
    ERRNO_CASE(EOVERFLOW)
    ERRNO_CASE(ECANCELED)
    ERRNO_CASE(EIDRM)
    ERRNO_CASE(ENOMSG)
    ERRNO_CASE(EILSEQ)
    ERRNO_CASE(EBADMSG)
    ERRNO_CASE(EMULTIHOP)
    ERRNO_CASE(ENODATA)
    ERRNO_CASE(ENOLINK)
    ERRNO_CASE(ENOSR)
    ERRNO_CASE(ENOSTR)
    ERRNO_CASE(EPROTO)
    ERRNO_CASE(ETIME)
    default:
      // Empty rather than null, because ErrnoException() builds a std::string straight from the
      // result.
      return "";
  }
}

#undef ERRNO_CASE

#define SIGNO_CASE(e) \
  case e:             \
    return #e;

// Works like errno_string(), with the signal constants of the platform it is built for. SIGINFO is
// tested for first because Linux does not define it on common architectures.
const char* signo_string(int signo) {
  switch (signo) {
    SIGNO_CASE(SIGHUP)
    SIGNO_CASE(SIGINT)
    SIGNO_CASE(SIGQUIT)
    SIGNO_CASE(SIGILL)
    SIGNO_CASE(SIGTRAP)
    SIGNO_CASE(SIGABRT)
    SIGNO_CASE(SIGFPE)
    SIGNO_CASE(SIGKILL)
    SIGNO_CASE(SIGBUS)
    SIGNO_CASE(SIGSEGV)
    SIGNO_CASE(SIGSYS)
    SIGNO_CASE(SIGPIPE)
    SIGNO_CASE(SIGALRM)
    SIGNO_CASE(SIGTERM)
    SIGNO_CASE(SIGURG)
    SIGNO_CASE(SIGSTOP)
    SIGNO_CASE(SIGTSTP)
    SIGNO_CASE(SIGCONT)
    SIGNO_CASE(SIGCHLD)
    SIGNO_CASE(SIGTTIN)
    SIGNO_CASE(SIGTTOU)
    SIGNO_CASE(SIGIO)
    SIGNO_CASE(SIGXCPU)
    SIGNO_CASE(SIGXFSZ)
    SIGNO_CASE(SIGVTALRM)
    SIGNO_CASE(SIGPROF)
    SIGNO_CASE(SIGWINCH)
#ifdef SIGINFO
    SIGNO_CASE(SIGINFO)
#endif
    SIGNO_CASE(SIGUSR1)
    SIGNO_CASE(SIGUSR2)
    default:
      // Reached by 0 and by Linux's real-time signals, among others; callers have to expect an
      // empty name.
      return "";
  }
}

#undef SIGNO_CASE

}  // namespace zelk
