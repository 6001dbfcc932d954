// Strings to bytes and back in each encoding.
#include <cstring>
#include <string>
#include <vector>

#include "buffer/buffer.h"
#include "buffer/string_bytes.h"
#include "core/env_fixture.h"

using v8::Local;
using v8::String;
using v8::Value;
using zelk::StringBytes;

namespace {

// Converts strings to bytes with StringBytes::Write and bytes to strings with StringBytes::Encode,
// and compares the results exactly, encoding by encoding. The fixture's helpers carry most of the
// tests: Str and Str16 make the input, Written and Decoded run one conversion and check its limits
// on the way, and SizeOf asks for the space to reserve. Later tests look at how long results are
// stored and at how an oversized input is reported.
class StringBytesTest : public EnvironmentTest {
 protected:
  Local<String> Str(const char* utf8) {
    return String::NewFromUtf8(isolate_, utf8, v8::NewStringType::kNormal).ToLocalChecked();
  }
  // Takes raw UTF-16 units with an explicit length, so a test can build lone surrogates, which
  // valid UTF-8 can't express.
  Local<String> Str16(const std::u16string& units) {
    return String::NewFromTwoByte(isolate_, reinterpret_cast<const uint16_t*>(units.data()),
                                  v8::NewStringType::kNormal, static_cast<int>(units.size()))
        .ToLocalChecked();
  }
  // The bytes Write produces with `room` bytes of space.
  std::string Written(Local<String> str, zelk::encoding enc, size_t room, int* chars = nullptr) {
    // One byte more than Write is told about, set to 0x7f as a guard; a write past the room would
    // change it.
    std::vector<char> buf(room + 1, '\x7f');
    const size_t n = StringBytes::Write(isolate_, buf.data(), room, str, enc, chars);
    EXPECT_LE(n, room);
    EXPECT_EQ(buf[room], '\x7f');  // Never past the room.
    return std::string(buf.data(), n);
  }
  // Suits only encodings that give a string, since the result is cast to one. A failed Encode ends
  // the test process at ToLocalChecked.
  std::u16string Decoded(const char* bytes, size_t len, zelk::encoding enc) {
    Local<Value> error;
    Local<Value> value = StringBytes::Encode(isolate_, bytes, len, enc, &error).ToLocalChecked();
    EXPECT_TRUE(error.IsEmpty());
    Local<String> str = value.As<String>();
    std::u16string out(str->Length(), u'\0');
    // The target holds exactly Length() units, so Write must not add a terminator.
    str->Write(isolate_, reinterpret_cast<uint16_t*>(&out[0]), 0, -1, String::NO_NULL_TERMINATION);
    return out;
  }
  size_t SizeOf(const char* text, zelk::encoding enc) {
    return StringBytes::Size(isolate_, Str(text), enc).FromJust();
  }
};

// Names match in any letter case but only as a whole: "latin", "latin1x" and "utf8 " with its
// trailing space all fall back to the default passed in, and so does "utf16", although "utf-16LE"
// is known.
TEST(ParseEncodingTest, NamesAndDefaults) {
  using zelk::ParseEncoding;
  const struct {
    const char* name;
    zelk::encoding expected;
  } cases[] = {{"UTF-8", zelk::UTF8},    {"utf8", zelk::UTF8},     {"Utf16LE", zelk::UCS2},
               {"utf-16LE", zelk::UCS2}, {"ucs-2", zelk::UCS2},    {"BINARY", zelk::LATIN1},
               {"latin1", zelk::LATIN1}, {"Hex", zelk::HEX},       {"buffer", zelk::BUFFER},
               {"ascii", zelk::ASCII},   {"base64", zelk::BASE64}, {"utf16", zelk::BUFFER},
               {"latin", zelk::BUFFER},  {"", zelk::BUFFER},       {"latin1x", zelk::BUFFER},
               {"utf8 ", zelk::BUFFER}};
  for (const auto& c : cases) {
    EXPECT_EQ(ParseEncoding(c.name, zelk::BUFFER), c.expected) << c.name;
  }
}

TEST_F(StringBytesTest, Utf8WritesWholeCharactersAndReplacesLoneSurrogates) {
  int chars = -1;
  // The character needs two bytes and only one is free, so nothing is written and the count
  // becomes 0; starting at -1 proves that Write sets it.
  EXPECT_EQ(Written(Str("\xc3\xa9"), zelk::UTF8, 1, &chars), "");
  EXPECT_EQ(chars, 0);
  EXPECT_EQ(Written(Str("\xc3\xa9"), zelk::UTF8, 2, &chars), "\xc3\xa9");
  EXPECT_EQ(chars, 1);
  EXPECT_EQ(Written(Str16(u"a\xd800"), zelk::UTF8, 10), "a\xef\xbf\xbd");
  EXPECT_EQ(SizeOf("\xc3\xa9x", zelk::UTF8), 3u);
}

TEST_F(StringBytesTest, Ucs2WritesAtEvenAndOddAddresses) {
  // Three bytes hold one whole unit; the odd byte stays unused.
  EXPECT_EQ(Written(Str("AB"), zelk::UCS2, 3), std::string("A\0", 2));
  alignas(4) char storage[8];
  memset(storage, 0x7f, sizeof(storage));
  int chars = -1;
  // storage is aligned to 4, so storage + 1 is certainly an odd address, which a direct two-byte
  // store may not handle.
  const size_t n = StringBytes::Write(isolate_, storage + 1, 4, Str("AB"), zelk::UCS2, &chars);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(chars, 2);
  // Checks 1 + 4 + 1 bytes: the written text and the untouched guard on either side. The literal
  // is split because "\x7fA" would be read as one longer hex escape.
  EXPECT_EQ(std::string(storage, 6), std::string("\x7f"
                                                 "A\0B\0\x7f",
                                                 6));
  // Lone surrogates pass through as they are.
  EXPECT_EQ(Written(Str16(u"\xdc00"), zelk::UCS2, 2), std::string("\x00\xdc", 2));
}

// Digits are taken in pairs. The unpaired "c" of "abc" is dropped, and "12zz34" yields only 0x12,
// as decoding does not resume after a bad pair. IsValidString refuses "abc" as hex for its odd
// length.
TEST_F(StringBytesTest, HexStopsAtTheFirstBadPair) {
  const struct {
    const char* text;
    std::string bytes;
  } cases[] = {{"abc", "\xab"}, {"zz12", ""}, {"12zz34", "\x12"}, {"ABcd", "\xab\xcd"}};
  for (const auto& c : cases) EXPECT_EQ(Written(Str(c.text), zelk::HEX, 8), c.bytes) << c.text;
  EXPECT_FALSE(StringBytes::IsValidString(Str("abc"), zelk::HEX));
  EXPECT_TRUE(StringBytes::IsValidString(Str("abc"), zelk::UTF8));
}

TEST_F(StringBytesTest, Base64SkipsNonDigitsAndStopsAtPadding) {
  // "a-_b" has the digit values 26, 62, 63 and 27, whose 24 bits regroup into 0x6b ('k'), 0xef and
  // 0xdb. A single digit carries six bits, too few for a byte, so "a" gives nothing.
  const struct {
    const char* text;
    std::string bytes;
  } cases[] = {{"aGk=", "hi"}, {"aG k=", "hi"},       {"aGk", "hi"}, {"aG\nk", "hi"},
               {"aG=k", "h"},  {"a-_b", "k\xef\xdb"}, {"a", ""}};
  for (const auto& c : cases) {
    EXPECT_EQ(Written(Str(c.text), zelk::BASE64, 8), c.bytes) << c.text;
  }
  // Two-byte strings are read by the low 8 bits of each unit.
  EXPECT_EQ(Written(Str16(u"aGk\u0100"), zelk::BASE64, 8), "hi");
  EXPECT_EQ(SizeOf("aGk=", zelk::BASE64), 2u);
  EXPECT_EQ(SizeOf("aGk", zelk::BASE64), 2u);
  EXPECT_EQ(SizeOf("a", zelk::BASE64), 0u);
  // The size is room to reserve, not the exact result: five digits ask for 4 bytes and decode to
  // 3.
  EXPECT_EQ(SizeOf("aGkx1", zelk::BASE64), 4u);
  EXPECT_EQ(Written(Str("aGkx1"), zelk::BASE64, 8).size(), 3u);
}

TEST_F(StringBytesTest, DecodesBytesInEachEncoding) {
  // ASCII decoding clears the top bit, so 0x80 becomes U+0000; the expected string needs its
  // explicit length to keep that zero.
  EXPECT_EQ(Decoded("\x80"
                    "A",
                    2, zelk::ASCII),
            std::u16string(u"\u0000A", 2));
  EXPECT_EQ(Decoded("\x80"
                    "A",
                    2, zelk::LATIN1),
            u"\u0080A");
  EXPECT_EQ(Decoded("a\xff"
                    "b",
                    3, zelk::UTF8),
            u"a\ufffdb");
  EXPECT_EQ(Decoded("\xab\x01", 2, zelk::HEX), u"ab01");
  EXPECT_EQ(Decoded("h", 1, zelk::BASE64), u"aA==");
  EXPECT_EQ(Decoded("hi", 2, zelk::BASE64), u"aGk=");
  EXPECT_EQ(Decoded("hi!", 3, zelk::BASE64), u"aGkh");
  // Two-byte decoding ignores a trailing odd byte, so three bytes give one unit, and the single
  // byte further down gives an empty string.
  EXPECT_EQ(Decoded("A\0B", 3, zelk::UCS2), u"A");
  alignas(4) char odd[4] = {0, 'C', 0, 0};
  EXPECT_EQ(Decoded(odd + 1, 2, zelk::UCS2), u"C");
  EXPECT_EQ(Decoded(odd + 1, 1, zelk::UCS2), u"");
  // Sixteen or more bytes take the word-at-a-time path of the ASCII test and clearing.
  std::string wide(40, 'x');
  // Index 35 lies well inside the long input, and 0xc1 without its top bit is 0x41, 'A'.
  wide[35] = '\xc1';
  std::u16string expected(40, u'x');
  expected[35] = u'A';
  EXPECT_EQ(Decoded(wide.data(), wide.size(), zelk::ASCII), expected);
}

// BUFFER differs from the other encodings here: even empty input must give a real Buffer of length
// 0, not an empty string.
TEST_F(StringBytesTest, EmptyInputGivesEmptyStringOrEmptyBuffer) {
  for (zelk::encoding enc :
       {zelk::ASCII, zelk::UTF8, zelk::BASE64, zelk::UCS2, zelk::LATIN1, zelk::HEX}) {
    EXPECT_EQ(Decoded("", 0, enc), u"") << enc;
  }
  Local<Value> error;
  Local<Value> buf = StringBytes::Encode(isolate_, "", 0, zelk::BUFFER, &error).ToLocalChecked();
  ASSERT_TRUE(zelk::Buffer::HasInstance(buf));
  EXPECT_EQ(zelk::Buffer::Length(buf), 0u);
}

// Long results keep the block they were written into: two-byte text as an external string,
// one-byte text as a one-byte string that owns the block (this engine's external strings are
// two-byte, so an external one-byte string would be a widened copy).
TEST_F(StringBytesTest, LongResultsAreNotCopiedAgain) {
  // The two lengths sit on either side of the limit: 1031912 units are still an ordinary string,
  // 1031913 become external. The input has len * 2 bytes so that the two-byte decoding also yields
  // len units.
  for (size_t len : {size_t{1031912}, size_t{1031913}}) {
    std::string bytes(len * 2, '\xe9');
    Local<Value> error;
    Local<String> latin1 = StringBytes::Encode(isolate_, bytes.data(), len, zelk::LATIN1, &error)
                               .ToLocalChecked()
                               .As<String>();
    EXPECT_EQ(static_cast<size_t>(latin1->Length()), len);
    EXPECT_TRUE(latin1->IsOneByte()) << len;
    EXPECT_FALSE(latin1->IsExternal()) << len;
    Local<String> hex = StringBytes::Encode(isolate_, bytes.data(), len / 2, zelk::HEX, &error)
                            .ToLocalChecked()
                            .As<String>();
    EXPECT_TRUE(hex->IsOneByte()) << len;
    Local<String> ucs2 = StringBytes::Encode(isolate_, bytes.data(), len * 2, zelk::UCS2, &error)
                             .ToLocalChecked()
                             .As<String>();
    EXPECT_EQ(static_cast<size_t>(ucs2->Length()), len);
    EXPECT_EQ(ucs2->IsExternal(), len > 1031912) << len;
  }
}

// The length is one above the 0x7fffffff limit while the data is an empty literal, so Encode has
// to refuse before it reads any input. The failure arrives as an empty result plus an error object
// in the out parameter, whose code and message are checked here.
TEST_F(StringBytesTest, TooLargeInputIsAnErrorNotAString) {
  Local<Value> error;
  v8::MaybeLocal<Value> result =
      StringBytes::Encode(isolate_, "", size_t{0x80000000}, zelk::LATIN1, &error);
  EXPECT_TRUE(result.IsEmpty());
  ASSERT_FALSE(error.IsEmpty());
  Local<v8::Object> err = error.As<v8::Object>();
  Local<Value> code = err->Get(context(), Str("code")).ToLocalChecked();
  EXPECT_EQ(zelk::Utf8Value(isolate_, code).ToString(), "ERR_BUFFER_TOO_LARGE");
  Local<Value> message = err->Get(context(), Str("message")).ToLocalChecked();
  EXPECT_EQ(zelk::Utf8Value(isolate_, message).ToString(),
            "Cannot create a Buffer larger than 0x7fffffff bytes");
}

}  // namespace
