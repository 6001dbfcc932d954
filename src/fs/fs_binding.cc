// The fs binding: every file-system operation in its three calling modes (a callback
// request, a promise, or synchronously with a context object), and the loader's helpers.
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

// A request that lives on the stack of a synchronous call.
struct FSReqWrapSync {
  FSReqWrapSync() = default;
  ~FSReqWrapSync() { uv_fs_req_cleanup(&req); }
  FSReqWrapSync(const FSReqWrapSync&) = delete;
  FSReqWrapSync& operator=(const FSReqWrapSync&) = delete;
  uv_fs_t req;
};

tracing::TraceCategory sync_trace("zelk,zelk.fs,zelk.fs.sync");

// The name of a synchronous call's trace events: "fs.sync." and the method's name, which
// differs from the syscall name for three methods.
const char* SyncTraceName(const char* syscall) {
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
int SyncCall(Environment* env, Local<Value> ctx, FSReqWrapSync* req_wrap, const char* syscall,
             Func fn, Args... args) {
  const bool traced = sync_trace.enabled();
  const char* trace_name = traced ? SyncTraceName(syscall) : nullptr;
  if (traced) sync_trace.Add(tracing::kPhaseBegin, trace_name);
  env->PrintSyncTrace();
  const int err = fn(env->event_loop(), &req_wrap->req, args..., nullptr);
  if (traced) {
    if (strcmp(syscall, "read") == 0) {
      sync_trace.Add(tracing::kPhaseEnd, trace_name, nullptr,
                     {tracing::TraceArg::Signed("bytesRead", err)});
    } else if (strcmp(syscall, "write") == 0) {
      sync_trace.Add(tracing::kPhaseEnd, trace_name, nullptr,
                     {tracing::TraceArg::Signed("bytesWritten", err)});
    } else {
      sync_trace.Add(tracing::kPhaseEnd, trace_name);
    }
  }
  if (err < 0) {
    Local<Context> context = env->context();
    Local<Object> ctx_obj = ctx.As<Object>();
    ctx_obj->Set(context, env->errno_string(), Integer::New(env->isolate(), err)).Check();
    ctx_obj->Set(context, env->syscall_string(), Latin1String(env->isolate(), syscall)).Check();
  }
  return err;
}

// Dispatches `fn` to the pool; a dispatch that fails at once completes before returning.
template <typename Func, typename... Args>
void AsyncDestCall(const FunctionCallbackInfo<Value>& args, FSReqBase* req_wrap,
                   const char* syscall, const char* dest, size_t dest_len, enum encoding encoding,
                   uv_fs_cb after, Func fn, Args... fn_args) {
  req_wrap->Init(syscall, dest, dest_len, encoding);
  const int err = req_wrap->Dispatch(fn, fn_args..., after);
  // The return value is taken first: completing deletes the request.
  req_wrap->SetReturnValue(args);
  if (err < 0) {
    uv_fs_t* req = req_wrap->req();
    req->result = err;
    req->path = nullptr;
    after(req);
  }
}

template <typename Func, typename... Args>
void AsyncCall(const FunctionCallbackInfo<Value>& args, FSReqBase* req_wrap, const char* syscall,
               enum encoding encoding, uv_fs_cb after, Func fn, Args... fn_args) {
  AsyncDestCall(args, req_wrap, syscall, nullptr, 0, encoding, after, fn, fn_args...);
}

int32_t Int32Arg(const FunctionCallbackInfo<Value>& args, int i) {
  CHECK(args[i]->IsInt32());
  return args[i].As<v8::Int32>()->Value();
}

uint32_t Uint32Arg(const FunctionCallbackInfo<Value>& args, int i) {
  CHECK(args[i]->IsUint32());
  return args[i].As<v8::Uint32>()->Value();
}

// A number's integer value, otherwise the current file position.
int64_t PositionArg(Environment* env, Local<Value> value) {
  if (!value->IsNumber()) return -1;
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
  return static_cast<char*>(view->Buffer()->Data()) + view->ByteOffset();
}

#define PATH_ARG(name, i)                      \
  BufferValue name(env->isolate(), args[(i)]); \
  CHECK_NOT_NULL(*name)

// Two-path operations share everything but the libuv call.
#define TWO_PATH_OP(Name, syscall_name, uv_fn)                                                \
  void Name(const FunctionCallbackInfo<Value>& args) {                                        \
    Environment* env = Environment::GetCurrent(args);                                         \
    const int argc = args.Length();                                                           \
    CHECK_GE(argc, 3);                                                                        \
    PATH_ARG(from, 0);                                                                        \
    PATH_ARG(to, 1);                                                                          \
    FSReqBase* req_wrap = GetReqWrap(env, args[2]);                                           \
    if (req_wrap != nullptr) {                                                                \
      AsyncDestCall(args, req_wrap, syscall_name, *to, to.length(), UTF8, AfterNoArgs, uv_fn, \
                    *from, *to);                                                              \
    } else {                                                                                  \
      CHECK_EQ(argc, 4);                                                                      \
      FSReqWrapSync req;                                                                      \
      SyncCall(env, args[3], &req, syscall_name, uv_fn, *from, *to);                          \
    }                                                                                         \
  }

TWO_PATH_OP(Rename, "rename", uv_fs_rename)
TWO_PATH_OP(Link, "link", uv_fs_link)

// Path operations with no other argument and no result.
#define PATH_OP(Name, syscall_name, uv_fn)                                      \
  void Name(const FunctionCallbackInfo<Value>& args) {                          \
    Environment* env = Environment::GetCurrent(args);                           \
    const int argc = args.Length();                                             \
    CHECK_GE(argc, 2);                                                          \
    PATH_ARG(path, 0);                                                          \
    FSReqBase* req_wrap = GetReqWrap(env, args[1]);                             \
    if (req_wrap != nullptr) {                                                  \
      AsyncCall(args, req_wrap, syscall_name, UTF8, AfterNoArgs, uv_fn, *path); \
    } else {                                                                    \
      CHECK_EQ(argc, 3);                                                        \
      FSReqWrapSync req;                                                        \
      SyncCall(env, args[2], &req, syscall_name, uv_fn, *path);                 \
    }                                                                           \
  }

PATH_OP(Rmdir, "rmdir", uv_fs_rmdir)
PATH_OP(Unlink, "unlink", uv_fs_unlink)

// Descriptor operations with no other argument and no result.
#define FD_OP(Name, syscall_name, uv_fn)                                     \
  void Name(const FunctionCallbackInfo<Value>& args) {                       \
    Environment* env = Environment::GetCurrent(args);                        \
    const int argc = args.Length();                                          \
    CHECK_GE(argc, 2);                                                       \
    const int fd = Int32Arg(args, 0);                                        \
    FSReqBase* req_wrap = GetReqWrap(env, args[1]);                          \
    if (req_wrap != nullptr) {                                               \
      AsyncCall(args, req_wrap, syscall_name, UTF8, AfterNoArgs, uv_fn, fd); \
    } else {                                                                 \
      CHECK_EQ(argc, 3);                                                     \
      FSReqWrapSync req;                                                     \
      SyncCall(env, args[2], &req, syscall_name, uv_fn, fd);                 \
    }                                                                        \
  }

FD_OP(Close, "close", uv_fs_close)
FD_OP(Fdatasync, "fdatasync", uv_fs_fdatasync)
FD_OP(Fsync, "fsync", uv_fs_fsync)

// Path (or descriptor) plus one int32 argument, no result.
#define PATH_INT_OP(Name, syscall_name, uv_fn, Target, target_expr)                         \
  void Name(const FunctionCallbackInfo<Value>& args) {                                      \
    Environment* env = Environment::GetCurrent(args);                                       \
    const int argc = args.Length();                                                         \
    CHECK_GE(argc, 2);                                                                      \
    Target;                                                                                 \
    const int mode = Int32Arg(args, 1);                                                     \
    FSReqBase* req_wrap = GetReqWrap(env, args[2]);                                         \
    if (req_wrap != nullptr) {                                                              \
      AsyncCall(args, req_wrap, syscall_name, UTF8, AfterNoArgs, uv_fn, target_expr, mode); \
    } else {                                                                                \
      CHECK_EQ(argc, 4);                                                                    \
      FSReqWrapSync req;                                                                    \
      SyncCall(env, args[3], &req, syscall_name, uv_fn, target_expr, mode);                 \
    }                                                                                       \
  }

PATH_INT_OP(Access, "access", uv_fs_access, PATH_ARG(path, 0), *path)
PATH_INT_OP(Mkdir, "mkdir", uv_fs_mkdir, PATH_ARG(path, 0), *path)
PATH_INT_OP(Chmod, "chmod", uv_fs_chmod, PATH_ARG(path, 0), *path)
PATH_INT_OP(Fchmod, "fchmod", uv_fs_fchmod, const int fd = Int32Arg(args, 0), fd)

// Ownership changes: a path or descriptor, then uid and gid.
#define OWNER_OP(Name, syscall_name, uv_fn, Target, target_expr)                                \
  void Name(const FunctionCallbackInfo<Value>& args) {                                          \
    Environment* env = Environment::GetCurrent(args);                                           \
    const int argc = args.Length();                                                             \
    CHECK_GE(argc, 3);                                                                          \
    Target;                                                                                     \
    const uv_uid_t uid = Uint32Arg(args, 1);                                                    \
    const uv_gid_t gid = Uint32Arg(args, 2);                                                    \
    FSReqBase* req_wrap = GetReqWrap(env, args[3]);                                             \
    if (req_wrap != nullptr) {                                                                  \
      AsyncCall(args, req_wrap, syscall_name, UTF8, AfterNoArgs, uv_fn, target_expr, uid, gid); \
    } else {                                                                                    \
      CHECK_EQ(argc, 5);                                                                        \
      FSReqWrapSync req;                                                                        \
      SyncCall(env, args[4], &req, syscall_name, uv_fn, target_expr, uid, gid);                 \
    }                                                                                           \
  }

OWNER_OP(Chown, "chown", uv_fs_chown, PATH_ARG(path, 0), *path)
OWNER_OP(Lchown, "lchown", uv_fs_lchown, PATH_ARG(path, 0), *path)
OWNER_OP(Fchown, "fchown", uv_fs_fchown, const int fd = Int32Arg(args, 0), fd)

// Time changes: a path or descriptor, then atime and mtime in seconds.
#define TIMES_OP(Name, syscall_name, uv_fn, Target, target_expr)                            \
  void Name(const FunctionCallbackInfo<Value>& args) {                                      \
    Environment* env = Environment::GetCurrent(args);                                       \
    const int argc = args.Length();                                                         \
    CHECK_GE(argc, 3);                                                                      \
    Target;                                                                                 \
    const double atime = NumberArg(env, args, 1);                                           \
    const double mtime = NumberArg(env, args, 2);                                           \
    FSReqBase* req_wrap = GetReqWrap(env, args[3]);                                         \
    if (req_wrap != nullptr) {                                                              \
      AsyncCall(args, req_wrap, syscall_name, UTF8, AfterNoArgs, uv_fn, target_expr, atime, \
                mtime);                                                                     \
    } else {                                                                                \
      CHECK_EQ(argc, 5);                                                                    \
      FSReqWrapSync req;                                                                    \
      SyncCall(env, args[4], &req, syscall_name, uv_fn, target_expr, atime, mtime);         \
    }                                                                                       \
  }

TIMES_OP(UTimes, "utime", uv_fs_utime, PATH_ARG(path, 0), *path)
TIMES_OP(FUTimes, "futime", uv_fs_futime, const int fd = Int32Arg(args, 0), fd)

// open and openFileHandle differ only in what they make of the descriptor.
using OpenResult = void (*)(const FunctionCallbackInfo<Value>& args, Environment* env, int fd);

void OpenWith(const FunctionCallbackInfo<Value>& args, uv_fs_cb after, OpenResult sync_result) {
  Environment* env = Environment::GetCurrent(args);
  const int argc = args.Length();
  CHECK_GE(argc, 3);
  PATH_ARG(path, 0);
  const int flags = Int32Arg(args, 1);
  const int mode = Int32Arg(args, 2);
  FSReqBase* req_wrap = GetReqWrap(env, args[3]);
  if (req_wrap != nullptr) {
    AsyncCall(args, req_wrap, "open", UTF8, after, uv_fs_open, *path, flags, mode);
    return;
  }
  CHECK_EQ(argc, 5);
  FSReqWrapSync req;
  sync_result(args, env, SyncCall(env, args[4], &req, "open", uv_fs_open, *path, flags, mode));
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
             if (fd < 0) return;
             FileHandle* handle = FileHandle::New(env, fd);
             if (handle != nullptr) args.GetReturnValue().Set(handle->object());
           });
}

