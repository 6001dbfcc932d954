// Libuv streams over a socket pair: try-writes that leave a remainder, queued writes,
// reads up to EOF, shutdown, and the script request classes.
#include "net/stream_wrap.h"

#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "streams_fixture.h"

namespace {

// A pipe handle opened on one end of a socket pair.
class TestPipe : public zelk::LibuvStreamWrap {
 public:
  // Bases are constructed before members, so LibuvStreamWrap receives the address of handle_ while
  // the handle is still uninitialised. The body then initialises it and attaches the descriptor,
  // and a failure of either step aborts the test.
  TestPipe(zelk::Environment* env, v8::Local<v8::Object> object, int fd)
      : LibuvStreamWrap(env, object, reinterpret_cast<uv_stream_t*>(&handle_), PROVIDER_PIPEWRAP) {
    CHECK_EQ(uv_pipe_init(env->event_loop(), &handle_, 0), 0);
    // From here the handle owns the descriptor and closes it when it is closed itself, which is
    // why the fixture closes just the other end. libuv also switches this end to non-blocking
    // mode, which the try-write test depends on.
    CHECK_EQ(uv_pipe_open(&handle_, fd), 0);
  }
  void MemoryInfo(zelk::MemoryTracker* tracker) const override {}

 private:
  // Stored inside the object because the loop keeps a pointer to it until the close callback has
  // run.
  uv_pipe_t handle_;
};

// Tests drive pipe_ on fds_[0] and check the effect with plain system calls on fds_[1]. Callbacks
// into script append to the global `calls`, so one joined string shows both their arguments and
// their order.
class StreamWrapTest : public BindingTest {
 protected:
  void SetUp() override {
    BindingTest::SetUp();
    Install("stream_wrap", "binding");
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    v8::Local<v8::ObjectTemplate> tmpl = v8::ObjectTemplate::New(isolate_);
    tmpl->SetInternalFieldCount(1);
    v8::Local<v8::Object> obj = tmpl->NewInstance(context()).ToLocalChecked();
    pipe_ = new TestPipe(env_, obj, fds_[0]);
    Global("pipe", obj);
    // A read with data is logged as count and text, such as "5:hello"; a call without a buffer, as
    // at EOF, logs the number alone.
    Run("var calls = [];"
        "pipe.onread = function (n, b) { calls.push(n + (b ? ':' + "
        "  String.fromCharCode.apply(null, b) : '')); };");
  }
  // The loop has to turn after Close so that the handle's close callback runs while the
  // environment still exists.
  void TearDown() override {
    if (pipe_ != nullptr) pipe_->Close();
    close(fds_[1]);
    RunOnce();
    BindingTest::TearDown();
  }
  // A stream socket may return fewer bytes than asked for, so this loops until `n` have arrived.
  // The peer end is blocking: asking for more than was sent hangs while the other side stays open.
  // At EOF or on an error the result is cut to what was received.
  std::string ReadPeer(size_t n) {
    std::string out(n, '\0');
    size_t got = 0;
    while (got < n) {
      ssize_t r = read(fds_[1], &out[got], n - got);
      if (r <= 0) break;
      got += r;
    }
    out.resize(got);
    return out;
  }

