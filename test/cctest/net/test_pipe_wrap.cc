// Pipe objects over Unix-domain sockets in a temporary directory: listening, accepting and
// connecting, their failures, and the methods of a pipe whose native part is gone.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/async_wrap-inl.h"
#include "net/connection_wrap.h"
#include "net/pipe_wrap.h"
#include "streams_fixture.h"

namespace {

// Each test gets a fresh temporary directory, and the sockets it binds there use the name
// "server", which is the one name TearDown removes.
class PipeWrapTest : public BindingTest {
 protected:
  void SetUp() override {
    BindingTest::SetUp();
    Install("stream_wrap", "stream_wrap");
    Install("pipe_wrap", "pipe_wrap");
    char dir[] = "/tmp/zelk-pipe-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    Global("dir", Str(dir));
    // connect returns the status of the call itself, while oncomplete logs the outcome that
    // arrives later, so a test can tell an immediate refusal from a deferred failure. The two
    // identity checks in the log confirm that the callback gets the same client and request
    // objects that were passed in.
    Run("var { Pipe, PipeConnectWrap, constants } = pipe_wrap;"
        "var calls = [];"
        "function connect(path) {"
        "  var client = new Pipe(constants.SOCKET);"
        "  var req = new PipeConnectWrap();"
        "  req.oncomplete = function (status, handle, r, readable, writable) {"
        "    calls.push(['connect', status, handle === client, r === req, readable,"
        "                writable].join(' '));"
        "  };"
        "  return { client: client, req: req, status: client.connect(req, path) };"
        "}");
  }
  // The environment goes first, while the socket path still exists. rmdir needs an empty
  // directory, so the socket file has to be unlinked before it; in tests that never bind, the
  // unlink simply fails and its result is ignored.
  void TearDown() override {
    BindingTest::TearDown();
    unlink((dir_ + "/server").c_str());
    rmdir(dir_.c_str());
  }

  // Walks the environment's queue of handle wraps, so wrappers that no script variable refers to
  // are counted too.
  size_t LiveHandles() {
    size_t count = 0;
    for (auto* wrap : *env_->handle_wrap_queue()) {
      (void)wrap;
      count++;
    }
    return count;
  }

