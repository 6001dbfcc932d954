// HTTP/1 on loopback, the runtime beside nginx and ApacheBench doing the same work:
// - server: requests per second of a hello-world server (`res.end('hello world')`, keep-alive)
//   under `wrk -t1 -c64 -d10s`, beside nginx (one worker, `return 200 "hello world";`) under
//   the same load; target at least 55% of nginx; then under 1,000 and 5,000 connections,
//   target at least 45%. Beside each rate go the CPU time per request of both servers and
//   their resident memory after the run;
// - client: the runtime's client sending sequential requests over one kept-alive connection to
//   that nginx, beside `ab -k -c1` sending as many; target at least 50% of ab.
// Beside each goes the runtime's socket layer alone doing the same exchange without HTTP (a net
// server answering every read with a fixed response, a net client sending fixed requests), the
// most the HTTP layer on top of it could reach.
// nginx runs in the foreground with a configuration and prefix of its own in a temporary
// directory, listening on 127.0.0.1 only; every process started here is stopped by its id.
//
//   bench_http [zelk-test] [script dir]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "../script_figures.h"
#include "../server_tools.h"

namespace {

constexpr int kClientRequests = 20000;

using bench::Accepts;
using bench::FreePort;
using bench::Have;
using bench::ReadFile;
using bench::Start;
using bench::Stop;
using bench::WaitFor;

struct Load {
  double rate = -1;    // requests per second
  double cpu_us = -1;  // server CPU time per request, microseconds
  long rss_kib = 0;    // server resident memory after the run
};

// wrk with `connections` against the server `pid` listening on `port`.
Load Wrk(int port, int connections, pid_t pid) {
  const std::string command = "wrk -t1 -c" + std::to_string(connections) +
                              " -d10s http://127.0.0.1:" + std::to_string(port) + "/";
  std::string text;
  const double cpu_before = bench::CpuSeconds(pid);
  const bool ok = bench::Output(command, &text);
  const double cpu = bench::CpuSeconds(pid) - cpu_before;
  Load load;
  const size_t rate_at = text.find("Requests/sec:");
  const size_t count_at = text.find(" requests in ");
  if (!ok || rate_at == std::string::npos || count_at == std::string::npos) {
    std::printf("   %s failed:\n%s\n", command.c_str(), text.c_str());
    return load;
  }
  load.rate = std::atof(text.c_str() + rate_at + std::strlen("Requests/sec:"));
  const size_t line = text.rfind('\n', count_at);
  const double requests = std::atof(text.c_str() + (line == std::string::npos ? 0 : line + 1));
  if (requests > 0) load.cpu_us = 1e6 * cpu / requests;
  load.rss_kib = bench::RssKiB(pid);
  return load;
}

void Report(const char* name, double value, const char* baseline_name, double baseline,
            double target = -1) {
  bench::Report(name, value, baseline_name, baseline, "requests/s", target);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string runner = argc > 1 ? argv[1] : ZELK_TEST_RUNNER;
  const std::string scripts = argc > 2 ? argv[2] : HTTP_BENCH_SCRIPTS;
  for (const char* tool : {"wrk", "ab", "nginx"}) {
    if (!Have(tool)) {
      std::printf("bench_http: %s is missing (tools/install-deps.sh installs it)\n", tool);
      return 1;
    }
  }
  const std::string dir = bench::TempDir("zelk-bench-http");

  // nginx: one worker, no logs but errors, every path under the temporary prefix.
  const int nginx_port = FreePort();
  const pid_t nginx =
      bench::StartNginx(dir, "    listen 127.0.0.1:" + std::to_string(nginx_port) + ";\n");
  const pid_t zelk = Start({runner, scripts + "/server.js", dir + "/port"}, dir + "/zelk.out");
  const pid_t net =
      Start({runner, scripts + "/net-server.js", dir + "/net-port"}, dir + "/net.out");
  // Each script server writes its port to a file once it listens.
  const auto listening = [&](const char* file, int* port) {
    return WaitFor([&] {
      *port = std::atoi(ReadFile(dir + file).c_str());
      return *port > 0 && Accepts(*port);
    });
  };
  int zelk_port = 0;
  int net_port = 0;
  const bool started = WaitFor([&] { return Accepts(nginx_port); }) &&
                       listening("/port", &zelk_port) && listening("/net-port", &net_port);
  int status = 0;
  if (!started) {
    std::printf("bench_http: the servers did not start\n%s%s%s%s",
                ReadFile(dir + "/nginx.out").c_str(), ReadFile(dir + "/error.log").c_str(),
                ReadFile(dir + "/zelk.out").c_str(), ReadFile(dir + "/net.out").c_str());
    status = 1;
  } else {
    double nginx_rate = -1;
    double zelk_rate = -1;
    for (const int connections : {64, 1000, 5000}) {
      std::printf("   server, wrk -t1 -c%d -d10s:\n", connections);
      const Load nginx_load = Wrk(nginx_port, connections, nginx);
      const Load zelk_load = Wrk(zelk_port, connections, zelk);
      const std::string name = "server, " + std::to_string(connections) + " connections";
      Report(name.c_str(), zelk_load.rate, "nginx", nginx_load.rate, connections == 64 ? 55 : 45);
      std::printf(
          "   CPU per request: %.1f us beside nginx %.1f us; resident memory after: "
          "%ld KiB beside nginx %ld KiB\n",
          zelk_load.cpu_us, nginx_load.cpu_us, zelk_load.rss_kib, nginx_load.rss_kib);
      if (connections == 64) {
        nginx_rate = nginx_load.rate;
        zelk_rate = zelk_load.rate;
        Report("net server (no HTTP)", Wrk(net_port, connections, net).rate, "nginx", nginx_rate);
      }
    }

    std::printf("   client, %d sequential requests on one kept-alive connection to nginx:\n",
                kClientRequests);
    const std::string url = "http://127.0.0.1:" + std::to_string(nginx_port) + "/";
    const double ab_rate = bench::Figure(
        "ab -q -k -c1 -n " + std::to_string(kClientRequests) + " " + url, "Requests per second:");
    const auto figures =
        bench::RunScript(runner + " " + scripts + "/client.js " + std::to_string(nginx_port) + " " +
                             std::to_string(kClientRequests),
                         dir + "/client.out");
    const auto client = figures.find("client");
    Report("client", client == figures.end() ? -1 : client->second, "ab -k -c1", ab_rate, 50);
    const auto net_figures =
        bench::RunScript(runner + " " + scripts + "/net-client.js " + std::to_string(nginx_port) +
                             " " + std::to_string(kClientRequests),
                         dir + "/net-client.out");
    const auto net_client = net_figures.find("net client");
    Report("net client (no HTTP)", net_client == net_figures.end() ? -1 : net_client->second,
           "ab -k -c1", ab_rate);
    if (ab_rate <= 0 || client == figures.end()) status = 1;
    if (nginx_rate <= 0 || zelk_rate <= 0) status = 1;
  }
  Stop(net);
  Stop(zelk);
  Stop(nginx);
  std::system(("rm -rf '" + dir + "'").c_str());
  return status;
}
