// The protocol string adapter: the runtime's protocol layer works on UTF-8 in standard strings,
// the engine's inspector and the sessions on 8- or 16-bit StringViews. Conversions between the
// two, JSON quoting, the JSON parser's entry point, and number text that ignores the locale.
#ifndef SRC_INSPECTOR_STRING_UTIL_H_
#define SRC_INSPECTOR_STRING_UTIL_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "v8-inspector.h"

namespace zelk {
namespace inspector {

namespace protocol {

class Value;

class StringUtil {
 public:
  // UTF-8 of the view's text (8-bit views hold Latin-1); empty for an empty view.
  static std::string StringViewToUtf8(const v8_inspector::StringView& view);
  // Appends `text` (UTF-8) as a JSON string: escaped per UTF-16 unit, in ASCII.
  static void builderAppendQuotedString(std::string* builder, const std::string& text);
  // The value of JSON text (UTF-8), or null when it does not parse (empty text included).
  static std::unique_ptr<Value> parseJSON(const std::string& text);
  // Six significant digits, "C" locale whatever the process's.
  static std::string fromDouble(double number);
  // The number at the start of the characters; `ok` false when none could be read.
  static double toDouble(const char* characters, size_t length, bool* ok);
};

// The value of JSON text given as UTF-16 units, or null (inspector/protocol/json_parser.cc).
std::unique_ptr<Value> parseJSONCharacters(const uint16_t* characters, size_t length);

}  // namespace protocol

// A buffer holding the text of UTF-8 `text` (ill-formed sequences become U+FFFD): 8-bit when the
// text is ASCII, 16-bit otherwise.
std::unique_ptr<v8_inspector::StringBuffer> Utf8ToStringView(const std::string& text);
// The UTF-16 units of UTF-8 `text` (ill-formed sequences become U+FFFD).
std::u16string Utf8ToUtf16(const char* text, size_t length);
// UTF-8 of UTF-16 units (lone surrogates become U+FFFD).
std::string Utf16ToUtf8(const uint16_t* units, size_t length);

}  // namespace inspector
}  // namespace zelk

#endif  // SRC_INSPECTOR_STRING_UTIL_H_
