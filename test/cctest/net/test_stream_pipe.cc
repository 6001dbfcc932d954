// StreamPipe from a FileHandle into a test sink that asks for data: reading only at the sink's
// request and never during a write, the end and failures of either side, unpiping and its
// links, and pipes that go away while they still pipe.
#include "net/stream_pipe.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "core/base_object-inl.h"
#include "fs/file_handle.h"
#include "net/stream_base-inl.h"
#include "streams_fixture.h"

namespace {

using zelk::ShutdownWrap;
using zelk::StreamBase;
using zelk::WriteWrap;

// A sink that asks for data when told to, keeps what it is given and finishes its writes at
// once or when told to.
class TestSink : public zelk::AsyncWrap, public StreamBase {
 public:
  TestSink(zelk::Environment* env, v8::Local<v8::Object> object)
      : AsyncWrap(env, object, PROVIDER_JSSTREAM), StreamBase(env) {}

  bool HasWantsWrite() const override { return true; }
  int ReadStart() override { return 0; }
  int ReadStop() override { return 0; }
  int DoShutdown(ShutdownWrap* req) override {
    shutdowns++;
    return 0;
  }
  int DoTryWrite(uv_buf_t** bufs, size_t* count) override {
    if (!takes_at_once) return 0;
    for (size_t i = 0; i < *count; i++) data.append((*bufs)[i].base, (*bufs)[i].len);
    *count = 0;
    return 0;
  }
  int DoWrite(WriteWrap* w, uv_buf_t* bufs, size_t count, uv_stream_t* send_handle) override {
    for (size_t i = 0; i < count; i++) data.append(bufs[i].base, bufs[i].len);
    pending_write = w;
    return 0;
  }
  bool IsAlive() override { return true; }
  bool IsClosing() override { return false; }
  AsyncWrap* GetAsyncWrap() override { return this; }
  void MemoryInfo(zelk::MemoryTracker* tracker) const override {}

  void FinishWrite(int status) {
    ASSERT_NE(pending_write, nullptr);
    WriteWrap* w = pending_write;
    pending_write = nullptr;
    w->Complete(status);
  }

  std::string data;
  WriteWrap* pending_write = nullptr;
  int shutdowns = 0;
  bool takes_at_once = false;
};

// Below the pipe on the sink: what the sink's own listeners hear of its writes.
class WriteResults : public zelk::StreamListener {
 public:
  void OnStreamRead(ssize_t nread, const uv_buf_t& buf) override { free(buf.base); }
  void OnStreamAfterWrite(WriteWrap* w, int status) override {
    statuses += std::to_string(status) + ";";
    previous_listener_->OnStreamAfterWrite(w, status);
  }
  std::string statuses;
};

class StreamPipeTest : public BindingTest {
 protected:
  void SetUp() override {
    BindingTest::SetUp();
    Install("stream_wrap", "stream_wrap");
    Install("fs", "fs");
    Global("stream_pipe", zelk::InitModule(context(), zelk::get_internal_module("stream_pipe")));
    v8::Local<v8::ObjectTemplate> tmpl = v8::ObjectTemplate::New(isolate_);
    tmpl->SetInternalFieldCount(1);
    sink_ = new TestSink(env_, tmpl->NewInstance(context()).ToLocalChecked());
    Global("sink", sink_->object());
    Global("sinkStream", v8::External::New(isolate_, static_cast<StreamBase*>(sink_)));
    Run("var log = [];");
  }

  // A FileHandle over a file that held `content` (a directory with `content` empty), as the
  // global `source`, whose reads are logged.
  void FileSource(const std::string& content) {
    int fd;
    if (content.empty()) {
      fd = open("/tmp", O_RDONLY | O_DIRECTORY);
    } else {
      char path[] = "/tmp/zelk-pipe-XXXXXX";
      fd = mkstemp(path);
      ASSERT_GE(fd, 0);
      unlink(path);
      ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
      ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    }
    ASSERT_GE(fd, 0);
    v8::HandleScope scope(isolate_);
    source_ = zelk::fs::FileHandle::New(env_, fd);
    ASSERT_NE(source_, nullptr);
    Global("source", source_->object());
    Global("sourceStream", v8::External::New(isolate_, static_cast<StreamBase*>(source_)));
    Run("source.onread = function (n) { log.push('source read ' + n); };");
  }

  void NewPipe() {
    v8::HandleScope scope(isolate_);
    Run("var pipe = new stream_pipe.StreamPipe(sourceStream, sinkStream);"
        "pipe.onunpipe = function () { log.push('onunpipe'); };");
  }

  void WantWrite(size_t size) { sink_->NotifyWantsWrite(size); }

  // Turns the loop until the sink holds `size` bytes.
  bool ReceiveUntil(size_t size) {
    for (int i = 0; i < 5000 && sink_->data.size() < size; i++) Turn();
    return sink_->data.size() == size;
  }

