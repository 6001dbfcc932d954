// HTTP/2 with prior knowledge (h2c) on loopback, the runtime beside nginx doing the same work:
// - requests per second of a hello-world server (`stream.respond(); stream.end('hello world')`)
//   under `h2load -n 200000 -c 16 -m 32`, beside nginx's cleartext HTTP/2 (one worker,
//   `return 200 "hello world";`) under the same load; target at least 30% of nginx;
// - bytes per second of a 64 MiB file sent with respondWithFile to curl, beside nginx serving
//   that file; target at least 50% of nginx.
// nginx runs in the foreground with a configuration and prefix of its own in a temporary
// directory, listening on 127.0.0.1 only; its limit of requests per connection is lifted so that
// h2load's connections live through the run. Every process started here is stopped by its id.
//
//   bench_http2 [zelk-test] [script dir]
#include <cstdio>
#include <string>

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

// Requests per second from h2load's summary line "finished in 1.2s, 1234.5 req/s, ...".
double RequestsPerSecond(int port) {
  const std::string command =
      "h2load -n 200000 -c 16 -m 32 http://127.0.0.1:" + std::to_string(port) + "/";
  std::string text;
  bench::Output(command, &text);
  const size_t line = text.find("finished in ");
  const size_t comma = line == std::string::npos ? line : text.find(", ", line);
  // Every request must have succeeded for the figure to count.
  if (comma == std::string::npos || text.find(" 200000 succeeded") == std::string::npos) {
    std::printf("   h2load failed:\n%s\n", text.c_str());
    return -1;
  }
  return std::atof(text.c_str() + comma + 2);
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
    const double nginx_rate = RequestsPerSecond(nginx_port);
    const double zelk_rate = RequestsPerSecond(zelk_port);
    Report("h2c server", zelk_rate, "nginx", nginx_rate, "requests/s", 30);

    const auto url = [](int port) { return "http://127.0.0.1:" + std::to_string(port) + "/file"; };
    const double nginx_bytes = DownloadRate(url(nginx_port));
    const double zelk_bytes = DownloadRate(url(zelk_port));
    Report("64 MiB respondWithFile", zelk_bytes / (1 << 20), "nginx", nginx_bytes / (1 << 20),
           "MiB/s", 50);
    if (nginx_rate <= 0 || zelk_rate <= 0 || nginx_bytes <= 0 || zelk_bytes <= 0) status = 1;
  }
  Stop(zelk);
  Stop(nginx);
  std::system(("rm -rf '" + dir + "'").c_str());
  return status;
}
