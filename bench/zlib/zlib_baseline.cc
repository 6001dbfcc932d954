// gzip and gunzip throughput of the runtime beside C on the system zlib, in the same run.
// The input is 8 MiB of source text (the runtime's own lib/ scripts, repeated to fill it)
// repeated to 64 MiB; it and C's gzip of it go to temporary files that the script reads
// before timing. C does what the runtime's forms do: the one-call forms compress (level 6) or
// decompress the whole buffer into 16 KiB output chunks and join them into one buffer; the
// stream forms feed 64 KiB pieces and hand each 16 KiB output chunk to a consumer that only
// counts it. The streams also stand beside C doing what the runtime's streams do on libuv's
// thread pool: one write in flight, each 16 KiB output chunk in memory of its own (a script
// frees it only when the collector runs), which is what the design costs before any script
// runs. Figures are MiB/s of uncompressed data, best of three rounds; each round times C and
// then the script once, so that a change in the machine's load falls on both. The
// script side is bench/zlib/zlib.js, run through the test runtime, which prints one
// "name: value unit" line per figure.
//
//   bench_zlib [runtime [script [source dir]]]

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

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

constexpr size_t kSourceSize = 8u << 20;
constexpr size_t kInputSize = 64u << 20;
constexpr size_t kOutChunk = 16u << 10;
constexpr size_t kStreamPiece = 64u << 10;
constexpr int kRuns = 3;

double Seconds() {
  using Clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

// The .js files of `dir` (not below it), concatenated and repeated to kSourceSize bytes, then
// that repeated to kInputSize.
std::string MakeInput(const std::string& dir) {
  std::string text;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* entry = readdir(d)) {
      const std::string name = entry->d_name;
      if (name.size() < 4 || name.compare(name.size() - 3, 3, ".js") != 0) continue;
      FILE* f = fopen((dir + "/" + name).c_str(), "rb");
      if (f == nullptr) continue;
      char block[65536];
      size_t n;
      while ((n = fread(block, 1, sizeof block, f)) > 0) text.append(block, n);
      fclose(f);
    }
    closedir(d);
  }
  if (text.empty()) return text;
  std::string source;
  while (source.size() < kSourceSize) source += text;
  source.resize(kSourceSize);
  std::string input;
  input.reserve(kInputSize);
  while (input.size() < kInputSize) input += source;
  return input;
}

// One stream over the whole input in pieces of `piece` bytes (or all at once), output in
// 16 KiB chunks. With `join` the chunks are kept and joined into one new buffer of their
// total size, as a one-call function returns; otherwise each is counted and dropped. The
// uncompressed size, or 0 on failure.
size_t RunStream(bool compress, const unsigned char* data, size_t size, size_t piece, bool join,
                 std::vector<unsigned char>* joined) {
  z_stream strm;
  memset(&strm, 0, sizeof strm);
  int rc = compress ? deflateInit2(&strm, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY)
                    : inflateInit2(&strm, 15 + 16);
  if (rc != Z_OK) return 0;
  std::vector<unsigned char*> chunks;
  std::vector<size_t> lengths;
  size_t produced = 0;
  bool ok = true;
  for (size_t offset = 0; ok && offset < size;) {
    const size_t n = piece == 0 ? size : std::min(piece, size - offset);
    strm.next_in = const_cast<unsigned char*>(data + offset);
    strm.avail_in = static_cast<uInt>(n);
    offset += n;
    const int flush = offset == size ? Z_FINISH : Z_NO_FLUSH;
    do {
      unsigned char* out = static_cast<unsigned char*>(malloc(kOutChunk));
      strm.next_out = out;
      strm.avail_out = kOutChunk;
      rc = compress ? deflate(&strm, flush) : inflate(&strm, flush);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) ok = false;
      const size_t have = kOutChunk - strm.avail_out;
      produced += have;
      if (join && have > 0) {
        chunks.push_back(out);
        lengths.push_back(have);
      } else {
        free(out);
      }
    } while (ok && strm.avail_out == 0);
  }
  if (compress)
    deflateEnd(&strm);
  else
    inflateEnd(&strm);
  if (join) {
    // Fresh memory, as a one-call function returns a new buffer each time.
    std::vector<unsigned char> result;
    result.reserve(produced);
    for (size_t i = 0; i < chunks.size(); i++) {
      result.insert(result.end(), chunks[i], chunks[i] + lengths[i]);
      free(chunks[i]);
    }
    joined->swap(result);
  }
  return ok ? (compress ? size : produced) : 0;
}

