// Errors from errno values, the decoration of error objects and warnings raised natively.
#include <cerrno>
#include <cstring>
#include <string>

#include "core/env_fixture.h"
#include "errors/errors.h"

namespace {

// Calls the native error helpers directly and reads their results back from script. A test stores
// the built or decorated object as a global through SetGlobal, evaluates a template string over
// its properties with Text, and compares one string. Warnings are observed by replacing
// process.emitWarning, so the process object has to be a global before that script runs.
class NativeErrorsTest : public EnvironmentTest {
 protected:
  std::string Text(const char* source) { return *v8::String::Utf8Value(isolate_, Run(source)); }
  void SetGlobal(const char* name, v8::Local<v8::Value> value) {
    context()->Global()->Set(context(), zelk::Latin1Internalized(isolate_, name), value).Check();
  }
};

TEST_F(NativeErrorsTest, ErrnoException) {
  SetGlobal("e", zelk::ErrnoException(isolate_, ENOENT, "open"));
  EXPECT_EQ(Text("`${e.message}|${e.errno}|${e.code}|${e.syscall}|${'path' in e}`"),
            std::string("ENOENT, ") + strerror(ENOENT) + "|2|ENOENT|open|false");
  SetGlobal("e", zelk::ErrnoException(isolate_, EACCES, "mkdir", "custom", "/x/\xc3\xa9"));
  EXPECT_EQ(Text("`${e.message}|${e.path}`"), "EACCES, custom '/x/\xc3\xa9'|/x/\xc3\xa9");
  // A number without a name: an empty code at the start of the message.
  SetGlobal("e", zelk::ErrnoException(isolate_, E2BIG, nullptr, "m"));
  // The null syscall leaves the property off the object, so `in` answers false; it is not set to
  // an empty string.
  EXPECT_EQ(Text("`${e.message}|${e.code}|${'syscall' in e}`"), ", m||false");
}

TEST_F(NativeErrorsTest, CollectExceptionInfo) {
  SetGlobal("o", Run("({})"));
  // The null message makes uv_strerror's text the message, and errno keeps libuv's sign: -2 here,
  // against the positive 2 that ErrnoException stores for the same error.
  env_->CollectUVExceptionInfo(Run("o"), UV_ENOENT, "rename", nullptr, "/a", "/b");
  EXPECT_EQ(Text("`${o.errno}|${o.code}|${o.syscall}|${o.message}`"),
            std::string("-2|ENOENT|rename|") + uv_strerror(UV_ENOENT));
  EXPECT_TRUE(
      Run("o.path instanceof Uint8Array && String.fromCharCode(...o.dest) === '/b'")->IsTrue());
  SetGlobal("o", Run("({})"));
  env_->CollectExceptionInfo(Run("o"), 200, "read");
  EXPECT_EQ(Text("`${o.errno}|${o.code}|${o.syscall}`"), "200||read");
  // Nothing for a zero number or a non-object.
  SetGlobal("o", Run("({})"));
  env_->CollectExceptionInfo(Run("o"), 0, "read");
  env_->CollectExceptionInfo(Run("1"), EIO, "read");
  EXPECT_TRUE(Run("Object.keys(o).length === 0")->IsTrue());
}

TEST_F(NativeErrorsTest, WarningsGoThroughEmitWarning) {
  SetGlobal("process", env_->process_object());
  Run("var calls = []; process.emitWarning = function(...args) { calls.push(args); }");
  EXPECT_TRUE(zelk::ProcessEmitWarning(env_, "%s %d", "w", 5).FromJust());
  EXPECT_TRUE(zelk::ProcessEmitDeprecationWarning(env_, "old", "DEP0001").FromJust());
  EXPECT_TRUE(zelk::ProcessEmitWarningGeneric(env_, "t", "Type").FromJust());
  EXPECT_EQ(Text("JSON.stringify(calls)"),
            "[[\"w 5\"],[\"old\",\"DeprecationWarning\",\"DEP0001\"],[\"t\",\"Type\"]]");
  const std::string long_text(2000, 'x');
  EXPECT_TRUE(zelk::ProcessEmitWarning(env_, "%s", long_text.c_str()).FromJust());
  // Index 3, since three calls were recorded before it. The 2000 characters arrive cut to 1023: a
  // long warning is shortened, not refused.
  EXPECT_EQ(Run("calls[3][0].length")->Int32Value(context()).FromJust(), 1023);

  Run("process.emitWarning = function() { throw new Error('thrown'); }");
  {
    v8::TryCatch try_catch(isolate_);
    EXPECT_TRUE(zelk::ProcessEmitWarning(env_, "x").IsNothing());
    EXPECT_TRUE(try_catch.HasCaught());
  }
  Run("process.emitWarning = 1");
  // A value that cannot be called gives Just(false), unlike the Nothing of a throw, on which
  // FromJust would abort.
  EXPECT_FALSE(zelk::ProcessEmitWarning(env_, "x").FromJust());
}

}  // namespace
