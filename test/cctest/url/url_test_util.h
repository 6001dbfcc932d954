#ifndef TEST_CCTEST_URL_URL_TEST_UTIL_H_
#define TEST_CCTEST_URL_URL_TEST_UTIL_H_

#include <string>

#include "url/url.h"

namespace zelk {
namespace url {
namespace test {

// Serialises a record the way the script URL class formats href, so that expectations read as
// URLs.
inline std::string Href(const url_data& u) {
  std::string out = u.scheme;
  if (u.flags & URL_FLAGS_HAS_HOST) {
    out += "//";
    if (!u.username.empty() || !u.password.empty()) {
      out += u.username;
      if (!u.password.empty()) out += ":" + u.password;
      out += "@";
    }
    out += u.host;
    if (u.port != -1) out += ":" + std::to_string(u.port);
  } else if (u.scheme == "file:") {
    out += "//";
  }
  if (u.flags & URL_FLAGS_CANNOT_BE_BASE) {
    if (!u.path.empty()) out += u.path[0];
  } else {
    for (const std::string& segment : u.path) out += "/" + segment;
  }
  if (u.flags & URL_FLAGS_HAS_QUERY) out += "?" + u.query;
  if (u.flags & URL_FLAGS_HAS_FRAGMENT) out += "#" + u.fragment;
  return out;
}

inline url_data ParseOrFail(const std::string& input, const url_data* base = nullptr) {
  url_data u;
  URL::Parse(input.data(), input.size(), kUnknownState, &u, false, base, base != nullptr);
  return u;
}

}  // namespace test
}  // namespace url
}  // namespace zelk

#endif  // TEST_CCTEST_URL_URL_TEST_UTIL_H_
