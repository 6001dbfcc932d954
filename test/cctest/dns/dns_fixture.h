// An Environment with the cares_wrap binding installed as the global `cares`, a DNS server of
// the test's own, and script helpers that send queries and record their answers.
#ifndef TEST_CCTEST_DNS_DNS_FIXTURE_H_
#define TEST_CCTEST_DNS_DNS_FIXTURE_H_

#include <ares.h>

#include <set>
#include <string>

#include "core/env_fixture.h"
#include "dns_server.h"

namespace dnstest {

// Every channel the binding makes in this test binary starts with one server: 127.0.0.1 on
// `initial_port`, reported with port 0 as the system default would be. It is a refusing
// port unless a test says otherwise, so no question ever reaches the system's resolvers.
struct ChannelDefaults {
  uint16_t initial_port = 0;
  // Fails the next channel initialisation with this status.
  int fail_next_init = ARES_SUCCESS;
  int inits = 0;
  // Every port channels were given this way, each shown as the default.
  std::set<uint16_t> default_ports;
};
ChannelDefaults& channel_defaults();

}  // namespace dnstest

class DnsTest : public EnvironmentTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string Text(const std::string& source);
  bool True(const std::string& source);
  // Turns the loop until the script condition holds; false after `timeout_ms`.
  bool RunUntil(const std::string& condition, int timeout_ms = 5000);
  // The JSON text of the arguments `oncomplete` got for the query recorded as `out`.
  std::string Answer(const std::string& out, int timeout_ms = 5000);

  dnstest::DnsServer server_;
};

#endif  // TEST_CCTEST_DNS_DNS_FIXTURE_H_
