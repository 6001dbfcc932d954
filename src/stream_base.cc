/*
 * Carries stream events between native resources and script. A resource keeps its listeners in a
 * linked stack and hands allocation, read and completion events to the top one; the base listener
 * passes completions on to the one below. Finished writes and shutdowns end in the request
 * object's oncomplete function, and read data ends in the stream object's onread function. Write
 * and shutdown requests delete themselves once their completion has been reported, so their
 * pointers must not be used after that.
 */
#include "stream_base.h"

#include <cstdlib>

#include "async_wrap-inl.h"
#include "env-inl.h"
#include "stream_base-inl.h"
#include "util.h"

namespace zelk {

using v8::Context;
using v8::Function;
using v8::HandleScope;
using v8::Integer;
using v8::Local;
using v8::MaybeLocal;
using v8::Object;
using v8::String;
using v8::Value;

// Requests

Local<Object> StreamReq::object() {
  return GetAsyncWrap()->object();
}

// Lets FromObject() find the request again from its script object. The field has to be null
// beforehand, which stops one object from standing for two live requests.
void StreamReq::AttachToObject(Local<Object> req_wrap_obj) {
  CHECK_NULL(req_wrap_obj->GetAlignedPointerFromInternalField(kStreamReqField));
  req_wrap_obj->SetAlignedPointerInInternalField(kStreamReqField, this);
}

StreamReq* StreamReq::FromObject(Local<Object> req_wrap_obj) {
  return static_cast<StreamReq*>(req_wrap_obj->GetAlignedPointerFromInternalField(kStreamReqField));
}

void StreamReq::ClearRequestObject(Local<Object> req_wrap_obj) {
  req_wrap_obj->SetAlignedPointerInInternalField(0, nullptr);
  req_wrap_obj->SetAlignedPointerInInternalField(kStreamReqField, nullptr);
}

void StreamReq::Complete(int status) {
  GetAsyncWrap();
  OnDone(status);
}

// The field is cleared first because script can keep the object longer than the request lives;
// FromObject() then gives null and not a dangling pointer. The request must come from new, and
// nothing may touch it afterwards.
void StreamReq::Discard() {
  object()->SetAlignedPointerInInternalField(kStreamReqField, nullptr);
  delete this;
}

void ShutdownWrap::OnDone(int status) {
  stream()->NotifyAfterShutdown(this, status);
  Discard();
}

// Takes one block per request: a second call would lose the pointer to the first, so the check
// stops it.
void WriteWrap::SetAllocatedStorage(char* data, size_t size) {
  CHECK_NULL(storage_);
  storage_ = data;
  storage_size_ = size;
}

void WriteWrap::OnDone(int status) {
  stream()->NotifyAfterWrite(this, status);
  Discard();
}

// Listeners

StreamListener::~StreamListener() {
  if (stream_ != nullptr) stream_->RemoveStreamListener(this);
}

uv_buf_t StreamListener::OnStreamAlloc(size_t suggested_size) {
  // A zero-size request still gets a real block, so the caller never sees null.
  char* data = static_cast<char*>(malloc(suggested_size > 0 ? suggested_size : 1));
  CHECK_NOT_NULL(data);
  return uv_buf_init(data, static_cast<unsigned int>(suggested_size));
}

// The base version only forwards, so the bottom listener of a stack must override it. With no
// listener below, the check aborts.
void StreamListener::OnStreamAfterWrite(WriteWrap* w, int status) {
  CHECK_NOT_NULL(previous_listener_);
  previous_listener_->OnStreamAfterWrite(w, status);
}

void StreamListener::OnStreamAfterShutdown(ShutdownWrap* w, int status) {
  CHECK_NOT_NULL(previous_listener_);
  previous_listener_->OnStreamAfterShutdown(w, status);
}

void ReportWritesToJSStreamListener::OnStreamAfterWrite(WriteWrap* w, int status) {
  OnStreamAfterReqFinished(w, status);
}

void ReportWritesToJSStreamListener::OnStreamAfterShutdown(ShutdownWrap* w, int status) {
  OnStreamAfterReqFinished(w, status);
}

// Calls oncomplete(status, stream object, error text or undefined) on the script object of the
// finished request.
void ReportWritesToJSStreamListener::OnStreamAfterReqFinished(StreamReq* req, int status) {
  StreamBase* stream = static_cast<StreamBase*>(stream_);
  AsyncWrap* async_wrap = req->GetAsyncWrap();
  Environment* env = async_wrap->env();
  HandleScope handle_scope(env->isolate());
  Context::Scope context_scope(env->context());
  CHECK(!async_wrap->persistent().IsEmpty());
  Local<Object> req_wrap_obj = async_wrap->object();

  Local<Value> argv[] = {Integer::New(env->isolate(), status), stream->GetObject(),
                         v8::Undefined(env->isolate())};
  const char* msg = stream->Error();
  // The message is cleared as it is handed over, so the next request does not report the same
  // error again.
  if (msg != nullptr) {
    argv[2] = String::NewFromUtf8(env->isolate(), msg, v8::NewStringType::kNormal).ToLocalChecked();
    stream->ClearError();
  }
  Local<Value> oncomplete;
  if (!req_wrap_obj->Get(env->context(), env->oncomplete_string()).ToLocal(&oncomplete) ||
      !oncomplete->IsFunction()) {
    return;
  }
  async_wrap->MakeCallback(oncomplete.As<Function>(), 3, argv).IsEmpty();
}

// Takes over buf.base, which must come from malloc: it is freed when there is no data and
// otherwise passes to the array buffer.
void EmitToJSStreamListener::OnStreamRead(ssize_t nread, const uv_buf_t& buf) {
  CHECK_NOT_NULL(stream_);
  StreamBase* stream = static_cast<StreamBase*>(stream_);
  Environment* env = stream->stream_env();
  HandleScope handle_scope(env->isolate());
  Context::Scope context_scope(env->context());
  // Zero means nothing was read, and script is not told. A negative value is an error or the end
  // of the stream and reaches onread without a buffer.
  if (nread <= 0) {
    free(buf.base);
    if (nread < 0) stream->CallJSOnreadMethod(nread, Local<Value>()).IsEmpty();
    return;
  }
  CHECK_LE(static_cast<size_t>(nread), buf.len);
  // Gives back the unused tail: 100 bytes read into a block of 65536 leave a block of 100. Zero
  // has returned above, so realloc never gets size 0.
  char* data = static_cast<char*>(realloc(buf.base, nread));
  CHECK_NOT_NULL(data);
  // The engine takes the block and frees it with the array buffer.
  Local<v8::ArrayBuffer> ab =
      v8::ArrayBuffer::New(env->isolate(), data, nread, v8::ArrayBufferCreationMode::kInternalized);
  Local<v8::Uint8Array> buffer = v8::Uint8Array::New(ab, 0, nread);
  Local<Object> proto = env->buffer_prototype_object();
  if (!proto.IsEmpty()) buffer->SetPrototype(env->context(), proto).Check();
  stream->CallJSOnreadMethod(nread, buffer).IsEmpty();
}

// Resources

StreamResource::~StreamResource() {
  // The top is read anew on each pass because OnStreamDestroy() may change the stack. A listener
  // that is still on top afterwards is removed, so the loop moves on.
  while (top_listener_ != nullptr) {
    StreamListener* listener = top_listener_;
    listener->OnStreamDestroy();
    // The listener may have removed itself (or others) meanwhile.
    if (listener == top_listener_) RemoveStreamListener(listener);
  }
}

void StreamResource::PushStreamListener(StreamListener* listener) {
  CHECK_NOT_NULL(listener);
  CHECK_NULL(listener->stream_);
  listener->previous_listener_ = top_listener_;
  listener->stream_ = this;
  top_listener_ = listener;
}

// Unlinks a listener at any depth. With A above B above C, removing B links A to C, and removing A
// makes B the top. A listener that is not in this stack fails the check.
void StreamResource::RemoveStreamListener(StreamListener* listener) {
  CHECK_NOT_NULL(listener);
  StreamListener* previous = nullptr;
  StreamListener* current = top_listener_;
  while (current != nullptr && current != listener) {
    previous = current;
    current = current->previous_listener_;
  }
  CHECK_NOT_NULL(current);
  if (previous != nullptr) {
    previous->previous_listener_ = current->previous_listener_;
  } else {
    top_listener_ = current->previous_listener_;
  }
  listener->stream_ = nullptr;
  listener->previous_listener_ = nullptr;
}

uv_buf_t StreamResource::NotifyAlloc(size_t suggested_size) {
  return top_listener_->OnStreamAlloc(suggested_size);
}

void StreamResource::NotifyRead(ssize_t nread, const uv_buf_t& buf) {
  // Negative values are error codes and would wrap around in the unsigned total.
  if (nread > 0) read_byte_count_ += static_cast<uint64_t>(nread);
  top_listener_->OnStreamRead(nread, buf);
}

void StreamResource::NotifyAfterWrite(WriteWrap* w, int status) {
  top_listener_->OnStreamAfterWrite(w, status);
}

void StreamResource::NotifyAfterShutdown(ShutdownWrap* w, int status) {
  top_listener_->OnStreamAfterShutdown(w, status);
}

void StreamResource::NotifyWantsWrite(size_t suggested_size) {
  top_listener_->OnStreamWantsWrite(suggested_size);
}

// Script-facing streams

StreamBase::~StreamBase() {
  // The built-in listener goes quietly; the resource tells the others.
  if (builtin_listener_.stream() != nullptr) RemoveStreamListener(&builtin_listener_);
}

ShutdownWrap* StreamBase::CreateShutdownWrap(Local<Object> req_wrap_obj) {
  return new SimpleShutdownWrap<AsyncWrap>(this, req_wrap_obj);
}

WriteWrap* StreamBase::CreateWriteWrap(Local<Object> req_wrap_obj) {
  return new SimpleWriteWrap<AsyncWrap>(this, req_wrap_obj);
}

Local<Object> StreamBase::GetObject() {
  AsyncWrap* wrap = GetAsyncWrap();
  if (wrap == nullptr || wrap->persistent().IsEmpty()) return Local<Object>();
  return wrap->object();
}

// The result is empty both when there is no onread function and when the call throws. An empty
// buffer handle cannot be passed to script, so it becomes undefined.
MaybeLocal<Value> StreamBase::CallJSOnreadMethod(ssize_t nread, Local<Value> buffer) {
  Environment* env = owner_env_;
  AsyncWrap* wrap = GetAsyncWrap();
  CHECK_NOT_NULL(wrap);
  Local<Value> argv[] = {Integer::New(env->isolate(), static_cast<int32_t>(nread)),
                         buffer.IsEmpty() ? Local<Value>(v8::Undefined(env->isolate())) : buffer};
  Local<Value> onread;
  if (!wrap->object()->Get(env->context(), env->onread_string()).ToLocal(&onread) ||
      !onread->IsFunction()) {
    return MaybeLocal<Value>();
  }
  return wrap->MakeCallback(onread.As<Function>(), 2, argv);
}

}  // namespace zelk
