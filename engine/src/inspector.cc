// The inspector interface over the engine's debugger back end (zelk-engine-debugger.h,
// engine/src/debugger): text and stacks in the interface's types, and the client, channels and
// sessions bridged to the back end's.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "api_internal.h"
#include "v8-inspector.h"
#include "zelk-engine-debugger.h"

namespace v8_inspector {

namespace {

// Carries text, stack traces, debugger messages and client requests between an embedder using the
// V8 inspector interface and the engine's debugger back end. Protocol messages enter through a
// session, which widens them to 16 bits where needed and dispatches them; replies and
// notifications come back through a channel adapter that copies them into owned buffers. An
// inspector owns the back end and the adapter through which the back end calls the embedder's
// client. The adapters hold plain pointers to the embedder's client and channel, so those have to
// outlive the objects made here.
typedef std::basic_string<uint16_t> String16;

// ----- Text -----

class StringBuffer8 : public StringBuffer {
 public:
  // The view is taken of the member, not of the parameter, whose contents have been moved away by
  // then.
  explicit StringBuffer8(std::string text)
      : text_(std::move(text)),
        view_(reinterpret_cast<const uint8_t*>(text_.data()), text_.size()) {}
  const StringView& string() override { return view_; }

 private:
  // Has to stay declared before the view: members are initialized in declaration order, and the
  // view reads this text's address and size.
  std::string text_;
  StringView view_;
};

class StringBuffer16 : public StringBuffer {
 public:
  explicit StringBuffer16(String16 text)
      : text_(std::move(text)), view_(text_.data(), text_.size()) {}
  const StringView& string() override { return view_; }

 private:
  String16 text_;
  StringView view_;
};

// Widens 8-bit text unit by unit, so the byte 0xE9 becomes the unit 0x00E9: the bytes are taken as
// Latin-1 and no UTF-8 is decoded.
String16 ToString16(const StringView& view) {
  if (!view.is8Bit()) return String16(view.characters16(), view.length());
  String16 text(view.length(), 0);
  for (size_t i = 0; i < view.length(); i++) text[i] = view.characters8()[i];
  return text;
}

// Borrows the text's storage: the view holds as long as the string is neither changed nor
// destroyed.
StringView ViewOf(const String16& text) {
  return StringView(text.data(), text.size());
}

// An empty handle, such as the name of a frame that has none, gives empty text. The buffer is
// sized first and its size passed as the limit, so the write stays inside it.
String16 LocalToString16(v8::Isolate* isolate, v8::Local<v8::String> text) {
  if (text.IsEmpty()) return String16();
  String16 out(text->Length(), 0);
  if (!out.empty()) text->Write(isolate, out.data(), 0, static_cast<int>(out.size()));
  return out;
}

// ----- Stacks -----

struct Frame {
  String16 url;
  String16 function_name;
  // The script's number as decimal text, the form topScriptId hands out; exceptionThrown turns it
  // back into a number.
  String16 script_id;
  int line = 0;
  int column = 0;
};

// A stack held as plain copied text and numbers, with no handles into the engine's heap, so it can
// be kept after the handle scope it was made in. Frame 0 is the top one. The views it returns
// point into its frames and last no longer than the object.
class StackTraceImpl : public V8StackTrace {
 public:
  explicit StackTraceImpl(std::vector<Frame> frames) : frames_(std::move(frames)) {}

  bool isEmpty() const override { return frames_.empty(); }
  StringView topSourceURL() const override { return Top(&Frame::url); }
  int topLineNumber() const override { return frames_.empty() ? 0 : frames_[0].line; }
  int topColumnNumber() const override { return frames_.empty() ? 0 : frames_[0].column; }
  StringView topScriptId() const override { return Top(&Frame::script_id); }
  StringView topFunctionName() const override { return Top(&Frame::function_name); }

