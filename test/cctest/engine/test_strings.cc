// Strings: creation from each encoding, copies out in UTF-8/UTF-16/Latin-1, and external
// resources.
#include <algorithm>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "engine_fixture.h"

namespace {

using engine_test::EngineTest;

class Strings : public EngineTest {
 protected:
  v8::Local<v8::String> Utf8String(const std::string& bytes) {
    return v8::String::NewFromUtf8(isolate_, bytes.data(), v8::NewStringType::kNormal,
                                   static_cast<int>(bytes.size()))
        .ToLocalChecked();
  }
  std::vector<uint16_t> Units(v8::Local<v8::String> s) {
    std::vector<uint16_t> out(s->Length());
    s->Write(out.data(), 0, s->Length(), v8::String::NO_NULL_TERMINATION);
    return out;
  }
  std::string WriteUtf8(v8::Local<v8::String> s) {
    std::string out(s->Utf8Length(), '\0');
    int n = s->WriteUtf8(&out[0], static_cast<int>(out.size()), nullptr,
                         v8::String::NO_NULL_TERMINATION);
    out.resize(n);
    return out;
  }
};

TEST_F(Strings, Utf8RoundTrips) {
  struct Case {
    std::string in;
    std::vector<uint16_t> units;
    std::string out;
  } cases[] = {
      {"plain ascii", {'p', 'l', 'a', 'i', 'n', ' ', 'a', 's', 'c', 'i', 'i'}, "plain ascii"},
      {"caf\xc3\xa9", {'c', 'a', 'f', 0xe9}, "caf\xc3\xa9"},
      {"\xe2\x82\xac", {0x20ac}, "\xe2\x82\xac"},
      {"\xf0\x9f\x98\x80", {0xd83d, 0xde00}, "\xf0\x9f\x98\x80"},
      // Invalid input becomes U+FFFD.
      {"a\xff"
       "b",
       {'a', 0xfffd, 'b'},
       "a\xef\xbf\xbd"
       "b"},
      {"\xc3", {0xfffd}, "\xef\xbf\xbd"},
      {"x\xed\xa0\x80", {'x', 0xfffd, 0xfffd, 0xfffd}, "x\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      // A character cut short gives one U+FFFD, at the end of the text as in its middle.
      {"a\xe2\x82", {'a', 0xfffd}, "a\xef\xbf\xbd"},
      {"\xf0\x9f\x98", {0xfffd}, "\xef\xbf\xbd"},
      {"\xf0\x9f\x98"
       "b",
       {0xfffd, 'b'},
       "\xef\xbf\xbd"
       "b"},
      {"\xe0\x80", {0xfffd, 0xfffd}, "\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xf4\x90", {0xfffd, 0xfffd}, "\xef\xbf\xbd\xef\xbf\xbd"},
      {std::string("nul\0in", 6), {'n', 'u', 'l', 0, 'i', 'n'}, std::string("nul\0in", 6)},
      // The ends of each sequence length, and a sequence broken in the middle of the text.
      {"\xc2\x80\xdf\xbf", {0x80, 0x7ff}, "\xc2\x80\xdf\xbf"},
      {"\xe0\xa0\x80\xef\xbf\xbf", {0x800, 0xffff}, "\xe0\xa0\x80\xef\xbf\xbf"},
      {"\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",
       {0xd800, 0xdc00, 0xdbff, 0xdfff},
       "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"},
      {"\xe2(\xa1", {0xfffd, '(', 0xfffd}, "\xef\xbf\xbd(\xef\xbf\xbd"},
      {"\xc0\x80", {0xfffd, 0xfffd}, "\xef\xbf\xbd\xef\xbf\xbd"},
  };
  // Long text takes the copy that checks for ASCII as it goes.
  std::string long_ascii(300, 'a');
  std::string long_mixed = long_ascii + "\xc3\xa9";
  std::vector<uint16_t> long_units(300, 'a');
  std::vector<uint16_t> mixed_units = long_units;
  mixed_units.push_back(0xe9);
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.push_back({long_ascii, long_units, long_ascii});
  all.push_back({long_mixed, mixed_units, long_mixed});
  // Each case again inside long text, which is decoded into the string's own buffer (ASCII
  // runs and mixed blocks sixteen bytes at a time) or, when ill-formed, by the replacing
  // decoder: at each place of a block, with text after it and at the very end.
  for (const Case& c : cases) {
    for (size_t prefix = 300; prefix < 332; prefix++) {
      for (const std::string tail : {"tail", ""}) {
        Case in_long{std::string(prefix, 'a') + c.in + tail, std::vector<uint16_t>(prefix, 'a'),
                     std::string(prefix, 'a') + c.out + tail};
        in_long.units.insert(in_long.units.end(), c.units.begin(), c.units.end());
        in_long.units.insert(in_long.units.end(), tail.begin(), tail.end());
        all.push_back(in_long);
      }
    }
  }
  // Long text of three-byte characters: a third as many units as bytes.
  std::string euros;
  for (int i = 0; i < 200; i++) euros += "\xe2\x82\xac";
  all.push_back({euros, std::vector<uint16_t>(200, 0x20ac), euros});
  // Non-ASCII text up to 255 bytes is decoded on the stack: a pair at its last bytes.
  for (size_t ascii : {251, 252}) {
    std::string text = std::string(ascii, 'a') + "\xf0\x9f\x98\x80";
    std::vector<uint16_t> units(ascii, 'a');
    units.insert(units.end(), {0xd83d, 0xde00});
    all.push_back({text, units, text});
  }
  for (const Case& c : all) {
    v8::Local<v8::String> s = Utf8String(c.in);
    EXPECT_EQ(Units(s), c.units) << c.in;
    EXPECT_EQ(s->Utf8Length(), static_cast<int>(c.out.size())) << c.in;
    EXPECT_EQ(WriteUtf8(s), c.out) << c.in;
  }
}

// One-byte text is counted in blocks: every length across a few blocks, with no character above
// 0x7f, one at each place, and all of them above.
TEST_F(Strings, Utf8LengthOfOneByteTextCountsEveryHighCharacter) {
  for (size_t length = 0; length <= 150; length++) {
    std::vector<uint8_t> text(length, 'a');
    for (size_t high = 0; high <= length; high++) {
      if (high < length) text[high] = 0xe9;
      v8::Local<v8::String> s =
          v8::String::NewFromOneByte(isolate_, text.data(), v8::NewStringType::kNormal,
                                     static_cast<int>(length))
              .ToLocalChecked();
      EXPECT_EQ(s->Utf8Length(), static_cast<int>(length + (high < length))) << length << high;
      if (high < length) text[high] = 'a';
    }
    std::vector<uint8_t> all(length, 0xff);
    v8::Local<v8::String> s =
        v8::String::NewFromOneByte(isolate_, all.data(), v8::NewStringType::kNormal,
                                   static_cast<int>(length))
            .ToLocalChecked();
    EXPECT_EQ(s->Utf8Length(), static_cast<int>(2 * length)) << length;
  }
}

TEST_F(Strings, LoneSurrogatesWriteAsReplacementCharacter) {
  const uint16_t lone[] = {'a', 0xd800, 'b', 0xdc00};
  v8::Local<v8::String> s =
      v8::String::NewFromTwoByte(isolate_, lone, v8::NewStringType::kNormal, 4).ToLocalChecked();
  EXPECT_EQ(s->Utf8Length(), 8);
  EXPECT_EQ(WriteUtf8(s),
            "a\xef\xbf\xbd"
            "b\xef\xbf\xbd");
}

TEST_F(Strings, WriteUtf8StopsAtWholeCharacters) {
  v8::Local<v8::String> s = Utf8String("ab\xe2\x82\xac\xc3\xa9");  // a b € é
  char buf[16];
  int nchars = -1;
  memset(buf, 'X', sizeof buf);
  int n = s->WriteUtf8(buf, 4, &nchars, v8::String::NO_NULL_TERMINATION);
  EXPECT_EQ(n, 2);  // the euro sign needs three bytes
  EXPECT_EQ(nchars, 2);
  EXPECT_EQ(buf[2], 'X');
  n = s->WriteUtf8(buf, 16, &nchars);
  EXPECT_EQ(n, 8);  // 7 bytes and the terminator
  EXPECT_EQ(nchars, 4);
  EXPECT_STREQ(buf, "ab\xe2\x82\xac\xc3\xa9");
  // Latin-1 storage: the two-byte é must not be split either.
  v8::Local<v8::String> latin1 = Utf8String("a\xc3\xa9");
  EXPECT_TRUE(latin1->IsOneByte());
  EXPECT_EQ(latin1->WriteUtf8(buf, 2, &nchars, v8::String::NO_NULL_TERMINATION), 1);
  EXPECT_EQ(nchars, 1);
}

// UTF-8 of UTF-16 units the plain way: lone surrogates as U+FFFD. `ends` gets, for each
// character, the bytes and units up to its end.
std::string ReferenceUtf8(const std::vector<uint16_t>& units,
                          std::vector<std::pair<size_t, size_t>>* ends) {
  std::string out;
  for (size_t i = 0; i < units.size();) {
    uint32_t c = units[i++];
    if (c >= 0xD800 && c <= 0xDBFF && i < units.size() && units[i] >= 0xDC00 &&
        units[i] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i++] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
    ends->emplace_back(out.size(), i);
  }
  return out;
}

// Writes `s` into `capacity` bytes of `buf`: the whole characters that fit (by `ends`, from
// ReferenceUtf8), counted, and nothing past them changed, since callers write into the middle
// of buffers.
void CheckWriteIntoRoom(v8::Local<v8::String> s, const std::string& expected,
                        const std::vector<std::pair<size_t, size_t>>& ends, size_t capacity,
                        std::vector<char>* buf, const std::string& label) {
  std::fill(buf->begin(), buf->end(), '\x7f');
  int nchars = -1;
  const int n = s->WriteUtf8(buf->data(), static_cast<int>(capacity), &nchars,
                             v8::String::NO_NULL_TERMINATION);
  size_t bytes = 0, consumed = 0;
  for (const auto& end : ends) {
    if (end.first > capacity) break;
    bytes = end.first;
    consumed = end.second;
  }
  ASSERT_EQ(n, static_cast<int>(bytes)) << label << " capacity " << capacity;
  ASSERT_EQ(nchars, static_cast<int>(consumed)) << label << " capacity " << capacity;
  ASSERT_EQ(std::string(buf->data(), bytes), expected.substr(0, bytes)) << label;
  ASSERT_EQ(std::count(buf->begin() + bytes, buf->end(), '\x7f'),
            static_cast<long>(buf->size() - bytes))
      << label << " capacity " << capacity;
}

// The block encoders against the plain one: strings mixing ASCII runs, Latin-1, two- and
// three-byte characters, pairs and lone surrogates, of every length around the block sizes,
// written into buffers of every size (whole characters only, nothing touched past them).
TEST_F(Strings, Utf8OfMixedTextMatchesThePlainEncoding) {
  const std::vector<uint16_t> pieces[] = {{'a'},    {'x', 'y', 'z', 'w', 'v', 'u', 't', 's', 'r'},
                                          {0xE9},   {0xFF},
                                          {0x80},   {0x3A9},
                                          {0x7FF},  {0x800},
                                          {0x20AC}, {0x65E5},
                                          {0xFFFF}, {0xD83D, 0xDE00},
                                          {0xD800}, {0xDC00}};
  uint32_t seed = 12345;
  auto next = [&seed] { return (seed = seed * 1103515245 + 12345) >> 16; };
  for (int round = 0; round < 300; round++) {
    bool one_byte = round % 3 == 0;
    std::vector<uint16_t> units;
    size_t target = round % 70;
    while (units.size() < target) {
      const std::vector<uint16_t>& piece = pieces[next() % (sizeof pieces / sizeof pieces[0])];
      if (one_byte && piece[0] > 0xFF) continue;
      units.insert(units.end(), piece.begin(), piece.end());
    }
    v8::Local<v8::String> s;
    if (one_byte) {
      std::vector<uint8_t> bytes(units.begin(), units.end());
      s = v8::String::NewFromOneByte(isolate_, bytes.data(), v8::NewStringType::kNormal,
                                     static_cast<int>(bytes.size()))
              .ToLocalChecked();
    } else {
      s = v8::String::NewFromTwoByte(isolate_, units.data(), v8::NewStringType::kNormal,
                                     static_cast<int>(units.size()))
              .ToLocalChecked();
    }
    std::vector<std::pair<size_t, size_t>> ends;
    std::string expected = ReferenceUtf8(units, &ends);
    ASSERT_EQ(s->Utf8Length(), static_cast<int>(expected.size())) << round;
    std::vector<char> buf(expected.size() + 64);
    for (size_t capacity = 0; capacity <= buf.size(); capacity++) {
      ASSERT_NO_FATAL_FAILURE(
          CheckWriteIntoRoom(s, expected, ends, capacity, &buf, std::to_string(round)));
    }
  }
}

// UTF-16 of UTF-8 the plain way: each longest start of a well-formed sequence that is cut
// short, and each byte that starts none, becomes one U+FFFD.
std::vector<uint16_t> ReferenceLossyUnits(const std::string& text) {
  std::vector<uint16_t> out;
  for (size_t i = 0; i < text.size();) {
    const uint8_t lead = static_cast<uint8_t>(text[i]);
    size_t need = 0;
    uint32_t c = lead;
    uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
      c &= 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 2;
      c &= 0x0F;
      low = lead == 0xE0 ? 0xA0 : low;
      high = lead == 0xED ? 0x9F : high;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 3;
      c &= 0x07;
      low = lead == 0xF0 ? 0x90 : low;
      high = lead == 0xF4 ? 0x8F : high;
    } else if (lead >= 0x80) {
      out.push_back(0xFFFD);
      i++;
      continue;
    }
    size_t k = 1;
    for (; k <= need && i + k < text.size(); k++) {
      const uint8_t trail = static_cast<uint8_t>(text[i + k]);
      if (trail < (k == 1 ? low : 0x80) || trail > (k == 1 ? high : 0xBF)) break;
      c = (c << 6) | (trail & 0x3F);
    }
    i += k;
    if (k <= need) {
      out.push_back(0xFFFD);
    } else if (c >= 0x10000) {
      out.push_back(static_cast<uint16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<uint16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<uint16_t>(c));
    }
  }
  return out;
}

// The block decoder against the plain encoding read back: well-formed text mixing ASCII runs,
// two-, three- and four-byte characters (the ends of each range among them) of every length
// around the block size, and each again with one byte broken at every place after the first
// 250 bytes, which mostly makes the text ill-formed and leaves it to the replacing decoder.
TEST_F(Strings, MixedUtf8DecodesLikeThePlainDecoder) {
  const std::vector<uint16_t> pieces[] = {
      {'a'},           {'q', 'r', 's', 't', 'u', 'v', 'w', 'x', 'y'},
      {0x80},          {0xE9},
      {0x7FF},         {0x800},
      {0x20AC},        {0xD7FF},
      {0xE000},        {0xFFFF},
      {0xD83D, 0xDE00}};
  uint32_t seed = 777;
  auto next = [&seed] { return (seed = seed * 1103515245 + 12345) >> 16; };
  for (int round = 0; round < 400; round++) {
    std::vector<uint16_t> units;
    const size_t target = 260 + round % 60;
    while (units.size() < target) {
      const std::vector<uint16_t>& piece = pieces[next() % (sizeof pieces / sizeof pieces[0])];
      units.insert(units.end(), piece.begin(), piece.end());
    }
    std::vector<std::pair<size_t, size_t>> ends;
    const std::string text = ReferenceUtf8(units, &ends);
    ASSERT_EQ(Units(Utf8String(text)), units) << round;
    // Each byte from the 250th made a continuation byte, a byte that starts nothing, or ASCII
    // (which cuts the character before it short).
    if (round % 10 != 0) continue;
    for (size_t at = 250; at < text.size(); at++) {
      for (char replacement : {'\x80', '\xff', '!'}) {
        std::string broken = text;
        broken[at] = replacement;
        ASSERT_EQ(Units(Utf8String(broken)), ReferenceLossyUnits(broken)) << round << " at " << at;
      }
    }
  }
}

// The encoder's sixteen-unit steps against the plain encoding: each form (the ends of the two-
// and three-byte ranges, pairs, a pair that a step's end splits, lone and reversed surrogates)
// at every place of a step, after ASCII, two- or three-byte characters, with text after it for
// the steps to reach it; counted, written whole, and written into room that ends at each byte
// from the form on, where the steps give way to the plain encoder.
TEST_F(Strings, EachFormAtEveryPlaceOfAnEncodingStepIsExact) {
  const std::vector<uint16_t> forms[] = {
      {0x80},   {0xE9},   {0x7FF},          {0x800},          {0x20AC},
      {0xD7FF}, {0xE000}, {0xFFFF},         {0xD800, 0xDC00}, {0xDBFF, 0xDFFF},
      {0xD800}, {0xDC00}, {0xDC00, 0xD800}, {0xD83D, 'a'},    {0x20AC, 0xD83D, 0xDE00, 0xE9}};
  for (const std::vector<uint16_t>& form : forms) {
    for (const uint16_t before : {uint16_t{'a'}, uint16_t{0x3A9}, uint16_t{0x65E5}}) {
      for (size_t at = 0; at < 48; at++) {
        std::vector<uint16_t> units(at, before);
        units.insert(units.end(), form.begin(), form.end());
        units.insert(units.end(), 100, 'b');
        units.push_back(0x20AC);  // kept two-byte
        v8::Local<v8::String> s =
            v8::String::NewFromTwoByte(isolate_, units.data(), v8::NewStringType::kNormal,
                                       static_cast<int>(units.size()))
                .ToLocalChecked();
        std::vector<std::pair<size_t, size_t>> ends;
        const std::string expected = ReferenceUtf8(units, &ends);
        ASSERT_EQ(s->Utf8Length(), static_cast<int>(expected.size())) << at;
        ASSERT_EQ(WriteUtf8(s), expected) << at;
        const size_t form_start = at == 0 ? 0 : ends[at - 1].first;
        std::vector<char> buf(expected.size() + 16);
        for (size_t capacity = form_start; capacity <= form_start + 160; capacity++) {
          ASSERT_NO_FATAL_FAILURE(
              CheckWriteIntoRoom(s, expected, ends, capacity, &buf, std::to_string(at)));
        }
      }
    }
  }
}

// The decoder's 32-byte steps against the plain decoders: each well-formed form of two to four
// bytes (the ends of each range among them) and each ill-formed one (overlong forms,
// surrogates, code points above U+10FFFF, bytes that start nothing, characters cut short) at
// every place of a step, after ASCII, a two- or a three-byte character, with text after it,
// one byte after it, or nothing.
TEST_F(Strings, EachFormAtEveryPlaceOfADecodingStepIsExact) {
  const std::string forms[] = {"\xc2\x80", "\xc3\xa9", "\xdf\xbf", "\xe0\xa0\x80", "\xe2\x82\xac",
                               "\xed\x9f\xbf", "\xee\x80\x80", "\xef\xbf\xbf", "\xf0\x90\x80\x80",
                               "\xf4\x8f\xbf\xbf", "\xc3\xa9\xe2\x82\xac\xc3\xa9",
                               // Ill-formed.
                               "\xc0\x80", "\xc1\xbf", "\xe0\x9f\xbf", "\xed\xa0\x80",
                               "\xed\xbf\xbf", "\xf0\x8f\xbf\xbf", "\xf4\x90\x80\x80",
                               "\xf5\x80\x80\x80", "\xf0\x80\x80", "\xff\x80\x80", "\xff", "\x80",
                               "\xbf\xbf", "\xc3", "\xe2\x82", "\xe2", "\xc3\xa9\xa9",
                               "\xe2\x82\xac\x80", "\xc3\xe2\x82\xac"};
  for (const std::string& form : forms) {
    for (const std::string before : {"", "\xc3\xa9", "\xe2\x82\xac"}) {
      for (const std::string& after : {std::string(40, 'b'), std::string("b"), std::string()}) {
        for (size_t at = 0; at < 64; at++) {
          const std::string text = std::string(at, 'a') + before + form + after;
          ASSERT_EQ(Units(Utf8String(text)), ReferenceLossyUnits(text))
              << "at " << at << " before " << before.size() << " after " << after.size();
        }
      }
    }
  }
}

TEST_F(Strings, WriteHandlesRangesAndOddAddresses) {
  v8::Local<v8::String> s = Utf8String("hello");
  alignas(4) char raw[16] = {};
  uint16_t* odd = reinterpret_cast<uint16_t*>(raw + 1);
  int n = s->Write(odd, 1, 3);
  EXPECT_EQ(n, 3);
  uint16_t got[4];
  memcpy(got, raw + 1, sizeof got);
  EXPECT_EQ(got[0], 'e');
  EXPECT_EQ(got[2], 'l');
  EXPECT_EQ(got[3], 0);  // room for the terminator
  uint8_t bytes[8];
  memset(bytes, 'X', sizeof bytes);
  EXPECT_EQ(s->WriteOneByte(bytes, 0, 2), 2);
  EXPECT_EQ(bytes[1], 'e');
  EXPECT_EQ(bytes[2], 'X');  // no room asked for the terminator
}

// V8 keeps text it can as one byte a character; so does the engine, whatever the path.
TEST_F(Strings, Utf8TextInLatin1IsOneByte) {
  for (const std::string& latin1 : {std::string("caf\xc3\xa9"), std::string(40, 'a') + "\xc3\xbf",
                                    std::string(300, 'a') + "\xc3\xa9"})
    EXPECT_TRUE(Utf8String(latin1)->IsOneByte()) << latin1.size();
  EXPECT_FALSE(Utf8String("\xe2\x82\xac")->IsOneByte());
  EXPECT_FALSE(Utf8String(std::string(40, 'a') + "\xe2\x82\xac")->IsOneByte());
}

TEST_F(Strings, OneByteIsLatin1) {
  const uint8_t latin1[] = {'n', 0xe4, 'h'};
  v8::Local<v8::String> s =
      v8::String::NewFromOneByte(isolate_, latin1, v8::NewStringType::kNormal, 3).ToLocalChecked();
  EXPECT_TRUE(s->IsOneByte());
  EXPECT_EQ(WriteUtf8(s), "n\xc3\xa4h");
  const uint16_t wide[] = {'n', 0xe4, 'h'};
  v8::Local<v8::String> w =
      v8::String::NewFromTwoByte(isolate_, wide, v8::NewStringType::kNormal, 3).ToLocalChecked();
  EXPECT_TRUE(w->ContainsOnlyOneByte());
  EXPECT_TRUE(s->StringEquals(w));
}

TEST_F(Strings, InternalizedStringsAreTheSameValue) {
  v8::Local<v8::String> a =
      v8::String::NewFromUtf8(isolate_, "key\xc3\xa9", v8::NewStringType::kInternalized)
          .ToLocalChecked();
  v8::Local<v8::String> b =
      v8::String::NewFromUtf8(isolate_, "key\xc3\xa9", v8::NewStringType::kInternalized)
          .ToLocalChecked();
  EXPECT_TRUE(a == b);
  EXPECT_EQ(a->GetIdentityHash(), b->GetIdentityHash());
}

TEST_F(Strings, LengthLimitIsEnforced) {
  EXPECT_EQ(v8::String::kMaxLength, 0x3fffffe7);
  const uint8_t byte = 'x';
  EXPECT_TRUE(v8::String::NewFromOneByte(isolate_, &byte, v8::NewStringType::kNormal,
                                         v8::String::kMaxLength + 1)
                  .IsEmpty());
}

TEST_F(Strings, ConcatAndEmpty) {
  v8::Local<v8::String> s = v8::String::Concat(Str("foo"), Str("bar"));
  EXPECT_EQ(Utf8(s), "foobar");
  EXPECT_EQ(v8::String::Empty(isolate_)->Length(), 0);
}

TEST_F(Strings, Utf8ValueConvertsAnyValue) {
  EXPECT_EQ(Utf8(v8::Number::New(isolate_, 1.5)), "1.5");
  EXPECT_EQ(Utf8(Eval("({toString() { return 'custom'; }})")), "custom");
  v8::String::Value wide(isolate_, Str("\xe2\x82\xac"));
  EXPECT_EQ(wide.length(), 1);
  EXPECT_EQ((*wide)[0], 0x20ac);
}

class CountedResource : public v8::String::ExternalStringResource {
 public:
  CountedResource(const uint16_t* data, size_t length, int* disposed)
      : data_(data), length_(length), disposed_(disposed) {}
  const uint16_t* data() const override { return data_; }
  size_t length() const override { return length_; }

