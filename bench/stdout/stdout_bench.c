/* Bytes per second of standard output into a pipe drained by `cat > /dev/null`:
 * - the runtime: process.stdout.write of 64 KiB chunks (script/stdout.js in the test runner);
 * - the baseline: `cat` of a file of the same size into the same kind of pipe.
 * Each figure is the whole run of the writing process, start-up included, the best of three;
 * the file is read once first, so that cat reads it from the page cache.
 *
 *   bench_stdout [zelk-test] [script]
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

#define TOTAL_BYTES (1ull << 30)
#define CHUNK (64 * 1024)
#define RUNS 3

static void die(const char* what) {
  perror(what);
  exit(1);
}

static uint64_t now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

/* Starts argv with standard input and output on the given descriptors. */
static pid_t start(char* const argv[], int in, int out) {
  pid_t pid = fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    if (dup2(in, 0) < 0 || dup2(out, 1) < 0) _exit(126);
    execvp(argv[0], argv);
    _exit(127);
  }
  return pid;
}

static void wait_ok(pid_t pid, const char* what) {
  int status;
  if (waitpid(pid, &status, 0) < 0) die("waitpid");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "%s failed (status %d)\n", what, status);
    exit(1);
  }
}

/* Seconds from the writer's start until it and the draining cat have both finished. */
static double run_into_pipe(char* const writer[]) {
  /* Close-on-exec, so that neither child holds the other end open. */
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) die("pipe");
  int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd < 0) die("/dev/null");
  char* const drain[] = {"cat", NULL};
  pid_t reader = start(drain, fds[0], null_fd);
  close(null_fd);
  close(fds[0]);
  uint64_t begin = now_ns();
  pid_t pid = start(writer, STDIN_FILENO, fds[1]);
  close(fds[1]);
  wait_ok(pid, writer[0]);
  wait_ok(reader, "cat > /dev/null");
  return (double)(now_ns() - begin) / 1e9;
}

static double best_rate(char* const writer[]) {
  double best = 0;
  for (int i = 0; i < RUNS; i++) {
    double rate = (double)TOTAL_BYTES / run_into_pipe(writer);
    if (rate > best) best = rate;
  }
  return best;
}

/* A file of TOTAL_BYTES in the temporary directory, read once so that it is cached. */
static void make_file(char* path) {
  int fd = mkstemp(path);
  if (fd < 0) die("mkstemp");
  static char block[CHUNK];
  memset(block, 'z', sizeof(block));
  for (uint64_t done = 0; done < TOTAL_BYTES; done += CHUNK) {
    if (write(fd, block, CHUNK) != CHUNK) die("write");
  }
  if (lseek(fd, 0, SEEK_SET) != 0) die("lseek");
  while (read(fd, block, CHUNK) > 0) {
  }
  close(fd);
}

int main(int argc, char** argv) {
  char* runner = argc > 1 ? argv[1] : ZELK_TEST_RUNNER;
  char* script = argc > 2 ? argv[2] : STDOUT_BENCH_SCRIPT;
  const char* tmp = getenv("TMPDIR");
  char path[4096];
  snprintf(path, sizeof(path), "%s/bench_stdout.XXXXXX", tmp && *tmp ? tmp : "/tmp");
  make_file(path);

  char size[32];
  snprintf(size, sizeof(size), "%llu", (unsigned long long)TOTAL_BYTES);
  char* const cat[] = {"cat", path, NULL};
  char* const zelk[] = {runner, script, size, NULL};
  double baseline = best_rate(cat);
  double runtime = best_rate(zelk);
  unlink(path);

  printf("stdout 64 KiB writes into a pipe: %.0f MB/s\n", runtime / 1e6);
  printf("baseline cat of a file into a pipe: %.0f MB/s\n", baseline / 1e6);
  printf("ratio: %.2f of cat (target 0.50)\n", runtime / baseline);
  return 0;
}
