/*
 * Implements a stream by calling script callbacks on the wrapped object: starting or stopping
 * reads, writing and shutting down each become a MakeCallback whose answer is the status. Data
 * comes the other way through methods that script calls: readBuffer and emitEOF feed the stream's
 * top listener, while finishWrite and finishShutdown complete a request that an earlier callback
 * received. A write or shutdown answered with 0 therefore stays pending until script finishes its
 * request.
 */
#include "net/js_stream.h"

#include <cstring>

#include "binding/binding.h"
#include "buffer/buffer.h"
#include "core/async_wrap-inl.h"
#include "core/env-inl.h"
#include "core/memory_tracker.h"
#include "core/util.h"
#include "errors/errors.h"
#include "net/stream_base-inl.h"

namespace zelk {

using v8::Array;
using v8::Context;
using v8::FunctionCallbackInfo;
using v8::FunctionTemplate;
using v8::HandleScope;
using v8::Int32;
using v8::Local;
using v8::Object;
using v8::String;
using v8::Value;

JSStream::JSStream(Environment* env, Local<Object> object)
    : AsyncWrap(env, object, AsyncWrap::PROVIDER_JSSTREAM), StreamBase(env) {
  // A weak wrapper does not keep its script object alive; the object's lifetime decides that of
  // the native stream.
  MakeWeak();
}

void JSStream::MemoryInfo(MemoryTracker* tracker) const {
  tracker->TrackThis(this, sizeof(*this));
}

int JSStream::CallStatusMethod(Local<String> name, int argc, Local<Value>* argv) {
  v8::Isolate* isolate = env()->isolate();
  HandleScope handle_scope(isolate);
  Context::Scope context_scope(env()->context());
  v8::TryCatch try_catch(isolate);
  Local<Value> value;
  int32_t status;
  // Int32Value applies script's number conversion, so true reads as 1 and undefined as 0, which is
  // success.
  if (!MakeCallback(Local<v8::Name>(name), argc, argv).ToLocal(&value) ||
      !value->Int32Value(env()->context()).To(&status)) {
    // Termination is not reported as an error: it is a request to stop running script, not
    // something script threw.
    if (try_catch.HasCaught() && !try_catch.HasTerminated()) FatalException(isolate, try_catch);
    return UV_EPROTO;
  }
  return status;
}

bool JSStream::IsClosing() {
  v8::Isolate* isolate = env()->isolate();
  HandleScope handle_scope(isolate);
  Context::Scope context_scope(env()->context());
  v8::TryCatch try_catch(isolate);
  Local<Value> value;
  if (!MakeCallback(Local<v8::Name>(env()->isclosing_string()), 0, nullptr).ToLocal(&value)) {
    if (try_catch.HasCaught() && !try_catch.HasTerminated()) FatalException(isolate, try_catch);
    // A stream that cannot say is taken as closing.
    return true;
  }
  // Just the boolean true counts as closing; a truthy value such as 1 does not.
  return value->IsTrue();
}

int JSStream::ReadStart() {
  return CallStatusMethod(env()->onreadstart_string(), 0, nullptr);
}

int JSStream::ReadStop() {
  return CallStatusMethod(env()->onreadstop_string(), 0, nullptr);
}

int JSStream::DoShutdown(ShutdownWrap* req_wrap) {
  HandleScope handle_scope(env()->isolate());
  // Script hands this same object back to finishShutdown, where Finish finds the native request
  // through it.
  Local<Value> argv[] = {req_wrap->object()};
  return CallStatusMethod(env()->onshutdown_string(), arraysize(argv), argv);
}

int JSStream::DoWrite(WriteWrap* w, uv_buf_t* bufs, size_t count, uv_stream_t* send_handle) {
  // Handles only travel over IPC pipes.
  CHECK_NULL(send_handle);
  v8::Isolate* isolate = env()->isolate();
  HandleScope handle_scope(isolate);
  Context::Scope context_scope(env()->context());
  // Script may keep what it is given: it gets copies, not the caller's memory.
  MaybeStackBuffer<Local<Value>, 16> copies(count);
  // All copies are made before the callback runs, so a failed one refuses the whole write while
  // script has seen none of it.
  for (size_t i = 0; i < count; i++) {
    if (!Buffer::Copy(env(), bufs[i].base, bufs[i].len).ToLocal(&copies[i])) return UV_ENOMEM;
  }
  Local<Value> argv[] = {w->object(), Array::New(isolate, *copies, count)};
  return CallStatusMethod(env()->onwrite_string(), arraysize(argv), argv);
}

void JSStream::New(const FunctionCallbackInfo<Value>& args) {
  CHECK(args.IsConstructCall());
  // The pointer is not kept here: the constructor ties the new stream to args.This().
  new JSStream(Environment::GetCurrent(args), args.This());
}

void JSStream::Finish(const FunctionCallbackInfo<Value>& args) {
  CHECK(args[0]->IsObject());
  CHECK(args[1]->IsInt32());
  StreamReq* req = StreamReq::FromObject(args[0].As<Object>());
  // A request finishes once; later calls find nothing.
  if (req == nullptr) return;
  // Completing a write or shutdown ends in Discard, which deletes the request, so req must not be
  // used after this.
  req->Complete(args[1].As<Int32>()->Value());
}

// Feeds a script Buffer to the listener as if it had been read from a socket, in pieces the
// listener's blocks can hold. With blocks of 16384 bytes, a Buffer of 40000 arrives as reads of
// 16384, 16384 and 7232.
void JSStream::ReadBuffer(const FunctionCallbackInfo<Value>& args) {
  JSStream* wrap;
  ASSIGN_OR_RETURN_UNWRAP(&wrap, args.Holder());
  CHECK(Buffer::HasInstance(args[0]));
  Local<Value> buffer = args[0];
  // Each read may run script, which may even take the buffer's memory away: its bytes are
  // found afresh for every read.
  for (size_t offset = 0; offset < Buffer::Length(buffer);) {
    const size_t remaining = Buffer::Length(buffer) - offset;
    uv_buf_t buf = wrap->NotifyAlloc(remaining);
    // An empty block would leave offset where it is, and the loop would not end.
    CHECK_GT(buf.len, 0);
    const size_t n = buf.len < remaining ? buf.len : remaining;
    memcpy(buf.base, Buffer::Data(buffer) + offset, n);
    offset += n;
    // The listener takes buf over with this call, so the block is not touched again here.
    wrap->NotifyRead(static_cast<ssize_t>(n), buf);
  }
}

void JSStream::EmitEOF(const FunctionCallbackInfo<Value>& args) {
  JSStream* wrap;
  ASSIGN_OR_RETURN_UNWRAP(&wrap, args.Holder());
  // End of file has no bytes, hence the null buffer; a listener has to accept one along with a
  // negative count.
  wrap->NotifyRead(UV_EOF, uv_buf_init(nullptr, 0));
}

void JSStream::Initialize(Local<Object> target, Local<Value> unused, Local<Context> context,
                          void* priv) {
  Environment* env = Environment::GetCurrent(context);
  Local<FunctionTemplate> t = env->NewFunctionTemplate(New);
  Local<String> name = Latin1Internalized(env->isolate(), "JSStream");
  t->SetClassName(name);
  t->InstanceTemplate()->SetInternalFieldCount(1);
  AsyncWrap::AddWrapMethods(env, t);
  // Both names can share Finish because the request found on the object knows whether it is a
  // write or a shutdown.
  env->SetProtoMethod(t, "finishWrite", Finish);
  env->SetProtoMethod(t, "finishShutdown", Finish);
  env->SetProtoMethod(t, "readBuffer", ReadBuffer);
  env->SetProtoMethod(t, "emitEOF", EmitEOF);
  StreamBase::AddMethods<JSStream>(env, t);
  target->Set(context, name, t->GetFunction(context).ToLocalChecked()).Check();
}

ZELK_BUILTIN_MODULE_CONTEXT_AWARE(js_stream, JSStream::Initialize)

}  // namespace zelk
