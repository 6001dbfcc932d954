// Writes the process's metadata into the trace the first time recording starts.
#ifndef SRC_TRACING_TRACE_STATE_OBSERVER_H_
#define SRC_TRACING_TRACE_STATE_OBSERVER_H_

#include "v8-platform.h"

namespace zelk {
namespace tracing {

// Registered with the controller before anything can record; it leaves the controller at its
// first OnTraceEnabled, so the metadata is written once per process. Its owner keeps it until
// shut-down (also when tracing never starts). The events go to the process-wide controller, the
// one it is registered with.
class ZelkTraceStateObserver : public v8::TracingController::TraceStateObserver {
 public:
  explicit ZelkTraceStateObserver(v8::TracingController* controller) : controller_(controller) {}

  void OnTraceEnabled() override;
  // Every client change stops and restarts recording: nothing to do on a stop.
  void OnTraceDisabled() override {}

 private:
  v8::TracingController* const controller_;
};

}  // namespace tracing
}  // namespace zelk

#endif  // SRC_TRACING_TRACE_STATE_OBSERVER_H_
