/*
 * Moves bytes between native streams and script. Reads enter through NotifyAlloc and NotifyRead
 * and go to the listener on top of the stream's stack; EmitToJSStreamListener turns them into
 * Buffers and calls onread. Writes without a handle are first tried at once, and just the
 * remainder gets a request object and goes to DoWrite. A finished request tells the listeners,
 * which may call oncomplete, and is then deleted. Byte count and async flag of a write reach
 * script through an array shared by the environment's streams, so they must be read before the
 * next write.
 */
#include "net/stream_base.h"

#include <cstdlib>
#include <cstring>

#include "buffer/buffer.h"
#include "core/async_wrap-inl.h"
#include "core/env-inl.h"
#include "core/handle_wrap.h"
#include "core/util.h"
#include "errors/errors.h"
#include "net/stream_base-inl.h"
#include "zelk-engine-memory.h"

namespace zelk {

using v8::Array;
using v8::Context;
using v8::Function;
using v8::FunctionCallbackInfo;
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

void StreamReq::AttachToObject(Local<Object> req_wrap_obj) {
  // A non-null field means an unfinished request still uses this object. Discard clears the field,
  // after which the object could carry another request.
  CHECK_NULL(req_wrap_obj->GetAlignedPointerFromInternalField(kStreamReqField));
  req_wrap_obj->SetAlignedPointerInInternalField(kStreamReqField, this);
}

StreamReq* StreamReq::FromObject(Local<Object> req_wrap_obj) {
  return static_cast<StreamReq*>(req_wrap_obj->GetAlignedPointerFromInternalField(kStreamReqField));
}

// The request is gone when this returns for a write or shutdown, since their OnDone ends in
// Discard; callers must drop their pointer.
void StreamReq::Complete(int status) {
  GetAsyncWrap();
  OnDone(status);
}

// The field is cleared first, while the request can still reach its object. Write and Shutdown
// also call this directly when the stream refuses a request, and then no listener is told.
void StreamReq::Discard() {
  object()->SetAlignedPointerInInternalField(kStreamReqField, nullptr);
  delete this;
}

void ShutdownWrap::OnDone(int status) {
  // The listeners come before Discard because they still need the request and its script object to
  // call oncomplete.
  stream()->NotifyAfterShutdown(this, status);
  Discard();
}

// Gives the request a block that has to outlive the call that started the write. It can be set
// once: a second block would replace the pointer to the first.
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
  // A listener destroyed while attached unlinks itself, so the stream is not left with a dangling
  // pointer.
  if (stream_ != nullptr) stream_->RemoveStreamListener(this);
}

uv_buf_t StreamListener::OnStreamAlloc(size_t suggested_size) {
  // A zero-size request still gets a real block, so the caller never sees null.
  char* data = static_cast<char*>(malloc(suggested_size > 0 ? suggested_size : 1));
  CHECK_NOT_NULL(data);
  // The length stays what was asked for: a request for 0 bytes gets a one-byte block and a length
  // of 0. The memory is malloc'd, so the receiver of the read has to free it or pass it on.
  return uv_buf_init(data, static_cast<unsigned int>(suggested_size));
}

// A listener that does not handle write completions passes them to the one below it. The bottom
// listener therefore has to override this, or the check aborts.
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

// Calls oncomplete(status, stream object, error text) on the request's script object. The text is
// undefined when the stream has none, and an object without an oncomplete function is skipped.
void ReportWritesToJSStreamListener::OnStreamAfterReqFinished(StreamReq* req, int status) {
  // The downcast holds only for a StreamBase, so this listener must not be pushed onto a bare
  // StreamResource.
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
  if (msg != nullptr) {
    argv[2] = Latin1String(env->isolate(), msg);
    // Clearing the text keeps the next request from reporting this one's error.
    stream->ClearError();
  }
  Local<Value> oncomplete;
  if (!req_wrap_obj->Get(env->context(), env->oncomplete_string()).ToLocal(&oncomplete) ||
      !oncomplete->IsFunction()) {
    return;
  }
  // The call is made on the request's wrapper, not the stream's, so script runs in the async
  // context of this write or shutdown.
  async_wrap->MakeCallback(oncomplete.As<Function>(), 3, argv).IsEmpty();
}

