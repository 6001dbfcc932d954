// The tty_wrap probes of a descriptor's kind and a TTY over a descriptor libuv refuses.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "streams_fixture.h"

namespace {

class TTYWrapTest : public BindingTest {
 protected:
  void SetUp() override {
    BindingTest::SetUp();
    Install("tty_wrap", "binding");
  }
  std::string Guess(int fd) {
    return Text(("binding.guessHandleType(" + std::to_string(fd) + ")").c_str());
  }
};

// The probe has to tell the kinds apart from the descriptor alone. A Unix socket counts as PIPE,
// because libuv serves it with the same handle type as a pipe, and a TCP socket is recognised
// before it is connected.
TEST_F(TTYWrapTest, GuessesTheKindOfADescriptor) {
  char path[] = "/tmp/zelk-tty-test-XXXXXX";
  int file = mkstemp(path);
  ASSERT_GE(file, 0);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  int unix_fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, unix_fds), 0);
  int tcp = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(tcp, 0);

  EXPECT_EQ(Guess(file), "FILE");
  EXPECT_EQ(Guess(pipe_fds[0]), "PIPE");
  EXPECT_EQ(Guess(unix_fds[0]), "PIPE");
  EXPECT_EQ(Guess(tcp), "TCP");
  EXPECT_TRUE(Run(("binding.isTTY(" + std::to_string(file) + ")").c_str())->IsFalse());

  // Keeps the number after closing. Nothing is opened before the probe, so the number refers to no
  // open descriptor.
  int closed = tcp;
  for (int fd : {file, pipe_fds[0], pipe_fds[1], unix_fds[0], unix_fds[1], tcp}) close(fd);
  EXPECT_EQ(Guess(closed), "UNKNOWN");
  unlink(path);
}

TEST_F(TTYWrapTest, RefusedDescriptorFillsTheContext) {
  char path[] = "/tmp/zelk-tty-test-XXXXXX";
  int file = mkstemp(path);
  ASSERT_GE(file, 0);
  // A regular file is not a terminal, so libuv refuses it. The constructor does not throw; it
  // writes code, syscall and errno into `ctx`.
  std::string script = "var ctx = {}; var t = new binding.TTY(" + std::to_string(file) +
                       ", false, ctx); ctx.code + ' ' + ctx.syscall + ' ' + ctx.errno";
  EXPECT_EQ(Text(script.c_str()), "EINVAL uv_tty_init " + std::to_string(UV_EINVAL));
  // The object exists but its handle counts as closed.
  EXPECT_TRUE(Run("t instanceof binding.TTY && t.setBlocking(true) === -22")->IsTrue());
  close(file);
  unlink(path);
}

TEST_F(TTYWrapTest, TerminalWindowSize) {
  // Skips where the system offers no pseudo-terminal. O_NOCTTY keeps the terminal from becoming
  // the controlling one of the test process.
  int fd = posix_openpt(O_RDWR | O_NOCTTY);
  if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0) GTEST_SKIP() << "no pseudo-terminal";
  int slave = open(ptsname(fd), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  EXPECT_EQ(Guess(slave), "TTY");
  std::string script = "var ctx = {}; var tty = new binding.TTY(" + std::to_string(slave) +
                       ", false, ctx); var size = [];"
                       "[ctx.code, tty.getWindowSize(size), size.length].join()";
  // The empty first field is the undefined ctx.code, meaning no error; then come the status 0 and
  // the two entries stored in `size`.
  EXPECT_EQ(Text(script.c_str()), ",0,2");
  Run("tty.close()");
  // Runs the close callback before the environment is torn down.
  RunOnce();
  close(fd);
}

}  // namespace
