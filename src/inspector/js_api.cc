// The inspector binding: the script side's door to the Environment's inspector agent. Console
// calls reach the debugger console too while the inspector is active, the debugger console's
// command line gets the runtime's helpers, the main module can break on its first line, async
// hooks feed the engine's asynchronous stacks, and Connection is an in-process session.
#include <vector>

#include "binding/binding.h"
#include "core/async_wrap-inl.h"
#include "core/env-inl.h"
#include "core/internals.h"
#include "core/memory_tracker.h"
#include "core/util.h"
#include "inspector/agent.h"
#include "inspector/inspector_io.h"
#include "inspector/inspector_socket_server.h"
#include "options/options.h"

namespace zelk {
namespace inspector {

using v8::Context;
using v8::Function;
using v8::FunctionCallbackInfo;
using v8::FunctionTemplate;
using v8::HandleScope;
using v8::Isolate;
using v8::Local;
using v8::MaybeLocal;
using v8::Object;
using v8::String;
using v8::TryCatch;
using v8::Value;
using v8_inspector::StringView;

namespace {

// An in-process protocol session whose messages go to a script callback.
class JSBindingsConnection : public AsyncWrap {
 public:
  // The session's outgoing channel, turning protocol messages into script strings for the
  // connection. Its pointers are not owning, so the connection has to outlive the session, which
  // Release ensures by ending the session first.
  class JSBindingsSessionDelegate : public InspectorSessionDelegate {
   public:
    JSBindingsSessionDelegate(Environment* env, JSBindingsConnection* connection)
        : env_(env), connection_(connection) {}

    void SendMessageToFrontend(const StringView& message) override {
      // A session ended at teardown may still flush: there is no script left to tell.
      if (!env_->can_call_into_js()) return;
      Isolate* isolate = env_->isolate();
      // The engine may call from native code with no handle scope or context entered, so both are
      // set up before a string is made.
      HandleScope handle_scope(isolate);
      Context::Scope context_scope(env_->context());
      // The engine delivers text as Latin-1 or as UTF-16. Keeping the one-byte form avoids
      // widening messages that do not need it.
      MaybeLocal<String> text =
          message.is8Bit()
              ? String::NewFromOneByte(isolate, message.characters8(), v8::NewStringType::kNormal,
                                       static_cast<int>(message.length()))
              : String::NewFromTwoByte(isolate, message.characters16(), v8::NewStringType::kNormal,
                                       static_cast<int>(message.length()));
      Local<Value> argument;
      // No string can be made when the message exceeds the engine's maximum string length; the
      // message is then dropped.
      if (!text.ToLocal(&argument)) return;
      connection_->OnMessage(argument);
    }

   private:
    Environment* const env_;
    JSBindingsConnection* const connection_;
  };

  // The callback is stored in the initializer list, before Connect runs in the body, so the
  // channel has somewhere to deliver as soon as the session exists.
  JSBindingsConnection(Environment* env, Local<Object> wrap, Local<Function> callback)
      : AsyncWrap(env, wrap, PROVIDER_INSPECTORJSBINDING), callback_(env->isolate(), callback) {
    Agent* inspector = env->inspector_agent();
    session_ = inspector->Connect(
        std::unique_ptr<InspectorSessionDelegate>(new JSBindingsSessionDelegate(env, this)), false);
  }

  void OnMessage(Local<Value> value) {
    // After disconnect() nothing more reaches script.
    if (disconnect_pending_) return;
    // The callback may call disconnect(), which would otherwise delete this object during its own
    // method. Nothing may touch members after this guard ends, since its destructor can delete the
    // connection.
    Busy busy(this);
    MakeCallback(callback_.Get(env()->isolate()), 1, &value);
  }

  static void New(const FunctionCallbackInfo<Value>& info) {
    Environment* env = Environment::GetCurrent(info);
    // A wrong argument aborts the process instead of throwing, so script must validate the
    // callback before constructing.
    CHECK(info[0]->IsFunction());
    // The pointer is not kept here: the object is bound to the script wrapper, from which the
    // other methods recover it, and Release deletes it.
    new JSBindingsConnection(env, info.This(), info[0].As<Function>());
  }

  static void Disconnect(const FunctionCallbackInfo<Value>& info) {
    JSBindingsConnection* connection;
    ASSIGN_OR_RETURN_UNWRAP(&connection, info.Holder());
    if (connection->disconnect_pending_) return;
    // Set before Release, so that whatever the session flushes while ending is discarded in
    // OnMessage. A second disconnect() returns above and cannot release twice.
    connection->disconnect_pending_ = true;
    if (connection->busy_ == 0) connection->Release();
  }

