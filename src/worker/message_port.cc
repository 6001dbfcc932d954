// Message ports: the thread-safe half of a channel end, the port object that delivers what
// arrives on its own loop, and the "messaging" binding (MessageChannel, MessagePort,
// registerDOMException).
#include "binding/binding.h"
#include "core/async_wrap-inl.h"
#include "core/base_object-inl.h"
#include "core/env-inl.h"
#include "errors/errors.h"
#include "worker/messaging.h"
#include "worker/worker_state.h"

namespace zelk {
namespace worker {

using v8::Context;
using v8::Function;
using v8::FunctionCallbackInfo;
using v8::FunctionTemplate;
using v8::HandleScope;
using v8::Isolate;
using v8::Just;
using v8::Local;
using v8::Maybe;
using v8::MaybeLocal;
using v8::Object;
using v8::String;
using v8::TryCatch;
using v8::Value;

namespace {

template <typename... Args>
inline void Debug(MessagePort* port, const char* format, Args&&... args) {
  UnconditionalAsyncWrapDebug(port, format, std::forward<Args>(args)...);
}

}  // namespace

// ---------------------------------------------------------------------------
// MessagePortData

MessagePortData::MessagePortData(MessagePort* owner) : owner_(owner) {}

MessagePortData::~MessagePortData() {
  CHECK_NULL(owner_);
  Disentangle();
}

void MessagePortData::MemoryInfo(MemoryTracker* tracker) const {
  MutexBase::ScopedLock lock(mutex_);
  tracker->TrackThis(this, sizeof(*this));
  for (const Message& message : incoming_messages_) tracker->Track(&message, "incoming_messages");
}

void MessagePortData::AddToIncomingQueue(Message&& message) {
  // Waking the owner under the lock: its handle cannot start closing meanwhile.
  MutexBase::ScopedLock lock(mutex_);
  incoming_messages_.emplace_back(std::move(message));
  if (owner_ != nullptr) {
    Debug(owner_, "Adding message to incoming queue");
    owner_->TriggerAsync();
  }
}

bool MessagePortData::IsSiblingClosed() const {
  MutexBase::ScopedLock lock(*sibling_mutex_);
  return sibling_ == nullptr;
}

void MessagePortData::Entangle(MessagePortData* a, MessagePortData* b) {
  CHECK_NULL(a->sibling_);
  CHECK_NULL(b->sibling_);
  a->sibling_ = b;
  b->sibling_ = a;
  a->sibling_mutex_ = b->sibling_mutex_;
}

void MessagePortData::PingOwnerAfterDisentanglement() {
  MutexBase::ScopedLock lock(mutex_);
  if (owner_ != nullptr) owner_->TriggerAsync();
}

void MessagePortData::Disentangle() {
  // A copy: this end takes a fresh mutex while the old one is held.
  std::shared_ptr<MutexBase> sibling_mutex = sibling_mutex_;
  MutexBase::ScopedLock sibling_lock(*sibling_mutex);
  sibling_mutex_ = std::make_shared<MutexBase>();

  MessagePortData* sibling = sibling_;
  if (sibling_ != nullptr) {
    sibling_->sibling_ = nullptr;
    sibling_ = nullptr;
  }

  // Both ends see the closed channel on their next turn, messages waiting or not.
  PingOwnerAfterDisentanglement();
  if (sibling != nullptr) sibling->PingOwnerAfterDisentanglement();
}

// ---------------------------------------------------------------------------
// MessagePort

MessagePort::MessagePort(Environment* env, Local<Context> context, Local<Object> wrap)
    : HandleWrap(env, wrap, reinterpret_cast<uv_handle_t*>(new uv_async_t()),
                 AsyncWrap::PROVIDER_MESSAGEPORT),
      async_(reinterpret_cast<uv_async_t*>(GetHandle())) {
  auto on_wake = [](uv_async_t* handle) {
    static_cast<MessagePort*>(static_cast<HandleWrap*>(handle->data))->OnMessage();
  };
  CHECK_EQ(uv_async_init(env->event_loop(), async_, on_wake), 0);
  async_->data = static_cast<HandleWrap*>(this);

  // The scripts set the port up through "oninit". A port whose set-up failed is closed at
  // once: nobody holds it, and its open handle would keep the loop alive.
  Local<Value> oninit;
  if (!wrap->Get(context, env->oninit_string()).ToLocal(&oninit)) {
    Close();
    return;
  }
  if (oninit->IsFunction() && oninit.As<Function>()->Call(context, wrap, 0, nullptr).IsEmpty()) {
    Close();
    return;
  }
  Debug(this, "Created message port");
}

MessagePort::~MessagePort() {
  if (data_) {
    MutexBase::ScopedLock lock(data_->mutex_);
    data_->owner_ = nullptr;
  }
  delete async_;
}

MessagePort* MessagePort::New(Environment* env, Local<Context> context,
                              std::unique_ptr<MessagePortData> data) {
  Context::Scope context_scope(context);
  Local<Function> constructor;
  Local<Object> instance;
  if (!GetMessagePortConstructor(env, context).ToLocal(&constructor) ||
      !constructor->NewInstance(context).ToLocal(&instance)) {
    return nullptr;
  }
  MessagePort* port = BaseObject::FromJSObject<MessagePort>(instance);
  CHECK_NOT_NULL(port);
  if (data) {
    port->Detach();
    port->data_ = std::move(data);
    {
      MutexBase::ScopedLock lock(port->data_->mutex_);
      port->data_->owner_ = port;
    }
    // What arrived while the data had no owner is delivered now.
    port->TriggerAsync();
  }
  return port;
}

void MessagePort::MemoryInfo(MemoryTracker* tracker) const {
  tracker->TrackThis(this, sizeof(*this));
  tracker->Track(data_.get(), "data");
}

void MessagePort::TriggerAsync() {
  if (IsHandleClosing()) return;
  CHECK_EQ(uv_async_send(async_), 0);
}

void MessagePort::OnMessage() {
  Debug(this, "Running MessagePort::OnMessage()");
  Environment* env = this->env();
  Isolate* isolate = env->isolate();
  HandleScope handle_scope(isolate);
  Local<Context> context = object()->CreationContext();

  // Script may close the port or transfer it away in any call: the data is looked at anew
  // before every message.
  while (data_) {
    {
      MutexBase::ScopedLock lock(data_->mutex_);
      if (stop_event_loop_) {
        Debug(this, "MessagePort stops loop as requested");
        CHECK(!data_->receiving_messages_);
        uv_stop(env->event_loop());
        break;
      }
      Debug(this, "MessagePort has message, receiving = %d",
            static_cast<int>(data_->receiving_messages_));
      if (!data_->receiving_messages_ || data_->incoming_messages_.empty()) break;
    }

    if (!env->can_call_into_js()) {
      Debug(this, "MessagePort drains queue because !can_call_into_js()");
      MutexBase::ScopedLock lock(data_->mutex_);
      if (!data_->incoming_messages_.empty()) data_->incoming_messages_.pop_front();
      continue;
    }

    HandleScope message_scope(isolate);
    Context::Scope context_scope(context);
    // A message is taken only when there is someone to hand it to; otherwise it waits for
    // the next start or wake-up.
    Local<Value> onmessage;
    if (!object()->Get(context, env->onmessage_string()).ToLocal(&onmessage)) {
      if (data_) TriggerAsync();
      return;
    }
    if (!onmessage->IsFunction() || !data_) break;

    Message received;
    {
      MutexBase::ScopedLock lock(data_->mutex_);
      if (!data_->receiving_messages_ || data_->incoming_messages_.empty()) break;
      received = std::move(data_->incoming_messages_.front());
      data_->incoming_messages_.pop_front();
    }

    Local<Value> payload;
    {
      TryCatch try_catch(isolate);
      if (!received.Deserialize(env, context).ToLocal(&payload)) {
        // A message that cannot be read is an uncaught exception of this port, not lost.
        if (try_catch.HasCaught() && !try_catch.HasTerminated()) {
          Context::Scope env_context(env->context());
          FatalException(isolate, try_catch);
        }
        if (data_) TriggerAsync();
        return;
      }
    }
    if (MakeCallback(onmessage.As<Function>(), 1, &payload).IsEmpty()) {
      // The exception went the uncaught way; the rest is delivered on the next turn.
      if (data_) TriggerAsync();
      return;
    }
  }

  // A port whose other end is gone has nothing more to wait for.
  if (data_ && data_->IsSiblingClosed()) Close();
}

void MessagePort::Close(Local<Value> close_callback) {
  Debug(this, "Closing message port, data set = %d", static_cast<int>(!!data_));
  if (data_) {
    // Other threads wake the port under this mutex, so none meets a closing handle.
    MutexBase::ScopedLock lock(data_->mutex_);
    HandleWrap::Close(close_callback);
  } else {
    HandleWrap::Close(close_callback);
  }
}

void MessagePort::OnClose() {
  Debug(this, "MessagePort::OnClose()");
  if (data_) {
    {
      MutexBase::ScopedLock lock(data_->mutex_);
      data_->owner_ = nullptr;
    }
    data_->Disentangle();
  }
  data_.reset();
}

std::unique_ptr<MessagePortData> MessagePort::Detach() {
  CHECK(data_);
  MutexBase::ScopedLock lock(data_->mutex_);
  data_->owner_ = nullptr;
  return std::move(data_);
}

bool MessagePort::IsDetached() const {
  return !data_ || IsHandleClosing();
}

Maybe<bool> MessagePort::PostMessage(Environment* env, Local<Value> message_v,
                                     Local<Value> transfer_v) {
  Local<Object> obj = object();
  Local<Context> context = obj->CreationContext();

  Message msg;
  // Serialised even without data, so that a closed or transferred port still reports what
  // cannot be sent.
  Maybe<bool> serialized = msg.Serialize(env, context, message_v, transfer_v, obj);
  // The serialisation may have run script that closed the port or sent it away.
  if (!data_ || serialized.IsNothing()) return serialized;

  bool posted_to_itself = false;
  {
    MutexBase::ScopedLock lock(*data_->sibling_mutex_);
    for (const std::unique_ptr<MessagePortData>& port_data : msg.message_ports()) {
      if (data_->sibling_ == port_data.get()) posted_to_itself = true;
    }
    // Without a sibling the message goes nowhere.
    if (!posted_to_itself && data_->sibling_ != nullptr)
      data_->sibling_->AddToIncomingQueue(std::move(msg));
  }
  // Outside the lock: dropping the message destroys the transferred end, which takes it.
  if (posted_to_itself) {
    USE(ProcessEmitWarning(env,
                           "The target port was posted to itself, and the communication "
                           "channel was lost"));
  }
  return Just(true);
}

void MessagePort::Start() {
  MutexBase::ScopedLock lock(data_->mutex_);
  Debug(this, "Start receiving messages");
  data_->receiving_messages_ = true;
  if (!data_->incoming_messages_.empty()) TriggerAsync();
}

void MessagePort::Stop() {
  MutexBase::ScopedLock lock(data_->mutex_);
  Debug(this, "Stop receiving messages");
  data_->receiving_messages_ = false;
}

void MessagePort::StopEventLoop() {
  MutexBase::ScopedLock lock(data_->mutex_);
  data_->receiving_messages_ = false;
  stop_event_loop_ = true;
  Debug(this, "Received StopEventLoop request");
  TriggerAsync();
}

void MessagePort::Entangle(MessagePort* a, MessagePort* b) {
  MessagePortData::Entangle(a->data_.get(), b->data_.get());
}

void MessagePort::Entangle(MessagePort* a, MessagePortData* b) {
  MessagePortData::Entangle(a->data_.get(), b);
}

// ---------------------------------------------------------------------------
// Script methods

namespace {

void ThrowConstructCallRequired(Isolate* isolate) {
  isolate->ThrowException(
      ERR_CONSTRUCT_CALL_REQUIRED(isolate, "Cannot call constructor without `new`"));
}

void ThrowClosedMessagePort(Isolate* isolate) {
  isolate->ThrowException(
      ERR_CLOSED_MESSAGE_PORT(isolate, "Cannot send data on closed MessagePort"));
}

}  // namespace

void MessagePort::New(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  if (!args.IsConstructCall()) {
    ThrowConstructCallRequired(env->isolate());
    return;
  }
  Local<Context> context = args.This()->CreationContext();
  Context::Scope context_scope(context);
  new MessagePort(env, context, args.This());
}

void MessagePort::PostMessage(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  if (args.Length() == 0) {
    env->isolate()->ThrowException(
        ERR_MISSING_ARGS(env->isolate(), "Not enough arguments to MessagePort.postMessage"));
    return;
  }
  MessagePort* port = BaseObject::FromJSObject<MessagePort>(args.This());
  if (port == nullptr) {
    // The native port is gone: what cannot be sent is still reported, nothing is sent.
    Message msg;
    Local<Object> obj = args.This();
    USE(msg.Serialize(env, obj->CreationContext(), args[0], args[1], obj));
    return;
  }
  Maybe<bool> posted = port->PostMessage(env, args[0], args[1]);
  if (posted.IsJust()) args.GetReturnValue().Set(posted.FromJust());
}

namespace {

// start() and stop(), which a port without data refuses.
template <void (MessagePort::*action)()>
void WithData(const FunctionCallbackInfo<Value>& args, bool has_data, MessagePort* port) {
  if (!has_data) {
    ThrowClosedMessagePort(args.GetIsolate());
    return;
  }
  (port->*action)();
}

}  // namespace

void MessagePort::Start(const FunctionCallbackInfo<Value>& args) {
  MessagePort* port;
  ASSIGN_OR_RETURN_UNWRAP(&port, args.This());
  WithData<&MessagePort::Start>(args, port->data_ != nullptr, port);
}

void MessagePort::Stop(const FunctionCallbackInfo<Value>& args) {
  MessagePort* port;
  ASSIGN_OR_RETURN_UNWRAP(&port, args.This());
  WithData<&MessagePort::Stop>(args, port->data_ != nullptr, port);
}

void MessagePort::Drain(const FunctionCallbackInfo<Value>& args) {
  MessagePort* port;
  ASSIGN_OR_RETURN_UNWRAP(&port, args.This());
  port->OnMessage();
}

MaybeLocal<Function> GetMessagePortConstructor(Environment* env, Local<Context> context) {
  WorkerState* state = WorkerState::Get(env);
  Local<FunctionTemplate> templ = state->message_port_constructor_template.Get(env->isolate());
  if (templ.IsEmpty()) {
    templ = env->NewFunctionTemplate(MessagePort::New);
    templ->SetClassName(env->message_port_constructor_string());
    templ->InstanceTemplate()->SetInternalFieldCount(1);
    AsyncWrap::AddWrapMethods(env, templ);
    HandleWrap::AddWrapMethods(env, templ);
    env->SetProtoMethod(templ, "postMessage", MessagePort::PostMessage);
    env->SetProtoMethod(templ, "start", MessagePort::Start);
    env->SetProtoMethod(templ, "stop", MessagePort::Stop);
    env->SetProtoMethod(templ, "drain", MessagePort::Drain);
    state->message_port_constructor_template.Reset(env->isolate(), templ);
  }
  return templ->GetFunction(context);
}

namespace {

void MessageChannel(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  if (!args.IsConstructCall()) {
    ThrowConstructCallRequired(env->isolate());
    return;
  }
  Local<Context> context = args.This()->CreationContext();
  Context::Scope context_scope(context);

  MessagePort* port1 = MessagePort::New(env, context);
  if (port1 == nullptr) return;
  MessagePort* port2 = MessagePort::New(env, context);
  if (port2 == nullptr) {
    port1->Close();
    return;
  }
  MessagePort::Entangle(port1, port2);

  USE(args.This()->Set(context, env->port1_string(), port1->object()));
  USE(args.This()->Set(context, env->port2_string(), port2->object()));
}

void RegisterDOMException(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  CHECK_EQ(args.Length(), 1);
  CHECK(args[0]->IsFunction());
  WorkerState::Get(env)->dom_exception_constructor.Reset(env->isolate(), args[0].As<Function>());
}

void Initialize(Local<Object> target, Local<Value> unused, Local<Context> context, void* priv) {
  Environment* env = Environment::GetCurrent(context);
  Isolate* isolate = env->isolate();

  Local<String> channel_name = Latin1Internalized(isolate, "MessageChannel");
  Local<FunctionTemplate> channel = env->NewFunctionTemplate(MessageChannel);
  channel->SetClassName(channel_name);
  target->Set(context, channel_name, channel->GetFunction(context).ToLocalChecked()).FromJust();

  target
      ->Set(context, env->message_port_constructor_string(),
            GetMessagePortConstructor(env, context).ToLocalChecked())
      .FromJust();

  env->SetMethod(target, "registerDOMException", RegisterDOMException);
}

}  // namespace

}  // namespace worker

ZELK_MODULE_CONTEXT_AWARE_INTERNAL(messaging, worker::Initialize)

}  // namespace zelk
