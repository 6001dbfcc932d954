// The protocol layer's JSON: what the parser takes beyond JSON and what it refuses, the nesting
// limit, the serialiser's escapes and numbers whatever the locale, the UTF-8 and UTF-16
// conversions, and a bounded fuzz that parsing damaged text never fails worse than "no value".
#include <gtest/gtest.h>

#include <locale>
#include <random>
#include <string>

#include "inspector/protocol/values.h"
#include "inspector/string_util.h"

namespace {

using zelk::inspector::protocol::DictionaryValue;
using zelk::inspector::protocol::ListValue;
using zelk::inspector::protocol::StringUtil;
using zelk::inspector::protocol::Value;

// The compact serialisation of what `text` parses to, or "<none>".
std::string Reserialized(const std::string& text) {
  std::unique_ptr<Value> value = StringUtil::parseJSON(text);
  return value ? value->toJSONString() : "<none>";
}

// Nested(2) is "[[]]". The text is already in compact form, so an accepted one must serialise back
// to exactly itself.
std::string Nested(int depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// Whole numbers that fit 32 bits stay integers, so 1e3 comes back as 1000 and -0 as 0. One past
// the maximum, 2147483648, becomes a double and is written with six significant digits as
// 2.14748e+09. In the raw string literals the backslashes reach the parser itself, which takes \v
// and \x41 beside the JSON escapes; the output uses only JSON's own.
TEST(ProtocolJson, TheParserTakesJsonCommentsAndItsExtraEscapes) {
  const struct {
    const char* text;
    const char* value;
  } cases[] = {
      {R"({"id":1,"method":"A.b","params":{}})", R"({"id":1,"method":"A.b","params":{}})"},
      {" \t\n\v\f\r[1 , 2]\n", "[1,2]"},
      {"// a comment\n{/* inline */\"a\" : /**/ true // end\n}", R"({"a":true})"},
      {R"(["\v\x41\u00e9\/"])", R"(["\u000BA\u00E9/"])"},
      {"[0, -0, 1e3, 2147483647, -2147483648]", "[0,0,1000,2147483647,-2147483648]"},
      {"[2147483648, 1.5, -2.25e-3]", "[2.14748e+09,1.5,-0.00225]"},
      {"[null, false, \"\"]", "[null,false,\"\"]"},
      // Later members replace earlier ones of the same name, in the first one's place.
      {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
  };
  for (const auto& c : cases) EXPECT_EQ(Reserialized(c.text), c.value) << c.text;
}

// A valid beginning is not enough: "[1] x" and "[1]]" hold a complete value, but what follows must
// be white space or closed comments. In the case with an escaped quote, that quote belongs to the
// string, which is therefore never closed.
TEST(ProtocolJson, TextThatIsNoJsonHasNoValue) {
  const char* const cases[] = {
      "",      " ",       "[1,]",     "{,}",       "{\"a\"}",  "{\"a\":}",   "[1 2]",
      "01",    "-",       ".5",       "1.",        "1e",       "tru",        "nul",
      "\"abc", "\"\\q\"", "\"\\x4\"", "\"\\u12\"", "/* open",  "[1] x",      "[1]]",
      "{1:2}", "'a'",     "[1] /* x", "/",         "[\"\\\"]", "{\"a\":1,}",
  };
  for (const char* text : cases) EXPECT_EQ(Reserialized(text), "<none>") << text;
}

// The outermost container is level 0, so 1001 nested arrays end at level 1000 and pass, and one
// more is refused. Only containers count: the number inside 1001 objects is accepted, and wrapping
// the same text in another object is not.
TEST(ProtocolJson, NestingStopsAThousandLevelsBelowTheTop) {
  EXPECT_EQ(Reserialized(Nested(1001)), Nested(1001));
  EXPECT_EQ(Reserialized(Nested(1002)), "<none>");
  std::string objects;
  for (int i = 0; i < 1001; i++) objects += "{\"a\":";
  objects += "1" + std::string(1001, '}');
  EXPECT_NE(Reserialized(objects), "<none>");
  EXPECT_EQ(Reserialized("{\"a\":" + objects + "}"), "<none>");
}

// Anything outside printable ASCII is escaped by UTF-16 unit, so U+1F600 becomes the pair D83D
// DE00, and DEL is escaped too. The literal with the bad byte is split in two because "b" would
// otherwise be read as another digit of the \xFF escape.
TEST(ProtocolJson, StringsAreQuotedInAsciiPerUtf16Unit) {
  const struct {
    std::string text;
    const char* quoted;
  } cases[] = {
      {"plain", "\"plain\""},
      {"\xC3\xA9", "\"\\u00E9\""},
      {"\xF0\x9F\x98\x80", "\"\\uD83D\\uDE00\""},
      {std::string("\b\t\n\f\r\"\\\x01\x1f\x7f", 10),
       "\"\\b\\t\\n\\f\\r\\\"\\\\\\u0001\\u001F\\u007F\""},
      // An ill-formed byte is a replacement character.
      {"a\xFF"
       "b",
       "\"a\\uFFFDb\""},
  };
  for (const auto& c : cases) {
    std::string out;
    StringUtil::builderAppendQuotedString(&out, c.text);
    EXPECT_EQ(out, c.quoted) << c.text;
  }
}

// A locale whose decimal point is a comma.
class CommaDecimal : public std::numpunct<char> {
 protected:
  // C++ streams ask this facet for the decimal point, so a stream using the global locale would
  // write 0.1 as "0,1".
  char do_decimal_point() const override { return ','; }
};

TEST(ProtocolJson, NumbersIgnoreTheProcessLocale) {
  // The new locale owns the facet and deletes it. It has no name, so making it global changes the
  // default of C++ streams but not the C library's locale.
  const std::locale saved =
      std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
  EXPECT_EQ(StringUtil::fromDouble(0.1), "0.1");
  EXPECT_EQ(StringUtil::fromDouble(1234567), "1.23457e+06");
  EXPECT_EQ(StringUtil::fromDouble(1e-7), "1e-07");
  bool ok = false;
  EXPECT_EQ(StringUtil::toDouble("2.5", 3, &ok), 2.5);
  EXPECT_TRUE(ok);
  StringUtil::toDouble("x", 1, &ok);
  EXPECT_FALSE(ok);
  // The locale is global to the process, so it is put back for the tests that follow. The checks
  // above are EXPECT, not ASSERT, so that a failure cannot return before this line.
  std::locale::global(saved);

  std::unique_ptr<DictionaryValue> object = DictionaryValue::create();
  // JSON has no notation for NaN or infinity; both are written as null, which keeps the output
  // parseable.
  object->setDouble("nan", std::nan(""));
  object->setDouble("inf", 1.0 / 0.0);
  object->setDouble("half", 0.5);
  EXPECT_EQ(object->toJSONString(), R"({"nan":null,"inf":null,"half":0.5})");
}

TEST(ProtocolJson, TextConvertsBetweenUtf8AndUtf16) {
  // The input gives five units: one for "a", one for U+00E9, two for U+1F600 and one replacement
  // for the byte FF. The view only points into the buffer, so the buffer has to outlive it.
  std::unique_ptr<v8_inspector::StringBuffer> buffer =
      zelk::inspector::Utf8ToStringView("a\xC3\xA9\xF0\x9F\x98\x80\xFF");
  const v8_inspector::StringView view = buffer->string();
  // These two are ASSERTs because the lines below read 16-bit units by index, which is valid only
  // for a 16-bit view of that length.
  ASSERT_FALSE(view.is8Bit());
  ASSERT_EQ(view.length(), 5u);
  EXPECT_EQ(view.characters16()[1], 0xE9);
  EXPECT_EQ(view.characters16()[2], 0xD83D);
  EXPECT_EQ(view.characters16()[4], 0xFFFD);
  EXPECT_EQ(StringUtil::StringViewToUtf8(view), "a\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBD");

  // An 8-bit view holds Latin-1, not UTF-8, so E9 turns into the two bytes C3 A9.
  const uint8_t latin1[] = {'c', 'a', 'f', 0xE9};
  EXPECT_EQ(StringUtil::StringViewToUtf8(v8_inspector::StringView(latin1, 4)), "caf\xC3\xA9");
  // A surrogate without its partner has no UTF-8 form and becomes U+FFFD.
  const uint16_t lone[] = {'x', 0xD800};
  EXPECT_EQ(StringUtil::StringViewToUtf8(v8_inspector::StringView(lone, 2)), "x\xEF\xBF\xBD");
  EXPECT_EQ(StringUtil::StringViewToUtf8(v8_inspector::StringView()), "");
  std::unique_ptr<v8_inspector::StringBuffer> ascii = zelk::inspector::Utf8ToStringView("plain");
  EXPECT_EQ(StringUtil::StringViewToUtf8(ascii->string()), "plain");
}

// Valid messages with bytes changed, dropped or repeated: either no value, or one whose
// serialisation parses back.
TEST(ProtocolJson, FuzzedTextParsesToNothingOrToAStableValue) {
  const std::string seeds[] = {
      R"({"id":7,"method":"ZelkTracing.start","params":{"traceConfig":{"includedCategories":["zelk","v8"]}}})",
      R"([1,-2.5e3,"a\u0041\x41\v",{"b":[true,false,null]},/*c*/"\u00e9"])",
      Nested(40),
  };
  // A fixed seed makes the edits the same on every run, so a failure can be repeated.
  std::mt19937 random(7);
  for (int round = 0; round < 20000; round++) {
    std::string text = seeds[round % 3];
    // One to four edits are made. Erasing can empty the text, and the loop must stop then, since
    // the next position is taken modulo its size.
    for (int edits = 1 + random() % 4; edits > 0 && !text.empty(); edits--) {
      const size_t at = random() % text.size();
      switch (random() % 3) {
        case 0:
          text[at] = static_cast<char>(random() % 256);
          break;
        case 1:
          text.erase(at, 1 + random() % 3);
          break;
        default:
          // Up to four characters are repeated in place; a count of zero leaves the text
          // unchanged.
          text.insert(at, text.substr(at, random() % 5));
          break;
      }
    }
    std::unique_ptr<Value> value = StringUtil::parseJSON(text);
    if (!value) continue;
    // Numbers may change form once (2.14748e+09 reads back as an integer), then no more.
    const std::string twice = Reserialized(value->toJSONString());
    ASSERT_NE(twice, "<none>") << text;
    ASSERT_EQ(Reserialized(twice), twice) << text;
  }
}

}  // namespace