void Read(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  const int argc = args.Length();
  CHECK_GE(argc, 5);
  const int fd = Int32Arg(args, 0);
  size_t buffer_length;
  char* data = ViewData(args[1], &buffer_length);
  const int32_t offset = Int32Arg(args, 2);
  CHECK_GE(offset, 0);
  CHECK_LT(static_cast<size_t>(offset), buffer_length);
  const int32_t length = Int32Arg(args, 3);
  CHECK_GE(length, 0);
  CHECK_LE(static_cast<size_t>(offset) + length, buffer_length);
  CHECK(args[4]->IsNumber());
  const int64_t position = PositionArg(env, args[4]);
  uv_buf_t buf = uv_buf_init(data + offset, length);
  FSReqBase* req_wrap = GetReqWrap(env, args[5]);
  if (req_wrap != nullptr) {
    AsyncCall(args, req_wrap, "read", UTF8, AfterInteger, uv_fs_read, fd, &buf, 1, position);
  } else {
    CHECK_EQ(argc, 7);
    FSReqWrapSync req;
    const int result = SyncCall(env, args[6], &req, "read", uv_fs_read, fd, &buf, 1, position);
    args.GetReturnValue().Set(result);
  }
}

// Runs a write of `bufs` in the mode of the request position `index`.
void WriteBufs(const FunctionCallbackInfo<Value>& args, Environment* env, FSReqBase* req_wrap,
               int index, int fd, uv_buf_t* bufs, size_t count, int64_t position) {
  if (req_wrap != nullptr) {
    AsyncCall(args, req_wrap, "write", UTF8, AfterInteger, uv_fs_write, fd, bufs,
              static_cast<unsigned int>(count), position);
    return;
  }
  CHECK_EQ(args.Length(), index + 2);
  FSReqWrapSync req;
  const int result = SyncCall(env, args[index + 1], &req, "write", uv_fs_write, fd, bufs,
                              static_cast<unsigned int>(count), position);
  args.GetReturnValue().Set(result);
}

