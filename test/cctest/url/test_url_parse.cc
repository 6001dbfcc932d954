// The URL parser state by state: each case is an input (and base) with the URL the parser must
// produce, or nullptr where it must fail.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "url/url.h"
#include "url_test_util.h"

using zelk::url::kUnknownState;
using zelk::url::URL;
using zelk::url::url_data;
using zelk::url::test::Href;
using zelk::url::test::ParseOrFail;
using namespace zelk::url;  // NOLINT(build/namespaces): the flag names

namespace {

// Text is parsed into url_data records, alone or against a base record, and the records are turned
// back into text with Href() and compared with tables of expected URLs. Where that text cannot
// show a difference, such as an empty part against an absent one, the tests look at the flags and
// fields themselves. A base is itself the result of an earlier parse. The last tests cover the URL
// class and the helpers for percent-decoding, ports, special schemes and surrogates.
struct Case {
  const char* input;
  const char* expected;  // nullptr: the parse fails
};

void ExpectCases(const Case* cases, size_t count, const url_data* base) {
  for (size_t i = 0; i < count; i++) {
    const Case& c = cases[i];
    // A failed parse still returns a record, with URL_FLAGS_FAILED set, so both outcomes are
    // judged from the flags.
    url_data u = ParseOrFail(c.input, base);
    if (c.expected == nullptr) {
      EXPECT_TRUE(u.flags & URL_FLAGS_FAILED) << "\"" << c.input << "\" gave " << Href(u);
    } else {
      EXPECT_FALSE(u.flags & URL_FLAGS_FAILED) << "\"" << c.input << "\" failed";
      EXPECT_EQ(Href(u), c.expected) << "input \"" << c.input << "\"";
    }
  }
}

// Deduces the table's length from the array type, so a case can be added without keeping a count
// in step.
template <size_t N>
void ExpectCases(const Case (&cases)[N], const url_data* base = nullptr) {
  ExpectCases(cases, N, base);
}

}  // namespace

TEST(UrlParse, SchemeAndPreparation) {
  const Case cases[] = {
      {"http://example.com/", "http://example.com/"},
      {"  http://a/ ", "http://a/"},
      {"\x01\x1f http://a/\x7f", "http://a/%7F"},  // 0x7F is not trimmed
      {"ht\ttp://a/b\nc\r", "http://a/bc"},
      {"HTTP://EXAMPLE.COM/", "http://example.com/"},
      {"a+b-c.d:x", "a+b-c.d:x"},
      {"1http://a/", nullptr},
      {"http:h/p", "http://h/p"},
      {"http:\\\\h\\p", "http://h/p"},
      {"http:///h", "http://h/"},
      {"http://", nullptr},
      {"foo", nullptr},
      {"", nullptr},
  };
  ExpectCases(cases);
}

TEST(UrlParse, DefaultPortsAndPorts) {
  // A port is dropped only when it is the default of its own scheme, so https keeps 80. Ports are
  // compared as numbers, which turns 008080 into 8080, and 65535 is the largest accepted.
  const Case cases[] = {
      {"HTTP://EXAMPLE.COM:80/", "http://example.com/"},
      {"https://a:443/", "https://a/"},
      {"https://a:80/", "https://a:80/"},
      {"ws://a:80/", "ws://a/"},
      {"wss://a:443/", "wss://a/"},
      {"ftp://a:21/", "ftp://a/"},
      {"gopher://a:70/", "gopher://a/"},
      {"foo://a:80/", "foo://a:80/"},
      {"http://a:8080/", "http://a:8080/"},
      {"http://a:008080/", "http://a:8080/"},
      {"http://a:/", "http://a/"},
      {"http://a:65535", "http://a:65535/"},
      {"http://a:65536/", nullptr},
      {"http://a:99999999999999999999/", nullptr},
      {"http://a:1x/", nullptr},
      {"http://a:1?q", "http://a:1/?q"},
      {"http://:80/", nullptr},
  };
  ExpectCases(cases);

  url_data u = ParseOrFail("HTTP://EXAMPLE.COM:80/");
  EXPECT_EQ(u.port, -1);
  // The flag tells a default port that was written out from no port at all; port is -1 in the
  // first case, so the number alone does not say which.
  EXPECT_TRUE(u.flags & URL_FLAGS_IS_DEFAULT_SCHEME_PORT);
  EXPECT_EQ(ParseOrFail("http://a:8080/").port, 8080);
  EXPECT_FALSE(ParseOrFail("http://a/").flags & URL_FLAGS_IS_DEFAULT_SCHEME_PORT);
}

