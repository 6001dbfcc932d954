/* The inspector as one frontend sees it, each figure beside a baseline from the same run:
 * - the median round trip of a small protocol request (Runtime.enable) over the WebSocket of
 *   `--inspect=127.0.0.1:0`, beside the median round trip of the same frame bytes through a
 *   plain TCP echo server on 127.0.0.1 (a thread of this program);
 * - trace events per second delivered to the frontend through ZelkTracing (start, the marks,
 *   stop: every event has arrived when the answer to stop does), beside the same events written
 *   by `--trace-event-categories` to a trace file (the marks, then the process's exit, after
 *   which every event is in the file);
 * - a heap snapshot of a million small objects in the DevTools format
 * (HeapProfiler.takeHeapSnapshot, every chunk received), beside a full collection of the same heap
 * (HeapProfiler.collectGarbage), both asked over the WebSocket. The target is script/target.js in
 * the test runner; each figure is the best of a few runs (for the round trip the run with the best
 * ratio: the two forms take turns, a block of round trips each, so that both see the same machine).
 *
 *   bench_inspector [zelk-test] [target script]
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define ROUND_TRIPS 2000
#define BLOCK 100 /* round trips of one form before the other's */
#define EVENTS 200000
#define RUNS 3
#define WAIT_MS 30000 /* the bound of every wait */

static const char* runner;
static const char* script;

static void die(const char* what) {
  fprintf(stderr, "bench_inspector: %s%s%s\n", what, errno ? ": " : "",
          errno ? strerror(errno) : "");
  exit(1);
}

static uint64_t now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

/* Waits for fd to become readable within the bound. */
static void wait_readable(int fd) {
  struct pollfd p = {fd, POLLIN, 0};
  int n;
  do n = poll(&p, 1, WAIT_MS);
  while (n < 0 && errno == EINTR);
  if (n <= 0) die("timed out waiting for data");
}

static void write_all(int fd, const void* data, size_t length) {
  const char* p = data;
  while (length > 0) {
    ssize_t n = write(fd, p, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) die("write");
    p += n;
    length -= (size_t)n;
  }
}

/* A growing buffer of bytes read from a socket. */
typedef struct {
  char* data;
  size_t length, capacity;
} buffer;

static void fill(buffer* b, int fd) {
  if (b->capacity - b->length < 65536) {
    b->capacity = b->capacity * 2 + 65536;
    b->data = realloc(b->data, b->capacity);
    if (b->data == NULL) die("out of memory");
  }
  wait_readable(fd);
  ssize_t n = read(fd, b->data + b->length, b->capacity - b->length);
  if (n <= 0) die("connection ended early");
  b->length += (size_t)n;
}

static void consume(buffer* b, size_t count) {
  memmove(b->data, b->data + count, b->length - count);
  b->length -= count;
}

static int connect_to(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in addr = {0};
  int one = 1;
  if (fd < 0) die("socket");
  addr.sin_family = AF_INET;
  addr.sin_port = htons((uint16_t)port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, (struct sockaddr*)&addr, sizeof(addr)) != 0) die("connect");
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return fd;
}

/* A masked client text frame of `payload` (fits a 16-bit length). */
static size_t client_frame(const char* payload, char* frame) {
  static const unsigned char key[4] = {0x37, 0xfa, 0x21, 0x3d};
  size_t length = strlen(payload), header;
  frame[0] = (char)0x81;
  if (length <= 125) {
    frame[1] = (char)(0x80 | length);
    header = 2;
  } else {
    frame[1] = (char)(0x80 | 126);
    frame[2] = (char)(length >> 8);
    frame[3] = (char)length;
    header = 4;
  }
  memcpy(frame + header, key, 4);
  for (size_t i = 0; i < length; i++) frame[header + 4 + i] = (char)(payload[i] ^ key[i % 4]);
  return header + 4 + length;
}