namespace {

// The Buffer a read of the block's full size lands in: the one a shorter read left, else a new
// one; null when none can be made (the block is read into then).
char* LendReadView(Environment* env) {
  v8::Isolate* isolate = env->isolate();
  HandleScope handle_scope(isolate);
  Local<v8::Uint8Array> view = env->stream_read_view();
  if (view.IsEmpty()) {
    if (!env->can_call_into_js()) return nullptr;
    // A failed allocation is not an error for script here, so its exception is swallowed; the read
    // can still use the plain block.
    v8::TryCatch try_catch(isolate);
    if (!Buffer::NewShortLivedToFill(env, Environment::kStreamReadBlockSize).ToLocal(&view)) {
      return nullptr;
    }
    env->set_stream_read_view(view);
  }
  // Bytes of a view this long that script has not seen stay where they are until it is given
  // an ArrayBuffer, which only script or Buffer::Data would do.
  char* data = static_cast<char*>(v8::zelk_ext::ViewDataUntilNextAllocation(view));
  // The address is recorded as lent, so that OnStreamRead can recognise it when the read is
  // delivered.
  env->LendStreamReadView(data);
  return data;
}

// The chunk of a read into the lent view: the view itself when the read filled it, else a copy
// (made from the block, since making it may move the view's bytes), the view kept for the next
// read.
MaybeLocal<Object> ChunkOfReadView(Environment* env, const char* data, size_t nread) {
  if (nread == Environment::kStreamReadBlockSize) {
    Local<Object> view = env->stream_read_view();
    // A full view becomes script's chunk and must leave the environment here; otherwise the next
    // read would overwrite bytes script already holds.
    env->set_stream_read_view(Local<v8::Uint8Array>());
    return view;
  }
  // OnStreamRead has given the view back before this runs, so the slot is free and a null block
  // would mean the lending rules were broken.
  char* block = env->LendStreamReadBlock();
  CHECK_NOT_NULL(block);
  memcpy(block, data, nread);
  MaybeLocal<Object> copy = Buffer::CopyShortLived(env, block, nread);
  // The copy is complete, so the block can go back before onread runs.
  env->ReturnStreamReadBlock(block);
  return copy;
}

}  // namespace

uv_buf_t EmitToJSStreamListener::OnStreamAlloc(size_t suggested_size) {
  Environment* env = static_cast<StreamBase*>(stream_)->stream_env();
  // Exactly the size asked for, which decides how the bytes are cut into chunks.
  const bool lend = suggested_size > 0 && suggested_size <= Environment::kStreamReadBlockSize &&
                    !stream_->HoldsReadStorage() && !env->stream_read_storage_lent();
  // Plain malloc serves a zero or oversized request, a stream that holds its storage for long, and
  // a read that starts while another has the loan.
  if (!lend) return StreamListener::OnStreamAlloc(suggested_size);
  char* storage = nullptr;
  // Just a full-size request may land in a view, because a read that fills it can then be passed
  // on without a copy. A request for 1000 bytes, say, uses the block and is copied out afterwards.
  if (suggested_size == Environment::kStreamReadBlockSize) storage = LendReadView(env);
  if (storage == nullptr) storage = env->LendStreamReadBlock();
  return uv_buf_init(storage, static_cast<unsigned int>(suggested_size));
}

