// Channels: the binding's surface, server lists, cancellation, the re-creation of a channel
// whose loopback default refused, dead channels, and teardown with queries in flight.
#include "dns_fixture.h"

namespace {

using dnstest::A;
using dnstest::channel_defaults;

TEST_F(DnsTest, BindingSurface) {
  EXPECT_EQ(Text("['getaddrinfo', 'getnameinfo', 'canonicalizeIP', 'strerror']"
                 ".map((k) => typeof cares[k]).join()"),
            "function,function,function,function");
  EXPECT_EQ(Text("[cares.AF_INET, cares.AF_INET6, cares.AF_UNSPEC, cares.AI_ADDRCONFIG,"
                 " cares.AI_V4MAPPED].join()"),
            std::to_string(AF_INET) + "," + std::to_string(AF_INET6) + ",0," +
                std::to_string(AI_ADDRCONFIG) + "," + std::to_string(AI_V4MAPPED));
  EXPECT_EQ(Text("['GetAddrInfoReqWrap', 'GetNameInfoReqWrap', 'QueryReqWrap', 'ChannelWrap']"
                 ".map((k) => cares[k].name).join()"),
            "GetAddrInfoReqWrap,GetNameInfoReqWrap,QueryReqWrap,ChannelWrap");
  EXPECT_EQ(Text("['queryAny', 'queryA', 'queryAaaa', 'queryCname', 'queryMx', 'queryNs',"
                 " 'queryTxt', 'querySrv', 'queryPtr', 'queryNaptr', 'querySoa', 'getHostByAddr',"
                 " 'getServers', 'setServers', 'cancel', 'getAsyncId']"
                 ".every((k) => typeof cares.ChannelWrap.prototype[k] === 'function')"),
            "true");
  // A request object has native state only once a query adopts it.
  EXPECT_TRUE(True("new cares.QueryReqWrap().getAsyncId() === -1"));
  EXPECT_TRUE(True("ask(channel(PORT), 'queryA', 'x.test').req.getAsyncId() > 0"));
}

TEST_F(DnsTest, StrerrorAndCanonicalizeIP) {
  EXPECT_EQ(Text("cares.strerror(-1000)"), "There are pending queries.");
  EXPECT_EQ(Text("cares.strerror(24)"), ares_strerror(ARES_ECANCELLED));
  const char* const cases[][2] = {
      {"0:0:0:0:0:0:0:1", "::1"},       {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
      {"2001:DB8:0::1", "2001:db8::1"}, {"192.0.2.1", "192.0.2.1"},
      {"example", "undefined"},         {"192.0.2.256", "undefined"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Text(std::string("String(cares.canonicalizeIP('") + c[0] + "'))"), c[1]) << c[0];
  }
}

TEST_F(DnsTest, ServerListsInOrderWithPorts) {
  // What the system's configuration gives (here: the tests' stand-in default).
  EXPECT_EQ(Text("var c = channel(); JSON.stringify(c.getServers())"), "[[\"127.0.0.1\",0]]");
  EXPECT_EQ(Text("c.setServers([[4, '192.0.2.1', 53], [6, '2001:db8::1', 5353]])"), "0");
  EXPECT_EQ(Text("JSON.stringify(c.getServers())"), "[[\"192.0.2.1\",53],[\"2001:db8::1\",5353]]");
  // An address that does not convert ends the walk; the servers stay.
  EXPECT_EQ(Text("c.setServers([[4, '192.0.2.9', 53], [4, '192.0.2', 53]])"),
            std::to_string(ARES_EBADSTR));
  EXPECT_EQ(Text("JSON.stringify(c.getServers())"), "[[\"192.0.2.1\",53],[\"2001:db8::1\",5353]]");
  // No servers at all: a later question fails with c-ares's status for that.
  EXPECT_EQ(Text("c.setServers([])"), "0");
  EXPECT_EQ(Text("JSON.stringify(c.getServers())"), "[]");
  Run("var q = ask(c, 'queryA', 'x.test');");
  EXPECT_EQ(Answer("q"), "[\"ESERVFAIL\"]");
}

TEST_F(DnsTest, ServersStayWhileQueriesArePending) {
  server_.Answer("x.test", dnstest::kA, {{"", dnstest::kA, 60, A("192.0.2.1")}});
  Run("var c = channel(PORT); var q = ask(c, 'queryA', 'x.test');");
  EXPECT_EQ(Text("c.setServers([[4, '192.0.2.1', 53]])"), "-1000");
  EXPECT_EQ(Text("JSON.stringify(c.getServers())"),
            "[[\"127.0.0.1\"," + std::to_string(server_.port()) + "]]");
  EXPECT_EQ(Answer("q"), "[0,[\"192.0.2.1\"],[60]]");
  EXPECT_EQ(Text("c.setServers([[4, '127.0.0.1', PORT]])"), "0");

  // A reverse look-up counts as a query like any other.
  server_.Answer("1.2.0.192.in-addr.arpa", dnstest::kPtr,
                 {{"", dnstest::kPtr, 60, dnstest::Name("one.test")}});
  Run("var r = ask(c, 'getHostByAddr', '192.0.2.1');");
  EXPECT_EQ(Text("c.setServers([[4, '127.0.0.1', PORT]])"), "-1000");
  EXPECT_EQ(Answer("r"), "[0,[\"one.test\"]]");
  EXPECT_EQ(Text("c.setServers([[4, '127.0.0.1', PORT]])"), "0");
}

TEST_F(DnsTest, CancelEndsEveryOutstandingQueryLater) {
  server_.Hold("slow.test", dnstest::kA);
  server_.Hold("slow.test", dnstest::kMx);
  Run("var c = channel(PORT);"
      "var a = ask(c, 'queryA', 'slow.test'), b = ask(c, 'queryMx', 'slow.test');");
  ASSERT_TRUE(RunUntil("true", 50));
  EXPECT_TRUE(True("c.cancel(); a.calls === 0 && b.calls === 0"));
  EXPECT_EQ(Answer("a"), "[\"ECANCELLED\"]");
  EXPECT_EQ(Answer("b"), "[\"ECANCELLED\"]");
  EXPECT_TRUE(True("a.receiver && b.receiver && a.calls === 1 && b.calls === 1"));
  // The channel serves on after a cancel.
  server_.Answer("x.test", dnstest::kA, {{"", dnstest::kA, 5, A("192.0.2.5")}});
  Run("var d = ask(c, 'queryA', 'x.test');");
  EXPECT_EQ(Answer("d"), "[0,[\"192.0.2.5\"],[5]]");
}

// Poll watchers and the time-out timer exist only while c-ares has sockets open.
TEST_F(DnsTest, NoWatchersWhileIdle) {
  auto count = [this](uv_handle_type type) {
    std::pair<uv_handle_type, int> seen{type, 0};
    uv_walk(
        &loop_,
        [](uv_handle_t* handle, void* arg) {
          auto* seen = static_cast<std::pair<uv_handle_type, int>*>(arg);
          if (handle->type == seen->first && !uv_is_closing(handle)) seen->second++;
        },
        &seen);
    return seen.second;
  };
  const int timers = count(UV_TIMER);
  server_.Hold("slow.test", dnstest::kA);
  server_.Answer("x.test", dnstest::kA, {{"", dnstest::kA, 60, A("192.0.2.1")}});
  Run("var c = channel(PORT), a = ask(c, 'queryA', 'slow.test');");
  EXPECT_EQ(count(UV_POLL), 1);
  EXPECT_EQ(count(UV_TIMER), timers + 1);
  Run("var b = ask(c, 'queryA', 'x.test');");
  EXPECT_EQ(Answer("b"), "[0,[\"192.0.2.1\"],[60]]");
  EXPECT_EQ(count(UV_POLL), 1);
  Run("c.cancel();");
  EXPECT_EQ(Answer("a"), "[\"ECANCELLED\"]");
  EXPECT_EQ(count(UV_POLL), 0);
  EXPECT_EQ(count(UV_TIMER), timers);
}

TEST_F(DnsTest, RefusedLoopbackDefaultIsRecreatedFromTheSystem) {
  Run("var c = channel(); var q = ask(c, 'queryA', 'x.test');");
  EXPECT_EQ(Answer("q"), "[\"ECONNREFUSED\"]");
  const int inits = channel_defaults().inits;

  // The system's configuration now names a server that answers.
  channel_defaults().initial_port = server_.port();
  server_.Answer("x.test", dnstest::kA, {{"", dnstest::kA, 30, A("192.0.2.3")}});
  // Queries sent together after the refusal all run on the one new channel.
  Run("var r = ask(c, 'queryA', 'x.test'), s = ask(c, 'queryA', 'x.test');");
  EXPECT_EQ(Answer("r"), "[0,[\"192.0.2.3\"],[30]]");
  EXPECT_EQ(Answer("s"), "[0,[\"192.0.2.3\"],[30]]");
  EXPECT_EQ(channel_defaults().inits, inits + 1);
  EXPECT_EQ(server_.Count("x.test"), 2);
}

TEST_F(DnsTest, ChosenServersAreNeverReplaced) {
  const uint16_t refusing = dnstest::RefusingPort();
  Run(("var c = channel(" + std::to_string(refusing) + "); var q = ask(c, 'queryA', 'x.test');")
          .c_str());
  EXPECT_EQ(Answer("q"), "[\"ECONNREFUSED\"]");
  const int inits = channel_defaults().inits;
  Run("var r = ask(c, 'queryA', 'x.test');");
  EXPECT_EQ(Answer("r"), "[\"ECONNREFUSED\"]");
  EXPECT_EQ(channel_defaults().inits, inits);
}

TEST_F(DnsTest, FailedRecreationLeavesADeadChannel) {
  Run("var c = channel(); var q = ask(c, 'queryA', 'x.test');");
  EXPECT_EQ(Answer("q"), "[\"ECONNREFUSED\"]");

  // The query that ran the re-creation throws its error; nothing is sent.
  channel_defaults().fail_next_init = ARES_ENOMEM;
  EXPECT_EQ(Text("try { ask(c, 'queryA', 'x.test'); 'sent' } catch (e) { e.message }"), "ENOMEM");

  // Every later use is answered without c-ares, on a later turn.
  const int inits = channel_defaults().inits;
  Run("var r = ask(c, 'queryMx', 'x.test'), s = ask(c, 'getHostByAddr', '192.0.2.1');");
  EXPECT_TRUE(True("r.status === 0 && s.status === 0 && r.calls === 0 && s.calls === 0"));
  EXPECT_EQ(Answer("r"), "[\"EDESTRUCTION\"]");
  EXPECT_EQ(Answer("s"), "[\"EDESTRUCTION\"]");
  EXPECT_EQ(Text("JSON.stringify(c.getServers())"), "[]");
  EXPECT_EQ(Text("c.setServers([[4, '127.0.0.1', PORT]])"), std::to_string(ARES_EDESTRUCTION));
  Run("c.cancel();");
  EXPECT_EQ(channel_defaults().inits, inits);
  EXPECT_EQ(server_.Count("x.test"), 0);
}

TEST_F(DnsTest, ConstructorThrowsTheSetupFailure) {
  channel_defaults().fail_next_init = ARES_ENOMEM;
  EXPECT_EQ(Text("try { new cares.ChannelWrap(); 'made' } catch (e) {"
                 " e.constructor.name + ': ' + e.message }"),
            "Error: ENOMEM");
  EXPECT_TRUE(True("channel(PORT) instanceof cares.ChannelWrap"));
}

// Teardown finds queries in every state: sent and unanswered, answered and waiting for their
// loop turn. The fixture checks that the loop closes with nothing left open.
TEST_F(DnsTest, TeardownWithQueriesInFlight) {
  server_.Hold("slow.test", dnstest::kA);
  Run("var c = channel(PORT), d = channel(PORT);"
      "var a = ask(c, 'queryA', 'slow.test');"
      "ask(d, 'queryA', 'slow.test'); ask(d, 'queryTxt', 'slow.test');");
  ASSERT_TRUE(RunUntil("true", 50));
  Run("d.cancel();");
}

TEST_F(DnsTest, CollectedChannelsLetGo) {
  server_.Answer("x.test", dnstest::kA, {{"", dnstest::kA, 60, A("192.0.2.1")}});
  Run("var q = ask(channel(PORT), 'queryA', 'x.test');");
  EXPECT_EQ(Answer("q"), "[0,[\"192.0.2.1\"],[60]]");
  Run("q = null; for (let i = 0; i < 50; i++) channel(PORT);");
  isolate_->LowMemoryNotification();
  RunUntil("true", 20);
  EXPECT_TRUE(True("ask(channel(PORT), 'queryA', 'x.test').status === 0"));
}

}  // namespace
