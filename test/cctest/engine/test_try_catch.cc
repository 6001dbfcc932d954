// TryCatch, messages and the message listeners: what catches an exception, what reaches the
// listeners, rethrow and termination.
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "engine_fixture.h"

namespace {

using engine_test::EngineTest;

// One entry per listener call. OnMessage copies the texts into std::string, so a test can read
// them after the handles given to the listener are gone; tests mostly check how many entries there
// are and then look at the first.
struct Reported {
  std::string text;
  std::string data;
  int line;
};
// OnMessage is static and gets no pointer to the fixture, so it finds the running test's vector
// here. The pointer does not own the vector and is set only between SetUp and TearDown.
std::vector<Reported>* g_reported = nullptr;

class TryCatchTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Set before the listener is added, because OnMessage uses the pointer without checking it for
    // null.
    g_reported = &reported_;
    isolate_->AddMessageListener(OnMessage);
  }
  void TearDown() override {
    // The reverse of SetUp: the listener goes first, so that no message can arrive once the
    // pointer is null, and both happen while the base fixture is still up.
    isolate_->RemoveMessageListeners(OnMessage);
    g_reported = nullptr;
    EngineTest::TearDown();
  }
  static void OnMessage(v8::Local<v8::Message> message, v8::Local<v8::Value> data) {
    v8::Isolate* isolate = v8::Isolate::GetCurrent();
    v8::String::Utf8Value text(isolate, message->Get());
    // The data is the exception itself, unless the listener was registered with data of its own,
    // as ListenerDataReplacesTheException does.
    v8::String::Utf8Value value(isolate, data);
    // Utf8Value yields a null pointer when the conversion to a string fails, and a std::string
    // must not be built from null, so such data is kept as an empty string.
    g_reported->push_back({*text, *value ? *value : "", message->GetLineNumber()});
  }
  std::vector<Reported> reported_;
};

TEST_F(TryCatchTest, CatchesWithMessageAndStack) {
  v8::TryCatch tc(isolate_);
  EXPECT_TRUE(
      Run("var x = 1;\nfunction f() {\n  throw new Error('boom');\n}\nf();", "app.js").IsEmpty());
  ASSERT_TRUE(tc.HasCaught());
  EXPECT_TRUE(tc.CanContinue());
  EXPECT_FALSE(tc.HasTerminated());
  EXPECT_EQ(Utf8(tc.Exception()), "Error: boom");
  v8::Local<v8::Message> message = tc.Message();
  ASSERT_FALSE(message.IsEmpty());
  // The message text carries the prefix "Uncaught" although the TryCatch did catch the exception;
  // tc.Exception() converts to the same text without it.
  EXPECT_EQ(Utf8(message->Get()), "Uncaught Error: boom");
  EXPECT_EQ(Utf8(message->GetScriptResourceName()), "app.js");
  // Lines count from 1 but message columns count from 0, so the two spaces before the throw
  // keyword give start column 2.
  EXPECT_EQ(message->GetLineNumber(context_).FromJust(), 3);
  // At the throw keyword, as V8 marks a throw statement.
  EXPECT_EQ(message->GetStartColumn(), 2);
  // The marked range is one character wide, not the whole statement: the end is the start plus
  // one.
  EXPECT_EQ(message->GetEndColumn(), 3);
  EXPECT_EQ(Utf8(message->GetSourceLine(context_).ToLocalChecked()), "  throw new Error('boom');");
  EXPECT_GT(message->GetScriptOrigin().ScriptID()->Value(), 0);
  // Columns in a stack trace count from 1 and point at the construction of the error: in "  throw
  // new Error" the word new is at index 8, so the frame says 3:9, while the message above says
  // column 2.
  EXPECT_EQ(Utf8(tc.StackTrace(context_).ToLocalChecked()),
            "Error: boom\n    at f (app.js:3:9)\n    at app.js:5:1");
  EXPECT_TRUE(reported_.empty());  // caught: no listener
}

// Calls its first argument, with no TryCatch of its own.
void CallArgument(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Value> result;
  // ToLocal returns false when the called function threw. The native then returns without setting
  // a value and leaves the exception pending, so that it goes on to whoever called the native.
  if (info[0]
          .As<v8::Function>()
          ->Call(isolate->GetCurrentContext(), v8::Undefined(isolate), 0, nullptr)
          .ToLocal(&result)) {
    info.GetReturnValue().Set(result);
  }
}