// A positive nread is data, a negative one an error or UV_EOF, and 0 means there was nothing to
// read this time. In each case buf is given back, freed or turned into the chunk here.
void EmitToJSStreamListener::OnStreamRead(ssize_t nread, const uv_buf_t& buf) {
  CHECK_NOT_NULL(stream_);
  StreamBase* stream = static_cast<StreamBase*>(stream_);
  Environment* env = stream->stream_env();
  HandleScope handle_scope(env->isolate());
  Context::Scope context_scope(env->context());
  // What was lent is given back before script runs, so a read started from script can have it.
  const bool from_view = env->ReturnStreamReadView(buf.base);
  // If neither loan matches, the memory came from malloc and is this function's to free or to hand
  // to a Buffer.
  const bool from_block = !from_view && env->ReturnStreamReadBlock(buf.base);
  if (nread <= 0) {
    if (!from_view && !from_block) free(buf.base);
    // Zero stays silent; an error or end of file reaches onread with undefined in place of a
    // Buffer.
    if (nread < 0) stream->CallJSOnreadMethod(nread, Local<Value>()).IsEmpty();
    return;
  }
  // A count beyond the block would mean the read wrote past its end, so the process stops here.
  CHECK_LE(static_cast<size_t>(nread), buf.len);
  Local<Object> buffer;
  if (from_view) {
    if (!ChunkOfReadView(env, buf.base, nread).ToLocal(&buffer)) return;
  } else if (from_block) {
    if (!Buffer::CopyShortLived(env, buf.base, nread).ToLocal(&buffer)) return;
  } else {
    // A block of its own shrinks to the bytes read and becomes the Buffer's memory.
    char* data = Realloc(buf.base, nread);
    buffer = Buffer::New(env, data, nread).ToLocalChecked();
  }
  stream->CallJSOnreadMethod(nread, buffer).IsEmpty();
}

// Resources

StreamResource::~StreamResource() {
  // Works from the top of the stack down and looks at top_listener_ afresh in each round, because
  // OnStreamDestroy may change the stack. After that call the listener may be gone, so its address
  // is compared before it is used.
  while (top_listener_ != nullptr) {
    StreamListener* listener = top_listener_;
    listener->OnStreamDestroy();
    // The listener may have removed itself (or others) meanwhile.
    if (listener == top_listener_) RemoveStreamListener(listener);
  }
}

// Listeners form a stack linked through previous_listener_, and the newest one gets the events.
// The check on stream_ keeps a listener on one stream at a time, since it has a single link.
void StreamResource::PushStreamListener(StreamListener* listener) {
  CHECK_NOT_NULL(listener);
  CHECK_NULL(listener->stream_);
  listener->previous_listener_ = top_listener_;
  listener->stream_ = this;
  top_listener_ = listener;
}

// A listener can leave from the middle of the stack. With A on top of B on top of C, removing B
// links A to C; removing A makes B the top. One that is not on this stream aborts.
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
  // With stream_ null the listener can be pushed again, and its destructor does not try to remove
  // it a second time.
  listener->stream_ = nullptr;
  listener->previous_listener_ = nullptr;
}

// The stream needs a listener at this point. The memory comes from that listener's scheme, so the
// buffer has to go back through NotifyRead, even for a read that failed.
uv_buf_t StreamResource::NotifyAlloc(size_t suggested_size) {
  return top_listener_->OnStreamAlloc(suggested_size);
}

void StreamResource::NotifyRead(ssize_t nread, const uv_buf_t& buf) {
  // Errors and end of file are negative and leave the count alone. Counting comes before the
  // listener, so an onread callback that looks at the total finds this read included.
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
  // An empty result means there is no wrapper or its script object is gone.
  if (wrap == nullptr || wrap->persistent().IsEmpty()) return Local<Object>();
  return wrap->object();
}

MaybeLocal<Value> StreamBase::CallJSOnreadMethod(ssize_t nread, Local<Value> buffer) {
  Environment* env = owner_env_;
  AsyncWrap* wrap = GetAsyncWrap();
  CHECK_NOT_NULL(wrap);
  Local<Value> argv[] = {Integer::New(env->isolate(), static_cast<int32_t>(nread)),
                         buffer.IsEmpty() ? Local<Value>(v8::Undefined(env->isolate())) : buffer};
  Local<Value> onread;
  // The property is looked up for each read, so script can exchange onread between reads. If it is
  // not a function, the read is dropped and the result is empty.
  if (!wrap->object()->Get(env->context(), env->onread_string()).ToLocal(&onread) ||
      !onread->IsFunction()) {
    return MaybeLocal<Value>();
  }
  return wrap->MakeCallback(onread.As<Function>(), 2, argv);
}

