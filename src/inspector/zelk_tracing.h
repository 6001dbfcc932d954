// The runtime's own protocol domain, ZelkTracing: its type, the back end a session implements,
// the frontend its notifications go through, and the dispatcher of its commands
// (getCategories, start, stop).
#ifndef SRC_INSPECTOR_ZELK_TRACING_H_
#define SRC_INSPECTOR_ZELK_TRACING_H_

#include <memory>
#include <string>
#include <vector>

#include "inspector/protocol/dispatcher.h"

namespace zelk {
namespace inspector {
namespace protocol {
namespace ZelkTracing {

// {recordMode?: string, includedCategories: string[]}
class TraceConfig {
 public:
  // Null, with the errors collected under the caller's path, when `value` does not fit.
  static std::unique_ptr<TraceConfig> fromValue(Value* value, ErrorSupport* errors);

  bool hasRecordMode() const { return has_record_mode_; }
  const std::string& getRecordMode() const { return record_mode_; }
  const std::vector<std::string>& getIncludedCategories() const { return included_categories_; }

 private:
  bool has_record_mode_ = false;
  std::string record_mode_;
  std::vector<std::string> included_categories_;
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual DispatchResponse getCategories(std::vector<std::string>* categories) = 0;
  virtual DispatchResponse start(std::unique_ptr<TraceConfig> trace_config) = 0;
  virtual DispatchResponse stop() = 0;
  virtual DispatchResponse disable() { return DispatchResponse::OK(); }
};

class Frontend {
 public:
  explicit Frontend(FrontendChannel* channel) : channel_(channel) {}
  // "ZelkTracing.dataCollected" with `value`, an array of trace-event objects.
  void dataCollected(std::unique_ptr<ListValue> value);
  // "ZelkTracing.tracingComplete".
  void tracingComplete();
  // A notification that is already JSON text, sent as it is.
  void sendRawNotification(std::string notification);
  void flush() { channel_->flushProtocolNotifications(); }

 private:
  FrontendChannel* const channel_;
};

class Dispatcher {
 public:
  // Registers the domain's dispatcher, which calls `backend`, with the router.
  static void wire(UberDispatcher* uber, Backend* backend);
};

}  // namespace ZelkTracing
}  // namespace protocol
}  // namespace inspector
}  // namespace zelk

#endif  // SRC_INSPECTOR_ZELK_TRACING_H_
