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
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../script_figures.h"

namespace {

constexpr int kClientRequests = 20000;

std::string TempDir() {
  char pattern[] = "/tmp/zelk-bench-http-XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (dir == nullptr) {
    perror("mkdtemp");
    exit(1);
  }
  return dir;
}

// A port on 127.0.0.1 that was free a moment ago.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    perror("probe port");
    exit(1);
  }
  close(fd);
  return ntohs(addr.sin_port);
}

bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  close(fd);
  return ok;
}

// Starts argv[0] with its output in `log`; the child's process id.
pid_t Start(const std::vector<std::string>& args, const std::string& log) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    perror(argv[0]);
    _exit(127);
  }
  return pid;
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits up to ten seconds for `ready`.
template <typename Ready>
bool WaitFor(Ready ready) {
  for (int i = 0; i < 1000; i++) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Runs a shell command and returns the number after `label` in its output, or -1.
double Figure(const std::string& command, const char* label) {
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) text.append(buf, n);
  const int status = pclose(p);
  const size_t at = text.find(label);
  if (status != 0 || at == std::string::npos) {
    std::printf("   %s failed:\n%s\n", command.c_str(), text.c_str());
    return -1;
  }
  return std::atof(text.c_str() + at + std::strlen(label));
}

double Wrk(int port) {
  return Figure("wrk -t1 -c64 -d10s http://127.0.0.1:" + std::to_string(port) + "/",
                "Requests/sec:");
}

bool Have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Prints a figure beside its baseline; a target (percent of the baseline) when one applies.
void Report(const char* name, double value, const char* baseline_name, double baseline,
            double target = -1) {
  if (value <= 0 || baseline <= 0) {
    std::printf("%s: no figure\n", name);
    return;
  }
  const double ratio = 100 * value / baseline;
  std::printf("%s: %.0f requests/s beside %s %.0f requests/s: %.0f%%", name, value, baseline_name,
              baseline, ratio);
  if (target > 0) std::printf(" (target %.0f%%: %s)", target, ratio >= target ? "met" : "missed");
  std::printf("\n");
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
  const std::string dir = TempDir();

  // nginx: one worker, no logs but errors, every path under the temporary prefix.
  const int nginx_port = FreePort();
  std::ofstream(dir + "/nginx.conf")
      << "worker_processes 1;\n"
      << "error_log " << dir << "/error.log;\n"
      << "pid " << dir << "/nginx.pid;\n"
      << "events { worker_connections 1024; }\n"
      << "http {\n"
      << "  access_log off;\n"
      << "  client_body_temp_path " << dir << "/body;\n"
      << "  proxy_temp_path " << dir << "/proxy;\n"
      << "  fastcgi_temp_path " << dir << "/fastcgi;\n"
      << "  uwsgi_temp_path " << dir << "/uwsgi;\n"
      << "  scgi_temp_path " << dir << "/scgi;\n"
      << "  keepalive_requests 1000000;\n"
      << "  server {\n"
      << "    listen 127.0.0.1:" << nginx_port << ";\n"
      << "    location / { default_type text/plain; return 200 \"hello world\"; }\n"
      << "  }\n"
      << "}\n";
  const pid_t nginx = Start({"nginx", "-p", dir, "-e", dir + "/error.log", "-c",
                             dir + "/nginx.conf", "-g", "daemon off;"},
                            dir + "/nginx.out");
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
    const double ab_rate = Figure("ab -q -k -c1 -n " + std::to_string(kClientRequests) + " " + url,
                                  "Requests per second:");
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