/* Reads one unmasked server text frame; its payload is b->data[*start, *start + *length). */
static void read_frame(buffer* b, int fd, size_t* start, size_t* length) {
  for (;;) {
    if (b->length >= 2) {
      const unsigned char* p = (const unsigned char*)b->data;
      uint64_t n = p[1] & 0x7f;
      size_t header = 2;
      if (n == 126) {
        header = 4;
        n = b->length >= 4 ? (uint64_t)p[2] << 8 | p[3] : 0;
      } else if (n == 127) {
        header = 10;
        n = 0;
        for (int i = 0; i < 8 && b->length >= 10; i++) n = n << 8 | p[2 + i];
      }
      if (p[0] != 0x81) die("not a text frame");
      if (b->length >= header && b->length - header >= n) {
        *start = header;
        *length = (size_t)n;
        return;
      }
    }
    fill(b, fd);
  }
}

/* A started target: its process, standard input and the port of its inspector. */
typedef struct {
  const char* flag;
  pid_t pid;
  int stdin_fd, stdout_fd;
  int port;
  char target_id[64];
} target;

/* Reads lines from fd until one contains `text`; the line goes into `line`. */
static void read_line_with(int fd, const char* text, char* line, size_t size) {
  size_t used = 0;
  for (;;) {
    char c;
    wait_readable(fd);
    if (read(fd, &c, 1) != 1) die("the target ended early");
    if (c != '\n') {
      if (used + 1 < size) line[used++] = c;
      continue;
    }
    line[used] = '\0';
    if (strstr(line, text) != NULL) return;
    used = 0;
  }
}

/* Starts the target with `flag` and its arguments; waits for "ready" on its standard output
 * and, with the inspector, for the port in the ready message on its standard error. */
static target start_target(const char* flag, const char* count, const char* exit_after) {
  int in[2], out[2], err[2];
  target t = {0};
  t.flag = flag;
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) die("pipe");
  t.pid = fork();
  if (t.pid < 0) die("fork");
  if (t.pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(in[1]);
    close(out[0]);
    close(err[0]);
    if (flag[0] == '-' && flag[1] == '-' && strncmp(flag, "--trace", 7) == 0) {
      execl(runner, runner, flag, "--trace-event-categories", "zelk.perf.usertiming", script, count,
            exit_after, (char*)NULL);
    }
    execl(runner, runner, flag, script, count, exit_after, (char*)NULL);
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  t.stdin_fd = in[1];
  t.stdout_fd = out[0];
  char line[512];
  if (strncmp(flag, "--inspect", 9) == 0) {
    read_line_with(err[0], "Debugger listening on ws://", line, sizeof(line));
    const char* address = strstr(line, "ws://127.0.0.1:") + strlen("ws://127.0.0.1:");
    if (sscanf(address, "%d/%63s", &t.port, t.target_id) != 2) die("no port in the ready message");
  }
  close(err[0]);
  read_line_with(t.stdout_fd, "ready", line, sizeof(line));
  return t;
}

static void end_target(target* t) {
  close(t->stdin_fd);
  int status;
  waitpid(t->pid, &status, 0);
  close(t->stdout_fd);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "bench_inspector: the target (%s) ended with status %d, signal %d\n", t->flag,
            WIFEXITED(status) ? WEXITSTATUS(status) : -1,
            WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    exit(1);
  }
}

/* Connects a frontend to the target's WebSocket. */
static int upgrade(const target* t, buffer* b) {
  char request[512];
  int fd = connect_to(t->port);
  snprintf(request, sizeof(request),
           "GET /%s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
           "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
           "Sec-WebSocket-Version: 13\r\n\r\n",
           t->target_id, t->port);
  write_all(fd, request, strlen(request));
  for (;;) {
    fill(b, fd);
    char* end = memmem(b->data, b->length, "\r\n\r\n", 4);
    if (end == NULL) continue;
    if (strncmp(b->data, "HTTP/1.1 101 ", 13) != 0) die("the upgrade was refused");
    consume(b, (size_t)(end + 4 - b->data));
    return fd;
  }
}

/* Sends a request and reads frames until the answer with `id` arrives; counts the occurrences of
 * `count_text` in the frames read on the way (notifications), the answer included. */