// Calls its first argument under its own TryCatch and returns what it caught.
void CatchArgument(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::TryCatch tc(isolate);
  // The result of the call is ignored on purpose: whether it threw is read from tc, which also
  // keeps the exception from travelling further once this native returns.
  info[0].As<v8::Function>()->Call(isolate->GetCurrentContext(), v8::Undefined(isolate), 0,
                                   nullptr);
  // When nothing was thrown the return value stays unset and script sees undefined. The exception
  // is returned as the value it was, so a thrown string comes back as a string.
  if (tc.HasCaught()) info.GetReturnValue().Set(tc.Exception());
}

void ThrowNative(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  // ThrowException does not unwind the C++ code; it leaves the exception pending, and script sees
  // it thrown at the call once this native has returned.
  isolate->ThrowException(v8::Exception::RangeError(
      v8::String::NewFromUtf8(isolate, "native", v8::NewStringType::kNormal).ToLocalChecked()));
}

// Natives made both ways: template functions take a leaner call path than Function::New.
TEST_F(TryCatchTest, ExceptionsCrossNativeFrames) {
  struct {
    const char* name;
    v8::FunctionCallback callback;
  } natives[] = {
      {"callArg", CallArgument}, {"catchArg", CatchArgument}, {"throwNative", ThrowNative}};
  // The whole sequence runs twice, and both kinds of function must give the same results.
  for (bool from_template : {false, true}) {
    SCOPED_TRACE(from_template ? "template functions" : "Function::New");
    // The last step of each pass leaves one entry behind, so without clearing, the second pass
    // would find two where it expects one.
    reported_.clear();
    for (auto& n : natives) {
      v8::Local<v8::Function> fn = from_template
                                       ? v8::FunctionTemplate::New(isolate_, n.callback)
                                             ->GetFunction(context_)
                                             .ToLocalChecked()
                                       : v8::Function::New(context_, n.callback).ToLocalChecked();
      // The second pass puts its functions over those of the first under the same names, so the
      // scripts below need no change.
      context_->Global()->Set(context_, Str(n.name), fn).FromJust();
    }
    EXPECT_EQ(
        Utf8(Eval("try { callArg(() => { throw 'inner' }) } catch (e) { 'script caught ' + e }")),
        "script caught inner");
    // The thrown string is the return value of catchArg, so the script completes normally and Eval
    // gets 'mine'.
    EXPECT_EQ(Utf8(Eval("catchArg(() => { throw 'mine' })")), "mine");
    // A caught exception inside the native is no failure of the call.
    EXPECT_EQ(Utf8(Eval("catchArg(() => { throw 'x' }) + callArg(() => 'ok')")), "xok");
    // The native adds no frame of its own to the stack. The call in f stands after 15 characters,
    // hence column 16, and f() on the second line stands after "try { ", hence column 7.
    EXPECT_EQ(Utf8(Eval("function f() { throwNative(); }\ntry { f() } catch (e) { e.stack }")),
              "RangeError: native\n    at f (test.js:1:16)\n    at test.js:2:7");
    // Here the exception crosses two native frames, with script between them, before the outermost
    // script catches it.
    EXPECT_EQ(Utf8(Eval("try { callArg(() => callArg(() => { throw 'deep' })) } catch (e) { e }")),
              "deep");
    {
      v8::TryCatch outer(isolate_);
      Run("\ncallArg(() => { throw new Error('out') })");
      ASSERT_TRUE(outer.HasCaught());
      EXPECT_EQ(Utf8(outer.Exception()), "Error: out");
      EXPECT_EQ(outer.Message()->GetLineNumber(), 2);
    }
    // The block above has ended and took its TryCatch along, so nothing is left to catch this one.
    // Finding exactly one entry also shows that the earlier steps of this pass reported nothing.
    Run("callArg(() => { throw 'to the listener' })");
    ASSERT_EQ(reported_.size(), 1u);
    EXPECT_EQ(reported_[0].text, "Uncaught to the listener");
  }
}

