/*
 * Links the engine's inspector back end to the runtime. A frontend's message enters through a
 * session object, is matched by session id to its channel, and goes from there to the engine's
 * session or to the runtime's own dispatcher; replies leave through the channel's delegate. The
 * client also runs the nested loop that holds the main thread while script is paused, a frontend
 * is awaited or the IO side shuts down, with one flag for each reason. Session objects refer to
 * the client only weakly, so they may outlive it.
 */
#include "inspector/inspector_client.h"

#include "core/env-inl.h"
#include "core/util.h"
#include "inspector/agent.h"
#include "inspector/main_thread_interface.h"
#include "inspector/string_util.h"
#include "inspector/tracing_agent.h"
#include "start/platform.h"

namespace zelk {
namespace inspector {

using v8::Context;
using v8::HandleScope;
using v8::Isolate;
using v8::Local;
using v8::Message;
using v8::Object;
using v8::StackTrace;
using v8::Value;
using v8_inspector::StringBuffer;
using v8_inspector::StringView;

namespace {

// Contexts and sessions are all put in this one group, so each session sees each context reported
// here.
constexpr int kContextGroupId = 1;

// The result holds its own copy of the text, since the two-byte buffer ends with this function.
std::unique_ptr<StringBuffer> ToProtocolString(Isolate* isolate, Local<Value> value) {
  TwoByteValue buffer(isolate, value);
  return StringBuffer::create(StringView(*buffer, buffer.length()));
}

// Borrows the string's bytes, so the string must outlive the view. An 8-bit view is read as
// Latin-1, which matches UTF-8 only for ASCII, such as method names.
StringView Utf8View(const std::string& ascii) {
  return StringView(reinterpret_cast<const uint8_t*>(ascii.data()), ascii.size());
}

}  // namespace

// ----- ChannelImpl -----

ChannelImpl::ChannelImpl(Environment* env,
                         const std::unique_ptr<v8_inspector::V8Inspector>& inspector,
                         std::unique_ptr<InspectorSessionDelegate> delegate, bool prevent_shutdown)
    : delegate_(std::move(delegate)), prevent_shutdown_(prevent_shutdown) {
  session_ = inspector->connect(kContextGroupId, this, StringView());
  // The dispatcher must exist before the tracing agent is wired to it.
  protocol_dispatcher_.reset(new protocol::UberDispatcher(this));
  tracing_agent_.reset(new TracingAgent(env, !delegate_->SendsFromAnyThread()));
  tracing_agent_->Wire(protocol_dispatcher_.get());
}

// The delegate goes last, because the members released before it may still send through this
// channel.
ChannelImpl::~ChannelImpl() {
  tracing_agent_->disable();
  // The tracing agent's last events still reach the delegate.
  tracing_agent_.reset();
  protocol_dispatcher_.reset();
  session_.reset();
  delegate_.reset();
}

// Returns the method name, by which the client recognises the command that ends its wait for a
// frontend. A message without a readable command yields an empty name and is not dispatched.
std::string ChannelImpl::dispatchProtocolMessage(const StringView& message) {
  const std::string raw_message = protocol::StringUtil::StringViewToUtf8(message);
  std::string method;
  std::unique_ptr<protocol::DictionaryValue> parsed;
  if (!protocol_dispatcher_->getCommandName(raw_message, &method, &parsed)) return std::string();
  // The engine takes its own domains, such as Debugger.enable, in the original message form; the
  // rest goes to the runtime's dispatcher already parsed.
  if (v8_inspector::V8InspectorSession::canDispatchMethod(Utf8View(method))) {
    session_->dispatchProtocolMessage(message);
  } else {
    protocol_dispatcher_->dispatch(std::move(parsed));
  }
  return method;
}

// The same text serves as both reason and details; the local buffer keeps it alive for the two
// views.
void ChannelImpl::schedulePauseOnNextStatement(const std::string& reason) {
  std::unique_ptr<StringBuffer> buffer = Utf8ToStringView(reason);
  session_->schedulePauseOnNextStatement(buffer->string(), buffer->string());
}

// The call id is not needed here, as the serialized message already carries it.
void ChannelImpl::sendResponse(int call_id, std::unique_ptr<StringBuffer> message) {
  delegate_->SendMessageToFrontend(message->string());
}

void ChannelImpl::sendNotification(std::unique_ptr<StringBuffer> message) {
  delegate_->SendMessageToFrontend(message->string());
}

void ChannelImpl::sendProtocolResponse(int call_id,
                                       std::unique_ptr<protocol::Serializable> message) {
  SendMessageToFrontend(message->serialize());
}

void ChannelImpl::sendProtocolNotification(std::unique_ptr<protocol::Serializable> message) {
  SendMessageToFrontend(message->serialize());
}

// The converted text lives only until the end of this statement, so a delegate that sends later
// must keep a copy.
void ChannelImpl::SendMessageToFrontend(const std::string& utf8) {
  delegate_->SendMessageToFrontend(Utf8ToStringView(utf8)->string());
}

// ----- Timers -----

// A libuv timer calling the back end's callback.
class ZelkInspectorClient::InspectorTimer {
 public:
  InspectorTimer(uv_loop_t* loop, double interval_s, TimerCallback callback, void* data)
      : callback_(callback), data_(data) {
    uv_timer_init(loop, &timer_);
    // Seconds become whole milliseconds: 0.25 gives 250, used both for the first delay and for the
    // repeat.
    const int64_t interval_ms = static_cast<int64_t>(interval_s * 1000);
    uv_timer_start(&timer_, OnTimer, interval_ms, interval_ms);
  }
  // libuv keeps the address of timer_, so the object must not be copied.
  InspectorTimer(const InspectorTimer&) = delete;
  InspectorTimer& operator=(const InspectorTimer&) = delete;