 protected:
  void Dispose() override {
    ++*disposed_;
    delete this;
  }

 private:
  const uint16_t* data_;
  size_t length_;
  int* disposed_;
};

class CountedOneByte : public v8::String::ExternalOneByteStringResource {
 public:
  CountedOneByte(const char* data, int* disposed) : data_(data), disposed_(disposed) {}
  const char* data() const override { return data_; }
  size_t length() const override { return strlen(data_); }

 protected:
  void Dispose() override {
    ++*disposed_;
    delete this;
  }

 private:
  const char* data_;
  int* disposed_;
};

TEST_F(Strings, ExternalStringsDisposeWhenTheyDie) {
  static const uint16_t kText[] = {'e', 'x', 't', 0x20ac};
  int disposed = 0;
  {
    v8::HandleScope inner(isolate_);
    auto* resource = new CountedResource(kText, 4, &disposed);
    v8::Local<v8::String> s = v8::String::NewExternalTwoByte(isolate_, resource).ToLocalChecked();
    EXPECT_TRUE(s->IsExternal());
    EXPECT_FALSE(s->IsExternalOneByte());
    EXPECT_EQ(s->GetExternalStringResource(), resource);
    EXPECT_EQ(WriteUtf8(s), "ext\xe2\x82\xac");
    auto* one = new CountedOneByte("one byte", &disposed);
    v8::Local<v8::String> o = v8::String::NewExternalOneByte(isolate_, one).ToLocalChecked();
    EXPECT_TRUE(o->IsExternalOneByte());
    EXPECT_EQ(o->GetExternalOneByteStringResource(), one);
    v8::String::Encoding encoding;
    EXPECT_EQ(o->GetExternalStringResourceBase(&encoding), one);
    EXPECT_EQ(encoding, v8::String::ONE_BYTE_ENCODING);
    EXPECT_EQ(Utf8(o), "one byte");
    EXPECT_EQ(disposed, 0);
  }
  FullGC();
  FullGC();
  v8::HandleScope after(isolate_);  // a safe point
  EXPECT_EQ(disposed, 2);
}

}  // namespace
