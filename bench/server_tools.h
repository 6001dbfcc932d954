#ifndef BENCH_SERVER_TOOLS_H_
#define BENCH_SERVER_TOOLS_H_

// For native benchmarks that start servers and load tools beside the runtime on 127.0.0.1:
// temporary directories, free ports, processes started and stopped by their ids, waiting for
// a server to accept, figures read from a tool's output, and figures printed beside their
// baselines.

#include <arpa/inet.h>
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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// A new directory under /tmp whose name starts with `prefix`.
inline std::string TempDir(const std::string& prefix) {
  std::string pattern = "/tmp/" + prefix + "-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) {
    perror("mkdtemp");
    exit(1);
  }
  return pattern;
}

// A port on 127.0.0.1 that was free a moment ago.
inline int FreePort() {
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

inline bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  close(fd);
  return ok;
}

// Starts argv[0] with its output in `log` (and its input from `input` when given); the
// child's process id.
inline pid_t Start(const std::vector<std::string>& args, const std::string& log,
                   const std::string& input = "/dev/null") {
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open(input.c_str(), O_RDONLY);
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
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

inline void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

inline std::string ReadFile(const std::string& path) {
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

// Runs a shell command; its output and whether it succeeded.
inline bool Output(const std::string& command, std::string* text) {
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return false;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) text->append(buf, n);
  return pclose(p) == 0;
}

// Runs a shell command and returns the number after `label` in its output, or -1.
inline double Figure(const std::string& command, const char* label) {
  std::string text;
  const bool ok = Output(command, &text);
  const size_t at = text.find(label);
  if (!ok || at == std::string::npos) {
    std::printf("   %s failed:\n%s\n", command.c_str(), text.c_str());
    return -1;
  }
  return std::atof(text.c_str() + at + std::strlen(label));
}

inline bool Have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Starts nginx in the foreground with a configuration of its own in `dir` (one worker, no
// access log, every path under `dir`), whose one server block holds `server` and answers
// "hello world" at "/"; its process id.
inline pid_t StartNginx(const std::string& dir, const std::string& server) {
  std::ofstream(dir + "/nginx.conf")
      << "worker_processes 1;\n"
      << "error_log " << dir << "/error.log;\n"
      << "pid " << dir << "/nginx.pid;\n"
      << "events { worker_connections 8192; }\n"
      << "http {\n"
      << "  access_log off;\n"
      << "  client_body_temp_path " << dir << "/body;\n"
      << "  proxy_temp_path " << dir << "/proxy;\n"
      << "  fastcgi_temp_path " << dir << "/fastcgi;\n"
      << "  uwsgi_temp_path " << dir << "/uwsgi;\n"
      << "  scgi_temp_path " << dir << "/scgi;\n"
      << "  keepalive_requests 1000000;\n"
      << "  server {\n"
      << server << "    location / { default_type text/plain; return 200 \"hello world\"; }\n"
      << "  }\n"
      << "}\n";
  return Start({"nginx", "-p", dir, "-e", dir + "/error.log", "-c", dir + "/nginx.conf", "-g",
                "daemon off;"},
               dir + "/nginx.out");
}

// CPU seconds (user and system) that a process and its children (an nginx master's worker)
// have used so far.
inline double CpuSeconds(pid_t pid) {
  const auto one = [](const std::string& id) {
    std::string text = ReadFile("/proc/" + id + "/stat");
    const size_t end = text.rfind(')');
    if (end == std::string::npos) return 0.0;
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // Fields 3 to 13 come before utime (14) and stime (15).
    for (int i = 3; i <= 13; i++) fields >> field;
    fields >> utime >> stime;
    return static_cast<double>(utime + stime) / sysconf(_SC_CLK_TCK);
  };
  const std::string id = std::to_string(pid);
  double total = one(id);
  std::istringstream children(ReadFile("/proc/" + id + "/task/" + id + "/children"));
  for (std::string child; children >> child;) total += one(child);
  return total;
}

// Resident memory of a process and its children, in KiB.
inline long RssKiB(pid_t pid) {
  const auto one = [](const std::string& id) {
    const std::string text = ReadFile("/proc/" + id + "/status");
    const size_t at = text.find("VmRSS:");
    return at == std::string::npos ? 0L : std::atol(text.c_str() + at + 6);
  };
  const std::string id = std::to_string(pid);
  long total = one(id);
  std::istringstream children(ReadFile("/proc/" + id + "/task/" + id + "/children"));
  for (std::string child; children >> child;) total += one(child);
  return total;
}

// Prints a figure beside its baseline; a target (percent of the baseline) when one applies.
inline void Report(const char* name, double value, const char* baseline_name, double baseline,
                   const char* unit, double target = -1) {
  if (value <= 0 || baseline <= 0) {
    std::printf("%s: no figure\n", name);
    return;
  }
  const double ratio = 100 * value / baseline;
  std::printf("%s: %.0f %s beside %s %.0f %s: %.0f%%", name, value, unit, baseline_name, baseline,
              unit, ratio);
  if (target > 0) std::printf(" (target %.0f%%: %s)", target, ratio >= target ? "met" : "missed");
  std::printf("\n");
}

}  // namespace bench

#endif  // BENCH_SERVER_TOOLS_H_
