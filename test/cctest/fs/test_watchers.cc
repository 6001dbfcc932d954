// The polling stat watcher and the file-event watcher on real files of the test's directory.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "fs/fs_fixture.h"

namespace {

class WatcherTest : public FsBindingTest {
 protected:
  void SetUp() override {
    FsBindingTest::SetUp();
    Install("fs_event_wrap", "events");
    Run("var seen = [];");
  }

  // Turns the loop until script has recorded `count` events.
  void WaitForEvents(int count) {
    const std::string check = "seen.length >= " + std::to_string(count);
    for (int i = 0; i < 3000 && !Run(check.c_str())->IsTrue(); i++) {
      RunOnce();
      usleep(1000);
    }
    ASSERT_TRUE(Run(check.c_str())->IsTrue()) << RunText("seen.join('|')");
  }
};

TEST_F(WatcherTest, StatWatcherReportsCurrentAndPreviousRecords) {
  WriteFile("f", "abc");
  for (const char* bigint : {"false", "true"}) {
    const std::string start =
        std::string("seen = []; var w = new binding.StatWatcher(") + bigint +
        ");"
        "w.onchange = function(status, s) {"
        "  seen.push([status, s === binding.statValues || s === binding.bigintStatValues,"
        "             typeof s[8], s[1] == 0, s[8], s[22]].join());"
        "};"
        "w.start(dir + '/f', 5)";
    EXPECT_TRUE(Run(start.c_str())->IsUndefined());
    // The watcher's first stat is its baseline; until a change is seen it may not be taken
    // yet, so the size goes on changing until one is.
    std::string written = "abc";
    for (int i = 0; i < 3000 && Run("seen.length === 0")->IsTrue(); i++) {
      written = i % 2 == 0 ? "abcd" : "abcde";
      WriteFile("f", written);
      RunOnce();
      usleep(1000);
    }
    // The change seen may be of an earlier write than the last: wait until the watcher has
    // caught up, so that the next change it reports is the one made below.
    const std::string last = std::to_string(written.size());
    for (int i = 0; i < 3000 && RunText("seen[seen.length - 1].split(',')[4]") != last; i++) {
      RunOnce();
      usleep(1000);
    }
    Run("seen = []");
    WriteFile("f", "abcdef");
    WaitForEvents(1);
    ASSERT_EQ(unlink((dir_ + "/f").c_str()), 0);
    WaitForEvents(2);
    const std::string type = bigint[0] == 't' ? "bigint" : "number";
    // A missing file reports zeroed current stats beside the last ones seen.
    EXPECT_EQ(RunText("seen.join('|')"), "0,true," + type + ",false,6," + last + "|" +
                                             std::to_string(-ENOENT) + ",true," + type +
                                             ",true,0,6");
    Run("w.close()");
    WriteFile("f", "abc");
  }
}

TEST_F(WatcherTest, StatWatcherRefAndRestart) {
  EXPECT_FALSE(uv_loop_alive(&loop_));
  Run("var w = new binding.StatWatcher(false); w.start(dir, 1000)");
  EXPECT_TRUE(uv_loop_alive(&loop_));
  EXPECT_EQ(RunText("w.unref(); w.hasRef()"), "false");
  // Once its first stat is back, nothing of it keeps the loop running.
  for (int i = 0; i < 20; i++) RunOnce();
  EXPECT_FALSE(uv_loop_alive(&loop_));
  Run("w.close()");
  RunOnce();
  // A watcher that was never started can start later.
  EXPECT_TRUE(
      Run("var v = new binding.StatWatcher(false); v.start(dir, 10); v.close(); true")->IsTrue());
}

TEST_F(WatcherTest, FileEventsNameTheEntryAndKind) {
  Run("var e = new events.FSEvent();"
      "e.onchange = (status, type, name) => seen.push([status, type, name].join());"
      "var before = e.initialized; var started = e.start(dir, true, false, 'utf8');");
  EXPECT_EQ(RunText("[before, started, e.initialized].join()"), "false,0,true");
  WriteFile("new", "x");
  WaitForEvents(1);
  EXPECT_EQ(RunText("seen[0]"), "0,rename,new");
  Run("seen = []");
  const int fd = open((dir_ + "/new").c_str(), O_WRONLY | O_APPEND);
  ASSERT_EQ(write(fd, "y", 1), 1);
  close(fd);
  WaitForEvents(1);
  EXPECT_EQ(RunText("seen[0]"), "0,change,new");
  EXPECT_EQ(RunText("e.close(); e.initialized"), "false");
}

TEST_F(WatcherTest, FileEventStartFailureAndOptions) {
  EXPECT_FALSE(uv_loop_alive(&loop_));
  // A refused start closes the watcher again.
  EXPECT_EQ(RunText("var bad = new events.FSEvent();"
                    "[bad.start(dir + '/none', true, false, 'utf8'), bad.initialized].join()"),
            std::to_string(-ENOENT) + ",false");
  RunOnce();
  EXPECT_EQ(RunText("const d = Object.getOwnPropertyDescriptor(events.FSEvent.prototype,"
                    "  'initialized');"
                    "[bad.initialized, d.enumerable, d.configurable, d.set].join()"),
            "false,false,false,");
  // Not persistent: the loop may end; names arrive in the asked encoding.
  Run("var e = new events.FSEvent();"
      "e.onchange = (status, type, name) =>"
      "  seen.push([status, type, name instanceof Uint8Array, String.fromCharCode(...name)]);"
      "e.start(Uint8Array.from(dir, (c) => c.charCodeAt(0)), false, true, 'buffer');");
  EXPECT_FALSE(uv_loop_alive(&loop_));
  WriteFile("b", "x");
  WaitForEvents(1);
  EXPECT_EQ(RunText("seen[0].join()"), "0,rename,true,b");
  Run("e.close()");
}

}  // namespace