TEST(UrlParse, Credentials) {
  // The last "@" ends the credentials and earlier ones become %40; the first ":" splits name from
  // password and later ones become %3A. Credentials with no host after them fail.
  const Case cases[] = {
      {"http://u:p@h/", "http://u:p@h/"},
      {"http://a@b@c/", "http://a%40b@c/"},
      {"http://u:p:q@h/", "http://u:p%3Aq@h/"},
      {"http://a b:c d@h/", "http://a%20b:c%20d@h/"},
      {"http://\xc3\xa9@h/", "http://%C3%A9@h/"},
      {"http://:p@h/", "http://:p@h/"},
      {"http://@h/", "http://h/"},
      {"http://u@/", nullptr},
      {"http://u@", nullptr},
      {"http://u:p@h:81/x", "http://u:p@h:81/x"},
  };
  ExpectCases(cases);

  url_data only_password = ParseOrFail("http://:p@h/");
  // An empty name before ":" sets no username flag, and an "@" with nothing before it sets neither
  // flag.
  EXPECT_FALSE(only_password.flags & URL_FLAGS_HAS_USERNAME);
  EXPECT_TRUE(only_password.flags & URL_FLAGS_HAS_PASSWORD);
  url_data neither = ParseOrFail("http://@h/");
  EXPECT_FALSE(neither.flags & (URL_FLAGS_HAS_USERNAME | URL_FLAGS_HAS_PASSWORD));
  url_data split = ParseOrFail("http://a:b@c:d@h/");
  // The password token stays seen, so everything after the first ":" is password.
  EXPECT_EQ(split.username, "a");
  EXPECT_EQ(split.password, "b%40c%3Ad");
}

TEST(UrlParse, NonSpecialSchemes) {
  // What follows the colon decides the form: "//" starts a host, a single "/" a path without a
  // host, and anything else an opaque path, where spaces stay as they are. A backslash is no
  // separator in these schemes, so it fails inside a host and is an ordinary character in a path.
  const Case cases[] = {
      {"mailto:x", "mailto:x"},
      {"mailto:a\x01"
       "b c",
       "mailto:a%01b c"},
      {"mailto:x?y#z", "mailto:x?y#z"},
      {"foo:", "foo:"},
      {"foo:/bar", "foo:/bar"},
      {"foo://h/p", "foo://h/p"},
      {"foo://", "foo://"},
      {"foo://a%b/", "foo://a%b/"},
      {"foo://a b/", nullptr},
      {"foo://a<b>/", "foo://a<b>/"},
      {"foo://\xc3\xb1/", "foo://%C3%B1/"},
      {"foo://[::1]:9/", "foo://[::1]:9/"},
      {"foo://h\\x", nullptr},
      {"foo://h/a\\b", "foo://h/a\\b"},
      {"foo://h?a b'", "foo://h?a%20b'"},
  };
  ExpectCases(cases);

  url_data mailto = ParseOrFail("mailto:x");
  EXPECT_TRUE(mailto.flags & URL_FLAGS_CANNOT_BE_BASE);
  // An opaque path is kept whole as a single element.
  ASSERT_EQ(mailto.path.size(), 1u);
  EXPECT_EQ(mailto.path[0], "x");
  url_data slash = ParseOrFail("foo:/bar");
  EXPECT_FALSE(slash.flags & URL_FLAGS_CANNOT_BE_BASE);
  EXPECT_FALSE(slash.flags & URL_FLAGS_HAS_HOST);
  EXPECT_FALSE(ParseOrFail("mailto:x").flags & URL_FLAGS_SPECIAL);
}

