// A DNS server for the tests on 127.0.0.1 (UDP and TCP on one port), answering from a table
// on a thread of its own. Answers too long for a datagram are truncated there, so that the
// client asks again over TCP.
#ifndef TEST_CCTEST_DNS_DNS_SERVER_H_
#define TEST_CCTEST_DNS_DNS_SERVER_H_

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dns_message.h"

namespace dnstest {

struct Query {
  uint16_t id;
  std::string name;
  uint16_t type;
};

class DnsServer {
 public:
  // The message to send back; an empty one sends nothing.
  using Handler = std::function<Bytes(const Query&)>;

  DnsServer();
  ~DnsServer();
  DnsServer(const DnsServer&) = delete;
  DnsServer& operator=(const DnsServer&) = delete;

  uint16_t port() const { return port_; }

  // Questions without an entry get NXDOMAIN.
  void On(const std::string& name, uint16_t type, Handler handler);
  void Answer(const std::string& name, uint16_t type, std::vector<Record> records, int rcode = 0);
  // Never answered.
  void Hold(const std::string& name, uint16_t type);
  // Questions received for a name, over both transports.
  int Count(const std::string& name) const;

 private:
  void Serve();
  Bytes Handle(const uint8_t* data, size_t length);
  void ServeUdp();
  // False once the connection is done.
  bool ServeTcp(int fd, Bytes* pending);

  int udp_ = -1;
  int tcp_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, uint16_t>, Handler> handlers_;
  std::map<std::string, int> counts_;
};

// A UDP port on 127.0.0.1 where nobody listens: every question sent there is refused.
uint16_t RefusingPort();

}  // namespace dnstest

#endif  // TEST_CCTEST_DNS_DNS_SERVER_H_
