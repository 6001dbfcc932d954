// One inspector connection over loopback TCP, client and server on one loop: the Host check
// (names matched whole, a repeated Host refused), refusals and close frames that come twice are
// answered and released once, and a connection the server ends while answers are still being
// written touches nothing that is gone (these tests also run under ASan).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "inspector/inspector_socket.h"
#include "uv.h"

namespace {

using zelk::inspector::InspectorSocket;

const char kRefusal[] =
    "HTTP/1.0 400 Bad Request\r\nContent-Type: text/html; charset=UTF-8\r\n\r\n"
    "WebSockets request was expected\r\n";
const char kUpgraded[] =
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";
const std::string kCloseFrame("\x88\x00", 2);
// Larger than loopback buffers hold: its write is still going on when the test acts.
const size_t kLargeAnswer = 16 << 20;

std::string Get(const std::string& headers, const std::string& method = "GET") {
  return method + " /json HTTP/1.1\r\n" + headers + "\r\n";
}

std::string Upgrade() {
  return "GET /target HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

std::string MaskedFrame(const std::string& payload, uint8_t first = 0x81) {
  std::string frame;
  frame.push_back(static_cast<char>(first));
  frame.push_back(static_cast<char>(0x80 | payload.size()));
  const char key[4] = {1, 2, 3, 4};
  frame.append(key, 4);
  for (size_t i = 0; i < payload.size(); i++)
    frame.push_back(static_cast<char>(payload[i] ^ key[i % 4]));
  return frame;
}

class SocketTest : public ::testing::Test {
 protected:
  class Delegate : public InspectorSocket::Delegate {
   public:
    explicit Delegate(SocketTest* test) : test_(test) {}
    ~Delegate() override { test_->deleted_++; }
    void OnHttpGet(const std::string& host, const std::string& path) override {
      test_->calls_.push_back("get " + host + " " + path);
      if (test_->on_get_) test_->on_get_();
    }
    void OnSocketUpgrade(const std::string& host, const std::string& path,
                         const std::string& ws_key) override {
      test_->calls_.push_back("upgrade " + host + " " + path + " " + ws_key);
      test_->socket_->AcceptUpgrade(ws_key);
    }
    void OnWsFrame(const std::vector<char>& frame) override {
      test_->calls_.push_back("frame " + std::string(frame.begin(), frame.end()));
      if (test_->on_frame_) test_->on_frame_();
    }

   private:
    SocketTest* const test_;
  };

  void SetUp() override {
    ASSERT_EQ(0, uv_loop_init(&loop_));
    ASSERT_EQ(0, uv_tcp_init(&loop_, &server_));
    server_.data = this;
    sockaddr_in addr;
    uv_ip4_addr("127.0.0.1", 0, &addr);
    ASSERT_EQ(0, uv_tcp_bind(&server_, reinterpret_cast<sockaddr*>(&addr), 0));
    ASSERT_EQ(0, uv_listen(reinterpret_cast<uv_stream_t*>(&server_), 8, OnConnection));
    // The loop runs while a connection is open, not for the listening socket.
    uv_unref(reinterpret_cast<uv_handle_t*>(&server_));
    int length = sizeof(addr);
    uv_tcp_getsockname(&server_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
  }

  void TearDown() override {
    socket_.reset();
    uv_close(reinterpret_cast<uv_handle_t*>(&server_), nullptr);
    uv_run(&loop_, UV_RUN_DEFAULT);
    EXPECT_EQ(0, uv_loop_close(&loop_));
  }

  // Connects, sends each piece in a write of its own (`after_upgrade` only once the 101 answer
  // arrived, as clients must) and reads until the server closes the connection or
  // `on_received_` closes the client; then runs the loop until the server's end of the
  // connection is released too. What the server sent.
  std::string Exchange(const std::vector<std::string>& pieces,
                       const std::vector<std::string>& after_upgrade = {}) {
    pieces_ = pieces;
    after_upgrade_ = after_upgrade;
    received_.clear();
    calls_.clear();
    deleted_ = 0;
    socket_.reset();
    EXPECT_EQ(0, uv_tcp_init(&loop_, &client_));
    client_.data = this;
    connect_.data = this;
    sockaddr_in addr;
    uv_ip4_addr("127.0.0.1", port_, &addr);
    EXPECT_EQ(0,
              uv_tcp_connect(&connect_, &client_, reinterpret_cast<sockaddr*>(&addr), OnConnected));
    uv_run(&loop_, UV_RUN_DEFAULT);
    return received_;
  }

  void CloseClient() {
    if (!uv_is_closing(reinterpret_cast<uv_handle_t*>(&client_))) {
      uv_close(reinterpret_cast<uv_handle_t*>(&client_), nullptr);
    }
  }

  void ClientWrite(const std::string& bytes) {
    auto* write = new std::pair<uv_write_t, std::string>();
    write->second = bytes;
    uv_buf_t buf = uv_buf_init(&write->second[0], static_cast<unsigned>(bytes.size()));
    uv_write(&write->first, reinterpret_cast<uv_stream_t*>(&client_), &buf, 1,
             [](uv_write_t* w, int) {
               delete reinterpret_cast<std::pair<uv_write_t, std::string>*>(w);
             });
  }

  static void OnConnection(uv_stream_t* server, int status) {
    SocketTest* test = static_cast<SocketTest*>(server->data);
    ASSERT_EQ(status, 0);
    test->socket_ =
        InspectorSocket::Accept(server, InspectorSocket::DelegatePointer(new Delegate(test)));
    ASSERT_NE(test->socket_, nullptr);
  }

  static void OnConnected(uv_connect_t* req, int status) {
    SocketTest* test = static_cast<SocketTest*>(req->data);
    ASSERT_EQ(status, 0);
    for (const std::string& piece : test->pieces_) test->ClientWrite(piece);
    uv_read_start(
        reinterpret_cast<uv_stream_t*>(&test->client_),
        [](uv_handle_t*, size_t suggested, uv_buf_t* buf) {
          *buf = uv_buf_init(new char[suggested], static_cast<unsigned>(suggested));
        },
        [](uv_stream_t* stream, ssize_t nread, const uv_buf_t* buf) {
          SocketTest* test = static_cast<SocketTest*>(stream->data);
          if (nread > 0) test->received_.append(buf->base, nread);
          delete[] buf->base;
          if (!test->after_upgrade_.empty() && test->received_.find(kUpgraded) == 0) {
            for (const std::string& piece : test->after_upgrade_) test->ClientWrite(piece);
            test->after_upgrade_.clear();
          }
          if (nread < 0) {
            test->CloseClient();
          } else if (test->on_received_) {
            test->on_received_();
          }
        });
  }

  uv_loop_t loop_;
  uv_tcp_t server_;
  int port_ = 0;
  uv_tcp_t client_;
  uv_connect_t connect_;
  std::vector<std::string> pieces_;
  std::vector<std::string> after_upgrade_;
  std::string received_;
  std::vector<std::string> calls_;
  int deleted_ = 0;
  InspectorSocket::Pointer socket_;
  std::function<void()> on_get_;
  std::function<void()> on_frame_;
  std::function<void()> on_received_;
};

TEST_F(SocketTest, HostNamesMatchWholeAndARepeatedHostIsRefused) {
  const struct {
    const char* headers;
    const char* call;  // what the delegate hears, or null for the refusal
  } cases[] = {
      {"", "get  /json"},
      {"Host: localhost:9229\r\n", "get localhost:9229 /json"},
      {"HOST: LOCALHOST\r\n", "get LOCALHOST /json"},
      {"Host: localhost6\r\n", "get localhost6 /json"},
      {"Host: 127.0.0.1:9229\r\n", "get 127.0.0.1:9229 /json"},
      {"Host: [::1]:9229\r\n", "get [::1]:9229 /json"},
      {"Host: \r\n", "get  /json"},
      // Only a header named Host is the host: neither does a longer name count, nor does it
      // make a real Host ambiguous.
      {"Host-X: evil.example\r\n", "get  /json"},
      {"Host: evil.example\r\nHost-Foo: x\r\n", nullptr},
      {"Host: evil.example\r\n", nullptr},
      {"Host: 10.0.0\r\n", nullptr},
      {"Host: 1.2.3.4.5\r\n", nullptr},
      {"Host: 1.2.3.a\r\n", nullptr},
      // A Host given twice, whatever the spelling: nobody can tell which one the client meant.
      {"Host: localhost\r\nHost: localhost\r\n", nullptr},
      {"Host: localhost\r\nhost: 127.0.0.1\r\n", nullptr},
      {"Host:\r\nHost: localhost\r\n", nullptr},
  };
  for (const auto& c : cases) {
    // An answered GET keeps the connection open: the client ends it.
    on_get_ = [this] { socket_->Write("ok", 2); };
    on_received_ = [this] {
      if (received_ == "ok") CloseClient();
    };
    const std::string answer = Exchange({Get(c.headers)});
    if (c.call != nullptr) {
      EXPECT_EQ(calls_, std::vector<std::string>{c.call}) << c.headers;
      EXPECT_EQ(answer, "ok") << c.headers;
    } else {
      EXPECT_TRUE(calls_.empty()) << c.headers;
      EXPECT_EQ(answer, kRefusal) << c.headers;
    }
    EXPECT_EQ(deleted_, 1) << c.headers;
  }
}

TEST_F(SocketTest, ASecondRefusalAnswersAndReleasesOnce) {
  const std::vector<std::vector<std::string>> cases = {
      // A refused request and a parse error in one read.
      {Get("Host: evil\r\n") + "BOGUS\r\n\r\n"},
      // A parse error, then more requests.
      {"\x01\x02 nonsense\r\n\r\n", Get(""), Get("Host: evil\r\n")},
      // A POST, then more requests while the refusal is being written.
      {Get("", "POST"), Get("", "POST"), Get("Host: evil\r\n")},
      // An upgrade without a key, then another.
      {Get("Upgrade: websocket\r\nConnection: Upgrade\r\n") +
       Get("Upgrade: websocket\r\nConnection: Upgrade\r\n")},
  };
  on_get_ = nullptr;
  on_received_ = nullptr;
  for (const auto& pieces : cases) {
    EXPECT_EQ(Exchange(pieces), kRefusal) << pieces[0];
    EXPECT_TRUE(calls_.empty()) << pieces[0];
    EXPECT_EQ(deleted_, 1) << pieces[0];
  }
}

TEST_F(SocketTest, ARefusalQueuedBehindALargeAnswerOfAConnectionTheServerEndsTouchesNothingGone) {
  // The first request's answer fills the connection; the second request's refusal waits
  // behind it when the server ends the connection, and completes afterwards.
  on_get_ = [this] {
    const std::string answer(kLargeAnswer, 'x');
    socket_->Write(answer.data(), answer.size());
  };
  on_received_ = [this] { socket_.reset(); };
  const std::string answer = Exchange({Get("") + Get("Host: evil\r\n")});
  EXPECT_EQ(calls_, std::vector<std::string>{"get  /json"});
  EXPECT_LT(answer.size(), kLargeAnswer);
  EXPECT_EQ(answer, std::string(answer.size(), 'x'));
  EXPECT_EQ(deleted_, 1);
}

TEST_F(SocketTest, ASecondCloseFrameIsAnsweredOnceAndNothingAfterTheFirstIsRead) {
  // The answer to "hi" is still being written when the client's close frames arrive.
  on_frame_ = [this] {
    const std::string answer(kLargeAnswer, 'e');
    socket_->Write(answer.data(), answer.size());
  };
  on_received_ = nullptr;
  const std::string answer =
      Exchange({Upgrade()}, {MaskedFrame("hi") + MaskedFrame("", 0x88) + MaskedFrame("", 0x88),
                             MaskedFrame("", 0x88), MaskedFrame("late")});
  EXPECT_EQ(calls_, (std::vector<std::string>{"upgrade localhost /target dGhlIHNhbXBsZSBub25jZQ==",
                                              "frame hi"}));
  const std::string upgraded(kUpgraded);
  ASSERT_EQ(answer.size(), upgraded.size() + 10 + kLargeAnswer + 2);
  EXPECT_EQ(answer.substr(0, upgraded.size()), upgraded);
  EXPECT_EQ(answer.substr(answer.size() - 2), kCloseFrame);
  EXPECT_EQ(deleted_, 1);
}

// The peer went away without a close frame while the owner still had messages for it (a
// front end closing during a flood of notifications): they are dropped.
TEST_F(SocketTest, AWriteAfterThePeerWentAwayIsDropped) {
  on_frame_ = [this] { CloseClient(); };
  on_received_ = nullptr;
  Exchange({Upgrade()}, {MaskedFrame("hi")});
  ASSERT_NE(socket_, nullptr);
  socket_->Write("late", 4);
  uv_run(&loop_, UV_RUN_DEFAULT);
  EXPECT_EQ(calls_.back(), "frame hi");
  socket_.reset();
  EXPECT_EQ(deleted_, 1);
}

TEST_F(SocketTest, AServerCloseWaitsForTheClientsCloseFrame) {
  on_frame_ = [this] { socket_.reset(); };
  on_received_ = [this] {
    // The server's close frame: the client answers it and waits for the end.
    if (received_.size() >= 2 && received_.substr(received_.size() - 2) == kCloseFrame) {
      EXPECT_EQ(deleted_, 0);
      ClientWrite(MaskedFrame("", 0x88));
    }
  };
  const std::string answer = Exchange({Upgrade()}, {MaskedFrame("bye")});
  EXPECT_EQ(answer, std::string(kUpgraded) + kCloseFrame);
  EXPECT_EQ(deleted_, 1);
}

TEST_F(SocketTest, FramesOutsideTheProtocolCloseWithoutACloseFrame) {
  on_frame_ = nullptr;
  on_received_ = nullptr;
  for (uint8_t first : {0x82, 0x89, 0x8A, 0x01, 0x00, 0xC1, 0xA1}) {
    const std::string answer =
        Exchange({Upgrade()}, {MaskedFrame("x", first) + MaskedFrame("after")});
    EXPECT_EQ(answer, kUpgraded) << static_cast<int>(first);
    EXPECT_EQ(calls_.size(), 1u) << static_cast<int>(first);
    EXPECT_EQ(deleted_, 1) << static_cast<int>(first);
  }
  // Unmasked.
  std::string unmasked = "\x81\x01x";
  EXPECT_EQ(Exchange({Upgrade()}, {unmasked}), kUpgraded);
  EXPECT_EQ(deleted_, 1);
}

}  // namespace
