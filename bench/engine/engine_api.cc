// What the engine layer costs per operation: Local creation, property get/set through the API,
// string round trips (UTF-8 in and out, against memcpy), calls from script into a bare engine
// native (bench_engine_calls compares template functions with it), and promises with and without
// a promise hook.
//
//   bench_engine [seconds per case] [case name ...]   (names: handles properties strings
//                short-strings calls promises pending-jobs calls-into-script; default all)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "v8.h"

namespace v8 {
namespace internal {
void DefineBareNativeForBenchmark(Local<Context> context, const char* name);
}  // namespace internal
}  // namespace v8

namespace {

using Clock = std::chrono::steady_clock;

double g_seconds = 0.5;

// Runs `batch` (which does `per_batch` operations) until the time is up; returns ns/op.
double Measure(size_t per_batch, const std::function<void()>& batch) {
  batch();  // warm-up
  size_t ops = 0;
  auto start = Clock::now();
  double elapsed = 0;
  do {
    batch();
    ops += per_batch;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < g_seconds);
  return elapsed * 1e9 / static_cast<double>(ops);
}

class Allocator : public v8::ArrayBuffer::Allocator {
 public:
  void* Allocate(size_t n) override { return calloc(n ? n : 1, 1); }
  void* AllocateUninitialized(size_t n) override { return malloc(n ? n : 1); }
  void Free(void* p, size_t) override { free(p); }
};

v8::Local<v8::String> Str(v8::Isolate* isolate, const std::string& s) {
  return v8::String::NewFromUtf8(isolate, s.data(), v8::NewStringType::kNormal,
                                 static_cast<int>(s.size()))
      .ToLocalChecked();
}

void BenchHandles(v8::Isolate* isolate) {
  double ns = Measure(1000, [&] {
    v8::HandleScope scope(isolate);
    for (int i = 0; i < 1000; i++) v8::Integer::New(isolate, i);
  });
  std::printf("engine local creation: %.2f ns/Local (HandleScope of 1000)\n", ns);
  ns = Measure(1000, [&] {
    for (int i = 0; i < 1000; i++) {
      v8::HandleScope scope(isolate);
      v8::Integer::New(isolate, i);
    }
  });
  std::printf("engine handle scope: %.2f ns/scope with one Local\n", ns);
}

void BenchProperties(v8::Isolate* isolate, v8::Local<v8::Context> context) {
  v8::HandleScope scope(isolate);
  v8::Local<v8::Object> obj = v8::Object::New(isolate);
  v8::Local<v8::String> key =
      v8::String::NewFromUtf8(isolate, "field", v8::NewStringType::kInternalized).ToLocalChecked();
  v8::Local<v8::Value> value = v8::Integer::New(isolate, 7);
  double set_ns = Measure(1000, [&] {
    v8::HandleScope inner(isolate);
    for (int i = 0; i < 1000; i++) obj->Set(context, key, value).FromJust();
  });
  double get_ns = Measure(1000, [&] {
    v8::HandleScope inner(isolate);
    for (int i = 0; i < 1000; i++) obj->Get(context, key).ToLocalChecked();
  });
  double index_ns = Measure(1000, [&] {
    v8::HandleScope inner(isolate);
    for (uint32_t i = 0; i < 1000; i++) obj->Set(context, i & 63, value).FromJust();
  });
  std::printf("engine property: set %.1f ns, get %.1f ns, indexed set %.1f ns\n", set_ns, get_ns,
              index_ns);
}

void BenchStrings(v8::Isolate* isolate) {
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"ascii", std::string(1024, 'a')},
      {"ascii-64k", std::string(65536, 'a')},
      {"latin1",
       [] {
         std::string s;
         while (s.size() < 1024) s += "caf\xc3\xa9 ";
         return s;
       }()},
      {"two-byte",
       [] {
         std::string s;
         while (s.size() < 1024) s += "\xe2\x82\xac\xe6\x97\xa5 ";
         return s;
       }()},
      {"cyrillic",
       [] {
         std::string s;
         while (s.size() < 1024) s += "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 ";
         return s;
       }()},
      {"emoji",
       [] {
         std::string s;
         while (s.size() < 1024) s += "ok \xf0\x9f\x98\x80 ";
         return s;
       }()},
  };
  std::vector<char> out(4 * 65536);
  for (const Case& c : cases) {
    v8::HandleScope scope(isolate);
    v8::Local<v8::String> s = Str(isolate, c.text);
    size_t bytes = c.text.size();
    double memcpy_ns = Measure(1000, [&] {
      for (int i = 0; i < 1000; i++) {
        std::memcpy(out.data(), c.text.data(), bytes);
        asm volatile("" : : "r"(out.data()) : "memory");
      }
    });
    double write_ns = Measure(1000, [&] {
      for (int i = 0; i < 1000; i++)
        s->WriteUtf8(out.data(), static_cast<int>(out.size()), nullptr,
                     v8::String::NO_NULL_TERMINATION);
    });
    double length_ns = Measure(1000, [&] {
      for (int i = 0; i < 1000; i++) s->Utf8Length();
    });
    double create_ns = Measure(1000, [&] {
      v8::HandleScope inner(isolate);
      for (int i = 0; i < 1000; i++) Str(isolate, c.text);
    });
    std::printf(
        "engine string %s (%zu bytes UTF-8): WriteUtf8 %.0f ns (%.1fx memcpy %.0f ns), Utf8Length "
        "%.0f ns, "
        "NewFromUtf8 %.0f ns\n",
        c.name, bytes, write_ns, write_ns / memcpy_ns, memcpy_ns, length_ns, create_ns);
  }
}