// The stream form as the runtime runs it: each write on libuv's thread pool, the next one
// started from its completion on the loop thread. The uncompressed size, or 0 on failure.
struct PoolStream {
  uv_work_t work;
  z_stream strm;
  bool compress;
  const unsigned char* data;
  size_t size;
  size_t offset;
  int flush;
  int rc;
  size_t produced;
  std::vector<unsigned char*> chunks;
};

void PoolWrite(uv_work_t* work) {
  PoolStream* s = static_cast<PoolStream*>(work->data);
  s->rc = s->compress ? deflate(&s->strm, s->flush) : inflate(&s->strm, s->flush);
}

void StartPoolWrite(PoolStream* s);

void AfterPoolWrite(uv_work_t* work, int) {
  PoolStream* s = static_cast<PoolStream*>(work->data);
  if (s->rc != Z_OK && s->rc != Z_STREAM_END && s->rc != Z_BUF_ERROR) return;
  s->produced += kOutChunk - s->strm.avail_out;
  const bool full = s->strm.avail_out == 0;
  if (!full && s->offset == s->size) return;  // the last piece is done
  StartPoolWrite(s);
}

void StartPoolWrite(PoolStream* s) {
  if (s->strm.avail_out == 0 || s->chunks.empty()) {
    s->chunks.push_back(static_cast<unsigned char*>(malloc(kOutChunk)));
    s->strm.next_out = s->chunks.back();
    s->strm.avail_out = kOutChunk;
  } else if (s->strm.avail_in == 0) {
    const size_t n = std::min(kStreamPiece, s->size - s->offset);
    s->strm.next_in = const_cast<unsigned char*>(s->data + s->offset);
    s->strm.avail_in = static_cast<uInt>(n);
    s->offset += n;
    s->flush = s->offset == s->size ? Z_FINISH : Z_NO_FLUSH;
  }
  uv_queue_work(uv_default_loop(), &s->work, PoolWrite, AfterPoolWrite);
}

size_t RunPoolStream(bool compress, const unsigned char* data, size_t size) {
  PoolStream s;
  memset(&s.strm, 0, sizeof s.strm);
  s.work.data = &s;
  s.compress = compress;
  s.data = data;
  s.size = size;
  s.offset = 0;
  s.produced = 0;
  int rc = compress ? deflateInit2(&s.strm, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY)
                    : inflateInit2(&s.strm, 15 + 16);
  if (rc != Z_OK) return 0;
  const size_t n = std::min(kStreamPiece, size);
  s.strm.next_in = const_cast<unsigned char*>(data);
  s.strm.avail_in = static_cast<uInt>(n);
  s.offset = n;
  s.flush = n == size ? Z_FINISH : Z_NO_FLUSH;
  StartPoolWrite(&s);
  uv_run(uv_default_loop(), UV_RUN_DEFAULT);
  if (compress)
    deflateEnd(&s.strm);
  else
    inflateEnd(&s.strm);
  for (unsigned char* chunk : s.chunks) free(chunk);
  const bool ok = s.rc == Z_STREAM_END && s.offset == size;
  return ok ? (compress ? size : s.produced) : 0;
}

// MiB/s of one run; 0 when it failed.
template <class F>
double MiBPerSecond(F run) {
  const double start = Seconds();
  const size_t bytes = run();
  const double t = Seconds() - start;
  return bytes == 0 ? 0 : (static_cast<double>(bytes) / (1 << 20)) / t;
}

void KeepBest(double value, double* best) {
  if (value > *best) *best = value;
}