  std::unique_ptr<StringBuffer> toString() const override {
    String16 text;
    for (const Frame& frame : frames_) {
      AppendAscii(&text, "\n    at ");
      const bool named = !frame.function_name.empty();
      if (named) {
        text += frame.function_name;
        AppendAscii(&text, " (");
      }
      text += frame.url;
      AppendAscii(&text,
                  (":" + std::to_string(frame.line) + ":" + std::to_string(frame.column)).c_str());
      if (named) AppendAscii(&text, ")");
    }
    return std::unique_ptr<StringBuffer>(new StringBuffer16(std::move(text)));
  }

  const std::vector<Frame>& frames() const { return frames_; }

  std::unique_ptr<V8StackTrace> clone() override {
    return std::unique_ptr<V8StackTrace>(new StackTraceImpl(frames_));
  }

 private:
  // Takes a pointer to the member to read, so that the check for a stack without frames stands in
  // one place; such a stack gives an empty view.
  StringView Top(String16 Frame::*field) const {
    if (frames_.empty()) return StringView();
    return ViewOf(frames_[0].*field);
  }
  // The cast to an unsigned byte comes before the widening to 16 bits, so that no sign is extended
  // where char is signed.
  static void AppendAscii(String16* text, const char* ascii) {
    while (*ascii != '\0') text->push_back(static_cast<uint8_t>(*ascii++));
  }

  std::vector<Frame> frames_;
};

// ----- The engine's back end behind this interface -----

using v8::zelk_ext::DebuggerBackend;
using v8::zelk_ext::DebuggerChannel;
using v8::zelk_ext::DebuggerSession;
using v8::zelk_ext::DebuggerStackFrame;

// uint16_t and char16_t are distinct types even at equal width, so the units are copied one by one
// rather than the pointer being recast.
std::u16string ToU16(const StringView& view) {
  String16 text = ToString16(view);
  return std::u16string(text.begin(), text.end());
}

// What the back end asks, put to the embedder's client.
class ClientBridge : public v8::zelk_ext::DebuggerClient {
 public:
  explicit ClientBridge(V8InspectorClient* client) : client_(client) {}
  // A pending timer holds this object's address as its data, and would call into a destroyed
  // bridge if it were left running.
  ~ClientBridge() override {
    if (idle_callback_ != nullptr) client_->cancelTimer(this);
  }

  void RunMessageLoopOnPause(int group) override { client_->runMessageLoopOnPause(group); }
  void QuitMessageLoopOnPause() override { client_->quitMessageLoopOnPause(); }
  void RunIfWaitingForDebugger(int group) override { client_->runIfWaitingForDebugger(group); }
  v8::Local<v8::Context> DefaultContext(int group) override {
    return client_->ensureDefaultContextInGroup(group);
  }
  void InstallCommandLineAPI(v8::Local<v8::Context> context,
                             v8::Local<v8::Object> target) override {
    client_->installAdditionalCommandLineAPI(context, target);
  }
  void AsyncCallStackDepthChanged(int depth) override {
    client_->maxAsyncCallStackDepthChanged(depth);
  }
  // A client that reports zero or less counts as having no clock of its own, and the base class's
  // time is used.
  double CurrentTimeMS() override {
    const double now = client_->currentTimeMS();
    return now > 0 ? now : DebuggerClient::CurrentTimeMS();
  }
  // The client's timers run on its loop while no script runs: a timer of no interval that
  // cancels itself on its first run is a call when idle.
  void CallWhenIdle(void (*callback)(void* data), void* data) override {
    // One request is pending at a time: a further one before the timer fires is dropped along with
    // its callback and data, and the first stands.
    if (idle_callback_ != nullptr) return;
    idle_callback_ = callback;
    idle_data_ = data;
    // The bridge's own address is the timer's data and also what cancelTimer identifies it by, so
    // both calls have to pass the same pointer.
    client_->startRepeatingTimer(0, OnTimer, this);
  }

 private:
  static void OnTimer(void* data) {
    auto* bridge = static_cast<ClientBridge*>(data);
    void (*callback)(void*) = bridge->idle_callback_;
    if (callback == nullptr) return;
    // Cleared, and the timer cancelled, before the callback runs: the callback may ask for another
    // idle call, which would otherwise be dropped as already pending, or have its new timer
    // cancelled here.
    bridge->idle_callback_ = nullptr;
    bridge->client_->cancelTimer(bridge);
    callback(bridge->idle_data_);
  }

