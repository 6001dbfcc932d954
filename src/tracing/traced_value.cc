/*
 * Builds JSON text piece by piece for use in trace events. The calls that set, append or open
 * something add to one string, and one flag tells whether a comma must come first; the root's
 * brackets are added only on output. Calls with a name belong inside a dictionary and those
 * without inside an array, and the caller must keep to this and pair each begin with its end.
 * String values are decoded from UTF-8 and written as pure ASCII.
 */
#include "tracing/traced_value.h"

#include <cmath>
#include <cstdio>
#include <locale>
#include <sstream>

namespace zelk {
namespace tracing {

namespace {

void AppendEscape(std::string* out, uint32_t unit) {
  char escaped[16];
  snprintf(escaped, sizeof(escaped), "\\u%04X", unit);
  *out += escaped;
}

// The code point at `p` (advanced past what it consumed), or U+FFFD for an ill-formed
// sequence, of which the lead byte and the trail bytes accepted so far are consumed. Well-formed
// as the Unicode standard has it: no overlong forms, no surrogates, nothing above U+10FFFF.
uint32_t DecodeUtf8(const unsigned char** p) {
  const unsigned char* s = *p;
  const unsigned char lead = *s++;
  int trail;
  uint32_t code;
  unsigned char low = 0x80, high = 0xBF;  // the range of the first trail byte
  if (lead < 0x80) {
    *p = s;
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    trail = 1;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trail = 2;
    code = lead & 0x0F;
    // After E0, a trail byte below A0 would give a value under U+0800, which fits in two bytes;
    // after ED, one above 9F would reach the surrogates from U+D800.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trail = 3;
    code = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    *p = s;
    return 0xFFFD;
  }
  for (int i = 0; i < trail; i++) {
    const unsigned char c = *s;
    // The terminating NUL is below the range too, so a sequence cut off by the end of the text
    // never reads past it.
    if (c < low || c > high) {
      *p = s;
      return 0xFFFD;
    }
    // Only the first trail byte has a narrowed range.
    low = 0x80;
    high = 0xBF;
    // Each trail byte adds six bits: E2 82 AC goes from 0x02 to 0x82 to 0x20AC.
    code = (code << 6) | (c & 0x3F);
    s++;
  }
  *p = s;
  return code;
}

}  // namespace

std::string EscapeString(const char* text) {
  std::string out = "\"";
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != '\0') {
    const uint32_t c = DecodeUtf8(&p);
    switch (c) {
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (c >= 0x20 && c <= 0x7E) {
          out += static_cast<char>(c);
        } else if (c > 0xFFFF) {
          // Four hexadecimal digits hold one UTF-16 unit: the pair of them.
          AppendEscape(&out, 0xD800 + ((c - 0x10000) >> 10));
          // For U+1F600 the offset is 0xF600, which gives D83D and then DE00.
          AppendEscape(&out, 0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
          AppendEscape(&out, c);
        }
    }
  }
  return out + "\"";
}

std::string DoubleToCString(double value) {
  if (value == 0) return "0";
  // JSON has no literals for these values, so they become strings.
  if (std::isnan(value)) return "\"NaN\"";
  if (std::isinf(value)) return value > 0 ? "\"Infinity\"" : "\"-Infinity\"";
  std::ostringstream stream;
  // A global locale with a decimal comma or digit grouping would otherwise break the JSON.
  stream.imbue(std::locale::classic());
  // The stream's default precision keeps six significant digits: 1234567 becomes 1.23457e+06.
  stream << value;
  return stream.str();
}

std::unique_ptr<TracedValue> TracedValue::Create() {
  return std::unique_ptr<TracedValue>(new TracedValue(false));
}

std::unique_ptr<TracedValue> TracedValue::CreateArray() {
  return std::unique_ptr<TracedValue>(new TracedValue(true));
}

void TracedValue::WriteComma() {
  if (!first_item_) data_ += ',';
  first_item_ = false;
}

// The name is written without escaping, so it must hold no quotes, backslashes or control
// characters.
void TracedValue::WriteName(const char* name) {
  WriteComma();
  data_ += '"';
  data_ += name;
  data_ += "\":";
}

void TracedValue::SetInteger(const char* name, int value) {
  WriteName(name);
  data_ += std::to_string(value);
}

void TracedValue::SetDouble(const char* name, double value) {
  WriteName(name);
  data_ += DoubleToCString(value);
}

void TracedValue::SetBoolean(const char* name, bool value) {
  WriteName(name);
  data_ += value ? "true" : "false";
}

void TracedValue::SetNull(const char* name) {
  WriteName(name);
  data_ += "null";
}

void TracedValue::SetString(const char* name, const std::string& value) {
  WriteName(name);
  data_ += EscapeString(value.c_str());
}

void TracedValue::BeginDictionary(const char* name) {
  WriteName(name);
  data_ += '{';
  // Nothing precedes the first item inside the new brackets, so it gets no comma.
  first_item_ = true;
}

void TracedValue::BeginArray(const char* name) {
  WriteName(name);
  data_ += '[';
  first_item_ = true;
}

void TracedValue::AppendInteger(int value) {
  WriteComma();
  data_ += std::to_string(value);
}

void TracedValue::AppendDouble(double value) {
  WriteComma();
  data_ += DoubleToCString(value);
}

void TracedValue::AppendBoolean(bool value) {
  WriteComma();
  data_ += value ? "true" : "false";
}

void TracedValue::AppendNull() {
  WriteComma();
  data_ += "null";
}

void TracedValue::AppendString(const std::string& value) {
  WriteComma();
  data_ += EscapeString(value.c_str());
}

void TracedValue::BeginDictionary() {
  WriteComma();
  data_ += '{';
  first_item_ = true;
}

void TracedValue::BeginArray() {
  WriteComma();
  data_ += '[';
  first_item_ = true;
}

void TracedValue::EndDictionary() {
  data_ += '}';
  // The closed dictionary is itself an item of its parent, so whatever follows needs a comma, even
  // if the dictionary was empty. This is why one flag serves all depths.
  first_item_ = false;
}

void TracedValue::EndArray() {
  data_ += ']';
  first_item_ = false;
}

// Appends to what the string already holds and leaves the value unchanged; with no items the
// result is an empty pair of brackets.
void TracedValue::AppendAsTraceFormat(std::string* out) const {
  *out += root_is_array_ ? '[' : '{';
  *out += data_;
  *out += root_is_array_ ? ']' : '}';
}

}  // namespace tracing
}  // namespace zelk
