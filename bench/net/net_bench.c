/* Loopback TCP through the runtime's net module beside the same work in plain libuv:
 * - throughput: one client writes 1 GiB in 64 KiB chunks to a server that discards it;
 * - round trips per second: a 64-byte message sent back and forth, one at a time.
 * Client and server share one loop in one process in both forms. The script form runs in the
 * test runner (script/net.js); each figure is the best of three runs.
 * A third throughput form reads as the runtime does: into a fresh 64 KiB block per read, the
 * blocks freed 1024 at a time (what one collection per 64 MiB of buffers gives back), which
 * shows what that memory pattern alone costs. Its freed blocks stay in the heap (no trimming), as
 * they do in the runtime, whose other allocations keep the top of the heap in use.
 * Beside each throughput figure goes the CPU time of that run, in user and system mode, which
 * shows how much of the gap is the kernel's copying into fresh memory and how much the runtime's.
 *
 *   bench_net [zelk-test] [script]
 */
#include <malloc.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <uv.h>

#define TOTAL_BYTES (1ull << 30)
#define CHUNK (64 * 1024)
#define MESSAGE 64
#define ROUND_TRIPS 100000
#define RUNS 3

static uv_loop_t* loop;
static uv_tcp_t server, client, accepted;
static char chunk[CHUNK];
static char read_block[CHUNK];
static uint64_t sent, received, trips;
static int shut;
static int echo_mode;
static int fresh_blocks;
#define HELD_BLOCKS 1024
static char* held[HELD_BLOCKS];
static int held_count;
static uint64_t start_ns, end_ns;

/* CPU seconds of one run, in user and system mode. */
typedef struct {
  double user, sys;
} cpu_time;

static double seconds_of(struct timeval tv) {
  return (double)tv.tv_sec + (double)tv.tv_usec / 1e6;
}

static cpu_time cpu_now(void) {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return (cpu_time){seconds_of(usage.ru_utime), seconds_of(usage.ru_stime)};
}

static void check(int err, const char* what) {
  if (err < 0) {
    fprintf(stderr, "%s: %s\n", what, uv_strerror(err));
    exit(1);
  }
}

static void on_alloc(uv_handle_t* handle, size_t suggested, uv_buf_t* buf) {
  (void)handle;
  (void)suggested;
  *buf = uv_buf_init(fresh_blocks ? malloc(CHUNK) : read_block, CHUNK);
}

static void free_held(void) {
  for (int i = 0; i < held_count; i++) free(held[i]);
  held_count = 0;
}

/* Keeps a fresh block until HELD_BLOCKS of them have been read. */
static void release_block(const uv_buf_t* buf, ssize_t nread) {
  if (!fresh_blocks) return;
  if (nread <= 0) {
    free(buf->base);
    return;
  }
  held[held_count++] = buf->base;
  if (held_count == HELD_BLOCKS) free_held();
}

static void on_write(uv_write_t* req, int status) {
  check(status, "write");
  free(req);
}

/* Writes at once what the socket takes and queues the rest. */
static void send_bytes(uv_stream_t* stream, char* data, size_t len) {
  uv_buf_t buf = uv_buf_init(data, (unsigned)len);
  int n = uv_try_write(stream, &buf, 1);
  if (n == UV_EAGAIN) n = 0;
  check(n, "try_write");
  if ((size_t)n == len) return;
  buf = uv_buf_init(data + n, (unsigned)(len - n));
  uv_write_t* req = malloc(sizeof(*req));
  check(uv_write(req, stream, &buf, 1, on_write), "write");
}

static void close_all(void) {
  uv_close((uv_handle_t*)&accepted, NULL);
  uv_close((uv_handle_t*)&client, NULL);
  uv_close((uv_handle_t*)&server, NULL);
}

/* Keeps about one chunk queued beyond what the kernel holds. */
static void pump(void);
static void on_pumped(uv_write_t* req, int status) {
  on_write(req, status);
  pump();
}