  static void Dispatch(const FunctionCallbackInfo<Value>& info) {
    Environment* env = Environment::GetCurrent(info);
    JSBindingsConnection* connection;
    ASSIGN_OR_RETURN_UNWRAP(&connection, info.Holder());
    CHECK(info[0]->IsString());
    // After disconnect() the object may still be alive, waiting for an outer call to return;
    // messages sent in that time are ignored.
    if (connection->disconnect_pending_ || !connection->session_) return;
    TwoByteValue message(env->isolate(), info[0]);
    // The engine can answer during Dispatch, running the script callback inside this call; the
    // guard keeps the session alive until Dispatch has returned.
    Busy busy(connection);
    connection->session_->Dispatch(StringView(*message, message.length()));
  }

  void MemoryInfo(MemoryTracker* tracker) const override {
    tracker->TrackOwnSize(this);
    tracker->TrackField("callback", callback_);
    // Counts the size of the session's static type, not what it allocates for itself.
    if (session_) tracker->TrackFieldWithSize("session", sizeof(*session_));
  }
  std::string MemoryInfoName() const override { return "JSBindingsConnection"; }

 private:
  // While a message is dispatched or delivered, the session and its channel are on the stack:
  // a disconnect() from script meanwhile (in a callback) takes effect when the outermost one
  // returns.
  class Busy {
   public:
    explicit Busy(JSBindingsConnection* connection) : connection_(connection) {
      connection->busy_++;
    }
    ~Busy() {
      // Decrements first, so an inner guard leaves the release to the outer one. After the release
      // connection_ dangles, which is why the guard reads nothing more.
      if (--connection_->busy_ == 0 && connection_->disconnect_pending_) connection_->Release();
    }

   private:
    JSBindingsConnection* const connection_;
  };

  // Ends the session (disconnecting it) and deletes the wrapper.
  void Release() {
    // Ended while the connection is still whole, because the session may call its channel, and
    // through it OnMessage, on the way out.
    session_.reset();
    delete this;
  }

