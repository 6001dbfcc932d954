// UDP sends that must wait in libuv's queue: their requests complete through oncomplete, a
// failure is reported even without a callback, and a close cancels what still waits.
#include "udp/udp_wrap.h"

#include <string>

#include "core/base_object-inl.h"

#include "net/streams_fixture.h"

namespace {

class UDPWrapTest : public BindingTest {
 protected:
  void SetUp() override {
    BindingTest::SetUp();
    Install("udp_wrap", "udp_wrap");
    Run("var { UDP, SendWrap, kSentAtOnce } = udp_wrap;"
        "var handle = new UDP();"
        "handle.bind('127.0.0.1', 0, 0);"
        "var self = {}; handle.getsockname(self);"
        "var log = [];"
        "handle.onmessage = function (n, h, b) {"
        "  log.push('message ' + String.fromCharCode.apply(null, b));"
        "};"
        "handle.recvStart();"
        "function bytes(text) { return new Uint8Array(Array.from(text, c => c.charCodeAt(0))); }"
        "function send(text, hasCallback) {"
        "  var req = new SendWrap();"
        "  req.oncomplete = function (status, sent) { log.push(text + ' ' + status + ' ' + sent); "
        "};"
        "  return handle.send(req, [bytes(text)], 1, self.port, '127.0.0.1', hasCallback);"
        "}");
    wrap_ = zelk::BaseObject::FromJSObject<zelk::UDPWrap>(
        context()->Global()->Get(context(), Str("handle")).ToLocalChecked().As<v8::Object>());
    ASSERT_NE(wrap_, nullptr);
  }

  // A datagram sent through libuv directly: until its completion has run on the loop, every
  // later send of the handle queues behind it.
  void OccupyQueue() {
    static char text[] = "first";
    sockaddr_storage self;
    int len = sizeof(self);
    ASSERT_EQ(uv_udp_getsockname(wrap_->UVHandle(), reinterpret_cast<sockaddr*>(&self), &len), 0);
    uv_buf_t buf = uv_buf_init(text, 5);
    ASSERT_EQ(
        uv_udp_send(&raw_req_, wrap_->UVHandle(), &buf, 1, reinterpret_cast<const sockaddr*>(&self),
                    [](uv_udp_send_t* req, int status) { raw_status_ = status; }),
        0);
  }

  zelk::UDPWrap* wrap_ = nullptr;
  uv_udp_send_t raw_req_;
  static int raw_status_;
};

int UDPWrapTest::raw_status_ = 1;

TEST_F(UDPWrapTest, ADatagramTheSocketTakesAtOnceUsesNoRequest) {
  EXPECT_EQ(
      Text(
          "[send('now', true), send('quiet', false)].join() === [kSentAtOnce, kSentAtOnce].join()"),
      "true");
  ASSERT_TRUE(RunUntil("log.length === 2"));
  EXPECT_EQ(Text("log.join()"), "message now,message quiet");
}

TEST_F(UDPWrapTest, QueuedSendsCompleteThroughTheirRequests) {
  OccupyQueue();
  EXPECT_EQ(Text("[send('later', true), send('silent', false)].join()"), "0,0");
  ASSERT_TRUE(RunUntil("log.length === 4"));
  // Only the send made with a callback reports its success.
  EXPECT_EQ(Text("log.sort().join()"), "later 0 5,message first,message later,message silent");
  EXPECT_EQ(raw_status_, 0);
}

TEST_F(UDPWrapTest, CloseCancelsQueuedSendsAndReportsEachFailure) {
  OccupyQueue();
  EXPECT_EQ(Text("[send('later', true), send('silent', false)].join()"), "0,0");
  Run("var closed = false; handle.close(function () { closed = true; });");
  ASSERT_TRUE(RunUntil("closed"));
  const std::string canceled = std::to_string(UV_ECANCELED);
  EXPECT_EQ(Text("log.join()"), "later " + canceled + " 5,silent " + canceled + " 6");
}

}  // namespace
