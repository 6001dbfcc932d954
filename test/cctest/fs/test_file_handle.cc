// File handles: stream reads through a native listener, the promise close, and the close
// of a handle that script dropped.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/base_object-inl.h"
#include "fs/file_handle.h"
#include "fs/fs_fixture.h"
#include "net/stream_base.h"

// Refuses asynchronous reads at dispatch while set; every other read goes to libuv. A
// definition in the test executable takes the place of libuv's for the runtime's calls.
static bool refuse_async_reads = false;

extern "C" int uv_fs_read(uv_loop_t* loop, uv_fs_t* req, uv_file file, const uv_buf_t bufs[],
                          unsigned int nbufs, int64_t offset, uv_fs_cb cb) {
  using ReadFn =
      int (*)(uv_loop_t*, uv_fs_t*, uv_file, const uv_buf_t[], unsigned int, int64_t, uv_fs_cb);
  // RTLD_NEXT finds the next definition after this one in the search order, which is libuv's; a
  // plain lookup by name could find this function again and recurse. The static keeps the result,
  // so the lookup is done once.
  static const ReadFn real = reinterpret_cast<ReadFn>(dlsym(RTLD_NEXT, "uv_fs_read"));
  // A null callback marks a synchronous read, which goes through even while the flag is set. The
  // refusal comes back as the return value and `cb` is not called, so the caller has to deal with
  // it at dispatch.
  if (cb != nullptr && refuse_async_reads) return UV_EIO;
  return real(loop, req, file, bufs, nbufs, offset, cb);
}

namespace {

// Records what the handle delivers; takes the place of script's onread.
class RecordingListener : public zelk::StreamListener {
 public:
  // Data is appended and its size noted, so a test can check both the bytes and how they were
  // split. Zero or a negative number goes to `status`, which ReadToEnd polls. The listener owns
  // the buffer it is handed and frees it on both paths; free accepts a null base.
  void OnStreamRead(ssize_t nread, const uv_buf_t& buf) override {
    calls++;
    if (nread > 0) {
      sizes.push_back(nread);
      data.append(buf.base, nread);
    } else {
      status = nread;
    }
    free(buf.base);
  }

  void OnStreamAfterShutdown(zelk::ShutdownWrap* w, int s) override {
    shutdown_status = s;
    shutdown_done = true;
  }

  int calls = 0;
  std::vector<ssize_t> sizes;
  std::string data;
  ssize_t status = 0;
  // Starts at 1, which is neither success nor one of libuv's negative errors, so a 0 seen later
  // must have come from OnStreamAfterShutdown.
  int shutdown_status = 1;
  bool shutdown_done = false;
};

// Adds to the fs fixture what handles need: the `process` global with emitWarning and
// _fatalException replaced by recorders, so that warnings and uncaught exceptions raised natively
// end up in the script arrays `warnings` and `uncaught`.
class FileHandleTest : public FsBindingTest {
 protected:
  void SetUp() override {
    FsBindingTest::SetUp();
    context()->Global()->Set(context(), Str("process"), env_->process_object()).Check();
    Run("var warnings = []; process.emitWarning = (m) => warnings.push(m);"
        "var uncaught = []; process._fatalException = (e) => { uncaught.push(e); return true; };");
  }

  // Gives the native object behind the script object that `source` evaluates to. The pointer
  // itself keeps nothing alive: it is good while the script object is reachable, here through the
  // handle that Run leaves in the current handle scope.
  zelk::fs::FileHandle* Unwrap(const char* source) {
    return zelk::BaseObject::FromJSObject<zelk::fs::FileHandle>(Run(source).As<v8::Object>());
  }

  // Turns the loop until the listener has heard the end of the stream, then a few more
  // turns to see that nothing follows it.
  void ReadToEnd(zelk::fs::FileHandle* handle, RecordingListener* listener) {
    ASSERT_EQ(handle->ReadStart(), 0);
    // A status other than 0 ends the wait, so a listener used for a second read needs its status
    // set back to 0 first. The bound of 1000 turns makes a stream that never ends fail in the
    // caller's checks, not hang.
    for (int i = 0; i < 1000 && listener->status == 0; i++) RunOnce();
    for (int i = 0; i < 5; i++) RunOnce();
  }

