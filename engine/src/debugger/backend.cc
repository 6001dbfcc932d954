// The back end's lifecycle: its private global and scripts (made at the first session, so that
// a process nobody debugs pays nothing), the contexts the embedder reports, sessions and the
// calls into the scripts.
#include "debugger/backend.h"

#include <js/Array.h>
#include <js/CompilationAndEvaluation.h>
#include <js/Debug.h>
#include <js/Exception.h>
#include <js/SourceText.h>
#include <js/Wrapper.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "debugger/coverage.h"
#include "debugger/sampler.h"

namespace v8 {
namespace internal {
namespace debugger {

namespace {

// Runs the debugger's scripts in a global of their own and carries events and messages between
// them and the embedder. Contexts, exceptions, console calls and session messages go in through
// Backend::CallBackend, which calls a named method of one script object; replies leave through a
// Session's channel. Adding the first session makes that object, and contexts reported earlier are
// only recorded until then and announced once it exists. The event methods enter the private realm
// and set aside any pending exception before calling, so the debuggee finds its own state
// unchanged. Sessions must go before their Backend, and the Backend before the isolate's debugger
// state.
const JSClassOps kDebuggerGlobalOps = {
    nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, JS_GlobalObjectTraceHook};
const JSClass kDebuggerGlobalClass = {
    "InspectorBackendGlobal", JSCLASS_GLOBAL_FLAGS, &kDebuggerGlobalOps, nullptr, nullptr, nullptr};

// What a failed call into the scripts left pending: a bug of the back end, worth a line on
// standard error, never the debuggee's business.
void ReportFailure(JSContext* cx, const char* what) {
  JS::ExceptionStack stack(cx);
  // A failure may leave no exception to take, as when execution was terminated, and then there is
  // nothing to print.
  if (!JS::StealPendingExceptionStack(cx, &stack)) {
    JS_ClearPendingException(cx);
    return;
  }
  JS::ErrorReportBuilder report(cx);
  // NoSideEffects keeps the report from running script, such as a toString or a getter on the
  // thrown value.
  if (report.init(cx, stack, JS::ErrorReportBuilder::NoSideEffects) && report.toStringResult()) {
    fprintf(stderr, "inspector back end: %s: %s\n", what, report.toStringResult().c_str());
  }
  // Building the report can itself fail and leave a new exception pending.
  JS_ClearPendingException(cx);
}

// Frames a console message records (V8 records as many; most frontends show the top one).
constexpr int kConsoleStackFrames = 10;

void IdleTrampoline(void* data) {
  static_cast<Backend*>(data)->RunIdleCall();
}

}  // namespace

// ----- Per-isolate state -----

void EnvironmentPreparer::invoke(JS::HandleObject global, Closure& closure) {
  JSAutoRealm realm(cx_, global);
  if (!closure(cx_)) ReportFailure(cx_, "hook");
}

// Creates the state on first use, so the result is never null. The engine keeps a pointer to the
// preparer inside it, so the state must stay at one address.
DebuggerState* StateOf(IsolateImpl* isolate) {
  if (isolate->debugger == nullptr) {
    isolate->debugger = new DebuggerState(isolate->cx);
    js::SetScriptEnvironmentPreparer(isolate->cx, &isolate->debugger->preparer);
  }
  return isolate->debugger;
}

void DisposeDebuggerState(IsolateImpl* isolate) {
  // Read directly and not through StateOf, which would create a state only to delete it.
  DebuggerState* state = isolate->debugger;
  if (state == nullptr) return;
  delete state->coverage;
  state->coverage = nullptr;
  // A Backend still alive would later write through StateOf in its destructor, after its isolate
  // had gone.
  if (state->backend != nullptr) {
    FatalError("v8::zelk_ext::DebuggerBackend", "the back end outlived its isolate");
  }
  isolate->debugger = nullptr;
  delete state;
}

// The class is private to this file, so its address marks the globals NewDebuggerGlobal makes.
bool IsDebuggerGlobal(JSObject* global) {
  return JS::GetClass(global) == &kDebuggerGlobalClass;
}

JSObject* NewDebuggerGlobal(JSContext* cx) {
  // Default options give the global a compartment of its own. Debugger refuses debuggees from its
  // own compartment, so this global cannot join the one the contexts share.
  JS::RealmOptions options;
  JS::RootedObject global(cx, JS_NewGlobalObject(cx, &kDebuggerGlobalClass, BackendPrincipals(),
                                                 JS::DontFireOnNewGlobalHook, options));
  if (!global) return nullptr;
  JSAutoRealm realm(cx, global);
  if (!JS::InitRealmStandardClasses(cx) || !JS_DefineDebuggerObject(cx, global)) return nullptr;
  return global;
}

// ----- Text -----

std::u16string CopyChars(JSContext* cx, JSString* str) {
  std::u16string text(JS::GetStringLength(str), u'\0');
  if (!text.empty() &&
      !JS_CopyStringChars(cx, mozilla::Range<char16_t>(&text[0], text.size()), str)) {
    return std::u16string();
  }
  return text;
}

JSString* NewString16(JSContext* cx, const std::u16string& text) {
  return JS_NewUCStringCopyN(cx, text.data(), text.size());
}

// Makes each text and roots it in its slot, from `first` on, before the next is made (making
// one may collect); false, with the exception cleared, when one cannot be made.
template <size_t N>
bool SetTexts(JSContext* cx, JS::RootedValueArray<N>* slots, size_t first,
              std::initializer_list<const std::u16string*> texts) {
  // With first = 2 and three texts, slots 2, 3 and 4 are filled in order. After a failure the
  // earlier slots stay set, so callers drop the whole array.
  for (const std::u16string* text : texts) {
    JSString* made = NewString16(cx, *text);
    if (made == nullptr) {
      JS_ClearPendingException(cx);
      return false;
    }
    (*slots)[first++].setString(made);
  }
  return true;
}

// Each byte is widened to one unit without decoding, so the input has to be ASCII: a UTF-8
// sequence of two bytes would become two wrong units.
std::u16string AsciiToU16(const std::string& text) {
  return std::u16string(text.begin(), text.end());
}

void AppendJsonString(std::string* out, const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  out->push_back('"');
  // Reading the bytes as unsigned sends those of 0x80 and above to the default case, where they
  // are copied as they are; as signed values they would be negative and pass for control
  // characters.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out->append("\\\"");
        break;
      case '\\':
        out->append("\\\\");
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
        if (c < 0x20) {
          out->append("\\u00");
          out->push_back(kHex[c >> 4]);
          out->push_back(kHex[c & 15]);
        } else {
          out->push_back(static_cast<char>(c));
        }
    }
  }
  out->push_back('"');
}

// ----- Backend -----

namespace {

// Isolates (workers' too) have back ends of their own, numbered in the order they are made.
std::string NewIsolateId() {
  static std::atomic<unsigned> last{0};
  return std::to_string(getpid()) + "." + std::to_string(++last);
}

}  // namespace

Backend::Backend(IsolateImpl* isolate, zelk_ext::DebuggerClient* client)
    : isolate_(isolate),
      client_(client),
      isolate_id_(NewIsolateId()),
      global_(isolate->cx),
      backend_(isolate->cx) {
  StateOf(isolate)->backend = this;
}

Backend::~Backend() {
  // A Session keeps a plain pointer to its Backend and calls SessionGone through it when
  // destroyed, so none may remain.
  if (!sessions_.empty()) FatalError("v8::zelk_ext::DebuggerBackend", "a session outlived it");
  sampler_.reset();
  kept_scripts_.clear();
  contexts_.clear();
  StateOf(isolate_)->backend = nullptr;
}

// Returns true once the scripts are running. A failure is remembered and not retried: backend_
// stays null, sessions can still be made, and calls into the scripts do nothing.
bool Backend::EnsureScripts() {
  if (backend_) return true;
  if (scripts_failed_) return false;
  JSContext* cx = isolate_->cx;
  JS::RootedObject global(cx, NewDebuggerGlobal(cx));
  if (!global) {
    ReportFailure(cx, "global");
    scripts_failed_ = true;
    return false;
  }
  JSAutoRealm realm(cx, global);
  JS::RootedValue result(cx);
  // The natives come first because the scripts run as they are evaluated and may use them at once.
  if (!DefineHostNatives(cx, global)) {
    ReportFailure(cx, "natives");
    scripts_failed_ = true;
    return false;
  }
  // The scripts share one global and run in table order, so a script can use at load time only
  // what earlier ones have defined.
  for (size_t i = 0; i < kBackendScriptCount; i++) {
    const EmbeddedScript& script = kBackendScripts[i];
    std::string name = std::string("zelk:inspector/") + script.name;
    JS::CompileOptions options(cx);
    options.setFileAndLine(name.c_str(), 1);
    JS::SourceText<mozilla::Utf8Unit> text;
    if (!text.init(cx, script.source, script.length, JS::SourceOwnership::Borrowed) ||
        !JS::Evaluate(cx, options, text, &result)) {
      ReportFailure(cx, script.name);
      scripts_failed_ = true;
      return false;
    }
  }
  // Evaluating the bare name also finds a top-level const or let, which a property lookup on the
  // global object would miss.
  const char kEntry[] = "backend";
  JS::CompileOptions options(cx);
  options.setFileAndLine("zelk:inspector/entry", 1);
  JS::SourceText<mozilla::Utf8Unit> text;
  if (!text.init(cx, kEntry, sizeof kEntry - 1, JS::SourceOwnership::Borrowed) ||
      !JS::Evaluate(cx, options, text, &result) || !result.isObject()) {
    ReportFailure(cx, "entry");
    scripts_failed_ = true;
    return false;
  }
  // Both members are set only after everything has succeeded, so a non-null global_ tells
  // Session::Dispatch that the scripts are ready. AnnounceContext below needs backend_ as well.
  global_ = global;
  backend_ = &result.toObject();
  ForgetDeadContexts();
  for (const auto& record : contexts_) AnnounceContext(*record);
  return true;
}

// The caller must already be in the realm of global_, with the arguments wrapped for it. On false
// no exception is left pending: ReportFailure has printed and cleared it.
bool Backend::CallBackend(const char* name, const JS::HandleValueArray& args,
                          JS::MutableHandleValue result) {
  JSContext* cx = isolate_->cx;
  JS::RootedObject backend(cx, backend_);
  if (!backend) return false;
  if (!JS_CallFunctionName(cx, backend, name, args, result)) {
    ReportFailure(cx, name);
    return false;
  }
  return true;
}

bool Backend::CallBackend(const char* name, const JS::HandleValueArray& args) {
  JS::RootedValue ignored(isolate_->cx);
  return CallBackend(name, args, &ignored);
}

// A weak handle keeps its slot after the context dies (empty until the collector's callbacks
// have run, undefined after), so IsEmpty() alone does not tell a dead context.
Local<Context> Backend::ContextOf(const ContextRecord& record) {
  if (record.context.IsEmpty()) return Local<Context>();
  Local<Context> context = record.context.Get(ToApi(isolate_));
  return !context.IsEmpty() && ToJS(context).isObject() ? context : Local<Context>();
}

bool Backend::IsLive(const ContextRecord& record) {
  // A scope of its own stops loops over the records from piling up handles.
  HandleScope scope(ToApi(isolate_));
  return !ContextOf(record).IsEmpty();
}

void Backend::ForgetDeadContexts() {
  for (auto it = contexts_.begin(); it != contexts_.end();) {
    if (!IsLive(**it)) {
      it = contexts_.erase(it);
    } else {
      ++it;
    }
  }
}

// Empty both for an unknown id and for a context that has died. Like ContextOf, it needs the
// caller's HandleScope.
Local<Context> Backend::LiveContext(int id) {
  for (const auto& record : contexts_) {
    if (record->id == id) return ContextOf(*record);
  }
  return Local<Context>();
}

// Returns 0 when no live record matches, which callers take to mean an unknown context.
int Backend::ContextIdOfGlobal(JSObject* global) {
  // The proxy in front of a global (what other compartments see of a vm context's) stands for
  // it. Only the live argument is read: a record's context may be dying.
  if (global != nullptr && js::IsProxy(global)) {
    JSObject* target = js::GetProxyTargetObject(global);
    if (target != nullptr && JS_IsGlobalObject(target) && GlobalProxyOf(target) == global) {
      global = target;
    }
  }
  // Rooted across the scope's opening, which may collect (and move it).
  JS::RootedObject target(isolate_->cx, global);
  HandleScope scope(ToApi(isolate_));
  for (const auto& record : contexts_) {
    Local<Context> context = ContextOf(*record);
    if (!context.IsEmpty() && GlobalOf(context) == target) return record->id;
  }
  return 0;
}

int Backend::DefaultContextId(int group) {
  HandleScope scope(ToApi(isolate_));
  Local<Context> context = client_->DefaultContext(group);
  if (!context.IsEmpty()) {
    int id = ContextIdOfGlobal(GlobalOf(context));
    // The client may name a context that was never reported here. Its id is then 0, and the first
    // live context of the group is used instead.
    if (id != 0) return id;
  }
  for (const auto& record : contexts_) {
    if (record->group == group && IsLive(*record)) return record->id;
  }
  return 0;
}

bool Backend::AnnounceContext(const ContextRecord& record) {
  JSContext* cx = isolate_->cx;
  // Slots are the id, the group, then the name, origin and auxiliary data. The scripts read them
  // by position.
  JS::RootedValueArray<5> args(cx);
  args[0].setInt32(record.id);
  args[1].setInt32(record.group);
  if (!SetTexts(cx, &args, 2, {&record.name, &record.origin, &record.aux_data})) return false;
  return CallBackend("contextCreated", args);
}

void Backend::ContextCreated(Local<Context> context, int context_group_id,
                             const std::u16string& name, const std::u16string& origin,
                             const std::u16string& aux_data) {
  // Pruning at each new context keeps records of collected ones from piling up when the embedder
  // does not report their end.
  ForgetDeadContexts();
  auto record = std::make_unique<ContextRecord>();
  record->id = next_context_id_++;
  record->group = context_group_id;
  record->context.Reset(ToApi(isolate_), context);
  // A strong handle would keep the context alive for as long as its record.
  record->context.SetWeak();
  record->name = name;
  record->origin = origin;
  record->aux_data = aux_data;
  contexts_.push_back(std::move(record));
  // Before the first session the record is enough, since EnsureScripts announces the whole list
  // later.
  if (!backend_) return;
  JSAutoRealm realm(isolate_->cx, global_);
  // The event may arrive while the debuggee has an exception pending. Without saving it, the call
  // would start with that exception set, and a failure would clear it.
  JS::AutoSaveExceptionState saved(isolate_->cx);
  AnnounceContext(*contexts_.back());
}

void Backend::ContextDestroyed(Local<Context> context) {
  for (auto it = contexts_.begin(); it != contexts_.end(); ++it) {
    if ((*it)->context.IsEmpty() || (*it)->context != context) continue;
    // The id is copied because erasing destroys the record. The erase comes before the call, so
    // scripts that ask for this context while handling the event no longer find it.
    int id = (*it)->id;
    contexts_.erase(it);
    if (backend_) {
      JSAutoRealm realm(isolate_->cx, global_);
      JS::AutoSaveExceptionState saved(isolate_->cx);
      JS::RootedValueArray<1> args(isolate_->cx);
      args[0].setInt32(id);
      CallBackend("contextDestroyed", args);
    }
    return;
  }
}

// The caller owns the session; the Backend keeps only a plain pointer, which SessionGone removes.
std::unique_ptr<zelk_ext::DebuggerSession> Backend::Connect(int context_group_id,
                                                            zelk_ext::DebuggerChannel* channel) {
  return std::unique_ptr<zelk_ext::DebuggerSession>(new Session(this, context_group_id, channel));
}

int Backend::AddSession(Session* session) {
  int id = next_session_id_++;
  // Registered before the scripts are called, so FindSession already knows the session if they
  // look it up during connect.
  sessions_[id] = session;
  if (!EnsureScripts()) return id;
  JSContext* cx = isolate_->cx;
  JSAutoRealm realm(cx, global_);
  JS::AutoSaveExceptionState saved(cx);
  JS::RootedValueArray<2> args(cx);
  args[0].setInt32(id);
  args[1].setInt32(session->group());
  CallBackend("connect", args);
  return id;
}

void Backend::SessionGone(Session* session) {
  // Removed before disconnect is sent, so the scripts can no longer reach a session that is being
  // destroyed.
  sessions_.erase(session->id());
  // Done before the early return, so a session that ends while reporting gives back its share of
  // console_sessions_.
  SetConsoleReporting(session->id(), false);
  if (!backend_) return;
  JSContext* cx = isolate_->cx;
  JSAutoRealm realm(cx, global_);
  JS::AutoSaveExceptionState saved(cx);
  JS::RootedValueArray<1> args(cx);
  args[0].setInt32(session->id());
  CallBackend("disconnect", args);
}

Session* Backend::FindSession(int id) {
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second;
}

// console_sessions_ counts the sessions that want console calls, and repeated requests change
// nothing: on for session 1 twice and for session 2 once gives 2.
void Backend::SetConsoleReporting(int session_id, bool on) {
  bool& current = console_by_session_[session_id];
  if (current == on) return;
  current = on;
  console_sessions_ += on ? 1 : -1;
  // The erase comes last because current refers to the entry being removed.
  if (!on) console_by_session_.erase(session_id);
}

CpuSampler* Backend::sampler() {
  if (!sampler_) sampler_.reset(new CpuSampler(isolate_));
  return sampler_.get();
}

// The persistent handle keeps the script alive; a second call with the same id releases the
// earlier script.
void Backend::KeepScript(int id, Local<Script> script) {
  kept_scripts_[id].Reset(ToApi(isolate_), script);
}

void Backend::RequestIdleCall() {
  // Requests made while one is outstanding are merged, so the client has at most one idle callback
  // to run.
  if (idle_call_pending_) return;
  idle_call_pending_ = true;
  client_->CallWhenIdle(IdleTrampoline, this);
}

void Backend::RunIdleCall() {
  // Cleared before the scripts run, so their idle work can ask for another turn.
  idle_call_pending_ = false;
  if (!backend_) return;
  JSContext* cx = isolate_->cx;
  JSAutoRealm realm(cx, global_);
  JS::AutoSaveExceptionState saved(cx);
  CallBackend("idle", JS::HandleValueArray::empty());
}

unsigned Backend::ExceptionThrown(Local<Context> context, const std::u16string& message,
                                  Local<Value> exception, const std::u16string& detailed_message,
                                  const std::u16string& url, unsigned line_number,
                                  unsigned column_number,
                                  const std::vector<zelk_ext::DebuggerStackFrame>& stack,
                                  int script_id) {
  // Nobody listens before the first session: the id is all there is to give.
  if (!backend_) return ++exceptions_without_sessions_;
  JSContext* cx = isolate_->cx;
  // An exception without a context is passed on with context id 0.
  int context_id = context.IsEmpty() ? 0 : ContextIdOfGlobal(GlobalOf(context));
  JS::RootedValue value(cx, ToJS(exception));
  JSAutoRealm realm(cx, global_);
  JS::AutoSaveExceptionState saved(cx);
  // Slots: context id, value, message, detailed message, URL, line, column, frames, script id.
  // Hence the texts start at 2 and the frames go in 7.
  JS::RootedValueArray<9> args(cx);
  // Each made value is rooted in its slot before the next is made: making one may collect.
  if (!SetTexts(cx, &args, 2, {&message, &detailed_message, &url})) return 0;
  JSObject* frames = FramesArray(cx, stack);
  if (frames == nullptr) {
    JS_ClearPendingException(cx);
    return 0;
  }
  args[7].setObject(*frames);
  // The thrown value belongs to the debuggee's compartment and must be wrapped before the back
  // end's realm may hold it.
  if (!JS_WrapValue(cx, &value)) {
    JS_ClearPendingException(cx);
    return 0;
  }
  args[0].setInt32(context_id);
  args[1].set(value);
  // An unsigned line or column may exceed the int32 range, which setNumber handles by storing a
  // double.
  args[5].setNumber(line_number);
  args[6].setNumber(column_number);
  args[8].setInt32(script_id);
  JS::RootedValue id(cx);
  // The scripts assign the id; 0 tells the embedder that none was given.
  if (!CallBackend("exceptionThrown", args, &id) || !id.isNumber()) return 0;
  return static_cast<unsigned>(id.toNumber());
}

void Backend::ConsoleCalled(JS::HandleObject caller, const char* type,
                            JS::HandleValueVector values) {
  if (!backend_) return;
  JSContext* cx = isolate_->cx;
  int context_id = ContextIdOfGlobal(caller);
  // A call from a global that was never reported has no context to show it under, so it is
  // dropped.
  if (context_id == 0) return;
  JSAutoRealm realm(cx, global_);
  JS::AutoSaveExceptionState saved(cx);
  JS::RootedObject frames(cx, CurrentFramesArray(isolate_, caller, kConsoleStackFrames));
  // The arguments are wrapped in a copy, leaving the caller's own vector holding the original
  // values.
  JS::RootedValueVector wrapped(cx);
  if (!frames || !wrapped.appendAll(values)) {
    JS_ClearPendingException(cx);
    return;
  }
  for (size_t i = 0; i < wrapped.length(); i++) {
    if (!JS_WrapValue(cx, wrapped[i])) {
      JS_ClearPendingException(cx);
      return;
    }
  }
  JS::RootedObject list(cx, JS::NewArrayObject(cx, wrapped));
  // The string is made last: it is held by a plain pointer until it reaches its slot, so nothing
  // that can collect may come between.
  JSString* type_string = list ? JS_NewStringCopyZ(cx, type) : nullptr;
  if (type_string == nullptr) {
    JS_ClearPendingException(cx);
    return;
  }
  JS::RootedValueArray<4> call(cx);
  call[0].setInt32(context_id);
  call[1].setString(type_string);
  call[2].setObject(*list);
  call[3].setObject(*frames);
  CallBackend("consoleCalled", call);
}

// ----- Session -----

Session::Session(Backend* backend, int group, zelk_ext::DebuggerChannel* channel)
    : backend_(backend), group_(group), channel_(channel) {
  // Runs after the members are set, because connecting reads the group and the scripts may already
  // send something through the channel.
  id_ = backend_->AddSession(this);
}

Session::~Session() {
  backend_->SessionGone(this);
}

// Callers must have entered the back end's realm and saved any exception. The string arrives
// unrooted, so nothing may allocate before it is in args.
void Session::DispatchString(JSString* text) {
  JSContext* cx = backend_->isolate()->cx;
  JS::RootedValueArray<2> args(cx);
  args[0].setInt32(id_);
  args[1].setString(text);
  backend_->CallBackend("dispatch", args);
}

void Session::Dispatch(const uint16_t* text, size_t length) {
  JSContext* cx = backend_->isolate()->cx;
  // No global means the scripts never started, so the message is dropped without a response.
  if (!backend_->global()) return;
  HandleScope scope(ToApi(backend_->isolate()));
  JSAutoRealm realm(cx, backend_->global());
  // A message may come while script has an exception in flight (from an interrupt).
  JS::AutoSaveExceptionState saved(cx);
  JSString* str = JS_NewUCStringCopyN(cx, reinterpret_cast<const char16_t*>(text), length);
  if (str == nullptr) {
    JS_ClearPendingException(cx);
    return;
  }
  DispatchString(str);
}

void Session::DispatchUtf8(const char* text, size_t length) {
  JSContext* cx = backend_->isolate()->cx;
  if (!backend_->global()) return;
  HandleScope scope(ToApi(backend_->isolate()));
  JSAutoRealm realm(cx, backend_->global());
  JS::AutoSaveExceptionState saved(cx);
  JSString* str = NewStringFromUtf8(cx, text, length);
  if (str == nullptr) {
    JS_ClearPendingException(cx);
    return;
  }
  DispatchString(str);
}

void Session::SchedulePauseOnNextStatement(const std::u16string& reason,
                                           const std::u16string& details) {
  JSContext* cx = backend_->isolate()->cx;
  // Without running scripts there is nothing to make the pause, and the request is dropped, not
  // kept for later.
  if (!backend_->global()) return;
  JSAutoRealm realm(cx, backend_->global());
  JS::AutoSaveExceptionState saved(cx);
  JS::RootedValueArray<3> args(cx);
  args[0].setInt32(id_);
  if (!SetTexts(cx, &args, 1, {&reason, &details})) return;
  backend_->CallBackend("schedulePause", args);
}

// The length is in UTF-16 units, not bytes. The channel gets a pointer into text, so it must copy
// whatever it needs after the call.
void Session::SendResponse(int call_id, const std::u16string& text) {
  channel_->SendResponse(call_id, reinterpret_cast<const uint16_t*>(text.data()), text.size());
}

void Session::SendNotification(const std::u16string& text) {
  channel_->SendNotification(reinterpret_cast<const uint16_t*>(text.data()), text.size());
}

}  // namespace debugger

