#include "process/launch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace zelk {
namespace {

// One stdio slot of the child: the descriptor it gets, as a close-on-exec copy numbered above
// every slot (so that setting one slot up never overwrites the source of another), or
// /dev/null; and for a pipe, our end.
struct Slot {
  int child_fd = -1;
  int own_fd = -1;
  bool dev_null = false;
};

// Everything the child needs, made before the vfork: the child allocates nothing.
struct ChildPlan {
  const uv_process_options_t* options;
  const Slot* slots;
  int slot_count;
  // The paths to try, in order, ending with a null pointer; a program named with a directory
  // has one.
  char* const* candidates;
  bool searched;
  char* const* argv;
  char* const* envp;
  // "/bin/sh <candidate> <arguments>" for a program without an interpreter line, as execvp
  // runs it; the child fills in the candidate.
  char** shell_argv;
  volatile int* error;
};

[[noreturn]] void ChildFail(const ChildPlan& plan, int error) {
  *plan.error = -error;
  _exit(127);
}

// Runs in the child, on the parent's stack while the parent waits: only system calls.
[[noreturn]] void RunChild(const ChildPlan& plan) {
  const uv_process_options_t* options = plan.options;

  for (int fd = 0; fd < plan.slot_count; fd++) {
    const Slot& slot = plan.slots[fd];
    if (slot.child_fd >= 0 && dup2(slot.child_fd, fd) < 0) ChildFail(plan, errno);
  }
  for (int fd = 0; fd < plan.slot_count; fd++) {
    if (!plan.slots[fd].dev_null) continue;
    const int null_fd = open("/dev/null", fd == 0 ? O_RDONLY : O_RDWR);
    if (null_fd < 0) ChildFail(plan, errno);
    if (null_fd != fd) {
      if (dup2(null_fd, fd) < 0) ChildFail(plan, errno);
      close(null_fd);
    }
  }
  // The standard descriptors block, as programs expect (the flag belongs to the shared file
  // description, as with a forked child).
  for (int fd = 0; fd < plan.slot_count && fd <= 2; fd++) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) != 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }

  if (options->cwd != nullptr && chdir(options->cwd) != 0) ChildFail(plan, errno);
  if ((options->flags & UV_PROCESS_DETACHED) != 0) setsid();

  // Raw system calls: the C library's own forms would try to change every thread of what it
  // takes for this process.
  if ((options->flags & (UV_PROCESS_SETUID | UV_PROCESS_SETGID)) != 0) {
    // Dropping extra groups works only for root, and is only a precaution.
    syscall(SYS_setgroups, 0, nullptr);
  }
  if ((options->flags & UV_PROCESS_SETGID) != 0 && syscall(SYS_setgid, options->gid) != 0) {
    ChildFail(plan, errno);
  }
  if ((options->flags & UV_PROCESS_SETUID) != 0 && syscall(SYS_setuid, options->uid) != 0) {
    ChildFail(plan, errno);
  }

  // The program starts with default signal handling and nothing blocked. The C library's
  // sigaction refuses the two real-time signals it keeps for itself, which a parent such as
  // make may have left ignored, so the kernel is asked directly for every signal.
  struct {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    uint64_t mask;
  } action = {SIG_DFL, 0, nullptr, 0};
  for (int signo = 1; signo < 65; signo++) {
    if (signo == SIGKILL || signo == SIGSTOP) continue;
    syscall(SYS_rt_sigaction, signo, &action, nullptr, sizeof(action.mask));
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  bool denied = false;
  for (char* const* candidate = plan.candidates; *candidate != nullptr; candidate++) {
    execve(*candidate, plan.argv, plan.envp);
    int error = errno;
    if (error == ENOEXEC) {
      plan.shell_argv[1] = *candidate;
      execve("/bin/sh", plan.shell_argv, plan.envp);
      error = errno;
    }
    if (!plan.searched) ChildFail(plan, error);
    // As in a PATH search: a file that cannot be run does not end the search.
    if (error == EACCES) {
      denied = true;
    } else if (error != ENOENT && error != ENOTDIR) {
      ChildFail(plan, error);
    }
  }
  ChildFail(plan, denied ? EACCES : ENOENT);
}

// The value of NAME in an environment vector, or null.
const char* FindVariable(char* const* envp, const char* name) {
  const size_t length = strlen(name);
  for (; envp != nullptr && *envp != nullptr; envp++) {
    if (strncmp(*envp, name, length) == 0 && (*envp)[length] == '=') return *envp + length + 1;
  }
  return nullptr;
}

// The paths to try for `file`: itself when it names a directory, else one per entry of the
// child's PATH (the C library's default when there is none).
std::vector<std::string> Candidates(const char* file, char* const* envp, bool* searched) {
  std::vector<std::string> candidates;
  *searched = strchr(file, '/') == nullptr && *file != '\0';
  if (!*searched) {
    candidates.emplace_back(file);
    return candidates;
  }
  const char* path = FindVariable(envp, "PATH");
  if (path == nullptr) path = "/bin:/usr/bin";
  for (;;) {
    const char* end = strchrnul(path, ':');
    const std::string dir(path, end - path);
    // An empty entry is the working directory.
    candidates.push_back(dir.empty() ? std::string(file) : dir + "/" + file);
    if (*end == '\0') break;
    path = end + 1;
  }
  return candidates;
}

