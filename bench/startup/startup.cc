// Wall time from start to exit of the shipped file printing "wat", beside a minimal program on
// the same engine (startup_baseline.cc: libmozjs-102 linked directly, one context, one line
// printed), in the same run: the two take turns, 30 runs each after one warm-up, their
// standard output going to /dev/null, and the medians are compared. Beside the wall time go
// the CPU time (user and system, which a busy machine disturbs less) and the peak resident
// memory of each. Targets: the shipped file takes at most 1.5 times the baseline's time, and at
// most 22 MiB. The shipped file's runs load its shared objects from the user's cache, which the
// warm-up fills; a last figure is its start where no cache can be used (no home), loading them
// from memory.
//
//   bench_startup [runs [shipped [baseline]]]

#include <fcntl.h>
#include <sys/resource.h>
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

struct Usage {
  double cpu_ms = 0;
  double max_rss_mib = 0;
};

// Runs `path` with its standard output on `out_fd` (and only PATH in its environment when
// `homeless`); the exit status, or -1.
int Run(const char* path, int out_fd, Usage* usage = nullptr, bool homeless = false) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(out_fd < 0 ? null_fd : out_fd, 1);
    if (homeless) {
      char path_variable[] = "PATH=/usr/bin:/bin";
      char* environment[] = {path_variable, nullptr};
      execle(path, path, static_cast<char*>(nullptr), environment);
    } else {
      execl(path, path, static_cast<char*>(nullptr));
    }
    _exit(127);
  }
  int status = 0;
  struct rusage ru;
  if (wait4(pid, &status, 0, &ru) != pid) return -1;
  if (usage != nullptr) {
    usage->cpu_ms = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
                    (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
    usage->max_rss_mib = ru.ru_maxrss / 1024.0;  // in KiB
  }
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
  struct Samples {
    std::vector<double> wall, cpu, rss;
  } shipped_runs, baseline_runs;
  for (int i = 0; i < runs; i++) {
    for (auto [program, samples] :
         {std::make_pair(shipped, &shipped_runs), std::make_pair(baseline, &baseline_runs)}) {
      const double start = Now();
      Usage usage;
      if (Run(program, -1, &usage) != 0) {
        fprintf(stderr, "bench_startup: %s failed\n", program);
        return 1;
      }
      samples->wall.push_back((Now() - start) * 1e3);
      samples->cpu.push_back(usage.cpu_ms);
      samples->rss.push_back(usage.max_rss_mib);
    }
  }
  const double zelk = Median(shipped_runs.wall);
  const double base = Median(baseline_runs.wall);
  printf("startup of zelk-wat: %.1f ms (median of %d runs, fastest %.1f ms)\n", zelk, runs,
         *std::min_element(shipped_runs.wall.begin(), shipped_runs.wall.end()));
  printf("startup of the minimal engine program: %.1f ms (median, fastest %.1f ms)\n", base,
         *std::min_element(baseline_runs.wall.begin(), baseline_runs.wall.end()));
  printf("ratio: %.2fx (target: at most 1.5x)\n", zelk / base);
  const double zelk_cpu = Median(shipped_runs.cpu);
  const double base_cpu = Median(baseline_runs.cpu);
  printf("CPU time, user + system: zelk-wat %.1f ms, minimal engine program %.1f ms (%.2fx)\n",
         zelk_cpu, base_cpu, zelk_cpu / base_cpu);
  printf(
      "peak resident memory: zelk-wat %.1f MiB (target: at most 22 MiB), minimal engine "
      "program %.1f MiB\n",
      Median(shipped_runs.rss), Median(baseline_runs.rss));
  std::vector<double> homeless;
  for (int i = 0; i < std::max(runs / 3, 1); i++) {
    const double start = Now();
    if (Run(shipped, -1, nullptr, true) != 0) {
      fprintf(stderr, "bench_startup: %s failed without a home\n", shipped);
      return 1;
    }
    homeless.push_back((Now() - start) * 1e3);
  }
  printf("startup of zelk-wat without a cache (from memory): %.1f ms (median of %zu runs)\n",
         Median(homeless), homeless.size());
  return 0;
}
