// The inspector back end: the contexts embedders report, protocol sessions and the dispatch of
// their messages to the domains the back end serves.
//
// A session reads each request's "id" and "method" with the engine's JSON parser (in the
// isolate's anchor realm, where no script runs) and looks the method up in the table of
// served methods; every other method of the engine's domains is answered -32601.
#include <js/Array.h>
#include <js/JSON.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "api_internal.h"
#include "v8-inspector.h"

namespace v8_inspector {

namespace {

using v8::internal::IsolateImpl;

typedef std::basic_string<uint16_t> String16;

// ----- Text -----

class StringBuffer8 : public StringBuffer {
 public:
  explicit StringBuffer8(std::string text)
      : text_(std::move(text)),
        view_(reinterpret_cast<const uint8_t*>(text_.data()), text_.size()) {}
  const StringView& string() override { return view_; }

 private:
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

String16 ToString16(const StringView& view) {
  if (!view.is8Bit()) return String16(view.characters16(), view.length());
  String16 text(view.length(), 0);
  for (size_t i = 0; i < view.length(); i++) text[i] = view.characters8()[i];
  return text;
}

StringView ViewOf(const String16& text) {
  return StringView(text.data(), text.size());
}

// Appends `text` as a JSON string in pure ASCII, so that the message fits an 8-bit buffer.
void AppendQuoted(std::string* out, const String16& text) {
  static const char kHex[] = "0123456789ABCDEF";
  out->push_back('"');
  for (uint16_t c : text) {
    switch (c) {
      case '"':
        out->append("\\\"");
        break;
      case '\\':
        out->append("\\\\");
        break;
      case '\b':
        out->append("\\b");
        break;
      case '\f':
        out->append("\\f");
        break;
      case '\n':
        out->append("\\n");
        break;
      case '\r':
        out->append("\\r");
        break;
      case '\t':
        out->append("\\t");
        break;
      default:
        if (c >= 32 && c <= 126) {
          out->push_back(static_cast<char>(c));
        } else {
          out->append("\\u");
          for (int shift = 12; shift >= 0; shift -= 4) out->push_back(kHex[(c >> shift) & 15]);
        }
    }
  }
  out->push_back('"');
}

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
  String16 script_id;
  int line = 0;
  int column = 0;
};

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

  std::unique_ptr<V8StackTrace> clone() override {
    return std::unique_ptr<V8StackTrace>(new StackTraceImpl(frames_));
  }

 private:
  StringView Top(String16 Frame::*field) const {
    if (frames_.empty()) return StringView();
    return ViewOf(frames_[0].*field);
  }
  static void AppendAscii(String16* text, const char* ascii) {
    while (*ascii != '\0') text->push_back(static_cast<uint8_t>(*ascii++));
  }

  std::vector<Frame> frames_;
};

// ----- Sessions -----

class InspectorImpl;

// What a served method gives back: the result object's JSON text, or an error.
struct Response {
  static Response Result(std::string json) { return Response{std::move(json), 0, String16()}; }
  static Response Error(int code, String16 message) {
    return Response{std::string(), code, std::move(message)};
  }
  std::string result;
  int code;
  String16 message;
};

class SessionImpl;
typedef Response (*MethodHandler)(SessionImpl* session, JSContext* cx, JS::HandleValue params);

class SessionImpl : public V8InspectorSession {
 public:
  SessionImpl(InspectorImpl* inspector, int context_group_id, V8Inspector::Channel* channel);
  ~SessionImpl() override;

  void dispatchProtocolMessage(const StringView& message) override;
  void schedulePauseOnNextStatement(const StringView& break_reason,
                                    const StringView& break_details) override;

  InspectorImpl* inspector() const { return inspector_; }
  int context_group_id() const { return context_group_id_; }

 private:
  void Dispatch(JSContext* cx, JS::HandleValue message);
  // Errors about the message itself go out as notifications: there is no id to answer.
  void SendMessageError(int code, const char* message);
  void SendResponse(int id, const Response& response);

  InspectorImpl* const inspector_;
  const int context_group_id_;
  V8Inspector::Channel* const channel_;
};

struct ContextRecord {
  // Weak: a context reported here still dies with its last reference, and is forgotten then.
  v8::Global<v8::Context> context;
  int group = 0;
  String16 name;
  String16 origin;
  String16 aux_data;
};

class InspectorImpl : public V8Inspector {
 public:
  InspectorImpl(v8::Isolate* isolate, V8InspectorClient* client)
      : isolate_(isolate), client_(client) {}
  ~InspectorImpl() override { CheckNoSessions(); }

  void contextCreated(const V8ContextInfo& info) override {
    ForgetDeadContexts();
    ContextRecord record;
    record.context.Reset(isolate_, info.context);
    record.context.SetWeak();
    record.group = info.contextGroupId;
    record.name = ToString16(info.humanReadableName);
    record.origin = ToString16(info.origin);
    record.aux_data = ToString16(info.auxData);
    contexts_.push_back(std::move(record));
  }