// Ends in one of three ways: done at once (status 0, no request), failed (an error, no request),
// or pending, with a request that the stream completes later. The byte count is the full size of
// bufs in all three.
WriteOutcome StreamBase::Write(uv_buf_t* bufs, size_t count, uv_stream_t* send_handle,
                               Local<Object> req_wrap_obj) {
  Environment* env = stream_env();
  size_t total_bytes = 0;
  for (size_t i = 0; i < count; i++) total_bytes += bufs[i].len;
  // Counted before trying. WriteBuffer and WriteString, which may have sent a first part
  // themselves, pass in just the rest, so no byte counts twice.
  written_byte_count_ += total_bytes;

  int err;
  // A handle must travel with the first byte of its write, so such writes are never split.
  if (send_handle == nullptr) {
    // The try moves bufs and count past what the stream took: if it takes 60 bytes of a single
    // 100-byte buffer, DoWrite below gets the other 40. When nothing is left, no request object is
    // needed.
    err = DoTryWrite(&bufs, &count);
    if (err != 0 || count == 0) return WriteOutcome{false, err, nullptr, total_bytes};
  }

  HandleScope handle_scope(env->isolate());
  if (req_wrap_obj.IsEmpty()) {
    // A caller may pass no object, in which case a fresh one comes from the environment's
    // template.
    req_wrap_obj = env->write_wrap_template()->NewInstance(env->context()).ToLocalChecked();
  }
  WriteWrap* req_wrap;
  {
    // The request takes its trigger id while it is constructed, so the scope makes this stream its
    // recorded cause.
    Environment::AsyncHooks::DefaultTriggerAsyncIdScope trigger_scope(GetAsyncWrap());
    req_wrap = CreateWriteWrap(req_wrap_obj);
  }
  err = DoWrite(req_wrap, bufs, count, send_handle);
  const bool async = err == 0;
  if (!async) {
    // A refused write will not complete later, so the request is dropped here, and the caller
    // learns of the failure from the status alone.
    req_wrap->Discard();
    req_wrap = nullptr;
  }
  // The script object outlives the discarded request, so the error text can still be put on it.
  AttachErrorText(req_wrap_obj);
  return WriteOutcome{async, err, req_wrap, total_bytes};
}

// Follows the pattern of Write without an immediate try: 0 means the request is under way and will
// complete through OnDone, and another value means it has already been discarded.
int StreamBase::Shutdown(Local<Object> req_wrap_obj) {
  Environment* env = stream_env();
  HandleScope handle_scope(env->isolate());
  if (req_wrap_obj.IsEmpty()) {
    req_wrap_obj = env->shutdown_wrap_template()->NewInstance(env->context()).ToLocalChecked();
  }
  ShutdownWrap* req_wrap;
  {
    Environment::AsyncHooks::DefaultTriggerAsyncIdScope trigger_scope(GetAsyncWrap());
    req_wrap = CreateShutdownWrap(req_wrap_obj);
  }
  const int err = DoShutdown(req_wrap);
  if (err != 0) req_wrap->Discard();
  AttachErrorText(req_wrap_obj);
  return err;
}

// Moves the stream's error text onto the request object and clears it, so a later request does not
// pick it up. USE ignores a failed Set.
void StreamBase::AttachErrorText(Local<Object> req_wrap_obj) {
  const char* msg = Error();
  if (msg == nullptr) return;
  Environment* env = stream_env();
  USE(req_wrap_obj->Set(env->context(), env->error_string(), Latin1String(env->isolate(), msg)));
  ClearError();
}

void StreamBase::SetWriteResult(bool is_async, size_t bytes) {
  // The result goes into an array that lives with the environment, which spares an object per
  // write. The next write on one of its streams overwrites it.
  AliasedBuffer<double, v8::Float64Array>& result = stream_env()->stream_write_result();
  result[Environment::kStreamBytesWritten] = static_cast<double>(bytes);
  result[Environment::kStreamLastWriteWasAsync] = is_async ? 1 : 0;
}