// Termination of script that a template function called unwinds the native and its caller.
TEST_F(TryCatchTest, TerminationUnwindsThroughTemplateFunctions) {
  context_->Global()
      ->Set(
          context_, Str("callArg"),
          v8::FunctionTemplate::New(isolate_, CallArgument)->GetFunction(context_).ToLocalChecked())
      .FromJust();
  v8::Isolate* isolate = isolate_;
  // Script holds the test's thread in an endless loop, so termination has to come from another
  // one. The delay gives the loop time to start, and the lambda captures a copy of the isolate
  // pointer rather than the fixture.
  std::thread killer([isolate] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    isolate->TerminateExecution();
  });
  {
    v8::TryCatch tc(isolate_);
    // An ordinary exception would be swallowed by the empty catch and the script would go on to
    // set after. Termination passes the catch, so the result is empty and the assignment is never
    // reached.
    EXPECT_TRUE(
        Run("try { callArg(() => { for (;;) {} }) } catch (e) {} globalThis.after = 1").IsEmpty());
    // Joined before the checks, so that the call to TerminateExecution is over before more script
    // runs. A std::thread destroyed while still joinable would also end the whole process.
    killer.join();
    EXPECT_TRUE(tc.HasTerminated());
  }
  // With typeof, a name that was never defined gives "undefined" instead of throwing a
  // ReferenceError.
  EXPECT_EQ(Utf8(Eval("typeof after")), "undefined");
  // The same native works again after the termination, and its return value arrives as usual.
  EXPECT_EQ(Utf8(Eval("callArg(() => 'alive')")), "alive");
}

TEST_F(TryCatchTest, ThrownValuesAsV8PrintsThem) {
  // Each source throws one value, and text is the whole message expected for it. Objects are not
  // simply converted with String(): that would turn [1, 2] into "1,2", while the message says
  // "[object Array]".
  struct Case {
    const char* source;
    const char* text;
  } cases[] = {
      {"throw 42", "Uncaught 42"},
      {"throw 'text'", "Uncaught text"},
      {"throw {a: 1}", "Uncaught #<Object>"},
      {"throw [1, 2]", "Uncaught [object Array]"},
      {"throw function f() {}", "Uncaught function f() {}"},
      {"throw Symbol('s')", "Uncaught Symbol(s)"},
      {"throw new TypeError('bad')", "Uncaught TypeError: bad"},
      {"null.x", "Uncaught TypeError: can't access property \"x\" of null"},
  };
  for (const Case& c : cases) {
    // A fresh TryCatch for each case, so that an exception left from the case before cannot
    // satisfy HasCaught.
    v8::TryCatch tc(isolate_);
    EXPECT_TRUE(Run(c.source).IsEmpty());
    ASSERT_TRUE(tc.HasCaught()) << c.source;
    EXPECT_EQ(Utf8(tc.Message()->Get()), c.text) << c.source;
    EXPECT_EQ(tc.Message()->GetLineNumber(), 1) << c.source;
  }
}

// Where V8's message puts an exception: the throw statement or the operation that threw,
// kept while `finally` rethrows it; a catch that throws again is a new throw.
TEST_F(TryCatchTest, MessageLocationIsTheOriginalThrow) {
  ASSERT_FALSE(Run("function libFail() {\n  var o;\n  return o.missing;\n}\n"
                   "function libThrow() {\n  throw new RangeError('lib');\n}\n",
                   "lib.js")
                   .IsEmpty());
  struct Case {
    const char* source;
    const char* file;
    int line;
    int column;  // -1: the engine's own errors point at the expression, V8's at the operator
    const char* source_line;
  } cases[] = {
      {"libFail()", "lib.js", 3, -1, "  return o.missing;"},
      {"try {\n  libFail();\n} finally {\n  var cleaned = 1;\n}", "lib.js", 3, -1,
       "  return o.missing;"},
      {"function f() {\n  try { libThrow(); } finally { f.done = true; }\n}\nf();", "lib.js", 6, 2,
       "  throw new RangeError('lib');"},
      {"try { libThrow(); } catch (e) {\n  throw e;\n}", "app.js", 2, 2, "  throw e;"},
      {"var made = new Error('early');\nif (made) throw (made);", "app.js", 2, 10,
       "if (made) throw (made);"},
  };
  for (const Case& c : cases) {
    v8::TryCatch tc(isolate_);
    EXPECT_TRUE(Run(c.source, "app.js").IsEmpty());
    ASSERT_TRUE(tc.HasCaught()) << c.source;
    v8::Local<v8::Message> message = tc.Message();
    EXPECT_EQ(Utf8(message->GetScriptResourceName()), c.file) << c.source;
    EXPECT_EQ(message->GetLineNumber(), c.line) << c.source;
    // A column of -1 skips both column checks for that case; file, line and source line are still
    // compared.
    if (c.column >= 0) {
      EXPECT_EQ(message->GetStartColumn(), c.column) << c.source;
      EXPECT_EQ(message->GetEndColumn(), c.column + 1) << c.source;
    }
    EXPECT_EQ(Utf8(message->GetSourceLine(context_).ToLocalChecked()), c.source_line) << c.source;
  }
}