  void CollectGarbage() {
    for (int i = 0; i < 2; i++) {
      isolate_->RequestGarbageCollectionForTesting(v8::Isolate::kFullGarbageCollection);
    }
  }

  // F_GETFD fails on a number that is not open. Numbers are reused, so the answer tells about the
  // original file only as long as nothing else has been opened since.
  static bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }
};

TEST_F(FileHandleTest, StreamReadsInChunksWithinTheRange) {
  std::string content(200000, '\0');
  // The pattern repeats every 251 bytes, which does not divide the 65536 of a usual chunk (the
  // remainder is 25), so a chunk that is lost, repeated or out of order changes the data compared
  // below.
  for (size_t i = 0; i < content.size(); i++) content[i] = static_cast<char>(i * 7 % 251);
  WriteFile("f", content);
  struct Case {
    const char* range;  // the constructor's offset, length and largest chunk
    std::vector<ssize_t> sizes;
    size_t start;
  };
  // A length of -1 reads to the end of the file, and a length of 0 delivers just the end. By
  // default 200000 bytes come as three chunks of 65536 and a rest of 3392. A largest chunk of
  // 150000 splits them into 150000 and 50000, and 1048576 is still accepted, so 180000 bytes
  // arrive in one piece.
  const Case cases[] = {
      {"", {65536, 65536, 65536, 3392}, 0},
      {", 10, 5", {5}, 10},
      {", 0, 0", {}, 0},
      {", 199990, -1", {10}, 199990},
      {", 0, -1, 150000", {150000, 50000}, 0},
      {", 100, 180000, 1048576", {180000}, 100},
      // Sizes out of range keep the usual chunk.
      {", 0, -1, 0", {65536, 65536, 65536, 3392}, 0},
      {", 0, -1, 2097152", {65536, 65536, 65536, 3392}, 0},
  };
  for (const Case& c : cases) {
    // Frees the handles of each row at its end, so the nine-odd objects do not pile up in the
    // fixture's scope.
    v8::HandleScope scope(isolate_);
    const std::string source =
        std::string("new binding.FileHandle(binding.open(dir + '/f', 0, 0, undefined, {})") +
        c.range + ")";
    zelk::fs::FileHandle* handle = Unwrap(source.c_str());
    RecordingListener listener;
    handle->PushStreamListener(&listener);
    ReadToEnd(handle, &listener);
    size_t total = 0;
    for (ssize_t n : c.sizes) total += n;
    EXPECT_EQ(listener.sizes, c.sizes) << c.range;
    EXPECT_EQ(listener.data, content.substr(c.start, total)) << c.range;
    EXPECT_EQ(listener.status, UV_EOF) << c.range;
    // The end is heard once: reading stops there.
    EXPECT_EQ(listener.calls, static_cast<int>(c.sizes.size()) + 1) << c.range;
    EXPECT_EQ(handle->bytes_read(), total) << c.range;
    // The listener lives on this stack frame while the handle may outlive it until a collection,
    // so it has to be unhooked before it goes out of scope.
    handle->RemoveStreamListener(&listener);
  }
}

TEST_F(FileHandleTest, RefusedReadDispatchEndsTheStreamWithItsError) {
  WriteFile("f", "abc");
  zelk::fs::FileHandle* handle =
      Unwrap("new binding.FileHandle(binding.open(dir + '/f', 0, 0, undefined, {}))");
  RecordingListener listener;
  handle->PushStreamListener(&listener);
  // The flag is set just around ReadStart, which dispatches the first read itself. That is why the
  // error is already in the listener below without a turn of the loop, while ReadStart still
  // answers 0.
  refuse_async_reads = true;
  EXPECT_EQ(handle->ReadStart(), 0);
  refuse_async_reads = false;
  EXPECT_EQ(listener.status, UV_EIO);
  EXPECT_EQ(listener.calls, 1);
  // Nothing is left in flight: reading can start again and now succeeds.
  listener.status = 0;
  ReadToEnd(handle, &listener);
  EXPECT_EQ(listener.data, "abc");
  EXPECT_EQ(listener.status, UV_EOF);
  handle->RemoveStreamListener(&listener);
}