  // Stops the timer; it frees itself once closed.
  void Stop() {
    uv_timer_stop(&timer_);
    // Closing is asynchronous and libuv uses the handle until the close callback, so only that
    // callback may free the object.
    uv_close(reinterpret_cast<uv_handle_t*>(&timer_), TimerClosedCb);
  }

 private:
  static void OnTimer(uv_timer_t* uvtimer) {
    InspectorTimer* timer = ContainerOf(&InspectorTimer::timer_, uvtimer);
    timer->callback_(timer->data_);
  }
  static void TimerClosedCb(uv_handle_t* uvtimer) {
    delete ContainerOf(&InspectorTimer::timer_, reinterpret_cast<uv_timer_t*>(uvtimer));
  }
  // Private, so that outside code cannot delete a timer directly and has to go through Stop.
  ~InspectorTimer() = default;

  uv_timer_t timer_;
  const TimerCallback callback_;
  void* const data_;
};

// Lets the timer map own timers in the usual way: destroying this handle stops the timer at once,
// while the timer's memory lasts until libuv has closed it.
class ZelkInspectorClient::InspectorTimerHandle {
 public:
  InspectorTimerHandle(uv_loop_t* loop, double interval_s, TimerCallback callback, void* data)
      : timer_(new InspectorTimer(loop, interval_s, callback, data)) {}
  ~InspectorTimerHandle() {
    CHECK_NOT_NULL(timer_);
    timer_->Stop();
  }
  InspectorTimerHandle(const InspectorTimerHandle&) = delete;
  InspectorTimerHandle& operator=(const InspectorTimerHandle&) = delete;