void WriteBuffer(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  CHECK_GE(args.Length(), 4);
  const int fd = Int32Arg(args, 0);
  size_t buffer_length;
  char* data = ViewData(args[1], &buffer_length);
  const int32_t offset = Int32Arg(args, 2);
  CHECK_GE(offset, 0);
  CHECK_LE(static_cast<size_t>(offset), buffer_length);
  const int32_t length = Int32Arg(args, 3);
  CHECK_GE(length, 0);
  CHECK_LE(static_cast<size_t>(length), buffer_length);
  CHECK_LE(static_cast<size_t>(offset) + length, buffer_length);
  const int64_t position = PositionArg(env, args[4]);
  uv_buf_t buf = uv_buf_init(data + offset, length);
  WriteBufs(args, env, GetReqWrap(env, args[5]), 5, fd, &buf, 1, position);
}

void WriteBuffers(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  CHECK_GE(args.Length(), 3);
  const int fd = Int32Arg(args, 0);
  CHECK(args[1]->IsArray());
  Local<Array> chunks = args[1].As<Array>();
  const int64_t position = PositionArg(env, args[2]);
  MaybeStackBuffer<uv_buf_t, 1024> bufs(chunks->Length());
  for (uint32_t i = 0; i < chunks->Length(); i++) {
    Local<Value> chunk = chunks->Get(env->context(), i).ToLocalChecked();
    size_t length;
    char* data = ViewData(chunk, &length);
    bufs[i] = uv_buf_init(data, static_cast<unsigned int>(length));
  }
  WriteBufs(args, env, GetReqWrap(env, args[3]), 3, fd, *bufs, bufs.length(), position);
}

