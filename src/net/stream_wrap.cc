/*
 * Connects libuv streams to the engine's stream interface, for whichever concrete handle class
 * derives from it. Reads start in ReadStart: libuv asks OnUvAlloc for memory, then hands the bytes
 * to OnUvRead, and both pass them to the stream's listener. Writes go through DoTryWrite for what
 * the kernel takes at once, and DoWrite queues a request whose callback completes the wrapper;
 * shutdown takes the same request path. On an IPC pipe a read may also bring a handle, which is
 * accepted and put on the object first. Initialize publishes the request classes and the shared
 * write-result array to script.
 */
#include "net/stream_wrap.h"

#include "binding/binding.h"
#include "core/async_wrap-inl.h"
#include "core/env-inl.h"
#include "core/req_wrap-inl.h"
#include "core/util.h"
#include "net/pipe_wrap.h"
#include "net/stream_base-inl.h"
#include "net/tcp_wrap.h"

namespace zelk {

using v8::Context;
using v8::Function;
using v8::FunctionCallbackInfo;
using v8::FunctionTemplate;
using v8::HandleScope;
using v8::Integer;
using v8::Local;
using v8::MaybeLocal;
using v8::Object;
using v8::Signature;
using v8::String;
using v8::Value;

// One object is both the stream's write request and the holder of the libuv request. The casts in
// DoWrite and AfterUvWrite rely on this exact type, so CreateWriteWrap must go on making it; the
// shutdown type below follows the same rule.
typedef SimpleWriteWrap<ReqWrap<uv_write_t>> LibuvWriteWrap;
typedef SimpleShutdownWrap<ReqWrap<uv_shutdown_t>> LibuvShutdownWrap;

namespace {

// Script-made request objects carry no native request until a stream method attaches one: the
// internal fields of a new instance are empty already.
void IsConstructCallCallback(const FunctionCallbackInfo<Value>& args) {
  CHECK(args.IsConstructCall());
}

Local<FunctionTemplate> RequestClass(Environment* env, Local<Object> target, const char* name) {
  Local<Context> context = env->context();
  Local<FunctionTemplate> t = env->NewFunctionTemplate(IsConstructCallCallback);
  Local<String> class_name = Utf8String(env->isolate(), name);
  t->SetClassName(class_name);
  // Field indexes start at zero, so reaching index kStreamReqField takes one more field than its
  // value.
  t->InstanceTemplate()->SetInternalFieldCount(StreamReq::kStreamReqField + 1);
  AsyncWrap::AddWrapMethods(env, t);
  target->Set(context, class_name, t->GetFunction(context).ToLocalChecked()).Check();
  return t;
}

}  // namespace

void LibuvStreamWrap::Initialize(Local<Object> target, Local<Value> unused, Local<Context> context,
                                 void* priv) {
  Environment* env = Environment::GetCurrent(context);
  // The environment keeps the instance templates, so objects made from them have the same internal
  // fields as those script builds with `new`.
  env->set_shutdown_wrap_template(RequestClass(env, target, "ShutdownWrap")->InstanceTemplate());
  env->set_write_wrap_template(RequestClass(env, target, "WriteWrap")->InstanceTemplate());
  // The result of each write method: [kBytesWritten] bytes taken, [kLastWriteWasAsync] 1 when
  // the request completes later.
  Local<Context> ctx = env->context();
  // One array serves the whole environment, so a later write overwrites the result and script has
  // to read it before then.
  target
      ->Set(ctx, Latin1Internalized(env->isolate(), "streamBaseState"),
            env->stream_write_result().GetJSArray())
      .Check();
  target
      ->Set(ctx, Latin1Internalized(env->isolate(), "kBytesWritten"),
            Integer::New(env->isolate(), Environment::kStreamBytesWritten))
      .Check();
  target
      ->Set(ctx, Latin1Internalized(env->isolate(), "kLastWriteWasAsync"),
            Integer::New(env->isolate(), Environment::kStreamLastWriteWasAsync))
      .Check();
}

// `stream` and the handle given to HandleWrap are the same libuv object under two types. The
// pointer is const, so it stays fixed for the wrapper's life.
LibuvStreamWrap::LibuvStreamWrap(Environment* env, Local<Object> object, uv_stream_t* stream,
                                 AsyncWrap::ProviderType provider)
    : HandleWrap(env, object, reinterpret_cast<uv_handle_t*>(stream), provider),
      StreamBase(env),
      stream_(stream) {}

void LibuvStreamWrap::AddMethods(Environment* env, Local<FunctionTemplate> target) {
  // The signature makes V8 reject receivers not created from `target`, so the getter cannot run on
  // an unrelated object, and kThrow forbids calling it with `new`.
  Local<FunctionTemplate> get_write_queue_size = env->NewFunctionTemplate(
      GetWriteQueueSize, Signature::New(env->isolate(), target), v8::ConstructorBehavior::kThrow);
  target->PrototypeTemplate()->SetAccessorProperty(
      env->write_queue_size_string(), get_write_queue_size, Local<FunctionTemplate>(),
      static_cast<v8::PropertyAttribute>(v8::ReadOnly | v8::DontDelete));
  env->SetProtoMethod(target, "setBlocking", SetBlocking);
  StreamBase::AddMethods<LibuvStreamWrap>(env, target);
}

int LibuvStreamWrap::GetFD() {
  // -1 stands for every failure, both a missing stream and a handle that has no descriptor yet, so
  // callers get no libuv code here.
  if (stream_ == nullptr) return -1;
  uv_os_fd_t fd;
  if (uv_fileno(reinterpret_cast<uv_handle_t*>(stream_), &fd) != 0) return -1;
  return fd;
}

bool LibuvStreamWrap::IsAlive() {
  return HandleWrap::IsAlive(this);
}

bool LibuvStreamWrap::IsClosing() {
  return uv_is_closing(reinterpret_cast<uv_handle_t*>(stream_));
}

bool LibuvStreamWrap::IsIPCPipe() {
  // The type test has to come first: `ipc` exists only in uv_pipe_t, and the cast would read
  // unrelated memory on a TCP handle.
  return stream_->type == UV_NAMED_PIPE && reinterpret_cast<uv_pipe_t*>(stream_)->ipc;
}

int LibuvStreamWrap::ReadStart() {
  // Returns 0 or a negative libuv code. The callbacks then repeat, an allocation before each read,
  // until ReadStop or close.
  return uv_read_start(stream_, OnUvAlloc, OnUvRead);
}

int LibuvStreamWrap::ReadStop() {
  return uv_read_stop(stream_);
}

void LibuvStreamWrap::OnUvAlloc(uv_handle_t* handle, size_t suggested_size, uv_buf_t* buf) {
  // `data` is a void pointer holding a HandleWrap*. This class has two bases, so the cast must
  // pass through HandleWrap for the compiler to find the right address; casting straight to
  // LibuvStreamWrap could be wrong.
  LibuvStreamWrap* wrap = static_cast<LibuvStreamWrap*>(static_cast<HandleWrap*>(handle->data));
  // libuv calls in from the event loop, where no handle scope or context is open, so each callback
  // opens its own before anything touches script objects.
  HandleScope scope(wrap->env()->isolate());
  Context::Scope context_scope(wrap->env()->context());
  *buf = wrap->NotifyAlloc(suggested_size);
}

MaybeLocal<Object> LibuvStreamWrap::NewHandleObject(Environment* env, AsyncWrap* parent,
                                                    Local<Function> constructor,
                                                    Local<Value> kind) {
  v8::EscapableHandleScope scope(env->isolate());
  // In force while the constructor runs, so that the new handle's async trigger is `parent` and
  // not whatever happens to be executing.
  Environment::AsyncHooks::DefaultTriggerAsyncIdScope trigger_scope(parent);
  const int argc = kind.IsEmpty() ? 0 : 1;
  MaybeLocal<Object> object = constructor->NewInstance(env->context(), argc, &kind);
  return object.IsEmpty() ? object : scope.Escape(object.ToLocalChecked());
}

void LibuvStreamWrap::OnUvRead(uv_stream_t* handle, ssize_t nread, const uv_buf_t* buf) {
  LibuvStreamWrap* wrap = static_cast<LibuvStreamWrap*>(static_cast<HandleWrap*>(handle->data));
  HandleScope scope(wrap->env()->isolate());
  Context::Scope context_scope(wrap->env()->context());
  // Tested in this order because uv_pipe_pending_count is valid only for pipes.
  const bool has_pending =
      wrap->IsIPCPipe() && uv_pipe_pending_count(reinterpret_cast<uv_pipe_t*>(handle)) > 0;
  // The script object must still exist, since an accepted handle is stored on it.
  CHECK_EQ(wrap->persistent().IsEmpty(), false);

  // One received handle per read, set on the object before the bytes that announce it.
  const int accept_err = nread > 0 && has_pending ? wrap->AcceptPendingHandle() : 0;
  // Runs for errors and end of stream too, where `nread` is negative and no handle was accepted.
  // The listener may close the stream in this call, hence the closing test before the second
  // notification.
  wrap->NotifyRead(nread, *buf);
  // A handle that could not be taken is the reader's error; its bytes came first, so the
  // stream's framing is intact.
  if (accept_err != 0 && !wrap->IsClosing()) wrap->NotifyRead(accept_err, uv_buf_init(nullptr, 0));
}

MaybeLocal<Object> LibuvStreamWrap::NewPendingHandleObject(uv_handle_type type) {
  switch (type) {
    case UV_TCP:
      return TCPWrap::Instantiate(env(), this, TCPWrap::SOCKET);
    case UV_NAMED_PIPE:
      return PipeWrap::Instantiate(env(), this, PipeWrap::SOCKET);
    case UV_UDP:
      // An empty result makes AcceptPendingHandle drop the descriptor and report UV_ENOTSUP, the
      // same as for an unknown type.
      if (env()->udp_constructor_function().IsEmpty()) return MaybeLocal<Object>();
      return NewHandleObject(env(), this, env()->udp_constructor_function());
    default:
      return MaybeLocal<Object>();
  }
}

int LibuvStreamWrap::AcceptPendingHandle() {
  uv_pipe_t* pipe = reinterpret_cast<uv_pipe_t*>(stream_);
  const uv_handle_type type = uv_pipe_pending_type(pipe);
  Local<Object> pending_obj;
  if (!NewPendingHandleObject(type).ToLocal(&pending_obj)) {
    // A descriptor of a kind no wrapper holds (a file, a terminal, a datagram pipe): take it
    // off the queue through a plain pipe handle, which closes it.
    uv_pipe_t* sink = new uv_pipe_t;
    CHECK_EQ(uv_pipe_init(stream_->loop, sink, 0), 0);
    USE(uv_accept(stream_, reinterpret_cast<uv_stream_t*>(sink)));
    // uv_close finishes on a later loop turn, so the memory may be freed only in its callback. The
    // handle is closed whether or not the accept above worked.
    uv_close(reinterpret_cast<uv_handle_t*>(sink),
             [](uv_handle_t* handle) { delete reinterpret_cast<uv_pipe_t*>(handle); });
    return UV_ENOTSUP;
  }
  // The base type is used because the pending handle may be UDP, which is not a libuv stream.
  HandleWrap* wrap;
  ASSIGN_OR_RETURN_UNWRAP(&wrap, pending_obj, UV_EINVAL);
  const int err = uv_accept(stream_, reinterpret_cast<uv_stream_t*>(wrap->GetHandle()));
  if (err != 0) {
    // The wrapper's libuv handle is already initialised, so it has to be closed through the loop
    // and not simply deleted.
    wrap->Close();
    return err;
  }
  USE(object()->Set(env()->context(), env()->pending_handle_string(), pending_obj));
  return 0;
}

int LibuvStreamWrap::DoTryWrite(uv_buf_t** bufs, size_t* count) {
  uv_buf_t* vbufs = *bufs;
  size_t vcount = *count;
  // A non-negative result is the number of bytes taken, which may be less than the total.
  int err = uv_try_write(stream_, vbufs, vcount);
  // Streams that cannot write at once, and full ones, queue the whole write instead.
  if (err == UV_ENOSYS || err == UV_EAGAIN) return 0;
  if (err < 0) return err;

  size_t written = err;
  // Skips the buffers written in full and trims the first partial one in place, so the caller's
  // array changes. With buffers of 5 and 10 bytes and 8 written, the first is skipped, leaving 3;
  // the second moves on by 3 and keeps 7, and the count ends at 1. With all 15 written the count
  // ends at 0, which tells the caller nothing is left.
  for (; vcount > 0; vbufs++, vcount--) {
    if (vbufs[0].len > written) {
      vbufs[0].base += written;
      vbufs[0].len -= written;
      break;
    }
    written -= vbufs[0].len;
  }
  *bufs = vbufs;
  *count = vcount;
  return 0;
}

int LibuvStreamWrap::DoWrite(WriteWrap* req_wrap, uv_buf_t* bufs, size_t count,
                             uv_stream_t* send_handle) {
  LibuvWriteWrap* w = static_cast<LibuvWriteWrap*>(req_wrap);
  // libuv copies the buffer descriptors but not the bytes, so the data must stay valid until
  // AfterUvWrite. A handle to send needs uv_write2, which works only on IPC pipes.
  if (send_handle == nullptr) {
    return w->Dispatch(uv_write, stream_, bufs, count, AfterUvWrite);
  }
  return w->Dispatch(uv_write2, stream_, bufs, count, send_handle, AfterUvWrite);
}

int LibuvStreamWrap::DoShutdown(ShutdownWrap* req_wrap) {
  LibuvShutdownWrap* req = static_cast<LibuvShutdownWrap*>(req_wrap);
  return req->Dispatch(uv_shutdown, stream_, AfterUvShutdown);
}

void LibuvStreamWrap::AfterUvWrite(uv_write_t* req, int status) {
  // from_req goes from the libuv request back to the wrapper that contains it, so no separate
  // lookup is needed.
  LibuvWriteWrap* req_wrap = static_cast<LibuvWriteWrap*>(ReqWrap<uv_write_t>::from_req(req));
  CHECK_NOT_NULL(req_wrap);
  HandleScope scope(req_wrap->env()->isolate());
  Context::Scope context_scope(req_wrap->env()->context());
  // `status` is 0 or a negative libuv code; closing the handle with writes still queued ends them
  // with UV_ECANCELED.
  req_wrap->Complete(status);
}

void LibuvStreamWrap::AfterUvShutdown(uv_shutdown_t* req, int status) {
  LibuvShutdownWrap* req_wrap =
      static_cast<LibuvShutdownWrap*>(ReqWrap<uv_shutdown_t>::from_req(req));
  CHECK_NOT_NULL(req_wrap);
  HandleScope scope(req_wrap->env()->isolate());
  Context::Scope context_scope(req_wrap->env()->context());
  req_wrap->Complete(status);
}

ShutdownWrap* LibuvStreamWrap::CreateShutdownWrap(Local<Object> object) {
  return new LibuvShutdownWrap(this, object);
}

WriteWrap* LibuvStreamWrap::CreateWriteWrap(Local<Object> object) {
  return new LibuvWriteWrap(this, object);
}

void LibuvStreamWrap::GetWriteQueueSize(const FunctionCallbackInfo<Value>& info) {
  LibuvStreamWrap* wrap;
  ASSIGN_OR_RETURN_UNWRAP(&wrap, info.This());
  if (wrap->stream() == nullptr) {
    info.GetReturnValue().Set(0);
    return;
  }
  uint32_t write_queue_size = wrap->stream()->write_queue_size;
  info.GetReturnValue().Set(write_queue_size);
}

void LibuvStreamWrap::SetBlocking(const FunctionCallbackInfo<Value>& args) {
  LibuvStreamWrap* wrap;
  ASSIGN_OR_RETURN_UNWRAP(&wrap, args.Holder());
  CHECK_GT(args.Length(), 0);
  // A closed or closing handle gives an error code and never reaches libuv.
  if (!wrap->IsAlive()) return args.GetReturnValue().Set(UV_EINVAL);
  // Only the literal `true` enables blocking mode; other truthy values such as 1 turn it off.
  bool enable = args[0]->IsTrue();
  args.GetReturnValue().Set(uv_stream_set_blocking(wrap->stream(), enable));
}

ZELK_BUILTIN_MODULE_CONTEXT_AWARE(stream_wrap, LibuvStreamWrap::Initialize)

}  // namespace zelk
