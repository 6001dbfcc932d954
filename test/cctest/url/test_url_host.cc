// Hosts in every form, parsed and serialised.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "i18n/i18n.h"
#include "url/url.h"

using zelk::url::ParseHost;

namespace {

// Tables of inputs go through ParseHost(), either as hosts of special URLs, which may be IPv4
// addresses or domains, or as opaque hosts, and the serialised results are compared. Further tests
// hold ParseHost() against i18n::ToASCII(), use the URLHost object directly, and check the IDNA
// functions on their own.
struct HostCase {
  const char* input;
  const char* expected;  // nullptr: the host fails
};

void ExpectHosts(std::initializer_list<HostCase> cases, bool special, bool unicode = false) {
  for (const HostCase& c : cases) {
    // A parse that returns true without storing a result leaves this text behind and fails the
    // comparison.
    std::string out = "unchanged";
    bool ok = ParseHost(c.input, &out, special, unicode);
    // A null expectation means failure, whereas "" means success with an empty host.
    if (c.expected == nullptr) {
      EXPECT_FALSE(ok) << "\"" << c.input << "\" gave \"" << out << "\"";
    } else {
      EXPECT_TRUE(ok) << "\"" << c.input << "\" failed";
      EXPECT_EQ(out, c.expected) << "host \"" << c.input << "\"";
    }
  }
}

}  // namespace

TEST(UrlHost, IPv6) {
  ExpectHosts(
      {
          {"[::]", "[::]"},
          {"[0:0:0:0:0:0:0:1]", "[::1]"},
          {"[0:0:1:0:0:0:0:0]", "[0:0:1::]"},
          {"[1:0:0:2:0:0:0:3]", "[1:0:0:2::3]"},
          {"[1:0:2:3:4:5:6:7]", "[1:0:2:3:4:5:6:7]"},
          {"[1:2:3:4:5:6:7:8]", "[1:2:3:4:5:6:7:8]"},
          {"[ABCD:0::1]", "[abcd::1]"},
          {"[1::]", "[1::]"},
          {"[1:2:3:4:5:6:7::]", "[1:2:3:4:5:6:7:0]"},
          {"[::ffff:1.2.3.4]", "[::ffff:102:304]"},
          {"[1:2:3:4:5:6:1.2.3.4]", "[1:2:3:4:5:6:102:304]"},
          {"[1:2:3:4:5:6:7:8:9]", nullptr},
          {"[1:2:3:4:5:6:7]", nullptr},
          {"[::1::]", nullptr},
          {"[:1]", nullptr},
          {"[1:]", nullptr},
          {"[12345::]", nullptr},
          {"[1:2:3:4:5:6:7:1.2.3.4]", nullptr},
          {"[::1.2.3]", nullptr},
          {"[::1.2.3.4.5]", nullptr},
          {"[::1.2.3.4x]", nullptr},
          {"[::01.2.3.4]", nullptr},
          {"[::1.2.3.256]", nullptr},
          {"[::.1.2.3]", nullptr},
          {"[::1 ]", nullptr},
          {"[]", nullptr},
          {"[::1", nullptr},
          {"[", nullptr},
      },
      true);
  // Brackets are IPv6 for non-special URLs too.
  ExpectHosts({{"[::1]", "[::1]"}, {"[x]", nullptr}}, false);
}

TEST(UrlHost, IPv4NumberForms) {
  ExpectHosts(
      {
          {"1.2.3.4", "1.2.3.4"},
          {"1.2.3", "1.2.0.3"},
          {"1.16777215", "1.255.255.255"},
          {"0x7f.1", "127.0.0.1"},
          {"0X7F.0.0.1", "127.0.0.1"},
          {"4294967295", "255.255.255.255"},
          {"0xffffffff", "255.255.255.255"},
          {"010.0.0.1", "8.0.0.1"},
          {"0", "0.0.0.0"},
          {"0x", "0.0.0.0"},
          {"0x.1", "0.0.0.1"},
          {"1.2.3.4.", "1.2.3.4"},
          {"1.", "0.0.0.1"},
          {"1.2.3.256", nullptr},
          {"256.1", nullptr},
          {"1.16777216", nullptr},
          {"256.256", nullptr},
          {"4294967296", nullptr},
          {"99999999999999999999999", nullptr},
          // Not numbers of their base: domains.
          {"1.2.3.08", "1.2.3.08"},
          {"1.2.3.4..", "1.2.3.4.."},
          {"1.2.3.4.5", "1.2.3.4.5"},
          {"0xg.1", "0xg.1"},
          {"1..2", "1..2"},
          {"1.2.3.4a", "1.2.3.4a"},
      },
      true);
  // Non-special hosts are opaque, whatever they look like.
  ExpectHosts({{"0x7f.1", "0x7f.1"}}, false);
}

TEST(UrlHost, OpaqueHosts) {
  // Opaque hosts keep their case and their percent signs; non-ASCII bytes and 0x7F are encoded,
  // and a space or URL delimiter fails the host.
  ExpectHosts(
      {
          {"a%b", "a%b"},
          {"A.B", "A.B"},
          {"a<b>^|", "a<b>^|"},
          {"\xc3\xb1", "%C3%B1"},
          {"a\x7f", "a%7F"},
          {"a b", nullptr},
          {"a#b", nullptr},
          {"a/b", nullptr},
          {"a:b", nullptr},
          {"a?b", nullptr},
          {"a@b", nullptr},
          {"a\\b", nullptr},
          {"a]", nullptr},
          {"", ""},
      },
      false);
}