TEST(UrlParse, PathsAndDotSegments) {
  // %2e in either case counts as a dot, also when mixed with a plain one. A dot segment at the end
  // leaves a trailing slash, so /a/%2e gives /a/, and ".." at the root removes nothing. Three dots
  // are an ordinary name.
  const Case cases[] = {
      {"http://h", "http://h/"},
      {"http://h/a/./b/../c", "http://h/a/c"},
      {"http://h/a/%2E%2e", "http://h/"},
      {"http://h/a/.%2E/b", "http://h/b"},
      {"http://h/a/%2e./b", "http://h/b"},
      {"http://h/a/%2e", "http://h/a/"},
      {"http://h/a/..", "http://h/"},
      {"http://h/..", "http://h/"},
      {"http://h/a/.../b", "http://h/a/.../b"},
      {"http://h\\a\\.\\b", "http://h/a/b"},
      {"http://h//a", "http://h//a"},
      {"foo://h/a/../b", "foo://h/b"},
      {"foo:/a/./b", "foo:/a/b"},
  };
  ExpectCases(cases);
  url_data u = ParseOrFail("http://h/a/./b/../c");
  // "a" is stored, "." skipped, "b" stored and taken off again by "..", then "c" stored, which
  // leaves two elements.
  ASSERT_EQ(u.path.size(), 2u);
  EXPECT_EQ(u.path[0], "a");
  EXPECT_EQ(u.path[1], "c");
}

TEST(UrlParse, PercentEncodeSets) {
  const Case cases[] = {
      // path: space " # < > ? ` { } and non-ASCII
      {"http://h/a b\"<>`{}|^", "http://h/a%20b%22%3C%3E%60%7B%7D|^"},
      {"http://h/\xc3\xa9", "http://h/%C3%A9"},
      {"http://h/%zz%41", "http://h/%zz%41"},
      // query: the apostrophe only for special schemes
      {"http://h/?a b\"'<>`", "http://h/?a%20b%22%27%3C%3E`"},
      {"foo://h/?a b\"'<>`", "foo://h/?a%20b%22'%3C%3E`"},
      {"http://h/??#", "http://h/??#"},
      // fragment: space " < > `
      {"http://h/#a b\"<>`'#", "http://h/#a%20b%22%3C%3E%60'#"},
      {"http://h/#\xc3\xa9", "http://h/#%C3%A9"},
  };
  ExpectCases(cases);

  // A NUL byte in a fragment is dropped, elsewhere it is encoded.
  const char with_nul[] = "http://h/a\0b?c\0d#e\0f";
  url_data u;
  // Called with an explicit length because the input holds NUL bytes, at which a plain C string
  // would end; the - 1 leaves out only the literal's terminator.
  URL::Parse(with_nul, sizeof(with_nul) - 1, kUnknownState, &u, false, nullptr, false);
  EXPECT_EQ(Href(u), "http://h/a%00b?c%00d#ef");

  url_data empty = ParseOrFail("http://h/?#");
  // Both parts are present but empty. The strings alone would look the same as for a URL without
  // them, so the flags carry the difference.
  EXPECT_TRUE(empty.flags & URL_FLAGS_HAS_QUERY);
  EXPECT_TRUE(empty.flags & URL_FLAGS_HAS_FRAGMENT);
  EXPECT_EQ(empty.query, "");
  EXPECT_FALSE(ParseOrFail("http://h/").flags & (URL_FLAGS_HAS_QUERY | URL_FLAGS_HAS_FRAGMENT));
}

TEST(UrlParse, Hosts) {
  // Colons inside brackets belong to the address, so in [::1]:8080 only the last one starts a
  // port, and a bracket left open fails the URL.
  const Case cases[] = {
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://1.2.3/", "http://1.2.0.3/"},
      {"http://1.2.3.256/", nullptr},
      {"http://1.2.3.08/", "http://1.2.3.08/"},
      {"http://[1:0::]/", "http://[1::]/"},
      {"http://[::1]:8080/", "http://[::1]:8080/"},
      {"http://[::1/", nullptr},
      {"http://%41.test/", "http://a.test/"},
      {"http://a%25b/", nullptr},
      {"http://a b/", nullptr},
      {"http://\xc3\xb1.test/", "http://xn--ida.test/"},
      {"http://EXAMPLE.com./", "http://example.com./"},
      {"http://a<b/", "http://a<b/"},
      {"http://a^b|c/", "http://a^b|c/"},
  };
  ExpectCases(cases);
}