  std::string dir_;
};

TEST_F(PipeWrapTest, ListensAcceptsAndConnects) {
  // bind has to come before fchmod, because it creates the socket file whose mode is then changed.
  // The client connects in the same script, before the loop has turned, so both callbacks are
  // still to come.
  Run("var server = new Pipe(constants.SERVER);"
      "var path = dir + '/server';"
      "var setup = [server.bind(path), server.fchmod(constants.UV_READABLE | "
      "constants.UV_WRITABLE),"
      "             server.listen(8)].join();"
      "var accepted;"
      "server.onconnection = function (status, client) {"
      "  accepted = client;"
      "  calls.push('connection ' + status + ' ' + (client instanceof Pipe));"
      "};"
      "var c = connect(path);");
  EXPECT_EQ(Text("setup"), "0,0,0");
  struct stat st;
  ASSERT_EQ(stat((dir_ + "/server").c_str(), &st), 0);
  // Readable plus writable means read and write permission for user, group and others: 0444 | 0222
  // = 0666. The mask drops the file type and execute bits.
  EXPECT_EQ(st.st_mode & 0666, 0666u);
  EXPECT_EQ(Text("c.status"), "0");
  ASSERT_TRUE(RunUntil("calls.length === 2"));
  // The two callbacks may come in either order, so the log is sorted. 'connect 0' sorts before
  // 'connection 0' because a space is less than 'i'.
  EXPECT_EQ(Text("calls.sort().join()"), "connect 0 true true true true,connection 0 true");
  // The finished connect request has no native part any more.
  EXPECT_EQ(Text("c.req.getAsyncId()"), "-1");

  // The two ends carry bytes.
  Run("var got = '';"
      "accepted.onread = function (n, b) { if (n > 0) got += String.fromCharCode.apply(null, b); };"
      "accepted.readStart();"
      "c.client.writeLatin1String(new stream_wrap.WriteWrap(), 'ping');");
  EXPECT_TRUE(RunUntil("got === 'ping'"));
}

TEST_F(PipeWrapTest, ConnectToAMissingPathFailsOnALaterTurn) {
  Run("var c = connect(dir + '/nonexistent');");
  // The call reports success although the path is missing; the error reaches oncomplete from the
  // loop, with readable and writable both false.
  EXPECT_EQ(Text("[c.status, calls.length].join()"), "0,0");
  ASSERT_TRUE(RunUntil("calls.length === 1"));
  EXPECT_EQ(Text("calls[0]"), "connect " + std::to_string(UV_ENOENT) + " true true false false");
}

TEST_F(PipeWrapTest, AConnectionWithoutOnconnectionIsAcceptedSilently) {
  Run("var server = new Pipe(constants.SERVER);"
      "server.bind(dir + '/server'); server.listen(8);"
      "server.onconnection = 'not a function';"
      "var c = connect(dir + '/server');");
  ASSERT_TRUE(RunUntil("calls.length === 1"));
  EXPECT_EQ(Text("calls[0]"), "connect 0 true true true true");
  // The client's connect can complete before the server has accepted, so the loop gets more turns
  // before the handles are counted.
  for (int i = 0; i < 10; i++) Turn();
  // Server, connected client and the accepted one.
  EXPECT_EQ(LiveHandles(), 3u);
}

TEST_F(PipeWrapTest, AClientThatCannotBeAcceptedIsClosed) {
  Run("var server = new Pipe(constants.SERVER);"
      "server.bind(dir + '/server'); server.listen(8);"
      "server.onconnection = function () { calls.push('connection'); };");
  ASSERT_EQ(LiveHandles(), 1u);
  // Nothing is pending on the server, so the accept fails.
  auto* server = zelk::BaseObject::FromJSObject<zelk::PipeWrap>(Run("server").As<v8::Object>());
  // Calls the connection callback by hand with status 0, as if a client were waiting. The wrapper
  // made for that client must be closed again, which takes loop turns, so the count returns to 1
  // and onconnection is not called.
  zelk::PipeWrap::OnConnection(reinterpret_cast<uv_stream_t*>(server->UVHandle()), 0);
  for (int i = 0; i < 3; i++) Turn();
  EXPECT_EQ(LiveHandles(), 1u);
  EXPECT_EQ(Text("calls.length"), "0");
}

TEST_F(PipeWrapTest, OpenThrowsAndKindsAndClosedPipes) {
  // Relies on 987 not being an open descriptor in the test process. The message is built from the
  // code, the description and the system call name.
  EXPECT_EQ(Text("try { new Pipe(constants.SOCKET).open(987); 'no throw' } catch (e) {"
                 "  [e.code, e.syscall, e.message].join('|')"
                 "}"),
            "EBADF|uv_pipe_open|EBADF: bad file descriptor, uv_pipe_open");

  Run("var ipc = new Pipe(constants.IPC);");
  auto* ipc = zelk::BaseObject::FromJSObject<zelk::PipeWrap>(Run("ipc").As<v8::Object>());
  EXPECT_EQ(ipc->provider_type(), zelk::AsyncWrap::PROVIDER_PIPEWRAP);
  EXPECT_TRUE(ipc->IsIPCPipe());
  EXPECT_EQ(Text("JSON.stringify(constants)"),
            "{\"SOCKET\":0,\"SERVER\":1,\"IPC\":2,\"UV_READABLE\":1,\"UV_WRITABLE\":2}");

  Run("ipc.close();");
  Turn();
  // map(String) is needed because join alone turns undefined into an empty string, which would
  // hide the difference from an empty result.
  EXPECT_EQ(Text("[ipc.bind('x'), ipc.listen(1), ipc.connect(new PipeConnectWrap(), 'x'),"
                 " ipc.open(0), ipc.fchmod(1)].map(String).join()"),
            "undefined,undefined,undefined,undefined,undefined");
}

}  // namespace
