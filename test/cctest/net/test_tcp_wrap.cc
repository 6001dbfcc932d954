// TCP objects on the loopback interface: listening, accepting, connecting and addresses,
// connect and bind failures, and the methods of a socket whose native part is gone.
#include <string>

#include "streams_fixture.h"

namespace {

// The scenarios are written in script against the tcp_wrap binding, with C++ turning the loop and
// comparing strings. The shared `connect` picks connect6 when the address contains a colon and
// returns the immediate status, while the later outcome goes to `calls`. The shared `address`
// returns the error number if the method fails, and otherwise address, family and the type of the
// port, because the port number itself varies.
class TCPWrapTest : public BindingTest {
 protected:
  void SetUp() override {
    BindingTest::SetUp();
    Install("stream_wrap", "stream_wrap");
    Install("tcp_wrap", "tcp_wrap");
    Run("var { TCP, TCPConnectWrap, constants } = tcp_wrap;"
        "var calls = [];"
        "function connect(port, address) {"
        "  var client = new TCP(constants.SOCKET);"
        "  var req = new TCPConnectWrap();"
        "  req.oncomplete = function (status, handle, r, readable, writable) {"
        "    calls.push(['connect', status, handle === client, r === req, readable,"
        "                writable].join(' '));"
        "  };"
        "  var status = address && address.indexOf(':') >= 0 ?"
        "      client.connect6(req, address, port) : client.connect(req, address || '127.0.0.1', "
        "port);"
        "  return { client: client, req: req, status: status };"
        "}"
        "function address(handle, method) {"
        "  var out = {};"
        "  var err = handle[method](out);"
        "  return err || [out.address, out.family, typeof out.port].join(' ');"
        "}");
  }
};

TEST_F(TCPWrapTest, ListensAcceptsAndConnectsOnLoopback) {
  // Binding to port 0 lets the system choose a free port, which getsockname then reveals for the
  // client. This avoids clashes with other processes.
  Run("var server = new TCP(constants.SERVER);"
      "var setup = [server.bind('127.0.0.1', 0), server.listen(16)].join();"
      "var local = {}; server.getsockname(local);"
      "var accepted;"
      "server.onconnection = function (status, client) {"
      "  accepted = client;"
      "  calls.push('connection ' + status + ' ' + (client instanceof TCP));"
      "};"
      "var c = connect(local.port);");
  EXPECT_EQ(Text("setup"), "0,0");
  EXPECT_EQ(Text("[local.address, local.family, local.port > 0].join()"), "127.0.0.1,IPv4,true");
  EXPECT_EQ(Text("c.status"), "0");
  ASSERT_TRUE(RunUntil("calls.length === 2"));
  // Either callback may come first, so the log is sorted. "connect 0" goes before "connection 0"
  // because a space sorts before "i".
  EXPECT_EQ(Text("calls.sort().join()"), "connect 0 true true true true,connection 0 true");
  // After oncomplete the request object has no native request left, hence -1.
  EXPECT_EQ(Text("c.req.getAsyncId()"), "-1");
  // An accepted socket starts with the members the net module expects.
  EXPECT_EQ(Text("[accepted.reading, accepted.onread, accepted.onconnection,"
                 " Object.getOwnPropertySymbols(accepted).length].join()"),
            "false,,,1");
  // The accepted socket's peer must be the client's own local address and port, which proves that
  // both ends belong to one connection.
  EXPECT_EQ(
      Text("var peer = {}; accepted.getpeername(peer);"
           "var mine = {}; c.client.getsockname(mine);"
           "[peer.address, peer.port === mine.port, address(c.client, 'getpeername')].join()"),
      "127.0.0.1,true,127.0.0.1 IPv4 number");
  EXPECT_EQ(Text("[c.client.setNoDelay(true), c.client.setKeepAlive(1, 30)].join()"), "0,0");

  // libuv performs a shutdown after the writes queued before it, so "ping" arrives ahead of the
  // end. Chunks are appended to `got` because TCP may split them, and a count that is not positive
  // is recorded in angle brackets.
  Run("var got = '';"
      "accepted.onread = function (n, b) {"
      "  got += n > 0 ? String.fromCharCode.apply(null, b) : '<' + n + '>';"
      "};"
      "accepted.readStart();"
      "c.client.writeUtf8String(new stream_wrap.WriteWrap(), 'ping');"
      "c.client.shutdown(new stream_wrap.ShutdownWrap());");
  EXPECT_TRUE(RunUntil(("got === 'ping<" + std::to_string(UV_EOF) + ">'").c_str()));
}

TEST_F(TCPWrapTest, ConnectToAClosedPortFails) {
  // A port that was just free: bind, read it, close.
  Run("var probe = new TCP(constants.SERVER); probe.bind('127.0.0.1', 0);"
      "var free = {}; probe.getsockname(free); probe.close();");
  // Lets the probe's close callback run before the port is dialled.
  Turn();
  Run("var c = connect(free.port);");
  // The connect call itself succeeds; the refusal is reported later through oncomplete, with
  // readable and writable both false.
  EXPECT_EQ(Text("c.status"), "0");
  ASSERT_TRUE(RunUntil("calls.length === 1"));
  EXPECT_EQ(Text("calls[0]"),
            "connect " + std::to_string(UV_ECONNREFUSED) + " true true false false");
  EXPECT_EQ(Text("c.req.getAsyncId()"), "-1");
  // An address the parser refuses is returned at once, with no callback.
  EXPECT_EQ(Text("connect(80, 'not an address').status"), std::to_string(UV_EINVAL));
}

TEST_F(TCPWrapTest, AddressFamiliesOfBindAndConnect) {
  Run("var s = new TCP(constants.SERVER);");
  // libuv creates the socket lazily, so a fresh TCP object has no descriptor and getsockname
  // answers EBADF. The output object must then stay empty.
  EXPECT_EQ(Text("address(s, 'getsockname')"), std::to_string(UV_EBADF));
  EXPECT_EQ(Text("var untouched = {}; s.getsockname(untouched); Object.keys(untouched).length"),
            "0");
  // bind parses IPv4 only, bind6 IPv6.
  EXPECT_EQ(Text("s.bind('::1', 0)"), std::to_string(UV_EINVAL));
  // The IPv4 parse failure above leaves the object unbound, so bind6 can still succeed on it.
  EXPECT_EQ(Text("[s.bind6('::1', 0), s.listen(4), address(s, 'getsockname')].join()"),
            "0,0,::1 IPv6 number");
  Run("var port = {}; s.getsockname(port); var c = connect(port.port, '::1');");
  ASSERT_TRUE(RunUntil("calls.length === 1"));
  EXPECT_EQ(Text("calls[0]"), "connect 0 true true true true");
}

// A closed object can still be reached from script, so its methods have to answer without a native
// handle.
TEST_F(TCPWrapTest, ClosedSocketsAnswerEBADF) {
  EXPECT_EQ(Text("JSON.stringify(constants)"), "{\"SOCKET\":0,\"SERVER\":1}");
  // Neither the assignment nor the delete takes effect, and in sloppy mode neither throws.
  EXPECT_EQ(Text("tcp_wrap.constants = {}; delete tcp_wrap.constants; "
                 "tcp_wrap.constants === constants"),
            "true");
  Run("var t = new TCP(constants.SOCKET); t.close();");
  Turn();
  // -9 is EBADF on Linux. readStart answers undefined instead, and map(String) keeps that visible,
  // since join would print undefined as an empty string.
  EXPECT_EQ(Text("[t.bind('127.0.0.1', 0), t.listen(1), t.connect(new TCPConnectWrap(),"
                 " '127.0.0.1', 1), t.setNoDelay(true), t.readStart()].map(String).join()"),
            "-9,-9,-9,-9,undefined");
}

}  // namespace
