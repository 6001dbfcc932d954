// The JSON trace-event format: {"traceEvents":[event, ...]} with one object per event. Every
// text an event carries is written as a JSON string, so no name can break the document.
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "v8-tracing.h"

namespace v8 {
namespace platform {
namespace tracing {
namespace {

// Streams trace events out as one JSON object holding a single array. The constructor writes the
// opening, each appended event follows as its own object, and the destructor writes the closing
// brackets, so the output parses only once the writer is destroyed, and the stream has to outlive
// it. The helpers append to a string; an event is built whole in a reused buffer and reaches the
// stream in one write. That buffer and the comma flag are unlocked state, so calls must not
// overlap.
enum ArgType : uint8_t {
  kBool = 1,
  kUint = 2,
  kInt = 3,
  kDouble = 4,
  kPointer = 5,
  kString = 6,
  kCopyString = 7,
  kConvertable = 8,
};

// Tested against flags(): with this bit clear the id is left out, whatever its value.
constexpr unsigned int kFlagHasId = 1 << 1;

void WriteString(std::string* out, const char* text, size_t length) {
  static const char kHex[] = "0123456789ABCDEF";
  out->push_back('"');
  for (size_t i = 0; i < length; i++) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative, pass the test for control
    // characters and index kHex out of range.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        *out += "\\\"";
        break;
      case '\\':
        *out += "\\\\";
        break;
      case '\b':
        *out += "\\b";
        break;
      case '\f':
        *out += "\\f";
        break;
      case '\n':
        *out += "\\n";
        break;
      case '\r':
        *out += "\\r";
        break;
      case '\t':
        *out += "\\t";
        break;
      default:
        if (c < 0x20) {
          *out += "\\u00";
          out->push_back(kHex[c >> 4]);
          out->push_back(kHex[c & 15]);
        } else {
          out->push_back(static_cast<char>(c));
        }
    }
  }
  out->push_back('"');
}

void WriteString(std::string* out, const char* text) {
  if (text == nullptr) text = "";
  WriteString(out, text, strlen(text));
}

template <typename T>
void WriteNumber(std::string* out, T value) {
  // Enough for a 64-bit integer (at most 20 characters) and a double in shortest form (at most
  // 24). to_chars adds no terminator, hence the append up to result.ptr.
  char digits[32];
  auto result = std::to_chars(digits, digits + sizeof(digits), value);
  out->append(digits, result.ptr);
}

void WriteDouble(std::string* out, double value) {
  // JSON has no words for these: they go as strings.
  if (std::isnan(value)) {
    *out += "\"NaN\"";
  } else if (std::isinf(value)) {
    *out += value > 0 ? "\"Infinity\"" : "\"-Infinity\"";
  } else {
    WriteNumber(out, value);
  }
}

void WriteHex(std::string* out, uint64_t value) {
  // The longest result is 16 digits, 0x, two quotes and the terminator: 21 bytes.
  char text[24];
  snprintf(text, sizeof(text), "\"0x%" PRIx64 "\"", value);
  *out += text;
}

void WriteArgValue(std::string* out, TraceObject* event, int i) {
  const TraceObject::ArgValue& value = event->arg_values()[i];
  // The type numbers come straight from the event and pick which union member is read, so ArgType
  // has to agree with whatever recorded them.
  switch (event->arg_types()[i]) {
    case kBool:
      *out += value.as_bool ? "true" : "false";
      break;
    case kUint:
      WriteNumber(out, value.as_uint);
      break;
    case kInt:
      WriteNumber(out, value.as_int);
      break;
    case kDouble:
      WriteDouble(out, value.as_double);
      break;
    case kPointer:
      WriteHex(out, reinterpret_cast<uintptr_t>(value.as_pointer));
      break;
    case kString:
    case kCopyString:
      WriteString(out, value.as_string);
      break;
    case kConvertable:
      if (event->arg_convertables()[i] != nullptr) {
        // The object appends its own text, which goes in unescaped and so must be a complete JSON
        // value.
        event->arg_convertables()[i]->AppendAsTraceFormat(out);
      } else {
        *out += "null";
      }
      break;
    default:
      *out += "null";
  }
}

class JSONTraceWriter : public TraceWriter {
 public:
  JSONTraceWriter(std::ostream& stream, const std::string& tag) : stream_(stream) {
    std::string opening = "{";
    WriteString(&opening, tag.c_str(), tag.size());
    opening += ":[";
    stream_ << opening;
  }

  // With no events appended, the default tag leaves {"traceEvents":[]}.
  ~JSONTraceWriter() override { stream_ << "]}"; }

  void AppendTraceEvent(TraceObject* event) override {
    std::string& out = text_;
    out.clear();
    // The comma goes before every event but the first, so the array never ends in one.
    if (appended_) out.push_back(',');
    appended_ = true;
    out += "{\"pid\":";
    WriteNumber(&out, event->pid());
    out += ",\"tid\":";
    WriteNumber(&out, event->tid());
    out += ",\"ts\":";
    WriteNumber(&out, event->ts());
    out += ",\"tts\":";
    WriteNumber(&out, event->tts());
    out += ",\"ph\":";
    const char phase = event->phase();
    // A lone char has no terminator, so the overload taking a length is needed.
    WriteString(&out, &phase, 1);
    out += ",\"cat\":";
    const char* category = TracingController::GetCategoryGroupName(event->category_enabled_flag());
    WriteString(&out, category != nullptr ? category : "");
    out += ",\"name\":";
    WriteString(&out, event->name());
    out += ",\"dur\":";
    WriteNumber(&out, event->duration());
    out += ",\"tdur\":";
    WriteNumber(&out, event->cpu_duration());
    if (event->scope() != nullptr) {
      out += ",\"scope\":";
      WriteString(&out, event->scope());
    }
    if ((event->flags() & kFlagHasId) != 0) {
      out += ",\"id\":";
      WriteHex(&out, event->id());
    }
    if (event->num_args() > 0) {
      out += ",\"args\":{";
      for (int i = 0; i < event->num_args(); i++) {
        if (i > 0) out.push_back(',');
        WriteString(&out, event->arg_names()[i]);
        out.push_back(':');
        WriteArgValue(&out, event, i);
      }
      out.push_back('}');
    }
    out.push_back('}');
    stream_.write(out.data(), static_cast<std::streamsize>(out.size()));
  }

  void Flush() override { stream_.flush(); }

 private:
  std::ostream& stream_;
  std::string text_;
  bool appended_ = false;
};

}  // namespace

TraceWriter* TraceWriter::CreateJSONTraceWriter(std::ostream& stream) {
  // The caller owns the writer and must delete it to get the closing brackets written.
  return new JSONTraceWriter(stream, "traceEvents");
}

TraceWriter* TraceWriter::CreateJSONTraceWriter(std::ostream& stream, const std::string& tag) {
  return new JSONTraceWriter(stream, tag);
}

}  // namespace tracing
}  // namespace platform
}  // namespace v8