static uint64_t request(int fd, buffer* b, int id, const char* method, const char* params,
                        const char* count_text) {
  char payload[512], frame[600], answer_start[32];
  uint64_t counted = 0;
  snprintf(payload, sizeof(payload), "{\"id\":%d,\"method\":\"%s\"%s%s}", id, method,
           params ? ",\"params\":" : "", params ? params : "");
  write_all(fd, frame, client_frame(payload, frame));
  snprintf(answer_start, sizeof(answer_start), "{\"id\":%d,", id);
  for (;;) {
    size_t start, length;
    read_frame(b, fd, &start, &length);
    const char* text = b->data + start;
    if (count_text != NULL) {
      const size_t needle = strlen(count_text);
      for (const char* p = text; (p = memmem(p, length - (size_t)(p - text), count_text, needle));
           p += needle) {
        counted++;
      }
    }
    const int done =
        length >= strlen(answer_start) && memcmp(text, answer_start, strlen(answer_start)) == 0;
    if (done && memmem(text, length, "\"error\"", 7) != NULL) die("an error answer");
    consume(b, start + length);
    if (done) return counted;
  }
}

static int compare_u64(const void* a, const void* b) {
  uint64_t x = *(const uint64_t*)a, y = *(const uint64_t*)b;
  return x < y ? -1 : x > y;
}

static uint64_t median(uint64_t* samples, int count) {
  qsort(samples, (size_t)count, sizeof(*samples), compare_u64);
  return samples[count / 2];
}

/* The echo server: one connection, every byte straight back. */
static void* echo_main(void* data) {
  int listener = *(int*)data, fd = accept(listener, NULL, NULL), one = 1;
  char chunk[4096];
  ssize_t n;
  if (fd < 0) return NULL;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  while ((n = read(fd, chunk, sizeof(chunk))) > 0) write_all(fd, chunk, (size_t)n);
  close(fd);
  return NULL;
}

/* A connection to a new echo server thread. */
static int start_echo(pthread_t* thread, int* listener) {
  struct sockaddr_in addr = {0};
  socklen_t size = sizeof(addr);
  *listener = socket(AF_INET, SOCK_STREAM, 0);
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(*listener, (struct sockaddr*)&addr, sizeof(addr)) != 0 || listen(*listener, 1) != 0 ||
      getsockname(*listener, (struct sockaddr*)&addr, &size) != 0) {
    die("echo server");
  }
  pthread_create(thread, NULL, echo_main, listener);
  return connect_to(ntohs(addr.sin_port));
}

/* CPU time of a process so far, user and system, in nanoseconds. */
static uint64_t cpu_ns(pid_t pid) {
  char path[64], text[1024];
  unsigned long long user = 0, sys = 0;
  snprintf(path, sizeof(path), "/proc/%d/stat", (int)pid);
  FILE* file = fopen(path, "r");
  if (file == NULL) return 0;
  size_t n = fread(text, 1, sizeof(text) - 1, file);
  fclose(file);
  text[n] = '\0';
  const char* fields = strrchr(text, ')');
  /* After the name: state, then fields 4 to 13, then utime and stime (14 and 15). */
  if (fields == NULL || sscanf(fields + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu",
                               &user, &sys) != 2) {
    return 0;
  }
  return (user + sys) * (1000000000ull / (unsigned long long)sysconf(_SC_CLK_TCK));
}

static uint64_t ws_samples[ROUND_TRIPS], echo_samples[ROUND_TRIPS];

/* Median round trips of Runtime.enable over the WebSocket and of the same bytes through the echo
 * server, one of each in turn, so that both see the same machine; and the target's CPU time per
 * request. */