static void pump(void) {
  uv_stream_t* s = (uv_stream_t*)&client;
  while (sent < TOTAL_BYTES && s->write_queue_size < CHUNK) {
    uv_buf_t buf = uv_buf_init(chunk, CHUNK);
    sent += CHUNK;
    int n = s->write_queue_size == 0 ? uv_try_write(s, &buf, 1) : UV_EAGAIN;
    if (n == UV_EAGAIN) n = 0;
    check(n, "try_write");
    if (n == CHUNK) continue;
    buf = uv_buf_init(chunk + n, CHUNK - n);
    uv_write_t* req = malloc(sizeof(*req));
    check(uv_write(req, s, &buf, 1, on_pumped), "write");
  }
  if (sent == TOTAL_BYTES && s->write_queue_size == 0 && !shut) {
    uv_shutdown_t* req = malloc(sizeof(*req));
    shut = 1;
    check(uv_shutdown(req, s, (uv_shutdown_cb)free), "shutdown");
  }
}

static void on_server_read(uv_stream_t* stream, ssize_t nread, const uv_buf_t* buf) {
  release_block(buf, nread);
  if (nread == UV_EOF) {
    end_ns = uv_hrtime();
    close_all();
    return;
  }
  check((int)nread, "server read");
  if (echo_mode) {
    send_bytes(stream, buf->base, (size_t)nread);
  } else {
    received += (uint64_t)nread;
  }
}

static char pending_reply[MESSAGE];
static size_t reply_bytes;
static void on_client_read(uv_stream_t* stream, ssize_t nread, const uv_buf_t* buf) {
  check((int)nread, "client read");
  memcpy(pending_reply, buf->base, (size_t)nread);
  reply_bytes += (size_t)nread;
  if (reply_bytes < MESSAGE) return;
  reply_bytes = 0;
  if (++trips == ROUND_TRIPS) {
    end_ns = uv_hrtime();
    close_all();
    return;
  }
  send_bytes(stream, chunk, MESSAGE);
}

static void on_connection(uv_stream_t* s, int status) {
  check(status, "connection");
  uv_tcp_init(loop, &accepted);
  check(uv_accept(s, (uv_stream_t*)&accepted), "accept");
  uv_tcp_nodelay(&accepted, 1);
  check(uv_read_start((uv_stream_t*)&accepted, on_alloc, on_server_read), "read_start");
}

static void on_connect(uv_connect_t* req, int status) {
  check(status, "connect");
  start_ns = uv_hrtime();
  if (echo_mode) {
    check(uv_read_start(req->handle, on_alloc, on_client_read), "read_start");
    send_bytes(req->handle, chunk, MESSAGE);
  } else {
    pump();
  }
}

/* One run in plain libuv; the rate per second of bytes or of round trips, and its CPU time. */
static double run_libuv(int echo, int fresh, cpu_time* cpu) {
  struct sockaddr_in addr;
  struct sockaddr_storage name;
  int len = sizeof(name);
  uv_connect_t req;
  echo_mode = echo;
  fresh_blocks = fresh;
  sent = received = trips = 0;
  shut = 0;
  reply_bytes = 0;
  loop = uv_default_loop();
  uv_tcp_init(loop, &server);
  uv_ip4_addr("127.0.0.1", 0, &addr);
  check(uv_tcp_bind(&server, (struct sockaddr*)&addr, 0), "bind");
  check(uv_listen((uv_stream_t*)&server, 16, on_connection), "listen");
  uv_tcp_getsockname(&server, (struct sockaddr*)&name, &len);
  uv_tcp_init(loop, &client);
  uv_tcp_nodelay(&client, 1);
  check(uv_tcp_connect(&req, &client, (struct sockaddr*)&name, on_connect), "connect");
  const cpu_time before = cpu_now();
  uv_run(loop, UV_RUN_DEFAULT);
  free_held();
  const cpu_time after = cpu_now();
  *cpu = (cpu_time){after.user - before.user, after.sys - before.sys};
  double seconds = (double)(end_ns - start_ns) / 1e9;
  if (!echo && received != TOTAL_BYTES) {
    fprintf(stderr, "received %llu bytes\n", (unsigned long long)received);
    exit(1);
  }
  return (echo ? (double)ROUND_TRIPS : (double)TOTAL_BYTES) / seconds;
}

