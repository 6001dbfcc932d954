#include "tracing/traced_value.h"

#include <cstdio>

namespace zelk {
namespace tracing {

namespace {

// The text as a JSON string literal.
std::string EscapeString(const std::string& value) {
  std::string out = "\"";
  for (const unsigned char c : value) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char escaped[8];
          snprintf(escaped, sizeof(escaped), "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace

std::unique_ptr<TracedValue> TracedValue::Create() {
  return std::unique_ptr<TracedValue>(new TracedValue());
}

void TracedValue::WriteName(const char* name) {
  if (!first_item_) data_ += ',';
  first_item_ = false;
  data_ += EscapeString(name) + ':';
}

void TracedValue::SetString(const char* name, const std::string& value) {
  WriteName(name);
  data_ += EscapeString(value);
}

void TracedValue::BeginDictionary(const char* name) {
  WriteName(name);
  data_ += '{';
  first_item_ = true;
}

void TracedValue::EndDictionary() {
  data_ += '}';
  first_item_ = false;
}

void TracedValue::AppendAsTraceFormat(std::string* out) const {
  *out += '{' + data_ + '}';
}

}  // namespace tracing
}  // namespace zelk
