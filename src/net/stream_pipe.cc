#include "net/stream_pipe.h"

#include <algorithm>
#include <memory>

#include "binding/binding.h"
#include "core/async_wrap-inl.h"
#include "core/callback_scope.h"
#include "core/env-inl.h"
#include "core/memory_tracker.h"
#include "core/util.h"
#include "net/stream_base-inl.h"

namespace zelk {

using v8::Context;
using v8::External;
using v8::Function;
using v8::FunctionCallbackInfo;
using v8::FunctionTemplate;
using v8::HandleScope;
using v8::Local;
using v8::Object;
using v8::Value;

namespace {

// The pipe's object, kept until the notice of an unpipe has run; its native side may be gone
// by then (the Environment may have deleted it).
struct UnpipeNotice {
  v8::Global<Object> pipe;
};

}  // namespace

StreamPipe::StreamPipe(StreamBase* source, StreamBase* sink, Local<Object> object)
    : AsyncWrap(source->stream_env(), object, AsyncWrap::PROVIDER_STREAMPIPE) {
  MakeWeak();
  // Only a sink that asks for data can set the pace.
  CHECK(sink->HasWantsWrite());
  source->PushStreamListener(&readable_listener_);
  sink->PushStreamListener(&writable_listener_);

  // Each side's object keeps the pipe's alive while they are linked.
  Environment* env = this->env();
  Local<Context> context = env->context();
  Local<Object> source_obj = source->GetObject();
  Local<Object> sink_obj = sink->GetObject();
  object->Set(context, env->source_string(), source_obj).Check();
  source_obj->Set(context, env->pipe_target_string(), object).Check();
  object->Set(context, env->sink_string(), sink_obj).Check();
  sink_obj->Set(context, env->pipe_source_string(), object).Check();
}

StreamPipe::~StreamPipe() {
  // Collected, or deleted at Environment cleanup before the streams, while still piping: the
  // streams must not keep listeners that point here.
  Unpipe(false);
  CHECK(is_closed_);
}

void StreamPipe::MemoryInfo(MemoryTracker* tracker) const {
  tracker->TrackThis(this, sizeof(*this));
}

void StreamPipe::Unpipe(bool notify) {
  if (is_closed_) return;
  // A stream being destroyed may be the caller: its virtual methods are not to be called.
  if (!source_gone_ && source() != nullptr) source()->ReadStop();
  is_closed_ = true;
  reading_requested_ = false;
  if (source() != nullptr) source()->RemoveStreamListener(&readable_listener_);
  if (sink() != nullptr) sink()->RemoveStreamListener(&writable_listener_);
  if (!notify) return;

  HandleScope handle_scope(env()->isolate());
  // A pipe collected together with a stream has nobody left to tell either.
  if (object().IsEmpty()) return;
  UnpipeNotice* notice = new UnpipeNotice{v8::Global<Object>(env()->isolate(), object())};
  env()->SetImmediate(AfterUnpipe, notice, object());
}

void StreamPipe::AfterUnpipe(Environment* env, void* data) {
  std::unique_ptr<UnpipeNotice> notice(static_cast<UnpipeNotice*>(data));
  v8::Isolate* isolate = env->isolate();
  HandleScope handle_scope(isolate);
  Context::Scope context_scope(env->context());
  Local<Context> context = env->context();
  Local<Object> object = notice->pipe.Get(isolate);
  StreamPipe* pipe = BaseObject::FromJSObject<StreamPipe>(object);
  if (pipe == nullptr) return;

  Local<Value> onunpipe;
  if (object->Get(context, env->onunpipe_string()).ToLocal(&onunpipe) && onunpipe->IsFunction()) {
    if (pipe->MakeCallback(onunpipe.As<Function>(), 0, nullptr).IsEmpty()) return;
  }

  Local<Value> source_v;
  Local<Value> sink_v;
  if (!object->Get(context, env->source_string()).ToLocal(&source_v) ||
      !object->Get(context, env->sink_string()).ToLocal(&sink_v)) {
    return;
  }
  CHECK(source_v->IsObject());
  CHECK(sink_v->IsObject());
  Local<Value> null = v8::Null(isolate);
  USE(object->Set(context, env->source_string(), null));
  USE(object->Set(context, env->sink_string(), null));
  USE(source_v.As<Object>()->Set(context, env->pipe_target_string(), null));
  USE(sink_v.As<Object>()->Set(context, env->pipe_source_string(), null));
}

void StreamPipe::ProcessData(size_t nread, const uv_buf_t& buf) {
  uv_buf_t buffer = uv_buf_init(buf.base, static_cast<unsigned int>(nread));
  const WriteOutcome res = sink()->Write(&buffer, 1);
  if (!res.is_async) {
    free(buf.base);
    writable_listener_.OnStreamAfterWrite(nullptr, res.status);
    return;
  }
  // The request frees the block when it is done with it; no more reading meanwhile.
  write_in_flight_ = true;
  reading_requested_ = false;
  res.request->SetAllocatedStorage(buf.base, buf.len);
  if (source() != nullptr) source()->ReadStop();
}

void StreamPipe::ShutdownWritable() {
  if (!sink_gone_ && sink() != nullptr) sink()->Shutdown();
}

uv_buf_t StreamPipe::ReadableListener::OnStreamAlloc(size_t suggested_size) {
  StreamPipe* pipe = ContainerOf(&StreamPipe::readable_listener_, this);
  const size_t size = std::min(suggested_size, pipe->requested_size_);
  CHECK_GT(size, 0);
  return uv_buf_init(Malloc<char>(size), static_cast<unsigned int>(size));
}

void StreamPipe::ReadableListener::OnStreamRead(ssize_t nread, const uv_buf_t& buf) {
  StreamPipe* pipe = ContainerOf(&StreamPipe::readable_listener_, this);
  Environment* env = pipe->env();
  HandleScope handle_scope(env->isolate());
  Context::Scope context_scope(env->context());
  InternalCallbackScope async_scope(pipe);
  if (nread >= 0) {
    pipe->ProcessData(static_cast<size_t>(nread), buf);
    return;
  }

  // End or error: script hears it from the listener below, with no data.
  free(buf.base);
  pipe->source_ended_ = true;
  if (!pipe->source_gone_) {
    pipe->source()->ReadStop();
    CHECK_NOT_NULL(previous_listener_);
    previous_listener_->OnStreamRead(nread, uv_buf_init(nullptr, 0));
  }
  if (!pipe->write_in_flight_) {
    pipe->ShutdownWritable();
    pipe->Unpipe();
  }
}

void StreamPipe::ReadableListener::OnStreamDestroy() {
  StreamPipe* pipe = ContainerOf(&StreamPipe::readable_listener_, this);
  pipe->source_gone_ = true;
  HandleScope handle_scope(pipe->env()->isolate());
  // Collected together with the source: only the listeners must go.
  if (pipe->object().IsEmpty()) return pipe->Unpipe(false);
  // A source that goes before its end shuts the sink down as if it had failed.
  if (!pipe->source_ended_) OnStreamRead(UV_EPIPE, uv_buf_init(nullptr, 0));
}

uv_buf_t StreamPipe::WritableListener::OnStreamAlloc(size_t suggested_size) {
  CHECK_NOT_NULL(previous_listener_);
  return previous_listener_->OnStreamAlloc(suggested_size);
}

void StreamPipe::WritableListener::OnStreamRead(ssize_t nread, const uv_buf_t& buf) {
  CHECK_NOT_NULL(previous_listener_);
  previous_listener_->OnStreamRead(nread, buf);
}

void StreamPipe::WritableListener::OnStreamAfterWrite(WriteWrap* w, int status) {
  StreamPipe* pipe = ContainerOf(&StreamPipe::writable_listener_, this);
  pipe->write_in_flight_ = false;
  if (pipe->source_ended_) {
    Environment* env = pipe->env();
    HandleScope handle_scope(env->isolate());
    Context::Scope context_scope(env->context());
    InternalCallbackScope async_scope(pipe);
    pipe->ShutdownWritable();
    pipe->Unpipe();
    return;
  }
  // Success: the next read waits until the sink asks again.
  if (status == 0) return;
  StreamListener* previous = previous_listener_;
  CHECK_NOT_NULL(previous);
  pipe->Unpipe();
  // A write that failed at once has no request to report to.
  if (w != nullptr) previous->OnStreamAfterWrite(w, status);
}

void StreamPipe::WritableListener::OnStreamAfterShutdown(ShutdownWrap* w, int status) {
  StreamPipe* pipe = ContainerOf(&StreamPipe::writable_listener_, this);
  StreamListener* previous = previous_listener_;
  CHECK_NOT_NULL(previous);
  pipe->Unpipe();
  previous->OnStreamAfterShutdown(w, status);
}

void StreamPipe::WritableListener::OnStreamWantsWrite(size_t suggested_size) {
  StreamPipe* pipe = ContainerOf(&StreamPipe::writable_listener_, this);
  pipe->requested_size_ = suggested_size;
  if (pipe->reading_requested_ || pipe->is_closed_) return;
  Environment* env = pipe->env();
  HandleScope handle_scope(env->isolate());
  Context::Scope context_scope(env->context());
  InternalCallbackScope async_scope(pipe);
  pipe->reading_requested_ = true;
  pipe->source()->ReadStart();
}

void StreamPipe::WritableListener::OnStreamDestroy() {
  StreamPipe* pipe = ContainerOf(&StreamPipe::writable_listener_, this);
  pipe->sink_gone_ = true;
  pipe->source_ended_ = true;
  pipe->Unpipe();
}

void StreamPipe::New(const FunctionCallbackInfo<Value>& args) {
  CHECK(args.IsConstructCall());
  CHECK(args[0]->IsExternal());
  CHECK(args[1]->IsExternal());
  StreamBase* source = static_cast<StreamBase*>(args[0].As<External>()->Value());
  StreamBase* sink = static_cast<StreamBase*>(args[1].As<External>()->Value());
  new StreamPipe(source, sink, args.This());
}

void StreamPipe::Start(const FunctionCallbackInfo<Value>& args) {
  StreamPipe* pipe;
  ASSIGN_OR_RETURN_UNWRAP(&pipe, args.Holder());
  // An unpiped pipe has nothing left to start.
  if (pipe->source() == nullptr || pipe->sink() == nullptr) return;
  pipe->is_closed_ = false;
  if (pipe->requested_size_ > 0) pipe->writable_listener_.OnStreamWantsWrite(pipe->requested_size_);
}

void StreamPipe::UnpipeMethod(const FunctionCallbackInfo<Value>& args) {
  StreamPipe* pipe;
  ASSIGN_OR_RETURN_UNWRAP(&pipe, args.Holder());
  pipe->Unpipe();
}

void StreamPipe::Initialize(Local<Object> target, Local<Value> unused, Local<Context> context,
                            void* priv) {
  Environment* env = Environment::GetCurrent(context);
  Local<FunctionTemplate> t = env->NewFunctionTemplate(New);
  Local<v8::String> name = Latin1Internalized(env->isolate(), "StreamPipe");
  t->SetClassName(name);
  t->InstanceTemplate()->SetInternalFieldCount(1);
  env->SetProtoMethod(t, "start", Start);
  env->SetProtoMethod(t, "unpipe", UnpipeMethod);
  AsyncWrap::AddWrapMethods(env, t);
  target->Set(context, name, t->GetFunction(context).ToLocalChecked()).Check();
}

ZELK_MODULE_CONTEXT_AWARE_INTERNAL(stream_pipe, StreamPipe::Initialize)

}  // namespace zelk
