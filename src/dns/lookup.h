// The binding's look-ups through the operating system's resolver, on the thread pool.
#ifndef SRC_DNS_LOOKUP_H_
#define SRC_DNS_LOOKUP_H_

#include <netdb.h>

#include <string>
#include <vector>

#include "v8.h"

namespace zelk {
namespace cares_wrap {

// getaddrinfo(request, hostname, family, hints, verbatim) and getnameinfo(request, ip, port):
// 0 or a negative libuv status; the answer reaches request.oncomplete.
void GetAddrInfo(const v8::FunctionCallbackInfo<v8::Value>& args);
void GetNameInfo(const v8::FunctionCallbackInfo<v8::Value>& args);

// The address texts of a result list: the resolver's order when `verbatim`, otherwise every
// IPv4 address before every IPv6 one.
std::vector<std::string> CollectAddresses(const addrinfo* results, bool verbatim);

}  // namespace cares_wrap
}  // namespace zelk

#endif  // SRC_DNS_LOOKUP_H_