// The function a script of one function expression evaluates to.
v8::Local<v8::Function> CompileFunction(v8::Isolate* isolate, v8::Local<v8::Context> context,
                                        const char* source) {
  return v8::Script::Compile(context, Str(isolate, source))
      .ToLocalChecked()
      ->Run(context)
      .ToLocalChecked()
      .As<v8::Function>();
}

// Creating short strings, beside copying the same bytes into a fresh malloc'd block.
void BenchShortStrings(v8::Isolate* isolate) {
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"ascii 7", "content"},
      {"ascii 23", "application/octet-strea"},
      {"ascii 64", std::string(64, 'k')},
      {"latin1 12", "caf\xc3\xa9 cr\xc3\xa8me"},
      {"two-byte 9", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"},
      {"two-byte 60",
       [] {
         std::string s;
         while (s.size() < 60) s += "\xd0\xbf\xd1\x80\xd0\xb8 ";
         return s;
       }()},
  };
  for (const Case& c : cases) {
    // Each case starts from a collected heap, so that the cases before it leave no garbage.
    isolate->LowMemoryNotification();
    const size_t n = c.text.size();
    const char* data = c.text.data();
    const int len = static_cast<int>(n);
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    double alloc_ns = Measure(1000, [&] {
      for (int i = 0; i < 1000; i++) {
        char* p = static_cast<char*>(std::malloc(n + 1));
        std::memcpy(p, data, n);
        asm volatile("" : : "r"(p) : "memory");
        std::free(p);
      }
    });
    auto create = [&](auto make) {
      return Measure(1000, [&] {
        v8::HandleScope inner(isolate);
        for (int i = 0; i < 1000; i++) make();
      });
    };
    double utf8_ns =
        create([&] { v8::String::NewFromUtf8(isolate, data, v8::NewStringType::kNormal, len); });
    double atom_ns = create(
        [&] { v8::String::NewFromUtf8(isolate, data, v8::NewStringType::kInternalized, len); });
    double one_byte_ns = create(
        [&] { v8::String::NewFromOneByte(isolate, bytes, v8::NewStringType::kNormal, len); });
    double one_byte_atom_ns = create(
        [&] { v8::String::NewFromOneByte(isolate, bytes, v8::NewStringType::kInternalized, len); });
    std::printf(
        "engine short string %s (%zu bytes): NewFromUtf8 %.0f ns, internalized %.0f ns; "
        "NewFromOneByte %.0f ns, internalized %.0f ns; malloc+memcpy+free %.0f ns\n",
        c.name, n, utf8_ns, atom_ns, one_byte_ns, one_byte_atom_ns, alloc_ns);
  }
}

