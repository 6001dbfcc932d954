// Costs of the diagnostics that stay in production code, each beside a baseline from the same
// run: the trace_events binding's emit into a recording category and into one that records
// nothing, and a probe function with no tracer attached, against a binding function that does
// nothing (called with the same arguments); and a heap dump of a heap of a million small
// objects against a full collection of that heap.
//
//   bench_tracing [seconds per case] [only: "calls" or "heap"]

#include <unistd.h>
#include <uv.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "../isolate_scripts.h"
#include "binding/binding.h"
#include "core/env-inl.h"
#include "core/internals.h"
#include "diagnostics/dtrace.h"
#include "tracing/agent.h"
#include "tracing/trace_writer.h"
#include "zelk.h"

namespace {

using Clock = std::chrono::steady_clock;
using v8::Local;

double g_seconds = 0.5;
std::string g_only;

// Fewer events than half the trace buffer holds, so that no event is dropped while timed.
constexpr int kCallsPerBatch = 50000;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

class Bench {
 public:
  Bench() {
    zelk::KeepLargeBlocks();  // as the runtime's start-up does
    char dir[] = "/tmp/bench_tracing.XXXXXX";
    dir_ = mkdtemp(dir);
    uv_loop_init(&loop_);
    agent_ = new zelk::tracing::Agent();
    zelk::tracing::TraceEventHelper::SetTracingController(agent_->GetTracingController());
    trace_file_ =
        agent_->AddClient({"bench"},
                          std::unique_ptr<zelk::tracing::AsyncTraceWriter>(
                              new zelk::tracing::ZelkTraceWriter(dir_ + "/trace.${rotation}.log")),
                          zelk::tracing::Agent::kOwnCategoriesOnly);
    platform_ = zelk::CreatePlatform(2, agent_->GetTracingController());
    v8::V8::InitializePlatform(platform_);
    v8::V8::SetFlagsFromString("--expose-gc", 11);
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
    trace_file_.reset();
    zelk::tracing::TraceEventHelper::SetTracingController(nullptr);
    delete agent_;
    zelk::FreePlatform(platform_);
    uv_loop_close(&loop_);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  void Run() {
    v8::HandleScope scope(isolate_);
    isolate_data_ = zelk::CreateIsolateData(isolate_, &loop_, platform_, allocator_);
    {
      Local<v8::Context> context = zelk::NewContext(isolate_);
      v8::Context::Scope context_scope(context);
      zelk::Environment env(isolate_data_, context, &trace_file_);
      env.Start({"bench_tracing"}, {}, false);
      zelk::RegisterBuiltinModules();
      Local<v8::Object> global = context->Global();
      global
          ->Set(context, Str("te"),
                zelk::InitModule(context, zelk::get_builtin_module("trace_events")))
          .FromJust();
      global
          ->Set(context, Str("heap"),
                zelk::InitModule(context, zelk::get_internal_module("heap_utils")))
          .FromJust();
      zelk::InitDTrace(&env, global);
      // The baseline, a binding function that does nothing, on a binding object of its own.
      Local<v8::Object> nothing = v8::Object::New(isolate_);
      env.SetMethod(nothing, "empty", [](const v8::FunctionCallbackInfo<v8::Value>&) {});
      global->Set(context, Str("nothing"), nothing).FromJust();
      if (g_only.empty() || g_only == "calls") Calls();
      if (g_only.empty() || g_only == "heap") HeapDump();
      env.RunCleanup();
    }
    zelk::FreeIsolateData(isolate_data_);
  }

 private:
  Local<v8::String> Str(const std::string& text) { return bench::NewString(isolate_, text); }
  Local<v8::Value> Script(const std::string& source) { return bench::RunScript(isolate_, source); }

  // Calls per second of `baseline` and of `call` (statements using `i`), run in alternating
  // batches of kCallsPerBatch so that both see the same load; the fastest batch of each counts.
  // The trace buffer is flushed between batches, untimed.
  std::pair<double, double> CallsPerSecond(const std::string& baseline, const std::string& call) {
    Local<v8::Context> context = isolate_->GetCurrentContext();
    Local<v8::Function> runs[2];
    const std::string* bodies[2] = {&baseline, &call};
    for (int k = 0; k < 2; k++) {
      runs[k] = Script("(function () { for (let i = 0; i < " + std::to_string(kCallsPerBatch) +
                       "; i++) { " + *bodies[k] + "; } })")
                    .As<v8::Function>();
    }
    double fastest[2] = {1e30, 1e30};
    const auto start = Clock::now();
    do {
      for (int k = 0; k < 2; k++) {
        {
          v8::HandleScope scope(isolate_);
          const auto batch = Clock::now();
          runs[k]->Call(context, context->Global(), 0, nullptr).ToLocalChecked();
          fastest[k] = std::min(fastest[k], Seconds(batch));
        }
        zelk::tracing::ScopedSuspendTracing flush(agent_->GetTracingController(), agent_);
      }
    } while (Seconds(start) < g_seconds);
    return {kCallsPerBatch / fastest[0], kCallsPerBatch / fastest[1]};
  }

  static void Row(const char* name, double calls, const char* baseline_name, double baseline,
                  double limit) {
    printf("%s: %.2f M calls/s beside %s %.2f M calls/s: %.2fx its cost (at most %.1fx)\n", name,
           calls / 1e6, baseline_name, baseline / 1e6, baseline / calls, limit);
  }

  void Calls() {
    const std::string empty = "nothing.empty(98, 'bench', 'event', i, 'n', i)";
    auto recording = CallsPerSecond(empty, "te.emit(98, 'bench', 'event', i, 'n', i)");
    Row("emit, recording category", recording.second, "an empty binding function", recording.first,
        3);
    auto disabled = CallsPerSecond(empty, "te.emit(98, 'off', 'event', i, 'n', i)");
    Row("emit, disabled category", disabled.second, "an empty binding function", disabled.first,
        1.2);
    Script("var socket = { _handle: { fd: 3 }, remoteAddress: '127.0.0.1', remotePort: 1 }");
    Script("var empty = nothing.empty");
    auto probe = CallsPerSecond("empty(socket)", "DTRACE_NET_SERVER_CONNECTION(socket)");
    Row("probe function without a tracer", probe.second, "an empty binding function", probe.first,
        1.1);
  }

  // Seconds of the fastest of three runs of `call`.
  double Fastest(const char* call) {
    Local<v8::Function> run =
        Script(std::string("(function () { ") + call + "; })").As<v8::Function>();
    Local<v8::Context> context = isolate_->GetCurrentContext();
    double fastest = 1e30;
    for (int i = 0; i < 3; i++) {
      v8::HandleScope scope(isolate_);
      const auto start = Clock::now();
      run->Call(context, context->Global(), 0, nullptr).ToLocalChecked();
      fastest = std::min(fastest, Seconds(start));
    }
    return fastest;
  }

  void HeapDump() {
    Script("var keep = []; for (let i = 0; i < 1000000; i++) keep.push({ n: i });");
    const double gc = Fastest("gc()");
    const double dump = Fastest("heap.createHeapDump()");
    printf(
        "createHeapDump() of 1e6 small objects: %.1f ms beside a full gc() %.1f ms: %.1fx "
        "(at most 15x)\n",
        dump * 1e3, gc * 1e3, dump / gc);
  }

  std::string dir_;
  uv_loop_t loop_;
  zelk::tracing::Agent* agent_ = nullptr;
  zelk::tracing::AgentWriterHandle trace_file_;
  zelk::MultiIsolatePlatform* platform_ = nullptr;
  zelk::ArrayBufferAllocator* allocator_ = nullptr;
  v8::Isolate* isolate_ = nullptr;
  zelk::IsolateData* isolate_data_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) g_seconds = atof(argv[1]);
  if (argc > 2) g_only = argv[2];
  Bench bench;
  bench.Run();
  return 0;
}
