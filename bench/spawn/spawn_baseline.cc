// Starting children of the runtime beside a C program, in the same run: /bin/true started with
// posix_spawn and waited for with waitpid, one after another, is the baseline of the runtime's
// spawnSync (with its default pipes) and of spawn followed by its 'close'. Forks of the
// runtime with one message round trip each are printed beside it as well. The baseline is
// measured before and after the script and its mean used, which evens out a machine whose
// load changes meanwhile. The script side is bench/spawn/spawn.js, run through the test
// runtime, which prints one "name: value unit" line per figure.
//
//   bench_spawn [runtime [script]]

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "../script_figures.h"

extern char** environ;

namespace {

constexpr double kSeconds = 1.5;

double Seconds() {
  using Clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

// Children of /bin/true per second, each waited for before the next starts; negative on failure.
double SpawnTrueRate() {
  char path[] = "/bin/true";
  char* argv[] = {path, nullptr};
  const double start = Seconds();
  int count = 0;
  double elapsed = 0;
  while ((elapsed = Seconds() - start) < kSeconds) {
    pid_t pid;
    if (posix_spawn(&pid, path, nullptr, nullptr, argv, environ) != 0) return -1;
    int status;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      return -1;
    }
    count++;
  }
  return count / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  const char* runtime = argc > 1 ? argv[1] : ZELK_BENCH_RUNTIME;
  const char* script = argc > 2 ? argv[2] : ZELK_BENCH_SCRIPT;

  const double before = SpawnTrueRate();
  if (before <= 0) {
    std::printf("posix_spawn of /bin/true failed\n");
    return 1;
  }

  char output[] = "/tmp/bench-spawn-XXXXXX";
  const int fd = mkstemp(output);
  if (fd < 0) return 1;
  close(fd);
  const std::map<std::string, double> figures =
      bench::RunScript(std::string("'") + runtime + "' '" + script + "'", output);
  if (figures.empty()) {
    std::printf("the runtime did not run %s\n", script);
    return 1;
  }
  const double after = SpawnTrueRate();
  const double baseline = (before + after) / 2;
  std::printf("posix_spawn + waitpid of /bin/true: %.1f per second before, %.1f after\n", before,
              after);
  const char* c_name = "posix_spawn + waitpid";
  bench::Compare(figures, "spawnSync", baseline, c_name, "per second");
  bench::Compare(figures, "spawn", baseline, c_name, "per second");
  bench::Compare(figures, "fork", baseline, c_name, "per second");
  return 0;
}
