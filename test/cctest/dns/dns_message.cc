/*
 * Builds DNS messages byte by byte in network order. The record builders each return the data of
 * one record, and Response wraps such data in a header, the question and the record fields. Names
 * inside record data are written in full, so the data does not depend on where in the message it
 * lands.
 */
#include "dns_message.h"

#include <arpa/inet.h>

#include <cstring>
#include <stdexcept>

namespace dnstest {

void Put16(Bytes* out, uint16_t value) {
  out->push_back(value >> 8);
  out->push_back(value & 0xff);
}

void Put32(Bytes* out, uint32_t value) {
  Put16(out, value >> 16);
  Put16(out, value & 0xffff);
}

namespace {

// `more` must not be `*out` itself: a vector cannot insert its own range.
void Append(Bytes* out, const Bytes& more) {
  out->insert(out->end(), more.begin(), more.end());
}

// One length byte and then the text, which is why 255 is the limit; name labels and
// character-strings share this form.
void PutString(Bytes* out, const std::string& text) {
  if (text.size() > 255) throw std::length_error("character-string too long");
  out->push_back(static_cast<uint8_t>(text.size()));
  out->insert(out->end(), text.begin(), text.end());
}

}  // namespace

// "q.test" becomes 1 q 4 t e s t 0, eight bytes. An empty name gives the lone zero byte of the
// root, and a trailing dot adds nothing.
Bytes Name(const std::string& name) {
  Bytes out;
  size_t start = 0;
  while (start < name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    PutString(&out, name.substr(start, dot - start));
    start = dot + 1;
  }
  out.push_back(0);
  return out;
}

// inet_pton already writes network order, so the bytes go out as they are.
Bytes A(const char* ip) {
  Bytes out(4);
  if (inet_pton(AF_INET, ip, out.data()) != 1) throw std::invalid_argument(ip);
  return out;
}

Bytes Aaaa(const char* ip) {
  Bytes out(16);
  if (inet_pton(AF_INET6, ip, out.data()) != 1) throw std::invalid_argument(ip);
  return out;
}

Bytes Mx(uint16_t priority, const std::string& exchange) {
  Bytes out;
  Put16(&out, priority);
  Append(&out, Name(exchange));
  return out;
}

Bytes Txt(const std::vector<std::string>& strings) {
  Bytes out;
  for (const std::string& text : strings) PutString(&out, text);
  return out;
}

Bytes Srv(uint16_t priority, uint16_t weight, uint16_t port, const std::string& target) {
  Bytes out;
  Put16(&out, priority);
  Put16(&out, weight);
  Put16(&out, port);
  Append(&out, Name(target));
  return out;
}

Bytes Naptr(uint16_t order, uint16_t preference, const std::string& flags,
            const std::string& service, const std::string& regexp, const std::string& replacement) {
  Bytes out;
  Put16(&out, order);
  Put16(&out, preference);
  PutString(&out, flags);
  PutString(&out, service);
  PutString(&out, regexp);
  Append(&out, Name(replacement));
  return out;
}

Bytes Soa(const std::string& nsname, const std::string& hostmaster, uint32_t serial,
          uint32_t refresh, uint32_t retry, uint32_t expire, uint32_t minttl) {
  Bytes out = Name(nsname);
  Append(&out, Name(hostmaster));
  for (uint32_t value : {serial, refresh, retry, expire, minttl}) Put32(&out, value);
  return out;
}

Bytes Response(uint16_t id, const std::string& name, uint16_t type,
               const std::vector<Record>& answers, int rcode) {
  Bytes out;
  Put16(&out, id);
  // An rcode must fit the low four bits or it would disturb other flags; 3 gives 0x8183.
  Put16(&out, 0x8180 | rcode);  // response, recursion desired and available
  Put16(&out, 1);
  Put16(&out, static_cast<uint16_t>(answers.size()));
  Put16(&out, 0);
  Put16(&out, 0);
  Append(&out, Name(name));
  Put16(&out, type);
  Put16(&out, 1);
  for (const Record& record : answers) {
    if (record.name.empty()) {
      // The two top bits mark a pointer, and 12 is where the question's name starts, right after
      // the header.
      Put16(&out, 0xc000 | 12);
    } else {
      Append(&out, Name(record.name));
    }
    Put16(&out, record.type);
    Put16(&out, 1);
    Put32(&out, record.ttl);
    Put16(&out, static_cast<uint16_t>(record.data.size()));
    Append(&out, record.data);
  }
  return out;
}

// For "q.test" the walk goes 12, 14, 19, and the result is 24: the zero byte, then two bytes each
// of type and class. The result is not capped at the message's size.
size_t QuestionEnd(const Bytes& message) {
  size_t at = 12;
  while (at < message.size() && message[at] != 0) at += message[at] + 1;
  return at + 1 + 4;
}

}  // namespace dnstest