// Encodes `string` into `out`; false when its size cannot be computed.
bool EncodeString(Isolate* isolate, Local<String> string, enum encoding enc,
                  MaybeStackBuffer<char, 64>* out) {
  size_t storage;
  if (!StringBytes::StorageSize(isolate, string, enc).To(&storage)) return false;
  out->AllocateSufficientStorage(storage + 1);
  const size_t size = StringBytes::Write(isolate, out->out(), storage, string, enc);
  out->SetLengthAndZeroTerminate(size);
  return true;
}

// The string's own bytes when it is external in the write's encoding; null otherwise.
const char* ExternalBytes(Local<String> string, enum encoding enc, size_t* size) {
  if (string->IsExternalOneByte() && (enc == ASCII || enc == LATIN1)) {
    const String::ExternalOneByteStringResource* res = string->GetExternalOneByteStringResource();
    *size = res->length();
    return res->data();
  }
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
  FSReqBase* req_wrap = GetReqWrap(env, args[4]);
  if (req_wrap != nullptr) {
    // The bytes live in the request until the pool has written them.
    MaybeStackBuffer<char, 64>* bytes = req_wrap->buffer();
    if (!EncodeString(env->isolate(), string, enc, bytes)) return;
    uv_buf_t buf = uv_buf_init(bytes->out(), static_cast<unsigned int>(bytes->length()));
    WriteBufs(args, env, req_wrap, 4, fd, &buf, 1, position);
    return;
  }
  MaybeStackBuffer<char, 64> bytes;
  size_t size = 0;
  const char* data = ExternalBytes(string, enc, &size);
  if (data == nullptr) {
    if (!EncodeString(env->isolate(), string, enc, &bytes)) return;
    data = bytes.out();
    size = bytes.length();
  }
  uv_buf_t buf = uv_buf_init(const_cast<char*>(data), static_cast<unsigned int>(size));
  WriteBufs(args, env, nullptr, 4, fd, &buf, 1, position);
}

