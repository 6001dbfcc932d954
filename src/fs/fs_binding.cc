// The fs binding: every file-system operation in its three calling modes (a callback
// request, a promise, or synchronously with a context object), each dispatched by FSCall,
// and the loader's helpers.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "binding/binding.h"
#include "core/async_wrap-inl.h"
#include "core/env-inl.h"
#include "core/req_wrap-inl.h"
#include "errors/errors.h"
#include "fs/file_handle.h"
#include "fs/fs_req.h"
#include "fs/stat_watcher.h"
#include "tracing/trace_event.h"

namespace zelk {
namespace fs {

using v8::Array;
using v8::ArrayBufferView;
using v8::Context;
using v8::FunctionCallbackInfo;
using v8::FunctionTemplate;
using v8::Integer;
using v8::Isolate;
using v8::Local;
using v8::Object;
using v8::ObjectTemplate;
using v8::String;
using v8::Symbol;
using v8::Undefined;
using v8::Value;

namespace {

// Turns script calls into libuv file-system requests and shapes what they give back. A binding
// function checks and converts its arguments, often through a helper shared by operations of the
// same signature, then builds an FSCall on the stack and runs the libuv function through it. The
// asynchronous forms end in an After callback and have their return value set inside Run; the
// synchronous ones go through SyncCall and read their result from the FSCall's own request before
// it is destroyed. The two internalModule helpers bypass FSCall and call libuv directly on this
// thread. Initialize exports the functions and stores in the Environment the templates, and the
// symbol that selects promises.
tracing::TraceCategory sync_trace("zelk,zelk.fs,zelk.fs.sync");

// The name of a synchronous call's trace events: "fs.sync." and the method's name, which
// differs from the syscall name for three methods.
const char* SyncTraceName(const char* syscall) {
  // Keyed by the syscall string that the bindings hand to FSCall::Run, so an operation added
  // without an entry here is traced under the bare "fs.sync". For example "scandir" gives
  // "fs.sync.readdir" and "utime" gives "fs.sync.utimes".
  static const char* const kNames[][2] = {
      {"access", "fs.sync.access"},       {"close", "fs.sync.close"},
      {"open", "fs.sync.open"},           {"read", "fs.sync.read"},
      {"fdatasync", "fs.sync.fdatasync"}, {"fsync", "fs.sync.fsync"},
      {"rename", "fs.sync.rename"},       {"ftruncate", "fs.sync.ftruncate"},
      {"rmdir", "fs.sync.rmdir"},         {"mkdir", "fs.sync.mkdir"},
      {"scandir", "fs.sync.readdir"},     {"stat", "fs.sync.stat"},
      {"lstat", "fs.sync.lstat"},         {"fstat", "fs.sync.fstat"},
      {"link", "fs.sync.link"},           {"symlink", "fs.sync.symlink"},
      {"readlink", "fs.sync.readlink"},   {"unlink", "fs.sync.unlink"},
      {"write", "fs.sync.write"},         {"realpath", "fs.sync.realpath"},
      {"copyfile", "fs.sync.copyfile"},   {"chmod", "fs.sync.chmod"},
      {"fchmod", "fs.sync.fchmod"},       {"chown", "fs.sync.chown"},
      {"fchown", "fs.sync.fchown"},       {"lchown", "fs.sync.lchown"},
      {"utime", "fs.sync.utimes"},        {"futime", "fs.sync.futimes"},
      {"mkdtemp", "fs.sync.mkdtemp"}};
  for (const auto& entry : kNames) {
    if (strcmp(entry[0], syscall) == 0) return entry[1];
  }
  return "fs.sync";
}

// Runs `fn` on this thread; a failure is recorded on `ctx` for the script to raise.
template <typename Func, typename... Args>
int SyncCall(Environment* env, Local<Value> ctx, uv_fs_t* req, const char* syscall, Func fn,
             Args... args) {
  // Sampled once, so that a begin event gets its end event even if the category is switched on or
  // off during the call. The linear name lookup is paid for only when tracing.
  const bool traced = sync_trace.enabled();
  const char* trace_name = traced ? SyncTraceName(syscall) : nullptr;
  if (traced) sync_trace.Add(tracing::kPhaseBegin, trace_name);
  env->PrintSyncTrace();
  // A null callback makes libuv do the work on the calling thread and return the result itself: a
  // count or descriptor, zero, or a negative error code.
  const int err = fn(env->event_loop(), req, args..., nullptr);
  if (traced) {
    if (strcmp(syscall, "read") == 0) {
      // The argument carries the raw result, so a failed read shows a negative bytesRead.
      sync_trace.Add(tracing::kPhaseEnd, trace_name, nullptr,
                     {tracing::TraceArg::Signed("bytesRead", err)});
    } else if (strcmp(syscall, "write") == 0) {
      sync_trace.Add(tracing::kPhaseEnd, trace_name, nullptr,
                     {tracing::TraceArg::Signed("bytesWritten", err)});
    } else {
      sync_trace.Add(tracing::kPhaseEnd, trace_name);
    }
  }
  // The context object is touched only on failure, so the script can tell the outcome by whether
  // errno was set. Opening a missing path on Linux, for example, records errno -2 and syscall
  // "open".
  if (err < 0) {
    Local<Context> context = env->context();
    Local<Object> ctx_obj = ctx.As<Object>();
    ctx_obj->Set(context, env->errno_string(), Integer::New(env->isolate(), err)).Check();
    ctx_obj->Set(context, env->syscall_string(), Latin1String(env->isolate(), syscall)).Check();
  }
  return err;
}

// One call of an fs operation, in the mode the argument at `req_index` asks for: a request
// object (callback form) or the use-promises symbol (promise form) makes it asynchronous;
// anything else makes it synchronous, and the argument after it is then the context object
// on which a failure is recorded for the script to raise. Every operation goes through Run.
class FSCall {
 public:
  // The request argument sits at `req_index` and the context object right after it. `use_bigint`
  // goes to GetReqWrap along with the request argument.
  FSCall(const FunctionCallbackInfo<Value>& args, int req_index, bool use_bigint = false)
      : args_(args),
        env_(Environment::GetCurrent(args)),
        ctx_index_(req_index + 1),
        req_wrap_(GetReqWrap(env_, args[req_index], use_bigint)) {
    // A synchronous call must have exactly the operation's arguments, the request slot and the
    // context object: access has its request at index 2, so it needs 4. A caller that leaves out
    // the request argument lands here too and fails the check.
    if (req_wrap_ == nullptr) CHECK_EQ(args.Length(), req_index + 2);
  }
  ~FSCall() {
    // The request is uninitialized until Run takes the synchronous path, so cleaning it up without
    // that would free garbage pointers. Results borrowed from it, such as statbuf, ptr and path,
    // end here.
    if (ran_sync_) uv_fs_req_cleanup(&sync_req_);
  }
  // A copy would clean up the same libuv request twice.
  FSCall(const FSCall&) = delete;
  FSCall& operator=(const FSCall&) = delete;

