// Handles carried over IPC pipes: a TCP server sent from one pipe end arrives on the other as
// pendingHandle before the bytes that carry it; descriptors no wrapper can hold are refused.
#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/async_wrap-inl.h"
#include "streams_fixture.h"

namespace {

// A Pipe opened on fds_[1] receives, while fds_[0] is left raw so that a test can put a second
// Pipe on it or drive it directly with sendmsg and write.
class IPCHandlesTest : public BindingTest {
 protected:
  void SetUp() override {
    BindingTest::SetUp();
    Install("stream_wrap", "stream_wrap");
    Install("pipe_wrap", "pipe_wrap");
    Install("tcp_wrap", "tcp_wrap");
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    // Top-level var declarations become globals, so later Run calls can use these names. onread
    // logs the byte count with the constructor name of the pending handle, then clears
    // pendingHandle so that the same handle is not reported again by the next read. A read of 12
    // bytes with a server gives '12 TCP'; one of 4 bytes without a handle gives '4 none'.
    Run(("var { Pipe, constants } = pipe_wrap; var { TCP } = tcp_wrap;"
         "var { WriteWrap } = stream_wrap;"
         "function written() {"
         "  var state = stream_wrap.streamBaseState;"
         "  return [state[stream_wrap.kLastWriteWasAsync] === 1, state[stream_wrap.kBytesWritten]];"
         "}"
         "var calls = [];"
         "var receiver = new Pipe(constants.IPC);"
         "receiver.open(" +
         std::to_string(fds_[1]) +
         ");"
         "receiver.onread = function (n, buf) {"
         "  var handle = this.pendingHandle;"
         "  this.pendingHandle = undefined;"
         "  calls.push(n + ' ' + (handle ? handle.constructor.name : 'none'));"
         "  if (handle) received = handle;"
         "};"
         "var received;"
         "receiver.readStart();")
            .c_str());
  }

  // The count includes '.', '..' and the descriptor that opendir itself holds, so it only means
  // something when compared with another count taken the same way.
  static int OpenDescriptors() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (readdir(dir) != nullptr) count++;
    closedir(dir);
    return count;
  }

  // Sends `text` with the descriptor `fd` as ancillary data from the raw end.
  void SendWithDescriptor(const std::string& text, int fd) {
    // CMSG_SPACE includes trailing padding and sizes the buffer; CMSG_LEN below leaves that
    // padding out and gives the length stored in the header. The kernel duplicates the descriptor
    // for the receiver, so the caller still owns `fd` and has to close it.
    char control[CMSG_SPACE(sizeof(int))] = {};
    iovec iov = {const_cast<char*>(text.data()), text.size()};
    msghdr msg = {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
    cmsg->cmsg_level = SOL_SOCKET;
    cmsg->cmsg_type = SCM_RIGHTS;
    cmsg->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(cmsg), &fd, sizeof(int));
    ASSERT_EQ(sendmsg(fds_[0], &msg, 0), static_cast<ssize_t>(text.size()));
  }

  int fds_[2];
};

TEST_F(IPCHandlesTest, ATCPServerTravelsWithItsMessage) {
  Run("var sender = new Pipe(constants.IPC);");
  Run(("sender.open(" + std::to_string(fds_[0]) + ");").c_str());
  Run("var server = new TCP(tcp_wrap.constants.SERVER);"
      "server.bind('127.0.0.1', 0); server.listen(4);"
      "var req = new WriteWrap();"
      "var status = sender.writeUtf8String(req, '{\"cmd\":\"x\"}\\n', server);");
  // A write that carries a handle is never tried at once, so it completes later.
  EXPECT_EQ(Text("[status, written(), req.handle === server].join()"), "0,true,12,true");
  ASSERT_TRUE(RunUntil("calls.length === 1"));
  // The JSON text is 11 characters long and the newline makes it 12.
  EXPECT_EQ(Text("calls[0]"), "12 TCP");
  // Binding to port 0 lets the kernel pick the number, so equal ports show that the received
  // object refers to the same listening socket.
  EXPECT_EQ(Text("var a = {}, b = {}; server.getsockname(a); received.getsockname(b);"
                 "a.port === b.port"),
            "true");
  auto* receiver =
      zelk::BaseObject::FromJSObject<zelk::AsyncWrap>(Run("receiver").As<v8::Object>());
  auto* handle = zelk::BaseObject::FromJSObject<zelk::AsyncWrap>(Run("received").As<v8::Object>());
  // The async ids must link the received handle to the pipe it arrived on, not to whatever ran
  // last.
  EXPECT_EQ(handle->get_trigger_async_id(), receiver->get_async_id());

  // A handle object whose native part is gone cannot be sent.
  Run("server.close();");
  // Close callbacks run from the loop, so the server's native part is released only once the loop
  // has turned.
  Turn();
  EXPECT_EQ(Text("var late = new WriteWrap();"
                 "[sender.writeUtf8String(late, 'x', server), written()].join()"),
            std::to_string(UV_EINVAL) + ",false,0");
}

TEST_F(IPCHandlesTest, ADescriptorNoWrapperHoldsIsClosedAndReported) {
  char path[] = "/tmp/zelk-ipc-test-XXXXXX";
  int file = mkstemp(path);
  ASSERT_GE(file, 0);
  // The open descriptor keeps the file alive without a name, so nothing stays behind in /tmp.
  unlink(path);
  // Counted while `file` is already open: the copy arriving through the pipe would raise the later
  // count by one if it stayed open.
  const int before = OpenDescriptors();
  SendWithDescriptor("hello\n", file);
  ASSERT_TRUE(RunUntil("calls.length === 2"));
  // The bytes arrive first, then the refusal; the process goes on.
  EXPECT_EQ(Text("calls.join()"), "6 none," + std::to_string(UV_ENOTSUP) + " none");
  for (int i = 0; i < 3; i++) Turn();
  EXPECT_EQ(OpenDescriptors(), before);
  close(file);

  // The pipe still reads what follows.
  ASSERT_EQ(write(fds_[0], "more", 4), 4);
  ASSERT_TRUE(RunUntil("calls.length === 3"));
  EXPECT_EQ(Text("calls[2]"), "4 none");
}

TEST_F(IPCHandlesTest, APlainPipeIgnoresTheHandleArgument) {
  int plain[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, plain), 0);
  Run(("var plain = new Pipe(constants.SOCKET); plain.open(" + std::to_string(plain[0]) +
       ");"
       "var server = new TCP(tcp_wrap.constants.SERVER); server.bind('127.0.0.1', 0);"
       "var req = new WriteWrap();")
          .c_str());
  EXPECT_EQ(
      Text("[plain.writeUtf8String(req, 'abc', server), written()[0], 'handle' in req].join()"),
      "0,false,false");
  // Three bytes go into a zeroed array of four, which leaves the terminator that EXPECT_STREQ
  // needs.
  char got[4] = {};
  EXPECT_EQ(read(plain[1], got, 3), 3);
  EXPECT_STREQ(got, "abc");
  close(plain[1]);
}

}  // namespace
