// The constants object: this machine's numbers in fixed tables, and the flat `constants`
// module over them.
#include <dlfcn.h>
#include <fcntl.h>
#include <openssl/opensslv.h>
#include <zlib.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "binding/javascript.h"
#include "buffer/binding_fixture.h"
#include "data/constants.h"

namespace {

class ConstantsTest : public BindingTest {
 protected:
  void SetUp() override {
    BindingTest::SetUp();
    v8::Local<v8::Object> constants = v8::Object::New(isolate_);
    ASSERT_TRUE(constants->SetPrototype(context(), v8::Null(isolate_)).FromJust());
    zelk::DefineConstants(isolate_, constants);
    context()->Global()->Set(context(), Str("c"), constants).FromJust();
  }
};

std::string Number(long long value) {
  return std::to_string(value);
}

TEST_F(ConstantsTest, ValuesComeFromThisMachine) {
  EXPECT_EQ(Eval("c.os.errno.ENOENT"), Number(ENOENT));
  EXPECT_EQ(Eval("c.os.errno.EWOULDBLOCK + ',' + c.os.errno.EAGAIN"),
            Number(EWOULDBLOCK) + "," + Number(EAGAIN));
  EXPECT_EQ(Eval("c.os.signals.SIGPROF + ',' + c.os.signals.SIGIOT"),
            Number(SIGPROF) + "," + Number(SIGABRT));
  EXPECT_EQ(Eval("c.fs.O_CREAT + ',' + c.fs.O_EXCL + ',' + c.fs.S_IFMT"),
            Number(O_CREAT) + "," + Number(O_EXCL) + "," + Number(S_IFMT));
  EXPECT_EQ(Eval("c.os.dlopen.RTLD_NOW + ',' + c.os.dlopen.RTLD_GLOBAL"),
            Number(RTLD_NOW) + "," + Number(RTLD_GLOBAL));
  EXPECT_EQ(Eval("c.crypto.OPENSSL_VERSION_NUMBER"), Number(OPENSSL_VERSION_NUMBER));
  EXPECT_EQ(Eval("c.zlib.ZLIB_VERNUM"), Number(ZLIB_VERNUM));
}

TEST_F(ConstantsTest, ShapeAndFixedValues) {
  const EvalCase cases[] = {
      {"Object.keys(c).join()", "os,fs,crypto,zlib,trace"},
      {"Object.keys(c.os).join()", "UV_UDP_REUSEADDR,dlopen,errno,signals,priority"},
      {"[c, c.os, c.os.errno, c.os.signals, c.os.priority, c.os.dlopen, c.fs, c.crypto, c.zlib,"
       " c.trace].every(t => Object.getPrototypeOf(t) === null)",
       "true"},
      {"Object.keys(c.os.errno).length", "79"},
      {"Object.keys(c.os.signals).includes('SIGINFO') === ('SIGINFO' in c.os.signals)", "true"},
      {"Object.keys(c.fs).filter(k => k === 'O_EXCL').length", "1"},
      {"Object.keys(c.fs).slice(0, 5).join()",
       "UV_FS_SYMLINK_DIR,UV_FS_SYMLINK_JUNCTION,O_RDONLY,O_WRONLY,O_RDWR"},
      {"c.fs.COPYFILE_FICLONE_FORCE + ',' + c.fs.UV_DIRENT_BLOCK", "4,7"},
      {"(function () { 'use strict'; try { c.fs.O_RDONLY = 9; } catch (e) { return e.name; } })()"
       " + ',' + (delete c.fs.O_RDONLY) + ',' + c.fs.O_RDONLY",
       "TypeError,false,0"},
      {"Object.getOwnPropertyDescriptor(c.fs, 'O_RDONLY').enumerable + ',' +"
       " Object.getOwnPropertyDescriptor(c.os, 'errno').writable",
       "true,true"},
      {"c.os.priority.PRIORITY_HIGH + ',' + c.os.UV_UDP_REUSEADDR", "-14,4"},
      {"c.crypto.defaultCoreCipherList.length + ',' +"
       " (c.crypto.defaultCipherList === c.crypto.defaultCoreCipherList)",
       "341,true"},
      {"c.crypto.INT_MAX + ',' + c.crypto.ALPN_ENABLED + ',' + c.crypto.RSA_PSS_SALTLEN_AUTO",
       "2147483647,1,-2"},
      {"Object.keys(c.crypto).length", "66"},
      {"c.zlib.Z_MAX_CHUNK + ',' + c.zlib.Z_DEFAULT_CHUNK + ',' + c.zlib.Z_VERSION_ERROR + ',' +"
       " c.zlib.UNZIP",
       "Infinity,16384,-6,7"},
      {"Object.keys(c.trace).length + ',' + c.trace.TRACE_EVENT_PHASE_LINK_IDS + ',' +"
       " c.trace.TRACE_EVENT_PHASE_ASYNC_STEP_PAST",
       "26,61,112"},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.source), c.expected) << c.source;
}

// The public module, run from the built-in table over this object.
TEST_F(ConstantsTest, FlatModuleCopiesAllButZlibAndTrace) {
  v8::Local<v8::Object> natives = v8::Object::New(isolate_);
  zelk::DefineJavaScript(env_, natives);
  context()->Global()->Set(context(), Str("natives"), natives).FromJust();
  const EvalCase cases[] = {
      {"var m = {}; new Function('exports', 'process', natives.constants)(m,"
       " { binding: (name) => name === 'constants' ? c : undefined });"
       "['SIGINT', 'ENOENT', 'O_RDONLY', 'RTLD_NOW', 'PRIORITY_HIGH', 'defaultCipherList']"
       ".every(k => k in m) + ',' + ('Z_OK' in m) + ',' + ('UV_UDP_REUSEADDR' in m)",
       "true,false,false"},
      {"m.SIGINT = 1; m.SIGINT + ',' + Object.getPrototypeOf(m).constructor.name", "1,Object"},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.source), c.expected) << c.source;
}

}  // namespace
