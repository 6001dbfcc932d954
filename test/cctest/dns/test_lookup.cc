// getaddrinfo and getnameinfo through the operating system's resolver: "localhost" and literal
// addresses only, which the hosts file and the address parser answer without a name server.
#include <arpa/inet.h>
#include <netdb.h>

#include <string>
#include <vector>

#include "dns/lookup.h"
#include "dns_fixture.h"

namespace {

// Exercises host and service look-ups through the raw binding, and the ordering of addresses on a
// hand-built list. The script helpers start a request and return a record of it: `status` is what
// the call itself returned, while `calls` and `args` are filled when oncomplete runs. Tests check
// the status first and then wait for the answer.
const char kLookupHelpers[] = R"(
function lookup(host, family, hints, verbatim) {
  const req = new cares.GetAddrInfoReqWrap();
  const out = { req, calls: 0 };
  req.oncomplete = function(...args) { out.calls++; out.args = args; out.receiver = this === req; };
  out.status = cares.getaddrinfo(req, host, family, hints, verbatim);
  return out;
}
function lookupService(ip, port) {
  const req = new cares.GetNameInfoReqWrap();
  const out = { req, calls: 0 };
  req.oncomplete = function(...args) { out.calls++; out.args = args; };
  out.status = cares.getnameinfo(req, ip, port);
  return out;
}
)";

class LookupTest : public DnsTest {
 protected:
  void SetUp() override {
    DnsTest::SetUp();
    // Needs the context and the `cares` binding that the base SetUp prepares.
    Run(kLookupHelpers);
  }
};

TEST_F(LookupTest, HostNamesAndLiteralAddresses) {
  const char* const cases[][3] = {
      {"lookup('localhost', 4, 0, false)", R"([0,["127.0.0.1"]])"},
      {"lookup('127.0.0.1', 0, 0, false)", R"([0,["127.0.0.1"]])"},
      {"lookup('::1', 6, 0, true)", R"([0,["::1"]])"},
      {"lookup('192.0.2.1', 6, cares.AI_V4MAPPED, false)", R"([0,["::ffff:192.0.2.1"]])"},
  };
  for (const auto& c : cases) {
    // Each round replaces the global `q`, so its call count starts again at 0.
    Run((std::string("var q = ") + c[0] + ";").c_str());
    // Must come before Answer, which waits for completion: the call has succeeded, but oncomplete
    // may not run inside it.
    EXPECT_TRUE(True("q.status === 0 && q.calls === 0")) << c[0];
    EXPECT_EQ(Answer("q"), c[1]) << c[0];
    EXPECT_TRUE(True("q.receiver")) << c[0];
  }
}

TEST_F(LookupTest, ServiceOfAnAddress) {
  Run("var s = lookupService('127.0.0.1', 22);");
  EXPECT_EQ(Text("s.status"), "0");
  EXPECT_EQ(Answer("s"), R"([0,"localhost","ssh"])");
}

// The resolver's order with verbatim; otherwise IPv4 before IPv6, each in that order.
TEST(CollectAddressesTest, IPv4FirstUnlessVerbatim) {
  const char* const order[] = {"2001:db8::1", "192.0.2.1", "2001:db8::2", "192.0.2.2", "192.0.2.1"};
  // Sized up front and never grown, so the ai_addr pointers into them stay valid. Both are indexed
  // by the position in `order`, leaving the slots of the other family unused.
  std::vector<sockaddr_in> v4(5);
  std::vector<sockaddr_in6> v6(5);
  // One entry more than there are addresses; index 5 has no address and must not be looked up in
  // `order`.
  std::vector<addrinfo> list(6);
  for (size_t i = 0; i < list.size(); i++) {
    addrinfo* entry = &list[i];
    *entry = {};
    entry->ai_socktype = SOCK_STREAM;
    // Links the vector's elements into the chain getaddrinfo would return, ended by null.
    entry->ai_next = i + 1 < list.size() ? &list[i + 1] : nullptr;
    if (i == 5) {
      entry->ai_family = AF_UNIX;  // skipped
    } else if (strchr(order[i], ':') != nullptr) {
      entry->ai_family = AF_INET6;
      v6[i].sin6_family = AF_INET6;
      inet_pton(AF_INET6, order[i], &v6[i].sin6_addr);
      entry->ai_addr = reinterpret_cast<sockaddr*>(&v6[i]);
    } else {
      entry->ai_family = AF_INET;
      v4[i].sin_family = AF_INET;
      inet_pton(AF_INET, order[i], &v4[i].sin_addr);
      entry->ai_addr = reinterpret_cast<sockaddr*>(&v4[i]);
    }
  }
  using zelk::cares_wrap::CollectAddresses;
  EXPECT_EQ(CollectAddresses(list.data(), false),
            (std::vector<std::string>{"192.0.2.1", "192.0.2.2", "192.0.2.1", "2001:db8::1",
                                      "2001:db8::2"}));
  EXPECT_EQ(CollectAddresses(list.data(), true),
            (std::vector<std::string>{"2001:db8::1", "192.0.2.1", "2001:db8::2", "192.0.2.2",
                                      "192.0.2.1"}));
  // Starting at the AF_UNIX entry, which is also the last, leaves nothing to collect.
  EXPECT_TRUE(CollectAddresses(&list[5], false).empty());
}

// Teardown cancels a look-up in flight or waits for it; nothing is left open.
TEST_F(LookupTest, TeardownWithLookupsInFlight) {
  // The body returns without running the loop, so both requests are still unfinished when TearDown
  // begins.
  Run("lookup('localhost', 4, 0, false); lookupService('127.0.0.1', 80);");
}

}  // namespace