  // Compares the pointer without following it, which keeps it usable after Run, when the request
  // may already have been deleted.
  bool sync() const { return req_wrap_ == nullptr; }
  Local<Value> ctx() const { return args_[ctx_index_]; }
  // The finished request of a synchronous call, for the operation's result.
  uv_fs_t* sync_req() { return &sync_req_; }
  // Storage that lives as long as an asynchronous request (the bytes of a string write).
  MaybeStackBuffer<char, 64>* async_buffer() { return req_wrap_->buffer(); }

  // Errors of two-path operations name the destination.
  FSCall& Dest(const char* dest, size_t length) {
    // Only the pointer is stored, so the path must outlive the call to Run. The synchronous form
    // does not use it.
    dest_ = dest;
    dest_length_ = length;
    return *this;
  }
  // The encoding of a text result.
  FSCall& Encoding(enum encoding encoding) {
    // Used by the asynchronous form alone; synchronous callers encode their result themselves with
    // the same value.
    encoding_ = encoding;
    return *this;
  }

  // Runs `fn(loop, req, fn_args..., cb)`. Asynchronously it completes through `after` and the
  // script gets the promise (or undefined); a dispatch that fails at once completes before
  // this returns. Synchronously the result is returned, negative when the call failed.
  template <typename Func, typename... Args>
  int Run(const char* syscall, uv_fs_cb after, Func fn, Args... fn_args) {
    if (req_wrap_ == nullptr) {
      // Set before the call because a failed request needs its cleanup as well.
      ran_sync_ = true;
      return SyncCall(env_, ctx(), &sync_req_, syscall, fn, fn_args...);
    }
    // Init has to come before Dispatch, since a completion needs the syscall name, destination and
    // encoding to build its error or result.
    req_wrap_->Init(syscall, dest_, dest_length_, encoding_);
    const int err = req_wrap_->Dispatch(fn, fn_args..., after);
    // The return value is taken first: completing deletes the request.
    req_wrap_->SetReturnValue(args_);
    // A request that libuv refused will get no callback from the loop, so its result is filled in
    // by hand and `after` is called directly. Script then sees the failure the same way as one
    // reported later.
    if (err < 0) {
      uv_fs_t* req = req_wrap_->req();
      req->result = err;
      req->path = nullptr;
      after(req);
    }
    // Zero means only that the call was asynchronous, not that it succeeded; callers must test
    // sync() before treating the return value as a result.
    return 0;
  }

