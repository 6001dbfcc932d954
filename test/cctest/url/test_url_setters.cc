// Setters: a parse of the new value over the current record, from a given state.

#include <gtest/gtest.h>

#include <string>

#include "url/url.h"
#include "url_test_util.h"

using namespace zelk::url;  // NOLINT(build/namespaces): the flag and state names
using zelk::url::test::Href;
using zelk::url::test::ParseOrFail;

namespace {

// Runs a setter the way the url binding does: only the scheme, credentials, host, port and
// the carried flags go into the parse; query, fragment and path do not.
url_data Set(const std::string& current, url_parse_state state, const std::string& value) {
  // The current URL is parsed in full first, so the setter starts from normalised parts, for
  // example a port of -1 when the URL names its scheme's default.
  url_data from = ParseOrFail(current);
  url_data ctx;
  ctx.flags = from.flags & 0xF2;
  ctx.scheme = from.scheme;
  ctx.port = from.port;
  if (ctx.flags & URL_FLAGS_HAS_USERNAME) ctx.username = from.username;
  if (ctx.flags & URL_FLAGS_HAS_PASSWORD) ctx.password = from.password;
  // Whatever is not copied stays at its initial value in the result, so a path, query or fragment
  // seen there comes from the new value alone.
  if (from.flags & URL_FLAGS_HAS_HOST) ctx.host = from.host;
  // The state says where in the grammar the value starts, and the true after the record marks the
  // parse as an override; there is no base.
  URL::Parse(value.data(), value.size(), state, &ctx, true, nullptr, false);
  return ctx;
}

bool Terminated(const url_data& u) {
  return (u.flags & URL_FLAGS_TERMINATED) != 0;
}
bool Failed(const url_data& u) {
  return (u.flags & URL_FLAGS_FAILED) != 0;
}

}  // namespace

TEST(UrlSetters, Protocol) {
  // 21 is the default port of ftp, so the carried port is dropped once the scheme changes.
  url_data ftp = Set("http://a:21/", kSchemeStart, "ftp");
  EXPECT_FALSE(Terminated(ftp) || Failed(ftp));
  EXPECT_EQ(ftp.scheme, "ftp:");
  EXPECT_EQ(ftp.port, -1);

  // The scheme is lowercased and ends at the colon; the x after it is ignored.
  url_data with_colon = Set("http://a/", kSchemeStart, "HTTPS:x");
  EXPECT_EQ(with_colon.scheme, "https:");

  // A switch between a special scheme such as http and any other kind is refused, in both
  // directions. A file URL can hold neither credentials nor a port, so those switches are refused
  // too. Malformed schemes set the failed flag instead.
  EXPECT_TRUE(Terminated(Set("http://a/", kSchemeStart, "foo")));
  EXPECT_TRUE(Terminated(Set("foo://a/", kSchemeStart, "http")));
  EXPECT_TRUE(Terminated(Set("http://u@a/", kSchemeStart, "file")));
  EXPECT_TRUE(Terminated(Set("http://a:1/", kSchemeStart, "file")));
  EXPECT_FALSE(Terminated(Set("http://a/", kSchemeStart, "file")));
  EXPECT_TRUE(Failed(Set("http://a/", kSchemeStart, "1x")));
  EXPECT_TRUE(Failed(Set("http://a/", kSchemeStart, "ht tp")));
  EXPECT_EQ(Set("foo://a/", kSchemeStart, "bar").scheme, "bar:");
}