/* The script form's two rates and the CPU time of its throughput run, read from its output lines
 * "throughput N", "cpu USER SYSTEM" (microseconds) and "roundtrips N". */
static int run_script(const char* runner, const char* script, double* throughput, cpu_time* cpu,
                      double* roundtrips) {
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
  while (fgets(line, sizeof(line), out) != NULL) {
    found += sscanf(line, "throughput %lf", throughput);
    found += sscanf(line, "roundtrips %lf", roundtrips);
    if (sscanf(line, "cpu %lf %lf", &cpu->user, &cpu->sys) == 2) found++;
  }
  fclose(out);
  int status;
  waitpid(pid, &status, 0);
  cpu->user /= 1e6;
  cpu->sys /= 1e6;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && found == 3 ? 0 : -1;
}

static double best(double a, double b) {
  return a > b ? a : b;
}

/* Keeps the better rate of a throughput form and the CPU time of the run that made it. */
static void keep_best(double* rate, cpu_time* cpu, double new_rate, cpu_time new_cpu) {
  if (new_rate <= *rate) return;
  *rate = new_rate;
  *cpu = new_cpu;
}

int main(int argc, char** argv) {
  const char* runner = argc > 1 ? argv[1] : ZELK_TEST_RUNNER;
  const char* script = argc > 2 ? argv[2] : NET_BENCH_SCRIPT;
  double c_tput = 0, c_fresh = 0, c_rtt = 0, js_tput = 0, js_rtt = 0;
  cpu_time c_cpu = {0, 0}, fresh_cpu = {0, 0}, js_cpu = {0, 0}, cpu, ignored;
  memset(chunk, 'a', sizeof(chunk));
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  for (int i = 0; i < RUNS; i++) {
    double t, r;
    t = run_libuv(0, 0, &cpu);
    keep_best(&c_tput, &c_cpu, t, cpu);
    t = run_libuv(0, 1, &cpu);
    keep_best(&c_fresh, &fresh_cpu, t, cpu);
    c_rtt = best(c_rtt, run_libuv(1, 0, &ignored));
    if (run_script(runner, script, &t, &cpu, &r) != 0) {
      fprintf(stderr, "the script form failed: %s %s\n", runner, script);
      return 1;
    }
    keep_best(&js_tput, &js_cpu, t, cpu);
    js_rtt = best(js_rtt, r);
  }
  const double mib = 1024.0 * 1024.0;
  printf(
      "loopback TCP, 1 GiB in 64 KiB writes: net %.0f MiB/s, libuv %.0f MiB/s (%.0f%%, "
      "target 70%%)\n",
      js_tput / mib, c_tput / mib, 100 * js_tput / c_tput);
  printf(
      "  libuv into a fresh 64 KiB block per read, freed 64 MiB later: %.0f MiB/s (%.0f%% of "
      "libuv; net at %.0f%% of it)\n",
      c_fresh / mib, 100 * c_fresh / c_tput, 100 * js_tput / c_fresh);
  printf(
      "  CPU of the 1 GiB, user + system: net %.2f + %.2f s, libuv %.2f + %.2f s, libuv into fresh "
      "blocks %.2f + %.2f s\n",
      js_cpu.user, js_cpu.sys, c_cpu.user, c_cpu.sys, fresh_cpu.user, fresh_cpu.sys);
  printf("64-byte round trips: net %.0f/s, libuv %.0f/s (%.0f%%, target 60%%)\n", js_rtt, c_rtt,
         100 * js_rtt / c_rtt);
  return 0;
}
