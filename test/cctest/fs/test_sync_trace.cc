// Synchronous binding calls record begin and end events under "zelk,zelk.fs,zelk.fs.sync".
#include <string>
#include <vector>

#include "fs/fs_fixture.h"
#include "trace_recorder.h"

namespace {

// Runs six synchronous binding calls against one small file while a recorder is attached, then
// compares everything it recorded with a single ordered list, so a missing, extra or reordered
// event fails the test.
TEST_F(FsBindingTest, SyncCallsRecordTheirTraceEvents) {
  zelk_test::TraceRecorder recorder({"zelk,zelk.fs,zelk.fs.sync"});
  zelk_test::TraceControllerScope scope(&recorder);
  WriteFile("f", "hello");
  Run("var ctx = {};"
      "var fd = binding.open(dir + '/f', 2, 0, undefined, ctx);"
      "binding.read(fd, new Uint8Array(8), 0, 8, 0, undefined, ctx);"
      "binding.writeString(fd, 'abc', 0, 'utf8', undefined, ctx);"
      "binding.readdir(dir + '/none', 'utf8', false, undefined, ctx);"
      "binding.futimes(fd, 1, 1, undefined, ctx);"
      "binding.close(fd, undefined, ctx);");

  // The read asks for 8 bytes but the file holds "hello", hence bytesRead=5; the write of 'abc'
  // gives 3. The readdir of a missing directory must still close its begin event with an end
  // event.
  const std::vector<std::string> expected = {"B fs.sync.open",    "E fs.sync.open",
                                             "B fs.sync.read",    "E fs.sync.read bytesRead=5",
                                             "B fs.sync.write",   "E fs.sync.write bytesWritten=3",
                                             "B fs.sync.readdir", "E fs.sync.readdir",
                                             "B fs.sync.futimes", "E fs.sync.futimes",
                                             "B fs.sync.close",   "E fs.sync.close"};
  EXPECT_EQ(recorder.Lines(), expected);
}

}  // namespace