void Ftruncate(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  const int argc = args.Length();
  CHECK_GE(argc, 3);
  const int fd = Int32Arg(args, 0);
  CHECK(args[1]->IsNumber());
  const int64_t length = args[1]->IntegerValue(env->context()).FromJust();
  FSReqBase* req_wrap = GetReqWrap(env, args[2]);
  if (req_wrap != nullptr) {
    AsyncCall(args, req_wrap, "ftruncate", UTF8, AfterNoArgs, uv_fs_ftruncate, fd, length);
  } else {
    CHECK_EQ(argc, 4);
    FSReqWrapSync req;
    SyncCall(env, args[3], &req, "ftruncate", uv_fs_ftruncate, fd, length);
  }
}

// The shared record 0 filled from a finished synchronous stat.
void ReturnSyncStat(const FunctionCallbackInfo<Value>& args, Environment* env, bool use_bigint,
                    const uv_stat_t* s) {
  if (use_bigint) {
    args.GetReturnValue().Set(FillStatsArray(env->fs_stats_field_bigint_array(), s));
  } else {
    args.GetReturnValue().Set(FillStatsArray(env->fs_stats_field_array(), s));
  }
}

#define STAT_OP(Name, syscall_name, uv_fn, Target, target_expr)                     \
  void Name(const FunctionCallbackInfo<Value>& args) {                              \
    Environment* env = Environment::GetCurrent(args);                               \
    const int argc = args.Length();                                                 \
    CHECK_GE(argc, 2);                                                              \
    Target;                                                                         \
    const bool use_bigint = args[1]->IsTrue();                                      \
    FSReqBase* req_wrap = GetReqWrap(env, args[2], use_bigint);                     \
    if (req_wrap != nullptr) {                                                      \
      AsyncCall(args, req_wrap, syscall_name, UTF8, AfterStat, uv_fn, target_expr); \
    } else {                                                                        \
      CHECK_EQ(argc, 4);                                                            \
      FSReqWrapSync req;                                                            \
      if (SyncCall(env, args[3], &req, syscall_name, uv_fn, target_expr) == 0)      \
        ReturnSyncStat(args, env, use_bigint, &req.req.statbuf);                    \
    }                                                                               \
  }

STAT_OP(Stat, "stat", uv_fs_stat, PATH_ARG(path, 0), *path)
STAT_OP(LStat, "lstat", uv_fs_lstat, PATH_ARG(path, 0), *path)
STAT_OP(FStat, "fstat", uv_fs_fstat, const int fd = Int32Arg(args, 0), fd)

