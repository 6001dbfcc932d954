// The inspector back end's domains through a session: evaluation and remote objects, console
// reports, scripts, breakpoints, pauses with their frames and scopes, stepping, exceptions,
// coverage, CPU profiles and heap snapshots. Answers are read back as JSON in a context the
// back end is not told about, so that reading them is nothing it reports.
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine_fixture.h"
#include "v8-inspector.h"
#include "zelk-engine-debugger.h"

namespace {

using v8_inspector::StringBuffer;
using v8_inspector::StringView;
using v8_inspector::V8ContextInfo;
using v8_inspector::V8Inspector;
using v8_inspector::V8InspectorSession;

// Drives an inspector session the way a frontend would: JSON requests go in through Send, and
// answers and notifications collect as UTF-8 text in one list on the channel. Query parses such a
// text in a separate context and evaluates a small expression over it, so most checks compare
// short strings. A pause blocks inside the running script, where the client calls the test's
// on_pause handler, which has to send a resume or step request before it returns. Tests therefore
// set the handler before running code that pauses, and clear the channel when earlier messages
// would disturb a count.
std::string ToUtf8(const StringView& view) {
  std::string out;
  for (size_t i = 0; i < view.length(); i++) {
    // An 8-bit view is read as one character per byte, so 0xE9 takes the two-byte branch and
    // becomes 0xC3 0xA9. A 16-bit unit such as 0x20AC takes the last branch and becomes 0xE2 0x82
    // 0xAC.
    unsigned c = view.is8Bit() ? view.characters8()[i] : view.characters16()[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 63)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 63)));
      out.push_back(static_cast<char>(0x80 | (c & 63)));
    }
  }
  return out;
}

