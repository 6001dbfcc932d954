// Substring search: both directions, both character widths, and the escalation from the naive
// scan through Horspool to Boyer-Moore, checked against a brute-force reference.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "buffer/string_search.h"

namespace {

// Finds a needle by comparing it at every allowed position, slowly but plainly, as the yardstick
// for zelk::SearchString. Both follow the same contract: the result is the index of the first
// match at or after start going forward, or the last one at or before start going backward, and
// the haystack's length when there is none. The tests begin with fixed cases, go on to inputs that
// strain the search, and end with random ones compared against this function.
template <typename Char>
size_t Reference(const std::vector<Char>& h, const std::vector<Char>& n, size_t start, bool fwd) {
  // Without this check the unsigned subtraction below would wrap around.
  if (h.size() < n.size()) return h.size();
  const size_t last = h.size() - n.size();
  auto match_at = [&](size_t i) { return std::equal(n.begin(), n.end(), h.begin() + i); };
  if (fwd) {
    for (size_t i = start; i <= last; i++)
      if (match_at(i)) return i;
  } else {
    // Begins one too high because the condition decrements before the body runs; this way index 0
    // is tried and the unsigned counter still ends the loop.
    for (size_t i = std::min(start, last) + 1; i-- > 0;)
      if (match_at(i)) return i;
  }
  return h.size();
}

size_t Find(const std::string& h, const std::string& n, size_t start, bool fwd) {
  return zelk::SearchString(reinterpret_cast<const uint8_t*>(h.data()), h.size(),
                            reinterpret_cast<const uint8_t*>(n.data()), n.size(), start, fwd);
}

// A backward start limits where a match begins, not where it ends: "abc" in "abcabc" is found at 3
// from 3, but at 0 from 2. A start of 100 is clamped to the last possible position, 4 - 2 = 2.
TEST(StringSearch, SmallCases) {
  struct Case {
    const char* haystack;
    const char* needle;
    size_t start;
    bool forward;
    size_t expected;
  } cases[] = {
      {"aaaa", "aa", 1, true, 1},       {"aaaa", "aa", 1, false, 1},
      {"aaaa", "aa", 0, false, 0},      {"aaaa", "aa", 100, false, 2},
      {"ab", "abc", 0, true, 2},        {"ab", "abc", 5, false, 2},
      {"hello world", "o", 5, true, 7}, {"hello world", "o", 6, false, 4},
      {"abcabc", "cab", 0, true, 2},    {"abcabc", "abc", 2, false, 0},
      {"abcabc", "abc", 3, false, 3},   {"xyz", "q", 0, true, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Find(c.haystack, c.needle, c.start, c.forward), c.expected)
        << c.haystack << " / " << c.needle << " from " << c.start << (c.forward ? " fwd" : " bwd");
  }
}

// Both units hold the bytes 0x41 and 0x01 in opposite order, so a bytewise scan also hits inside
// unit 0. The result counts units, not bytes.
TEST(StringSearch, Utf16SkipsMatchesInTheWrongHalfOfAUnit) {
  const uint16_t haystack[] = {0x4101, 0x0141};
  const uint16_t needle[] = {0x0141};
  EXPECT_EQ(zelk::SearchString(haystack, 2, needle, 1, 0, true), 1u);
  EXPECT_EQ(zelk::SearchString(haystack, 2, needle, 1, 1, false), 1u);
}

TEST(StringSearch, LongNeedleOnlyPartlyPreprocessed) {
  std::string needle;
  for (int i = 0; i < 300; i++) needle += static_cast<char>('a' + (i * 7) % 26);
  // The needle contains 'q' as well, so the filler matches it in places without ever matching it
  // whole.
  const std::string haystack = std::string(5000, 'q') + needle;
  EXPECT_EQ(Find(haystack, needle, 0, true), 5000u);
  EXPECT_EQ(Find(haystack, needle, haystack.size(), false), 5000u);
}

TEST(StringSearch, RepetitiveInputEscalatesAndStaysCorrect) {
  // Eight identical characters in a run of the same character with one difference near the
  // end: the naive scan gives up, Horspool gives up, Boyer-Moore finishes.
  std::string haystack(20000, 'a');
  haystack[19990] = 'b';
  const std::string needle = "aaaaaaab";
  // The 'b' is the needle's last character here, so the match starts at 19990 - 7 = 19983; in the
  // next search it is the first, so the match starts at 19990 itself.
  EXPECT_EQ(Find(haystack, needle, 0, true), 19983u);
  EXPECT_EQ(Find(haystack, "baaaaaaa", haystack.size(), false), 19990u);
}

TEST(StringSearch, MatchesReferenceOnRandomInputs) {
  // Small alphabets make partial matches frequent, so every strategy and shift rule is hit.
  std::mt19937 rng(1234);
  for (int round = 0; round < 3000; round++) {
    const int alphabet = 2 + round % 3;
    const size_t hlen = 1 + rng() % 600;
    // One round in ten allows needles of up to 320 characters. The needle may be longer than the
    // haystack, in which case both searches must report hlen.
    const size_t nlen = 1 + rng() % (round % 10 == 0 ? 320 : 24);
    std::vector<uint8_t> h(hlen), n(nlen);
    for (auto& c : h) c = 'a' + rng() % alphabet;
    for (auto& c : n) c = 'a' + rng() % alphabet;
    // In about half the rounds where it fits, the needle is planted, since long random needles
    // would hardly ever match.
    if (nlen <= hlen && rng() % 2) {
      const size_t at = rng() % (hlen - nlen + 1);
      std::copy(n.begin(), n.end(), h.begin() + at);
    }
    // Reaches up to hlen + 1, so starts at and past the end are covered.
    const size_t start = rng() % (hlen + 2);
    for (bool fwd : {true, false}) {
      ASSERT_EQ(zelk::SearchString(h.data(), hlen, n.data(), nlen, start, fwd),
                Reference(h, n, start, fwd))
          << "round " << round << (fwd ? " fwd" : " bwd");
    }
    std::vector<uint16_t> h16(h.begin(), h.end()), n16(n.begin(), n.end());
    // Odd characters get a high byte of 1: 'a' (0x61) becomes 0x161 while 'b' stays 0x62. The
    // needle gets the same mapping, so matches stay where they were.
    for (auto& c : h16) c = static_cast<uint16_t>(c | ((c & 1) << 8));
    for (auto& c : n16) c = static_cast<uint16_t>(c | ((c & 1) << 8));
    ASSERT_EQ(zelk::SearchString(h16.data(), hlen, n16.data(), nlen, start, true),
              Reference(h16, n16, start, true))
        << "round " << round << " utf16";
  }
}

}  // namespace