// Sets `ctx.error` to the pending exception of a failed conversion.
void SetContextError(Environment* env, Local<Value> ctx, v8::TryCatch* try_catch) {
  Local<Value> error = try_catch->Exception();
  try_catch->Reset();
  ctx.As<Object>()->Set(env->context(), env->error_string(), error).Check();
}

void ReadDir(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  const int argc = args.Length();
  CHECK_GE(argc, 3);
  PATH_ARG(path, 0);
  const enum encoding encoding = ParseEncoding(env->isolate(), args[1], UTF8);
  const bool with_types = args[2]->IsTrue();
  FSReqBase* req_wrap = GetReqWrap(env, args[3]);
  if (req_wrap != nullptr) {
    AsyncCall(args, req_wrap, "scandir", encoding,
              with_types ? AfterScanDirWithTypes : AfterScanDir, uv_fs_scandir, *path, 0);
    return;
  }
  CHECK_EQ(argc, 5);
  FSReqWrapSync req;
  if (SyncCall(env, args[4], &req, "scandir", uv_fs_scandir, *path, 0) < 0) return;
  v8::TryCatch try_catch(env->isolate());
  int err = 0;
  Local<Value> result;
  if (CollectDirEntries(env, &req.req, encoding, with_types, &err).ToLocal(&result)) {
    args.GetReturnValue().Set(result);
  } else if (err != 0) {
    Local<Object> ctx = args[4].As<Object>();
    ctx->Set(env->context(), env->errno_string(), Integer::New(env->isolate(), err)).Check();
    ctx->Set(env->context(), env->syscall_string(), Latin1Internalized(env->isolate(), "readdir"))
        .Check();
  } else {
    SetContextError(env, args[4], &try_catch);
  }
}

// Text results (readlink, realpath, mkdtemp): the text in the request's encoding.
void ReturnSyncText(const FunctionCallbackInfo<Value>& args, Environment* env, Local<Value> ctx,
                    const char* text, enum encoding encoding) {
  v8::TryCatch try_catch(env->isolate());
  Local<Value> value;
  if (EncodeResult(env, text, strlen(text), encoding).ToLocal(&value)) {
    args.GetReturnValue().Set(value);
  } else {
    SetContextError(env, ctx, &try_catch);
  }
}

#define PATH_TEXT_OP(Name, syscall_name, uv_fn, after, result_expr)              \
  void Name(const FunctionCallbackInfo<Value>& args) {                           \
    Environment* env = Environment::GetCurrent(args);                            \
    const int argc = args.Length();                                              \
    CHECK_GE(argc, 2);                                                           \
    PATH_ARG(path, 0);                                                           \
    const enum encoding encoding = ParseEncoding(env->isolate(), args[1], UTF8); \
    FSReqBase* req_wrap = GetReqWrap(env, args[2]);                              \
    if (req_wrap != nullptr) {                                                   \
      AsyncCall(args, req_wrap, syscall_name, encoding, after, uv_fn, *path);    \
      return;                                                                    \
    }                                                                            \
    CHECK_EQ(argc, 4);                                                           \
    FSReqWrapSync req;                                                           \
    if (SyncCall(env, args[3], &req, syscall_name, uv_fn, *path) < 0) return;    \
    ReturnSyncText(args, env, args[3], result_expr, encoding);                   \
  }

PATH_TEXT_OP(ReadLink, "readlink", uv_fs_readlink, AfterStringPtr,
             static_cast<const char*>(req.req.ptr))
PATH_TEXT_OP(RealPath, "realpath", uv_fs_realpath, AfterStringPtr,
             static_cast<const char*>(req.req.ptr))
PATH_TEXT_OP(Mkdtemp, "mkdtemp", uv_fs_mkdtemp, AfterStringPath, req.req.path)

void Symlink(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  const int argc = args.Length();
  CHECK_GE(argc, 4);
  PATH_ARG(target, 0);
  PATH_ARG(path, 1);
  const int flags = Int32Arg(args, 2);
  FSReqBase* req_wrap = GetReqWrap(env, args[3]);
  if (req_wrap != nullptr) {
    AsyncDestCall(args, req_wrap, "symlink", *path, path.length(), UTF8, AfterNoArgs, uv_fs_symlink,
                  *target, *path, flags);
  } else {
    CHECK_EQ(argc, 5);
    FSReqWrapSync req;
    SyncCall(env, args[4], &req, "symlink", uv_fs_symlink, *target, *path, flags);
  }
}