// The view borrows the string's bytes, so the string must outlive every use of the view. A
// temporary is fine as a call argument, but a view that is stored first needs a named string, as
// aux in SetUp shows.
StringView View(const std::string& text) {
  return StringView(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Answers and notifications share one list in order of arrival. Send searches the part added by
// its own request, while Events filters the whole list by method.
class Channel : public V8Inspector::Channel {
 public:
  void sendResponse(int call_id, std::unique_ptr<StringBuffer> message) override {
    out.push_back(ToUtf8(message->string()));
  }
  void sendNotification(std::unique_ptr<StringBuffer> message) override {
    out.push_back(ToUtf8(message->string()));
  }
  void flushProtocolNotifications() override {}
  std::vector<std::string> out;
};

// Runs the pause handler the test gives in place of a frontend's message loop, and the
// back end's timers when the test asks.
class Client : public v8_inspector::V8InspectorClient {
 public:
  // Stands in for the nested message loop, but returns as soon as the handler does. quit_ is
  // cleared first so that only a quit during this pause counts; with no handler, or one that sends
  // no resume or step, the expectation fails instead of the test hanging. The counter goes up
  // before the call, so the handler sees 1 for the first pause.
  void runMessageLoopOnPause(int group) override {
    quit_ = false;
    pauses++;
    if (on_pause) on_pause(pauses);
    EXPECT_TRUE(quit_) << "pause " << pauses << " was not resumed";
  }
  void quitMessageLoopOnPause() override { quit_ = true; }
  // The interval is ignored, because timers fire only from RunTimers. The data pointer is the key
  // by which cancelTimer finds them again.
  void startRepeatingTimer(double interval, TimerCallback callback, void* data) override {
    timers.emplace_back(callback, data);
  }
  void cancelTimer(void* data) override {
    for (auto it = timers.begin(); it != timers.end();) {
      it = it->second == data ? timers.erase(it) : it + 1;
    }
  }
  void RunTimers() {
    // Iterates over a copy, since a callback may start or cancel timers and so change the vector
    // under the loop.
    auto now = timers;
    for (auto& timer : now) timer.first(timer.second);
  }

  std::function<void(int)> on_pause;
  int pauses = 0;
  std::vector<std::pair<TimerCallback, void*>> timers;

 private:
  bool quit_ = false;
};

class DebuggerTest : public engine_test::EngineTest {
 protected:
  // The fixture comes first because it provides isolate_ and context_. Only context_ is announced
  // to the inspector; query_ is left out on purpose. The group number 1 must be the same in the
  // context info and in connect, or the session would not serve this context.
  void SetUp() override {
    EngineTest::SetUp();
    query_ = v8::Context::New(isolate_);
    inspector_ = V8Inspector::create(isolate_, &client_);
    V8ContextInfo info(context_, 1, View(name_));
    std::string aux = R"j({"isDefault":true})j";
    info.auxData = View(aux);
    inspector_->contextCreated(info);
    session_ = inspector_->connect(1, &channel_, StringView());
  }
  // Teardown runs in reverse: the session goes before the inspector that made it, and both go
  // before the fixture tears down.
  void TearDown() override {
    session_.reset();
    inspector_.reset();
    query_.Clear();
    EngineTest::TearDown();
  }

  // Sends a request with the next id; its answer's JSON text.
  std::string Send(const std::string& method, const std::string& params = "{}") {
    const int id = next_id_++;
    std::string message = "{\"id\":" + std::to_string(id) + ",\"method\":\"" + method +
                          "\",\"params\":" + params + "}";
    // Notifications may arrive ahead of the answer during the dispatch, so the search covers what
    // was added from here on. An answer that came after the dispatch returned would be missed.
    const size_t before = channel_.out.size();
    session_->dispatchProtocolMessage(View(message));
    // The comma after the number keeps id 1 from matching the answer to id 10. The loop also
    // accepts an answer whose id is its last member.
    const std::string prefix = "{\"id\":" + std::to_string(id) + ",";
    for (size_t i = before; i < channel_.out.size(); i++) {
      const std::string& text = channel_.out[i];
      if (text.compare(0, prefix.size(), prefix) == 0 ||
          text.find(",\"id\":" + std::to_string(id) + "}") != std::string::npos) {
        return text;
      }
    }
    // No answer gives an empty string, which Query turns into a "<not json" text, so the caller's
    // comparison fails with a readable value.
    return std::string();
  }

  // `expression` over the parsed message `m`, as text ("<threw>" when it threw).
  std::string Query(const std::string& json, const char* expression) {
    v8::Context::Scope scope(query_);
    v8::TryCatch try_catch(isolate_);
    v8::Local<v8::Value> parsed;
    if (json.empty() || !v8::JSON::Parse(query_, Str(json.c_str())).ToLocal(&parsed)) {
      return "<not json: " + json.substr(0, 200) + ">";
    }
    // The global m is overwritten by each query. The scripts share query_, so a top-level const
    // declared in one query stays there, and a second query in the same test declaring the same
    // name would yield "<threw>".
    query_->Global()->Set(query_, Str("m"), parsed).FromJust();
    v8::Local<v8::Script> script;
    v8::Local<v8::Value> result;
    if (!v8::Script::Compile(query_, Str(expression)).ToLocal(&script) ||
        !script->Run(query_).ToLocal(&result)) {
      return "<threw>";
    }
    return Utf8(result);
  }

  // The notifications of `method` since the start, in order.
  std::vector<std::string> Events(const std::string& method) {
    std::vector<std::string> found;
    // The closing quote after the method keeps a name from matching a longer one that starts with
    // it. Clearing channel_.out makes the collection start afresh.
    const std::string prefix = "{\"method\":\"" + method + "\"";
    for (const std::string& text : channel_.out) {
      if (text.compare(0, prefix.size(), prefix) == 0) found.push_back(text);
    }
    return found;
  }

  // Runs a script under a given name and swallows what it throws, so that tests can throw on
  // purpose without an exception left over for later calls.
  void RunNamed(const char* source, const char* url) {
    v8::TryCatch try_catch(isolate_);
    Run(source, url);
  }

  const std::string name_ = "main";
  Client client_;
  Channel channel_;
  v8::Local<v8::Context> query_;
  std::unique_ptr<V8Inspector> inspector_;
  std::unique_ptr<V8InspectorSession> session_;
  int next_id_ = 1;
};

// Each row sends its params to Runtime.evaluate and applies its expression to the answer. Negative
// zero has its own field because JSON numbers would lose the sign in a round trip. The
// awaitPromise rows need the promise settled and answered before the dispatch returns, since Send
// looks just once.
TEST_F(DebuggerTest, EvaluateAnswersValuesObjectsAndExceptions) {
  const struct {
    const char* params;
    const char* expression;
    const char* expected;
  } cases[] = {
      {R"j({"expression":"1 + 1"})j", "m.result.result.type + ' ' + m.result.result.value",
       "number 2"},
      {R"j({"expression":"'a' + 'b'"})j", "m.result.result.value", "ab"},
      {R"j({"expression":"-0"})j", "m.result.result.unserializableValue", "-0"},
      {R"j({"expression":"undefined"})j", "m.result.result.type", "undefined"},
      {R"j({"expression":"[1, 2, 3]"})j",
       "m.result.result.subtype + ' ' + m.result.result.description", "array Array(3)"},
      {R"j({"expression":"({a: 1, b: 'x'})", "returnByValue": true})j",
       "JSON.stringify(m.result.result.value)", R"j({"a":1,"b":"x"})j"},
      {R"j({"expression":"({a: 1})", "generatePreview": true})j",
       "m.result.result.preview.properties[0].name + '=' + "
       "m.result.result.preview.properties[0].value",
       "a=1"},
      {R"j({"expression":"throw new TypeError('no')"})j",
       "m.result.exceptionDetails.exception.className + ': ' + "
       "m.result.result.description.split('\\n')[0]",
       "TypeError: TypeError: no"},
      {R"j({"expression":"1 +"})j", "m.result.exceptionDetails.exception.className", "SyntaxError"},
      {R"j({"expression":"globalThis.touched = 1", "throwOnSideEffect": true})j",
       "m.result.result.description + ' ' + typeof globalThis.touched",
       "EvalError: Possible side-effect in debug-evaluate undefined"},
      {R"j({"expression":"Promise.resolve(42)", "awaitPromise": true})j", "m.result.result.value",
       "42"},
      {R"j({"expression":"Promise.reject(new Error('late'))", "awaitPromise": true})j",
       "m.result.exceptionDetails.exception.className", "Error"},
      // Parameters of the wrong type and unknown methods are the protocol's errors.
      {R"j({"expression": 5})j", "m.error.code + ' ' + m.error.data",
       "-32602 expression: string value expected"},
      {R"j({"expression":"1", "contextId": 99})j", "m.error.message",
       "Cannot find context with specified id"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Query(Send("Runtime.evaluate", c.params), c.expression), c.expected) << c.params;
  }
  EXPECT_EQ(Query(Send("Runtime.nothingLikeThis"), "m.error.code"), "-32601");
  EXPECT_EQ(Query(Send("Profiler.getRuntimeCallStats"), "m.error.code"), "-32601");
}

TEST_F(DebuggerTest, ObjectIdsServePropertiesCallsAndGoStaleWhenReleased) {
  std::string answer = Send(
      "Runtime.evaluate",
      R"j({"expression":"({n: 2, get g() { throw 1; }, m: new Map([[1, 2]])})", "objectGroup":"g1"})j");
  std::string id = Query(answer, "m.result.result.objectId");
  ASSERT_NE(id.find("\"id\""), std::string::npos) << answer;
  // The object id is itself JSON text full of quotes. Stringifying it once more gives an escaped
  // literal that can be spliced straight into the next request.
  std::string quoted = Query(answer, "JSON.stringify(m.result.result.objectId)");

  std::string properties =
      Send("Runtime.getProperties", "{\"objectId\":" + quoted + ",\"ownProperties\":true}");
  // The getter would throw if it were called; it is listed without a value instead, which the
  // expression prints as "get".
  EXPECT_EQ(
      Query(properties,
            "m.result.result.map(p => p.name + ':' + (p.value ? p.value.type : 'get')).join(',')"),
      "n:number,g:get,m:object,__proto__:object")
      << properties;

  std::string called = Send("Runtime.callFunctionOn",
                            "{\"objectId\":" + quoted +
                                R"j(,"functionDeclaration":"function (k) { return this.n * k; }",)j"
                                R"j("arguments":[{"value":21}],"returnByValue":true})j");
  // The function runs with the remote object as this, so n is 2 and 2 * 21 gives 42.
  EXPECT_EQ(Query(called, "m.result.result.value"), "42") << called;
  std::string not_function = Send("Runtime.callFunctionOn",
                                  "{\"objectId\":" + quoted + R"j(,"functionDeclaration":"7"})j");
  EXPECT_EQ(Query(not_function, "m.error.code"), "-32000") << not_function;

  Send("Runtime.releaseObjectGroup", R"j({"objectGroup":"g1"})j");
  // The first id is well formed but its group was just released; the second cannot be read as an
  // id. The two get different messages. An id that is not a string, tested after the loop, is
  // already refused as a bad parameter.
  const struct {
    std::string id;
    const char* message;
  } stale[] = {
      {quoted, "Could not find object with given id"},
      {R"j("not an id")j", "Invalid remote object id"},
  };
  for (const auto& c : stale) {
    EXPECT_EQ(
        Query(Send("Runtime.getProperties", "{\"objectId\":" + c.id + "}"), "m.error.message"),
        c.message);
  }
  EXPECT_EQ(Query(Send("Runtime.getProperties", R"j({"objectId":7})j"), "m.error.code"), "-32602");
}

TEST_F(DebuggerTest, RuntimeReportsItsContextAndConsoleCalls) {
  // Logged before Runtime.enable, and expected to stay unreported: the four calls counted below
  // are the log, the warn and the two counts of console.js.
  Eval("console.log('before');");
  Send("Runtime.enable");
  auto created = Events("Runtime.executionContextCreated");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(Query(created[0], "m.params.context.name + ' ' + m.params.context.auxData.isDefault"),
            "main true");
  Run("console.log('hi', 2);\nconsole.warn({w: 1});\nconsole.count();\nconsole.count();",
      "console.js");
  auto calls = Events("Runtime.consoleAPICalled");
  ASSERT_EQ(calls.size(), 4u);
  // Line numbers in the protocol start at 0, so the first line of the script is console.js:0.
  EXPECT_EQ(Query(calls[0],
                  "m.params.type + ' ' + m.params.args.map(a => a.value).join(' ') + ' ' + "
                  "m.params.stackTrace.callFrames[0].url + ':' + "
                  "m.params.stackTrace.callFrames[0].lineNumber"),
            "log hi 2 console.js:0");
  EXPECT_EQ(Query(calls[1], "m.params.type + ' ' + m.params.args[0].type"), "warning object");
  EXPECT_EQ(Query(calls[3], "m.params.args[0].value"), "default: 2");
  Send("Runtime.disable");
  Eval("console.log('after');");
  EXPECT_EQ(Events("Runtime.consoleAPICalled").size(), 4u);
}

TEST_F(DebuggerTest, BreakpointsByUrlPauseWithFramesScopesAndStep) {
  // Runs before Debugger.enable, so the scriptParsed event checked below shows that enabling also
  // reports scripts that already exist.
  RunNamed("var early = 1;", "early.js");
  std::string enabled = Send("Debugger.enable");
  EXPECT_NE(Query(enabled, "m.result.debuggerId"), "undefined");
  auto parsed = Events("Debugger.scriptParsed");
  ASSERT_EQ(parsed.size(), 1u);
  EXPECT_EQ(Query(parsed[0], "m.params.url + ' ' + m.params.executionContextAuxData.isDefault"),
            "early.js true");

  // A breakpoint set before its script exists, on a line without code: it resolves when the
  // script comes, on the next line that has some.
  std::string set = Send("Debugger.setBreakpointByUrl", R"j({"url":"later.js","lineNumber":3})j");
  EXPECT_EQ(Query(set, "m.result.locations.length"), "0") << set;
  // Must be in place before later.js runs, because the breakpoint pauses during that very run.
  client_.on_pause = [&](int) { Send("Debugger.resume"); };
  RunNamed(
      "function inner() {\n"  // 0
      "  return 5;\n"         // 1
      "}\n"                   // 2
      "\n"                    // 3
      "function f(x) {\n"     // 4
      "  var y = x + 1;\n"    // 5
      "  inner();\n"          // 6
      "  return y;\n"         // 7
      "}\n"                   // 8
      "f(4);\n",              // 9
      "later.js");
  auto resolved = Events("Debugger.breakpointResolved");
  ASSERT_EQ(resolved.size(), 1u);
  EXPECT_GT(std::stoi(Query(resolved[0], "m.params.location.lineNumber")), 3);
  // Without the removal this breakpoint would add pauses of its own to the sequence counted below.
  Send("Debugger.removeBreakpoint",
       Query(set, "JSON.stringify({breakpointId: m.result.breakpointId})"));

  // The script is known by now, so the answer itself holds the resolved location, unlike the first
  // request, which had none to give.
  set = Send("Debugger.setBreakpointByUrl", R"j({"url":"later.js","lineNumber":5})j");
  EXPECT_EQ(Query(set, "m.result.locations[0].lineNumber"), "5") << set;
  std::vector<std::string> during;
  client_.pauses = 0;
  // Each step or resume ends the current pause, and the next stop calls this handler again with
  // the next number: 1 inspects and steps over, 2 steps into inner, 3 steps out, 4 resumes. Frame
  // ids hold only while paused, so the requests go out here and their answers are kept in during
  // for checking afterwards.
  client_.on_pause = [&](int pause) {
    if (pause == 1) {
      const std::string paused = Events("Debugger.paused").back();
      const std::string top = Query(paused, "JSON.stringify(m.params.callFrames[0].callFrameId)");
      during.push_back(Send("Debugger.evaluateOnCallFrame",
                            "{\"callFrameId\":" + top + R"j(,"expression":"x * 10"})j"));
      std::string scope =
          Query(paused, "JSON.stringify(m.params.callFrames[0].scopeChain[0].object.objectId)");
      during.push_back(Send("Runtime.getProperties", "{\"objectId\":" + scope + "}"));
      // The same pause's id with an ordinal past its frames.
      const std::string deep =
          Query(paused,
                "JSON.stringify(JSON.stringify(Object.assign("
                "JSON.parse(m.params.callFrames[0].callFrameId), {ordinal: 9})))");
      // The inner stringify rebuilds the id with ordinal 9, and the outer one quotes it for use in
      // a request.
      during.push_back(Send("Debugger.evaluateOnCallFrame",
                            "{\"callFrameId\":" + deep + R"j(,"expression":"1"})j"));
      Send("Debugger.stepOver");
    } else if (pause == 2) {
      Send("Debugger.stepInto");
    } else if (pause == 3) {
      Send("Debugger.stepOut");
    } else {
      Send("Debugger.resume");
    }
  };
  // Drops the events of the first run, so that the counts of paused and resumed below cover this
  // call of f alone.
  channel_.out.clear();
  Eval("f(4);");
  // An assertion and not an expectation, because the checks below index into the four pauses and
  // the answers gathered in the first.
  ASSERT_EQ(client_.pauses, 4);
  auto paused = Events("Debugger.paused");
  ASSERT_EQ(paused.size(), 4u);
  EXPECT_EQ(Query(paused[0],
                  "m.params.callFrames[0].functionName + ' ' + "
                  "m.params.callFrames[0].location.lineNumber + ' ' + "
                  "m.params.hitBreakpoints.length + ' ' + "
                  "m.params.callFrames[0].scopeChain.map(s => s.type).join(',')"),
            "f 5 1 local,global");
  EXPECT_EQ(Query(during[0], "m.result.result.value"), "40");
  EXPECT_EQ(
      Query(during[1], "m.result.result.map(p => p.name + '=' + p.value.value).sort().join(',')"),
      "x=4,y=undefined");
  EXPECT_EQ(Query(during[2], "m.error.message"), "Could not find call frame with given id");
  // stepOver: the next line; stepInto: inner's body; stepOut: back in f after the call.
  EXPECT_EQ(Query(paused[1], "m.params.callFrames[0].location.lineNumber"), "6");
  EXPECT_EQ(
      Query(
          paused[2],
          "m.params.callFrames[0].functionName + ' ' + m.params.callFrames[0].location.lineNumber"),
      "inner 1");
  EXPECT_EQ(Query(paused[3], "m.params.callFrames[0].functionName"), "f");
  // A step resumes the script as well, so the three steps and the final resume make four events.
  EXPECT_EQ(Events("Debugger.resumed").size(), 4u);
  // Resuming when not paused is an error, not a hang.
  EXPECT_EQ(Query(Send("Debugger.resume"), "m.error.message"),
            "Can only perform operation while paused.");
}

TEST_F(DebuggerTest, PausesOnDebuggerStatementsExceptionsAndOnStart) {
  Send("Debugger.enable");
  std::vector<std::string> reasons;
  client_.on_pause = [&](int) {
    // The uncaught flag is added only when the event carries data, so a debugger statement shows
    // as plain "other".
    reasons.push_back(
        Query(Events("Debugger.paused").back(),
              "m.params.reason + (m.params.data ? ':' + m.params.data.uncaught : '')"));
    Send("Debugger.resume");
  };
  RunNamed("debugger;", "stmt.js");
  Send("Debugger.setPauseOnExceptions", R"j({"state":"uncaught"})j");
  RunNamed("try { throw new Error('caught'); } catch (e) {}", "caught.js");
  RunNamed("throw new Error('uncaught');", "uncaught.js");
  Send("Debugger.setPauseOnExceptions", R"j({"state":"all"})j");
  RunNamed("try { throw 1; } catch (e) {}", "caught2.js");
  Send("Debugger.setPauseOnExceptions", R"j({"state":"none"})j");
  RunNamed("throw 2;", "none.js");
  // Arms a pause that the next script hits at its start; the first argument comes back as the
  // pause's reason.
  session_->schedulePauseOnNextStatement(View("Break on start"), View(""));
  RunNamed("var started = 1;", "start.js");
  // Under "uncaught" the caught error passes silently and the uncaught one gives exception:true.
  // Under "all" the caught throw gives exception:false, and under "none" nothing is added.
  EXPECT_EQ(reasons, (std::vector<std::string>{"other", "exception:true", "exception:false",
                                               "Break on start"}));
  // The value has the right type but is no known state, so the method itself refuses it with
  // -32000 and not with the -32602 of a bad parameter.
  EXPECT_EQ(
      Query(Send("Debugger.setPauseOnExceptions", R"j({"state":"sometimes"})j"), "m.error.code"),
      "-32000");
  // Skipping all pauses silences even debugger statements.
  Send("Debugger.setSkipAllPauses", R"j({"skip":true})j");
  RunNamed("debugger;", "skipped.js");
  // Still the four pauses listed in reasons; the skipped statement did not reach the client.
  EXPECT_EQ(client_.pauses, 4);
}

TEST_F(DebuggerTest, CommandLineScopeLexicalNamesAndCompiledScripts) {
  Send("Debugger.enable");
  // Only let and const make global lexical names; target becomes a property of the global object
  // and is missing from the answer.
  Eval("let lexical = 1; const other = 2; function target() { return 3; }");
  EXPECT_EQ(Query(Send("Runtime.globalLexicalScopeNames"), "m.result.names.sort().join(',')"),
            "lexical,other");
  // debug(fn) pauses whenever fn is called, until undebug(fn).
  std::vector<std::string> reasons;
  client_.on_pause = [&](int) {
    reasons.push_back(Query(Events("Debugger.paused").back(), "m.params.reason"));
    Send("Debugger.resume");
  };
  Send("Runtime.evaluate", R"j({"expression":"debug(target)","includeCommandLineAPI":true})j");
  Eval("target();");
  Send("Runtime.evaluate", R"j({"expression":"undebug(target)","includeCommandLineAPI":true})j");
  Eval("target();");
  // One entry for two calls, since the second call comes after undebug. The check that follows
  // shows that debug is not left on the global for an evaluation that does not ask for the command
  // line functions.
  EXPECT_EQ(reasons, std::vector<std::string>{"debugCommand"});
  EXPECT_EQ(Query(Send("Runtime.evaluate", R"j({"expression":"typeof debug"})j"),
                  "m.result.result.value"),
            "undefined");

  std::string compiled =
      Send("Runtime.compileScript",
           R"j({"expression":"1 +","sourceURL":"bad.js","persistScript":true})j");
  EXPECT_EQ(Query(compiled, "m.result.exceptionDetails.exception.className"), "SyntaxError");
  compiled = Send("Runtime.compileScript",
                  R"j({"expression":"6 * 7","sourceURL":"good.js","persistScript":true})j");
  EXPECT_NE(Query(compiled, "m.result.scriptId"), "undefined") << compiled;
}

TEST_F(DebuggerTest, ScriptSourcesAndPossibleBreakpoints) {
  Send("Debugger.enable");
  RunNamed("function g() {\n  return 1;\n}\ng();\n", "src.js");
  auto parsed = Events("Debugger.scriptParsed");
  ASSERT_EQ(parsed.size(), 1u);
  std::string id = Query(parsed[0], "m.params.scriptId");
  EXPECT_EQ(Query(Send("Debugger.getScriptSource", "{\"scriptId\":\"" + id + "\"}"),
                  "m.result.scriptSource.split('\\n')[0]"),
            "function g() {");
  EXPECT_EQ(Query(Send("Debugger.getPossibleBreakpoints",
                       "{\"start\":{\"scriptId\":\"" + id + "\",\"lineNumber\":1}," +
                           "\"end\":{\"scriptId\":\"" + id + "\",\"lineNumber\":2}}"),
                  "m.result.locations.map(l => l.lineNumber).join(',')"),
            "1");
  EXPECT_EQ(Query(Send("Debugger.getScriptSource", R"j({"scriptId":"999999"})j"), "m.error.code"),
            "-32000");
}

TEST_F(DebuggerTest, PreciseCoverageCountsCallsOfScriptsCompiledAfterItStarts) {
  Send("Profiler.enable");
  Send("Profiler.startPreciseCoverage", R"j({"callCount":true,"detailed":true})j");
  // Has to come between the start request and the script, because a script compiled before
  // counting is on would not be counted.
  client_.RunTimers();  // counting is switched on from the embedder's loop
  RunNamed(
      "function twice() { return 2; }\nfunction never() { if (false) return 1; }\n"
      "twice(); twice();\n",
      "cov.js");
  std::string taken = Send("Profiler.takePreciseCoverage");
  // The filter drops the unnamed entry for the script as a whole. The first range of a function
  // covers all of it, so its count is the number of calls; a function that was not called is still
  // listed, with 0.
  EXPECT_EQ(Query(taken,
                  "const s = m.result.result.find(s => s.url === 'cov.js');"
                  "s.functions.filter(f => f.functionName).map(f => f.functionName + '=' + "
                  "f.ranges[0].count).join(',')"),
            "twice=2,never=0")
      << taken;
  Send("Profiler.stopPreciseCoverage");
  EXPECT_EQ(Query(Send("Profiler.takePreciseCoverage"), "m.error.code"), "-32000");
}

TEST_F(DebuggerTest, CpuProfilesAndChunkedHeapSnapshots) {
  Send("Profiler.enable");
  // Set before the profile starts, in microseconds, so that a short script has a fair chance of
  // being sampled.
  Send("Profiler.setSamplingInterval", R"j({"interval":100})j");
  // The sampler is a thread of its own: on a loaded machine it may not run at all during one
  // round of the script, so rounds repeat (a bounded number) until a sample lands in spin.
  std::string stopped;
  for (int round = 0; round < 20; round++) {
    Send("Profiler.start");
    Run("function spin() { let s = 0; for (let i = 0; i < 3e6; i++) s += i % 7; return s; }\n"
        "for (let k = 0; k < 5; k++) spin();\n",
        "spin.js");
    // Holds the profile of the latest round. If none of the 20 rounds catches spin, the last one
    // reaches the final check and fails there with the start of its text.
    stopped = Send("Profiler.stop");
    if (Query(stopped, "m.result.profile.nodes.some(n => n.callFrame.functionName === 'spin')") ==
        "true") {
      break;
    }
  }
  EXPECT_EQ(
      Query(stopped,
            "const p = m.result.profile; (p.nodes[0].callFrame.functionName === '(root)') + ' ' + "
            "(p.samples.length === p.timeDeltas.length) + ' ' + (p.endTime >= p.startTime) + ' ' + "
            "p.nodes.some(n => n.callFrame.functionName === 'spin')"),
      "true true true true")
      << stopped.substr(0, 400);

  channel_.out.clear();
  // A top-level var stays reachable from the global object, so its string must turn up in the
  // snapshot's string table.
  Eval("var kept = {marker: 'snapshot'};");
  std::string answer = Send("HeapProfiler.takeHeapSnapshot", R"j({"reportProgress":true})j");
  EXPECT_EQ(Query(answer, "JSON.stringify(m.result)"), "{}");
  std::string whole;
  // The snapshot arrives as notifications while the answer itself is empty. A chunk need not be
  // valid JSON by itself, so the pieces are joined in order before being parsed.
  for (const std::string& chunk : Events("HeapProfiler.addHeapSnapshotChunk")) {
    whole += Query(chunk, "m.params.chunk");
  }
  EXPECT_EQ(Query(whole, "(m.snapshot.node_count > 0) + ' ' + m.strings.includes('snapshot')"),
            "true true");
  auto progress = Events("HeapProfiler.reportHeapSnapshotProgress");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(Query(progress.back(), "m.params.finished"), "true");
}

TEST_F(DebuggerTest, BadMessagesAreProtocolErrors) {
  const struct {
    const char* message;
    const char* expected;
  } cases[] = {
      {"not json", "-32700"},
      {"[]", "-32600"},
      {R"j({"id":1})j", "-32600"},
      {R"j({"id":"x","method":"Runtime.enable"})j", "-32600"},
      {R"j({"id":2,"method":"Runtime.evaluate","params":[]})j", "-32602"},
      {R"j({"id":3,"method":"Debugger.setBreakpointByUrl","params":{"lineNumber":"1"}})j",
       "-32602"},
  };
  // Dispatches directly, since Send would wrap the text in a well-formed request. Clearing first
  // makes the single message left the reply, which matters because some rows have no usable id to
  // search for.
  for (const auto& c : cases) {
    channel_.out.clear();
    session_->dispatchProtocolMessage(View(c.message));
    ASSERT_EQ(channel_.out.size(), 1u) << c.message;
    // The codes are those of JSON-RPC: -32700 for text that does not parse, -32600 for something
    // that is no request, -32602 for bad parameters. The last row gets -32602 although the
    // debugger is not enabled, so parameters are checked before the agent's state.
    EXPECT_EQ(Query(channel_.out[0], "m.error.code"), c.expected) << c.message;
  }
  // Debugger methods before Debugger.enable.
  EXPECT_EQ(Query(Send("Debugger.setBreakpointByUrl", R"j({"url":"a.js","lineNumber":1})j"),
                  "m.error.message"),
            "Debugger agent is not enabled");
}

}  // namespace
