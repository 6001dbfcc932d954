// The fs binding called from script, inside a temporary directory of each test.
#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "fs/fs_fixture.h"

namespace {

// Drives the fs binding from script in the three forms its calls take. With `undefined` and a
// context object a call runs synchronously and writes a failure into the context; with an
// FSReqWrap it completes later through oncomplete; with kUsePromises it returns a promise. Script
// globals last from one Run to the next within a test, so later checks read what earlier scripts
// left. Asynchronous scripts set `done` when finished, which RunUntilDone waits for while it turns
// the loop.
TEST_F(FsBindingTest, SyncFailuresFillTheContext) {
  // Each row: the call, the syscall it must report.
  const char* cases[][2] = {
      {"binding.rename(dir + '/a', dir + '/b', undefined, ctx)", "rename"},
      {"binding.open(dir + '/none', 0, 0o666, undefined, ctx)", "open"},
      {"binding.readdir(dir + '/none', 'utf8', false, undefined, ctx)", "scandir"},
      {"binding.stat(dir + '/none', false, undefined, ctx)", "stat"},
      {"binding.unlink(dir + '/none', undefined, ctx)", "unlink"},
      {"binding.rmdir(dir + '/none', undefined, ctx)", "rmdir"},
      {"binding.copyFile(dir + '/none', dir + '/b', 0, undefined, ctx)", "copyfile"},
      {"binding.utimes(dir + '/none', 1, 1, undefined, ctx)", "utime"},
  };
  for (const auto& row : cases) {
    // The context's errno is negative, so for ENOENT = 2 the script compares with -2 and a good
    // row gives, for example, "true rename". A new context for each row keeps one failure from
    // standing in for another.
    const std::string source = std::string("var ctx = {}; var r = ") + row[0] +
                               "; `${ctx.errno === -" + std::to_string(ENOENT) +
                               "} ${ctx.syscall}`";
    EXPECT_EQ(RunText(source.c_str()), std::string("true ") + row[1]) << row[0];
  }
  // open and read also answer the code itself.
  EXPECT_TRUE(
      Run("ctx = {}; binding.open(dir + '/none', 0, 0, undefined, ctx) === ctx.errno")->IsTrue());
  // The first mkdir succeeds and the second meets the directory it made, so the context holds the
  // second call's error alone. Adding the number to the string joins them into one text for the
  // comparison.
  EXPECT_EQ(RunText("ctx = {}; binding.mkdir(dir + '/d', 0o777, undefined, ctx); "
                    "binding.mkdir(dir + '/d', 0o777, undefined, ctx); ctx.errno + ctx.syscall"),
            std::to_string(-EEXIST) + "mkdir");
  // Success leaves the context untouched.
  EXPECT_EQ(RunText("ctx = {}; binding.rmdir(dir + '/d', undefined, ctx); "
                    "Object.keys(ctx).length"),
            "0");
}

TEST_F(FsBindingTest, AsyncErrorsCarryPathsAndDestination) {
  // The fstat is issued from the rename's completion, so errors[0] is the rename's and errors[1]
  // the fstat's, whatever order the thread pool works in. 12345 is taken to be a descriptor that
  // is not open.
  Run("var errors = [];"
      "function req(next) { const r = new binding.FSReqWrap();"
      "  r.oncomplete = function (err) { errors.push(err); next && next(); }; return r; }"
      "binding.rename(dir + '/a', dir + '/b', req(() => {"
      "  binding.fstat(12345, false, req(() => { done = true; }));"
      "}));");
  RunUntilDone();
  const std::string expected =
      "ENOENT: no such file or directory, rename '" + dir_ + "/a' -> '" + dir_ + "/b'";
  EXPECT_EQ(RunText("errors[0].message"), expected);
  EXPECT_EQ(RunText("const e = errors[0]; [e.errno, e.code, e.syscall, e.path === dir + '/a',"
                    " e.dest === dir + '/b', e instanceof Error].join()"),
            std::to_string(-ENOENT) + ",ENOENT,rename,true,true,true");
  // A call on a descriptor has no path to report: the properties are absent, not undefined, and
  // the message ends with the syscall.
  EXPECT_EQ(RunText("const f = errors[1]; [f.code, f.syscall, 'path' in f, 'dest' in f,"
                    " f.message].join()"),
            "EBADF,fstat,false,false,EBADF: bad file descriptor, fstat");
}

TEST_F(FsBindingTest, CallbackRequestsCompleteOnTheLoop) {
  // Each step starts in the completion of the one before, so the log order is fixed. The log also
  // keeps arguments.length, which tells a call with a result from one without: close passes the
  // error alone, the others pass a null error and a value.
  Run("var log = [];"
      "function req(name, next) { const r = new binding.FSReqWrap();"
      "  r.oncomplete = function (err, value) {"
      "    log.push(name + ':' + arguments.length + ':' + err + ':' + typeof value);"
      "    next(value); }; return r; }"
      "const path = dir + '/f';"
      "binding.open(path, 0o1101, 0o644, req('open', (fd) => {"  // O_WRONLY|O_CREAT|O_TRUNC
      "  binding.writeString(fd, 'hello', null, 'utf8', req('write', () => {"
      "    binding.close(fd, req('close', () => {"
      "      binding.stat(path, false, req('stat', (s) => {"
      "        log.push(s === binding.statValues, s[8]); done = true; }));"
      "    }));"
      "  }));"
      "}));"
      "var synchronous = log.length;");
  // The length was taken at the end of the script that started the open, so 0 shows that no
  // completion ran inside the call.
  EXPECT_EQ(RunText("synchronous"), "0");
  RunUntilDone();
  // The callback form hands out binding.statValues itself, not a copy, so a callback has to take
  // what it needs before another stat overwrites it. Field 8 is the size, 5 for "hello".
  EXPECT_EQ(RunText("log.join()"),
            "open:2:null:number,write:2:null:number,close:1:null:undefined,"
            "stat:2:null:object,true,5");
}

TEST_F(FsBindingTest, StatRecordLayout) {
  WriteFile("f", "12345");
  const std::string path = dir_ + "/f";
  // 1.5 s and 1 s + 999,999 ns keep their fractions as doubles only.
  struct timespec times[2] = {{1, 500000000}, {1, 999999}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The two results are shared arrays, one of doubles and one of bigints, so the second stat
  // leaves `s` as it was. Each array is 28 long, twice the 14 fields of a record.
  Run("var ctx = {}; var s = binding.stat(dir + '/f', false, undefined, ctx);"
      "var b = binding.stat(dir + '/f', true, undefined, ctx);");
  EXPECT_TRUE(Run("s === binding.statValues && b === binding.bigintStatValues && "
                  "s.length === 28 && binding.kFsStatsFieldsLength === 14")
                  ->IsTrue());
  // Lists the first ten fields in the order of the record: device, mode, link count, user, group,
  // special device, block size, inode, size (the literal 5) and block count.
  const std::string expected = std::to_string(st.st_dev) + "," + std::to_string(st.st_mode) + "," +
                               std::to_string(st.st_nlink) + "," + std::to_string(st.st_uid) + "," +
                               std::to_string(st.st_gid) + "," + std::to_string(st.st_rdev) + "," +
                               std::to_string(st.st_blksize) + "," + std::to_string(st.st_ino) +
                               ",5," + std::to_string(st.st_blocks);
  EXPECT_EQ(RunText("Array.from(s.slice(0, 10)).join()"), expected);
  EXPECT_EQ(RunText("Array.from(b.slice(0, 10)).join()"), expected);
  // Fields 10 and 11 are the access and modification times in milliseconds. 1 s + 500,000,000 ns
  // is 1500 in both arrays; 1 s + 999,999 ns is 1000.999999 as a double and is cut to 1000 as a
  // bigint.
  EXPECT_EQ(RunText("[s[10], s[11], b[10], b[11]].join()"), "1500,1000.999999,1500,1000");
  // A descriptor stat fills the same record.
  EXPECT_EQ(RunText("var fd = binding.open(dir + '/f', 0, 0, undefined, ctx);"
                    "binding.fstat(fd, false, undefined, ctx)[8] + ':' +"
                    "binding.close(fd, undefined, ctx)"),
            "5:undefined");
}

TEST_F(FsBindingTest, PromiseRequests) {
  WriteFile("f", "abc");
  // Unlike the callback form, a promise resolves with an array of its own, so a later stat cannot
  // change it before the script reads it. Field 8 is 3n for the three bytes of "abc".
  Run("var out = [];"
      "binding.stat(dir + '/f', true, binding.kUsePromises).then((s) => {"
      "  out.push(typeof s[8], s[8] === 3n, s !== binding.bigintStatValues);"
      "  return binding.rename(dir + '/x', dir + '/y', binding.kUsePromises);"
      "}).catch((e) => { out.push(e.code, e.dest === dir + '/y'); done = true; });");
  RunUntilDone();
  EXPECT_EQ(RunText("out.join()"), "bigint,true,true,ENOENT,true");
}

TEST_F(FsBindingTest, ReadWriteAndDirectories) {
  // The three writes fill the file piece by piece. Offset 1 and length 2 of the buffer put 98,99
  // at position 0; the one ucs2 character puts its two bytes 233,0 at position 2; the two buffers
  // put 1,2,3 at position 4. The read asks for 10 bytes and gets the 7 there are, so the buffer is
  // cut to `n` before the comparison.
  EXPECT_EQ(RunText("var ctx = {}; var fd = binding.open(dir + '/f', 0o102, 0o644, undefined, "
                    "ctx);"  // O_RDWR | O_CREAT
                    "var w1 = binding.writeBuffer(fd, new Uint8Array([97, 98, 99, 100]), 1, 2, "
                    "0, undefined, ctx);"
                    "var w2 = binding.writeString(fd, '\\u00e9', 2, 'ucs2', undefined, ctx);"
                    "var w3 = binding.writeBuffers(fd, [new Uint8Array([1]), new Uint8Array([2, "
                    "3])], 4, undefined, ctx);"
                    "var buf = new Uint8Array(10);"
                    "var n = binding.read(fd, buf, 0, 10, 0, undefined, ctx);"
                    "binding.close(fd, undefined, ctx);"
                    "[w1, w2, w3, n, Array.from(buf.subarray(0, n))].join(' ')"),
            "2 2 3 7 98,99,233,0,1,2,3");
  // With the third argument true, readdir answers two parallel arrays, names and entry types,
  // where 2 is a directory, 1 a file and 3 a symbolic link. The link is reported as a link, not as
  // the file it points to. Directory order is not defined, hence the sorts.
  EXPECT_EQ(RunText("binding.mkdir(dir + '/d', 0o755, undefined, ctx);"
                    "binding.symlink(dir + '/f', dir + '/l', 0, undefined, ctx);"
                    "var both = binding.readdir(dir, 'utf8', true, undefined, ctx);"
                    "var pairs = both[0].map((n, i) => n + '=' + both[1][i]).sort();"
                    "pairs.join() + ' ' + binding.readlink(dir + '/l', 'utf8', undefined, ctx) "
                    "+ ' ' + binding.readdir(dir, 'utf8', false, undefined, ctx).sort().join()"),
            "d=2,f=1,l=3 " + dir_ + "/f d,f,l");
}

TEST_F(FsBindingTest, ResultAndWriteEncodings) {
  // A null position writes at the descriptor's current position, so the second write follows the
  // first: two bytes decoded from hex and one from base64 make the size of 3 checked below. The
  // counts are of decoded bytes, not of characters. The one name "f" comes back as the byte 102 in
  // a buffer and as "66" in hex.
  EXPECT_EQ(RunText("var ctx = {}; var fd = binding.open(dir + '/f', 0o101, 0o644, undefined, ctx);"
                    "var w = [binding.writeString(fd, '6869', null, 'hex', undefined, ctx),"
                    "  binding.writeString(fd, 'IQ==', null, 'base64', undefined, ctx)];"
                    "binding.close(fd, undefined, ctx);"
                    "var names = binding.readdir(dir, 'buffer', false, undefined, ctx);"
                    "w.join() + ' ' + names[0].length + ' ' + names[0][0] + ' ' +"
                    "binding.readdir(dir, 'hex', false, undefined, ctx)[0]"),
            "2,1 1 102 66");
  EXPECT_EQ(RunText("binding.internalModuleStat(dir + '/f') + ' ' + "
                    "binding.fstat(binding.open(dir + '/f', 0, 0, undefined, ctx), false, "
                    "undefined, ctx)[8]"),
            "0 3");
}

// Ends without turning the loop, so 20 rounds of two calls leave 40 requests whose completions
// script has not seen when TearDown runs. There is nothing to compare: the test passes if the
// process gets through the teardown.
TEST_F(FsBindingTest, PendingPromiseRequestsAtTeardown) {
  WriteFile("f", "x");
  // The Environment goes away with these still outstanding; nothing may abort.
  Run("for (let i = 0; i < 20; i++) {"
      "  binding.stat(dir + '/f', false, binding.kUsePromises).then(() => {}, () => {});"
      "  binding.readdir(dir, 'utf8', false, binding.kUsePromises).then(() => {}, () => {});"
      "}");
}

TEST_F(FsBindingTest, InternalModuleStat) {
  WriteFile("f", "");
  ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0644), 0);
  // 1 stands for a directory and 0 for whatever else exists, the FIFO included, so 0 does not
  // promise a regular file. A failure is the negative errno.
  EXPECT_EQ(RunText("[dir, dir + '/f', dir + '/fifo', dir + '/none']"
                    ".map((p) => binding.internalModuleStat(p)).join()"),
            "1,0,0," + std::to_string(-ENOENT));
}

