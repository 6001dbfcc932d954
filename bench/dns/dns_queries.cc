// DNS through the cares_wrap binding, each figure beside a baseline from the same run:
// - answers decoded into script values per second, against c-ares's own parse of the same
//   message (what the binding adds on top of c-ares);
// - queries answered per second through a ChannelWrap from script, one at a time and 64 at a
//   time, against plain UDP round trips to the same server on 127.0.0.1 (the floor).
//
//   bench_dns [seconds per case]

#include <ares.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "binding/binding.h"
#include "core/env-inl.h"
#include "core/internals.h"
#include "dns/answers.h"
#include "dns_server.h"
#include "zelk.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace dnstest;  // NOLINT(build/namespaces): the record builders

double g_seconds = 0.5;

// Runs `batch` (which does `per_batch` operations) until the time is up; operations/s.
double Rate(size_t per_batch, const std::function<void()>& batch) {
  // Runs before the clock starts, so first-use costs such as compilation and cold caches stay out
  // of the rate.
  batch();  // warm-up
  size_t ops = 0;
  const auto start = Clock::now();
  double elapsed = 0;
  // At least one batch is timed even when g_seconds is 0, so the division has a real elapsed time.
  // The last batch may overrun the limit, but its operations and its time both count. For example,
  // batches of 1000 taking 2 ms each reach 0.5 s after 250 batches, which gives 250,000 / 0.5 =
  // 500,000 per second.
  do {
    batch();
    ops += per_batch;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < g_seconds);
  return static_cast<double>(ops) / elapsed;
}

// An Environment on its own loop with the binding as the global `cares`.
class Runtime {
 public:
  // The order matters: the platform must be in place before V8 is initialized, and the isolate
  // needs both V8 and the allocator. The isolate stays entered until the destructor, so With and
  // Run need not enter it.
  Runtime() {
    uv_loop_init(&loop_);
    platform_ = zelk::CreatePlatform(2, nullptr);
    v8::V8::InitializePlatform(platform_);
    v8::V8::Initialize();
    zelk::v8_initialized = true;
    zelk::RegisterBuiltinModules();
    allocator_ = zelk::CreateArrayBufferAllocator();
    isolate_ = zelk::NewIsolate(allocator_);
    isolate_->Enter();
  }
  ~Runtime() {
    isolate_->Exit();
    isolate_->Dispose();
    // Freed only after the isolate is disposed of, since that is when the last array buffers give
    // their memory back.
    zelk::FreeArrayBufferAllocator(allocator_);
    // Lets pending close callbacks run, because uv_loop_close refuses a loop that still has open
    // handles.
    uv_run(&loop_, UV_RUN_DEFAULT);
    uv_loop_close(&loop_);
    zelk::v8_initialized = false;
    v8::V8::Dispose();
    zelk::FreePlatform(platform_);
  }

  // Runs `body` with an Environment whose context is entered.
  void With(const std::function<void(zelk::Environment*)>& body) {
    v8::HandleScope scope(isolate_);
    zelk::IsolateData* data = zelk::CreateIsolateData(isolate_, &loop_, platform_, allocator_);
    v8::Local<v8::Context> context = zelk::NewContext(isolate_);
    v8::Context::Scope context_scope(context);
    auto* env = new zelk::Environment(data, context, nullptr);
    env->Start({"zelk"}, {}, false);
    // Puts the binding on the global object, where the source given to Run finds it by name.
    context->Global()
        ->Set(
            context,
            v8::String::NewFromUtf8(isolate_, "cares", v8::NewStringType::kNormal).ToLocalChecked(),
            zelk::InitModule(context, zelk::get_builtin_module("cares_wrap")))
        .Check();
    // The context is still entered here, which Run relies on when it asks for the current context.
    body(env);
    // Cleanup comes first, then the Environment, then the isolate data the Environment was built
    // on.
    env->RunCleanup();
    delete env;
    zelk::FreeIsolateData(data);
  }