void BenchCalls(v8::Isolate* isolate, v8::Local<v8::Context> context) {
  v8::HandleScope scope(isolate);
  v8::internal::DefineBareNativeForBenchmark(context, "bareAdd");
  v8::Local<v8::Function> runner = CompileFunction(
      isolate, context,
      "(function(f) { let s = 0; for (let i = 0; i < 100000; i++) s = f(s, 1); return s; })");
  v8::Local<v8::Value> bare =
      context->Global()->Get(context, Str(isolate, "bareAdd")).ToLocalChecked();
  double bare_ns = Measure(
      100000, [&] { runner->Call(context, v8::Undefined(isolate), 1, &bare).ToLocalChecked(); });
  std::printf("engine call from script: bare engine native %.1f ns/call (%.1f M calls/s)\n",
              bare_ns, 1e3 / bare_ns);
}

int g_hook_events = 0;

// A promise and a reaction per step, settled by the microtask run: without a hook, then with a
// hook that only counts its events (every promise's init and resolve, each reaction's before and
// after). Then what the hook costs code that makes objects and no promises: while a hook is set,
// every object of a watched context is allocated through the engine's slow path.
void BenchPromiseHooks(v8::Isolate* isolate, v8::Local<v8::Context> context) {
  v8::HandleScope scope(isolate);
  v8::Local<v8::Function> runner = CompileFunction(
      isolate, context,
      "(function() { for (let i = 0; i < 1000; i++) Promise.resolve(i).then((v) => v); })");
  v8::Local<v8::Function> objects = CompileFunction(
      isolate, context,
      "(function() { let o; for (let i = 0; i < 1000; i++) o = { i, next: o && o.i }; return o; "
      "})");
  auto batch = [&] {
    runner->Call(context, v8::Undefined(isolate), 0, nullptr).ToLocalChecked();
    isolate->RunMicrotasks();
  };
  auto objects_batch = [&] {
    v8::HandleScope inner(isolate);
    objects->Call(context, v8::Undefined(isolate), 0, nullptr).ToLocalChecked();
  };
  double plain_ns = Measure(2000, batch);
  double plain_objects_ns = Measure(1000, objects_batch);
  isolate->SetPromiseHook(
      [](v8::PromiseHookType, v8::Local<v8::Promise>, v8::Local<v8::Value>) { g_hook_events++; });
  double hooked_ns = Measure(2000, batch);
  double hooked_objects_ns = Measure(1000, objects_batch);
  isolate->SetPromiseHook(nullptr);
  std::printf(
      "engine promises: %.0f ns/promise without a hook, %.0f ns with a promise hook "
      "(%.1fx)\n",
      plain_ns, hooked_ns, hooked_ns / plain_ns);
  std::printf(
      "engine objects while a promise hook is set: %.1f ns/object without a hook (baseline), "
      "%.1f ns with (%.1fx)\n",
      plain_objects_ns, hooked_objects_ns, hooked_objects_ns / plain_objects_ns);
}