// Also puts the byte count and the async flag on the request object, where they stay after the
// shared array has been reused.
void StreamBase::SetWriteResult(Local<Object> req_wrap_obj, bool is_async, size_t bytes) {
  SetWriteResult(is_async, bytes);
  Environment* env = stream_env();
  Local<Context> context = env->context();
  USE(req_wrap_obj->Set(context, env->bytes_string(),
                        v8::Number::New(env->isolate(), static_cast<double>(bytes))));
  USE(req_wrap_obj->Set(context, env->async(), v8::Boolean::New(env->isolate(), is_async)));
}

int StreamBase::ReadStartJS(const FunctionCallbackInfo<Value>& args) {
  return ReadStart();
}

int StreamBase::ReadStopJS(const FunctionCallbackInfo<Value>& args) {
  return ReadStop();
}

int StreamBase::ShutdownJS(const FunctionCallbackInfo<Value>& args) {
  CHECK(args[0]->IsObject());
  return Shutdown(args[0].As<Object>());
}

// Takes the request object and a Uint8Array. The return value is a status, and the bytes may go
// out in two parts: a direct try on the view's own memory, then Write for the rest.
int StreamBase::WriteBuffer(const FunctionCallbackInfo<Value>& args) {
  // A write that fails before it starts has taken nothing.
  SetWriteResult(false, 0);
  Environment* env = stream_env();
  CHECK(args[0]->IsObject());
  if (!args[1]->IsUint8Array()) {
    env->isolate()->ThrowException(
        ERR_INVALID_ARG_TYPE(env->isolate(), "Second argument must be a buffer"));
    // The 0 is not seen by script, which gets the exception.
    return 0;
  }
  Local<Object> req_wrap_obj = args[0].As<Object>();
  Local<v8::ArrayBufferView> view = args[1].As<v8::ArrayBufferView>();
  const size_t length = view->ByteLength();
  size_t synchronously_written = 0;
  if (length > 0 && !view->HasBuffer()) {
    // Bytes that live in the view itself (a chunk just read, say) may move, and Buffer::Data
    // would give them an ArrayBuffer, a copy: they are tried at once where they are (a
    // try-write allocates nothing), and only what the stream does not take is made stable.
    uv_buf_t buf =
        uv_buf_init(static_cast<char*>(v8::zelk_ext::ViewDataUntilNextAllocation(view)), length);
    uv_buf_t* bufs = &buf;
    size_t count = 1;
    const int err = DoTryWrite(&bufs, &count);
    if (err != 0 || count == 0) {
      written_byte_count_ += length;
      SetWriteResult(req_wrap_obj, false, length);
      return err;
    }
    // If the stream takes 600 of 1000 bytes, bufs[0].len is 400 and this becomes 600. Write then
    // gets the last 400, and the reported total is 400 + 600 = 1000.
    synchronously_written = length - bufs[0].len;
    written_byte_count_ += synchronously_written;
  }
  // Buffer::Data may have moved the bytes into an ArrayBuffer, so the address is taken anew
  // instead of reusing the one from the try above.
  uv_buf_t buf =
      uv_buf_init(Buffer::Data(args[1]) + synchronously_written, length - synchronously_written);
  const WriteOutcome res = Write(&buf, 1, nullptr, req_wrap_obj);
  // The request keeps the caller's bytes alive until the write is done with them.
  if (res.is_async) USE(req_wrap_obj->Set(env->context(), env->buffer_string(), args[1]));
  SetWriteResult(req_wrap_obj, res.is_async, res.byte_count + synchronously_written);
  return res.status;
}