static void round_trips(uint64_t* ws, uint64_t* echo, uint64_t* cpu, size_t* bytes) {
  target t = start_target("--inspect=127.0.0.1:0", "0", "");
  buffer b = {0};
  int fd = upgrade(&t, &b), listener;
  pthread_t thread;
  int echo_fd = start_echo(&thread, &listener);
  char payload[64], frame[128], echo_in[4096];
  uint64_t cpu_used = 0;
  for (int block = 0; block < ROUND_TRIPS; block += BLOCK) {
    const uint64_t cpu_before = cpu_ns(t.pid);
    for (int i = block; i < block + BLOCK; i++) {
      snprintf(payload, sizeof(payload), "{\"id\":%d,\"method\":\"Runtime.enable\"}", 1000 + i);
      size_t length = client_frame(payload, frame), at, size;
      uint64_t start = now_ns();
      write_all(fd, frame, length);
      read_frame(&b, fd, &at, &size);
      ws_samples[i] = now_ns() - start;
      consume(&b, at + size);
      /* The larger of the two messages, both ways. */
      *bytes = length > at + size ? length : at + size;
    }
    cpu_used += cpu_ns(t.pid) - cpu_before;
    for (int i = block; i < block + BLOCK; i++) {
      uint64_t start = now_ns();
      write_all(echo_fd, frame, *bytes);
      for (size_t got = 0; got < *bytes;) {
        wait_readable(echo_fd);
        ssize_t n = read(echo_fd, echo_in, sizeof(echo_in));
        if (n <= 0) die("echo read");
        got += (size_t)n;
      }
      echo_samples[i] = now_ns() - start;
    }
  }
  *cpu = cpu_used / ROUND_TRIPS;
  close(echo_fd);
  pthread_join(thread, NULL);
  close(listener);
  close(fd);
  free(b.data);
  end_target(&t);
  *ws = median(ws_samples, ROUND_TRIPS);
  *echo = median(echo_samples, ROUND_TRIPS);
}

static const char kCount[] = "200000";
/* Events the trace buffer dropped (both of its halves full: a tracing thread behind), by form;
 * the rates count only the events delivered. */
static uint64_t dropped_through_zelk_tracing, dropped_to_file;
static const char kMarkText[] = "\"name\":\"bench-mark\"";

/* Events per second delivered through ZelkTracing. */
static double tracing_rate(void) {
  target t = start_target("--inspect=127.0.0.1:0", kCount, "");
  buffer b = {0};
  char line[64];
  int fd = upgrade(&t, &b);
  request(fd, &b, 1, "ZelkTracing.start",
          "{\"traceConfig\":{\"includedCategories\":[\"zelk.perf.usertiming\"]}}", NULL);
  uint64_t start = now_ns();
  write_all(t.stdin_fd, "go\n", 3);
  read_line_with(t.stdout_fd, "done", line, sizeof(line));
  uint64_t events = request(fd, &b, 2, "ZelkTracing.stop", NULL, kMarkText);
  uint64_t elapsed = now_ns() - start;
  if (events < EVENTS) dropped_through_zelk_tracing += EVENTS - events;
  close(fd);
  free(b.data);
  end_target(&t);
  return (double)events * 1e9 / (double)elapsed;
}

/* Events per second written to a trace file; the file is checked and removed. */
static double trace_file_rate(const char* directory) {
  char pattern[512], flag[600], path[512], line[64];
  snprintf(pattern, sizeof(pattern), "%s/trace-${pid}.log", directory);
  snprintf(flag, sizeof(flag), "--trace-event-file-pattern=%s", pattern);
  target t = start_target(flag, kCount, "exit");
  uint64_t start = now_ns();
  write_all(t.stdin_fd, "go\n", 3);
  read_line_with(t.stdout_fd, "done", line, sizeof(line));
  const pid_t pid = t.pid;
  end_target(&t);
  uint64_t elapsed = now_ns() - start;
  snprintf(path, sizeof(path), "%s/trace-%d.log", directory, (int)pid);
  FILE* file = fopen(path, "r");
  if (file == NULL) die("no trace file");
  buffer b = {0};
  uint64_t events = 0;
  for (;;) {
    if (b.capacity - b.length < 65536) {
      b.capacity = b.capacity * 2 + 65536;
      b.data = realloc(b.data, b.capacity);
    }
    size_t n = fread(b.data + b.length, 1, b.capacity - b.length, file);
    if (n == 0) break;
    b.length += n;
  }
  fclose(file);
  unlink(path);
  for (const char* p = b.data;
       (p = memmem(p, b.length - (size_t)(p - b.data), kMarkText, strlen(kMarkText)));
       p += strlen(kMarkText)) {
    events++;
  }
  free(b.data);
  if (events < EVENTS) dropped_to_file += EVENTS - events;
  return (double)events * 1e9 / (double)elapsed;
}