  // To be called only inside With. A top-level var or function in the source becomes a global that
  // later calls can use, which is how BenchQueries shares its counters and go between calls.
  // Source that fails to compile or throws ends the process through ToLocalChecked. The result
  // belongs to the caller's handle scope.
  v8::Local<v8::Value> Run(const std::string& source) {
    v8::Local<v8::Context> context = isolate_->GetCurrentContext();
    v8::Local<v8::String> text =
        v8::String::NewFromUtf8(isolate_, source.c_str(), v8::NewStringType::kNormal)
            .ToLocalChecked();
    return v8::Script::Compile(context, text).ToLocalChecked()->Run(context).ToLocalChecked();
  }

  uv_loop_t* loop() { return &loop_; }
  v8::Isolate* isolate() { return isolate_; }

 private:
  uv_loop_t loop_;
  zelk::MultiIsolatePlatform* platform_;
  zelk::ArrayBufferAllocator* allocator_;
  v8::Isolate* isolate_;
};

void BenchDecode(Runtime* runtime, zelk::Environment* env) {
  // Four records, matching the four TTL slots that the c-ares baseline offers below.
  const Bytes a = Response(1, "host.test", kA,
                           {{"", kA, 60, A("192.0.2.1")},
                            {"", kA, 60, A("192.0.2.2")},
                            {"", kA, 60, A("192.0.2.3")},
                            {"", kA, 60, A("192.0.2.4")}});
  const Bytes mx =
      Response(1, "host.test", kMx,
               {{"", kMx, 60, Mx(10, "mx1.host.test")}, {"", kMx, 60, Mx(20, "mx2.host.test")}});
  const Bytes any = Response(1, "host.test", kAny,
                             {{"", kA, 60, A("192.0.2.1")},
                              {"", kAaaa, 60, Aaaa("2001:db8::1")},
                              {"", kMx, 60, Mx(10, "mx1.host.test")},
                              {"", kTxt, 60, Txt({"v=spf1 -all"})},
                              {"", kSoa, 60, Soa("ns.test", "root.test", 1, 2, 3, 4, 5)}});
  constexpr size_t kBatch = 1000;
  using zelk::cares_wrap::AnswerType;
  auto decode = [&](AnswerType type, const Bytes& message) {
    return Rate(kBatch, [&] {
      for (size_t i = 0; i < kBatch; i++) {
        // A scope for each message releases its answer and TTL handles, so 1000 iterations do not
        // pile them up.
        v8::HandleScope scope(runtime->isolate());
        v8::Local<v8::Value> answer, ttls;
        zelk::cares_wrap::ParseAnswer(env, type, message.data(), static_cast<int>(message.size()),
                                      &answer, &ttls);
      }
    });
  };
  const double a_c = Rate(kBatch, [&] {
    for (size_t i = 0; i < kBatch; i++) {
      hostent* host = nullptr;
      ares_addrttl ttls[4];
      // Goes in as the capacity of ttls and comes back as the number filled, so it is set afresh
      // for each parse.
      int count = 4;
      ares_parse_a_reply(a.data(), static_cast<int>(a.size()), &host, ttls, &count);
      // Freeing is part of the timed loop, so the baseline covers the whole life of c-ares's
      // result. The MX loop does the same.
      ares_free_hostent(host);
    }
  });
  const double mx_c = Rate(kBatch, [&] {
    for (size_t i = 0; i < kBatch; i++) {
      ares_mx_reply* list = nullptr;
      ares_parse_mx_reply(mx.data(), static_cast<int>(mx.size()), &list);
      ares_free_data(list);
    }
  });
  const double a_ours = decode(AnswerType::kA, a);
  const double mx_ours = decode(AnswerType::kMx, mx);
  // The ANY answer mixes five record types and is reported without a c-ares figure beside it.
  const double any_ours = decode(AnswerType::kAny, any);
  std::printf("dns decode A (4 records): %.0f k answers/s (c-ares parse alone: %.0f k/s)\n",
              a_ours / 1e3, a_c / 1e3);
  std::printf("dns decode MX (2 records): %.0f k answers/s (c-ares parse alone: %.0f k/s)\n",
              mx_ours / 1e3, mx_c / 1e3);
  std::printf("dns decode ANY (5 kinds): %.0f k answers/s\n", any_ours / 1e3);
}

