// The trace-file writer behind the agent: files named by the pattern and opened by the first
// event, complete JSON documents rotated after 524,288 events, and files that cannot be
// opened or written reported once without stopping anything.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tracing/agent.h"
#include "tracing/trace_writer.h"

namespace {

using zelk::tracing::Agent;
using zelk::tracing::AgentWriterHandle;
using zelk::tracing::ScopedSuspendTracing;
using zelk::tracing::ZelkTraceWriter;

// Each test adds a file writer for the category "cat" to the fixture's agent, sends events through
// the agent's tracing controller, drops the client handle and then looks at a temporary directory
// or at stderr. Events are buffered on the way, so the tests read a file only after resetting the
// handle, which finishes the document. Every test gets a new directory, removed at its end.
class TraceWriterTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() overwrites the X's in place, so the template has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/trace_writer_test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  AgentWriterHandle FileClient(const std::string& pattern) {
    return agent_.AddClient({"cat"}, std::unique_ptr<ZelkTraceWriter>(new ZelkTraceWriter(pattern)),
                            Agent::kOwnCategoriesOnly);
  }

  // `count` instant events, flushed (by a suspension) at least every half buffer.
  void Emit(int count) {
    v8::TracingController* controller = agent_.GetTracingController();
    const uint8_t* group = controller->GetCategoryGroupEnabled("cat");
    for (int i = 0; i < count; i++) {
      controller->AddTraceEvent('I', group, "e", nullptr, 0, 0, 0, nullptr, nullptr, nullptr,
                                nullptr, 0);
      // The guard lives only for this statement. Runs shorter than 60,000 events never reach it,
      // so the small tests need a later suspension or the handle's reset to get their events out.
      if ((i + 1) % 60000 == 0) ScopedSuspendTracing flush(agent_.GetTracingController(), &agent_);
    }
  }

  static std::string Read(const std::string& path) {
    std::ifstream file(path);
    // A file that cannot be opened reads as an empty string, which IsDocument() rejects.
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  static size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
      count++;
    return count;
  }

  static bool IsDocument(const std::string& text) {
    // The opening takes 16 characters and the closing 2. The size test comes before the
    // subtraction, so size() - 2 cannot wrap around on a short text.
    return text.compare(0, 16, "{\"traceEvents\":[") == 0 && text.size() >= 18 &&
           text.compare(text.size() - 2, 2, "]}") == 0;
  }

  std::string dir_;
  Agent agent_;
};

TEST_F(TraceWriterTest, TheFirstEventOpensAFileNamedByThePattern) {
  AgentWriterHandle client = FileClient(dir_ + "/t-${pid}-${rotation}-${rotation}.log");
  const std::string path = dir_ + "/t-" + std::to_string(getpid()) + "-1-1.log";
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  Emit(3);
  client.reset();
  const std::string text = Read(path);
  EXPECT_TRUE(IsDocument(text)) << text;
  EXPECT_EQ(Count(text, "{\"pid\":"), 3u);
}

TEST_F(TraceWriterTest, NoEventNoFile) {
  AgentWriterHandle client = FileClient(dir_ + "/never.log");
  client.reset();
  EXPECT_NE(access((dir_ + "/never.log").c_str(), F_OK), 0);
}

TEST_F(TraceWriterTest, AFileHoldsOneCompleteDocumentOf524288Events) {
  AgentWriterHandle client = FileClient(dir_ + "/r${rotation}.log");
  // Flushes come every 60,000 events, none at the file's end: the next event still opens the
  // next file.
  const int events = ZelkTraceWriter::kTracesPerFile + 5712;
  // 524,288 + 5,712 makes 530,000 events: the last flush in Emit() comes at 480,000, and the file
  // boundary falls inside the 50,000 left for the reset.
  Emit(events);
  client.reset();
  const std::string first = Read(dir_ + "/r1.log");
  EXPECT_TRUE(IsDocument(first));
  EXPECT_EQ(Count(first, "{\"pid\":"), static_cast<size_t>(ZelkTraceWriter::kTracesPerFile));
  const std::string second = Read(dir_ + "/r2.log");
  EXPECT_TRUE(IsDocument(second)) << second.substr(0, 200);
  EXPECT_EQ(Count(second, "{\"pid\":"), 5712u);
  EXPECT_NE(access((dir_ + "/r3.log").c_str(), F_OK), 0);
}

TEST_F(TraceWriterTest, AFileThatCannotBeOpenedIsReportedAndSkipped) {
  const std::string pattern = dir_ + "/missing/t${rotation}.log";
  testing::internal::CaptureStderr();
  AgentWriterHandle client = FileClient(pattern);
  Emit(5);
  client.reset();  // returns although nothing was written
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Could not open trace file " + dir_ + "/missing/t1.log: no such file or directory\n");
}

TEST_F(TraceWriterTest, AFailedWriteIsReportedOnceAndTheRestDropped) {
  testing::internal::CaptureStderr();
  // On Linux /dev/full opens normally and fails writes with ENOSPC, so this reaches the write
  // error and not the open error.
  AgentWriterHandle client = FileClient("/dev/full");
  Emit(5);
  { ScopedSuspendTracing flush(agent_.GetTracingController(), &agent_); }
  // These follow the failed flush; a second message for them would break the exact comparison
  // below.
  Emit(5);
  client.reset();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Could not write trace file /dev/full: no space left on device\n");
}

}  // namespace
