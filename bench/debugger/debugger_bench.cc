// The debugger back end's cost on a CPU-bound script (calls, loops and property access), each
// configuration in an isolate of its own beside the same script without a session, run in
// turns: Debugger.enable without breakpoints, precise coverage with call counts, and the CPU
// sampler at a 1 ms interval.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "v8-inspector.h"
#include "v8.h"

namespace {

// V8 expects Allocate to hand out zero-filled memory, hence calloc, while AllocateUninitialized
// may skip the clearing.
class MallocAllocator : public v8::ArrayBuffer::Allocator {
 public:
  // A zero-length request still asks for one byte, because calloc(0) may return null and V8 would
  // take that for an allocation failure.
  void* Allocate(size_t n) override { return calloc(n ? n : 1, 1); }
  void* AllocateUninitialized(size_t n) override { return malloc(n ? n : 1); }
  void Free(void* p, size_t) override { free(p); }
};

// Replies and notifications are dropped as soon as they arrive, so the figures include the cost of
// building them but not of sending them anywhere.
class NullChannel : public v8_inspector::V8Inspector::Channel {
 public:
  void sendResponse(int, std::unique_ptr<v8_inspector::StringBuffer>) override {}
  void sendNotification(std::unique_ptr<v8_inspector::StringBuffer>) override {}
  void flushProtocolNotifications() override {}
};

// Runs the back end's timers when asked (the embedder's loop, here between runs).
class Client : public v8_inspector::V8InspectorClient {
 public:
  // The interval is ignored: a timer is only recorded here and fires when RunTimers is called. The
  // data pointer is its identity for cancelTimer.
  void startRepeatingTimer(double, TimerCallback callback, void* data) override {
    timers.emplace_back(callback, data);
  }
  void cancelTimer(void* data) override {
    timers.erase(
        std::remove_if(timers.begin(), timers.end(),
                       [&](const std::pair<TimerCallback, void*>& t) { return t.second == data; }),
        timers.end());
  }
  void RunTimers() {
    // Iterates over a copy, since a callback may start or cancel a timer and so change the vector
    // under the loop.
    auto now = timers;
    for (auto& timer : now) timer.first(timer.second);
  }
  std::vector<std::pair<TimerCallback, void*>> timers;
};

const char kWork[] =
    "function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }\n"
    "function mix(k) { const o = {a: k, b: [k, k + 1]}; let s = 0;\n"
    "  for (let i = 0; i < 200; i++) s += o.b[i & 1] * (i % 7) + o.a; return s; }\n"
    "(function () { let total = 0;\n"
    "  for (let r = 0; r < 3; r++) { total += fib(25); for (let k = 0; k < 3000; k++) total += "
    "mix(k); }\n"
    "  return total; })();\n";

enum class Mode { kNone, kDebugger, kCoverage, kSampling };

// Milliseconds of the best of `runs` runs of the script in a fresh isolate set up for `mode`.
double Measure(Mode mode, int runs) {
  // Declared before the isolate is made and destroyed after its Dispose, as array buffers are
  // released through it.
  MallocAllocator allocator;
  v8::Isolate::CreateParams params;
  params.array_buffer_allocator = &allocator;
  v8::Isolate* isolate = v8::Isolate::New(params);
  double best = 1e300;
  {
    v8::Isolate::Scope isolate_scope(isolate);
    v8::HandleScope scope(isolate);
    v8::Local<v8::Context> context = v8::Context::New(isolate);
    v8::Context::Scope context_scope(context);
    // The inspector keeps a pointer to the client and the session one to the channel, so both are
    // declared first and outlive them.
    Client client;
    NullChannel channel;
    std::unique_ptr<v8_inspector::V8Inspector> inspector;
    std::unique_ptr<v8_inspector::V8InspectorSession> session;
    // Captures the session by reference and so may be called only once connect has filled it. The
    // text is passed as 8-bit characters without its terminator.
    auto send = [&](const char* text) {
      session->dispatchProtocolMessage(
          v8_inspector::StringView(reinterpret_cast<const uint8_t*>(text), strlen(text)));
    };
    if (mode != Mode::kNone) {
      inspector = v8_inspector::V8Inspector::create(isolate, &client);
      const char name[] = "bench";
      // The group id 1 has to match the one given to connect below, or the session would not see
      // this context. The length 5 leaves out the terminating zero of the name.
      inspector->contextCreated(v8_inspector::V8ContextInfo(
          context, 1, v8_inspector::StringView(reinterpret_cast<const uint8_t*>(name), 5)));
      session = inspector->connect(1, &channel, v8_inspector::StringView());
      send(R"({"id":1,"method":"Runtime.enable"})");
      if (mode == Mode::kDebugger) send(R"({"id":2,"method":"Debugger.enable"})");
      // Both modes use the Profiler domain, which refuses their commands until it is enabled.
      if (mode == Mode::kCoverage || mode == Mode::kSampling) {
        send(R"({"id":3,"method":"Profiler.enable"})");
      }
      if (mode == Mode::kCoverage) {
        send(R"({"id":4,"method":"Profiler.startPreciseCoverage","params":{"callCount":true}})");
        // Fires once whatever timers the commands have registered. This is the one call of
        // RunTimers, so no timer callback falls into the timed runs.
        client.RunTimers();
      }
      if (mode == Mode::kSampling) {
        // The interval is in microseconds, so 1000 is 1 ms. It has to be set before the start, as
        // it cannot change while a profile is being recorded.
        send(R"({"id":5,"method":"Profiler.setSamplingInterval","params":{"interval":1000}})");
        send(R"({"id":6,"method":"Profiler.start"})");
      }
    }
    v8::Local<v8::String> source =
        v8::String::NewFromUtf8(isolate, kWork, v8::NewStringType::kNormal).ToLocalChecked();
    // Compiled after the session is set up, so that compilation and the warm-up already happen
    // under the mode being measured.
    v8::Local<v8::Script> script = v8::Script::Compile(context, source).ToLocalChecked();
    script->Run(context).ToLocalChecked();  // warm-up
    for (int run = 0; run < runs; run++) {
      auto start = std::chrono::steady_clock::now();
      script->Run(context).ToLocalChecked();
      std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
      // Noise from the machine can only add time, so the smallest run is the closest to the
      // script's own cost.
      best = std::min(best, elapsed.count());
    }
    if (mode == Mode::kSampling) send(R"({"id":7,"method":"Profiler.stop"})");
    // The session goes before the inspector it belongs to, and both go while the isolate and
    // context are still entered.
    session.reset();
    inspector.reset();
  }
  // The block above has ended the isolate scope by now; an isolate must not be disposed of while
  // it is entered.
  isolate->Dispose();
  return best;
}

}  // namespace

int main() {
  v8::V8::Initialize();
  const struct {
    Mode mode;
    const char* name;
    double bound;
  } cases[] = {
      {Mode::kDebugger, "Debugger.enable, no breakpoints", 1.2},
      {Mode::kCoverage, "precise coverage with call counts", 3.0},
      {Mode::kSampling, "CPU sampling at 1 ms", 1.15},
  };
  for (const auto& c : cases) {
    // In turns, so that both see the same load on a shared machine.
    double base = 1e300, with = 1e300;
    // Each side gets 3 fresh isolates with 5 timed runs, and the best of those 15 counts.
    for (int round = 0; round < 3; round++) {
      base = std::min(base, Measure(Mode::kNone, 5));
      with = std::min(with, Measure(c.mode, 5));
    }
    // The ratio is time with the session over time without: 12 ms beside 10 ms prints 1.20x. The
    // bound is printed for comparison and does not affect the exit status.
    std::printf("%s: %.2f ms beside %.2f ms without a session: %.2fx (at most %.2fx)\n", c.name,
                with, base, with / base, c.bound);
  }
  return 0;
}