TEST(UrlParse, FileUrls) {
  const Case cases[] = {
      {"file:///C|/x", "file:///C:/x"},
      {"file:///c:/x/../..", "file:///c:/"},
      {"file://localhost/x", "file:///x"},
      {"file://LOCALHOST/x", "file:///x"},
      {"file:////x", "file:///x"},
      {"file:///", "file:///"},
      {"file:", "file:///"},
      {"file://host/x", "file://host/x"},
      {"FILE://HOST/x", "file://host/x"},
      {"file://C:/x", "file:///C:/x"},
      {"file:c:\\x", "file:///c:/x"},
      {"file://h:1/x", nullptr},
      {"file:/x?q#f", "file:///x?q#f"},
      {"file://h/C:/x", "file:///C:/x"},
  };
  ExpectCases(cases);

  url_data local = ParseOrFail("file://localhost/x");
  // The host counts as present although its text is empty.
  EXPECT_TRUE(local.flags & URL_FLAGS_HAS_HOST);
  EXPECT_EQ(local.host, "");
  url_data drive = ParseOrFail("file:///C|/x");
  ASSERT_EQ(drive.path.size(), 2u);
  EXPECT_EQ(drive.path[0], "C:");
  EXPECT_EQ(drive.path[1], "x");
}

TEST(UrlParse, RelativeToHttpBase) {
  const url_data base = ParseOrFail("http://u:p@a:81/b/c?q#f");
  // An empty reference keeps the query but loses the fragment, "?y" keeps the path, and "//h2"
  // drops credentials and port together with the host. http:d is relative because the scheme
  // equals the base's, whereas in https:d the "d" becomes the host. In ../../../x the base's "c"
  // is dropped first, then "b", and the remaining steps stop at the root.
  const Case cases[] = {
      {"d", "http://u:p@a:81/b/d"},
      {"#x", "http://u:p@a:81/b/c?q#x"},
      {"?y", "http://u:p@a:81/b/c?y"},
      {"", "http://u:p@a:81/b/c?q"},
      {"/x", "http://u:p@a:81/x"},
      {"\\x", "http://u:p@a:81/x"},
      {"//h2/x", "http://h2/x"},
      {"\\\\h2\\x", "http://h2/x"},
      {"../../../x", "http://u:p@a:81/x"},
      {"./", "http://u:p@a:81/b/"},
      {"http:d", "http://u:p@a:81/b/d"},
      {"http://x/", "http://x/"},
      {"https:d", "https://d/"},
      {"  \x01\x02"
       "d",
       "http://u:p@a:81/b/d"},
      {"\x01\x02?z", "http://u:p@a:81/b/c?z"},
      {"mailto:x", "mailto:x"},
  };
  ExpectCases(cases, &base);
}

TEST(UrlParse, RelativeToOtherBases) {
  const url_data opaque = ParseOrFail("mailto:x?q");
  // A base with an opaque path has no segments to resolve against, so it accepts a lone fragment
  // and rejects a relative path.
  const Case against_opaque[] = {
      {"y", nullptr},
      {"#f", "mailto:x?q#f"},
  };
  ExpectCases(against_opaque, &opaque);
  EXPECT_TRUE(ParseOrFail("#f", &opaque).flags & URL_FLAGS_CANNOT_BE_BASE);

  const url_data nonspecial = ParseOrFail("foo://h/a/b");
  // The scheme of the base decides about backslashes: under foo: "\c" is the name of a segment,
  // while under http: it would start at the root.
  const Case against_nonspecial[] = {
      {"c", "foo://h/a/c"},
      {"/c", "foo://h/c"},
      {"//g/c", "foo://g/c"},
      {"\\c", "foo://h/a/\\c"},
  };
  ExpectCases(against_nonspecial, &nonspecial);
}

