// A native object that owns one open file descriptor: closed with a promise, given up
// without closing, read as a byte stream in bounded chunks, and closed with a warning
// when its script object is collected while still open.
#ifndef SRC_FS_FILE_HANDLE_H_
#define SRC_FS_FILE_HANDLE_H_

#include <cstdint>

#include "core/async_wrap.h"
#include "core/req_wrap.h"
#include "net/stream_base.h"
#include "uv.h"
#include "v8.h"

namespace zelk {

class Environment;

namespace fs {

class FileHandle;

// One stream read of a file handle; finished ones wait in the Environment's free list.
class FileHandleReadWrap final : public ReqWrap<uv_fs_t> {
 public:
  FileHandleReadWrap(FileHandle* handle, v8::Local<v8::Object> object);

  static FileHandleReadWrap* from_req(uv_fs_t* req) {
    return static_cast<FileHandleReadWrap*>(ReqWrap<uv_fs_t>::from_req(req));
  }

  void MemoryInfo(MemoryTracker* tracker) const override;
  std::string MemoryInfoName() const override { return "FileHandleReadWrap"; }

 private:
  friend class FileHandle;

  FileHandle* file_handle_;
  // Keeps the handle's object from being collected while the read is in the pool.
  v8::Global<v8::Object> handle_ref_;
  uv_buf_t buffer_;
};

class FileHandle final : public AsyncWrap, public StreamBase {
 public:
  // The most reads kept for reuse by one Environment.
  static constexpr size_t kReadWrapFreeListMax = 100;
  // The largest chunk of one stream read.
  static constexpr int64_t kReadChunkSize = 65536;

  // A handle over `fd` on a new object of the Environment's file-handle template, or on
  // `object` when given.
  static FileHandle* New(Environment* env, int fd,
                         v8::Local<v8::Object> object = v8::Local<v8::Object>());
  ~FileHandle() override;

  // The script class: the constructor (fd, offset, length), close, releaseFD and the stream
  // methods.
  static v8::Local<v8::FunctionTemplate> MakeClass(Environment* env);

  int fd() const { return fd_; }

  int ReadStart() override;
  int ReadStop() override;
  bool HoldsReadStorage() const override { return true; }
  bool IsAlive() override { return !closed_; }
  bool IsClosing() override { return closing_; }
  int GetFD() override { return fd_; }
  AsyncWrap* GetAsyncWrap() override { return this; }
  ShutdownWrap* CreateShutdownWrap(v8::Local<v8::Object> object) override;
  // A shutdown closes the descriptor.
  int DoShutdown(ShutdownWrap* req_wrap) override;
  // Writing to a file handle as a stream is not supported.
  int DoWrite(WriteWrap* w, uv_buf_t* bufs, size_t count, uv_stream_t* send_handle) override {
    return UV_ENOSYS;
  }

  void MemoryInfo(MemoryTracker* tracker) const override;
  std::string MemoryInfoName() const override { return "FileHandle"; }

 private:
  // The request of one promise-returning close; keeps the handle's object alive.
  class CloseReq final : public ReqWrap<uv_fs_t> {
   public:
    CloseReq(Environment* env, v8::Local<v8::Promise::Resolver> promise, v8::Local<v8::Object> ref);
    ~CloseReq() override;

    FileHandle* file_handle();
    void Resolve();
    void Reject(v8::Local<v8::Value> reason);

    void MemoryInfo(MemoryTracker* tracker) const override;
    std::string MemoryInfoName() const override { return "CloseReq"; }

   private:
    void Settle(v8::Local<v8::Value> value, bool resolve);

    v8::Global<v8::Promise::Resolver> promise_;
    v8::Global<v8::Object> ref_;
  };

  FileHandle(Environment* env, v8::Local<v8::Object> object, int fd);

  static void New(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void Close(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void ReleaseFD(const v8::FunctionCallbackInfo<v8::Value>& args);

  v8::MaybeLocal<v8::Promise> ClosePromise();
  // Closes the descriptor of a collected handle on this thread.
  void CloseSync();
  void AfterClose();
  FileHandleReadWrap* TakeReadWrap();
  // Hands a finished read back for reuse, or deletes it when the free list is full.
  void RecycleReadWrap(FileHandleReadWrap* read_wrap);

  static void OnReadDone(uv_fs_t* req);
  static void OnCloseDone(uv_fs_t* req);
  static void OnShutdownDone(uv_fs_t* req);

  const int fd_;
  bool closing_ = false;
  bool closed_ = false;
  int64_t read_offset_ = -1;
  int64_t read_length_ = -1;
  bool reading_ = false;
  FileHandleReadWrap* current_read_ = nullptr;
};

}  // namespace fs
}  // namespace zelk

#endif  // SRC_FS_FILE_HANDLE_H_
