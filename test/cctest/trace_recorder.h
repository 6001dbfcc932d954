// A tracing controller for tests: records every event of the category groups it is given, with
// its arguments as "name=value" texts, and tells its observers when recording starts.
#ifndef ZELK_TEST_TRACE_RECORDER_H_
#define ZELK_TEST_TRACE_RECORDER_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tracing/agent.h"
#include "tracing/trace_event.h"
#include "v8-platform.h"

namespace zelk_test {

// Keeps trace events in memory as plain text so that tests can compare them. Both AddTraceEvent
// overrides turn the raw argument arrays into an Event through Describe and append it through
// Record, which takes the mutex; Lines then renders the stored events in order of arrival.
// Observers and the recording flag are separate from this path: events are stored whether or not
// StartRecording has run. TraceControllerScope puts a controller in the process-wide slot and
// restores the former one when it ends.
class TraceRecorder : public v8::TracingController {
 public:
  struct Event {
    char phase;
    std::string name;
    uint64_t id;
    std::vector<std::string> args;  // "name=value"; "@timestamp" last when one was given

    // "phase name arg..." in one line.
    std::string Line() const {
      // The id is left out: phase 'b', name "async" and one argument give "b async a=-5".
      std::string line = std::string(1, phase) + " " + name;
      for (const std::string& arg : args) line += " " + arg;
      return line;
    }
  };

  explicit TraceRecorder(std::set<std::string> categories) : categories_(std::move(categories)) {}

  const uint8_t* GetCategoryGroupEnabled(const char* name) override {
    // Static bytes, so the returned pointer stays valid after the call. The group is matched as
    // one whole string: "a,b" is on only if the set holds "a,b" itself.
    static const uint8_t on = 1, off = 0;
    return categories_.count(name) != 0 ? &on : &off;
  }

  uint64_t AddTraceEvent(char phase, const uint8_t*, const char* name, const char*, uint64_t id,
                         uint64_t, int32_t num_args, const char** arg_names,
                         const uint8_t* arg_types, const uint64_t* arg_values,
                         std::unique_ptr<v8::ConvertableToTraceFormat>* convertables,
                         unsigned int) override {
    Record(Describe(phase, name, id, num_args, arg_names, arg_types, arg_values, convertables));
    return 0;
  }

  uint64_t AddTraceEventWithTimestamp(char phase, const uint8_t*, const char* name, const char*,
                                      uint64_t id, uint64_t, int32_t num_args,
                                      const char** arg_names, const uint8_t* arg_types,
                                      const uint64_t* arg_values,
                                      std::unique_ptr<v8::ConvertableToTraceFormat>* convertables,
                                      unsigned int, int64_t timestamp) override {
    Event event =
        Describe(phase, name, id, num_args, arg_names, arg_types, arg_values, convertables);
    event.args.push_back("@" + std::to_string(timestamp));
    Record(event);
    return 0;
  }

  void AddTraceStateObserver(TraceStateObserver* observer) override {
    observers_.insert(observer);
    // An observer that arrives after recording began is told at once, as StartRecording has
    // already made its round.
    if (recording_) observer->OnTraceEnabled();
  }
  void RemoveTraceStateObserver(TraceStateObserver* observer) override {
    observers_.erase(observer);
  }

  void StartRecording() {
    // Set before the round, so an observer added from within a callback, which the copy below
    // lacks, is still told by AddTraceStateObserver.
    recording_ = true;
    // An observer may leave while it is told.
    std::set<TraceStateObserver*> observers = observers_;
    for (TraceStateObserver* observer : observers) observer->OnTraceEnabled();
  }
  size_t observer_count() const { return observers_.size(); }

  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (const Event& event : events) lines.push_back(event.Line());
    return lines;
  }

  std::vector<Event> events;

 private:
  // Turns the arguments into owned text during the call, so an Event keeps no pointer into the
  // caller's arrays. It runs before Record takes the lock.
  static Event Describe(char phase, const char* name, uint64_t id, int32_t num_args,
                        const char** arg_names, const uint8_t* arg_types,
                        const uint64_t* arg_values,
                        std::unique_ptr<v8::ConvertableToTraceFormat>* convertables) {
    Event event{phase, name, id, {}};
    for (int i = 0; i < num_args; i++) {
      std::string value;
      // A type without a case leaves the value empty, so the argument reads "name=".
      switch (arg_types[i]) {
        case zelk::tracing::kValueTypeUint:
          value = std::to_string(arg_values[i]);
          break;
        case zelk::tracing::kValueTypeInt:
          // Signed values travel as unsigned bits: -5 arrives as 18446744073709551611, and the
          // cast brings it back.
          value = std::to_string(static_cast<int64_t>(arg_values[i]));
          break;
        case zelk::tracing::kValueTypeString:
        case zelk::tracing::kValueTypeCopyString:
          value = reinterpret_cast<const char*>(arg_values[i]);
          break;
        case zelk::tracing::kValueTypeConvertable:
          // Only the text is taken; the caller's unique_ptr still owns the object.
          convertables[i]->AppendAsTraceFormat(&value);
          break;
      }
      event.args.push_back(std::string(arg_names[i]) + "=" + value);
    }
    return event;
  }

  // The platform's threads record too.
  void Record(const Event& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events.push_back(event);
  }

  std::mutex mutex_;
  std::set<std::string> categories_;
  // Not owned.
  std::set<TraceStateObserver*> observers_;
  bool recording_ = false;
};

// Installs a controller as the process-wide one for the life of the scope.
class TraceControllerScope {
 public:
  // The former controller is read in the initializer, before the body replaces it. Nested scopes
  // therefore unwind in reverse order.
  explicit TraceControllerScope(v8::TracingController* controller)
      : previous_(zelk::tracing::TraceEventHelper::GetTracingController()) {
    zelk::tracing::TraceEventHelper::SetTracingController(controller);
  }
  ~TraceControllerScope() { zelk::tracing::TraceEventHelper::SetTracingController(previous_); }

 private:
  v8::TracingController* previous_;
};

}  // namespace zelk_test

#endif  // ZELK_TEST_TRACE_RECORDER_H_
