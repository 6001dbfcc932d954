// Worker threads beside C baselines, in the same run. The script side is
// bench/workers/script/workers.js, run through the test runtime with --experimental-worker; it
// prints one "name: value unit" line per figure.
//
// (a) Round trips of a small object between the main thread and a worker, beside two threads
//     of this program passing a small message back and forth, each through a locked queue and
//     a uv_async_t wake-up of the other's loop. Target: at least 25% of the baseline's rate.
// (b) A 64 MiB ArrayBuffer posted in the transfer list to a worker and back (two transfers),
//     beside one memcpy of 64 MiB between buffers already touched. Target: at least 10 times
//     faster (nothing is copied).
// (c) new Worker() to its 'online' event, beside one run of the shipped file (out/zelk-wat,
//     start to exit, printing "wat"). Target: at most 0.6 times the run's time.
//
// The baselines are medians (or, for the rate, the mean of a run before and one after the
// script), so that a machine whose load changes meanwhile evens out.
//
//   bench_workers [runtime [script [shipped]]]

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <uv.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "../script_figures.h"

namespace {

constexpr double kSeconds = 1.5;
constexpr int kRuns = 11;

double Seconds() {
  using Clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// ----- (a) two threads, locked queues, uv_async_t wake-ups -----

// One side of the exchange: its loop, its wake-up handle and the queue others append to.
struct Side {
  uv_loop_t loop;
  uv_async_t wake;
  std::mutex mutex;
  std::deque<std::string> queue;
  Side* peer = nullptr;
  bool initiator = false;
  double start = 0;
  long count = 0;
  double rate = 0;

  void Post(std::string message) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      queue.push_back(std::move(message));
    }
    uv_async_send(&wake);
  }
};

void OnWake(uv_async_t* handle) {
  Side* side = static_cast<Side*>(handle->data);
  std::deque<std::string> taken;
  {
    std::lock_guard<std::mutex> lock(side->mutex);
    taken.swap(side->queue);
  }
  for (std::string& message : taken) {
    if (message == "stop") {
      uv_close(reinterpret_cast<uv_handle_t*>(&side->wake), nullptr);
      return;
    }
    if (!side->initiator) {
      side->peer->Post(std::move(message));
      continue;
    }
    side->count++;
    const double elapsed = Seconds() - side->start;
    if (elapsed < kSeconds) {
      side->peer->Post(std::move(message));
      continue;
    }
    side->rate = side->count / elapsed;
    side->peer->Post("stop");
    uv_close(reinterpret_cast<uv_handle_t*>(&side->wake), nullptr);
    return;
  }
}

void InitSide(Side* side) {
  uv_loop_init(&side->loop);
  uv_async_init(&side->loop, &side->wake, OnWake);
  side->wake.data = side;
}

double RoundTripRate() {
  Side main_side;
  Side worker_side;
  InitSide(&main_side);
  InitSide(&worker_side);
  main_side.peer = &worker_side;
  worker_side.peer = &main_side;
  main_side.initiator = true;

  uv_thread_t thread;
  uv_thread_create(
      &thread, [](void* arg) { uv_run(&static_cast<Side*>(arg)->loop, UV_RUN_DEFAULT); },
      &worker_side);
  main_side.start = Seconds();
  worker_side.Post("{\"id\":1,\"name\":\"small\",\"list\":[1,2,3]}");
  uv_run(&main_side.loop, UV_RUN_DEFAULT);
  uv_thread_join(&thread);
  uv_loop_close(&main_side.loop);
  uv_loop_close(&worker_side.loop);
  return main_side.rate;
}

// ----- (b) one memcpy of 64 MiB -----

double MemcpyMilliseconds() {
  const size_t size = 64u << 20;
  std::vector<char> source(size, 1);
  std::vector<char> target(size, 0);
  std::vector<double> times;
  for (int i = 0; i < kRuns; i++) {
    source[i] = static_cast<char>(i);
    const double start = Seconds();
    std::memcpy(target.data(), source.data(), size);
    times.push_back((Seconds() - start) * 1e3);
    if (target[i] != static_cast<char>(i)) std::abort();
  }
  return Median(times);
}

// ----- (c) one run of the shipped file -----

// Wall time of `path` from start to exit with its output on /dev/null; negative on failure.
double RunMilliseconds(const char* path) {
  const double start = Seconds();
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    execl(path, path, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return (Seconds() - start) * 1e3;
}

double ShippedRunMilliseconds(const char* shipped) {
  if (RunMilliseconds(shipped) < 0) return -1;  // Warm-up.
  std::vector<double> times;
  for (int i = 0; i < kRuns; i++) {
    const double ms = RunMilliseconds(shipped);
    if (ms < 0) return -1;
    times.push_back(ms);
  }
  return Median(times);
}

// Prints a figure that should be small beside its baseline, as a fraction of it.
void CompareTime(const std::map<std::string, double>& figures, const char* name, double baseline,
                 const char* baseline_name, const char* target) {
  auto it = figures.find(name);
  if (it == figures.end()) {
    std::printf("%s: no figure from the runtime\n", name);
    return;
  }
  std::printf("%s: %.3f ms beside %s %.3f ms: %.3fx (%s)\n", name, it->second, baseline_name,
              baseline, it->second / baseline, target);
}

}  // namespace

int main(int argc, char** argv) {
  const char* runtime = argc > 1 ? argv[1] : ZELK_BENCH_RUNTIME;
  const char* script = argc > 2 ? argv[2] : ZELK_BENCH_SCRIPT;
  const char* shipped = argc > 3 ? argv[3] : ZELK_BENCH_SHIPPED;

  const double rate_before = RoundTripRate();
  const double copy_ms = MemcpyMilliseconds();
  const double shipped_ms = ShippedRunMilliseconds(shipped);
  if (rate_before <= 0 || shipped_ms <= 0) {
    std::printf("a baseline failed (shipped file: %s)\n", shipped);
    return 1;
  }

  char output[] = "/tmp/bench-workers-XXXXXX";
  const int fd = mkstemp(output);
  if (fd < 0) return 1;
  close(fd);
  const std::map<std::string, double> figures = bench::RunScript(
      std::string("'") + runtime + "' --experimental-worker '" + script + "'", output);
  if (figures.empty()) {
    std::printf("the runtime did not run %s\n", script);
    return 1;
  }
  const double rate_after = RoundTripRate();
  const double rate = (rate_before + rate_after) / 2;

  std::printf(
      "two threads, locked queue and uv_async_t: %.0f round trips per second before, "
      "%.0f after\n",
      rate_before, rate_after);
  bench::Compare(figures, "round trips", rate, "two C threads", "per second", 0);
  std::printf("   (target: at least 25%%)\n");
  CompareTime(figures, "transfer 64 MiB there and back", copy_ms, "one memcpy of 64 MiB",
              "target: at most 0.1x");
  CompareTime(figures, "worker online", shipped_ms, "one run of zelk-wat", "target: at most 0.6x");
  return 0;
}