void CopyFile(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  const int argc = args.Length();
  CHECK_GE(argc, 3);
  PATH_ARG(src, 0);
  PATH_ARG(dest, 1);
  const int flags = Int32Arg(args, 2);
  FSReqBase* req_wrap = GetReqWrap(env, args[3]);
  if (req_wrap != nullptr) {
    AsyncDestCall(args, req_wrap, "copyfile", *dest, dest.length(), UTF8, AfterNoArgs,
                  uv_fs_copyfile, *src, *dest, flags);
  } else {
    CHECK_EQ(argc, 5);
    FSReqWrapSync req;
    SyncCall(env, args[4], &req, "copyfile", uv_fs_copyfile, *src, *dest, flags);
  }
}

// The CommonJS loader's manifest reader: the text of a file that mentions "main", else
// undefined.
void InternalModuleReadJSON(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  uv_loop_t* loop = env->event_loop();
  CHECK(args[0]->IsString());
  Utf8Value path(env->isolate(), args[0]);
  if (strlen(*path) != path.length()) return;

  uv_fs_t open_req;
  const int fd = uv_fs_open(loop, &open_req, *path, O_RDONLY, 0, nullptr);
  uv_fs_req_cleanup(&open_req);
  if (fd < 0) return;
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
    uv_buf_t buf = uv_buf_init(&chars[start], kBlockSize);
    uv_fs_t read_req;
    const ssize_t numchars = uv_fs_read(loop, &read_req, fd, &buf, 1, offset, nullptr);
    uv_fs_req_cleanup(&read_req);
    if (numchars < 0) return;
    chars.resize(start + numchars);
    offset += numchars;
    if (static_cast<size_t>(numchars) < kBlockSize) break;
  }

  size_t begin = 0;
  if (chars.size() >= 3 && memcmp(chars.data(), "\xEF\xBB\xBF", 3) == 0) begin = 3;
  const size_t size = chars.size() - begin;
  static const char kMain[] = "\"main\"";
  if (size == 0 ||
      std::search(chars.begin() + begin, chars.end(), kMain, kMain + 6) == chars.end()) {
    return;
  }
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
  if (rc == 0) rc = !!S_ISDIR(req.statbuf.st_mode);
  uv_fs_req_cleanup(&req);
  args.GetReturnValue().Set(rc);
}

void NewFSReqWrap(const FunctionCallbackInfo<Value>& args) {
  CHECK(args.IsConstructCall());
  Environment* env = Environment::GetCurrent(args);
  new FSReqWrap(env, args.This(), args[0]->IsTrue());
}

// A class with one internal field and getAsyncId whose instances native code makes.
Local<FunctionTemplate> RequestClass(Environment* env, const char* name) {
  Local<FunctionTemplate> t = FunctionTemplate::New(env->isolate());
  t->InstanceTemplate()->SetInternalFieldCount(1);
  AsyncWrap::AddWrapMethods(env, t);
  t->SetClassName(Latin1Internalized(env->isolate(), name));
  return t;
}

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

  env->set_file_handle_read_wrap_template(
      RequestClass(env, "FileHandleReqWrap")->InstanceTemplate());
  env->set_fs_promise_request_template(RequestClass(env, "FSReqPromise")->InstanceTemplate());

  Local<FunctionTemplate> file_handle = FileHandle::MakeClass(env);
  target
      ->Set(context, Latin1Internalized(isolate, "FileHandle"),
            file_handle->GetFunction(context).ToLocalChecked())
      .Check();
  env->set_file_handle_template(file_handle->InstanceTemplate());

  env->set_file_close_request_template(RequestClass(env, "FileHandleCloseReq")->InstanceTemplate());

  Local<Symbol> use_promises = Symbol::New(isolate, Latin1String(isolate, "use promises"));
  env->set_fs_use_promises_symbol(use_promises);
  target->Set(context, Latin1Internalized(isolate, "kUsePromises"), use_promises).Check();
}

}  // namespace
}  // namespace fs

ZELK_BUILTIN_MODULE_CONTEXT_AWARE(fs, fs::Initialize)

}  // namespace zelk
