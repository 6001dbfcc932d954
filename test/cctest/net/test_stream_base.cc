// The stream interface: the listener stack, read delivery to `onread`, and request lifetimes.
#include "net/stream_base-inl.h"

#include <string>
#include <vector>

#include "streams_fixture.h"

namespace {

using zelk::ShutdownWrap;
using zelk::StreamListener;
using zelk::StreamReq;
using zelk::WriteWrap;

// A stream whose operations only record that they were asked for.
class TestStream : public zelk::AsyncWrap, public zelk::StreamBase {
 public:
  // The fixture creates this object with new and deletes it itself, so its lifetime does not
  // depend on a handle or on garbage collection.
  TestStream(zelk::Environment* env, v8::Local<v8::Object> object)
      : AsyncWrap(env, object, PROVIDER_JSSTREAM), StreamBase(env) {}

  int ReadStart() override { return 0; }
  int ReadStop() override { return 0; }
  int DoShutdown(ShutdownWrap* req) override { return 0; }
  // Returning 0 accepts the write but nothing ever finishes it: a test has to call Complete or
  // Discard on the request itself.
  int DoWrite(WriteWrap* w, uv_buf_t* bufs, size_t count, uv_stream_t* send_handle) override {
    return 0;
  }
  bool IsAlive() override { return true; }
  bool IsClosing() override { return false; }
  AsyncWrap* GetAsyncWrap() override { return this; }
  void MemoryInfo(zelk::MemoryTracker* tracker) const override {}
};

// Records what reaches it; passes completions down unless it overrides them.
class RecordingListener : public StreamListener {
 public:
  // The log is borrowed and must outlive the listener's use. It may be null only if no read or
  // destroy notification reaches the listener, as in the allocation test.
  explicit RecordingListener(std::vector<std::string>* log, const char* name)
      : log_(log), name_(name) {}
  void OnStreamRead(ssize_t nread, const uv_buf_t& buf) override {
    log_->push_back(name_ + ":read " + std::to_string(nread));
    // The listener that receives a read owns its buffer, even when nread is zero or an error, so
    // it is freed whatever the count.
    free(buf.base);
  }
  void OnStreamDestroy() override { log_->push_back(name_ + ":destroy"); }

 private:
  std::vector<std::string>* log_;
  std::string name_;
};

class StreamBaseTest : public BindingTest {
 protected:
  void SetUp() override {
    BindingTest::SetUp();
    // The templates reserve internal fields for native pointers: one on the stream object, two on
    // request objects.
    v8::Local<v8::ObjectTemplate> stream_tmpl = v8::ObjectTemplate::New(isolate_);
    stream_tmpl->SetInternalFieldCount(1);
    v8::Local<v8::Object> obj = stream_tmpl->NewInstance(context()).ToLocalChecked();
    stream_ = new TestStream(env_, obj);
    Global("stream", obj);
    Run("var calls = [];"
        "stream.onread = function (n, b) {"
        "  calls.push(n + ':' + (b === undefined ? 'none' : b.length + ':' + "
        "             String.fromCharCode.apply(null, b)));"
        "};");
    req_tmpl_.Reset(isolate_, v8::ObjectTemplate::New(isolate_));
    req_tmpl_.Get(isolate_)->SetInternalFieldCount(2);
  }
  // The stream and the template handle must go while the environment and isolate still exist, so
  // the base class is torn down last. Deleting a null stream_ is harmless, which the destroy test
  // relies on.
  void TearDown() override {
    delete stream_;
    req_tmpl_.Reset();
    BindingTest::TearDown();
  }

  v8::Local<v8::Object> NewRequestObject() {
    return req_tmpl_.Get(isolate_)->NewInstance(context()).ToLocalChecked();
  }

  // Gets memory from the current top listener, as a real read would, and fills in `text` without a
  // terminator. The caller hands the block back through NotifyRead, whose count says how much of
  // the 65536 bytes is valid: Block("abc") goes with 3.
  uv_buf_t Block(const char* text) {
    size_t n = strlen(text);
    uv_buf_t buf = stream_->NotifyAlloc(65536);
    EXPECT_EQ(buf.len, 65536u);
    memcpy(buf.base, text, n);
    return buf;
  }