  TestSink* sink_ = nullptr;
  zelk::fs::FileHandle* source_ = nullptr;
};

TEST_F(StreamPipeTest, ReadsOnlyWhatTheSinkAsksForAndNotWhileItWrites) {
  FileSource("hello, piped world");
  NewPipe();
  Run("pipe.start()");
  for (int i = 0; i < 5; i++) Turn();
  EXPECT_EQ(sink_->data, "") << "no read before the sink asks";

  WantWrite(5);
  ASSERT_TRUE(ReceiveUntil(5));
  EXPECT_EQ(sink_->data, "hello");
  for (int i = 0; i < 5; i++) Turn();
  EXPECT_EQ(sink_->data, "hello") << "no read while the write is in flight";
  sink_->FinishWrite(0);
  for (int i = 0; i < 5; i++) Turn();
  EXPECT_EQ(sink_->data, "hello") << "the next read waits for the sink";

  WantWrite(64);
  ASSERT_TRUE(ReceiveUntil(18));
  EXPECT_EQ(sink_->data, "hello, piped world");
  sink_->FinishWrite(0);
  WantWrite(64);
  // The end reaches the source's script listener; the sink is shut down once.
  ASSERT_TRUE(RunUntil("log.length === 2"));
  EXPECT_EQ(Text("log.join()"), "source read " + std::to_string(UV_EOF) + ",onunpipe");
  EXPECT_EQ(sink_->shutdowns, 1);
  EXPECT_EQ(Text("[pipe.source, pipe.sink, source.pipeTarget, sink.pipeSource].join()"), ",,,");
}

TEST_F(StreamPipeTest, StartingAfterTheSinkAskedReadsAtOnceAndASinkThatTakesAllKeepsItComing) {
  const std::string content(200000, 'x');
  FileSource(content);
  sink_->takes_at_once = true;
  NewPipe();
  WantWrite(65536);
  EXPECT_EQ(sink_->data, "");
  Run("pipe.start()");
  ASSERT_TRUE(ReceiveUntil(content.size()));
  ASSERT_TRUE(RunUntil("log.includes('onunpipe')"));
  EXPECT_EQ(sink_->shutdowns, 1);
}

TEST_F(StreamPipeTest, ASourceGoneDuringAWriteShutsTheSinkDownAfterThatWrite) {
  FileSource("abc");
  NewPipe();
  Run("pipe.start()");
  WantWrite(64);
  ASSERT_TRUE(ReceiveUntil(3));
  delete source_;
  source_ = nullptr;
  EXPECT_EQ(sink_->shutdowns, 0) << "not while the write is in flight";
  sink_->FinishWrite(0);
  EXPECT_EQ(sink_->shutdowns, 1);
  ASSERT_TRUE(RunUntil("log.includes('onunpipe')"));
}

TEST_F(StreamPipeTest, UnpipingTwiceNotifiesOnceAndClearsTheLinksOnTheNextTurn) {
  FileSource("abc");
  NewPipe();
  Run("pipe.start(); pipe.unpipe(); pipe.unpipe();");
  EXPECT_EQ(Text("[pipe.source === source, pipe.sink === sink, source.pipeTarget === pipe,"
                 " sink.pipeSource === pipe].join()"),
            "true,true,true,true");
  ASSERT_TRUE(RunUntil("pipe.source === null"));
  for (int i = 0; i < 5; i++) Turn();
  EXPECT_EQ(Text("log.join()"), "onunpipe");
  EXPECT_EQ(Text("[pipe.sink, source.pipeTarget, sink.pipeSource].join()"), ",,");
  // The sink asking now reaches nobody.
  WantWrite(64);
  for (int i = 0; i < 5; i++) Turn();
  EXPECT_EQ(sink_->data, "");
}

TEST_F(StreamPipeTest, AFailedWriteUnpipesAndReachesTheSinksOwnListener) {
  WriteResults results;
  sink_->PushStreamListener(&results);
  FileSource("abcdef");
  NewPipe();
  Run("pipe.start()");
  WantWrite(3);
  ASSERT_TRUE(ReceiveUntil(3));
  sink_->FinishWrite(UV_EPIPE);
  EXPECT_EQ(results.statuses, std::to_string(UV_EPIPE) + ";");
  EXPECT_EQ(sink_->shutdowns, 0);
  ASSERT_TRUE(RunUntil("log.includes('onunpipe')"));
  WantWrite(3);
  for (int i = 0; i < 5; i++) Turn();
  EXPECT_EQ(sink_->data, "abc");
  sink_->RemoveStreamListener(&results);
}

TEST_F(StreamPipeTest, AReadErrorEndsThePipeLikeTheEnd) {
  FileSource("");  // A directory: reading it fails.
  NewPipe();
  Run("pipe.start()");
  WantWrite(64);
  ASSERT_TRUE(RunUntil("log.length === 2"));
  EXPECT_EQ(Text("log.join()"), "source read " + std::to_string(UV_EISDIR) + ",onunpipe");
  EXPECT_EQ(sink_->shutdowns, 1);
}

TEST_F(StreamPipeTest, APipeStillPipingWhenTheEnvironmentIsCleanedUpLetsGoOfTheStreams) {
  FileSource("abc");
  NewPipe();
  Run("pipe.start()");
  WantWrite(64);
  ASSERT_TRUE(ReceiveUntil(3));
  // The fixture's cleanup deletes the pipe first, then the streams.
}

TEST_F(StreamPipeTest, ACollectedPipeLetsGoOfTheStreams) {
  FileSource("abc");
  NewPipe();
  {
    v8::HandleScope scope(isolate_);
    Run("pipe.start(); pipe = undefined; delete source.pipeTarget; delete sink.pipeSource;");
  }
  for (int i = 0; i < 3; i++) {
    isolate_->RequestGarbageCollectionForTesting(v8::Isolate::kFullGarbageCollection);
    Turn();
  }
  // Nothing of the pipe is left on the sink: asking for data reads nothing.
  WantWrite(64);
  for (int i = 0; i < 5; i++) Turn();
  EXPECT_EQ(sink_->data, "");
  EXPECT_EQ(Text("log.join()"), "");
}

}  // namespace