  std::unique_ptr<InspectorSession> session_;
  v8::Global<Function> callback_;
  // The number of nested guards. If a callback running inside Dispatch calls disconnect(), the
  // count is 2: OnMessage's guard brings it to 1 and does nothing, then Dispatch's brings it to 0
  // and releases.
  int busy_ = 0;
  // Goes from false to true once and is not reset; a disconnected connection cannot be reopened.
  bool disconnect_pending_ = false;
};

bool AgentIsActive(Environment* env) {
  return env->inspector_agent()->IsActive();
}

// consoleCall(inspectorMethod, runtimeMethod, config, ...args)
void ConsoleCall(const FunctionCallbackInfo<Value>& info) {
  Environment* env = Environment::GetCurrent(info);
  Isolate* isolate = env->isolate();
  Local<Context> context = env->context();
  CHECK_LT(2, info.Length());
  std::vector<Local<Value>> call_args;
  // The first three arguments steer the call and the rest belong to the console method:
  // consoleCall(a, b, config, x, y) passes x and y to both a and b.
  for (int i = 3; i < info.Length(); i += 1) call_args.push_back(info[i]);

  if (AgentIsActive(env)) {
    Local<Value> inspector_method = info[0];
    CHECK(inspector_method->IsFunction());
    Local<Value> config_value = info[2];
    CHECK(config_value->IsObject());
    Local<Object> config = config_value.As<Object>();
    Local<String> in_call_key = Latin1Internalized(isolate, "in_call");
    // A console call made while one is being reported is not reported twice.
    if (!config->Has(context, in_call_key).FromMaybe(false)) {
      // The mark lives on the config object, which is how a console call made from inside the
      // inspector's method can see it. Script therefore has to pass the same object for related
      // calls.
      CHECK(config->Set(context, in_call_key, v8::True(isolate)).FromJust());
      TryCatch try_catch(isolate);
      // The result is ignored, and an ordinary exception ends with try_catch, so the runtime's
      // method below still runs.
      USE(inspector_method.As<Function>()->Call(
          context, info.Holder(), static_cast<int>(call_args.size()), call_args.data()));
      // The debugger's copy of the message is lost, not the application's: the runtime's
      // console still prints it. Termination is no exception to drop.
      if (try_catch.HasCaught() && !try_catch.CanContinue()) {
        // Without passing termination on and returning, the runtime's console method would be
        // called in an isolate that is being stopped.
        try_catch.ReThrow();
        return;
      }
    }
    CHECK(config->Delete(context, in_call_key).FromJust());
  }

  Local<Value> runtime_method = info[1];
  CHECK(runtime_method->IsFunction());
  // Runs outside the TryCatch, so an exception thrown by the runtime's own console reaches the
  // calling script.
  USE(runtime_method.As<Function>()->Call(context, info.Holder(),
                                          static_cast<int>(call_args.size()), call_args.data()));
}

void AddCommandLineAPI(const FunctionCallbackInfo<Value>& info) {
  Environment* env = Environment::GetCurrent(info);
  CHECK_EQ(info.Length(), 2);
  CHECK(info[0]->IsString());
  Local<Object> console_api = env->inspector_console_api_object();
  // Helpers are kept as properties under their name; adding the same name again replaces the
  // earlier value.
  USE(console_api->Set(env->context(), info[0], info[1]));
}

void CallAndPauseOnStart(const FunctionCallbackInfo<Value>& info) {
  Environment* env = Environment::GetCurrent(info);
  CHECK_GT(info.Length(), 1);
  CHECK(info[0]->IsFunction());
  std::vector<Local<Value>> call_args;
  // The function comes first and its receiver second, so the arguments to forward begin at index
  // 2.
  for (int i = 2; i < info.Length(); i++) call_args.push_back(info[i]);
  // Requested just before the call, so that the next statement to run, where the debugger breaks,
  // is the called function's first. Script run in between would take the break instead.
  env->inspector_agent()->PauseOnNextJavascriptStatement("Break on start");
  Local<Value> result;
  // An empty result means the function threw; no return value is set and the exception goes on to
  // the caller.
  if (info[0]
          .As<Function>()
          ->Call(env->context(), info[1], static_cast<int>(call_args.size()), call_args.data())
          .ToLocal(&result)) {
    info.GetReturnValue().Set(result);
  }
}

void Open(const FunctionCallbackInfo<Value>& info) {
  Environment* env = Environment::GetCurrent(info);
  Agent* agent = env->inspector_agent();
  bool wait_for_connect = false;
  {
    // The IO thread reads the host and port under the same lock.
    std::lock_guard<std::mutex> lock(process_mutex);
    DebugOptions* options = agent->options();
    // Omitted arguments leave the configured values in place: open() uses the existing host and
    // port, and open(9230) changes the port alone.
    if (info.Length() > 0 && info[0]->IsUint32()) {
      const uint32_t port = info[0]->Uint32Value(env->context()).FromJust();
      // The option is a signed int, so a larger value such as 3000000000 is ignored rather than
      // turned negative.
      if (port <= static_cast<uint32_t>(INT32_MAX))
        options->host_port.port = static_cast<int>(port);
    }
    if (info.Length() > 1 && info[1]->IsString()) {
      options->host_port.host_name = *Utf8Value(env->isolate(), info[1]);
    }
  }
  if (info.Length() > 2 && info[2]->IsBoolean()) wait_for_connect = info[2]->IsTrue();
  // Called after the lock's scope has ended, so the IO thread can take the same mutex to read what
  // was just stored.
  agent->StartIoThread();
  // If listening failed, no client could ever connect, and waiting would block the script for
  // good.
  if (wait_for_connect && agent->IsListening()) agent->WaitForConnect();
}

void Url(const FunctionCallbackInfo<Value>& info) {
  Environment* env = Environment::GetCurrent(info);
  InspectorIo* io = env->inspector_agent()->io();
  // With no IO thread, or no target below, the return value is left unset and script sees
  // undefined.
  if (io == nullptr) return;
  const std::vector<std::string> ids = io->GetTargetIds();
  if (ids.empty()) return;
  std::string host;
  {
    std::lock_guard<std::mutex> lock(process_mutex);
    // Copied under the lock, since the host name is a string that open() may be replacing;
    // formatting then works on the copy.
    host = io->host();
  }
  info.GetReturnValue().Set(
      Utf8String(env->isolate(), FormatWsAddress(host, io->port(), ids[0], true)));
}

// The engine knows a task of async id n as the key 2n.
void* AsyncTaskKey(Environment* env, Local<Value> id) {
  CHECK(id->IsNumber());
  const int64_t task_id = id->IntegerValue(env->context()).FromJust();
  // Shifting left by one makes the keys even: id 7 becomes 14. The value is an identifier dressed
  // as a pointer and must not be dereferenced. Scheduling, starting, finishing and canceling must
  // all derive it here, or the engine could not match them.
  return reinterpret_cast<void*>(static_cast<intptr_t>(task_id << 1));
}

void AsyncTaskScheduledWrapper(const FunctionCallbackInfo<Value>& info) {
  Environment* env = Environment::GetCurrent(info);
  CHECK(info[0]->IsString());
  TwoByteValue name(env->isolate(), info[0]);
  void* task = AsyncTaskKey(env, info[1]);
  CHECK(info[2]->IsBoolean());
  // The view points into the local name buffer, so it is valid for the duration of this call.
  env->inspector_agent()->AsyncTaskScheduled(StringView(*name, name.length()), task,
                                             info[2]->IsTrue());
}

// The operation is a template argument, so each instance is a plain function that can be
// registered as a script callback without carrying extra data.
template <void (Agent::*Operation)(void*)>
void InvokeAsyncTaskFunction(const FunctionCallbackInfo<Value>& info) {
  Environment* env = Environment::GetCurrent(info);
  (env->inspector_agent()->*Operation)(AsyncTaskKey(env, info[0]));
}

void RegisterAsyncHookWrapper(const FunctionCallbackInfo<Value>& info) {
  Environment* env = Environment::GetCurrent(info);
  // The agent receives the two functions by position, and the type checks cannot notice if script
  // swaps them.
  CHECK(info[0]->IsFunction());
  CHECK(info[1]->IsFunction());
  env->inspector_agent()->RegisterAsyncHook(env->isolate(), info[0].As<Function>(),
                                            info[1].As<Function>());
}

void IsEnabled(const FunctionCallbackInfo<Value>& info) {
  info.GetReturnValue().Set(AgentIsActive(Environment::GetCurrent(info)));
}

void Initialize(Local<Object> target, Local<Value> unused, Local<Context> context, void* priv) {
  Environment* env = Environment::GetCurrent(context);
  Isolate* isolate = env->isolate();
  Local<Object> console_api = Object::New(isolate);
  // With a null prototype the object holds just the helpers that were added, not inherited names
  // such as toString or constructor.
  CHECK(console_api->SetPrototype(context, v8::Null(isolate)).FromJust());
  // Has to be stored before script can call addCommandLineAPI, which fetches the object from the
  // environment.
  env->set_inspector_console_api_object(console_api);

  Agent* agent = env->inspector_agent();
  env->SetMethod(target, "consoleCall", ConsoleCall);
  env->SetMethod(target, "addCommandLineAPI", AddCommandLineAPI);
  // Decided once, at initialization: if the agent will not wait for a debugger the method is
  // absent, so script must test for it before calling.
  if (agent->WillWaitForConnect())
    env->SetMethod(target, "callAndPauseOnStart", CallAndPauseOnStart);
  env->SetMethod(target, "open", Open);
  // Marked free of side effects, which lets a debugger call it while evaluating an expression that
  // must not change state; isEnabled is registered the same way.
  env->SetMethodNoSideEffect(target, "url", Url);
  env->SetMethod(target, "asyncTaskScheduled", AsyncTaskScheduledWrapper);
  env->SetMethod(target, "asyncTaskCanceled", InvokeAsyncTaskFunction<&Agent::AsyncTaskCanceled>);
  env->SetMethod(target, "asyncTaskStarted", InvokeAsyncTaskFunction<&Agent::AsyncTaskStarted>);
  env->SetMethod(target, "asyncTaskFinished", InvokeAsyncTaskFunction<&Agent::AsyncTaskFinished>);
  env->SetMethod(target, "registerAsyncHook", RegisterAsyncHookWrapper);
  env->SetMethodNoSideEffect(target, "isEnabled", IsEnabled);

  Local<FunctionTemplate> tmpl = env->NewFunctionTemplate(JSBindingsConnection::New);
  Local<String> class_name = Latin1Internalized(isolate, "Connection");
  tmpl->SetClassName(class_name);
  // The single internal field is where the script object keeps its pointer to the native
  // connection; unwrapping in dispatch and disconnect depends on it.
  tmpl->InstanceTemplate()->SetInternalFieldCount(1);
  AsyncWrap::AddWrapMethods(env, tmpl);
  env->SetProtoMethod(tmpl, "dispatch", JSBindingsConnection::Dispatch);
  env->SetProtoMethod(tmpl, "disconnect", JSBindingsConnection::Disconnect);
  target->Set(context, class_name, tmpl->GetFunction(context).ToLocalChecked()).Check();
}

}  // namespace
}  // namespace inspector

ZELK_BUILTIN_MODULE_CONTEXT_AWARE(inspector, inspector::Initialize)

}  // namespace zelk