 private:
  InspectorTimer* const timer_;
};

// ----- ZelkInspectorClient -----

ZelkInspectorClient::ZelkInspectorClient(Environment* env) : env_(env) {
  // The back end must exist before contextCreated below reports the main context to it.
  client_ = v8_inspector::V8Inspector::create(env->isolate(), this);
  ContextInfo info(GetHumanReadableProcessName());
  info.is_default = true;
  contextCreated(env->context(), info);
}

// Timers and channels go before the back end: the timers call into it with its data, and the
// channels hold sessions made by it.
ZelkInspectorClient::~ZelkInspectorClient() {
  interface_.reset();
  timers_.clear();
  channels_.clear();
  client_.reset();
}

// Called by the back end when script pauses; returning from here lets the script go on.
void ZelkInspectorClient::runMessageLoopOnPause(int context_group_id) {
  waiting_for_resume_ = true;
  runMessageLoop();
  // The loop also ends without a resume when no session keeps it (only in-process sessions,
  // which answered the pause from within it): the pause is over either way.
  waiting_for_resume_ = false;
}

// The flag is cleared when a session sends Runtime.runIfWaitingForDebugger; a mere connection does
// not end the wait.
void ZelkInspectorClient::waitForFrontend() {
  waiting_for_frontend_ = true;
  runMessageLoop();
}

void ZelkInspectorClient::waitForIoShutdown() {
  waiting_for_io_shutdown_ = true;
  runMessageLoop();
}

bool ZelkInspectorClient::hasShutdownPreventingSessions() const {
  for (const auto& channel : channels_) {
    if (channel.second->preventShutdown()) return true;
  }
  return false;
}

// Waiting for a frontend needs no session, as none may exist yet. The other two waits last only
// while a session that prevents shutdown is connected: paused with just sessions connected with
// prevent_shutdown false, this gives false and the loop body never runs.
bool ZelkInspectorClient::shouldRunMessageLoop() const {
  if (waiting_for_frontend_) return true;
  if (waiting_for_io_shutdown_ || waiting_for_resume_) return hasShutdownPreventingSessions();
  return false;
}

void ZelkInspectorClient::runMessageLoop() {
  // A task run by the loop can ask to wait again. The inner call returns at once, and the outer
  // loop picks up the new flag at its next check.
  if (running_nested_loop_) return;
  running_nested_loop_ = true;
  MultiIsolatePlatform* platform = env_->isolate_data()->platform();
  while (shouldRunMessageLoop()) {
    // Waiting for a frontend blocks too: the IO side posts every connection and message to
    // the interface, so nothing is missed, and the main thread does not spin meanwhile.
    if (interface_ && (waiting_for_frontend_ || hasShutdownPreventingSessions())) {
      interface_->WaitForFrontendEvent();
    }
    // Flushes until nothing is left, since one task may post another; the flags are then checked
    // afresh.
    while (platform->FlushForegroundTasks(env_->isolate())) {
    }
  }
  running_nested_loop_ = false;
}

// The group id can be ignored because only one group is used.
Local<Context> ZelkInspectorClient::ensureDefaultContextInGroup(int context_group_id) {
  return env_->context();
}

void ZelkInspectorClient::installAdditionalCommandLineAPI(Local<Context> context,
                                                          Local<Object> target) {
  Local<Object> console_api = env_->inspector_console_api_object();
  // Empty until script has supplied the object; the command line then gets no additions.
  if (console_api.IsEmpty()) return;
  Local<v8::Array> properties;
  if (!console_api->GetOwnPropertyNames(context).ToLocal(&properties)) return;
  for (uint32_t i = 0; i < properties->Length(); i++) {
    Local<Value> key = properties->Get(context, i).ToLocalChecked();
    Local<Value> value;
    // A property that cannot be read is left out and the rest are still copied.
    if (console_api->Get(context, key).ToLocal(&value)) {
      USE(target->Set(context, key, value));
    }
  }
}

double ZelkInspectorClient::currentTimeMS() {
  return env_->isolate_data()->platform()->CurrentClockTimeMillis();
}

void ZelkInspectorClient::startRepeatingTimer(double interval, TimerCallback callback, void* data) {
  // A second timer for the same data is stopped at once; the first one keeps running.
  timers_.emplace(data, std::unique_ptr<InspectorTimerHandle>(new InspectorTimerHandle(
                            env_->event_loop(), interval, callback, data)));
}

// Erasing destroys the handle, which stops the timer. This also works from within the timer's own
// callback, as the timer is freed only later by the loop. Unknown data changes nothing.
void ZelkInspectorClient::cancelTimer(void* data) {
  timers_.erase(data);
}

// Depth zero means no frontend wants async stacks. This may come before script has registered its
// hook; the agent then remembers the request.
void ZelkInspectorClient::maxAsyncCallStackDepthChanged(int depth) {
  if (depth == 0) {
    env_->inspector_agent()->DisableAsyncHook();
  } else {
    env_->inspector_agent()->EnableAsyncHook();
  }
}

int ZelkInspectorClient::connectFrontend(std::unique_ptr<InspectorSessionDelegate> delegate,
                                         bool prevent_shutdown) {
  // Ids count upward and are not handed out again on disconnect, so an old session object does not
  // reach a newer channel.
  const int session_id = next_session_id_++;
  channels_[session_id].reset(
      new ChannelImpl(env_, client_, std::move(delegate), prevent_shutdown));
  return session_id;
}

// Destroying the channel closes its engine session and releases the delegate; an id already gone
// is ignored.
void ZelkInspectorClient::disconnectFrontend(int session_id) {
  channels_.erase(session_id);
}

void ZelkInspectorClient::dispatchMessageFromFrontend(int session_id, const StringView& message) {
  auto it = channels_.find(session_id);
  // A message for a session that has already been disconnected is dropped.
  if (it == channels_.end()) return;
  // The command runs before the wait is ended. The iterator is not used afterwards, so the entry
  // need not survive the dispatch.
  const std::string method = it->second->dispatchProtocolMessage(message);
  if (waiting_for_frontend_ && method == "Runtime.runIfWaitingForDebugger") {
    waiting_for_frontend_ = false;
  }
}

void ZelkInspectorClient::contextCreated(Local<Context> context, const ContextInfo& info) {
  // The context info below holds only views, so these buffers must live until the back end's
  // contextCreated returns.
  std::unique_ptr<StringBuffer> name = Utf8ToStringView(info.name);
  std::unique_ptr<StringBuffer> origin = Utf8ToStringView(info.origin);
  const std::string aux_data = info.is_default ? "{\"isDefault\":true}" : "{\"isDefault\":false}";
  std::unique_ptr<StringBuffer> aux_data_buffer = Utf8ToStringView(aux_data);
  v8_inspector::V8ContextInfo context_info(context, kContextGroupId, name->string());
  context_info.origin = origin->string();
  context_info.auxData = aux_data_buffer->string();
  client_->contextCreated(context_info);
}

void ZelkInspectorClient::contextDestroyed(Local<Context> context) {
  client_->contextDestroyed(context);
}

void ZelkInspectorClient::FatalException(Local<Value> error, Local<Message> message) {
  Isolate* isolate = env_->isolate();
  Local<Context> context = env_->context();
  Local<v8::Integer> origin_id = message->GetScriptOrigin().ScriptID();
  int script_id = origin_id.IsEmpty() ? 0 : static_cast<int>(origin_id->Value());
  Local<StackTrace> stack_trace = message->GetStackTrace();
  // When the top frame is in the script the message names, the stack already gives the place and
  // the id becomes 0. With script 42 in both, 0 is sent; for a syntax error in script 43 met while
  // 42 runs, 43 is kept.
  if (!stack_trace.IsEmpty() && stack_trace->GetFrameCount() > 0 &&
      script_id == stack_trace->GetFrame(0)->GetScriptId()) {
    script_id = 0;
  }
  const uint8_t kDetails[] = "Uncaught";
  // The size less one leaves out the terminating zero: 8 characters of a 9-byte array. The
  // temporary buffers made for the other strings last until the call returns.
  client_->exceptionThrown(context, StringView(kDetails, sizeof(kDetails) - 1), error,
                           ToProtocolString(isolate, message->Get())->string(),
                           ToProtocolString(isolate, message->GetScriptResourceName())->string(),
                           message->GetLineNumber(context).FromMaybe(0),
                           message->GetStartColumn(context).FromMaybe(0),
                           client_->createStackTrace(stack_trace), script_id);
}

void ZelkInspectorClient::schedulePauseOnNextStatement(const std::string& reason) {
  for (const auto& channel : channels_) channel.second->schedulePauseOnNextStatement(reason);
}

std::shared_ptr<MainThreadHandle> ZelkInspectorClient::getThreadHandle() {
  // Made on first request, so a client that never needs cross-thread access has none, and the
  // nested loop checks for that. Later calls share the same interface.
  if (!interface_) {
    interface_.reset(new MainThreadInterface(env_->inspector_agent(), env_->event_loop(),
                                             env_->isolate(), env_->isolate_data()->platform()));
  }
  return interface_->GetHandle();
}

// ----- SameThreadInspectorSession -----

SameThreadInspectorSession::~SameThreadInspectorSession() {
  // If the client is already gone, its channels went with it and there is nothing to disconnect.
  if (std::shared_ptr<ZelkInspectorClient> client = client_.lock())
    client->disconnectFrontend(session_id_);
}

void SameThreadInspectorSession::Dispatch(const StringView& message) {
  // The locked pointer keeps the client alive throughout the dispatch, even if its owner lets go
  // meanwhile. Without a client the message is dropped.
  if (std::shared_ptr<ZelkInspectorClient> client = client_.lock()) {
    client->dispatchMessageFromFrontend(session_id_, message);
  }
}

}  // namespace inspector
}  // namespace zelk