bool WriteFile(const std::string& path, const std::string& data) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
  return fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  const char* runtime = argc > 1 ? argv[1] : ZELK_BENCH_RUNTIME;
  const char* script = argc > 2 ? argv[2] : ZELK_BENCH_SCRIPT;
  const char* sources = argc > 3 ? argv[3] : ZELK_BENCH_SOURCES;
  const std::string input = MakeInput(sources);
  if (input.size() != kInputSize) {
    printf("no source text under %s\n", sources);
    return 1;
  }
  char dir_template[] = "/tmp/zelk-bench-zlib-XXXXXX";
  if (mkdtemp(dir_template) == nullptr) return 1;
  const std::string dir = dir_template;
  const std::string path = dir + "/input";
  const std::string gz_path = dir + "/input.gz";
  const unsigned char* data = reinterpret_cast<const unsigned char*>(input.data());
  std::vector<unsigned char> gz, back;
  RunStream(true, data, input.size(), 0, true, &gz);
  RunStream(false, gz.data(), gz.size(), 0, true, &back);
  int status = 1;
  if (back.size() != input.size() || memcmp(back.data(), data, input.size()) != 0) {
    printf("C's gunzip did not give the input back\n");
  } else if (WriteFile(path, input) &&
             WriteFile(gz_path, std::string(reinterpret_cast<char*>(gz.data()), gz.size()))) {
    double gzip_once = 0, gunzip_once = 0, gzip_stream = 0, gunzip_stream = 0;
    double gzip_pool = 0, gunzip_pool = 0;
    std::map<std::string, double> best;
    bool ran = true;
    for (int round = 0; round < kRuns && ran; round++) {
      KeepBest(MiBPerSecond([&] { return RunStream(true, data, input.size(), 0, true, &gz); }),
               &gzip_once);
      KeepBest(MiBPerSecond([&] { return RunStream(false, gz.data(), gz.size(), 0, true, &back); }),
               &gunzip_once);
      KeepBest(MiBPerSecond([&] {
                 return RunStream(true, data, input.size(), kStreamPiece, false, nullptr);
               }),
               &gzip_stream);
      KeepBest(MiBPerSecond([&] {
                 return RunStream(false, gz.data(), gz.size(), kStreamPiece, false, nullptr);
               }),
               &gunzip_stream);
      KeepBest(MiBPerSecond([&] { return RunPoolStream(true, data, input.size()); }), &gzip_pool);
      KeepBest(MiBPerSecond([&] { return RunPoolStream(false, gz.data(), gz.size()); }),
               &gunzip_pool);
      const std::map<std::string, double> figures = bench::RunScript(
          std::string("'") + runtime + "' '" + script + "' '" + path + "' '" + gz_path + "'",
          dir + "/figures");
      ran = !figures.empty();
      for (const auto& figure : figures) KeepBest(figure.second, &best[figure.first]);
    }
    if (ran) {
      printf(
          "C on zlib %s, %zu MiB, %zu bytes gzipped: gzip %.1f MiB/s, gunzip %.1f MiB/s in one "
          "call; gzip %.1f MiB/s, gunzip %.1f MiB/s as streams; gzip %.1f MiB/s, gunzip %.1f "
          "MiB/s on libuv's pool\n",
          zlibVersion(), input.size() >> 20, gz.size(), gzip_once, gunzip_once, gzip_stream,
          gunzip_stream, gzip_pool, gunzip_pool);
      bench::Compare(best, "zlib.gzipSync", gzip_once, "C in one call", "MiB/s");
      bench::Compare(best, "zlib.gunzipSync", gunzip_once, "C in one call", "MiB/s");
      bench::Compare(best, "zlib.createGzip", gzip_stream, "C as a stream", "MiB/s");
      bench::Compare(best, "zlib.createGunzip", gunzip_stream, "C as a stream", "MiB/s");
      bench::Compare(best, "zlib.createGzip", gzip_pool, "C on libuv's pool", "MiB/s");
      bench::Compare(best, "zlib.createGunzip", gunzip_pool, "C on libuv's pool", "MiB/s");
      status = 0;
    } else {
      printf("the runtime did not run %s\n", script);
    }
  }
  unlink(gz_path.c_str());
  unlink(path.c_str());
  rmdir(dir.c_str());
  return status;
}