TEST(UrlHost, Domains) {
  // Percent-decoding comes before the IDNA mapping and the check for forbidden characters: %41
  // ends as "a", while a%25b turns into a%b and fails on the "%".
  ExpectHosts(
      {
          {"EXAMPLE.com", "example.com"},
          {"%41.test", "a.test"},
          {"a%25b", nullptr},
          {"a%2Fb", nullptr},
          {"a b", nullptr},
          {"a\xc2\xa0"
           "b",
           nullptr},  // a no-break space maps to a space
          {"\xc3\xb1.test", "xn--ida.test"},
          {"\xc3\x91.TEST", "xn--ida.test"},
          {"xn--ida.test", "xn--ida.test"},
          {"a_b.test", "a_b.test"},
          {"a<b", "a<b"},
          {"\xef\xbc\xa1.test", "a.test"},  // a full-width letter
          {"%C3%B1", "xn--ida"},
          {"", ""},
      },
      true);
  ExpectHosts({{"xn--ida.test", "\xc3\xb1.test"}, {"EXAMPLE.com", "example.com"}}, true, true);
}

// Plain ASCII names skip ICU; their result must be what ICU gives.
TEST(UrlHost, PlainNamesMatchIdna) {
  // The names sit near the edges of the plain case: empty labels, outer hyphens, "xn--" at the
  // start of a label and inside one, and a last part that looks like a hex number but is not,
  // since a name read as IPv4 would not match ICU's answer.
  for (const char* name :
       {"example.com", "Example.COM", "a_b.c", "-a-.b", "ab--cd.e", "a..b", "x.", ".", "a-",
        "xn--ida.test", "XN--IDA.test", "axn--b.c", "a.xn--ida", "0.0.0.0x1g"}) {
    zelk::MaybeStackBuffer<char> buf;
    std::string expected;
    if (zelk::i18n::ToASCII(&buf, name, std::strlen(name)) >= 0) {
      expected.assign(buf.out(), buf.length());
    }
    std::string out;
    bool ok = ParseHost(name, &out, true);
    if (expected.empty()) {
      EXPECT_FALSE(ok) << name;
    } else {
      EXPECT_TRUE(ok) << name;
      EXPECT_EQ(out, expected) << name;
    }
  }
}

TEST(UrlHost, HostObjectSerialisesOnce) {
  zelk::url::URLHost host;
  host.ParseHost("[::1]", 5, true);
  EXPECT_EQ(host.type(), zelk::url::H_IPV6);
  EXPECT_EQ(host.ToStringMove(), "[::1]");
  // ToStringMove() gives the value away and leaves the host marked as failed, so the type has to
  // be read before it.
  EXPECT_EQ(host.type(), zelk::url::H_FAILED);
  zelk::url::URLHost v4;
  v4.ParseHost("1.2.3.4", 7, true);
  EXPECT_EQ(v4.type(), zelk::url::H_IPV4);
  zelk::url::URLHost empty;
  empty.ParseHost("", 0, true);
  // The object stays failed for empty input, although the free ParseHost() accepts "" in the
  // tables above.
  EXPECT_TRUE(empty.ParsingFailed());
}

TEST(I18n, IdnaModes) {
  using IDNABuffer = zelk::MaybeStackBuffer<char>;
  // One character more than the 63 that DNS allows in a label; of the three modes only the strict
  // one rejects it.
  const std::string label64(64, 'a');
  const std::string name = label64 + ".test";
  for (auto mode : {zelk::i18n::IDNA_DEFAULT, zelk::i18n::IDNA_LENIENT}) {
    IDNABuffer buf;
    EXPECT_EQ(zelk::i18n::ToASCII(&buf, name.data(), name.size(), mode),
              static_cast<int32_t>(name.size()));
  }
  IDNABuffer strict;
  EXPECT_EQ(zelk::i18n::ToASCII(&strict, name.data(), name.size(), zelk::i18n::IDNA_STRICT), -1);
  EXPECT_EQ(strict.length(), 0u);

  // A disallowed character fails the default mode but not the lenient one.
  const char* bad =
      "a\xe2\x80\x8d"
      "b";  // a zero width joiner between letters
  IDNABuffer def;
  EXPECT_EQ(zelk::i18n::ToASCII(&def, bad, std::strlen(bad), zelk::i18n::IDNA_DEFAULT), -1);
  IDNABuffer lenient;
  EXPECT_GE(zelk::i18n::ToASCII(&lenient, bad, std::strlen(bad), zelk::i18n::IDNA_LENIENT), 0);

  IDNABuffer uni;
  ASSERT_GE(zelk::i18n::ToUnicode(&uni, "xn--maana-pta.test", 18), 0);
  EXPECT_EQ(std::string(uni.out(), uni.length()),
            "ma\xc3\xb1"
            "ana.test");
}

TEST(I18n, LongNamesGrowTheBuffer) {
  std::string name;
  for (int i = 0; i < 80; i++)
    name +=
        "\xc3\xb1"
        "abcdefghij.";
  zelk::MaybeStackBuffer<char> buf;
  int32_t length = zelk::i18n::ToASCII(&buf, name.data(), name.size());
  // Each label becomes "xn--abcdefghij-", at least one more character and a dot, so 80 of them
  // take 1,360 characters or more. The length is asserted first because the next check needs a
  // result that outgrows the inline storage.
  ASSERT_GT(length, 1024);
  EXPECT_TRUE(buf.IsAllocated());
  EXPECT_EQ(std::string(buf.out(), 15), "xn--abcdefghij-");
}
