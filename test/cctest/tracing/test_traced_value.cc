// Structured trace arguments: the JSON a TracedValue builds, its string escapes (surrogate pairs
// above U+FFFF, U+FFFD for ill-formed UTF-8) and its numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tracing/traced_value.h"

namespace {

using zelk::tracing::DoubleToCString;
using zelk::tracing::EscapeString;
using zelk::tracing::TracedValue;

std::string Json(const TracedValue& value) {
  std::string out;
  value.AppendAsTraceFormat(&out);
  return out;
}

TEST(TracedValue, DictionariesAndArraysNestWithCommasBetweenItems) {
  auto value = TracedValue::Create();
  value->SetInteger("i", -3);
  value->SetBoolean("b", true);
  value->SetNull("n");
  value->BeginDictionary("d");
  value->SetString("s", "x");
  value->BeginArray("a");
  value->AppendInteger(1);
  value->AppendDouble(0.5);
  value->AppendBoolean(false);
  value->AppendNull();
  value->AppendString("y");
  value->BeginDictionary();
  value->EndDictionary();
  value->BeginArray();
  value->EndArray();
  value->EndArray();
  value->EndDictionary();
  value->SetDouble("after", 2);
  EXPECT_EQ(Json(*value),
            "{\"i\":-3,\"b\":true,\"n\":null,\"d\":{\"s\":\"x\",\"a\":[1,0.5,false,null,\"y\",{},"
            "[]]},\"after\":2}");

  auto array = TracedValue::CreateArray();
  array->AppendInteger(7);
  array->AppendString("z");
  EXPECT_EQ(Json(*array), "[7,\"z\"]");
  EXPECT_EQ(Json(*TracedValue::CreateArray()), "[]");
}

TEST(TracedValue, StringsAreEscapedToAscii) {
  const struct {
    const char* text;
    const char* json;
  } cases[] = {
      {"tab\tquote\"euro\xe2\x82\xac", "\"tab\\tquote\\\"euro\\u20AC\""},
      {"\b\f\n\r\\/", "\"\\b\\f\\n\\r\\\\/\""},
      {"\x01\x7f\xc3\xa9", "\"\\u0001\\u007F\\u00E9\""},
      // Above U+FFFF: a surrogate pair, not the low 16 bits.
      {"\xf0\x9f\x98\x80", "\"\\uD83D\\uDE00\""},
      {"\xf4\x8f\xbf\xbf", "\"\\uDBFF\\uDFFF\""},
      // Ill-formed: the lead byte and the trail bytes accepted so far make one U+FFFD.
      {"a\x80z", "\"a\\uFFFDz\""},
      {"\xc0\xaf", "\"\\uFFFD\\uFFFD\""},                        // overlong lead
      {"\xe0\x80\xaf", "\"\\uFFFD\\uFFFD\\uFFFD\""},             // overlong three-byte form
      {"\xed\xa0\x80", "\"\\uFFFD\\uFFFD\\uFFFD\""},             // a surrogate
      {"\xf4\x90\x80\x80", "\"\\uFFFD\\uFFFD\\uFFFD\\uFFFD\""},  // above U+10FFFF
      {"\xe2\x82z", "\"\\uFFFDz\""},                             // cut short
      {"\xf0\x9f\x98", "\"\\uFFFD\""},                           // cut short by the end
      {"", "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeString(c.text), c.json) << c.text;
  // Up to the first NUL.
  EXPECT_EQ(EscapeString(std::string("ab\0cd", 5).c_str()), "\"ab\"");
}

TEST(TracedValue, DoublesAsTheStreamPrintsThemAndWordsQuoted) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.5, "0.5"},
      {1e21, "1e+21"},
      {0.0, "0"},
      {-0.0, "0"},
      {123456789, "1.23457e+08"},
      {NAN, "\"NaN\""},
      {INFINITY, "\"Infinity\""},
      {-INFINITY, "\"-Infinity\""},
      {-2.25, "-2.25"},
  };
  for (const auto& c : cases) EXPECT_EQ(DoubleToCString(c.value), c.text) << c.value;
}

}  // namespace