 private:
  // A reference to the binding's own arguments, so an FSCall must not outlive the binding
  // function.
  const FunctionCallbackInfo<Value>& args_;
  // Declared ahead of `req_wrap_`, whose initializer reads it; members are initialized in
  // declaration order.
  Environment* const env_;
  const int ctx_index_;
  // Null selects the synchronous mode. It is not owned here: completing the request deletes it,
  // possibly within Run.
  FSReqBase* const req_wrap_;
  const char* dest_ = nullptr;
  size_t dest_length_ = 0;
  enum encoding encoding_ = UTF8;
  bool ran_sync_ = false;
  uv_fs_t sync_req_;
};

// A wrong type fails a CHECK and raises no script exception, so the script side has to validate
// first. A value such as 3.5 or 2147483648 does not pass.
int32_t Int32Arg(const FunctionCallbackInfo<Value>& args, int i) {
  CHECK(args[i]->IsInt32());
  return args[i].As<v8::Int32>()->Value();
}

// Takes the full unsigned range for user and group ids. 4294967295 passes and becomes the id that
// chown reads as "leave unchanged", while -1 is rejected.
uint32_t Uint32Arg(const FunctionCallbackInfo<Value>& args, int i) {
  CHECK(args[i]->IsUint32());
  return args[i].As<v8::Uint32>()->Value();
}

// A number's integer value, otherwise the current file position.
int64_t PositionArg(Environment* env, Local<Value> value) {
  // libuv takes a negative offset to mean the descriptor's current position, so null or undefined
  // from the script ends up there.
  if (!value->IsNumber()) return -1;
  // FromJust cannot fail here because converting a number runs no script. Fractions are dropped:
  // 10.9 becomes 10.
  return value->IntegerValue(env->context()).FromJust();
}

double NumberArg(Environment* env, const FunctionCallbackInfo<Value>& args, int i) {
  CHECK(args[i]->IsNumber());
  return args[i]->NumberValue(env->context()).FromJust();
}

// The bytes of an ArrayBuffer view.
char* ViewData(Local<Value> value, size_t* length) {
  CHECK(value->IsArrayBufferView());
  Local<ArrayBufferView> view = value.As<ArrayBufferView>();
  *length = view->ByteLength();
  // A view may start partway into its buffer, so its offset is added: a view at byte 8 of a
  // 32-byte buffer yields the address of byte 8. The pointer is borrowed from that buffer.
  return static_cast<char*>(view->Buffer()->Data()) + view->ByteOffset();
}

// Declares the converted path in the caller's scope, where it lives until the function returns and
// so outlasts the FSCall that points to it. It expects `env` and `args` to be in scope, and as it
// expands to two statements it cannot be the sole body of an `if`.
#define PATH_ARG(name, i)                      \
  BufferValue name(env->isolate(), args[(i)]); \
  CHECK_NOT_NULL(*name)

using PathFn = int (*)(uv_loop_t*, uv_fs_t*, const char*, uv_fs_cb);
using TwoPathFn = int (*)(uv_loop_t*, uv_fs_t*, const char*, const char*, uv_fs_cb);
using FdFn = int (*)(uv_loop_t*, uv_fs_t*, uv_file, uv_fs_cb);

// rename and link: two paths, no result; errors name the second as the destination.
void TwoPathCall(const FunctionCallbackInfo<Value>& args, const char* syscall, TwoPathFn fn) {
  Environment* env = Environment::GetCurrent(args);
  // The minimum for the asynchronous form: both paths and the request. The FSCall constructor
  // checks the exact count of the synchronous form.
  CHECK_GE(args.Length(), 3);
  PATH_ARG(from, 0);
  PATH_ARG(to, 1);
  // The temporary FSCall lasts to the end of this statement, which covers the whole synchronous
  // run and then cleans up its request. No result is read, so it needs no name.
  FSCall(args, 2).Dest(*to, to.length()).Run(syscall, AfterNoArgs, fn, *from, *to);
}

void Rename(const FunctionCallbackInfo<Value>& args) {
  TwoPathCall(args, "rename", uv_fs_rename);
}
void Link(const FunctionCallbackInfo<Value>& args) {
  TwoPathCall(args, "link", uv_fs_link);
}

// rmdir and unlink: a path, no result.
void PathCall(const FunctionCallbackInfo<Value>& args, const char* syscall, PathFn fn) {
  Environment* env = Environment::GetCurrent(args);
  CHECK_GE(args.Length(), 2);
  PATH_ARG(path, 0);
  // libuv copies the path when a callback is given, so the local string may go away while the
  // request is still in the thread pool.
  FSCall(args, 1).Run(syscall, AfterNoArgs, fn, *path);
}

void Rmdir(const FunctionCallbackInfo<Value>& args) {
  PathCall(args, "rmdir", uv_fs_rmdir);
}
void Unlink(const FunctionCallbackInfo<Value>& args) {
  PathCall(args, "unlink", uv_fs_unlink);
}

// close, fdatasync and fsync: a descriptor, no result.
void FdCall(const FunctionCallbackInfo<Value>& args, const char* syscall, FdFn fn) {
  CHECK_GE(args.Length(), 2);
  const int fd = Int32Arg(args, 0);
  // The result needs no handling here: a synchronous failure is already on the context object, and
  // the asynchronous outcome goes through AfterNoArgs.
  FSCall(args, 1).Run(syscall, AfterNoArgs, fn, fd);
}

void Close(const FunctionCallbackInfo<Value>& args) {
  FdCall(args, "close", uv_fs_close);
}
void Fdatasync(const FunctionCallbackInfo<Value>& args) {
  FdCall(args, "fdatasync", uv_fs_fdatasync);
}
void Fsync(const FunctionCallbackInfo<Value>& args) {
  FdCall(args, "fsync", uv_fs_fsync);
}

// access, mkdir and chmod: a path and a mode, no result.
void PathModeCall(const FunctionCallbackInfo<Value>& args, const char* syscall,
                  int (*fn)(uv_loop_t*, uv_fs_t*, const char*, int, uv_fs_cb)) {
  Environment* env = Environment::GetCurrent(args);
  CHECK_GE(args.Length(), 2);
  PATH_ARG(path, 0);
  const int mode = Int32Arg(args, 1);
  // The mode is passed through as it came; its meaning depends on `fn`: access checks for mkdir
  // and chmod permission bits would not be interchangeable.
  FSCall(args, 2).Run(syscall, AfterNoArgs, fn, *path, mode);
}

void Access(const FunctionCallbackInfo<Value>& args) {
  PathModeCall(args, "access", uv_fs_access);
}
void Mkdir(const FunctionCallbackInfo<Value>& args) {
  PathModeCall(args, "mkdir", uv_fs_mkdir);
}
void Chmod(const FunctionCallbackInfo<Value>& args) {
  PathModeCall(args, "chmod", uv_fs_chmod);
}

void Fchmod(const FunctionCallbackInfo<Value>& args) {
  CHECK_GE(args.Length(), 2);
  const int fd = Int32Arg(args, 0);
  const int mode = Int32Arg(args, 1);
  FSCall(args, 2).Run("fchmod", AfterNoArgs, uv_fs_fchmod, fd, mode);
}

// chown and lchown: a path, then uid and gid.
void PathOwnerCall(const FunctionCallbackInfo<Value>& args, const char* syscall,
                   int (*fn)(uv_loop_t*, uv_fs_t*, const char*, uv_uid_t, uv_gid_t, uv_fs_cb)) {
  Environment* env = Environment::GetCurrent(args);
  CHECK_GE(args.Length(), 3);
  PATH_ARG(path, 0);
  const uv_uid_t uid = Uint32Arg(args, 1);
  const uv_gid_t gid = Uint32Arg(args, 2);
  // The request index follows the three operation arguments, so the synchronous form takes exactly
  // five: path, uid, gid, the request slot and the context object.
  FSCall(args, 3).Run(syscall, AfterNoArgs, fn, *path, uid, gid);
}

void Chown(const FunctionCallbackInfo<Value>& args) {
  PathOwnerCall(args, "chown", uv_fs_chown);
}
void Lchown(const FunctionCallbackInfo<Value>& args) {
  PathOwnerCall(args, "lchown", uv_fs_lchown);
}

void Fchown(const FunctionCallbackInfo<Value>& args) {
  CHECK_GE(args.Length(), 3);
  const int fd = Int32Arg(args, 0);
  const uv_uid_t uid = Uint32Arg(args, 1);
  const uv_gid_t gid = Uint32Arg(args, 2);
  FSCall(args, 3).Run("fchown", AfterNoArgs, uv_fs_fchown, fd, uid, gid);
}

// Time changes: a path or descriptor, then atime and mtime in seconds.
void UTimes(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  CHECK_GE(args.Length(), 3);
  PATH_ARG(path, 0);
  const double atime = NumberArg(env, args, 1);
  const double mtime = NumberArg(env, args, 2);
  // libuv takes these times as doubles, so a fraction of a second is kept as far as the file
  // system can store it.
  FSCall(args, 3).Run("utime", AfterNoArgs, uv_fs_utime, *path, atime, mtime);
}

void FUTimes(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  CHECK_GE(args.Length(), 3);
  const int fd = Int32Arg(args, 0);
  const double atime = NumberArg(env, args, 1);
  const double mtime = NumberArg(env, args, 2);
  FSCall(args, 3).Run("futime", AfterNoArgs, uv_fs_futime, fd, atime, mtime);
}

// open and openFileHandle differ in what they make of the descriptor: `after` for the
// asynchronous forms, `sync_result` for the synchronous one.
using OpenResult = void (*)(const FunctionCallbackInfo<Value>& args, Environment* env, int fd);

// Shared body of the two open bindings. `sync_result` runs for failures too, with a negative `fd`,
// so each version has to decide what to return then.
void OpenWith(const FunctionCallbackInfo<Value>& args, uv_fs_cb after, OpenResult sync_result) {
  Environment* env = Environment::GetCurrent(args);
  CHECK_GE(args.Length(), 3);
  PATH_ARG(path, 0);
  const int flags = Int32Arg(args, 1);
  const int mode = Int32Arg(args, 2);
  FSCall call(args, 3);
  const int fd = call.Run("open", after, uv_fs_open, *path, flags, mode);
  // For an asynchronous call `fd` is just Run's zero, not a descriptor, and the return value has
  // already been set.
  if (call.sync()) sync_result(args, env, fd);
}

// The descriptor, or the negative error code.
void Open(const FunctionCallbackInfo<Value>& args) {
  OpenWith(args, AfterInteger, [](const FunctionCallbackInfo<Value>& args, Environment*, int fd) {
    args.GetReturnValue().Set(fd);
  });
}

// A FileHandle object; undefined on a synchronous failure.
void OpenFileHandle(const FunctionCallbackInfo<Value>& args) {
  OpenWith(args, AfterOpenFileHandle,
           [](const FunctionCallbackInfo<Value>& args, Environment* env, int fd) {
             // The error is already on the context object, so the script learns of it there.
             if (fd < 0) return;
             FileHandle* handle = FileHandle::New(env, fd);
             if (handle != nullptr) args.GetReturnValue().Set(handle->object());
           });
}

// Calls whose synchronous result is the call's own (a byte count or the negative code).
template <typename Func, typename... Args>
void RunReturningResult(const FunctionCallbackInfo<Value>& args, FSCall* call, const char* syscall,
                        Func fn, Args... fn_args) {
  const int result = call->Run(syscall, AfterInteger, fn, fn_args...);
  // Setting the result in the asynchronous form would overwrite the promise that Run has just
  // returned with a meaningless 0.
  if (call->sync()) args.GetReturnValue().Set(result);
}

void Read(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  CHECK_GE(args.Length(), 5);
  const int fd = Int32Arg(args, 0);
  size_t buffer_length;
  char* data = ViewData(args[1], &buffer_length);
  const int32_t offset = Int32Arg(args, 2);
  CHECK_GE(offset, 0);
  // Strict, so the offset must name an existing byte; an empty buffer is refused even for a read
  // of length 0.
  CHECK_LT(static_cast<size_t>(offset), buffer_length);
  const int32_t length = Int32Arg(args, 3);
  CHECK_GE(length, 0);
  // The offset is widened before adding, so two large int32 values cannot overflow. With a 10-byte
  // buffer and offset 4, a length of 6 passes (10 <= 10) and 7 does not.
  CHECK_LE(static_cast<size_t>(offset) + length, buffer_length);
  // A read must pass a number, with -1 standing for the current position; the write functions also
  // accept a non-number for that.
  CHECK(args[4]->IsNumber());
  const int64_t position = PositionArg(env, args[4]);
  uv_buf_t buf = uv_buf_init(data + offset, length);
  FSCall call(args, 5);
  // `buf` may live on the stack because libuv copies the buffer descriptors of an asynchronous
  // request. The bytes they point to are not copied and are filled in place.
  RunReturningResult(args, &call, "read", uv_fs_read, fd, &buf, 1, position);
}

void RunWrite(const FunctionCallbackInfo<Value>& args, FSCall* call, int fd, uv_buf_t* bufs,
              size_t count, int64_t position) {
  RunReturningResult(args, call, "write", uv_fs_write, fd, bufs, static_cast<unsigned int>(count),
                     position);
}

void WriteBuffer(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  CHECK_GE(args.Length(), 4);
  const int fd = Int32Arg(args, 0);
  size_t buffer_length;
  char* data = ViewData(args[1], &buffer_length);
  const int32_t offset = Int32Arg(args, 2);
  CHECK_GE(offset, 0);
  // Unlike in Read, the offset may equal the buffer's length, which allows an empty write at the
  // very end.
  CHECK_LE(static_cast<size_t>(offset), buffer_length);
  const int32_t length = Int32Arg(args, 3);
  CHECK_GE(length, 0);
  CHECK_LE(static_cast<size_t>(length), buffer_length);
  CHECK_LE(static_cast<size_t>(offset) + length, buffer_length);
  // A missing argument reads as undefined and so means the current position.
  const int64_t position = PositionArg(env, args[4]);
  uv_buf_t buf = uv_buf_init(data + offset, length);
  FSCall call(args, 5);
  RunWrite(args, &call, fd, &buf, 1, position);
}

void WriteBuffers(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  CHECK_GE(args.Length(), 3);
  const int fd = Int32Arg(args, 0);
  CHECK(args[1]->IsArray());
  Local<Array> chunks = args[1].As<Array>();
  const int64_t position = PositionArg(env, args[2]);
  // Up to 1024 descriptors fit on the stack and a longer list is allocated. Only the descriptors
  // are gathered; the chunks' bytes stay in their own buffers.
  MaybeStackBuffer<uv_buf_t, 1024> bufs(chunks->Length());
  for (uint32_t i = 0; i < chunks->Length(); i++) {
    Local<Value> chunk = chunks->Get(env->context(), i).ToLocalChecked();
    size_t length;
    char* data = ViewData(chunk, &length);
    bufs[i] = uv_buf_init(data, static_cast<unsigned int>(length));
  }
  FSCall call(args, 3);
  // The chunks go out as one request, back to back from `position`, and the result is one byte
  // count for all of them. It can be less than their total, as with any write.
  RunWrite(args, &call, fd, *bufs, bufs.length(), position);
}

// Encodes `string` into `out`; false when its size cannot be computed.
bool EncodeString(Isolate* isolate, Local<String> string, enum encoding enc,
                  MaybeStackBuffer<char, 64>* out) {
  size_t storage;
  // StorageSize gives the room to reserve, and Write reports how much was used, which becomes the
  // length. The extra byte allocated below is for the terminating zero.
  if (!StringBytes::StorageSize(isolate, string, enc).To(&storage)) return false;
  out->AllocateSufficientStorage(storage + 1);
  const size_t size = StringBytes::Write(isolate, out->out(), storage, string, enc);
  out->SetLengthAndZeroTerminate(size);
  return true;
}

// The string's own bytes when it is external in the write's encoding; null otherwise.
const char* ExternalBytes(Local<String> string, enum encoding enc, size_t* size) {
  // An external one-byte string holds Latin-1 characters, so its memory can be written unchanged
  // for these two encodings. UTF-8 does not qualify: é is the single byte E9 here but C3 A9 in
  // UTF-8.
  if (string->IsExternalOneByte() && (enc == ASCII || enc == LATIN1)) {
    const String::ExternalOneByteStringResource* res = string->GetExternalOneByteStringResource();
    *size = res->length();
    return res->data();
  }
  // length() counts 16-bit units, hence the doubling below: a string of 5 units is 10 bytes.
  if (string->IsExternal() && !string->IsExternalOneByte() && enc == UCS2) {
    const String::ExternalStringResource* res = string->GetExternalStringResource();
    *size = 2 * res->length();
    return reinterpret_cast<const char*>(res->data());
  }
  return nullptr;
}

void WriteString(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  CHECK_GE(args.Length(), 4);
  const int fd = Int32Arg(args, 0);
  CHECK(args[1]->IsString());
  Local<String> string = args[1].As<String>();
  const int64_t position = PositionArg(env, args[2]);
  const enum encoding enc = ParseEncoding(env->isolate(), args[3], UTF8);
  FSCall call(args, 4);
  MaybeStackBuffer<char, 64> sync_bytes;
  const char* data = nullptr;
  size_t size = 0;
  // Only a synchronous write may borrow the string's memory, since the string is sure to stay
  // alive just until this function returns. An asynchronous one goes on to encode a copy.
  if (call.sync()) data = ExternalBytes(string, enc, &size);
  if (data == nullptr) {
    // An asynchronous write keeps its bytes in the request until the pool has written them.
    MaybeStackBuffer<char, 64>* bytes = call.sync() ? &sync_bytes : call.async_buffer();
    // Returning here happens before Run, so nothing has been dispatched and the return value is
    // untouched.
    if (!EncodeString(env->isolate(), string, enc, bytes)) return;
    data = bytes->out();
    size = bytes->length();
  }
  // The cast is needed because uv_buf_t has no const form; a write only reads the bytes.
  uv_buf_t buf = uv_buf_init(const_cast<char*>(data), static_cast<unsigned int>(size));
  RunWrite(args, &call, fd, &buf, 1, position);
}

void Ftruncate(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  CHECK_GE(args.Length(), 3);
  const int fd = Int32Arg(args, 0);
  CHECK(args[1]->IsNumber());
  // Read as a 64-bit integer so that files can be sized beyond the int32 range, for example to
  // 5000000000 bytes.
  const int64_t length = args[1]->IntegerValue(env->context()).FromJust();
  FSCall(args, 2).Run("ftruncate", AfterNoArgs, uv_fs_ftruncate, fd, length);
}

// stat, lstat and fstat: the synchronous form returns record 0 of the shared stat array.
template <typename Target>
void StatCall(const FunctionCallbackInfo<Value>& args, const char* syscall,
              int (*fn)(uv_loop_t*, uv_fs_t*, Target, uv_fs_cb), Target target) {
  Environment* env = Environment::GetCurrent(args);
  const bool use_bigint = args[1]->IsTrue();
  FSCall call(args, 2, use_bigint);
  // Both tests are needed: a synchronous failure is nonzero and leaves the return value undefined,
  // while an asynchronous call returns 0 without having filled `sync_req`.
  if (call.Run(syscall, AfterStat, fn, target) != 0 || !call.sync()) return;
  const uv_stat_t* s = &call.sync_req()->statbuf;
  if (use_bigint) {
    // The array is reused, so the script must take its values out before the next synchronous stat
    // of the same kind overwrites them.
    args.GetReturnValue().Set(FillStatsArray(env->fs_stats_field_bigint_array(), s));
  } else {
    args.GetReturnValue().Set(FillStatsArray(env->fs_stats_field_array(), s));
  }
}

void Stat(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  CHECK_GE(args.Length(), 2);
  PATH_ARG(path, 0);
  // Target is named explicitly so that the path converts to const char* and matches the libuv
  // signature, with no deduction from two differing arguments.
  StatCall<const char*>(args, "stat", uv_fs_stat, *path);
}

void LStat(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  CHECK_GE(args.Length(), 2);
  PATH_ARG(path, 0);
  StatCall<const char*>(args, "lstat", uv_fs_lstat, *path);
}

void FStat(const FunctionCallbackInfo<Value>& args) {
  CHECK_GE(args.Length(), 2);
  // The descriptor is checked and converted before StatCall looks at the remaining arguments.
  StatCall<uv_file>(args, "fstat", uv_fs_fstat, Int32Arg(args, 0));
}

// Sets `ctx.error` to the pending exception of a failed conversion.
void SetContextError(Environment* env, Local<Value> ctx, v8::TryCatch* try_catch) {
  // The exception is taken before Reset clears it. After that it no longer propagates by itself,
  // and the script finds it as a property of the context object.
  Local<Value> error = try_catch->Exception();
  try_catch->Reset();
  ctx.As<Object>()->Set(env->context(), env->error_string(), error).Check();
}

void ReadDir(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  CHECK_GE(args.Length(), 3);
  PATH_ARG(path, 0);
  const enum encoding encoding = ParseEncoding(env->isolate(), args[1], UTF8);
  const bool with_types = args[2]->IsTrue();
  FSCall call(args, 3);
  call.Encoding(encoding);
  // A synchronous failure is already on the context object, and an asynchronous call has its
  // entries delivered by the chosen After callback. Only a successful synchronous scan continues
  // below.
  if (call.Run("scandir", with_types ? AfterScanDirWithTypes : AfterScanDir, uv_fs_scandir, *path,
               0) < 0 ||
      !call.sync()) {
    return;
  }
  v8::TryCatch try_catch(env->isolate());
  int err = 0;
  Local<Value> result;
  // There are three outcomes: the entries, an error code met while collecting them, or a script
  // exception from converting a name. The last is recognized by `err` still being 0.
  if (CollectDirEntries(env, call.sync_req(), encoding, with_types, &err).ToLocal(&result)) {
    args.GetReturnValue().Set(result);
  } else if (err != 0) {
    Local<Object> ctx = call.ctx().As<Object>();
    ctx->Set(env->context(), env->errno_string(), Integer::New(env->isolate(), err)).Check();
    // An error in collecting the entries is reported under "readdir", whereas a failure of the
    // scan itself was recorded by SyncCall as "scandir".
    ctx->Set(env->context(), env->syscall_string(), Latin1Internalized(env->isolate(), "readdir"))
        .Check();
  } else {
    SetContextError(env, call.ctx(), &try_catch);
  }
}

// readlink, realpath and mkdtemp: a path, and a text result in the given encoding, taken from
// the finished request by `text_of`.
void PathTextCall(const FunctionCallbackInfo<Value>& args, const char* syscall, PathFn fn,
                  uv_fs_cb after, const char* (*text_of)(const uv_fs_t* req)) {
  Environment* env = Environment::GetCurrent(args);
  CHECK_GE(args.Length(), 2);
  PATH_ARG(path, 0);
  const enum encoding encoding = ParseEncoding(env->isolate(), args[1], UTF8);
  FSCall call(args, 2);
  call.Encoding(encoding);
  if (call.Run(syscall, after, fn, *path) < 0 || !call.sync()) return;
  // The text belongs to the request and is freed with `call`, so it has to be encoded before this
  // function returns.
  const char* text = text_of(call.sync_req());
  v8::TryCatch try_catch(env->isolate());
  Local<Value> value;
  if (EncodeResult(env, text, strlen(text), encoding).ToLocal(&value)) {
    args.GetReturnValue().Set(value);
  } else {
    SetContextError(env, call.ctx(), &try_catch);
  }
}

// libuv leaves the text of readlink and realpath, zero-terminated, in the request's ptr. This
// accessor therefore goes with AfterStringPtr.
const char* ResultPtr(const uv_fs_t* req) {
  return static_cast<const char*>(req->ptr);
}
// mkdtemp reports the created directory through path, with the template's trailing X's replaced:
// "/tmp/a-XXXXXX" might come back as "/tmp/a-k3Tz9Q".
const char* ResultPath(const uv_fs_t* req) {
  return req->path;
}

void ReadLink(const FunctionCallbackInfo<Value>& args) {
  PathTextCall(args, "readlink", uv_fs_readlink, AfterStringPtr, ResultPtr);
}
void RealPath(const FunctionCallbackInfo<Value>& args) {
  PathTextCall(args, "realpath", uv_fs_realpath, AfterStringPtr, ResultPtr);
}
void Mkdtemp(const FunctionCallbackInfo<Value>& args) {
  PathTextCall(args, "mkdtemp", uv_fs_mkdtemp, AfterStringPath, ResultPath);
}

// symlink and copyFile: two paths and flags, no result; errors name the second path.
void TwoPathFlagsCall(const FunctionCallbackInfo<Value>& args, const char* syscall,
                      int (*fn)(uv_loop_t*, uv_fs_t*, const char*, const char*, int, uv_fs_cb)) {
  Environment* env = Environment::GetCurrent(args);
  CHECK_GE(args.Length(), 3);
  PATH_ARG(first, 0);
  PATH_ARG(second, 1);
  const int flags = Int32Arg(args, 2);
  // For symlink the first path is the text the link will hold and the second is the link to
  // create, so the second is the one worth naming as destination.
  FSCall(args, 3)
      .Dest(*second, second.length())
      .Run(syscall, AfterNoArgs, fn, *first, *second, flags);
}

void Symlink(const FunctionCallbackInfo<Value>& args) {
  TwoPathFlagsCall(args, "symlink", uv_fs_symlink);
}
void CopyFile(const FunctionCallbackInfo<Value>& args) {
  TwoPathFlagsCall(args, "copyfile", uv_fs_copyfile);
}

// The CommonJS loader's manifest reader: the text of a file that mentions "main", else
// undefined.
void InternalModuleReadJSON(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  uv_loop_t* loop = env->event_loop();
  CHECK(args[0]->IsString());
  Utf8Value path(env->isolate(), args[0]);
  // A path with an embedded zero byte would be cut short by the C call: "a\0b" has length 3 but
  // strlen 1, and would open "a". It is treated as a file that cannot be read.
  if (strlen(*path) != path.length()) return;

  uv_fs_t open_req;
  const int fd = uv_fs_open(loop, &open_req, *path, O_RDONLY, 0, nullptr);
  uv_fs_req_cleanup(&open_req);
  if (fd < 0) return;
  // Closes the descriptor on each return path below, the early ones included. The initializer
  // fills the members in declaration order.
  struct Closer {
    uv_loop_t* loop;
    int fd;
    ~Closer() {
      uv_fs_t close_req;
      CHECK_EQ(0, uv_fs_close(loop, &close_req, fd, nullptr));
      uv_fs_req_cleanup(&close_req);
    }
  } closer{loop, fd};

  constexpr size_t kBlockSize = 32 << 10;
  std::vector<char> chars;
  int64_t offset = 0;
  for (;;) {
    const size_t start = chars.size();
    chars.resize(start + kBlockSize);
    // The address is taken anew in each round because resize may have moved the vector's storage.
    uv_buf_t buf = uv_buf_init(&chars[start], kBlockSize);
    uv_fs_t read_req;
    const ssize_t numchars = uv_fs_read(loop, &read_req, fd, &buf, 1, offset, nullptr);
    uv_fs_req_cleanup(&read_req);
    if (numchars < 0) return;
    // Drops the part of the block that was not filled, so the vector holds file bytes only.
    chars.resize(start + numchars);
    offset += numchars;
    // A short block is taken as the end of the file. A file of 40000 bytes takes reads of 32768
    // and 7232; one of exactly 32768 needs a second read that returns 0.
    if (static_cast<size_t>(numchars) < kBlockSize) break;
  }

  size_t begin = 0;
  // Skips a UTF-8 byte order mark, which would otherwise become the first character of the text.
  if (chars.size() >= 3 && memcmp(chars.data(), "\xEF\xBB\xBF", 3) == 0) begin = 3;
  const size_t size = chars.size() - begin;
  // The quotes are part of the pattern, so "mainframe" does not match. It is a plain byte search,
  // not a parse, and a value spelled "main" matches as well as a key.
  static const char kMain[] = "\"main\"";
  // The end pointer kMain + 6 covers the two quotes and four letters and leaves out the array's
  // terminating zero, which would not be found in ordinary text.
  if (size == 0 ||
      std::search(chars.begin() + begin, chars.end(), kMain, kMain + 6) == chars.end()) {
    return;
  }
  // Checked before the size is narrowed to int for NewFromUtf8.
  if (size > static_cast<size_t>(String::kMaxLength)) return;
  Local<String> text;
  if (String::NewFromUtf8(env->isolate(), &chars[begin], v8::NewStringType::kNormal,
                          static_cast<int>(size))
          .ToLocal(&text)) {
    args.GetReturnValue().Set(text);
  }
}

// 1 for a directory, 0 for anything else, the negative libuv code on failure.
void InternalModuleStat(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  CHECK(args[0]->IsString());
  Utf8Value path(env->isolate(), args[0]);
  uv_fs_t req;
  int rc = uv_fs_stat(env->event_loop(), &req, *path, nullptr);
  // S_ISDIR promises only a nonzero value, so the double negation turns it into exactly 1.
  if (rc == 0) rc = !!S_ISDIR(req.statbuf.st_mode);
  uv_fs_req_cleanup(&req);
  args.GetReturnValue().Set(rc);
}

void NewFSReqWrap(const FunctionCallbackInfo<Value>& args) {
  CHECK(args.IsConstructCall());
  Environment* env = Environment::GetCurrent(args);
  // The pointer is not kept here: the wrap is attached to the new script object, and completing
  // the request deletes it.
  new FSReqWrap(env, args.This(), args[0]->IsTrue());
}

// A class with one internal field and getAsyncId whose instances native code makes.
Local<FunctionTemplate> RequestClass(Environment* env, const char* name) {
  Local<FunctionTemplate> t = FunctionTemplate::New(env->isolate());
  // The internal field is where a native object's pointer is kept on its script object.
  t->InstanceTemplate()->SetInternalFieldCount(1);
  AsyncWrap::AddWrapMethods(env, t);
  t->SetClassName(Latin1Internalized(env->isolate(), name));
  return t;
}

// Fills the binding object for one context. The templates and the promise symbol must be in the
// Environment before script calls an operation that creates such objects, so all of it is done
// here.
void Initialize(Local<Object> target, Local<Value> unused, Local<Context> context, void* priv) {
  Environment* env = Environment::GetCurrent(context);
  Isolate* isolate = env->isolate();

  env->SetMethod(target, "access", Access);
  env->SetMethod(target, "close", Close);
  env->SetMethod(target, "open", Open);
  env->SetMethod(target, "openFileHandle", OpenFileHandle);
  env->SetMethod(target, "read", Read);
  env->SetMethod(target, "fdatasync", Fdatasync);
  env->SetMethod(target, "fsync", Fsync);
  env->SetMethod(target, "rename", Rename);
  env->SetMethod(target, "ftruncate", Ftruncate);
  env->SetMethod(target, "rmdir", Rmdir);
  env->SetMethod(target, "mkdir", Mkdir);
  env->SetMethod(target, "readdir", ReadDir);
  env->SetMethod(target, "internalModuleReadJSON", InternalModuleReadJSON);
  env->SetMethod(target, "internalModuleStat", InternalModuleStat);
  env->SetMethod(target, "stat", Stat);
  env->SetMethod(target, "lstat", LStat);
  env->SetMethod(target, "fstat", FStat);
  env->SetMethod(target, "link", Link);
  env->SetMethod(target, "symlink", Symlink);
  env->SetMethod(target, "readlink", ReadLink);
  env->SetMethod(target, "unlink", Unlink);
  env->SetMethod(target, "writeBuffer", WriteBuffer);
  env->SetMethod(target, "writeBuffers", WriteBuffers);
  env->SetMethod(target, "writeString", WriteString);
  env->SetMethod(target, "realpath", RealPath);
  env->SetMethod(target, "copyFile", CopyFile);
  env->SetMethod(target, "chmod", Chmod);
  env->SetMethod(target, "fchmod", Fchmod);
  env->SetMethod(target, "chown", Chown);
  env->SetMethod(target, "fchown", Fchown);
  env->SetMethod(target, "lchown", Lchown);
  env->SetMethod(target, "utimes", UTimes);
  env->SetMethod(target, "futimes", FUTimes);
  env->SetMethod(target, "mkdtemp", Mkdtemp);

  target
      ->Set(context, Latin1Internalized(isolate, "kFsStatsFieldsLength"),
            Integer::New(isolate, kFsStatsFieldsLength))
      .Check();
  // Exported once: the script keeps this array and the bigint one below, and the stat functions
  // write into the same memory.
  target
      ->Set(context, Latin1Internalized(isolate, "statValues"),
            env->fs_stats_field_array()->GetJSArray())
      .Check();
  target
      ->Set(context, Latin1Internalized(isolate, "bigintStatValues"),
            env->fs_stats_field_bigint_array()->GetJSArray())
      .Check();

  StatWatcher::Initialize(env, target);

  Local<FunctionTemplate> fst = env->NewFunctionTemplate(NewFSReqWrap);
  fst->InstanceTemplate()->SetInternalFieldCount(1);
  AsyncWrap::AddWrapMethods(env, fst);
  Local<String> wrap_name = Latin1Internalized(isolate, "FSReqWrap");
  fst->SetClassName(wrap_name);
  target->Set(context, wrap_name, fst->GetFunction(context).ToLocalChecked()).Check();

  // Only the instance templates of these request classes are stored; their constructors are not
  // put on `target`, so script cannot reach them from there.
  env->set_file_handle_read_wrap_template(
      RequestClass(env, "FileHandleReqWrap")->InstanceTemplate());
  env->set_fs_promise_request_template(RequestClass(env, "FSReqPromise")->InstanceTemplate());

  Local<FunctionTemplate> file_handle = FileHandle::MakeClass(env);
  target
      ->Set(context, Latin1Internalized(isolate, "FileHandle"),
            file_handle->GetFunction(context).ToLocalChecked())
      .Check();
  // The same class is both exported and stored as a template, so handles made natively by
  // openFileHandle have the methods of the exported FileHandle.
  env->set_file_handle_template(file_handle->InstanceTemplate());

  env->set_file_close_request_template(RequestClass(env, "FileHandleCloseReq")->InstanceTemplate());

  // Symbol::New makes a unique symbol, so promise mode needs this very value from `kUsePromises`;
  // another symbol with the same description is not equal to it.
  Local<Symbol> use_promises = Symbol::New(isolate, Latin1String(isolate, "use promises"));
  env->set_fs_use_promises_symbol(use_promises);
  target->Set(context, Latin1Internalized(isolate, "kUsePromises"), use_promises).Check();
}

}  // namespace
}  // namespace fs

ZELK_BUILTIN_MODULE_CONTEXT_AWARE(fs, fs::Initialize)

}  // namespace zelk
