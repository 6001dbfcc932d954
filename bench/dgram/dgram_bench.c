/* 64-byte UDP datagrams sent back and forth between two sockets on 127.0.0.1, one at a time,
 * 100,000 round trips, both sockets on one loop in one process: through the runtime's dgram
 * module (script/dgram.js, run in the test runner) and in plain libuv. Each figure is the best
 * of three runs.
 *
 *   bench_dgram [zelk-test] [script]
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>
#include <uv.h>

#define MESSAGE 64
#define ROUND_TRIPS 100000
#define RUNS 3

static uv_loop_t* loop;
static uv_udp_t ping, pong;
static struct sockaddr_storage ping_addr, pong_addr;
static char message[MESSAGE];
static char block[65536];
static uint64_t trips, start_ns, end_ns;

static void check(int err, const char* what) {
  if (err < 0) {
    fprintf(stderr, "%s: %s\n", what, uv_strerror(err));
    exit(1);
  }
}

static void on_alloc(uv_handle_t* handle, size_t suggested, uv_buf_t* buf) {
  (void)handle;
  (void)suggested;
  *buf = uv_buf_init(block, sizeof(block));
}

/* Sends at once when the socket takes it, as the runtime's send does. */
static void send_to(uv_udp_t* from, const struct sockaddr_storage* to, const char* data,
                    size_t len) {
  uv_buf_t buf = uv_buf_init((char*)data, (unsigned)len);
  int n = uv_udp_try_send(from, &buf, 1, (const struct sockaddr*)to);
  if (n == (int)len) return;
  check(n, "try_send");
}

static void on_pong_recv(uv_udp_t* handle, ssize_t nread, const uv_buf_t* buf,
                         const struct sockaddr* addr, unsigned flags) {
  (void)flags;
  if (nread == 0 && addr == NULL) return;
  check((int)nread, "pong recv");
  send_to(handle, &ping_addr, buf->base, (size_t)nread);
}

static void on_ping_recv(uv_udp_t* handle, ssize_t nread, const uv_buf_t* buf,
                         const struct sockaddr* addr, unsigned flags) {
  (void)buf;
  (void)flags;
  if (nread == 0 && addr == NULL) return;
  check((int)nread, "ping recv");
  if (++trips == ROUND_TRIPS) {
    end_ns = uv_hrtime();
    uv_close((uv_handle_t*)&ping, NULL);
    uv_close((uv_handle_t*)&pong, NULL);
    return;
  }
  send_to(handle, &pong_addr, message, MESSAGE);
}

static void bind_loopback(uv_udp_t* handle, struct sockaddr_storage* name) {
  struct sockaddr_in addr;
  int len = sizeof(*name);
  check(uv_udp_init(loop, handle), "init");
  uv_ip4_addr("127.0.0.1", 0, &addr);
  check(uv_udp_bind(handle, (struct sockaddr*)&addr, 0), "bind");
  check(uv_udp_getsockname(handle, (struct sockaddr*)name, &len), "getsockname");
}

/* Round trips per second in plain libuv. */
static double run_libuv(void) {
  loop = uv_default_loop();
  trips = 0;
  bind_loopback(&ping, &ping_addr);
  bind_loopback(&pong, &pong_addr);
  check(uv_udp_recv_start(&ping, on_alloc, on_ping_recv), "recv_start");
  check(uv_udp_recv_start(&pong, on_alloc, on_pong_recv), "recv_start");
  start_ns = uv_hrtime();
  send_to(&ping, &pong_addr, message, MESSAGE);
  uv_run(loop, UV_RUN_DEFAULT);
  return (double)ROUND_TRIPS / ((double)(end_ns - start_ns) / 1e9);
}

/* The script form's rate, from its output line "roundtrips N". */
static int run_script(const char* runner, const char* script, double* roundtrips) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    execl(runner, runner, script, (char*)NULL);
    perror(runner);
    _exit(127);
  }
  close(fds[1]);
  FILE* out = fdopen(fds[0], "r");
  char line[256];
  int found = 0;
  while (fgets(line, sizeof(line), out) != NULL)
    found += sscanf(line, "roundtrips %lf", roundtrips);
  fclose(out);
  int status;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && found == 1 ? 0 : -1;
}

int main(int argc, char** argv) {
  const char* runner = argc > 1 ? argv[1] : ZELK_TEST_RUNNER;
  const char* script = argc > 2 ? argv[2] : DGRAM_BENCH_SCRIPT;
  double c_rtt = 0, js_rtt = 0;
  memset(message, 'm', sizeof(message));
  for (int i = 0; i < RUNS; i++) {
    double r = run_libuv();
    if (r > c_rtt) c_rtt = r;
    if (run_script(runner, script, &r) != 0) {
      fprintf(stderr, "the script form failed: %s %s\n", runner, script);
      return 1;
    }
    if (r > js_rtt) js_rtt = r;
  }
  printf("64-byte UDP round trips on 127.0.0.1: dgram %.0f/s, libuv %.0f/s (%.0f%%, target 50%%)\n",
         js_rtt, c_rtt, 100 * js_rtt / c_rtt);
  return 0;
}
