/* Nanoseconds per console.log of a short line ("hello world") with standard output on a
 * regular file, on /dev/null and on a pipe drained by `cat > /dev/null`, beside the engine
 * shell's print of the same line to the same kind of output and a C loop of write(2) of it
 * (the system call alone). Each process times its own loop after a warm-up; each figure is
 * the best of three runs. Target: at most 1,000 ns a call.
 *
 *   bench_console [zelk-test] [console.js] [print.js]
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define CALLS "200000"
#define RUNS 3

enum target { kFile, kDevNull, kPipe };
static const char* const kTargetNames[] = {"a file", "/dev/null", "a pipe"};

static void die(const char* what) {
  perror(what);
  exit(1);
}

static char file_path[] = "/tmp/zelk-bench-console-XXXXXX";
static char err_path[] = "/tmp/zelk-bench-console-err-XXXXXX";

/* The descriptor standard output goes to for `t`; for a pipe, the draining cat's id too. */
static int open_target(enum target t, pid_t* cat) {
  *cat = -1;
  if (t == kFile) return open(file_path, O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (t == kDevNull) return open("/dev/null", O_WRONLY | O_CLOEXEC);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) die("pipe");
  *cat = fork();
  if (*cat < 0) die("fork");
  if (*cat == 0) {
    int null_fd = open("/dev/null", O_WRONLY);
    if (dup2(fds[0], 0) < 0 || dup2(null_fd, 1) < 0) _exit(126);
    execlp("cat", "cat", (char*)NULL);
    _exit(127);
  }
  close(fds[0]);
  return fds[1];
}

/* Runs argv with standard output on `t` and returns the number after `label` in what it
 * wrote on standard error, or -1. */
static double run(char* const argv[], enum target t, const char* label) {
  pid_t cat;
  const int out = open_target(t, &cat);
  const int err = open(err_path, O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (out < 0 || err < 0) die("open");
  const pid_t pid = fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    if (dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
    execvp(argv[0], argv);
    _exit(127);
  }
  close(out);
  close(err);
  int status;
  waitpid(pid, &status, 0);
  if (cat > 0) waitpid(cat, NULL, 0);
  FILE* in = fopen(err_path, "r");
  double value = -1;
  char line[256];
  while (in != NULL && fgets(line, sizeof(line), in) != NULL) {
    if (strncmp(line, label, strlen(label)) == 0) value = atof(line + strlen(label));
  }
  if (in != NULL) fclose(in);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return value;
}

static uint64_t now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

/* Nanoseconds per write(2) of the line to `t`, in this process. */
static double write_loop(enum target t) {
  pid_t cat;
  const int fd = open_target(t, &cat);
  if (fd < 0) die("open");
  static const char line[] = "hello world\n";
  const int calls = atoi(CALLS);
  const uint64_t start = now_ns();
  for (int i = 0; i < calls; i++) {
    if (write(fd, line, sizeof(line) - 1) != (ssize_t)(sizeof(line) - 1)) die("write");
  }
  const double ns = (double)(now_ns() - start) / calls;
  close(fd);
  if (cat > 0) waitpid(cat, NULL, 0);
  return ns;
}

static double best(double a, double b) {
  return a < 0 ? b : (b < 0 || a < b) ? a : b;
}

int main(int argc, char** argv) {
  char* runner = argc > 1 ? argv[1] : ZELK_TEST_RUNNER;
  char* console_script = argc > 2 ? argv[2] : CONSOLE_BENCH_SCRIPT;
  char* print_script = argc > 3 ? argv[3] : PRINT_BENCH_SCRIPT;
  if (mkstemp(file_path) < 0 || mkstemp(err_path) < 0) die("mkstemp");
  char* const zelk[] = {runner, console_script, CALLS, NULL};
  char* const shell[] = {"js102", print_script, CALLS, NULL};
  int status = 0;
  for (enum target t = kFile; t <= kPipe; t++) {
    double log_ns = -1, print_ns = -1, write_ns = -1;
    for (int r = 0; r < RUNS; r++) {
      log_ns = best(log_ns, run(zelk, t, "console.log: "));
      print_ns = best(print_ns, run(shell, t, "print: "));
      write_ns = best(write_ns, write_loop(t));
    }
    if (log_ns < 0) {
      printf("console.log to %s: no figure\n", kTargetNames[t]);
      status = 1;
      continue;
    }
    printf(
        "console.log to %s: %.0f ns beside js102 print %.0f ns and write(2) %.0f ns "
        "(target 1000 ns: %s)\n",
        kTargetNames[t], log_ns, print_ns, write_ns, log_ns <= 1000 ? "met" : "missed");
  }
  unlink(file_path);
  unlink(err_path);
  return status;
}