  TestStream* stream_ = nullptr;
  v8::Global<v8::ObjectTemplate> req_tmpl_;
};

TEST_F(StreamBaseTest, ReadsReachOnread) {
  stream_->NotifyRead(3, Block("abc"));
  stream_->NotifyRead(0, Block(""));
  stream_->NotifyRead(UV_EOF, Block(""));
  // Three notifications give two entries: the zero-length read does not reach onread, and end of
  // file arrives without a buffer. Neither adds to bytes_read, which stays at 3.
  EXPECT_EQ(Text("calls.join()"), "3:3:abc," + std::to_string(UV_EOF) + ":none");
  EXPECT_EQ(stream_->bytes_read(), 3u);
  // Without a function as onread, reads are dropped.
  Run("stream.onread = 1");
  stream_->NotifyRead(2, Block("xy"));
  // Dropped reads still count: 3 + 2 = 5.
  EXPECT_EQ(stream_->bytes_read(), 5u);
}

TEST_F(StreamBaseTest, ZeroSizeAllocationIsARealBlock) {
  // A null log is fine here because the listener is never attached and only allocates.
  RecordingListener listener(nullptr, "l");
  uv_buf_t buf = listener.OnStreamAlloc(0);
  EXPECT_NE(buf.base, nullptr);
  EXPECT_EQ(buf.len, 0u);
  free(buf.base);
}

TEST_F(StreamBaseTest, ListenerStackAndCompletionPassedDown) {
  std::vector<std::string> log;
  RecordingListener lower(&log, "lower"), upper(&log, "upper");
  stream_->PushStreamListener(&lower);
  stream_->PushStreamListener(&upper);
  // Removes a listener from below the top; the upper one must stay linked to the built-in listener
  // underneath, which the completion further down depends on.
  stream_->RemoveStreamListener(&lower);
  EXPECT_EQ(lower.stream(), nullptr);
  stream_->NotifyRead(1, Block("q"));
  EXPECT_EQ(log, std::vector<std::string>({"upper:read 1"}));

  // The upper listener does not take completions: the built-in one calls oncomplete.
  v8::Local<v8::Object> req_obj = NewRequestObject();
  Global("req", req_obj);
  Run("req.oncomplete = function (status, handle, error) {"
      "  calls.push('done ' + status + ' ' + (handle === stream) + ' ' + error);"
      "};");
  WriteWrap* w = stream_->CreateWriteWrap(req_obj);
  EXPECT_EQ(StreamReq::FromObject(req_obj), w);
  // Ownership of the malloc'd block passes to the request, so the test does not free it.
  w->SetAllocatedStorage(static_cast<char*>(malloc(4)), 4);
  // Complete ends the request, so `w` must not be used after this call.
  w->Complete(UV_EPIPE);
  EXPECT_EQ(Text("calls.join()"), "done " + std::to_string(UV_EPIPE) + " true undefined");
  // The finished request is gone and its object no longer points to it.
  EXPECT_EQ(StreamReq::FromObject(req_obj), nullptr);

  // A shutdown whose object has no oncomplete completes silently.
  ShutdownWrap* s = stream_->CreateShutdownWrap(NewRequestObject());
  s->Complete(0);
  // Still the one entry from the write, so the shutdown added nothing.
  EXPECT_EQ(Text("calls.length"), "1");
  // The stream lives until TearDown but `upper` is a local, so it has to be detached before it
  // goes out of scope.
  stream_->RemoveStreamListener(&upper);
}

TEST_F(StreamBaseTest, RefusedRequestIsDiscardedWithoutCompletion) {
  v8::Local<v8::Object> req_obj = NewRequestObject();
  Global("req", req_obj);
  Run("req.oncomplete = function () { calls.push('completed'); }");
  WriteWrap* w = stream_->CreateWriteWrap(req_obj);
  // Like Complete, this ends the request and clears its object's pointer, but oncomplete is not
  // called.
  w->Discard();
  EXPECT_EQ(StreamReq::FromObject(req_obj), nullptr);
  EXPECT_EQ(Text("calls.length"), "0");
}

TEST_F(StreamBaseTest, DestroyTellsPushedListenersOnce) {
  std::vector<std::string> log;
  RecordingListener listener(&log, "pushed");
  stream_->PushStreamListener(&listener);
  delete stream_;
  // Keeps TearDown from deleting the stream a second time.
  stream_ = nullptr;
  // Comparing the whole log also catches a second destroy notification.
  EXPECT_EQ(log, std::vector<std::string>({"pushed:destroy"}));
  EXPECT_EQ(listener.stream(), nullptr);
}

TEST_F(StreamBaseTest, PushingAnAttachedListenerIsFatal) {
  std::vector<std::string> log;
  RecordingListener listener(&log, "twice");
  stream_->PushStreamListener(&listener);
  // The statement runs in a child process, whose error output must match the pattern. The parent's
  // listener stack is untouched, so the listener is still attached exactly once and one removal is
  // enough.
  EXPECT_DEATH(stream_->PushStreamListener(&listener), "listener->stream_");
  stream_->RemoveStreamListener(&listener);
}

}  // namespace
