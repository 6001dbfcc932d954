/*
 * Converts text between the encodings the inspector meets and holds the JSON helpers of the
 * protocol values. Protocol strings are UTF-8, while the JSON parser and V8's wide string views
 * use UTF-16, so parseJSON widens its text before parsing and the parser narrows decoded strings
 * again. Both directions go through ICU and replace malformed sequences with U+FFFD instead of
 * failing. Pure ASCII takes shortcuts that skip the conversion.
 */
#include "inspector/string_util.h"

#include <unicode/ustring.h>

#include <locale>
#include <sstream>

#include "inspector/protocol/values.h"

namespace zelk {
namespace inspector {

namespace {

constexpr UChar32 kReplacementCharacter = 0xFFFD;

}  // namespace

std::u16string Utf8ToUtf16(const char* text, size_t length) {
  std::u16string result;
  if (length == 0) return result;
  // A UTF-8 text never has more UTF-16 units than bytes.
  result.resize(length);
  // ICU does nothing when handed a status that already holds a failure, so it must start as
  // U_ZERO_ERROR.
  UErrorCode status = U_ZERO_ERROR;
  int32_t written = 0;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(&result[0]), static_cast<int32_t>(result.size()),
                       &written, text, static_cast<int32_t>(length), kReplacementCharacter, nullptr,
                       &status);
  if (U_FAILURE(status)) return std::u16string();
  result.resize(written);
  return result;
}

std::string Utf16ToUtf8(const uint16_t* units, size_t length) {
  std::string result;
  if (length == 0) return result;
  // A first guess, not a bound: a unit can need three bytes. Three Chinese characters need 9 bytes
  // but get 6, so ICU reports an overflow with 9 in `written`, and the second round fits.
  result.resize(length * 2);
  for (;;) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t written = 0;
    u_strToUTF8WithSub(&result[0], static_cast<int32_t>(result.size()), &written,
                       reinterpret_cast<const UChar*>(units), static_cast<int32_t>(length),
                       kReplacementCharacter, nullptr, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      result.resize(written);
      continue;
    }
    if (U_FAILURE(status)) return std::string();
    result.resize(written);
    return result;
  }
}

namespace {

bool IsAscii(const char* text, size_t length) {
  for (size_t i = 0; i < length; i++) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<v8_inspector::StringBuffer> Utf8ToStringView(const std::string& text) {
  // ASCII is the same text in 8-bit characters, and most messages are ASCII (large trace
  // batches among them): no decoding, half the memory.
  if (IsAscii(text.data(), text.size())) {
    return v8_inspector::StringBuffer::create(
        v8_inspector::StringView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  }
  // An 8-bit view is read as Latin-1, so UTF-8 bytes above 0x7F cannot be passed as they are: the
  // two bytes of "é" would show as two characters. The buffer copies the units, which end with
  // this function.
  const std::u16string units = Utf8ToUtf16(text.data(), text.size());
  return v8_inspector::StringBuffer::create(
      v8_inspector::StringView(reinterpret_cast<const uint16_t*>(units.data()), units.size()));
}

namespace protocol {

std::string StringUtil::StringViewToUtf8(const v8_inspector::StringView& view) {
  if (view.length() == 0) return std::string();
  if (!view.is8Bit()) return Utf16ToUtf8(view.characters16(), view.length());
  const char* bytes = reinterpret_cast<const char*>(view.characters8());
  if (IsAscii(bytes, view.length())) return std::string(bytes, view.length());
  // Latin-1: ASCII stays as it is, the upper half takes two bytes each.
  std::string result;
  // A lower bound; the string grows when characters from the upper half appear.
  result.reserve(view.length());
  for (size_t i = 0; i < view.length(); i++) {
    const uint8_t c = view.characters8()[i];
    if (c < 0x80) {
      result.push_back(static_cast<char>(c));
    } else {
      // The top two bits go into the first byte and the low six into the second: 0xE9 gives 0xC3,
      // 0xA9.
      result.push_back(static_cast<char>(0xC0 | (c >> 6)));
      result.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return result;
}

// Appends the text as a JSON string in plain ASCII, whatever it contains.
void StringUtil::builderAppendQuotedString(std::string* builder, const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  builder->push_back('"');
  // ASCII needs no decoding: only text with other bytes goes through UTF-16.
  std::u16string units;
  const bool ascii = IsAscii(text.data(), text.size());
  if (!ascii) units = Utf8ToUtf16(text.data(), text.size());
  const size_t length = ascii ? text.size() : units.size();
  for (size_t i = 0; i < length; i++) {
    const uint16_t c = ascii ? static_cast<unsigned char>(text[i]) : units[i];
    switch (c) {
      case '\b':
        builder->append("\\b");
        break;
      case '\t':
        builder->append("\\t");
        break;
      case '\n':
        builder->append("\\n");
        break;
      case '\f':
        builder->append("\\f");
        break;
      case '\r':
        builder->append("\\r");
        break;
      case '"':
        builder->append("\\\"");
        break;
      case '\\':
        builder->append("\\\\");
        break;
      default:
        if (c < 32 || c > 126) {
          builder->append("\\u");
          for (int shift = 12; shift >= 0; shift -= 4) builder->push_back(kHex[(c >> shift) & 15]);
        } else {
          builder->push_back(static_cast<char>(c));
        }
    }
  }
  builder->push_back('"');
}

// Null means empty or invalid text; the text "null" gives a value of type TypeNull.
std::unique_ptr<Value> StringUtil::parseJSON(const std::string& text) {
  if (text.empty()) return nullptr;
  const std::u16string units = Utf8ToUtf16(text.data(), text.size());
  return parseJSONCharacters(reinterpret_cast<const uint16_t*>(units.data()), units.size());
}

std::string StringUtil::fromDouble(double number) {
  std::ostringstream stream;
  // The classic locale writes '.' as the decimal point and no digit grouping, as JSON requires,
  // whatever the global locale is. FundamentalValue::writeJSON keeps NaN and infinity away from
  // here.
  stream.imbue(std::locale::classic());
  stream << number;
  return stream.str();
}

double StringUtil::toDouble(const char* characters, size_t length, bool* ok) {
  std::istringstream stream(std::string(characters, length));
  stream.imbue(std::locale::classic());
  double result = 0;
  // A number too large for a double, such as 1e999, sets the fail bit; `ok` is then false and
  // NumberValue rejects the message.
  stream >> result;
  *ok = !stream.fail();
  return result;
}

}  // namespace protocol
}  // namespace inspector
}  // namespace zelk
