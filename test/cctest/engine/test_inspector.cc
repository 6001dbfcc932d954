// The inspector back end: sessions answer the methods served and refuse the others in the
// protocol's words, messages that are no request get an error without an id, and stacks and
// contexts reported by the embedder are taken as they come.
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "v8-inspector.h"

namespace {

using v8_inspector::StringBuffer;
using v8_inspector::StringView;
using v8_inspector::V8Inspector;
using v8_inspector::V8InspectorSession;

// Keeps the low byte of each unit, which is exact for 8-bit views and for 16-bit text within
// Latin-1. Wider text has to be checked through characters16 instead.
std::string ToAscii(const StringView& view) {
  std::string out;
  for (size_t i = 0; i < view.length(); i++) {
    out.push_back(
        static_cast<char>(view.is8Bit() ? view.characters8()[i] : view.characters16()[i]));
  }
  return out;
}

// The view borrows the string's bytes. A temporary lasts only to the end of the full expression,
// so a view that is used later needs a named string behind it.
StringView View(const std::string& text) {
  return StringView(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Writes down each message with its kind in front. For responses the call id passed beside the
// message is recorded too, so a test sees both that id and the one inside the JSON.
class RecordingChannel : public V8Inspector::Channel {
 public:
  void sendResponse(int call_id, std::unique_ptr<StringBuffer> message) override {
    out.push_back("response " + std::to_string(call_id) + " " + ToAscii(message->string()));
  }
  void sendNotification(std::unique_ptr<StringBuffer> message) override {
    out.push_back("notification " + ToAscii(message->string()));
  }
  // Nothing is held back: messages are recorded as they are sent.
  void flushProtocolNotifications() override {}
  std::vector<std::string> out;
};

class RecordingClient : public v8_inspector::V8InspectorClient {
 public:
  void runIfWaitingForDebugger(int group) override { resumed_groups.push_back(group); }
  std::vector<int> resumed_groups;
};

class InspectorTest : public engine_test::EngineTest {
 protected:
  // The inspector needs the isolate and the session needs the inspector. Group 3 is an arbitrary
  // number that the client must get back when it is told to resume.
  void SetUp() override {
    EngineTest::SetUp();
    inspector_ = V8Inspector::create(isolate_, &client_);
    session_ = inspector_->connect(3, &channel_, StringView());
  }
  // Taken down in the reverse order of SetUp, so that the session goes while its inspector exists
  // and the inspector while the isolate does.
  void TearDown() override {
    session_.reset();
    inspector_.reset();
    EngineTest::TearDown();
  }

  // The one message the session sent for `message`.
  std::string Answer(const std::string& message) {
    // Cleared first, so the count below covers this dispatch alone.
    channel_.out.clear();
    session_->dispatchProtocolMessage(View(message));
    EXPECT_EQ(channel_.out.size(), 1u) << message;
    // EXPECT_EQ doesn't stop the test, so the case of no message is handled here rather than
    // calling back() on an empty vector.
    return channel_.out.empty() ? std::string() : channel_.out.back();
  }

  // The inspector and the session hold pointers to the client and the channel. Declared first,
  // these two are destroyed last.
  RecordingClient client_;
  RecordingChannel channel_;
  std::unique_ptr<V8Inspector> inspector_;
  std::unique_ptr<V8InspectorSession> session_;
};

TEST_F(InspectorTest, SessionsAnswerTheServedMethodsAndRefuseTheRestWithTheirId) {
  // Answers are compared as text, so the order of keys counts: in an error the id comes after the
  // error object. The request's own key order doesn't matter, a negative id is accepted, and 3.0
  // counts as the integer 3.
  const struct {
    const char* message;
    const char* answer;
  } cases[] = {
      {R"({"id":1,"method":"Runtime.enable"})", R"(response 1 {"id":1,"result":{}})"},
      {R"({"method":"Schema.getDomains","id":2,"params":{}})",
       R"(response 2 {"id":2,"result":{"domains":[{"name":"Console","version":"1.3"},)"
       R"({"name":"Debugger","version":"1.3"},{"name":"HeapProfiler","version":"1.3"},)"
       R"({"name":"Profiler","version":"1.3"},{"name":"Runtime","version":"1.3"},)"
       R"({"name":"Schema","version":"1.3"}]}})"},
      {R"({"id":3.0,"method":"Runtime.runIfWaitingForDebugger"})",
       R"(response 3 {"id":3,"result":{}})"},
      {R"({"id":4,"method":"Debugger.setInstrumentationBreakpoint"})",
       R"(response 4 {"error":{"code":-32601,"message":"'Debugger.setInstrumentationBreakpoint' wasn't found"},"id":4})"},
      {R"({"id":-5,"method":"Runtime.noSuchMethod","params":{}})",
       R"(response -5 {"error":{"code":-32601,"message":"'Runtime.noSuchMethod' wasn't found"},"id":-5})"},
      // The method text is quoted, in ASCII.
      {R"({"id":6,"method":"Runtime.\"\u00e9"})",
       R"(response 6 {"error":{"code":-32601,"message":"'Runtime.\"\u00E9' wasn't found"},"id":6})"},
  };
  for (const auto& c : cases) EXPECT_EQ(Answer(c.message), c.answer) << c.message;
  // One entry: of all the cases, only runIfWaitingForDebugger reached the client, with the group
  // given to connect.
  EXPECT_EQ(client_.resumed_groups, std::vector<int>{3});
}

TEST_F(InspectorTest, MessagesThatAreNoRequestAreAnsweredWithoutAnId) {
  // Each error is the part that follows the code key; the loop adds what surrounds it. An id must
  // be a number, whole and within 32 bits, so "1", 1.5 and 4294967296, which is 2 to the 32nd, all
  // fail. Even a readable id, as in the case with method 7, isn't repeated in the answer.
  const struct {
    const char* message;
    const char* error;
  } cases[] = {
      {"", R"(-32700,"message":"Message must be a valid JSON")"},
      {R"({"id":1,"method":)", R"(-32700,"message":"Message must be a valid JSON")"},
      {"[1]", R"(-32600,"message":"Message must be an object")"},
      {R"({"id":1})", R"(-32600,"message":"Message must have string 'method' property")"},
      {R"({"id":1,"method":7})",
       R"(-32600,"message":"Message must have string 'method' property")"},
      {R"({"method":"Runtime.enable"})",
       R"(-32600,"message":"Message must have integer 'id' property")"},
      {R"({"id":1.5,"method":"Runtime.enable"})",
       R"(-32600,"message":"Message must have integer 'id' property")"},
      {R"({"id":"1","method":"Runtime.enable"})",
       R"(-32600,"message":"Message must have integer 'id' property")"},
      {R"({"id":4294967296,"method":"Runtime.enable"})",
       R"(-32600,"message":"Message must have integer 'id' property")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Answer(c.message), std::string("notification {\"error\":{\"code\":") + c.error + "}}")
        << c.message;
  }
}

TEST_F(InspectorTest, SixteenBitMessagesAreReadAsUtf16) {
  const std::u16string text = u"{\"id\":9,\"method\":\"Schema.\u4e2d\"}";
  channel_.out.clear();
  // The length is in 16-bit units, not bytes.
  session_->dispatchProtocolMessage(
      StringView(reinterpret_cast<const uint16_t*>(text.data()), text.size()));
  ASSERT_EQ(channel_.out.size(), 1u);
  EXPECT_EQ(
      channel_.out[0],
      R"(response 9 {"error":{"code":-32601,"message":"'Schema.\u4E2D' wasn't found"},"id":9})");
}

TEST_F(InspectorTest, ADispatchLeavesAnExceptionInFlightAlone) {
  v8::TryCatch try_catch(isolate_);
  EXPECT_TRUE(Run("throw new Error('kept')").IsEmpty());
  // A malformed message is the telling case: a failure to parse must neither replace nor clear the
  // exception that try_catch already holds.
  EXPECT_EQ(Answer("{not json"),
            R"(notification {"error":{"code":-32700,"message":"Message must be a valid JSON"}})");
  ASSERT_TRUE(try_catch.HasCaught());
  EXPECT_EQ(Utf8(try_catch.Exception()), "Error: kept");
  EXPECT_EQ(Eval("1 + 1")->Int32Value(context_).FromJust(), 2);
}

TEST_F(InspectorTest, TheEngineDomainsAreDispatchable) {
  // What decides is the domain with its dot, in exact case. "Runtime." and "Debugger.x" pass
  // although no such methods are served, while "Runtime" fails for want of the dot and
  // "Runtimes.enable" for the letter before it.
  const struct {
    const char* method;
    bool engine;
  } cases[] = {
      {"Runtime.enable", true},     {"Console.clearMessages", true},
      {"Debugger.x", true},         {"HeapProfiler.enable", true},
      {"Profiler.start", true},     {"Schema.getDomains", true},
      {"ZelkTracing.start", false}, {"Runtime", false},
      {"Runtime.", true},           {"Runtimes.enable", false},
      {"runtime.enable", false},    {"", false},
      {".enable", false},           {"Profile.start", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(V8InspectorSession::canDispatchMethod(View(c.method)), c.engine) << c.method;
    // The names are ASCII, so widening them char by char gives the same text in UTF-16, and both
    // widths must get the same verdict.
    const std::u16string wide(c.method, c.method + strlen(c.method));
    EXPECT_EQ(V8InspectorSession::canDispatchMethod(
                  StringView(reinterpret_cast<const uint16_t*>(wide.data()), wide.size())),
              c.engine)
        << c.method;
  }
}

TEST_F(InspectorTest, StringBuffersOwnACopyInTheViewsWidth) {
  std::string narrow = "caf\xe9";
  std::unique_ptr<StringBuffer> eight = StringBuffer::create(View(narrow));
  // Changing the source after create shows that the buffer holds its own bytes rather than a view
  // of these.
  narrow[0] = 'X';
  ASSERT_TRUE(eight->string().is8Bit());
  EXPECT_EQ(ToAscii(eight->string()), "caf\xe9");

  std::u16string wide = u"\u4e2dx";
  std::unique_ptr<StringBuffer> sixteen =
      StringBuffer::create(StringView(reinterpret_cast<const uint16_t*>(wide.data()), wide.size()));
  wide[0] = u'y';
  ASSERT_FALSE(sixteen->string().is8Bit());
  ASSERT_EQ(sixteen->string().length(), 2u);
  EXPECT_EQ(sixteen->string().characters16()[0], 0x4e2d);
  // An empty view still gives a buffer object, of length 0.
  EXPECT_EQ(StringBuffer::create(StringView())->string().length(), 0u);
}

TEST_F(InspectorTest, StackTracesKeepTheTopFrame) {
  v8::Local<v8::Value> error =
      Eval("function make() { return new Error('m'); }\nfunction go() { return make(); }\ngo()");
  std::unique_ptr<v8_inspector::V8StackTrace> trace =
      inspector_->createStackTrace(v8::Exception::GetStackTrace(error));
  ASSERT_FALSE(trace->isEmpty());
  EXPECT_EQ(ToAscii(trace->topSourceURL()), "test.js");
  EXPECT_EQ(ToAscii(trace->topFunctionName()), "make");
  EXPECT_EQ(trace->topLineNumber(), 1);
  // Columns count from 1: "function make() { return " is 25 characters long, so new stands at
  // column 26.
  EXPECT_EQ(trace->topColumnNumber(), 26);
  EXPECT_NE(ToAscii(trace->topScriptId()), "0");
  std::unique_ptr<v8_inspector::V8StackTrace> copy = trace->clone();
  // The original goes before the copy is read, so the clone can't lean on its frames.
  trace.reset();
  EXPECT_EQ(ToAscii(copy->toString()->string()),
            "\n    at make (test.js:1:26)\n    at go (test.js:2:24)\n    at test.js:3:1");

  std::unique_ptr<v8_inspector::V8StackTrace> none =
      inspector_->createStackTrace(v8::Local<v8::StackTrace>());
  // A missing trace becomes an empty object and not a null pointer, so the getters below can still
  // be called.
  EXPECT_TRUE(none->isEmpty());
  EXPECT_EQ(none->topLineNumber(), 0);
  EXPECT_EQ(none->topSourceURL().length(), 0u);
}

TEST_F(InspectorTest, ReportedContextsMayDieBeforeTheyAreDestroyed) {
  const std::string name = "ctx";
  {
    // This context is reported as created but not as destroyed, and its last handle here ends with
    // the scope, so the collection that follows may take it while the inspector still knows of it.
    v8::HandleScope scope(isolate_);
    v8::Local<v8::Context> other = v8::Context::New(isolate_);
    inspector_->contextCreated(v8_inspector::V8ContextInfo(other, 1, View(name)));
  }
  FullGC();
  v8_inspector::V8ContextInfo info(context_, 1, View(name));
  const std::string aux = R"({"isDefault":true})";
  // auxData is a view, so aux has to live until contextCreated has read it.
  info.auxData = View(aux);
  inspector_->contextCreated(info);
  inspector_->contextDestroyed(context_);
  // The second report concerns a context that has already been taken off, and must do no harm.
  inspector_->contextDestroyed(context_);

  v8::Local<v8::Value> error = Eval("new Error('x')");
  // Exception ids start at 1 and go up by one with each call. The context was reported destroyed
  // above, and an id is handed out all the same.
  EXPECT_EQ(inspector_->exceptionThrown(context_, View("Uncaught"), error, View("x"), View("t.js"),
                                        1, 1, nullptr, 0),
            1u);
  EXPECT_EQ(inspector_->exceptionThrown(context_, View("Uncaught"), error, View("y"), View("t.js"),
                                        1, 1, nullptr, 0),
            2u);
}

}  // namespace