void CloseSlots(std::vector<Slot>* slots, bool keep_own) {
  for (Slot& slot : *slots) {
    if (slot.child_fd >= 0) close(slot.child_fd);
    slot.child_fd = -1;
    if (!keep_own && slot.own_fd >= 0) close(slot.own_fd);
    if (!keep_own) slot.own_fd = -1;
  }
}

// The child's descriptor of each slot and our ends of its pipes: 0 or a negative libuv code.
int PrepareSlots(const uv_process_options_t* options, std::vector<Slot>* slots) {
  const int count = options->stdio_count;
  for (int fd = 0; fd < count; fd++) {
    const uv_stdio_container_t& container = options->stdio[fd];
    Slot& slot = (*slots)[fd];
    int source = -1;
    switch (container.flags & (UV_CREATE_PIPE | UV_INHERIT_FD | UV_INHERIT_STREAM)) {
      case UV_CREATE_PIPE: {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return -errno;
        slot.own_fd = fds[0];
        if (fds[1] >= count) {
          slot.child_fd = fds[1];
          continue;
        }
        source = fds[1];
        break;
      }
      case UV_INHERIT_FD:
        source = container.data.fd;
        break;
      case UV_INHERIT_STREAM: {
        uv_os_fd_t fd_of_stream;
        if (uv_fileno(reinterpret_cast<uv_handle_t*>(container.data.stream), &fd_of_stream) != 0) {
          return UV_EINVAL;
        }
        source = fd_of_stream;
        break;
      }
      default:
        slot.dev_null = fd <= 2;
        continue;
    }
    slot.child_fd = fcntl(source, F_DUPFD_CLOEXEC, count);
    const int error = errno;
    if ((container.flags & UV_CREATE_PIPE) != 0) close(source);
    if (slot.child_fd < 0) return -error;
  }
  return 0;
}

}  // namespace

int LaunchProcess(uv_loop_t* loop, const uv_process_options_t* options, pid_t* pid) {
  std::vector<Slot> slots(options->stdio_count);
  int err = PrepareSlots(options, &slots);
  if (err != 0) {
    CloseSlots(&slots, false);
    return err;
  }

  char* const* envp = options->env != nullptr ? options->env : environ;
  char* default_argv[] = {const_cast<char*>(options->file), nullptr};
  char* const* argv = options->args != nullptr ? options->args : default_argv;

  bool searched;
  std::vector<std::string> candidates = Candidates(options->file, envp, &searched);
  std::vector<char*> candidate_ptrs;
  for (std::string& candidate : candidates) candidate_ptrs.push_back(&candidate[0]);
  candidate_ptrs.push_back(nullptr);

  std::vector<char*> shell_argv = {const_cast<char*>("/bin/sh"), nullptr};
  for (char* const* arg = argv + (argv[0] != nullptr ? 1 : 0); *arg != nullptr; arg++) {
    shell_argv.push_back(*arg);
  }
  shell_argv.push_back(nullptr);

  volatile int child_error = 0;
  ChildPlan plan{options,
                 slots.data(),
                 static_cast<int>(slots.size()),
                 candidate_ptrs.data(),
                 searched,
                 argv,
                 envp,
                 shell_argv.data(),
                 &child_error};

  // Nothing of ours may run in the child, which shares our memory until it executes.
  sigset_t all, saved;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &saved);
  const pid_t child = vfork();
  if (child == 0) RunChild(plan);
  const int vfork_error = errno;
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);

  if (child < 0) {
    CloseSlots(&slots, false);
    return -vfork_error;
  }
  // The child has run its program, or has ended without it.
  bool running = child_error == 0;
  err = child_error;

  CloseSlots(&slots, true);
  for (int fd = 0; fd < options->stdio_count; fd++) {
    if (slots[fd].own_fd < 0) continue;
    uv_pipe_t* pipe = reinterpret_cast<uv_pipe_t*>(options->stdio[fd].data.stream);
    const int open_err = uv_pipe_open(pipe, slots[fd].own_fd);
    if (open_err != 0) {
      close(slots[fd].own_fd);
      if (err == 0) err = open_err;
    }
  }

  // A child whose pipes we cannot hold is not left running unwatched.
  if (running && err != 0) kill(child, SIGKILL);
  if (!running || err != 0) {
    int status;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return err;
  }
  *pid = child;
  return 0;
}

bool ReapChild(pid_t pid, int64_t* exit_status, int* term_signal) {
  int status;
  pid_t reaped;
  do {
    reaped = waitpid(pid, &status, WNOHANG);
  } while (reaped < 0 && errno == EINTR);
  if (reaped == 0) return false;
  if (reaped < 0) {
    // Someone else has reaped it: it has ended, how is not known.
    *exit_status = 0;
    *term_signal = 0;
    return true;
  }
  *exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
  *term_signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return true;
}

}  // namespace zelk
