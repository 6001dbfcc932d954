// The stream methods scripts call on a pipe over one end of a socket pair: immediate and
// queued string, buffer and vector writes, shutdown, and methods on closed streams.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "core/async_wrap-inl.h"
#include "net/stream_base.h"
#include "streams_fixture.h"

namespace {

class StreamMethodsTest : public BindingTest {
 protected:
  void SetUp() override {
    BindingTest::SetUp();
    Install("stream_wrap", "stream_wrap");
    Install("pipe_wrap", "pipe_wrap");
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    ASSERT_EQ(fcntl(fds_[1], F_SETFL, O_NONBLOCK), 0);
    Run(("var { WriteWrap, ShutdownWrap } = stream_wrap;"
         "var pipe = new pipe_wrap.Pipe(pipe_wrap.constants.SOCKET);"
         "pipe.open(" +
         std::to_string(fds_[0]) +
         ");"
         "var calls = [];"
         "function request(Class) {"
         "  var req = new Class();"
         "  req.oncomplete = function (status, handle, error) {"
         "    calls.push('complete ' + status + ' ' + (handle === pipe) + ' ' + error);"
         "  };"
         "  return req;"
         "}"
         "function written() {"
         "  var state = stream_wrap.streamBaseState;"
         "  return [state[stream_wrap.kLastWriteWasAsync] === 1, state[stream_wrap.kBytesWritten]];"
         "}"
         "function bytes(text) {"
         "  var b = new Uint8Array(text.length);"
         "  for (var i = 0; i < text.length; i++) b[i] = text.charCodeAt(i);"
         "  return b;"
         "}")
            .c_str());
  }
  void TearDown() override {
    close(fds_[1]);
    BindingTest::TearDown();
  }

  // What the peer end has received so far.
  std::string Drain() {
    std::string out;
    char chunk[65536];
    ssize_t n;
    while ((n = read(fds_[1], chunk, sizeof(chunk))) > 0) out.append(chunk, n);
    return out;
  }

  // Reads the peer end while the loop runs, until `condition` holds.
  std::string DrainUntil(const char* condition) {
    std::string out;
    for (int turn = 0; turn < 5000 && !Run(condition)->IsTrue(); turn++) {
      out += Drain();
      Turn();
    }
    EXPECT_TRUE(Run(condition)->IsTrue()) << condition;
    return out + Drain();
  }

  double Number(const char* source) { return Run(source)->NumberValue(context()).FromJust(); }

