// Whole-file reads and stat calls of the runtime beside their baselines, in the same run:
// a 256 MiB file in a temporary directory is read by `cat` into /dev/null and by the
// runtime's readFileSync, readFile and a read stream piped to a discarding writable; stat
// calls per second of statSync stand beside a C loop of stat(2). A whole-file read also
// stands beside C reading the file into a fresh buffer of its size, which is what such a
// read must do: the page faults of that buffer bound it well below cat, which reuses one
// small buffer. The asynchronous reads stand beside a C loop of reads of the same size
// (8 KiB for readFile, 64 KiB for a stream) through libuv's thread pool, whose round trips
// bound them. The script side is
// bench/fs/fs.js, run through the test runtime, which prints one "name: value unit" line
// per figure.
//
//   bench_fs [runtime [script]]

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../script_figures.h"
#include "uv.h"

namespace {

constexpr size_t kFileSize = 256u << 20;
constexpr int kRuns = 3;
constexpr int kStatCalls = 300000;

double Seconds() {
  using Clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

bool WriteFile(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  std::vector<char> block(1 << 20);
  for (size_t i = 0; i < block.size(); i++) block[i] = static_cast<char>(i * 31 + 7);
  bool ok = true;
  for (size_t done = 0; ok && done < kFileSize; done += block.size()) {
    ok = write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size());
  }
  return close(fd) == 0 && ok;
}

// Seconds of one `cat path > /dev/null`; negative on failure.
double TimeCat(const std::string& path) {
  const double start = Seconds();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    execlp("cat", "cat", path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return -1;
  }
  return Seconds() - start;
}

// Seconds of reading the whole file into a fresh buffer of its size; negative on failure.
double TimeFreshBufferRead(const std::string& path) {
  const double start = Seconds();
  char* buffer = static_cast<char*>(malloc(kFileSize));
  const int fd = open(path.c_str(), O_RDONLY);
  size_t done = 0;
  ssize_t n = 0;
  while (fd >= 0 && done < kFileSize && (n = read(fd, buffer + done, kFileSize - done)) > 0) {
    done += n;
  }
  if (fd >= 0) close(fd);
  free(buffer);
  return done == kFileSize ? Seconds() - start : -1;
}

// Seconds of reading the file in `chunk`-byte reads through libuv's thread pool, one read
// in flight at a time into one buffer; negative on failure.
struct PoolReader {
  uv_fs_t req;
  uv_buf_t buf;
  int fd;
  size_t total;
};

void OnPoolRead(uv_fs_t* req) {
  PoolReader* reader = static_cast<PoolReader*>(req->data);
  const ssize_t n = req->result;
  uv_fs_req_cleanup(req);
  if (n <= 0) return;
  reader->total += n;
  uv_fs_read(req->loop, req, reader->fd, &reader->buf, 1, -1, OnPoolRead);
}

double TimePoolReads(const std::string& path, size_t chunk) {
  uv_loop_t loop;
  if (uv_loop_init(&loop) != 0) return -1;
  std::vector<char> storage(chunk);
  PoolReader reader;
  reader.buf = uv_buf_init(storage.data(), static_cast<unsigned int>(chunk));
  reader.fd = open(path.c_str(), O_RDONLY);
  reader.total = 0;
  reader.req.data = &reader;
  const double start = Seconds();
  if (reader.fd >= 0) {
    uv_fs_read(&loop, &reader.req, reader.fd, &reader.buf, 1, -1, OnPoolRead);
    uv_run(&loop, UV_RUN_DEFAULT);
    close(reader.fd);
  }
  const double elapsed = Seconds() - start;
  uv_loop_close(&loop);
  return reader.total == kFileSize ? elapsed : -1;
}

double TimePoolReads8K(const std::string& path) {
  return TimePoolReads(path, 8 << 10);
}

double TimePoolReads64K(const std::string& path) {
  return TimePoolReads(path, 64 << 10);
}

// The best of kRuns of `time_one`, as MiB/s.
double BestMiBPerSecond(double (*time_one)(const std::string&), const std::string& path) {
  double best = 1e9;
  for (int i = 0; i < kRuns; i++) {
    const double t = time_one(path);
    if (t > 0 && t < best) best = t;
  }
  return (kFileSize >> 20) / best;
}

double StatCallsPerSecond(const std::string& path) {
  struct stat st;
  const double start = Seconds();
  for (int i = 0; i < kStatCalls; i++) {
    if (stat(path.c_str(), &st) != 0) return -1;
  }
  return kStatCalls / (Seconds() - start);
}

}  // namespace

int main(int argc, char** argv) {
  const char* runtime = argc > 1 ? argv[1] : ZELK_BENCH_RUNTIME;
  const char* script = argc > 2 ? argv[2] : ZELK_BENCH_SCRIPT;
  char dir_template[] = "/tmp/zelk-bench-fs-XXXXXX";
  if (mkdtemp(dir_template) == nullptr) return 1;
  const std::string dir = dir_template;
  const std::string path = dir + "/data";
  int status = 1;
  if (WriteFile(path)) {
    // The first read brings the file into the page cache for every reader after it.
    TimeCat(path);
    const double cat_mib_s = BestMiBPerSecond(TimeCat, path);
    const double fresh_mib_s = BestMiBPerSecond(TimeFreshBufferRead, path);
    const double pool8_mib_s = BestMiBPerSecond(TimePoolReads8K, path);
    const double pool64_mib_s = BestMiBPerSecond(TimePoolReads64K, path);
    double stat_calls = 0;
    for (int i = 0; i < kRuns; i++) {
      const double calls = StatCallsPerSecond(path);
      if (calls > stat_calls) stat_calls = calls;
    }
    printf(
        "cat to /dev/null: %.1f MiB/s; C into a fresh buffer: %.1f MiB/s; C on libuv's pool: "
        "%.1f MiB/s in 8 KiB reads, %.1f MiB/s in 64 KiB reads; C stat loop: %.0f calls/s\n",
        cat_mib_s, fresh_mib_s, pool8_mib_s, pool64_mib_s, stat_calls);
    // Its output goes to a file, the simplest kind of standard output for the runtime.
    const std::map<std::string, double> figures = bench::RunScript(
        std::string("'") + runtime + "' '" + script + "' '" + path + "'", dir + "/figures");
    if (!figures.empty()) {
      bench::Compare(figures, "fs.readFileSync", cat_mib_s, "cat", "MiB/s");
      bench::Compare(figures, "fs.readFileSync", fresh_mib_s, "C into a fresh buffer", "MiB/s");
      bench::Compare(figures, "fs.readFile", cat_mib_s, "cat", "MiB/s");
      bench::Compare(figures, "fs.readFile", fresh_mib_s, "C into a fresh buffer", "MiB/s");
      bench::Compare(figures, "fs.readFile", pool8_mib_s, "C on libuv's pool in 8 KiB reads",
                     "MiB/s");
      bench::Compare(figures, "fs.createReadStream", cat_mib_s, "cat", "MiB/s");
      bench::Compare(figures, "fs.createReadStream", pool64_mib_s,
                     "C on libuv's pool in 64 KiB reads", "MiB/s");
      bench::Compare(figures, "fs.statSync", stat_calls, "C stat", "calls/s");
      status = 0;
    } else {
      printf("the runtime did not run %s\n", script);
    }
  }
  unlink(path.c_str());
  rmdir(dir.c_str());
  return status;
}