  int fds_[2];
  TestPipe* pipe_ = nullptr;
};

// DoTryWrite reports progress by moving `rest` and `count` to what is still unwritten. The first
// call fits 3 + 4 = 7 bytes, so no buffer remains.
TEST_F(StreamWrapTest, TryWriteAdvancesIntoTheFirstRemainingBuffer) {
  char a[] = "abc", b[] = "defg";
  uv_buf_t bufs[] = {uv_buf_init(a, 3), uv_buf_init(b, 4)};
  uv_buf_t* rest = bufs;
  size_t count = 2;
  ASSERT_EQ(pipe_->DoTryWrite(&rest, &count), 0);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(ReadPeer(7), "abcdefg");

  // Fill the socket so that a try-write can take only part, then nothing.
  int sndbuf = 4096;
  // Nobody reads the peer during the big write, so 1 MiB cannot fit into the reduced buffer and a
  // remainder is certain.
  setsockopt(fds_[0], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof(sndbuf));
  std::string big(1 << 20, 'x');
  uv_buf_t one = uv_buf_init(&big[0], big.size());
  rest = &one;
  count = 1;
  ASSERT_EQ(pipe_->DoTryWrite(&rest, &count), 0);
  ASSERT_EQ(count, 1u);
  EXPECT_LT(rest->len, big.size());
  // The base must advance by exactly the bytes taken. Had 8192 gone out, the length would be
  // 1040384 and the base &big[0] + 8192.
  EXPECT_EQ(rest->base, &big[0] + (big.size() - rest->len));
  // A full stream is not an error: everything remains.
  size_t left = rest->len;
  ASSERT_EQ(pipe_->DoTryWrite(&rest, &count), 0);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(rest->len, left);
}

TEST_F(StreamWrapTest, QueuedWriteCompletesThroughOncomplete) {
  Run("var req = new binding.WriteWrap();"
      "req.oncomplete = function (status, handle) {"
      "  calls.push('write ' + status + ' ' + (handle === pipe));"
      "};");
  // No native request is attached to the script object before CreateWriteWrap, and the id reads
  // -1.
  EXPECT_EQ(Run("req.getAsyncId()")->NumberValue(context()).FromJust(), -1);
  v8::Local<v8::Object> req = Run("req").As<v8::Object>();
  zelk::WriteWrap* w = pipe_->CreateWriteWrap(req);
  char text[] = "queued";
  uv_buf_t buf = uv_buf_init(text, 6);
  // Zero means the request was accepted; its completion arrives from the loop. `text` must stay
  // alive until then, as libuv does not copy the data.
  ASSERT_EQ(pipe_->DoWrite(w, &buf, 1, nullptr), 0);
  RunOnce();
  EXPECT_EQ(Text("calls.join()"), "write 0 true");
  EXPECT_EQ(ReadPeer(6), "queued");
  // Completion breaks the link between the script object and its request.
  EXPECT_EQ(zelk::StreamReq::FromObject(req), nullptr);
}

TEST_F(StreamWrapTest, ReadsThenEofAfterPeerShutdown) {
  ASSERT_EQ(pipe_->ReadStart(), 0);
  ASSERT_EQ(write(fds_[1], "hello", 5), 5);
  shutdown(fds_[1], SHUT_WR);
  // Data and EOF may be delivered in separate turns, so several are allowed.
  for (int i = 0; i < 4; i++) RunOnce();
  EXPECT_EQ(Text("calls.join()"), "5:hello," + std::to_string(UV_EOF));
  EXPECT_EQ(pipe_->bytes_read(), 5u);
}

TEST_F(StreamWrapTest, ShutdownEndsThePeersReads) {
  Run("var sreq = new binding.ShutdownWrap();"
      "sreq.oncomplete = function (status) { calls.push('shutdown ' + status); };");
  zelk::ShutdownWrap* s = pipe_->CreateShutdownWrap(Run("sreq").As<v8::Object>());
  ASSERT_EQ(pipe_->DoShutdown(s), 0);
  RunOnce();
  EXPECT_EQ(Text("calls.join()"), "shutdown 0");
  char c;
  // A read of 0 is EOF, seen while pipe_ itself is still open: just its writing side has ended.
  EXPECT_EQ(read(fds_[1], &c, 1), 0);
}

TEST_F(StreamWrapTest, RequestClassesNeedNew) {
  EXPECT_TRUE(Run("typeof binding.ShutdownWrap === 'function' && "
                  "typeof binding.WriteWrap.prototype.getAsyncId === 'function'")
                  ->IsTrue());
  // The call without `new` aborts the process, so it runs in a child whose error output must
  // mention the failed check.
  EXPECT_DEATH(Run("binding.WriteWrap()"), "IsConstructCall");
}

}  // namespace