// Plain request and answer datagrams to the server, one at a time.
double UdpRoundTrips(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in server = {};
  server.sin_family = AF_INET;
  server.sin_port = htons(port);
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Connecting a UDP socket only fixes its peer: send then needs no address, and recv takes
  // datagrams from the server alone.
  connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof(server));
  // Built as a response without records and then turned into a query by rewriting the two flag
  // bytes of the DNS header. 0x01 in byte 2 leaves the response bit clear and sets recursion
  // desired; 0x00 clears byte 3.
  Bytes question = Response(7, "host.test", kA, {});
  question[2] = 0x01;  // a query: recursion desired
  question[3] = 0x00;
  constexpr size_t kBatch = 100;
  const double rate = Rate(kBatch, [&] {
    uint8_t buffer[512];
    for (size_t i = 0; i < kBatch; i++) {
      // The blocking recv keeps one datagram in flight at a time. The reply's content is not
      // looked at, so this measures transport and the server without any decoding on this side.
      if (send(fd, question.data(), question.size(), 0) < 0 ||
          recv(fd, buffer, sizeof(buffer), 0) < 0) {
        std::perror("round trip");
        std::exit(1);
      }
    }
  });
  close(fd);
  return rate;
}

void BenchQueries(Runtime* runtime, zelk::Environment* env) {
  DnsServer server;
  server.Answer("host.test", kA, {{"", kA, 60, A("192.0.2.1")}, {"", kA, 60, A("192.0.2.2")}});
  // left counts the queries of a batch not yet completed, and width is how many are kept in
  // flight. go starts width queries, and a completion starts another while left is still at least
  // width. With go(256, 64), 64 start at once and the completions that bring left from 255 down to
  // 64 start 192 more, 256 in total; the last 63 completions start none. With width 1 it is 1 +
  // 255.
  runtime->Run(
      "var c = new cares.ChannelWrap();"
      "c.setServers([[4, '127.0.0.1', " +
      std::to_string(server.port()) +
      "]]);"
      "var left = 0, failed = 0;"
      "function one() {"
      "  const req = new cares.QueryReqWrap();"
      "  req.oncomplete = (status) => {"
      "    if (status !== 0) failed++;"
      "    if (--left >= width) one();"
      "  };"
      "  c.queryA(req, 'host.test');"
      "}"
      "var width = 1;"
      "function go(n, w) { left = n; width = w; for (let i = 0; i < w; i++) one(); }");
  auto queries = [&](int width) {
    constexpr size_t kBatch = 256;
    return Rate(kBatch, [&] {
      runtime->Run("go(" + std::to_string(kBatch) + ", " + std::to_string(width) + ")");
      // Returns when nothing keeps the loop alive any more, so the batch's time runs until its
      // queries are answered.
      uv_run(runtime->loop(), UV_RUN_DEFAULT);
    });
  };
  const double serial = queries(1);
  const double parallel = queries(64);
  const double udp = UdpRoundTrips(server.port());
  // go never resets failed, so this one check covers both widths, warm-ups included, before any
  // query rate is printed.
  if (!runtime->Run("failed === 0")->IsTrue()) {
    std::fprintf(stderr, "queries failed\n");
    std::exit(1);
  }
  // The UDP figure also has one request in flight, so it is the serial rate that it can be
  // compared with.
  std::printf("dns queryA one at a time: %.1f k queries/s (plain UDP round trips: %.1f k/s)\n",
              serial / 1e3, udp / 1e3);
  std::printf("dns queryA 64 in flight: %.1f k queries/s\n", parallel / 1e3);
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number gives 0, and each case then times a single batch after its warm-up.
  if (argc > 1) g_seconds = std::atof(argv[1]);
  Runtime runtime;
  // Both benchmarks share one Environment, and the runtime outlives it.
  runtime.With([&](zelk::Environment* env) {
    BenchDecode(&runtime, env);
    BenchQueries(&runtime, env);
  });
  return 0;
}