// Writes a list of chunks as one request. A first pass collects the chunks and adds up the room
// the strings need; a second encodes them and points a uv_buf_t at each chunk.
int StreamBase::Writev(const FunctionCallbackInfo<Value>& args) {
  // A write that fails before it starts has taken nothing.
  SetWriteResult(false, 0);
  Environment* env = stream_env();
  v8::Isolate* isolate = env->isolate();
  Local<Context> context = env->context();
  CHECK(args[0]->IsObject());
  CHECK(args[1]->IsArray());
  Local<Object> req_wrap_obj = args[0].As<Object>();
  Local<Array> chunks = args[1].As<Array>();
  const bool all_buffers = args[2]->IsTrue();
  // Without allBuffers the array holds [chunk, encoding] pairs.
  const size_t count = all_buffers ? chunks->Length() : chunks->Length() / 2;
  // For ['a', 'utf8', buf, 'buffer'] the length of 4 gives a count of 2, and the stride of 2 puts
  // the chunks at indexes 0 and 2.
  const size_t stride = all_buffers ? 1 : 2;

  MaybeStackBuffer<uv_buf_t, 16> bufs(count);
  MaybeStackBuffer<Local<Value>, 16> values(count);
  MaybeStackBuffer<enum encoding, 16> encodings(count);
  size_t storage_size = 0;
  // ToString and Get may run script, which could change a Buffer, so this pass keeps handles and
  // takes no pointers to bytes.
  for (size_t i = 0; i < count; i++) {
    Local<Value> chunk;
    if (!chunks->Get(context, i * stride).ToLocal(&chunk)) return 0;
    if (Buffer::HasInstance(chunk)) {
      values[i] = chunk;
      continue;
    }
    // A string in an all-buffers array would have no encoding next to it.
    CHECK(!all_buffers);
    Local<String> string;
    Local<Value> encoding_v;
    if (!chunk->ToString(context).ToLocal(&string) ||
        !chunks->Get(context, i * 2 + 1).ToLocal(&encoding_v)) {
      return 0;
    }
    values[i] = string;
    encodings[i] = ParseEncoding(isolate, encoding_v, LATIN1);
    size_t chunk_size;
    // An empty size means an exception is pending, so the returned 0 does not matter.
    if (!StringBytes::StorageSize(isolate, string, encodings[i]).To(&chunk_size)) return 0;
    storage_size += chunk_size;
    // Checked after each addition, so the sum is stopped soon after it passes the limit, before a
    // block is allocated or a byte sent.
    if (storage_size > kMaxWriteSize) return UV_ENOBUFS;
  }

  // One block holds every string chunk, encoded in order.
  MallocedBuffer<char> storage;
  if (storage_size > 0) storage = MallocedBuffer<char>(storage_size);
  size_t offset = 0;
  // The sizes above are upper bounds, so each string starts where the one before really ended. If
  // two strings reserved 30 and 15 bytes and the first encodes to 10, the second starts at offset
  // 10.
  for (size_t i = 0; i < count; i++) {
    if (Buffer::HasInstance(values[i])) {
      bufs[i] = uv_buf_init(Buffer::Data(values[i]), Buffer::Length(values[i]));
      continue;
    }
    CHECK_LE(offset, storage_size);
    char* str_storage = storage.data + offset;
    const size_t str_size =
        StringBytes::Write(isolate, str_storage, storage_size - offset, values[i], encodings[i]);
    bufs[i] = uv_buf_init(str_storage, str_size);
    offset += str_size;
  }

  const WriteOutcome res = Write(*bufs, count, nullptr, req_wrap_obj);
  SetWriteResult(req_wrap_obj, res.is_async, res.byte_count);
  // A pending write points into this block, so the request takes it over. With no request the
  // write has finished or failed, and the block is released on return.
  if (res.request != nullptr && storage.data != nullptr) {
    res.request->SetAllocatedStorage(storage.release(), storage_size);
  }
  return res.status;
}