TEST_F(FileHandleTest, ShutdownClosesTheDescriptor) {
  WriteFile("f", "abc");
  Install("stream_wrap", "streams");
  const int fd =
      Run("var fd = binding.open(dir + '/f', 0, 0, undefined, {}); fd").As<v8::Int32>()->Value();
  zelk::fs::FileHandle* handle = Unwrap("new binding.FileHandle(fd)");
  RecordingListener listener;
  handle->PushStreamListener(&listener);
  zelk::ShutdownWrap* req =
      handle->CreateShutdownWrap(Run("new streams.ShutdownWrap()").As<v8::Object>());
  // A return of 0 means the close has begun, not finished: the handle is closing at once, but the
  // descriptor is gone only after the loop has delivered OnStreamAfterShutdown.
  ASSERT_EQ(handle->DoShutdown(req), 0);
  EXPECT_TRUE(handle->IsClosing());
  for (int i = 0; i < 1000 && !listener.shutdown_done; i++) RunOnce();
  EXPECT_EQ(listener.shutdown_status, 0);
  EXPECT_FALSE(handle->IsAlive());
  EXPECT_FALSE(IsOpen(fd));
  // The native method answers UV_EOF on a closed handle; called from script, readStart gives
  // UV_EINVAL instead, as the next test shows.
  EXPECT_EQ(handle->ReadStart(), UV_EOF);
  handle->RemoveStreamListener(&listener);
}

TEST_F(FileHandleTest, ScriptReadsThroughOnreadAndShutsDown) {
  WriteFile("f", std::string(70000, 'z'));
  Install("stream_wrap", "streams");
  // Starts at offset 5 with no length limit, so 70000 - 5 = 69995 bytes are due: one chunk of
  // 65536 and one of 4459. The shutdown is asked for from inside onread, at the end of the stream.
  // Its return value is pushed before oncomplete runs, which fixes the order of the last two
  // entries.
  Run("var h = new binding.FileHandle(binding.open(dir + '/f', 0, 0, undefined, {}), 5, -1);"
      "var got = [];"
      "h.onread = (n, buf) => {"
      "  got.push(n > 0 ? buf.length : n);"
      "  if (n < 0) {"
      "    const req = new streams.ShutdownWrap();"
      "    req.oncomplete = (status, stream) => {"
      "      got.push('shut ' + status + ' ' + (stream === h));"
      "      done = true;"
      "    };"
      "    got.push('shutdown ' + h.shutdown(req));"
      "  }"
      "};"
      "var started = h.readStart();"
      "var write = h.writeBuffer(new streams.WriteWrap(), new Uint8Array(1));");
  EXPECT_EQ(RunText("[started, write, Object.getPrototypeOf(h).hasOwnProperty('fd'),"
                    " typeof h._externalStream].join()"),
            "0," + std::to_string(UV_ENOSYS) + ",true,object");
  RunUntilDone();
  EXPECT_EQ(RunText("got.join()"),
            "65536,4459," + std::to_string(UV_EOF) + ",shutdown 0,shut 0 true");
  // Closed by the shutdown: the stream methods refuse it.
  EXPECT_EQ(RunText("[h.bytesRead, h.readStart()].join()"), "69995," + std::to_string(UV_EINVAL));
}

