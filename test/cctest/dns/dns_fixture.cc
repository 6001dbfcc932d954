/*
 * Gives each test a script environment with `cares` as a global and points new channels at a
 * loopback port through two link-time wrappers. SetUp resets the shared ChannelDefaults before
 * loading the script helpers; the init wrapper reads and updates them, and the server-list wrapper
 * uses the ports recorded there. Tests send queries with `ask`, RunUntil turns the loop until the
 * script sees a result, and Answer returns it as JSON.
 */
#include "dns_fixture.h"

#include <arpa/inet.h>

#include "binding/binding.h"
#include "core/env_fixture.cc"  // NOLINT: the Environment fixture's platform, for this binary

namespace dnstest {

ChannelDefaults& channel_defaults() {
  static ChannelDefaults defaults;
  return defaults;
}

}  // namespace dnstest

// The binding's calls of these two c-ares functions are linked to the versions below
// (-Wl,--wrap), which keep every channel of the tests away from the system's configuration.
extern "C" {

int __real_ares_init_options(ares_channel* channel, struct ares_options* options, int optmask);
int __real_ares_get_servers_ports(ares_channel channel, struct ares_addr_port_node** servers);

int __wrap_ares_init_options(ares_channel* channel, struct ares_options* options, int optmask) {
  dnstest::ChannelDefaults& defaults = dnstest::channel_defaults();
  // Goes up before the failure check, so failed attempts count too.
  defaults.inits++;
  // Cleared before returning, so a planned failure hits one call and the next goes through.
  if (defaults.fail_next_init != ARES_SUCCESS) {
    const int status = defaults.fail_next_init;
    defaults.fail_next_init = ARES_SUCCESS;
    return status;
  }
  int status = __real_ares_init_options(channel, options, optmask);
  if (status != ARES_SUCCESS) return status;
  ares_addr_port_node server = {};
  server.family = AF_INET;
  server.addr.addr4.s_addr = htonl(INADDR_LOOPBACK);
  server.udp_port = server.tcp_port = defaults.initial_port;
  // A set, because a test may change initial_port midway while older channels still hold the
  // earlier port.
  defaults.default_ports.insert(defaults.initial_port);
  status = ares_set_servers_ports(*channel, &server);
  // The failure status offers the caller no usable channel, so the one already made is released
  // here.
  if (status != ARES_SUCCESS) ares_destroy(*channel);
  return status;
}

int __wrap_ares_get_servers_ports(ares_channel channel, struct ares_addr_port_node** servers) {
  const int status = __real_ares_get_servers_ports(channel, servers);
  const std::set<uint16_t>& ports = dnstest::channel_defaults().default_ports;
  for (ares_addr_port_node* cur = *servers; cur != nullptr; cur = cur->next) {
    // A port chosen with setServers keeps its number unless it was also handed out as a default.
    if (cur->family == AF_INET && cur->addr.addr4.s_addr == htonl(INADDR_LOOPBACK) &&
        ports.count(cur->udp_port) != 0) {
      cur->udp_port = cur->tcp_port = 0;
    }
  }
  return status;
}

}  // extern "C"

namespace {

const char kHelpers[] = R"(
// A channel; with a port, pointed at 127.0.0.1 on it.
function channel(port) {
  const c = new cares.ChannelWrap();
  if (port !== undefined) {
    const status = c.setServers([[4, '127.0.0.1', port]]);
    if (status !== 0) throw new Error('setServers: ' + status);
  }
  return c;
}
// Sends a query; the record collects what oncomplete gets.
function ask(c, method, name) {
  const req = new cares.QueryReqWrap();
  const out = { req, calls: 0 };
  req.oncomplete = function(...args) {
    out.calls++;
    out.args = args;
    out.receiver = this === req;
  };
  out.status = c[method](req, name);
  return out;
}
)";

}  // namespace

void DnsTest::SetUp() {
  zelk::RegisterBuiltinModules();
  EnvironmentTest::SetUp();
  dnstest::channel_defaults() = dnstest::ChannelDefaults();
  dnstest::channel_defaults().initial_port = dnstest::RefusingPort();
  zelk::zelk_module* mod = zelk::get_builtin_module("cares_wrap");
  ASSERT_NE(mod, nullptr);
  context()
      ->Global()
      ->Set(context(),
            v8::String::NewFromUtf8(isolate_, "cares", v8::NewStringType::kNormal).ToLocalChecked(),
            zelk::InitModule(context(), mod))
      .Check();
  Run(kHelpers);
  Run(("var PORT = " + std::to_string(server_.port()) + ";").c_str());
}

// server_ is a member, so it still runs while the environment closes with queries in flight, and
// stops only when the fixture is destroyed.
void DnsTest::TearDown() {
  EnvironmentTest::TearDown();
}

std::string DnsTest::Text(const std::string& source) {
  v8::String::Utf8Value text(isolate_, Run(source.c_str()));
  return *text;
}

// Strict: a merely truthy value such as 1 counts as false.
bool DnsTest::True(const std::string& source) {
  return Run(source.c_str())->IsTrue();
}

bool DnsTest::RunUntil(const std::string& condition, int timeout_ms) {
  // A ticking timer bounds every turn of the loop.
  uv_timer_t tick;
  uv_timer_init(&loop_, &tick);
  uv_timer_start(
      &tick, [](uv_timer_t*) {}, 10, 10);
  const uint64_t deadline = uv_now(&loop_) + timeout_ms;
  bool holds;
  while (!(holds = True(condition)) && uv_now(&loop_) < deadline) uv_run(&loop_, UV_RUN_ONCE);
  uv_close(reinterpret_cast<uv_handle_t*>(&tick), nullptr);
  // Lets libuv finish closing `tick`, which lives in this stack frame; without this turn the loop
  // would keep a dangling pointer.
  uv_run(&loop_, UV_RUN_NOWAIT);
  return holds;
}

std::string DnsTest::Answer(const std::string& out, int timeout_ms) {
  if (!RunUntil(out + ".calls > 0", timeout_ms)) return "(no answer)";
  return Text("JSON.stringify(" + out + ".args)");
}
