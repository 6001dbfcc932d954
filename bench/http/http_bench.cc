// HTTP/1 on loopback, the runtime beside nginx and ApacheBench doing the same work:
// - server: requests per second of a hello-world server (`res.end('hello world')`, keep-alive)
//   under `wrk -t1 -c64 -d10s`, beside nginx (one worker, `return 200 "hello world";`) under
//   the same load; target at least 50% of nginx;
// - client: the runtime's client sending sequential requests over one kept-alive connection to
//   that nginx, beside `ab -k -c1` sending as many; target at least 40% of ab.
// Beside each goes the runtime's socket layer alone doing the same exchange without HTTP (a net
// server answering every read with a fixed response, a net client sending fixed requests), the
// most the HTTP layer on top of it could reach.
// nginx runs in the foreground with a configuration and prefix of its own in a temporary
// directory, listening on 127.0.0.1 only; every process started here is stopped by its id.
//
//   bench_http [zelk-test] [script dir]
#include <cstdio>
#include <cstdlib>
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

double Wrk(int port) {
  return bench::Figure("wrk -t1 -c64 -d10s http://127.0.0.1:" + std::to_string(port) + "/",
                       "Requests/sec:");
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
    std::printf("   server, wrk -t1 -c64 -d10s:\n");
    const double nginx_rate = Wrk(nginx_port);
    const double zelk_rate = Wrk(zelk_port);
    const double net_rate = Wrk(net_port);
    Report("server", zelk_rate, "nginx", nginx_rate, 50);
    Report("net server (no HTTP)", net_rate, "nginx", nginx_rate);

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
    Report("client", client == figures.end() ? -1 : client->second, "ab -k -c1", ab_rate, 40);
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
