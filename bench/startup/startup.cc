// Wall time from start to exit of the shipped file printing "wat", beside a minimal program on
// the same engine (startup_baseline.cc: libmozjs-102 linked directly, one context, one line
// printed), in the same run: the two take turns, 30 runs each after one warm-up, their
// standard output going to /dev/null, and the medians are compared. Target: the shipped file
// takes at most twice the baseline's time.
//
//   bench_startup [runs [shipped [baseline]]]

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

double Now() {
  using Clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

// Runs `path` with its standard output on `out_fd`; the exit status, or -1.
int Run(const char* path, int out_fd) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(out_fd < 0 ? null_fd : out_fd, 1);
    execl(path, path, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What `path` prints, or empty when it fails.
std::string Output(const char* path) {
  int fds[2];
  if (pipe(fds) != 0) return std::string();
  const int status = Run(path, fds[1]);
  close(fds[1]);
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, n);
  close(fds[0]);
  return status == 0 ? text : std::string();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? atoi(argv[1]) : 30;
  const char* shipped = argc > 2 ? argv[2] : ZELK_BENCH_SHIPPED;
  const char* baseline = argc > 3 ? argv[3] : ZELK_BENCH_BASELINE;
  for (const char* program : {shipped, baseline}) {
    if (Output(program) != "wat\n") {
      fprintf(stderr, "bench_startup: %s does not print \"wat\"\n", program);
      return 1;
    }
  }
  std::vector<double> shipped_times, baseline_times;
  for (int i = 0; i < runs; i++) {
    for (auto [program, times] :
         {std::make_pair(shipped, &shipped_times), std::make_pair(baseline, &baseline_times)}) {
      const double start = Now();
      if (Run(program, -1) != 0) {
        fprintf(stderr, "bench_startup: %s failed\n", program);
        return 1;
      }
      times->push_back((Now() - start) * 1e3);
    }
  }
  const double zelk = Median(shipped_times);
  const double base = Median(baseline_times);
  printf("startup of zelk-wat: %.1f ms (median of %d runs, fastest %.1f ms)\n", zelk, runs,
         *std::min_element(shipped_times.begin(), shipped_times.end()));
  printf("startup of the minimal engine program: %.1f ms (median, fastest %.1f ms)\n", base,
         *std::min_element(baseline_times.begin(), baseline_times.end()));
  printf("ratio: %.2fx (target: at most 2x)\n", zelk / base);
  return 0;
}