  void contextDestroyed(v8::Local<v8::Context> context) override {
    contexts_.erase(std::remove_if(contexts_.begin(), contexts_.end(),
                                   [&](const ContextRecord& record) {
                                     return record.context.IsEmpty() || record.context == context;
                                   }),
                    contexts_.end());
  }

  std::unique_ptr<V8InspectorSession> connect(int context_group_id, Channel* channel,
                                              const StringView& state) override {
    auto* session = new SessionImpl(this, context_group_id, channel);
    sessions_.push_back(session);
    return std::unique_ptr<V8InspectorSession>(session);
  }

  unsigned exceptionThrown(v8::Local<v8::Context> context, const StringView& message,
                           v8::Local<v8::Value> exception, const StringView& detailed_message,
                           const StringView& url, unsigned line_number, unsigned column_number,
                           std::unique_ptr<V8StackTrace> stack_trace, int script_id) override {
    // No domain of this back end reports exceptions yet: the id is all there is to give.
    return ++last_exception_id_;
  }

  // Asynchronous stacks are built only while a frontend asks for them, and no domain served
  // here asks yet: the tasks need no bookkeeping.
  void asyncTaskScheduled(const StringView& name, void* task, bool recurring) override {}
  void asyncTaskCanceled(void* task) override {}
  void asyncTaskStarted(void* task) override {}
  void asyncTaskFinished(void* task) override {}
  void allAsyncTasksCanceled() override {}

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

  void SessionGone(SessionImpl* session) {
    sessions_.erase(std::remove(sessions_.begin(), sessions_.end(), session), sessions_.end());
  }

  v8::Isolate* isolate() const { return isolate_; }
  V8InspectorClient* client() const { return client_; }

 private:
  // Sessions hold a pointer to the back end, so none may outlive it.
  void CheckNoSessions() {
    if (!sessions_.empty())
      v8::internal::FatalError("V8Inspector", "a session outlived its inspector");
  }
  void ForgetDeadContexts() {
    contexts_.erase(
        std::remove_if(contexts_.begin(), contexts_.end(),
                       [](const ContextRecord& record) { return record.context.IsEmpty(); }),
        contexts_.end());
  }