/* Nanoseconds of a full collection and of a snapshot (best of RUNS each, taking turns) of the
 * target's heap of a million objects; the snapshot's bytes. */
static void heap_snapshot(uint64_t* gc, uint64_t* snapshot, uint64_t* chunks) {
  target t = start_target("--inspect=127.0.0.1:0", "heap", "");
  buffer b = {0};
  int fd = upgrade(&t, &b), id = 1;
  *gc = *snapshot = UINT64_MAX;
  request(fd, &b, id++, "HeapProfiler.enable", NULL, NULL);
  for (int i = 0; i < RUNS; i++) {
    uint64_t start = now_ns();
    request(fd, &b, id++, "HeapProfiler.collectGarbage", NULL, NULL);
    uint64_t elapsed = now_ns() - start;
    if (elapsed < *gc) *gc = elapsed;
    start = now_ns();
    *chunks = request(fd, &b, id++, "HeapProfiler.takeHeapSnapshot", "{\"reportProgress\":false}",
                      "HeapProfiler.addHeapSnapshotChunk");
    elapsed = now_ns() - start;
    if (elapsed < *snapshot) *snapshot = elapsed;
  }
  close(fd);
  free(b.data);
  end_target(&t);
}

int main(int argc, char** argv) {
  runner = argc > 1 ? argv[1] : ZELK_TEST_RUNNER;
  script = argc > 2 ? argv[2] : TARGET_SCRIPT;
  signal(SIGPIPE, SIG_IGN);
  char directory[] = "/tmp/bench-inspector-XXXXXX";
  if (mkdtemp(directory) == NULL) die("mkdtemp");
  uint64_t ws = 0, echo = 0, cpu = 0;
  double traced = 0, filed = 0;
  size_t bytes = 0;
  for (int i = 0; i < RUNS; i++) {
    uint64_t w, e, c;
    round_trips(&w, &e, &c, &bytes);
    /* The run with the best ratio: the one least disturbed by the rest of the machine. */
    if (ws == 0 || (double)w / (double)e < (double)ws / (double)echo) {
      ws = w;
      echo = e;
      cpu = c;
    }
    double rate = tracing_rate();
    if (rate > traced) traced = rate;
    rate = trace_file_rate(directory);
    if (rate > filed) filed = rate;
  }
  rmdir(directory);
  uint64_t gc, snapshot, chunks;
  heap_snapshot(&gc, &snapshot, &chunks);
  printf(
      "heap snapshot of 1e6 small objects in the DevTools format (%llu chunks over the WebSocket): "
      "%.1f ms beside a full collection %.1f ms: %.1fx\n",
      (unsigned long long)chunks, (double)snapshot / 1e6, (double)gc / 1e6,
      (double)snapshot / (double)gc);
  printf(
      "protocol round trip (Runtime.enable over the WebSocket), median: %.1f us beside a TCP echo "
      "of %zu bytes %.1f us: %.2fx (target at most 4x); the target's CPU per request %.1f us\n",
      (double)ws / 1e3, bytes, (double)echo / 1e3, (double)ws / (double)echo, (double)cpu / 1e3);
  printf(
      "trace events through ZelkTracing: %.0f/s beside %.0f/s written to a trace file: %.0f%% "
      "(target at least 50%%); dropped by the full trace buffer: %llu and %llu of %d\n",
      traced, filed, 100 * traced / filed, (unsigned long long)dropped_through_zelk_tracing,
      (unsigned long long)dropped_to_file, RUNS * EVENTS);
  return 0;
}
