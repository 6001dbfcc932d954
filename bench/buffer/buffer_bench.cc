// Buffers and text encodings: MB/s of encoding (string to bytes) and decoding (bytes to string)
// 1 MiB in each encoding, Buffer.concat's copies, compare, indexOf, and small allocations,
// each beside memcpy of the same bytes in the same run. Encoding and decoding go through
// StringBytes, the rest through the buffer binding called from script as lib/buffer.js calls
// it.
//
//   bench_buffer [seconds per case] [only: "encodings", "binding", "alloc" or an encoding's name]

#include <uv.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../isolate_scripts.h"
#include "binding/binding.h"
#include "buffer/buffer.h"
#include "buffer/string_bytes.h"
#include "core/env-inl.h"
#include "core/internals.h"
#include "zelk.h"

namespace {

using Clock = std::chrono::steady_clock;
using v8::Local;

constexpr size_t kMiB = 1 << 20;
double g_seconds = 0.5;
std::string g_only;

bool Wanted(const std::string& section, const std::string& name = std::string()) {
  return g_only.empty() || g_only == section || (!name.empty() && name.find(g_only) == 0);
}

// Runs `batch` until the time is up; the median seconds per batch, which the other work on
// a shared machine disturbs least.
double Measure(const std::function<void()>& batch) {
  batch();  // warm-up
  std::vector<double> times;
  auto start = Clock::now();
  auto last = start;
  do {
    batch();
    auto now = Clock::now();
    times.push_back(std::chrono::duration<double>(now - last).count());
    last = now;
  } while (std::chrono::duration<double>(last - start).count() < g_seconds);
  std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
  return times[times.size() / 2];
}

// memcpy of `bytes` bytes between two blocks, in seconds, as the baseline of every row.
double MemcpySeconds(size_t bytes, size_t repeat = 1) {
  std::vector<char> from(bytes, 'x'), to(bytes);
  return Measure([&] {
    for (size_t i = 0; i < repeat; i++) {
      memcpy(to.data(), from.data(), bytes);
      asm volatile("" : : "r"(to.data()) : "memory");
    }
  });
}

void Row(const char* name, size_t bytes, double seconds, double memcpy_seconds) {
  const double mbs = static_cast<double>(bytes) / seconds / 1e6;
  const double base = static_cast<double>(bytes) / memcpy_seconds / 1e6;
  printf("%-34s %10.0f MB/s   memcpy %8.0f MB/s   %6.2fx memcpy time\n", name, mbs, base,
         seconds / memcpy_seconds);
}

// An isolate, a context and an Environment on a private loop, with the buffer binding set up
// as lib/buffer.js sets it up.
class Bench {
 public:
  Bench() {
    zelk::KeepLargeBlocks();  // as the runtime's start-up does
    uv_loop_init(&loop_);
    platform_ = zelk::CreatePlatform(2, nullptr);
    v8::V8::InitializePlatform(platform_);
    v8::V8::Initialize();
    zelk::v8_initialized = true;
    allocator_ = zelk::CreateArrayBufferAllocator();
    isolate_ = zelk::NewIsolate(allocator_);
    isolate_->Enter();
  }

  ~Bench() {
    isolate_->Exit();
    isolate_->Dispose();
    zelk::FreeArrayBufferAllocator(allocator_);
    v8::V8::Dispose();
    zelk::FreePlatform(platform_);
    uv_loop_close(&loop_);
  }

  void Run() {
    v8::HandleScope scope(isolate_);
    isolate_data_ = zelk::CreateIsolateData(isolate_, &loop_, platform_, allocator_);
    {
      Local<v8::Context> context = zelk::NewContext(isolate_);
      v8::Context::Scope context_scope(context);
      zelk::Environment env(isolate_data_, context, nullptr);
      env.Start({"bench_buffer"}, {}, false);
      env_ = &env;
      zelk::RegisterBuiltinModules();
      context->Global()
          ->Set(context, Str("binding"),
                zelk::InitModule(context, zelk::get_builtin_module("buffer")))
          .FromJust();
      Script(
          "var proto = Object.create(Uint8Array.prototype); binding.setupBufferJS(proto, {});"
          "function B(n) { const u = new Uint8Array(n); Object.setPrototypeOf(u, proto);"
          "  return u; }");
      Encodings();
      if (Wanted("binding")) BindingPaths();
      if (Wanted("alloc")) SmallAllocations();
      env.RunCleanup();
      env_ = nullptr;
    }
    zelk::FreeIsolateData(isolate_data_);
  }

 private:
  Local<v8::String> Str(const std::string& text) { return bench::NewString(isolate_, text); }
  Local<v8::Value> Script(const std::string& source) { return bench::RunScript(isolate_, source); }

  // Seconds per run of `body`, a script statement run `repeat` times inside one function.
  double ScriptSeconds(const std::string& setup, const std::string& body, int repeat) {
    Script("var run = (function () { " + setup + "; return function () { for (let i = 0; i < " +
           std::to_string(repeat) + "; i++) { " + body + "; } }; })();");
    Local<v8::Function> run = Script("run").As<v8::Function>();
    Local<v8::Context> context = isolate_->GetCurrentContext();
    return Measure([&] {
             v8::HandleScope scope(isolate_);
             run->Call(context, context->Global(), 0, nullptr).ToLocalChecked();
           }) /
           repeat;
  }