  V8InspectorClient* const client_;
  // Not null exactly while a timer is pending; the destructor and CallWhenIdle go by this.
  void (*idle_callback_)(void*) = nullptr;
  void* idle_data_ = nullptr;
};

class ChannelBridge : public DebuggerChannel {
 public:
  explicit ChannelBridge(V8Inspector::Channel* channel) : channel_(channel) {}
  void SendResponse(int call_id, const uint16_t* text, size_t length) override {
    channel_->sendResponse(call_id, Buffer(text, length));
  }
  void SendNotification(const uint16_t* text, size_t length) override {
    channel_->sendNotification(Buffer(text, length));
  }

 private:
  // Copies the text, since the embedder receives ownership of the buffer and may keep it longer
  // than the back end keeps its own.
  static std::unique_ptr<StringBuffer> Buffer(const uint16_t* text, size_t length) {
    return std::unique_ptr<StringBuffer>(new StringBuffer16(String16(text, length)));
  }
  V8Inspector::Channel* const channel_;
};

class SessionImpl : public V8InspectorSession {
 public:
  SessionImpl(DebuggerBackend* backend, int group, V8Inspector::Channel* channel)
      : channel_(channel), session_(backend->Connect(group, &channel_)) {}

  // The back end takes 16-bit text: an 8-bit message is widened into a local copy that lives
  // through the call, while a 16-bit one is passed on without copying.
  void dispatchProtocolMessage(const StringView& message) override {
    if (message.is8Bit()) {
      const String16 text = ToString16(message);
      session_->Dispatch(text.data(), text.size());
    } else {
      session_->Dispatch(message.characters16(), message.length());
    }
  }
  void schedulePauseOnNextStatement(const StringView& break_reason,
                                    const StringView& break_details) override {
    session_->SchedulePauseOnNextStatement(ToU16(break_reason), ToU16(break_details));
  }

 private:
  // Declared before the session, which is given its address on connecting: it is built first and
  // destroyed last, so the session never holds a pointer to a dead channel.
  ChannelBridge channel_;
  std::unique_ptr<DebuggerSession> session_;
};

class InspectorImpl : public V8Inspector {
 public:
  InspectorImpl(v8::Isolate* isolate, V8InspectorClient* client)
      : isolate_(isolate), bridge_(client), backend_(DebuggerBackend::Create(isolate, &bridge_)) {}

  void contextCreated(const V8ContextInfo& info) override {
    backend_->ContextCreated(info.context, info.contextGroupId, ToU16(info.humanReadableName),
                             ToU16(info.origin), ToU16(info.auxData));
  }
  void contextDestroyed(v8::Local<v8::Context> context) override {
    backend_->ContextDestroyed(context);
  }

  std::unique_ptr<V8InspectorSession> connect(int context_group_id, Channel* channel,
                                              const StringView& state) override {
    return std::unique_ptr<V8InspectorSession>(
        new SessionImpl(backend_.get(), context_group_id, channel));
  }

  unsigned exceptionThrown(v8::Local<v8::Context> context, const StringView& message,
                           v8::Local<v8::Value> exception, const StringView& detailed_message,
                           const StringView& url, unsigned line_number, unsigned column_number,
                           std::unique_ptr<V8StackTrace> stack_trace, int script_id) override {
    std::vector<DebuggerStackFrame> frames;
    // Every stack handed in here was made by createStackTrace below.
    if (stack_trace) {
      // The cast is unchecked: a V8StackTrace of another class here would be undefined behaviour.
      for (const Frame& from : static_cast<StackTraceImpl*>(stack_trace.get())->frames()) {
        DebuggerStackFrame frame;
        frame.function_name.assign(from.function_name.begin(), from.function_name.end());
        frame.url.assign(from.url.begin(), from.url.end());
        frame.script_id = 0;
        // Reads the decimal digits back from the left: "42" goes from 0 to 4, then to 4 * 10 + 2 =
        // 42. Empty text leaves 0.
        for (uint16_t c : from.script_id) frame.script_id = frame.script_id * 10 + (c - '0');
        frame.line = from.line;
        frame.column = from.column;
        frames.push_back(std::move(frame));
      }
    }
    return backend_->ExceptionThrown(context, ToU16(message), exception, ToU16(detailed_message),
                                     ToU16(url), line_number, column_number, frames, script_id);
  }

