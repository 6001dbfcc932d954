// HTTP/2 with prior knowledge (h2c) on loopback, the runtime beside nginx doing the same work:
// - requests per second of a hello-world server (`stream.respond(); stream.end('hello world')`)
//   under `h2load -n 200000 -c 16 -m 32`, beside nginx's cleartext HTTP/2 (one worker,
//   `return 200 "hello world";`) under the same load; target at least 40% of nginx; with each
//   server's CPU time per request beside the other's;
// - a session that ages: 1,000,000 requests on one connection (`h2load -n 1000000 -c 1 -m 10`),
//   the rate of the whole run beside the rate of its first 100,000 requests (from h2load's
//   per-request log); target at least 90% of that;
// - bytes per second of a 64 MiB file sent with respondWithFile to curl, beside nginx serving
//   that file; target at least 50% of nginx.
// nginx runs in the foreground with a configuration and prefix of its own in a temporary
// directory, listening on 127.0.0.1 only; its limit of requests per connection is lifted so that
// h2load's connections live through the run. Each load runs twice, nginx and the runtime in
// turn, and the better run of each counts. Every process started here is stopped by its id.
//
//   bench_http2 [zelk-test] [script dir]
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "../server_tools.h"

namespace {

using bench::Accepts;
using bench::Figure;
using bench::FreePort;
using bench::Have;
using bench::ReadFile;
using bench::Report;
using bench::Start;
using bench::StartNginx;
using bench::Stop;
using bench::TempDir;
using bench::WaitFor;

constexpr int kFileMiB = 64;
constexpr int kDownloads = 5;
constexpr int kHelloRequests = 200000;
constexpr int kAgingRequests = 1000000;
constexpr int kAgingFirst = 100000;

// User and system CPU seconds of a process and of its children that are still running (nginx's
// workers), from /proc.
double CpuSeconds(pid_t pid) {
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  double total = 0;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return -1;
  while (dirent* entry = readdir(proc)) {
    const std::string text = ReadFile(std::string("/proc/") + entry->d_name + "/stat");
    // The fields after the command's closing parenthesis: state, ppid, ... utime (12th), stime.
    const size_t paren = text.rfind(')');
    if (paren == std::string::npos) continue;
    char state;
    long ppid;
    unsigned long utime, stime;
    if (std::sscanf(text.c_str() + paren + 1, " %c %ld %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu",
                    &state, &ppid, &utime, &stime) != 4) {
      continue;
    }
    if (std::atol(entry->d_name) == pid || ppid == pid) total += (utime + stime) / tick;
  }
  closedir(proc);
  return total;
}

struct Load {
  double rate = -1;    // requests per second
  double cpu_us = -1;  // server CPU microseconds per request
};

// One h2load run against the server `pid` listens for on `port`: the figure of h2load's summary
// line "finished in 1.2s, 1234.5 req/s, ...", and the server's CPU time meanwhile.
Load RunH2load(pid_t pid, int port, const std::string& options, int requests) {
  Load load;
  const std::string command = "h2load " + options + " -n " + std::to_string(requests) +
                              " http://127.0.0.1:" + std::to_string(port) + "/";
  const double cpu_before = CpuSeconds(pid);
  std::string text;
  bench::Output(command, &text);
  const double cpu_after = CpuSeconds(pid);
  const size_t line = text.find("finished in ");
  const size_t comma = line == std::string::npos ? line : text.find(", ", line);
  // Every request must have succeeded for the figure to count.
  if (comma == std::string::npos ||
      text.find(" " + std::to_string(requests) + " succeeded") == std::string::npos) {
    std::printf("   %s failed:\n%s\n", command.c_str(), text.c_str());
    return load;
  }
  load.rate = std::atof(text.c_str() + comma + 2);
  load.cpu_us = 1e6 * (cpu_after - cpu_before) / requests;
  return load;
}

Load Better(const Load& a, const Load& b) {
  return a.rate >= b.rate ? a : b;
}

// The rate of the first `first` requests to complete and of all of them, from h2load's
// per-request log (start in microseconds since the epoch, status, microseconds to the end).
bool AgingRates(const std::string& log, int first, double* first_rate, double* whole_rate) {
  std::FILE* in = std::fopen(log.c_str(), "r");
  if (in == nullptr) return false;
  std::vector<double> ends;
  double start = 1e300;
  double begin, duration;
  int status;
  while (std::fscanf(in, "%lf %d %lf", &begin, &status, &duration) == 3) {
    if (status != 200) continue;
    start = std::min(start, begin);
    ends.push_back(begin + duration);
  }
  std::fclose(in);
  if (ends.size() <= static_cast<size_t>(first)) return false;
  std::sort(ends.begin(), ends.end());
  *first_rate = first / ((ends[first - 1] - start) / 1e6);
  *whole_rate = ends.size() / ((ends.back() - start) / 1e6);
  return true;
}

// Bytes per second of `kDownloads` downloads of the URL, one after another.
double DownloadRate(const std::string& url) {
  double total = 0;
  for (int i = 0; i < kDownloads; i++) {
    const double rate = Figure(
        "curl --http2-prior-knowledge --silent --show-error --fail -o /dev/null -w "
        "'speed %{speed_download}\\n' " +
            url,
        "speed ");
    if (rate <= 0) return -1;
    total += rate;
  }
  return total / kDownloads;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string runner = argc > 1 ? argv[1] : ZELK_TEST_RUNNER;
  const std::string scripts = argc > 2 ? argv[2] : HTTP2_BENCH_SCRIPTS;
  for (const char* tool : {"h2load", "curl", "nginx"}) {
    if (!Have(tool)) {
      std::printf("bench_http2: %s is missing (tools/install-deps.sh installs it)\n", tool);
      return 1;
    }
  }
  const std::string dir = TempDir("zelk-bench-http2");
  const std::string file = dir + "/files/large";
  // nginx's worker may run as another user: the file must be readable by anyone.
  std::system(("chmod 755 '" + dir + "' && mkdir -p '" + dir + "/files' && head -c " +
               std::to_string(kFileMiB << 20) + " /dev/urandom >'" + file + "' && chmod 644 '" +
               file + "'")
                  .c_str());

  const int nginx_port = FreePort();
  const pid_t nginx =
      StartNginx(dir, "    listen 127.0.0.1:" + std::to_string(nginx_port) + " http2;\n" +
                          "    location /file { alias " + file + "; }\n");
  const pid_t zelk =
      Start({runner, scripts + "/server.js", dir + "/port", file}, dir + "/zelk.out");

  int zelk_port = 0;
  const bool started = WaitFor([&] { return Accepts(nginx_port); }) && WaitFor([&] {
                         const std::string text = ReadFile(dir + "/port");
                         zelk_port = text.empty() ? 0 : std::atoi(text.c_str());
                         return zelk_port > 0;
                       });
  int status = 0;
  if (!started) {
    std::printf("bench_http2: the servers did not start\n%s%s%s\n",
                ReadFile(dir + "/nginx.out").c_str(), ReadFile(dir + "/error.log").c_str(),
                ReadFile(dir + "/zelk.out").c_str());
    status = 1;
  } else {
    const std::string hello = "-c 16 -m 32";
    Load nginx_hello, zelk_hello;
    for (int round = 0; round < 2; round++) {
      nginx_hello = Better(nginx_hello, RunH2load(nginx, nginx_port, hello, kHelloRequests));
      zelk_hello = Better(zelk_hello, RunH2load(zelk, zelk_port, hello, kHelloRequests));
    }
    Report("h2c server", zelk_hello.rate, "nginx", nginx_hello.rate, "requests/s", 40);
    if (zelk_hello.cpu_us > 0 && nginx_hello.cpu_us > 0) {
      std::printf("h2c server CPU per request: %.1f us beside nginx %.1f us\n", zelk_hello.cpu_us,
                  nginx_hello.cpu_us);
    }

    const std::string log = dir + "/aging.log";
    const Load aging = RunH2load(zelk, zelk_port, "-c 1 -m 10 --log-file=" + log, kAgingRequests);
    double first_rate = -1, whole_rate = -1;
    if (aging.rate > 0 && !AgingRates(log, kAgingFirst, &first_rate, &whole_rate)) {
      std::printf("   the per-request log of the long session could not be read\n");
    }
    std::remove(log.c_str());
    Report("1,000,000 requests on one h2c session", whole_rate, "its first 100,000", first_rate,
           "requests/s", 90);

    const auto url = [](int port) { return "http://127.0.0.1:" + std::to_string(port) + "/file"; };
    const double nginx_bytes = DownloadRate(url(nginx_port));
    const double zelk_bytes = DownloadRate(url(zelk_port));
    Report("64 MiB respondWithFile", zelk_bytes / (1 << 20), "nginx", nginx_bytes / (1 << 20),
           "MiB/s", 50);
    if (nginx_hello.rate <= 0 || zelk_hello.rate <= 0 || whole_rate <= 0 || nginx_bytes <= 0 ||
        zelk_bytes <= 0) {
      status = 1;
    }
  }
  Stop(zelk);
  Stop(nginx);
  std::system(("rm -rf '" + dir + "'").c_str());
  return status;
}
