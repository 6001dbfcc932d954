// DNS messages for the tests: answers built from a list of records, in the wire format.
#ifndef TEST_CCTEST_DNS_DNS_MESSAGE_H_
#define TEST_CCTEST_DNS_DNS_MESSAGE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace dnstest {

using Bytes = std::vector<uint8_t>;

enum Type : uint16_t {
  kA = 1,
  kNs = 2,
  kCname = 5,
  kSoa = 6,
  kPtr = 12,
  kMx = 15,
  kTxt = 16,
  kAaaa = 28,
  kSrv = 33,
  kNaptr = 35,
  kAny = 255,
};

struct Record {
  std::string name;  // the question's name when empty, written as a pointer to it
  uint16_t type;
  uint32_t ttl;
  Bytes data;
};

// Record data.
Bytes Name(const std::string& name);
Bytes A(const char* ip);
Bytes Aaaa(const char* ip);
Bytes Mx(uint16_t priority, const std::string& exchange);
Bytes Txt(const std::vector<std::string>& strings);
Bytes Srv(uint16_t priority, uint16_t weight, uint16_t port, const std::string& target);
Bytes Naptr(uint16_t order, uint16_t preference, const std::string& flags,
            const std::string& service, const std::string& regexp, const std::string& replacement);
Bytes Soa(const std::string& nsname, const std::string& hostmaster, uint32_t serial,
          uint32_t refresh, uint32_t retry, uint32_t expire, uint32_t minttl);

// The answer to (id, name, type): the question, then the records.
Bytes Response(uint16_t id, const std::string& name, uint16_t type,
               const std::vector<Record>& answers, int rcode = 0);

// The offset just past the question of a message Response made.
size_t QuestionEnd(const Bytes& message);

void Put16(Bytes* out, uint16_t value);
void Put32(Bytes* out, uint32_t value);

}  // namespace dnstest

#endif  // TEST_CCTEST_DNS_DNS_MESSAGE_H_