TEST(UrlSetters, HostAndHostname) {
  // This state reads a port as well. 80 is the default for http, so 8080 gives way to -1, and the
  // flag tells this from a value that named no port.
  url_data host = Set("http://a:8080/", kHost, "b:80");
  EXPECT_EQ(host.host, "b");
  EXPECT_EQ(host.port, -1);
  EXPECT_TRUE(host.flags & URL_FLAGS_IS_DEFAULT_SCHEME_PORT);

  url_data keep_port = Set("http://a:8080/", kHost, "b");
  EXPECT_EQ(keep_port.host, "b");
  EXPECT_EQ(keep_port.port, 8080);

  // The host is already accepted when the port proves too large, so the parse does not fail;
  // compare the port setter, where 99999 does.
  url_data big_port = Set("http://a:8080/", kHost, "c:99999");
  EXPECT_FALSE(Failed(big_port));
  EXPECT_EQ(big_port.host, "c");
  EXPECT_EQ(big_port.port, -1);

  // The hostname ends at the colon, so 90 is never applied and the old port survives.
  url_data hostname = Set("http://a:8080/", kHostname, "b:90");
  EXPECT_EQ(hostname.host, "b");
  EXPECT_EQ(hostname.port, 8080);

  EXPECT_TRUE(Failed(Set("http://a/", kHost, "")));
  EXPECT_TRUE(Failed(Set("http://a/", kHostname, "a b")));
  EXPECT_EQ(Set("http://a/", kHostname, "B/c?d").host, "b");
  // Colons inside the brackets belong to the address and do not start a port.
  EXPECT_EQ(Set("http://a/", kHost, "[::1]:81").host, "[::1]");

  // An empty host for a URL with credentials or a port would lose them.
  EXPECT_TRUE(Terminated(Set("foo://u@a/", kHost, "")));
  EXPECT_TRUE(Terminated(Set("foo://a:1/", kHost, "")));
  // The flag stays set with an empty string, which keeps an empty host distinct from no host.
  url_data emptied = Set("foo://a/", kHost, "");
  EXPECT_TRUE(emptied.flags & URL_FLAGS_HAS_HOST);
  EXPECT_EQ(emptied.host, "");

  // For file URLs localhost, in any case, means the empty host.
  url_data file = Set("file:///x", kHost, "LOCALHOST");
  EXPECT_TRUE(file.flags & URL_FLAGS_HAS_HOST);
  EXPECT_EQ(file.host, "");
  EXPECT_EQ(Set("file:///x", kHostname, "h").host, "h");
}

TEST(UrlSetters, Port) {
  // Leading digits count and the rest is ignored; with no leading digit the parse terminates.
  EXPECT_EQ(Set("http://a/", kPort, "8080abc").port, 8080);
  EXPECT_EQ(Set("http://a/", kPort, "8080").port, 8080);
  EXPECT_EQ(Set("http://a:1/", kPort, "80").port, -1);
  EXPECT_TRUE(Failed(Set("http://a/", kPort, "99999")));
  EXPECT_TRUE(Terminated(Set("http://a/", kPort, "")));
  EXPECT_TRUE(Terminated(Set("http://a/", kPort, "x1")));
}

TEST(UrlSetters, PathQueryFragment) {
  // x is pushed, then removed by the double dot, leaving only the encoded last segment.
  url_data path = Set("http://a/b", kPathStart, "/x/../y z");
  EXPECT_EQ(path.path, std::vector<std::string>({"y%20z"}));
  EXPECT_EQ(Set("http://a/b", kPathStart, "x").path, std::vector<std::string>({"x"}));
  // Under an override ? and # do not end the path, so they are encoded as data.
  EXPECT_EQ(Set("http://a/b", kPathStart, "a?b#c").path, std::vector<std::string>({"a%3Fb%23c"}));
  EXPECT_EQ(Set("foo://a/b", kPathStart, "?x").path, std::vector<std::string>({"%3Fx"}));

  url_data query = Set("http://a/", kQuery, "a b#c'");
  EXPECT_TRUE(query.flags & URL_FLAGS_HAS_QUERY);
  // The apostrophe is encoded only for special schemes; foo keeps it below.
  EXPECT_EQ(query.query, "a%20b%23c%27");
  EXPECT_EQ(Set("foo://a/", kQuery, "c'").query, "c'");

  url_data fragment = Set("http://a/", kFragment, "a b#\x01");
  EXPECT_TRUE(fragment.flags & URL_FLAGS_HAS_FRAGMENT);
  EXPECT_EQ(fragment.fragment, "a%20b#%01");
}

TEST(UrlSetters, NoTrimmingUnderOverride) {
  // Without an override the spaces go; with one they stay and are encoded.
  EXPECT_EQ(Href(ParseOrFail(" http://a/ ")), "http://a/");
  EXPECT_EQ(Set("http://a/", kQuery, " x ").query, "%20x%20");
  // Tabs and newlines are still removed, even under an override.
  EXPECT_EQ(Set("http://a/", kFragment, "a\tb\n").fragment, "ab");
}

TEST(UrlSetters, InvalidState) {
  url_data u;
  // Numbers outside the known states, on either side, are reported through a flag of their own.
  URL::Parse("x", 1, static_cast<url_parse_state>(21), &u, true, nullptr, false);
  EXPECT_TRUE(u.flags & URL_FLAGS_INVALID_PARSE_STATE);
  url_data v;
  URL::Parse("x", 1, static_cast<url_parse_state>(-7), &v, true, nullptr, false);
  EXPECT_TRUE(v.flags & URL_FLAGS_INVALID_PARSE_STATE);
}