TEST_F(TryCatchTest, SyntaxErrorPointsIntoTheText) {
  v8::TryCatch tc(isolate_);
  v8::ScriptOrigin origin(Str("bad.js"), v8::Integer::New(isolate_, 10));
  EXPECT_TRUE(v8::Script::Compile(context_, Str("let a = 1;\nlet b = ;"), &origin).IsEmpty());
  ASSERT_TRUE(tc.HasCaught());
  v8::Local<v8::Message> message = tc.Message();
  EXPECT_EQ(message->GetLineNumber(), 12);
  EXPECT_EQ(message->GetStartColumn(), 8);
  EXPECT_EQ(Utf8(message->GetSourceLine(context_).ToLocalChecked()), "let b = ;");
  EXPECT_EQ(Utf8(message->GetScriptResourceName()), "bad.js");
  // Calling rfind with position 0 can match only at the start, so this tests the prefix and leaves
  // the wording after it open.
  EXPECT_EQ(Utf8(tc.StackTrace(context_).ToLocalChecked()).rfind("SyntaxError: ", 0), 0u);
}

TEST_F(TryCatchTest, UncaughtGoesToListenersWithTheException) {
  EXPECT_TRUE(Run("\nthrow new RangeError('nobody catches')").IsEmpty());
  ASSERT_EQ(reported_.size(), 1u);
  EXPECT_EQ(reported_[0].text, "Uncaught RangeError: nobody catches");
  EXPECT_EQ(reported_[0].data, "RangeError: nobody catches");
  EXPECT_EQ(reported_[0].line, 2);
  // Nothing is left pending: the next script runs normally.
  EXPECT_EQ(Utf8(Eval("'after'")), "after");
}

TEST_F(TryCatchTest, ListenerDataReplacesTheException) {
  // The fixture's own registration has to go first, or the callback would run twice and leave two
  // entries. TearDown still removes the new registration, since it names the same callback.
  isolate_->RemoveMessageListeners(OnMessage);
  isolate_->AddMessageListener(OnMessage, Str("listener data"));
  Run("throw 1");
  ASSERT_EQ(reported_.size(), 1u);
  EXPECT_EQ(reported_[0].data, "listener data");
}

TEST_F(TryCatchTest, VerboseCatchesAndReports) {
  v8::TryCatch tc(isolate_);
  // Without this flag a TryCatch keeps the exception from the listeners, as the first test checks;
  // with it, the same exception is both caught and reported.
  tc.SetVerbose(true);
  EXPECT_TRUE(tc.IsVerbose());
  Run("throw new Error('loud')");
  EXPECT_TRUE(tc.HasCaught());
  ASSERT_EQ(reported_.size(), 1u);
  EXPECT_EQ(reported_[0].text, "Uncaught Error: loud");
}

TEST_F(TryCatchTest, CaughtInScriptReachesNobody) {
  v8::TryCatch tc(isolate_);
  // The script handles its own exception and finishes with a value, so neither the TryCatch around
  // it nor the listener may notice anything.
  EXPECT_EQ(Utf8(Eval("try { throw 1 } catch (e) { 'handled' }")), "handled");
  EXPECT_FALSE(tc.HasCaught());
  EXPECT_TRUE(reported_.empty());
}

TEST_F(TryCatchTest, InnermostCatchesAndRethrowReachesTheOuter) {
  v8::TryCatch outer(isolate_);
  {
    v8::TryCatch inner(isolate_);
    Run("throw new Error('first')");
    EXPECT_TRUE(inner.HasCaught());
    // While inner is alive it alone holds the exception. The outer handler is checked again after
    // the block, when inner has been destroyed and the rethrown exception has moved on.
    EXPECT_FALSE(outer.HasCaught());
    inner.ReThrow();
  }
  ASSERT_TRUE(outer.HasCaught());
  EXPECT_EQ(Utf8(outer.Exception()), "Error: first");
  // The message still has the line of the original throw, although the exception reached outer
  // through ReThrow and not directly from the script.
  EXPECT_EQ(outer.Message()->GetLineNumber(), 1);
  outer.Reset();
  EXPECT_FALSE(outer.HasCaught());
  EXPECT_TRUE(reported_.empty());
}

