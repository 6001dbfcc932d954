// 64-byte UDP datagrams sent back and forth between two sockets on 127.0.0.1, one at a time,
// 100,000 round trips, both sockets on one loop in one process: through the runtime's dgram
// module (script/dgram.js, run in the test runner) beside plain libuv. Each figure is the best
// of three runs. Target: the dgram module at 50% of libuv or more.
#include <uv.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "../script_figures.h"

namespace {

constexpr int kMessage = 64;
constexpr uint64_t kRoundTrips = 100000;
constexpr int kRuns = 3;

uv_loop_t* loop;
uv_udp_t ping, pong;
sockaddr_storage ping_addr, pong_addr;
char message[kMessage];
char block[65536];
uint64_t trips, start_ns, end_ns;

void Check(int err, const char* what) {
  if (err >= 0) return;
  std::fprintf(stderr, "%s: %s\n", what, uv_strerror(err));
  std::exit(1);
}

void OnAlloc(uv_handle_t*, size_t, uv_buf_t* buf) {
  *buf = uv_buf_init(block, sizeof(block));
}

// Sends at once, as the runtime does when the socket takes the datagram.
void SendTo(uv_udp_t* from, const sockaddr_storage* to, const char* data, size_t len) {
  uv_buf_t buf = uv_buf_init(const_cast<char*>(data), static_cast<unsigned>(len));
  const int n = uv_udp_try_send(from, &buf, 1, reinterpret_cast<const sockaddr*>(to));
  if (n != static_cast<int>(len)) Check(n < 0 ? n : UV_EIO, "try_send");
}

void OnPongRecv(uv_udp_t* handle, ssize_t nread, const uv_buf_t* buf, const sockaddr* addr,
                unsigned) {
  if (nread == 0 && addr == nullptr) return;
  Check(static_cast<int>(nread), "pong recv");
  SendTo(handle, &ping_addr, buf->base, static_cast<size_t>(nread));
}

void OnPingRecv(uv_udp_t* handle, ssize_t nread, const uv_buf_t*, const sockaddr* addr, unsigned) {
  if (nread == 0 && addr == nullptr) return;
  Check(static_cast<int>(nread), "ping recv");
  if (++trips == kRoundTrips) {
    end_ns = uv_hrtime();
    uv_close(reinterpret_cast<uv_handle_t*>(&ping), nullptr);
    uv_close(reinterpret_cast<uv_handle_t*>(&pong), nullptr);
    return;
  }
  SendTo(handle, &pong_addr, message, kMessage);
}

void BindLoopback(uv_udp_t* handle, sockaddr_storage* name) {
  sockaddr_in addr;
  int len = sizeof(*name);
  Check(uv_udp_init(loop, handle), "init");
  uv_ip4_addr("127.0.0.1", 0, &addr);
  Check(uv_udp_bind(handle, reinterpret_cast<const sockaddr*>(&addr), 0), "bind");
  Check(uv_udp_getsockname(handle, reinterpret_cast<sockaddr*>(name), &len), "getsockname");
}

// Round trips per second in plain libuv.
double RunLibuv() {
  loop = uv_default_loop();
  trips = 0;
  BindLoopback(&ping, &ping_addr);
  BindLoopback(&pong, &pong_addr);
  Check(uv_udp_recv_start(&ping, OnAlloc, OnPingRecv), "recv_start");
  Check(uv_udp_recv_start(&pong, OnAlloc, OnPongRecv), "recv_start");
  start_ns = uv_hrtime();
  SendTo(&ping, &pong_addr, message, kMessage);
  uv_run(loop, UV_RUN_DEFAULT);
  return static_cast<double>(kRoundTrips) / (static_cast<double>(end_ns - start_ns) / 1e9);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string runner = argc > 1 ? argv[1] : ZELK_BENCH_RUNTIME;
  const std::string script = argc > 2 ? argv[2] : ZELK_BENCH_SCRIPT;
  std::memset(message, 'm', sizeof(message));
  double libuv = 0;
  std::map<std::string, double> best;
  for (int i = 0; i < kRuns; i++) {
    libuv = std::max(libuv, RunLibuv());
    const std::map<std::string, double> figures =
        bench::RunScript("'" + runner + "' '" + script + "'", "/tmp/bench_dgram.out");
    if (figures.empty()) {
      std::fprintf(stderr, "the script form failed: %s %s\n", runner.c_str(), script.c_str());
      return 1;
    }
    for (const auto& figure : figures)
      best[figure.first] = std::max(best[figure.first], figure.second);
  }
  bench::Compare(best, "dgram 64-byte round trips", libuv, "libuv", "per second", 0);
  return 0;
}