TEST(UrlParse, RelativeToFileBase) {
  const url_data base = ParseOrFail("file:///a/b?q");
  // A drive letter in the reference discards the base's path, so C| gives /C: and not /a/C:.
  const Case cases[] = {
      {"c", "file:///a/c"},  {"?r", "file:///a/b?r"},  {"#f", "file:///a/b?q#f"},
      {"", "file:///a/b?q"}, {"/x", "file:///x"},      {"//h/x", "file://h/x"},
      {"C|", "file:///C:"},  {"C|/x", "file:///C:/x"}, {"file:c", "file:///a/c"},
  };
  ExpectCases(cases, &base);

  const url_data drive = ParseOrFail("file:///C:/a/b");
  // A path from the root keeps the drive of the base unless it names one itself. From /C:/a/b,
  // ".." drops "b" and "a", and further steps leave the drive in place.
  const Case against_drive[] = {
      {"/x", "file:///C:/x"},
      {"..", "file:///C:/"},
      {"../../..", "file:///C:/"},
      {"/D:/x", "file:///D:/x"},
  };
  ExpectCases(against_drive, &drive);

  const url_data hosted = ParseOrFail("file://h/a/b");
  const Case against_hosted[] = {
      {"/y", "file://h/y"},
      {"y", "file://h/a/y"},
  };
  ExpectCases(against_hosted, &hosted);
}

// The parser must not look beyond the length it is given, even where it peeks at the byte
// after a ":" or "/" for a second "/".
TEST(UrlParse, StopsAtTheEndOfItsInput) {
  // Lets a test pass a length shorter than the text, so the bytes after the cut stay readable and
  // a parser that peeked at them would give a different result.
  auto parse_prefix = [](const char* text, size_t length, const url_data* base) {
    url_data u;
    URL::Parse(text, length, kUnknownState, &u, false, base, base != nullptr);
    return u;
  };
  // Four bytes are "foo:". Seeing the "/" behind them would make this a path that can serve as a
  // base, not an empty opaque one.
  url_data cut = parse_prefix("foo:/bar", 4, nullptr);
  EXPECT_FALSE(cut.flags & URL_FLAGS_FAILED);
  EXPECT_TRUE(cut.flags & URL_FLAGS_CANNOT_BE_BASE);
  EXPECT_EQ(Href(cut), "foo:");

  // Six bytes are "http:/", which has no host; reading on would find the host "x" and succeed.
  url_data special = parse_prefix("http:/x", 6, nullptr);
  EXPECT_TRUE(special.flags & URL_FLAGS_FAILED);

  const url_data base = ParseOrFail("http://a/b/c");
  // One byte is "/", the root of the base's host; with the second slash it would start a new host.
  url_data relative = parse_prefix("//h", 1, &base);
  EXPECT_EQ(Href(relative), "http://a/");

  // Input in a buffer of exactly its length (a sanitizer build catches any read past it).
  for (const char* text : {"foo:", "http:", "http:/", "file:/", "a:/", "http://a:", "http://a/"}) {
    size_t length = std::strlen(text);
    // No room for a terminator, so reading even one byte further leaves the allocation.
    std::unique_ptr<char[]> exact(new char[length]);
    std::memcpy(exact.get(), text, length);
    url_data from_exact = parse_prefix(exact.get(), length, &base);
    url_data from_string = ParseOrFail(text, &base);
    EXPECT_EQ(from_exact.flags, from_string.flags) << text;
    EXPECT_EQ(Href(from_exact), Href(from_string)) << text;
  }
}

TEST(UrlParse, RecordMoveLeavesSourceEmpty) {
  url_data u = ParseOrFail("http://u:p@h:1/a?q#f");
  url_data moved(std::move(u));
  EXPECT_EQ(Href(moved), "http://u:p@h:1/a?q#f");
  EXPECT_EQ(u.scheme, "");  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(u.path.empty());
  // The flags are copied, not cleared, so they do not show that the source has given up its
  // strings and path.
  EXPECT_EQ(u.flags, moved.flags);
}

