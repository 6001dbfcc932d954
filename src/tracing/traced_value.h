// A structured trace-event argument: nested dictionaries of strings, written as JSON when the
// trace is.
#ifndef SRC_TRACING_TRACED_VALUE_H_
#define SRC_TRACING_TRACED_VALUE_H_

#include <memory>
#include <string>

#include "v8-platform.h"

namespace zelk {
namespace tracing {

class TracedValue : public v8::ConvertableToTraceFormat {
 public:
  // A dictionary value.
  static std::unique_ptr<TracedValue> Create();

  void SetString(const char* name, const std::string& value);
  void BeginDictionary(const char* name);
  void EndDictionary();

  void AppendAsTraceFormat(std::string* out) const override;

 private:
  TracedValue() = default;
  void WriteName(const char* name);

  std::string data_;
  bool first_item_ = true;
};

}  // namespace tracing
}  // namespace zelk

#endif  // SRC_TRACING_TRACED_VALUE_H_
