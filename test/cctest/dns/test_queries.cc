// Queries of every record type against the tests' server, and the shapes of their answers.
#include <string>
#include <vector>

#include "dns_fixture.h"

namespace {

using namespace dnstest;  // NOLINT(build/namespaces): the record builders

// Checks the raw query binding: the arguments oncomplete gets for each record type, for failures
// and for very large answers. A test registers answers on server_, and Ask sends one query over a
// new channel and returns the arguments as JSON. Ask leaves the request in the script global `q`,
// which the next Ask replaces, so checks on `q` belong right after the call they concern.
class QueryTest : public DnsTest {
 protected:
  // The JSON of what oncomplete got for `method` of `name` on a channel at the server.
  std::string Ask(const std::string& method, const std::string& name) {
    // Method and name are pasted between single quotes and so must not contain one.
    Run(("var q = ask(channel(PORT), '" + method + "', '" + name + "');").c_str());
    return Answer("q");
  }
};

TEST_F(QueryTest, EveryRecordTypeHasItsShape) {
  server_.Answer(
      "three.test", kA,
      {{"", kA, 60, A("192.0.2.1")}, {"", kA, 120, A("192.0.2.2")}, {"", kA, 180, A("192.0.2.3")}});
  server_.Answer("six.test", kAaaa,
                 {{"", kAaaa, 30, Aaaa("2001:db8::1")}, {"", kAaaa, 40, Aaaa("2001:db8::2")}});
  server_.Answer("alias.test", kCname, {{"", kCname, 60, Name("real.test")}});
  server_.Answer("mail.test", kMx,
                 {{"", kMx, 60, Mx(10, "mx1.test")}, {"", kMx, 60, Mx(20, "mx2.test")}});
  server_.Answer("zone.test", kNs,
                 {{"", kNs, 60, Name("ns1.test")}, {"", kNs, 60, Name("ns2.test")}});
  // A TXT record can hold several strings; they stay together as one inner array per record,
  // giving [["v=spf1","-all"],["hello"]].
  server_.Answer("txt.test", kTxt,
                 {{"", kTxt, 60, Txt({"v=spf1", "-all"})}, {"", kTxt, 60, Txt({"hello"})}});
  server_.Answer("_sip._udp.test", kSrv, {{"", kSrv, 60, Srv(10, 5, 5060, "sip.test")}});
  server_.Answer("ptr.test", kPtr, {{"", kPtr, 60, Name("host.test")}});
  server_.Answer("naptr.test", kNaptr,
                 {{"", kNaptr, 60, Naptr(100, 10, "s", "SIP+D2U", "", "_sip._udp.test")}});
  // The serial is the largest unsigned 32-bit value; it must reach script as 4294967295 and not as
  // -1.
  server_.Answer(
      "soa.test", kSoa,
      {{"", kSoa, 60, Soa("ns.test", "root.test", 4294967295u, 7200, 900, 1209600, 86400)}});
  server_.Answer("7.2.0.192.in-addr.arpa", kPtr, {{"", kPtr, 60, Name("host7.test")}});
  // An IPv6 reverse name spells all 32 hex digits, lowest first: 2001:db8::1 begins with 1, runs
  // through the zeros and ends in 8.b.d.0.1.0.0.2.
  server_.Answer("1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa", kPtr,
                 {{"", kPtr, 60, Name("six1.test")}});

  // The first argument is the status, 0 for success, and the second the answer. Only A and AAAA
  // have a third, the TTLs in the order of the addresses.
  const char* const cases[][3] = {
      {"queryA", "three.test", R"([0,["192.0.2.1","192.0.2.2","192.0.2.3"],[60,120,180]])"},
      {"queryAaaa", "six.test", R"([0,["2001:db8::1","2001:db8::2"],[30,40]])"},
      {"queryCname", "alias.test", R"([0,["real.test"]])"},
      {"queryMx", "mail.test",
       R"([0,[{"exchange":"mx1.test","priority":10},{"exchange":"mx2.test","priority":20}]])"},
      {"queryNs", "zone.test", R"([0,["ns1.test","ns2.test"]])"},
      {"queryTxt", "txt.test", R"([0,[["v=spf1","-all"],["hello"]]])"},
      {"querySrv", "_sip._udp.test",
       R"([0,[{"name":"sip.test","port":5060,"priority":10,"weight":5}]])"},
      {"queryPtr", "ptr.test", R"([0,["host.test"]])"},
      {"queryNaptr", "naptr.test",
       R"([0,[{"flags":"s","service":"SIP+D2U","regexp":"","replacement":"_sip._udp.test","order":100,"preference":10}]])"},
      {"querySoa", "soa.test",
       R"([0,{"nsname":"ns.test","hostmaster":"root.test","serial":4294967295,"refresh":7200,"retry":900,"expire":1209600,"minttl":86400}])"},
      {"getHostByAddr", "192.0.2.7", R"([0,["host7.test"]])"},
      {"getHostByAddr", "2001:db8::1", R"([0,["six1.test"]])"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Ask(c[0], c[1]), c[2]) << c[0] << " " << c[1];
    // Looks at the `q` that Ask has just left: oncomplete ran exactly once, with the request as
    // its receiver.
    EXPECT_TRUE(True("q.receiver && q.calls === 1 && q.status === 0")) << c[0];
  }
}

TEST_F(QueryTest, FailuresAreOneCodeArgument) {
  // A successful response without records gives ENODATA, unlike nx.test, which is registered
  // nowhere and gives ENOTFOUND.
  server_.Answer("empty.test", kA, {});
  // The last argument is the DNS response code: 2 is a server failure, and 5 below is a refusal.
  server_.Answer("broken.test", kA, {}, 2);
  server_.Answer("refused.test", kA, {}, 5);
  // Answers that hold only a record of another type.
  for (uint16_t type : {kMx, kTxt, kSrv, kNaptr, kPtr}) {
    server_.On("mixed.test", type, [](const Query& q) {
      // A TXT query is answered with an MX record and the others with a TXT record, so the type
      // asked for is never in the answer.
      Record other = q.type == kTxt ? Record{"", kMx, 60, Mx(10, "mx1.test")}
                                    : Record{"", kTxt, 60, Txt({"text"})};
      return Response(q.id, q.name, q.type, {other});
    });
  }
  const char* const cases[][3] = {
      {"queryA", "nx.test", R"(["ENOTFOUND"])"},
      {"queryA", "empty.test", R"(["ENODATA"])"},
      {"queryA", "broken.test", R"(["ESERVFAIL"])"},
      {"queryA", "refused.test", R"(["EREFUSED"])"},
      {"queryMx", "mixed.test", R"(["ENODATA"])"},
      {"queryTxt", "mixed.test", R"(["ENODATA"])"},
      {"querySrv", "mixed.test", R"(["ENODATA"])"},
      {"queryNaptr", "mixed.test", R"(["ENODATA"])"},
      {"queryPtr", "mixed.test", R"(["ENODATA"])"},
      {"getHostByAddr", "192.0.2.99", R"(["ENOTFOUND"])"},
  };
  for (const auto& c : cases) EXPECT_EQ(Ask(c[0], c[1]), c[2]) << c[0] << " " << c[1];
}

TEST_F(QueryTest, ReverseOfANonAddressSendsNothing) {
  Run("var c = channel(PORT), r = ask(c, 'getHostByAddr', 'example');");
  // The call itself reports the error, as a libuv code; oncomplete must not run as well, which the
  // count below checks.
  EXPECT_EQ(Text("r.status"), std::to_string(UV_EINVAL));
  ASSERT_TRUE(RunUntil("true", 50));
  EXPECT_EQ(Text("r.calls"), "0");
  // Nothing is left counted as outstanding.
  EXPECT_EQ(Text("c.setServers([[4, '127.0.0.1', PORT]])"), "0");
}

TEST_F(QueryTest, AnswerWithoutCallbackIsDropped) {
  server_.Answer("x.test", kA, {{"", kA, 60, A("192.0.2.1")}});
  // The callback is replaced before the loop has run, so the answer finds a number where a
  // function should be.
  Run("var c = channel(PORT), q = ask(c, 'queryA', 'x.test'); q.req.oncomplete = 42;");
  // No callback can tell that the answer arrived. setServers is refused while a query is pending,
  // so its 0 is the sign that the query has ended.
  ASSERT_TRUE(RunUntil("c.setServers([[4, '127.0.0.1', PORT]]) === 0"));
  EXPECT_EQ(Text("q.calls"), "0");
}

// ANY lists each kind in a fixed order whatever the message's order, every entry typed.
TEST_F(QueryTest, AnyAnswerListsKindsInOrder) {
  // The message starts with SOA and has its A record in the middle, while the result starts with A
  // and ends with SOA. The two AAAA records are apart here but come out side by side, 70 before
  // 90, each with its TTL.
  server_.Answer("any.test", kAny,
                 {{"", kSoa, 60, Soa("ns.test", "root.test", 1, 2, 3, 4, 5)},
                  {"", kMx, 60, Mx(10, "mx.test")},
                  {"", kAaaa, 70, Aaaa("2001:db8::1")},
                  {"", kTxt, 60, Txt({"a", "b"})},
                  {"", kA, 80, A("192.0.2.1")},
                  {"", kNaptr, 60, Naptr(1, 2, "u", "E2U+sip", "!^.*$!sip:a@test!", "")},
                  {"", kSrv, 60, Srv(1, 2, 3, "srv.test")},
                  {"", kNs, 60, Name("ns.test")},
                  {"", kAaaa, 90, Aaaa("2001:db8::2")},
                  {"", kPtr, 60, Name("ptr.test")}});
  // Only the address entries carry a TTL. NS and PTR entries put their name in `value`, the others
  // spread their fields over the entry beside `type`.
  EXPECT_EQ(
      Ask("queryAny", "any.test"),
      "[0,["
      R"({"address":"192.0.2.1","ttl":80,"type":"A"},)"
      R"({"address":"2001:db8::1","ttl":70,"type":"AAAA"},)"
      R"({"address":"2001:db8::2","ttl":90,"type":"AAAA"},)"
      R"({"exchange":"mx.test","priority":10,"type":"MX"},)"
      R"({"value":"ns.test","type":"NS"},)"
      R"({"entries":["a","b"],"type":"TXT"},)"
      R"({"name":"srv.test","port":3,"priority":1,"weight":2,"type":"SRV"},)"
      R"({"value":"ptr.test","type":"PTR"},)"
      R"({"flags":"u","service":"E2U+sip","regexp":"!^.*$!sip:a@test!","replacement":"","order":1,"preference":2,"type":"NAPTR"},)"
      R"({"nsname":"ns.test","hostmaster":"root.test","serial":1,"refresh":2,"retry":3,"expire":4,"minttl":5,"type":"SOA"})"
      "]]");

  // In DNS a name with a CNAME has no other ordinary records, so this kind is asked under a name
  // of its own.
  server_.Answer("cname.test", kAny, {{"", kCname, 60, Name("target.test")}});
  EXPECT_EQ(Ask("queryAny", "cname.test"), R"([0,[{"value":"target.test","type":"CNAME"}]])");
}

// Answers too long for a datagram arrive over TCP; every address keeps its own TTL, also past
// the 256th.
TEST_F(QueryTest, LargeAnswersKeepEveryTtl) {
  std::vector<Record> v4, v6, both;
  for (int i = 0; i < 300; i++) {
    const std::string ip4 = "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
    char ip6[64];
    snprintf(ip6, sizeof(ip6), "2001:db8::%x", i);
    // The TTL encodes the index, 1000 + i for A and 2000 + i for AAAA, so a lost, repeated or
    // shifted TTL shows at once.
    v4.push_back({"", kA, static_cast<uint32_t>(1000 + i), A(ip4.c_str())});
    v6.push_back({"", kAaaa, static_cast<uint32_t>(2000 + i), Aaaa(ip6)});
  }
  both = v4;
  both.insert(both.end(), v6.begin(), v6.end());
  server_.Answer("many.test", kA, v4);
  server_.Answer("many.test", kAaaa, v6);
  server_.Answer("many.test", kAny, both);

  // The returned JSON is ignored; the checks read `q` directly.
  Ask("queryA", "many.test");
  EXPECT_TRUE(
      True("q.args[0] === 0 && q.args[1].length === 300 && q.args[2].length === 300 &&"
           " q.args[1][299] === '10.0.1.43' && q.args[2].every((t, i) => t === 1000 + i)"));
  Ask("queryAaaa", "many.test");
  EXPECT_TRUE(True("q.args[1].length === 300 && q.args[2].every((t, i) => t === 2000 + i)"));
  Ask("queryAny", "many.test");
  // The A entries fill indexes 0 to 299. Index 300 is the first AAAA entry, with TTL 2000 + 300 -
  // 300 = 2000.
  EXPECT_TRUE(
      True("q.args[0] === 0 && q.args[1].length === 600 &&"
           " q.args[1].every((r, i) => r.ttl === (i < 300 ? 1000 + i : 2000 + i - 300))"));
  // Three queries over two transports make 6; a resend may add more, hence no exact count.
  EXPECT_GE(server_.Count("many.test"), 6);  // each asked over UDP, then over TCP
}

}  // namespace