// Many then() callbacks pending at once, then run by one microtask checkpoint: ns per job with
// 1e6 pending beside 1e5 pending (the baseline). The collections that the queueing brings on
// must not visit every pending job, or the cost per job grows with the count. The sizes take
// turns, after a warm-up round of each (the first round of a size also pays for the process's
// first touch of its memory), and each figure is the median of its rounds.
void BenchPendingJobs(v8::Isolate* isolate, v8::Local<v8::Context> context) {
  v8::HandleScope scope(isolate);
  v8::Local<v8::Function> queue = CompileFunction(
      isolate, context,
      "(function(n) { const f = () => {}; for (let i = 0; i < n; i++) Promise.resolve().then(f); "
      "})");
  auto round = [&](int n) {
    v8::HandleScope inner(isolate);
    v8::Local<v8::Value> count = v8::Integer::New(isolate, n);
    auto start = Clock::now();
    queue->Call(context, v8::Undefined(isolate), 1, &count).ToLocalChecked();
    isolate->RunMicrotasks();
    return std::chrono::duration<double>(Clock::now() - start).count() * 1e9 / n;
  };
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  constexpr int kRounds = 5;
  std::vector<double> small, large;
  round(100000);
  round(1000000);
  for (int r = 0; r < kRounds; r++) {
    small.push_back(round(100000));
    large.push_back(round(1000000));
  }
  std::printf(
      "engine pending then() jobs: %.0f ns/job with 1e6 pending, %.0f ns/job with 1e5 (baseline), "
      "%.2fx (target: at most 1.3x; medians of %d rounds)\n",
      median(large), median(small), median(large) / median(small), kRounds);
}

// Function::Call and NewInstance from native code with few and many arguments (bindings call
// back with up to nine); one argument is the baseline.
void BenchCallsIntoScript(v8::Isolate* isolate, v8::Local<v8::Context> context) {
  v8::HandleScope scope(isolate);
  v8::Local<v8::Function> fn = CompileFunction(isolate, context, "(function(a) { return a; })");
  std::vector<v8::Local<v8::Value>> args(20, v8::Integer::New(isolate, 1));
  std::string line = "engine Function::Call / NewInstance from native code:";
  for (int argc : {1, 9, 20}) {
    double call_ns = Measure(1000, [&] {
      v8::HandleScope inner(isolate);
      for (int i = 0; i < 1000; i++)
        fn->Call(context, v8::Undefined(isolate), argc, args.data()).ToLocalChecked();
    });
    double construct_ns = Measure(1000, [&] {
      v8::HandleScope inner(isolate);
      for (int i = 0; i < 1000; i++) fn->NewInstance(context, argc, args.data()).ToLocalChecked();
    });
    char part[96];
    std::snprintf(part, sizeof part, " %d argument%s %.0f / %.0f ns%s", argc, argc == 1 ? "" : "s",
                  call_ns, construct_ns,
                  argc == 1   ? " (baseline),"
                  : argc == 9 ? ","
                              : "");
    line += part;
  }
  std::printf("%s\n", line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) g_seconds = std::atof(argv[1]);
  auto wanted = [&](const char* name) {
    if (argc <= 2) return true;
    for (int i = 2; i < argc; i++)
      if (std::strcmp(argv[i], name) == 0) return true;
    return false;
  };
  v8::V8::Initialize();
  Allocator allocator;
  v8::Isolate::CreateParams params;
  params.array_buffer_allocator = &allocator;
  v8::Isolate* isolate = v8::Isolate::New(params);
  {
    v8::Isolate::Scope isolate_scope(isolate);
    v8::HandleScope scope(isolate);
    v8::Local<v8::Context> context = v8::Context::New(isolate);
    v8::Context::Scope context_scope(context);
    if (wanted("handles")) BenchHandles(isolate);
    if (wanted("properties")) BenchProperties(isolate, context);
    if (wanted("strings")) BenchStrings(isolate);
    if (wanted("short-strings")) BenchShortStrings(isolate);
    if (wanted("calls")) BenchCalls(isolate, context);
    if (wanted("promises")) BenchPromiseHooks(isolate, context);
    if (wanted("pending-jobs")) BenchPendingJobs(isolate, context);
    if (wanted("calls-into-script")) BenchCallsIntoScript(isolate, context);
  }
  isolate->Dispose();
  return 0;
}