TEST_F(FileHandleTest, CloseResolvesOnceThenRejectsWithEBADF) {
  WriteFile("f", "abc");
  // Neither the assignment nor the delete changes what h.fd reads. Both close() calls are made in
  // one expression, so the second meets a close that is still under way and is rejected. The
  // failed open is pushed synchronously, before the promises settle, so its two entries come ahead
  // of theirs in `out`.
  Run("var ctx = {}; var h = binding.openFileHandle(dir + '/f', 0, 0o666, undefined, ctx);"
      "var fd = h.fd; h.fd = -1; delete h.fd;"
      "var out = [h instanceof binding.FileHandle, h.fd === fd];"
      "Promise.all([h.close().then((v) => 'closed ' + v),"
      "             h.close().catch((e) => [e.code, e.syscall, e.message].join())])"
      "  .then((r) => { out.push(...r); done = true; });"
      "out.push(typeof binding.openFileHandle(dir + '/none', 0, 0o666, undefined, ctx),"
      "         ctx.syscall);");
  RunUntilDone();
  EXPECT_EQ(RunText("out.join('|')"),
            "true|true|undefined|open|closed undefined|EBADF,close,EBADF: bad file descriptor, "
            "close");
  EXPECT_FALSE(IsOpen(Run("fd").As<v8::Int32>()->Value()));
}

TEST_F(FileHandleTest, PromiseOpenResolvesWithAHandle) {
  WriteFile("f", "abc");
  // kUsePromises in the place of a request object selects the promise form. Returning h.close()
  // makes the second open wait for the close, and the final catch receives that open's ENOENT.
  Run("var out = [];"
      "binding.openFileHandle(dir + '/f', 0, 0o666, binding.kUsePromises).then((h) => {"
      "  out.push(h instanceof binding.FileHandle, typeof h.getAsyncId());"
      "  return h.close();"
      "}).then(() => binding.openFileHandle(dir + '/none', 0, 0o666, binding.kUsePromises))"
      "  .catch((e) => { out.push(e.code, e.syscall); done = true; });");
  RunUntilDone();
  EXPECT_EQ(RunText("out.join()"), "true,number,ENOENT,open");
}

TEST_F(FileHandleTest, DroppedHandlesAreClosedOnCollection) {
  WriteFile("f", "abc");
  // Dropped open: closed with a warning naming the descriptor.
  const int dropped = Run("(function() { const h = binding.openFileHandle(dir + '/f', 0, 0o666,"
                          "    undefined, {}); return h.fd; })()")
                          .As<v8::Int32>()
                          ->Value();
  // Released: the descriptor is the caller's, nothing is said.
  const int released = Run("(function() { const fd = binding.open(dir + '/f', 0, 0, undefined, {});"
                           "  new binding.FileHandle(fd).releaseFD(); return fd; })()")
                           .As<v8::Int32>()
                           ->Value();
  // Closed behind the handle's back: the failed close is an uncaught exception.
  const int stolen = Run("(function() { const fd = binding.open(dir + '/f', 0, 0, undefined, {});"
                         "  new binding.FileHandle(fd); return fd; })()")
                         .As<v8::Int32>()
                         ->Value();
  // Must stay right before the collection: if something opened a file in between, it could be
  // given this number, and the handle would close that file and report no error.
  ASSERT_EQ(close(stolen), 0);
  CollectGarbage();
  for (int i = 0; i < 3; i++) RunOnce();
  EXPECT_FALSE(IsOpen(dropped));
  EXPECT_TRUE(IsOpen(released));
  // A single warning is expected: the released handle is silent, and the stolen one reports
  // through `uncaught` instead.
  EXPECT_EQ(RunText("warnings.join('|')"),
            "Closing file descriptor " + std::to_string(dropped) + " on garbage collection");
  EXPECT_EQ(RunText("uncaught.map((e) => [e.code, e.syscall, e.message].join()).join('|')"),
            "EBADF,close,EBADF: Closing file descriptor " + std::to_string(stolen) +
                " on garbage collection failed, close");
  // releaseFD gave the descriptor back to the test, so no handle will close it.
  close(released);
}

}  // namespace
