// Synchronous binding calls record begin and end events under "zelk,zelk.fs,zelk.fs.sync".
#include <string>
#include <vector>

#include "fs/fs_fixture.h"
#include "tracing/agent.h"

namespace {

// Records every event of the one enabled category group.
class RecordingController : public v8::TracingController {
 public:
  const uint8_t* GetCategoryGroupEnabled(const char* name) override {
    static const uint8_t off = 0;
    return std::string(name) == "zelk,zelk.fs,zelk.fs.sync" ? &on_ : &off;
  }

  uint64_t AddTraceEvent(char phase, const uint8_t*, const char* name, const char*, uint64_t,
                         uint64_t, int32_t num_args, const char** arg_names, const uint8_t*,
                         const uint64_t* arg_values, std::unique_ptr<v8::ConvertableToTraceFormat>*,
                         unsigned int) override {
    std::string event = std::string(1, phase) + " " + name;
    for (int32_t i = 0; i < num_args; i++) {
      event += std::string(" ") + arg_names[i] + "=" +
               std::to_string(static_cast<int64_t>(arg_values[i]));
    }
    events.push_back(event);
    return 0;
  }

  std::vector<std::string> events;

 private:
  const uint8_t on_ = 1;
};

TEST_F(FsBindingTest, SyncCallsRecordTheirTraceEvents) {
  v8::TracingController* previous = zelk::tracing::TraceEventHelper::GetTracingController();
  RecordingController recorder;
  zelk::tracing::TraceEventHelper::SetTracingController(&recorder);
  WriteFile("f", "hello");
  Run("var ctx = {};"
      "var fd = binding.open(dir + '/f', 2, 0, undefined, ctx);"
      "binding.read(fd, new Uint8Array(8), 0, 8, 0, undefined, ctx);"
      "binding.writeString(fd, 'abc', 0, 'utf8', undefined, ctx);"
      "binding.readdir(dir + '/none', 'utf8', false, undefined, ctx);"
      "binding.futimes(fd, 1, 1, undefined, ctx);"
      "binding.close(fd, undefined, ctx);");
  zelk::tracing::TraceEventHelper::SetTracingController(previous);

  const std::vector<std::string> expected = {"B fs.sync.open",    "E fs.sync.open",
                                             "B fs.sync.read",    "E fs.sync.read bytesRead=5",
                                             "B fs.sync.write",   "E fs.sync.write bytesWritten=3",
                                             "B fs.sync.readdir", "E fs.sync.readdir",
                                             "B fs.sync.futimes", "E fs.sync.futimes",
                                             "B fs.sync.close",   "E fs.sync.close"};
  EXPECT_EQ(recorder.events, expected);
}

}  // namespace
