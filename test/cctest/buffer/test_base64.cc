// Base64: sizes, lenient decoding (white space, URL-safe digits, "=" ends decoding), both
// character widths, and round trips through the encoder.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "buffer/base64.h"

namespace {

std::string Decode(const std::string& text) {
  std::string out(zelk::base64_decoded_size(text.data(), text.size()), '\0');
  out.resize(zelk::base64_decode(&out[0], out.size(), text.data(), text.size()));
  return out;
}

TEST(Base64, DecodesLeniently) {
  struct Case {
    const char* text;
    const char* bytes;
  } cases[] = {
      {"aGk=", "hi"},
      {"aG k=", "hi"},
      {"aGk", "hi"},
      {"aG=k", "h"},
      {"a", ""},
      {"", ""},
      {"aGVsbG8=", "hello"},
      {"aGVs\nbG8", "hello"},
      {"!!aGVsbG8", "hello"},
      {"aGVsbG8=trailing", "hello"},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.text), c.bytes) << c.text;
  // The URL-safe digits decode like "+" and "/".
  EXPECT_EQ(Decode("a-_b"), Decode("a+/b"));
}

// Text long enough to be decoded sixteen digits at a time: every digit of both alphabets, and a
// character that is no digit at each place of a block, which decoding skips.
TEST(Base64, DecodesLongTextLeniently) {
  std::string bytes;
  for (int i = 0; i < 96; i++) bytes += static_cast<char>(i * 8 + i / 32);  // all 64 digits
  std::string text(zelk::base64_encoded_size(bytes.size()), '\0');
  zelk::base64_encode(bytes.data(), bytes.size(), &text[0], text.size());
  ASSERT_EQ(Decode(text), bytes);
  std::string url = text;
  for (char& c : url) c = c == '+' ? '-' : c == '/' ? '_' : c;
  EXPECT_EQ(Decode(url), bytes);
  for (const char* extra : {"\n", " ", "*", ".", ":", "@", "[", "`", "{", "\x7f", "\x80", "\xff"}) {
    for (size_t at = 0; at <= 40; at++) {
      std::string spaced = text;
      spaced.insert(at, extra);
      ASSERT_EQ(Decode(spaced), bytes) << static_cast<int>(extra[0]) << " at " << at;
    }
  }
}

TEST(Base64, DecodedSizes) {
  struct Case {
    const char* text;
    size_t size;
  } cases[] = {{"aGk=", 2}, {"aGk", 2}, {"a", 0}, {"aGkx1", 4}, {"====", 1}, {"", 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(zelk::base64_decoded_size(c.text, strlen(c.text)), c.size) << c.text;
  }
  EXPECT_EQ(Decode("aGkx1").size(), 3u);
}

TEST(Base64, DecodesTwoByteUnitsByTheirLowByte) {
  // U+0141 reads as "A", as the byte tables are indexed by the low 8 bits.
  const uint16_t text[] = {'Q', 0x0141, '=', '='};
  char out[4];
  EXPECT_EQ(zelk::base64_decode(out, sizeof(out), text, 4), 1u);
  EXPECT_EQ(out[0], '@');
}

TEST(Base64, NeverWritesPastTheDestination) {
  const std::string text = "aGVsbG8gd29ybGQ=";
  for (size_t room = 0; room <= 11; room++) {
    std::string out(room + 4, '#');
    const size_t n = zelk::base64_decode(&out[0], room, text.data(), text.size());
    EXPECT_EQ(n, room) << room;
    EXPECT_EQ(out.substr(room), "####") << room;
    EXPECT_EQ(out.substr(0, n), std::string("hello world").substr(0, n));
  }
}

TEST(Base64, EncodeRoundTrip) {
  EXPECT_EQ(zelk::base64_encoded_size(0), 0u);
  std::mt19937 rng(7);
  for (size_t len = 0; len < 70; len++) {
    std::string bytes(len, '\0');
    for (auto& b : bytes) b = static_cast<char>(rng());
    std::string text(zelk::base64_encoded_size(len), '\0');
    ASSERT_EQ(zelk::base64_encode(bytes.data(), len, &text[0], text.size()), text.size());
    ASSERT_EQ(Decode(text), bytes) << len;
  }
  // Every length across a few sixteen-digit blocks, against the encoding worked out six bits
  // at a time (the decoder would also take digits of the URL-safe alphabet).
  const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t len = 0; len < 100; len++) {
    std::string bytes(len, '\0');
    for (auto& b : bytes) b = static_cast<char>(rng());
    std::string expected;
    for (size_t bit = 0; bit < len * 8; bit += 6) {
      unsigned value = 0;
      for (size_t k = bit; k < bit + 6; k++) {
        const unsigned b =
            k < len * 8 ? (static_cast<uint8_t>(bytes[k / 8]) >> (7 - k % 8)) & 1 : 0;
        value = value << 1 | b;
      }
      expected += kDigits[value];
    }
    while (expected.size() % 4 != 0) expected += '=';
    std::string text(zelk::base64_encoded_size(len), '\0');
    text.resize(zelk::base64_encode(bytes.data(), len, &text[0], text.size()));
    ASSERT_EQ(text, expected) << len;
  }
  char out[8];
  EXPECT_EQ(std::string(out, zelk::base64_encode("h", 1, out, 8)), "aA==");
  EXPECT_EQ(std::string(out, zelk::base64_encode("hi", 2, out, 8)), "aGk=");
}

}  // namespace