TEST_F(TryCatchTest, RethrowWithoutOuterHandlerReports) {
  {
    v8::TryCatch only(isolate_);
    Run("throw 'again'");
    // There is no other TryCatch to take the exception, so it becomes an uncaught one. The report
    // is looked for after the block, once this handler is gone.
    only.ReThrow();
  }
  ASSERT_EQ(reported_.size(), 1u);
  EXPECT_EQ(reported_[0].text, "Uncaught again");
}

TEST_F(TryCatchTest, ThrowExceptionFromNativeCode) {
  {
    v8::TryCatch tc(isolate_);
    // No script is running, so there is no frame to return to: the TryCatch must have the
    // exception as soon as the call returns.
    isolate_->ThrowException(v8::Exception::TypeError(Str("from C++")));
    ASSERT_TRUE(tc.HasCaught());
    EXPECT_EQ(Utf8(tc.Exception()), "TypeError: from C++");
    EXPECT_EQ(Utf8(tc.Message()->Get()), "Uncaught TypeError: from C++");
  }
  // With neither script nor a TryCatch around it, the exception is reported within this very call,
  // and the entry is checked right after it.
  isolate_->ThrowException(v8::Exception::Error(Str("uncaught native")));
  ASSERT_EQ(reported_.size(), 1u);
  EXPECT_EQ(reported_[0].text, "Uncaught Error: uncaught native");
}

TEST_F(TryCatchTest, ExceptionConstructorsMakeTheirKinds) {
  struct Case {
    // Pointer to one of the static factory functions of v8::Exception; they share one signature,
    // so a single loop can test them.
    v8::Local<v8::Value> (*make)(v8::Local<v8::String>);
    const char* name;
  } cases[] = {{v8::Exception::Error, "Error"},
               {v8::Exception::TypeError, "TypeError"},
               {v8::Exception::RangeError, "RangeError"},
               {v8::Exception::SyntaxError, "SyntaxError"},
               {v8::Exception::ReferenceError, "ReferenceError"}};
  for (const Case& c : cases) {
    v8::Local<v8::Value> error = c.make(Str("m"));
    ASSERT_TRUE(error->IsNativeError()) << c.name;
    v8::Local<v8::Object> obj = error.As<v8::Object>();
    EXPECT_EQ(Utf8(obj->Get(context_, Str("name")).ToLocalChecked()), c.name);
    // The errors are made from C++ with no script on the stack, so the stack property holds only
    // its heading, such as "TypeError: m", and no frames.
    EXPECT_EQ(Utf8(obj->Get(context_, Str("stack")).ToLocalChecked()), std::string(c.name) + ": m");
  }
}

TEST_F(TryCatchTest, TerminationIsCaughtButCannotContinue) {
  v8::Isolate* isolate = isolate_;
  std::thread killer([isolate] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    isolate->TerminateExecution();
  });
  {
    v8::TryCatch tc(isolate_);
    // Neither the catch nor the finally of the script can stop a termination, so control comes
    // back here with an empty result.
    EXPECT_TRUE(Run("try { for (;;) {} } catch (e) {} finally { }").IsEmpty());
    killer.join();
    EXPECT_TRUE(tc.HasCaught());
    EXPECT_TRUE(tc.HasTerminated());
    // This sets a termination apart from an ordinary exception, for which the first test expects
    // CanContinue to be true. There is no thrown value to describe either, so the message is
    // empty.
    EXPECT_FALSE(tc.CanContinue());
    EXPECT_TRUE(tc.Message().IsEmpty());
  }
  EXPECT_TRUE(reported_.empty());
  // With the TryCatch gone the termination is over, and the isolate runs script again without
  // being told to resume.
  EXPECT_FALSE(isolate_->IsExecutionTerminating());
  EXPECT_EQ(Utf8(Eval("'alive'")), "alive");
}

TEST_F(TryCatchTest, CaptureMessageOff) {
  v8::TryCatch tc(isolate_);
  // Set before the script runs, because the message is made when the exception is thrown. The
  // exception itself is still caught.
  tc.SetCaptureMessage(false);
  Run("throw 1");
  EXPECT_TRUE(tc.HasCaught());
  EXPECT_TRUE(tc.Message().IsEmpty());
}