TEST(UrlParse, NativeUrlClass) {
  URL u("http://a/b/c");
  EXPECT_EQ(u.protocol(), "http:");
  EXPECT_EQ(u.host(), "a");
  EXPECT_EQ(u.path(), "/b/c");
  URL relative("d", 1, &u);
  EXPECT_EQ(relative.path(), "/b/d");
  EXPECT_TRUE(URL().flags() & URL_FLAGS_FAILED);
  EXPECT_EQ(URL("http://a").path(), "/");
  // path() gives "/" here as well, although the URL has no path, so it cannot be used to tell the
  // two apart.
  EXPECT_EQ(URL("foo:").path(), "/");
}

TEST(UrlParse, ToFilePath) {
  EXPECT_EQ(URL("file:///a/b%20c").ToFilePath(), "/a/b c");
  // An encoded slash would decode into a new separator and change which file is meant, so the
  // result is empty, as it is for a remote host or another scheme. localhost passes because the
  // parser has already emptied it.
  EXPECT_EQ(URL("file:///a%2Fb").ToFilePath(), "");
  EXPECT_EQ(URL("file://host/x").ToFilePath(), "");
  EXPECT_EQ(URL("file://localhost/x").ToFilePath(), "/x");
  EXPECT_EQ(URL("http://a/x").ToFilePath(), "");
  EXPECT_EQ(URL("file:///").ToFilePath(), "/");
}

TEST(UrlParse, PercentDecode) {
  auto decode = [](const std::string& s) { return PercentDecode(s.data(), s.size()); };
  EXPECT_EQ(decode("%41%4a%4A"), "AJJ");
  EXPECT_EQ(decode("%zz%4"), "%zz%4");
  EXPECT_EQ(decode("%"), "%");
  EXPECT_EQ(decode("a%2"), "a%2");
  // The first "%" is not followed by two hex digits and is copied alone; decoding then goes on at
  // the next character, which finds %41.
  EXPECT_EQ(decode("%%41"), "%A");
  EXPECT_EQ(decode("%C3%A9"), "\xc3\xa9");
}

TEST(UrlParse, SpecialSchemesAndPorts) {
  EXPECT_TRUE(IsSpecial("file:"));
  // Schemes are matched in lower case and with their colon, the form in which the parser stores
  // them.
  EXPECT_FALSE(IsSpecial("http"));
  EXPECT_FALSE(IsSpecial("HTTP:"));
  EXPECT_EQ(NormalizePort("http:", 80), -1);
  EXPECT_EQ(NormalizePort("http:", 443), 443);
  // file: has no default port, so -1 passes through unchanged and any real port is kept.
  EXPECT_EQ(NormalizePort("file:", -1), -1);
  EXPECT_EQ(NormalizePort("file:", 5), 5);
  EXPECT_EQ(NormalizePort("foo:", 80), 80);
}

TEST(UrlParse, ReplaceUnpairedSurrogates) {
  auto replaced = [](std::u16string text, size_t start) {
    // The units are changed in place; taking the text by value gives each case its own writable
    // copy.
    ReplaceUnpairedSurrogates(reinterpret_cast<uint16_t*>(&text[0]), text.size(), start);
    return text;
  };
  EXPECT_EQ(replaced(u"a\xD800", 0), u"a\xFFFD");
  EXPECT_EQ(replaced(u"\xDC00"
                     u"a",
                     0),
            u"\xFFFD"
            u"a");
  EXPECT_EQ(replaced(u"\xD83D\xDE00\xD800x", 0),
            u"\xD83D\xDE00\xFFFD"
            u"x");
  // The first high surrogate is followed by another high one and is replaced alone; the second
  // must still be able to pair with the low one after it.
  EXPECT_EQ(replaced(u"\xD800\xD800\xDC00", 0), u"\xFFFD\xD800\xDC00");
  // Units before the start are left alone; a pair right after it stays.
  EXPECT_EQ(replaced(u"\xDC00\xD83D\xDE00\xDC00", 1), u"\xDC00\xD83D\xDE00\xFFFD");
}