  // Stacks are not followed across asynchronous tasks: Debugger.setAsyncCallStackDepth only
  // tells the embedder, which may stop reporting them.
  void asyncTaskScheduled(const StringView& name, void* task, bool recurring) override {}
  void asyncTaskCanceled(void* task) override {}
  void asyncTaskStarted(void* task) override {}
  void asyncTaskFinished(void* task) override {}
  void allAsyncTasksCanceled() override {}

  // An empty handle gives a stack object without frames rather than a null pointer, so callers can
  // query the result either way. Line and column are taken over as the engine reports them.
  std::unique_ptr<V8StackTrace> createStackTrace(v8::Local<v8::StackTrace> trace) override {
    std::vector<Frame> frames;
    if (!trace.IsEmpty()) {
      for (int i = 0; i < trace->GetFrameCount(); i++) {
        v8::Local<v8::StackFrame> from = trace->GetFrame(static_cast<uint32_t>(i));
        Frame frame;
        frame.url = LocalToString16(isolate_, from->GetScriptNameOrSourceURL());
        frame.function_name = LocalToString16(isolate_, from->GetFunctionName());
        const std::string id = std::to_string(from->GetScriptId());
        frame.script_id.assign(id.begin(), id.end());
        frame.line = from->GetLineNumber();
        frame.column = from->GetColumn();
        frames.push_back(std::move(frame));
      }
    }
    return std::unique_ptr<V8StackTrace>(new StackTraceImpl(std::move(frames)));
  }

 private:
  v8::Isolate* const isolate_;
  // Before the back end for the same reason as a session's channel: the back end is created with
  // its address and is destroyed first.
  ClientBridge bridge_;
  std::unique_ptr<DebuggerBackend> backend_;
};

// Matched with case and as whole names before the dot; the order has no effect on the result.
const char* const kEngineDomains[] = {"Console",  "Debugger", "HeapProfiler",
                                      "Profiler", "Runtime",  "Schema"};

}  // namespace

// Copies the characters, so the buffer does not depend on the view's storage, and keeps their
// width: 8-bit text stays at one byte a character.
std::unique_ptr<StringBuffer> StringBuffer::create(const StringView& view) {
  if (view.is8Bit()) {
    return std::unique_ptr<StringBuffer>(new StringBuffer8(
        std::string(reinterpret_cast<const char*>(view.characters8()), view.length())));
  }
  return std::unique_ptr<StringBuffer>(new StringBuffer16(ToString16(view)));
}

// Judges by the domain alone: "Debugger.enable" passes because a dot stands at index 8, right
// after the name, and so would an unknown method of that domain. "Debugger" without a dot and
// "DebuggerX.enable" fail.
bool V8InspectorSession::canDispatchMethod(const StringView& method) {
  const String16 name = ToString16(method);
  for (const char* domain : kEngineDomains) {
    const size_t length = strlen(domain);
    // The size test comes first, as it keeps the index of the dot within the name.
    if (name.size() > length && name[length] == '.' &&
        std::equal(name.begin(), name.begin() + length, domain)) {
      return true;
    }
  }
  return false;
}

// The caller owns the inspector, but the client stays the embedder's and must outlive it:
// destroying the inspector may still cancel a timer on the client.
std::unique_ptr<V8Inspector> V8Inspector::create(v8::Isolate* isolate, V8InspectorClient* client) {
  return std::unique_ptr<V8Inspector>(new InspectorImpl(isolate, client));
}

}  // namespace v8_inspector