  v8::Isolate* const isolate_;
  V8InspectorClient* const client_;
  std::vector<ContextRecord> contexts_;
  std::vector<SessionImpl*> sessions_;
  unsigned last_exception_id_ = 0;
};

// ----- Served methods -----

// The domains served, with the protocol version their description gives.
const char kServedDomains[] =
    "{\"domains\":[{\"name\":\"Runtime\",\"version\":\"1.3\"},"
    "{\"name\":\"Schema\",\"version\":\"1.3\"}]}";

Response RuntimeEnable(SessionImpl* session, JSContext* cx, JS::HandleValue params) {
  return Response::Result("{}");
}

Response RuntimeRunIfWaitingForDebugger(SessionImpl* session, JSContext* cx,
                                        JS::HandleValue params) {
  session->inspector()->client()->runIfWaitingForDebugger(session->context_group_id());
  return Response::Result("{}");
}

Response SchemaGetDomains(SessionImpl* session, JSContext* cx, JS::HandleValue params) {
  return Response::Result(kServedDomains);
}

struct ServedMethod {
  const char* name;
  MethodHandler handler;
};

const ServedMethod kServedMethods[] = {
    {"Runtime.enable", RuntimeEnable},
    {"Runtime.runIfWaitingForDebugger", RuntimeRunIfWaitingForDebugger},
    {"Schema.getDomains", SchemaGetDomains},
};

MethodHandler FindMethod(const String16& name) {
  for (const ServedMethod& method : kServedMethods) {
    const size_t length = strlen(method.name);
    if (length == name.size() && std::equal(name.begin(), name.end(), method.name)) {
      return method.handler;
    }
  }
  return nullptr;
}

const char* const kEngineDomains[] = {"Console",  "Debugger", "HeapProfiler",
                                      "Profiler", "Runtime",  "Schema"};

// ----- Message reading -----

JSString* NewString(JSContext* cx, const StringView& view) {
  if (view.is8Bit()) {
    return JS_NewStringCopyN(cx, reinterpret_cast<const char*>(view.characters8()), view.length());
  }
  return JS_NewUCStringCopyN(cx, reinterpret_cast<const char16_t*>(view.characters16()),
                             view.length());
}

bool CopyString(JSContext* cx, JSString* str, String16* out) {
  out->assign(JS::GetStringLength(str), 0);
  if (out->empty()) return true;
  return JS_CopyStringChars(
      cx, mozilla::Range<char16_t>(reinterpret_cast<char16_t*>(&(*out)[0]), out->size()), str);
}

// The message's integer "id", when it has one.
bool ReadId(JSContext* cx, JS::HandleObject message, int* id) {
  JS::RootedValue value(cx);
  if (!JS_GetProperty(cx, message, "id", &value)) return false;
  if (value.isInt32()) {
    *id = value.toInt32();
    return true;
  }
  if (!value.isDouble()) return false;
  const double d = value.toDouble();
  if (!(d >= INT32_MIN && d <= INT32_MAX) || d != static_cast<double>(static_cast<int>(d))) {
    return false;
  }
  *id = static_cast<int>(d);
  return true;
}

SessionImpl::SessionImpl(InspectorImpl* inspector, int context_group_id,
                         V8Inspector::Channel* channel)
    : inspector_(inspector), context_group_id_(context_group_id), channel_(channel) {}

SessionImpl::~SessionImpl() {
  inspector_->SessionGone(this);
}

void SessionImpl::schedulePauseOnNextStatement(const StringView& break_reason,
                                               const StringView& break_details) {
  // A session pauses only once its debugger is enabled, which no domain served here can do:
  // nothing is scheduled.
}

void SessionImpl::dispatchProtocolMessage(const StringView& message) {
  IsolateImpl* isolate = v8::internal::Impl(inspector_->isolate());
  JSContext* cx = isolate->cx;
  v8::internal::RealmScope realm(cx, isolate->anchor_global.get());
  // A message may arrive while script has an exception in flight (from an interrupt).
  JS::AutoSaveExceptionState saved(cx);
  JS::RootedString text(cx, NewString(cx, message));
  JS::RootedValue parsed(cx);
  if (!text || !JS_ParseJSON(cx, text, &parsed)) {
    JS_ClearPendingException(cx);
    return SendMessageError(-32700, "Message must be a valid JSON");
  }
  Dispatch(cx, parsed);
  JS_ClearPendingException(cx);
}

void SessionImpl::Dispatch(JSContext* cx, JS::HandleValue parsed) {
  bool is_array = false;
  if (!parsed.isObject() || !JS::IsArrayObject(cx, parsed, &is_array) || is_array) {
    return SendMessageError(-32600, "Message must be an object");
  }
  JS::RootedObject message(cx, &parsed.toObject());
  JS::RootedValue method_value(cx);
  String16 method;
  if (!JS_GetProperty(cx, message, "method", &method_value) || !method_value.isString() ||
      !CopyString(cx, method_value.toString(), &method)) {
    return SendMessageError(-32600, "Message must have string 'method' property");
  }
  int id;
  if (!ReadId(cx, message, &id)) {
    return SendMessageError(-32600, "Message must have integer 'id' property");
  }
  MethodHandler handler = FindMethod(method);
  if (handler == nullptr) {
    String16 text(1, '\'');
    text += method;
    for (const char* c = "' wasn't found"; *c != '\0'; c++)
      text.push_back(static_cast<uint8_t>(*c));
    return SendResponse(id, Response::Error(-32601, std::move(text)));
  }
  JS::RootedValue params(cx);
  if (!JS_GetProperty(cx, message, "params", &params)) params.setUndefined();
  SendResponse(id, handler(this, cx, params));
}

void SessionImpl::SendMessageError(int code, const char* message) {
  std::string text = "{\"error\":{\"code\":" + std::to_string(code) + ",\"message\":\"";
  text += message;
  text += "\"}}";
  channel_->sendNotification(std::unique_ptr<StringBuffer>(new StringBuffer8(std::move(text))));
}

void SessionImpl::SendResponse(int id, const Response& response) {
  std::string text;
  if (response.code != 0) {
    text = "{\"error\":{\"code\":" + std::to_string(response.code) + ",\"message\":";
    AppendQuoted(&text, response.message);
    text += "},\"id\":" + std::to_string(id) + "}";
  } else {
    text = "{\"id\":" + std::to_string(id) + ",\"result\":" + response.result + "}";
  }
  channel_->sendResponse(id, std::unique_ptr<StringBuffer>(new StringBuffer8(std::move(text))));
}

}  // namespace

std::unique_ptr<StringBuffer> StringBuffer::create(const StringView& view) {
  if (view.is8Bit()) {
    return std::unique_ptr<StringBuffer>(new StringBuffer8(
        std::string(reinterpret_cast<const char*>(view.characters8()), view.length())));
  }
  return std::unique_ptr<StringBuffer>(new StringBuffer16(ToString16(view)));
}

bool V8InspectorSession::canDispatchMethod(const StringView& method) {
  const String16 name = ToString16(method);
  for (const char* domain : kEngineDomains) {
    const size_t length = strlen(domain);
    if (name.size() > length && name[length] == '.' &&
        std::equal(name.begin(), name.begin() + length, domain)) {
      return true;
    }
  }
  return false;
}

std::unique_ptr<V8Inspector> V8Inspector::create(v8::Isolate* isolate, V8InspectorClient* client) {
  return std::unique_ptr<V8Inspector>(new InspectorImpl(isolate, client));
}

}  // namespace v8_inspector
