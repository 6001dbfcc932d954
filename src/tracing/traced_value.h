// A structured trace-event argument: a JSON dictionary or array built item by item, written into
// the trace as it stands. Names are written as given (they are the runtime's own literals);
// string values are escaped.
#ifndef SRC_TRACING_TRACED_VALUE_H_
#define SRC_TRACING_TRACED_VALUE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "v8-platform.h"

namespace zelk {
namespace tracing {

class TracedValue : public v8::ConvertableToTraceFormat {
 public:
  static std::unique_ptr<TracedValue> Create();
  static std::unique_ptr<TracedValue> CreateArray();

  void SetInteger(const char* name, int value);
  void SetDouble(const char* name, double value);
  void SetBoolean(const char* name, bool value);
  void SetNull(const char* name);
  void SetString(const char* name, const std::string& value);
  void BeginDictionary(const char* name);
  void BeginArray(const char* name);

  void AppendInteger(int value);
  void AppendDouble(double value);
  void AppendBoolean(bool value);
  void AppendNull();
  void AppendString(const std::string& value);
  void BeginDictionary();
  void BeginArray();

  void EndDictionary();
  void EndArray();

  void AppendAsTraceFormat(std::string* out) const override;

 private:
  explicit TracedValue(bool root_is_array) : root_is_array_(root_is_array) {}
  void WriteComma();
  void WriteName(const char* name);

  std::string data_;
  bool first_item_ = true;
  const bool root_is_array_;
};

// `text` (up to its first NUL, as UTF-8) as a JSON string of ASCII: other characters as \u
// escapes (pairs above U+FFFF), ill-formed sequences as \uFFFD.
std::string EscapeString(const char* text);
// A number as JSON: 0, words as quoted strings, else six significant digits.
std::string DoubleToCString(double value);

}  // namespace tracing
}  // namespace zelk

#endif  // SRC_TRACING_TRACED_VALUE_H_