namespace {

// The principals of the back end's global, told apart from the application's so that stacks
// captured while the back end runs debuggee code (an evaluation, a console call from one, a
// getter it reads) show the application's frames only, as V8's inspector does.
class InspectorPrincipals final : public JSPrincipals {
 public:
  // Held for the whole process, so the count never reaches 0 and nothing destroys it.
  InspectorPrincipals() { refcount = 1; }
  bool write(JSContext* cx, JSStructuredCloneWriter* writer) override { return false; }
  bool isSystemOrAddonPrincipal() override { return true; }
};

}  // namespace

// A single instance serves the whole process, because SeesFrameOf tells the back end's frames by
// comparing pointers.
JSPrincipals* BackendPrincipals() {
  static InspectorPrincipals* principals = new InspectorPrincipals;
  return principals;
}

// The stack readers pass no principals of their own, so the realm that reads decides: the back
// end's own errors keep its frames for its reports.
bool SeesFrameOf(JSPrincipals* reader, JSPrincipals* frame) {
  JSPrincipals* backend = BackendPrincipals();
  if (frame != backend || reader == backend) return true;
  IsolateImpl* isolate = CurrentIsolate();
  JS::Realm* realm = isolate ? JS::GetCurrentRealmOrNull(isolate->cx) : nullptr;
  return realm != nullptr && JS::GetRealmPrincipals(realm) == backend;
}

}  // namespace internal

namespace zelk_ext {

double DebuggerClient::CurrentTimeMS() {
  using std::chrono::duration_cast;
  using std::chrono::microseconds;
  using std::chrono::system_clock;
  // Dividing microseconds by 1000.0 keeps the fraction: 1500 microseconds become 1.5 ms.
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() / 1000.0;
}

// The caller owns the result and must destroy it before the isolate's debugger state is disposed
// of. The client is held by plain pointer, so it has to outlive the back end.
std::unique_ptr<DebuggerBackend> DebuggerBackend::Create(Isolate* isolate, DebuggerClient* client) {
  return std::unique_ptr<DebuggerBackend>(
      new internal::debugger::Backend(internal::Impl(isolate), client));
}

}  // namespace zelk_ext
}  // namespace v8