TEST_F(TryCatchTest, CreateMessageForAnError) {
  v8::Local<v8::Value> error = Eval("function g() { return new Error('made'); }\ng()");
  v8::Local<v8::Message> message = v8::Exception::CreateMessage(isolate_, error);
  EXPECT_EQ(Utf8(message->Get()), "Uncaught Error: made");
  EXPECT_EQ(message->GetLineNumber(), 1);
  EXPECT_EQ(Utf8(message->GetSourceLine(context_).ToLocalChecked()),
            "function g() { return new Error('made'); }");
}

TEST_F(TryCatchTest, MessagesCarryTheStackWhenAsked) {
  // Asks for stack traces of at most 5 frames. The script is only 3 calls deep, so the limit cuts
  // nothing off.
  isolate_->SetCaptureStackTraceForUncaughtExceptions(true, 5);
  v8::TryCatch tc(isolate_);
  Run("function inner() { throw new Error('x'); }\nfunction outer() { inner(); }\nouter();");
  v8::Local<v8::StackTrace> trace = tc.Message()->GetStackTrace();
  ASSERT_FALSE(trace.IsEmpty());
  ASSERT_EQ(trace->GetFrameCount(), 3);
  // Frame 0 is the innermost call and frame 2 the top level of the script, which is no function
  // and is therefore checked by its script name.
  EXPECT_EQ(Utf8(trace->GetFrame(0)->GetFunctionName()), "inner");
  EXPECT_EQ(trace->GetFrame(0)->GetLineNumber(), 1);
  // Frame columns count from 1: "function inner() { throw " is 25 characters long, so the word new
  // stands at column 26.
  EXPECT_EQ(trace->GetFrame(0)->GetColumn(), 26);
  EXPECT_EQ(Utf8(trace->GetFrame(1)->GetFunctionName()), "outer");
  EXPECT_EQ(Utf8(trace->GetFrame(2)->GetScriptName()), "test.js");
  EXPECT_GT(trace->GetFrame(2)->GetScriptId(), 0);
}

}  // namespace

namespace {

TEST(FatalErrorDeathTest, EmptyHandleWithoutHandlerPrintsAndAborts) {
  // In this style the child process starts the test program afresh and runs up to the death
  // statement, instead of going on from a plain fork, which is unreliable when other threads
  // exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(v8::MaybeLocal<v8::Value>().ToLocalChecked(),
               "FATAL ERROR: v8::ToLocalChecked Empty MaybeLocal\\.");
}

// Adds nothing to EngineTest; it gives the test a suite name of its own and, unlike TryCatchTest,
// registers no message listener.
class FatalHandlerTest : public engine_test::EngineTest {};

TEST_F(FatalHandlerTest, HandlerGetsLocationAndMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The handler writes to stderr because that is what EXPECT_DEATH matches its pattern against. A
  // lambda without captures converts to the plain function pointer needed here.
  isolate_->SetFatalErrorHandler([](const char* location, const char* message) {
    fprintf(stderr, "handler saw <%s> <%s>\n", location, message);
  });
  // The handler returns normally, yet the process must still end, or EXPECT_DEATH fails.
  EXPECT_DEATH(v8::Nothing<int>().FromJust(),
               "handler saw <v8::FromJust> <Maybe value is Nothing\\.>");
}

}  // namespace

namespace {

class AbortOnUncaughtTest : public engine_test::EngineTest {};

TEST_F(AbortOnUncaughtTest, AbortsUnlessTheEmbedderDeclines) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The flag is set inside the statement, so only the child process that is about to die has it.
  // The expected output is the message followed by the stack, with the word new at column 22 of
  // the first line.
  EXPECT_DEATH(
      {
        v8::V8::SetFlagsFromString("--abort-on-uncaught-exception");
        Run("function f() { throw new Error('fatal'); }\nf()");
      },
      "Uncaught Error: fatal\n\nFROM\nf \\(test.js:1:22\\)");
  // The child reports through its exit code: 3 when the TryCatch caught the second exception, 4
  // when it did not. An abort in any of the three scripts would end it without either code and
  // fail the test.
  EXPECT_EXIT(
      {
        v8::V8::SetFlagsFromString("--abort-on-uncaught-exception");
        isolate_->SetAbortOnUncaughtExceptionCallback([](v8::Isolate*) { return false; });
        Run("throw new Error('declined')");
        v8::TryCatch tc(isolate_);
        Run("throw new Error('declined too')");
        Run("try { throw 1 } catch (e) {}");
        _exit(tc.HasCaught() ? 3 : 4);
      },
      ::testing::ExitedWithCode(3), "");
}

}  // namespace