  // 1 MiB of text in each encoding: its bytes written from the string and read back.
  void Encodings() {
    printf("-- 1 MiB through StringBytes (encode: string to bytes; decode: bytes to string)\n");
    const double base = MemcpySeconds(kMiB);
    std::string ascii(kMiB, 'a');
    for (size_t i = 0; i < kMiB; i++) ascii[i] = static_cast<char>(' ' + i % 95);
    std::string two_byte_utf8;  // "é" (2 bytes) and "€" (3 bytes) with ASCII between
    while (two_byte_utf8.size() < kMiB) two_byte_utf8 += "caf\xc3\xa9 \xe2\x82\xac ";
    two_byte_utf8.resize(kMiB - kMiB % 12);

    struct Case {
      const char* name;
      zelk::encoding enc;
      const std::string* bytes;
    } cases[] = {
        {"utf8 (ascii text)", zelk::UTF8, &ascii},
        {"utf8 (non-ascii text)", zelk::UTF8, &two_byte_utf8},
        {"ucs2", zelk::UCS2, &ascii},
        {"latin1", zelk::LATIN1, &ascii},
        {"ascii", zelk::ASCII, &ascii},
        {"hex", zelk::HEX, &ascii},
        {"base64", zelk::BASE64, &ascii},
    };
    for (const Case& c : cases) {
      if (!Wanted("encodings", c.name)) continue;
      v8::HandleScope scope(isolate_);
      Local<v8::Value> error;
      Local<v8::Value> text =
          zelk::StringBytes::Encode(isolate_, c.bytes->data(), c.bytes->size(), c.enc, &error)
              .ToLocalChecked();
      std::vector<char> out(c.bytes->size() * 2 + 16);
      double encode = Measure([&] {
        zelk::StringBytes::Write(isolate_, out.data(), out.size(), text, c.enc, nullptr);
      });
      double decode = Measure([&] {
        v8::HandleScope inner(isolate_);
        zelk::StringBytes::Encode(isolate_, c.bytes->data(), c.bytes->size(), c.enc, &error)
            .ToLocalChecked();
      });
      Row((std::string(c.name) + " encode").c_str(), c.bytes->size(), encode, base);
      Row((std::string(c.name) + " decode").c_str(), c.bytes->size(), decode, base);
    }
  }

  // What Buffer.concat, buf.compare and buf.indexOf run: the binding's calls from script.
  void BindingPaths() {
    printf("-- buffer binding from script, 1 MiB\n");
    const double base = MemcpySeconds(kMiB);
    double concat = ScriptSeconds(
        "const parts = []; for (let k = 0; k < 64; k++) parts.push(B(16384).fill(k));",
        "const t = B(1 << 20); let pos = 0;"
        "for (const p of parts) { binding.copy(p, t, pos, 0, p.length); pos += p.length; }",
        4);
    Row("concat (64 x 16 KiB)", kMiB, concat, base);
    double copies = ScriptSeconds(
        "const pieces = []; for (let k = 0; k < 64; k++) pieces.push(B(16384).fill(k));"
        "const target = B(1 << 20)",
        "let at = 0;"
        "for (const p of pieces) { binding.copy(p, target, at, 0, p.length); at += p.length; }",
        4);
    Row("concat's copies alone", kMiB, copies, base);
    double compare = ScriptSeconds("const a = B(1 << 20).fill(7), b = B(1 << 20).fill(7)",
                                   "binding.compare(a, b)", 16);
    Row("compare (equal)", kMiB, compare, base);
    double index_string =
        ScriptSeconds("const h = B(1 << 20).fill(97); h.utf8Write('needle!', h.length - 7)",
                      "binding.indexOfString(h, 'needle!', 0, 'utf8', true)", 4);
    Row("indexOf string (at the end)", kMiB, index_string, base);
    double index_buffer = ScriptSeconds(
        "const g = B(1 << 20).fill(97); g.utf8Write('needle!', g.length - 7);"
        "const n = B(7); n.utf8Write('needle!', 0)",
        "binding.indexOfBuffer(g, n, 0, 'utf8', true)", 4);
    Row("indexOf buffer (at the end)", kMiB, index_buffer, base);
    double index_number = ScriptSeconds("const f = B(1 << 20).fill(97); f[f.length - 1] = 98",
                                        "binding.indexOfNumber(f, 98, 0, true)", 16);
    Row("indexOf number (at the end)", kMiB, index_number, base);
  }

  // Small Buffers: the native allocation, and the pooled view lib/buffer.js makes for
  // allocUnsafe below 4 KiB, per Buffer, beside memcpy of the same bytes.
  void SmallAllocations() {
    printf("-- small allocations (ns per Buffer)\n");
    for (size_t n : {16, 64, 256, 1024}) {
      const int count = 10000;
      double native = Measure([&] {
                        v8::HandleScope scope(isolate_);
                        for (int i = 0; i < count; i++) zelk::Buffer::New(env_, n).ToLocalChecked();
                      }) /
                      count;
      double pooled = ScriptSeconds(
          "const pool = new ArrayBuffer(8192); let off = 0;"
          "class FastBuffer extends Uint8Array {}",
          "if (off + " + std::to_string(n) + " > 8192) off = 0; new FastBuffer(pool, off, " +
              std::to_string(n) + "); off += " + std::to_string((n + 7) & ~size_t{7}),
          count);
      double base = MemcpySeconds(n, count) / count;
      printf("allocUnsafe(%4zu)  native %7.1f ns   pooled view %7.1f ns   memcpy %5.1f ns\n", n,
             native * 1e9, pooled * 1e9, base * 1e9);
    }
  }

  uv_loop_t loop_;
  zelk::MultiIsolatePlatform* platform_ = nullptr;
  zelk::ArrayBufferAllocator* allocator_ = nullptr;
  v8::Isolate* isolate_ = nullptr;
  zelk::IsolateData* isolate_data_ = nullptr;
  zelk::Environment* env_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) g_seconds = atof(argv[1]);
  if (argc > 2) g_only = argv[2];
  Bench bench;
  bench.Run();
  return 0;
}