  int fds_[2];
};

TEST_F(StreamMethodsTest, SmallStringsAreWrittenAtOnceInTheirEncoding) {
  EXPECT_EQ(Text("var req = request(WriteWrap);"
                 "[pipe.writeUtf8String(req, 'hi\\n'), written()].join()"),
            "0,false,3");
  EXPECT_EQ(Drain(), "hi\n");
  struct {
    const char* call;
    std::string bytes;
  } cases[] = {
      {"pipe.writeUtf8String(req, '\\u00e9')", "\xc3\xa9"},
      {"pipe.writeLatin1String(req, '\\u00e9')", "\xe9"},
      {"pipe.writeAsciiString(req, 'ok')", "ok"},
      {"pipe.writeUcs2String(req, 'ab')", std::string("a\0b\0", 4)},
  };
  for (const auto& c : cases) {
    std::string source =
        std::string("var req = request(WriteWrap); [") + c.call + ", written()[1]]";
    EXPECT_EQ(Text(source.c_str()), "0," + std::to_string(c.bytes.size())) << c.call;
    EXPECT_EQ(Drain(), c.bytes) << c.call;
  }
  RunOnce();
  EXPECT_EQ(Text("calls.join()"), "");
  EXPECT_EQ(Number("pipe.bytesWritten"), 3 + 2 + 1 + 2 + 4);
  EXPECT_EQ(Number("pipe.writeQueueSize"), 0);
}

TEST_F(StreamMethodsTest, WhatTheStreamDoesNotTakeIsQueued) {
  int sndbuf = 4096;
  ASSERT_EQ(setsockopt(fds_[0], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof(sndbuf)), 0);
  // A small string that does not fit: part written at once, the rest copied and queued.
  Run("var small = 'a'.repeat(16000);"
      "var req = request(WriteWrap);"
      "var status = pipe.writeUtf8String(req, small);");
  EXPECT_EQ(Text("[status, written()].join()"), "0,true,16000");
  const double queued = Number("pipe.writeQueueSize");
  EXPECT_GT(queued, 0);
  EXPECT_LT(queued, 16000);
  // Requests made by a stream method are triggered by the stream.
  auto* pipe = zelk::BaseObject::FromJSObject<zelk::AsyncWrap>(Run("pipe").As<v8::Object>());
  auto* req = zelk::StreamReq::FromObject(Run("req").As<v8::Object>());
  ASSERT_NE(req, nullptr);
  EXPECT_EQ(req->GetAsyncWrap()->get_trigger_async_id(), pipe->get_async_id());

  // A large string is encoded on the heap, a buffer written from its own memory.
  Run("var big = 'b'.repeat(100000);"
      "var req2 = request(WriteWrap);"
      "var status2 = pipe.writeUtf8String(req2, big);"
      "var written2 = written();"
      "var buf = bytes('c'.repeat(70000));"
      "var req3 = request(WriteWrap);"
      "var status3 = pipe.writeBuffer(req3, buf);");
  EXPECT_EQ(Text("[status2, written2, status3, written(),"
                 " req3.buffer === buf].join()"),
            "0,true,100000,0,true,70000,true");

  std::string received = DrainUntil("calls.length === 3");
  EXPECT_EQ(received, std::string(16000, 'a') + std::string(100000, 'b') + std::string(70000, 'c'));
  EXPECT_EQ(Text("calls.join()"),
            "complete 0 true undefined,complete 0 true undefined,complete 0 true undefined");
  EXPECT_EQ(Number("pipe.writeQueueSize"), 0);
  EXPECT_EQ(Number("pipe.bytesWritten"), 16000 + 100000 + 70000);
}

TEST_F(StreamMethodsTest, VectorsAndBuffers) {
  // Without allBuffers the array is [chunk, encoding] pairs; a buffer's encoding is ignored
  // and an odd last element is not a chunk.
  EXPECT_EQ(Text("var req = request(WriteWrap);"
                 "var chunks = ['ab', 'latin1', bytes('CD'), 'ignored', '6566', 'hex', 'odd'];"
                 "[pipe.writev(req, chunks, false), written()].join()"),
            "0,false,6");
  EXPECT_EQ(Drain(), "abCDef");
  EXPECT_EQ(Text("var req = request(WriteWrap);"
                 "[pipe.writev(req, [bytes('x'), bytes('yz')], true), written()[1]].join()"),
            "0,3");
  EXPECT_EQ(Drain(), "xyz");

  EXPECT_EQ(Text("var req = request(WriteWrap);"
                 "try { pipe.writeBuffer(req, 'text'); 'no throw' } catch (e) {"
                 "  [e instanceof TypeError, e.code, e.message, written()].join()"
                 "}"),
            "true,ERR_INVALID_ARG_TYPE,Second argument must be a buffer,false,0");
}

TEST_F(StreamMethodsTest, ShutdownCompletesThroughOncomplete) {
  EXPECT_EQ(Number("pipe.shutdown(request(ShutdownWrap))"), 0);
  EXPECT_TRUE(RunUntil("calls.length === 1"));
  EXPECT_EQ(Text("calls.join()"), "complete 0 true undefined");
  char c;
  EXPECT_EQ(read(fds_[1], &c, 1), 0);
  // Writing after the shutdown fails at once, with no completion.
  EXPECT_EQ(Text("var req = request(WriteWrap);"
                 "[pipe.writeUtf8String(req, 'late'), written()[0]].join()"),
            std::to_string(UV_EPIPE) + ",false");
}

TEST_F(StreamMethodsTest, ClosedAndDeletedStreams) {
  EXPECT_EQ(Number("pipe.fd"), fds_[0]);
  EXPECT_TRUE(Run("typeof pipe._externalStream === 'object'")->IsTrue());
  // Inside the close callback the handle is closed but its wrapper still exists.
  Run("var late = new WriteWrap();"
      "pipe.close(function () {"
      "  calls.push([pipe.readStart(), pipe.fd, pipe.writeUtf8String(late, 'x'),"
      "              written(), pipe.setBlocking(true)].join());"
      "});");
  RunOnce();
  EXPECT_EQ(Text("calls.join()"), "-22,-22,-22,false,0,-22");
  // Once the wrapper is gone nothing reaches native code.
  EXPECT_EQ(Text("[pipe.readStart(), pipe.fd, pipe.bytesRead, pipe.bytesWritten,"
                 " pipe._externalStream, pipe.writeQueueSize, pipe.setBlocking(true)]"
                 ".map(String).join()"),
            "undefined,-22,0,0,undefined,undefined,undefined");
}

}  // namespace
