// TLS on loopback, the runtime beside OpenSSL's own tools and nginx doing the same work, all
// with one RSA 2048 certificate made for the run and ECDHE-RSA-AES128-GCM-SHA256 over TLS 1.2:
// - transfer: MiB/s of a 256 MiB transfer from a TLS server of the runtime to a TLS client of
//   the runtime (two processes), beside `openssl s_server -WWW` sending the same bytes to
//   `openssl s_client`; target at least 60%;
// - handshakes: full handshakes per second of sequential tls.connect calls against
//   `openssl s_server`, beside `openssl s_time -new` against the same server; target at least
//   50%;
// - https: hello-world requests per second of an https server under `wrk -t1 -c64 -d10s`
//   (keep-alive), beside nginx with TLS (one worker) under the same load; target at least 50%.
// nginx runs in the foreground with a configuration and prefix of its own in a temporary
// directory, listening on 127.0.0.1 only; every process started here is stopped by its id.
//
//   bench_tls [zelk-test] [script dir]
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "../script_figures.h"
#include "../server_tools.h"

namespace {

constexpr int kTransferMiB = 256;
constexpr int kHandshakeSeconds = 10;
constexpr char kCipher[] = "ECDHE-RSA-AES128-GCM-SHA256";

using bench::Report;
using bench::Start;
using bench::Stop;
using bench::WaitFor;

// Waits for the file to name a port that accepts connections; 0 when none came.
int ListeningPort(const std::string& file) {
  int port = 0;
  if (!WaitFor([&] {
        port = std::atoi(bench::ReadFile(file).c_str());
        return port > 0 && bench::Accepts(port);
      })) {
    return 0;
  }
  return port;
}

// Starts openssl s_server on a free port with the run's certificate; its id and port.
pid_t SServer(const std::string& dir, const std::string& extra, int* port) {
  *port = bench::FreePort();
  std::vector<std::string> args = {
      "openssl", "s_server",        "-accept", "127.0.0.1:" + std::to_string(*port),
      "-cert",   dir + "/cert.pem", "-key",    dir + "/key.pem",
      "-cipher", kCipher,           "-tls1_2", "-quiet"};
  if (!extra.empty()) args.push_back(extra);
  const pid_t pid = Start(args, dir + "/s_server.out");
  if (!WaitFor([&] { return bench::Accepts(*port); })) {
    std::printf("   openssl s_server did not start:\n%s",
                bench::ReadFile(dir + "/s_server.out").c_str());
    Stop(pid);
    return -1;
  }
  return pid;
}

// MiB/s of s_client fetching the file from s_server -WWW, the handshake included.
double OpensslTransfer(const std::string& dir) {
  // s_server -WWW serves files of its working directory.
  char here[4096];
  if (getcwd(here, sizeof(here)) == nullptr || chdir(dir.c_str()) != 0) return -1;
  int port;
  const pid_t server = SServer(dir, "-WWW", &port);
  if (chdir(here) != 0) return -1;
  if (server < 0) return -1;
  std::ofstream(dir + "/request") << "GET /data HTTP/1.0\r\n\r\n";
  const auto start = std::chrono::steady_clock::now();
  const pid_t client =
      Start({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-quiet",
             "-cipher", kCipher, "-tls1_2"},
            "/dev/null", dir + "/request");
  int status;
  waitpid(client, &status, 0);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  Stop(server);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return kTransferMiB / seconds;
}

double OpensslHandshakes(const std::string& dir) {
  int port;
  const pid_t server = SServer(dir, "", &port);
  if (server < 0) return -1;
  std::string text;
  bench::Output("openssl s_time -connect 127.0.0.1:" + std::to_string(port) + " -new -time " +
                    std::to_string(kHandshakeSeconds) + " -cipher " + kCipher,
                &text);
  Stop(server);
  // "<n> connections in <s> real seconds": handshakes per second of wall time, as the
  // runtime's figure is.
  const size_t at = text.find(" real seconds");
  if (at == std::string::npos) {
    std::printf("   openssl s_time failed:\n%s\n", text.c_str());
    return -1;
  }
  const size_t line = text.rfind('\n', at);
  int connections = 0;
  int real = 0;
  if (std::sscanf(text.c_str() + (line == std::string::npos ? 0 : line + 1),
                  "%d connections in %d real seconds", &connections, &real) != 2 ||
      real <= 0) {
    return -1;
  }
  return static_cast<double>(connections) / real;
}

double ScriptFigure(const std::string& command, const std::string& output, const char* name) {
  const auto figures = bench::RunScript(command, output);
  const auto it = figures.find(name);
  return it == figures.end() ? -1 : it->second;
}

double Wrk(int port) {
  return bench::Figure("wrk -t1 -c64 -d10s https://127.0.0.1:" + std::to_string(port) + "/",
                       "Requests/sec:");
}

// nginx with TLS and one worker, answering "hello world"; its id (the port through `port`).
pid_t Nginx(const std::string& dir, int* port) {
  *port = bench::FreePort();
  return bench::StartNginx(
      dir, "    listen 127.0.0.1:" + std::to_string(*port) + " ssl;\n" + "    ssl_certificate " +
               dir + "/cert.pem;\n" + "    ssl_certificate_key " + dir + "/key.pem;\n" +
               "    ssl_protocols TLSv1.2;\n" + "    ssl_ciphers " + kCipher + ";\n");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string runner = argc > 1 ? argv[1] : ZELK_TEST_RUNNER;
  const std::string scripts = argc > 2 ? argv[2] : TLS_BENCH_SCRIPTS;
  for (const char* tool : {"openssl", "wrk", "nginx"}) {
    if (!bench::Have(tool)) {
      std::printf("bench_tls: %s is missing (tools/install-deps.sh installs it)\n", tool);
      return 1;
    }
  }
  const std::string dir = bench::TempDir("zelk-bench-tls");
  int status = 0;
  const std::string setup =
      "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + dir + "/key.pem -out " + dir +
      "/cert.pem -days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost 2>/dev/null &&"
      " head -c " +
      std::to_string(kTransferMiB) + "M /dev/zero | tr '\\0' x > " + dir + "/data";
  if (std::system(setup.c_str()) != 0) {
    std::printf("bench_tls: could not make the certificate and the data\n");
    return 1;
  }

  std::printf("   transfer of %d MiB, %s:\n", kTransferMiB, kCipher);
  const double openssl_transfer = OpensslTransfer(dir);
  const pid_t sender = Start({runner, scripts + "/transfer-server.js", dir + "/transfer-port", dir,
                              std::to_string(kTransferMiB)},
                             dir + "/transfer-server.out");
  const int transfer_port = ListeningPort(dir + "/transfer-port");
  double zelk_transfer = -1;
  if (transfer_port > 0) {
    zelk_transfer =
        ScriptFigure(runner + " " + scripts + "/transfer-client.js " +
                         std::to_string(transfer_port) + " " + std::to_string(kTransferMiB),
                     dir + "/transfer-client.out", "transfer");
  } else {
    std::printf("   the transfer server did not start:\n%s",
                bench::ReadFile(dir + "/transfer-server.out").c_str());
  }
  Stop(sender);
  Report("transfer", zelk_transfer, "openssl s_server -WWW to s_client", openssl_transfer, "MiB/s",
         60);

  std::printf("   sequential full handshakes for %d s:\n", kHandshakeSeconds);
  const double openssl_handshakes = OpensslHandshakes(dir);
  int port;
  const pid_t s_server = SServer(dir, "", &port);
  double zelk_handshakes = -1;
  if (s_server > 0) {
    zelk_handshakes =
        ScriptFigure(runner + " " + scripts + "/handshakes.js " + std::to_string(port) + " " +
                         std::to_string(kHandshakeSeconds),
                     dir + "/handshakes.out", "handshakes");
  }
  Stop(s_server);
  Report("handshakes", zelk_handshakes, "openssl s_time -new", openssl_handshakes, "handshakes/s",
         50);

  std::printf("   https, wrk -t1 -c64 -d10s:\n");
  int nginx_port;
  const pid_t nginx = Nginx(dir, &nginx_port);
  const pid_t https =
      Start({runner, scripts + "/https-server.js", dir + "/https-port", dir}, dir + "/https.out");
  const int https_port = ListeningPort(dir + "/https-port");
  double nginx_rate = -1;
  double zelk_rate = -1;
  if (https_port > 0 && WaitFor([&] { return bench::Accepts(nginx_port); })) {
    nginx_rate = Wrk(nginx_port);
    zelk_rate = Wrk(https_port);
  } else {
    std::printf(
        "   the https servers did not start:\n%s%s%s", bench::ReadFile(dir + "/nginx.out").c_str(),
        bench::ReadFile(dir + "/error.log").c_str(), bench::ReadFile(dir + "/https.out").c_str());
  }
  Stop(https);
  Stop(nginx);
  Report("https", zelk_rate, "nginx with TLS", nginx_rate, "requests/s", 50);

  for (double figure : {openssl_transfer, zelk_transfer, openssl_handshakes, zelk_handshakes,
                        nginx_rate, zelk_rate}) {
    if (figure <= 0) status = 1;
  }
  std::system(("rm -rf '" + dir + "'").c_str());
  return status;
}