TEST_F(FsBindingTest, InternalModuleReadJSON) {
  WriteFile("empty", "");
  WriteFile("bom", "\xEF\xBB\xBF");
  WriteFile("nomain", "{\"name\": \"x\", \"mainly\": 1}");
  WriteFile("withbom", "\xEF\xBB\xBF{\"main\": \"i.js\"}");
  // Longer than one 32 KiB read, the key at the very end.
  const std::string big = "{\"pad\": \"" + std::string(40000, 'x') + "\", \"main\": \"m\"}";
  WriteFile("big", big);
  // Each name fails for its own reason: a missing file, an empty one, nothing left after the byte
  // order mark, no "main" key ("mainly" does not count), a directory, and a path with a NUL
  // inside. The last must not be cut at the NUL, or it would find the file `big`.
  EXPECT_EQ(RunText("['none', 'empty', 'bom', 'nomain', '.', 'big\\0x']"
                    ".map((n) => typeof binding.internalModuleReadJSON(dir + '/' + n)).join()"),
            "undefined,undefined,undefined,undefined,undefined,undefined");
  // The byte order mark is dropped from the returned text, which JSON.parse would otherwise
  // reject.
  EXPECT_EQ(RunText("binding.internalModuleReadJSON(dir + '/withbom')"), "{\"main\": \"i.js\"}");
  // The length shows that the parts of the file were joined without loss, and parsing shows that
  // the key beyond the first read was found. The text is plain ASCII, so characters and bytes
  // count the same.
  EXPECT_EQ(RunText("var t = binding.internalModuleReadJSON(dir + '/big');"
                    "t.length + ':' + JSON.parse(t).main"),
            std::to_string(big.size()) + ":m");
}

TEST_F(FsBindingTest, ARequestObjectIsUsedOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The request is a global so that the same object is still there for the second call. In the
  // threadsafe style the child process runs the test again from its start, so it too completes the
  // first access before it reaches the statement that has to die.
  Run("var req = new binding.FSReqWrap(); req.oncomplete = () => { done = true; };"
      "binding.access(dir, 0, req);");
  RunUntilDone();
  // Completed, it is an ordinary object: the call takes the synchronous road, whose argument
  // count refuses it.
  EXPECT_DEATH(Run("binding.access(dir, 0, req)"), "Assertion");
}

}  // namespace