// Takes the request object, a string and an optional handle to send along. Short strings get an
// immediate try from the stack; long ones, and those that carry a handle, are encoded on the heap
// for Write.
template <enum encoding enc>
int StreamBase::WriteString(const FunctionCallbackInfo<Value>& args) {
  // A write that fails before it starts has taken nothing.
  SetWriteResult(false, 0);
  Environment* env = stream_env();
  v8::Isolate* isolate = env->isolate();
  CHECK(args[0]->IsObject());
  CHECK(args[1]->IsString());
  Local<Object> req_wrap_obj = args[0].As<Object>();
  Local<String> string = args[1].As<String>();
  Local<Object> send_handle_obj;
  if (args[2]->IsObject()) send_handle_obj = args[2].As<Object>();
  // On a stream that is not an IPC pipe the handle argument is ignored, and the string goes out as
  // an ordinary write.
  const bool sends_handle = !send_handle_obj.IsEmpty() && IsIPCPipe();

  size_t storage_size;
  if (!StringBytes::StorageSize(isolate, string, enc).To(&storage_size)) return 0;
  // The test uses the upper bound, so a string can be refused although its encoded form would have
  // fitted.
  if (storage_size > kMaxWriteSize) return UV_ENOBUFS;

  MallocedBuffer<char> data;
  size_t data_size;
  size_t synchronously_written = 0;
  // A string that carries a handle skips this branch, because the try would send its first bytes
  // without the handle.
  if (storage_size <= kStackWriteSize && !sends_handle) {
    // Small strings are encoded on the stack; only what the stream does not take at once
    // is copied to the heap.
    char stack_storage[kStackWriteSize];
    data_size = StringBytes::Write(isolate, stack_storage, storage_size, string, enc);
    uv_buf_t buf = uv_buf_init(stack_storage, data_size);
    uv_buf_t* bufs = &buf;
    size_t count = 1;
    const int err = DoTryWrite(&bufs, &count);
    // A count of 0 means all was taken. If 4 of 10 encoded bytes were, this is 4, and the
    // remaining 6 are copied to the heap below.
    synchronously_written = count == 0 ? data_size : data_size - bufs[0].len;
    written_byte_count_ += synchronously_written;
    if (err != 0 || count == 0) {
      SetWriteResult(req_wrap_obj, false, data_size);
      return err;
    }
    CHECK_EQ(count, 1);
    // stack_storage ends with this branch, while the write may go on after the function has
    // returned, so the rest needs memory of its own.
    data = MallocedBuffer<char>(bufs[0].len);
    memcpy(data.data, bufs[0].base, bufs[0].len);
    data_size = bufs[0].len;
  } else {
    data = MallocedBuffer<char>(storage_size);
    data_size = StringBytes::Write(isolate, data.data, storage_size, string, enc);
  }
  CHECK_LE(data_size, storage_size);

  uv_stream_t* send_handle = nullptr;
  if (sends_handle) {
    HandleWrap* wrap;
    // An object with no native handle behind it ends the write with UV_EINVAL before a byte is
    // sent.
    ASSIGN_OR_RETURN_UNWRAP(&wrap, send_handle_obj, UV_EINVAL);
    send_handle = reinterpret_cast<uv_stream_t*>(wrap->GetHandle());
    // The sent handle stays alive until the write is done with it.
    USE(req_wrap_obj->Set(env->context(), env->handle_string(), send_handle_obj));
  }

  uv_buf_t buf = uv_buf_init(data.data, data_size);
  const WriteOutcome res = Write(&buf, 1, send_handle, req_wrap_obj);
  // Write counted just what it was given; adding the part sent from the stack reports the whole
  // string.
  SetWriteResult(req_wrap_obj, res.is_async, res.byte_count + synchronously_written);
  // The request now owns the encoded bytes until the write ends. Without a request they are
  // released on return.
  if (res.request != nullptr) res.request->SetAllocatedStorage(data.release(), data_size);
  return res.status;
}

// AddMethods in stream_base-inl.h takes the addresses of these four, while the template body is
// visible in this file alone, so a new encoding needs a line here too.
template int StreamBase::WriteString<ASCII>(const FunctionCallbackInfo<Value>& args);
template int StreamBase::WriteString<UTF8>(const FunctionCallbackInfo<Value>& args);
template int StreamBase::WriteString<UCS2>(const FunctionCallbackInfo<Value>& args);
template int StreamBase::WriteString<LATIN1>(const FunctionCallbackInfo<Value>& args);

}  // namespace zelk
