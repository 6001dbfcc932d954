// File handles: the descriptor's owner, its promise-returning close, its stream reads
// and its close on collection.
#include "fs/file_handle.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/async_wrap-inl.h"
#include "core/callback_scope.h"
#include "core/env-inl.h"
#include "core/memory_tracker.h"
#include "core/req_wrap-inl.h"
#include "core/util.h"
#include "errors/errors.h"
#include "net/stream_base-inl.h"

namespace zelk {
namespace fs {

using v8::Context;
using v8::Function;
using v8::FunctionCallbackInfo;
using v8::FunctionTemplate;
using v8::HandleScope;
using v8::Integer;
using v8::Isolate;
using v8::Local;
using v8::MaybeLocal;
using v8::Object;
using v8::Promise;
using v8::String;
using v8::Undefined;
using v8::Value;

namespace {

// A native immediate carries the descriptor and the close result packed into its pointer,
// so nothing is left to free when the Environment goes before the immediate runs.
void* PackClose(int fd, int result) {
  // The result takes the upper 32 bits and the descriptor the lower. Going through uint32_t keeps
  // a sign from spreading into the other half: fd 5 with result -9 packs to 0xFFFFFFF700000005.
  const uint64_t packed =
      static_cast<uint64_t>(static_cast<uint32_t>(result)) << 32 | static_cast<uint32_t>(fd);
  return reinterpret_cast<void*>(static_cast<uintptr_t>(packed));
}

void UnpackClose(void* data, int* fd, int* result) {
  const uint64_t packed = reinterpret_cast<uintptr_t>(data);
  *fd = static_cast<int>(static_cast<uint32_t>(packed));
  *result = static_cast<int>(static_cast<uint32_t>(packed >> 32));
}

// Runs as an immediate because CloseSync is called from the destructor, possibly during garbage
// collection, when script must not run.
void WarnClosedOnCollection(Environment* env, void* data) {
  int fd, result;
  UnpackClose(data, &fd, &result);
  ProcessEmitWarning(env, "Closing file descriptor %d on garbage collection", fd).IsNothing();
}

// Thrown from the immediate phase, so it reaches script as an uncaught exception.
void ThrowCloseOnCollectionFailed(Environment* env, void* data) {
  int fd, result;
  UnpackClose(data, &fd, &result);
  HandleScope scope(env->isolate());
  Context::Scope context_scope(env->context());
  // The fixed text has 53 characters and a descriptor at most 10 digits, so with the terminator 64
  // bytes are enough.
  char message[70];
  snprintf(message, sizeof(message), "Closing file descriptor %d on garbage collection failed", fd);
  env->isolate()->ThrowException(UVException(env->isolate(), result, "close", message));
}

}  // namespace

// ---------------------------------------------------------------------------
// Read requests

FileHandleReadWrap::FileHandleReadWrap(FileHandle* handle, Local<Object> object)
    : ReqWrap(handle->env(), object, AsyncWrap::PROVIDER_FSREQWRAP),
      file_handle_(handle),
      buffer_(uv_buf_init(nullptr, 0)) {}

void FileHandleReadWrap::MemoryInfo(MemoryTracker* tracker) const {
  tracker->TrackOwnSize(this);
  tracker->TrackField("buffer", buffer_);
  tracker->TrackField("handle_ref", handle_ref_);
}

// ---------------------------------------------------------------------------
// The handle

FileHandle::FileHandle(Environment* env, Local<Object> object, int fd)
    : AsyncWrap(env, object, AsyncWrap::PROVIDER_FILEHANDLE), StreamBase(env), fd_(fd) {
  // The native object does not keep its script object alive: once script drops it, collection runs
  // the destructor, which closes the descriptor.
  MakeWeak();
  object
      ->DefineOwnProperty(env->context(), env->fd_string(), Integer::New(env->isolate(), fd),
                          static_cast<v8::PropertyAttribute>(v8::ReadOnly | v8::DontDelete))
      .Check();
}

// The script constructor passes its own This(); native callers may leave object empty to get one
// from the template. Null means the instance could not be made. The caller does not delete the
// result, whose life follows the script object.
FileHandle* FileHandle::New(Environment* env, int fd, Local<Object> object) {
  if (object.IsEmpty() &&
      !env->file_handle_template()->NewInstance(env->context()).ToLocal(&object)) {
    return nullptr;
  }
  return new FileHandle(env, object, fd);
}

FileHandle::~FileHandle() {
  // A close in flight holds the object, so a collected handle is never closing.
  CHECK(!closing_);
  // Sets closed_ even when the close fails, so the check after it holds; it returns at once if the
  // handle was already closed or released.
  CloseSync();
  CHECK(closed_);
  delete current_read_;
}

// Arguments are the descriptor, then optionally the read offset, the read length and the chunk
// size; those that are not numbers leave the defaults. A negative offset reads from the file's
// current position, a negative length sets no limit.
void FileHandle::New(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  CHECK(args.IsConstructCall());
  CHECK(args[0]->IsInt32());
  FileHandle* handle = New(env, args[0].As<v8::Int32>()->Value(), args.This());
  if (handle == nullptr) return;
  if (args[1]->IsNumber()) handle->read_offset_ = args[1]->IntegerValue(env->context()).FromJust();
  if (args[2]->IsNumber()) handle->read_length_ = args[2]->IntegerValue(env->context()).FromJust();
  // Any other chunk size keeps the usual one.
  if (args[3]->IsNumber()) {
    const int64_t chunk = args[3]->IntegerValue(env->context()).FromJust();
    // A chunk of 0 would make each read return 0 bytes, which OnReadDone takes for end of file.
    if (chunk > 0 && chunk <= kMaxReadChunkSize) handle->read_chunk_size_ = chunk;
  }
}

void FileHandle::CloseSync() {
  if (closed_) return;
  uv_fs_t req;
  const int result = uv_fs_close(env()->event_loop(), &req, fd_, nullptr);
  uv_fs_req_cleanup(&req);
  closed_ = true;
  // While the Environment is torn down nobody is left to tell.
  if (!env()->can_call_into_js()) return;
  if (result < 0) {
    env()->SetImmediate(ThrowCloseOnCollectionFailed, PackClose(fd_, result));
  } else {
    env()->SetUnrefImmediate(WarnClosedOnCollection, PackClose(fd_, 0));
  }
}

void FileHandle::AfterClose() {
  closing_ = false;
  closed_ = true;
  // DoShutdown does not require reading to have stopped, so a listener may still wait for data; it
  // gets end of file, unless the script object is gone.
  if (reading_ && !persistent().IsEmpty()) NotifyRead(UV_EOF, uv_buf_init(nullptr, 0));
}

void FileHandle::MemoryInfo(MemoryTracker* tracker) const {
  tracker->TrackOwnSize(this);
  tracker->TrackField("current_read", current_read_);
}

// ---------------------------------------------------------------------------
// Closing with a promise

FileHandle::CloseReq::CloseReq(Environment* env, Local<Promise::Resolver> promise,
                               Local<Object> ref)
    : ReqWrap(env, env->file_close_request_template()->NewInstance(env->context()).ToLocalChecked(),
              AsyncWrap::PROVIDER_FILEHANDLECLOSEREQ),
      promise_(env->isolate(), promise),
      ref_(env->isolate(), ref) {}

FileHandle::CloseReq::~CloseReq() {
  promise_.Reset();
  ref_.Reset();
}

FileHandle* FileHandle::CloseReq::file_handle() {
  HandleScope scope(env()->isolate());
  Local<Object> object = Local<Object>::New(env()->isolate(), ref_);
  return BaseObject::FromJSObject<FileHandle>(object);
}

void FileHandle::CloseReq::Settle(Local<Value> value, bool resolve) {
  // During teardown the promise is left pending.
  if (!env()->can_call_into_js()) return;
  HandleScope scope(env()->isolate());
  InternalCallbackScope callback_scope(this);
  Local<Promise::Resolver> resolver = Local<Promise::Resolver>::New(env()->isolate(), promise_);
  if (resolve) {
    resolver->Resolve(env()->context(), value).Check();
  } else {
    resolver->Reject(env()->context(), value).Check();
  }
}

void FileHandle::CloseReq::Resolve() {
  Settle(Undefined(env()->isolate()), true);
}

void FileHandle::CloseReq::Reject(Local<Value> reason) {
  Settle(reason, false);
}

void FileHandle::CloseReq::MemoryInfo(MemoryTracker* tracker) const {
  tracker->TrackOwnSize(this);
  tracker->TrackField("promise", promise_);
  tracker->TrackField("ref", ref_);
}

// Starts an asynchronous close and returns a promise that OnCloseDone settles. A failed close,
// too, arrives as a rejection, not as an exception.
MaybeLocal<Promise> FileHandle::ClosePromise() {
  Isolate* isolate = env()->isolate();
  Local<Context> context = env()->context();
  Local<Promise::Resolver> resolver;
  CHECK(Promise::Resolver::New(context).ToLocal(&resolver));
  // The stream's users stop reading before they close.
  CHECK(!reading_);
  // The descriptor's number may already belong to another file, so a second close is refused with
  // EBADF before reaching libuv.
  if (closed_ || closing_) {
    resolver->Reject(context, UVException(isolate, UV_EBADF, "close")).Check();
    return resolver->GetPromise();
  }
  closing_ = true;
  // The request's strong reference to object() keeps the handle from being collected while the
  // close runs; OnCloseDone deletes the request.
  CloseReq* req = new CloseReq(env(), resolver, object());
  const int err = req->Dispatch(uv_fs_close, fd_, OnCloseDone);
  // A refused dispatch gets no callback, so the request is settled and deleted here. closed_ stays
  // false, and close may be tried again.
  if (err < 0) {
    closing_ = false;
    req->Reject(UVException(isolate, err, "close"));
    delete req;
  }
  return resolver->GetPromise();
}

void FileHandle::OnCloseDone(uv_fs_t* req) {
  CloseReq* close = static_cast<CloseReq*>(ReqWrap<uv_fs_t>::from_req(req));
  Environment* env = close->env();
  HandleScope scope(env->isolate());
  Context::Scope context_scope(env->context());
  const int result = static_cast<int>(req->result);
  uv_fs_req_cleanup(req);
  FileHandle* handle = close->file_handle();
  // The state changes before the promise settles, so script that reacts to it finds the handle
  // closed.
  if (handle != nullptr) handle->AfterClose();
  if (result < 0) {
    close->Reject(UVException(env->isolate(), result, "close"));
  } else {
    close->Resolve();
  }
  delete close;
}

void FileHandle::Close(const FunctionCallbackInfo<Value>& args) {
  FileHandle* handle;
  ASSIGN_OR_RETURN_UNWRAP(&handle, args.Holder());
  Local<Promise> promise;
  if (handle->ClosePromise().ToLocal(&promise)) args.GetReturnValue().Set(promise);
}

// From here closed_ means that there is nothing left to close: the destructor skips the
// descriptor, and a later close() is rejected with EBADF.
void FileHandle::ReleaseFD(const FunctionCallbackInfo<Value>& args) {
  FileHandle* handle;
  ASSIGN_OR_RETURN_UNWRAP(&handle, args.Holder());
  // The caller keeps using the descriptor; nothing closes it here any more.
  handle->closed_ = true;
}

// ---------------------------------------------------------------------------
// Reading as a stream

FileHandleReadWrap* FileHandle::TakeReadWrap() {
  Environment* env = this->env();
  Environment::AsyncHooks::DefaultTriggerAsyncIdScope trigger_scope(env, get_async_id());
  auto& free_list = env->file_handle_read_wrap_freelist();
  if (!free_list.empty()) {
    // release() takes ownership out of the list first; pop_back() then destroys an empty pointer
    // and not the request.
    FileHandleReadWrap* read_wrap = static_cast<FileHandleReadWrap*>(free_list.back().release());
    free_list.pop_back();
    // A reused request is a new resource to async hooks.
    read_wrap->AsyncReset();
    read_wrap->file_handle_ = this;
    return read_wrap;
  }
  Local<Object> object;
  if (!env->file_handle_read_wrap_template()->NewInstance(env->context()).ToLocal(&object)) {
    return nullptr;
  }
  return new FileHandleReadWrap(this, object);
}

// Dropping handle_ref_ may leave the handle collectable, and the buffer is forgotten without being
// freed. Callers therefore copy the buffer first, and OnReadDone holds the handle's object.
void FileHandle::RecycleReadWrap(FileHandleReadWrap* read_wrap) {
  read_wrap->Reset();
  read_wrap->file_handle_ = nullptr;
  read_wrap->handle_ref_.Reset();
  read_wrap->buffer_ = uv_buf_init(nullptr, 0);
  auto& free_list = env()->file_handle_read_wrap_freelist();
  if (free_list.size() < kReadWrapFreeListMax) {
    free_list.emplace_back(read_wrap);
  } else {
    delete read_wrap;
  }
}

// Starts one read; OnReadDone calls this again while reading_ is set, so at most one read is in
// flight and data arrives in order.
int FileHandle::ReadStart() {
  if (!IsAlive() || IsClosing()) return UV_EOF;
  reading_ = true;
  // The read in flight continues the loop when it completes.
  if (current_read_ != nullptr) return 0;
  if (read_length_ == 0) {
    NotifyRead(UV_EOF, uv_buf_init(nullptr, 0));
    return 0;
  }
  HandleScope scope(env()->isolate());
  Context::Scope context_scope(env()->context());
  FileHandleReadWrap* read_wrap = TakeReadWrap();
  if (read_wrap == nullptr) {
    reading_ = false;
    return UV_ENOMEM;
  }
  // A negative length means no limit. With a chunk size of 65536 and 100000 bytes left, this asks
  // for 65536; after a full read, for 34464.
  const int64_t size =
      read_length_ >= 0 && read_length_ < read_chunk_size_ ? read_length_ : read_chunk_size_;
  // The listener supplies the memory and gets it back through NotifyRead, also when the read
  // fails.
  read_wrap->buffer_ = NotifyAlloc(static_cast<size_t>(size));
  read_wrap->handle_ref_.Reset(env()->isolate(), object());
  current_read_ = read_wrap;
  const int err =
      read_wrap->Dispatch(uv_fs_read, fd_, &read_wrap->buffer_, 1, read_offset_, OnReadDone);
  if (err < 0) {
    // No completion follows a refused dispatch: the listener hears the error now.
    const uv_buf_t buffer = read_wrap->buffer_;
    current_read_ = nullptr;
    RecycleReadWrap(read_wrap);
    reading_ = false;
    NotifyRead(err, buffer);
  }
  return 0;
}

// Does not cancel a read in flight: its data still reaches the listener, and only the next read is
// not started.
int FileHandle::ReadStop() {
  reading_ = false;
  return 0;
}

void FileHandle::OnReadDone(uv_fs_t* req) {
  FileHandleReadWrap* read_wrap = FileHandleReadWrap::from_req(req);
  FileHandle* handle = read_wrap->file_handle_;
  Environment* env = handle->env();
  HandleScope scope(env->isolate());
  Context::Scope context_scope(env->context());
  // Holds the handle's object (and so the handle) through the listener's script, once the
  // request has let go of it.
  Local<Object> keep_alive = handle->object();
  static_cast<void>(keep_alive);

  CHECK_EQ(read_wrap, handle->current_read_);
  // Cleared before the listener runs, so that a ReadStart() from there begins a new read and does
  // not take this one for pending.
  handle->current_read_ = nullptr;
  ssize_t result = req->result;
  const uv_buf_t buffer = read_wrap->buffer_;
  uv_fs_req_cleanup(req);
  handle->RecycleReadWrap(read_wrap);

  if (result >= 0) {
    // With 100 bytes left and 40 read, 60 remain; at 0 the next ReadStart reports end of file.
    if (handle->read_length_ >= 0) {
      result = static_cast<ssize_t>(std::min<int64_t>(result, handle->read_length_));
      handle->read_length_ -= result;
    }
    if (handle->read_offset_ >= 0) handle->read_offset_ += result;
  }
  if (result == 0) result = UV_EOF;
  // End of file and errors end the reading, as on any stream; readStart resumes it.
  if (result < 0) handle->reading_ = false;
  handle->NotifyRead(result, buffer);
  // The listener may have called ReadStop, or ReadStart itself; in the second case the read
  // already in flight makes this call return at once.
  if (handle->reading_) handle->ReadStart();
}

// ---------------------------------------------------------------------------
// Shutdown: closes the descriptor

ShutdownWrap* FileHandle::CreateShutdownWrap(Local<Object> object) {
  return new SimpleShutdownWrap<ReqWrap<uv_fs_t>>(this, object);
}

// The stream's shutdown closes the descriptor without a promise. On a refused dispatch closing_ is
// undone and the error goes to the caller, as no completion follows.
int FileHandle::DoShutdown(ShutdownWrap* req_wrap) {
  auto* wrap = static_cast<SimpleShutdownWrap<ReqWrap<uv_fs_t>>*>(req_wrap);
  closing_ = true;
  const int err = wrap->Dispatch(uv_fs_close, fd_, OnShutdownDone);
  if (err < 0) closing_ = false;
  return err;
}

void FileHandle::OnShutdownDone(uv_fs_t* req) {
  auto* wrap = static_cast<SimpleShutdownWrap<ReqWrap<uv_fs_t>>*>(ReqWrap<uv_fs_t>::from_req(req));
  FileHandle* handle = static_cast<FileHandle*>(wrap->stream());
  Environment* env = handle->env();
  HandleScope scope(env->isolate());
  Context::Scope context_scope(env->context());
  const int status = static_cast<int>(req->result);
  uv_fs_req_cleanup(req);
  // Marks the handle closed before Complete() reports the status, and ends a read still waiting.
  handle->AfterClose();
  wrap->Complete(status);
}

// ---------------------------------------------------------------------------
// The script class

Local<FunctionTemplate> FileHandle::MakeClass(Environment* env) {
  Local<FunctionTemplate> t = env->NewFunctionTemplate(New);
  // The internal field ties the script object to its native handle, which the methods unwrap.
  t->InstanceTemplate()->SetInternalFieldCount(1);
  t->SetClassName(Latin1Internalized(env->isolate(), "FileHandle"));
  AsyncWrap::AddWrapMethods(env, t);
  env->SetProtoMethod(t, "close", Close);
  env->SetProtoMethod(t, "releaseFD", ReleaseFD);
  StreamBase::AddMethods<FileHandle>(env, t);
  return t;
}

}  // namespace fs
}  // namespace zelk
