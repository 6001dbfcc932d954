// The byte-stream interface every native stream implements: a resource producing reads and
// taking writes and shutdowns, a stack of listeners on it, and the request objects.
#ifndef SRC_NET_STREAM_BASE_H_
#define SRC_NET_STREAM_BASE_H_

#include <cstdint>

#include "buffer/string_bytes.h"
#include "core/async_wrap.h"
#include "uv.h"
#include "v8.h"

namespace zelk {

class Environment;
class ShutdownWrap;
class StreamBase;
class StreamResource;
class WriteWrap;

// A request of one write or one shutdown, bound to its script object while it lives.
class StreamReq {
 public:
  // Internal field 0 holds the request's AsyncWrap, field 1 the request itself.
  static constexpr int kStreamReqField = 1;

  StreamReq(StreamBase* stream, v8::Local<v8::Object> req_wrap_obj) : stream_(stream) {
    AttachToObject(req_wrap_obj);
  }
  virtual ~StreamReq() = default;

  virtual AsyncWrap* GetAsyncWrap() = 0;
  v8::Local<v8::Object> object();

  void Complete(int status);
  // Forgets the script object's link and deletes the request.
  void Discard();

  StreamBase* stream() const { return stream_; }

  static StreamReq* FromObject(v8::Local<v8::Object> req_wrap_obj);

 protected:
  virtual void OnDone(int status) = 0;
  void AttachToObject(v8::Local<v8::Object> req_wrap_obj);

 private:
  StreamBase* const stream_;
};

class ShutdownWrap : public StreamReq {
 public:
  using StreamReq::StreamReq;

 protected:
  void OnDone(int status) override;
};

class WriteWrap : public StreamReq {
 public:
  using StreamReq::StreamReq;
  ~WriteWrap() override { free(storage_); }

  // Takes ownership of `data`, the encoded bytes of the write.
  void SetAllocatedStorage(char* data, size_t size);
  size_t storage_size() const { return storage_size_; }

 protected:
  void OnDone(int status) override;

 private:
  char* storage_ = nullptr;
  size_t storage_size_ = 0;
};

// One layer on a resource's listener stack; the top one sees every read and completion.
class StreamListener {
 public:
  virtual ~StreamListener();

  // Storage for the next read; the listener owns what OnStreamRead then receives.
  virtual uv_buf_t OnStreamAlloc(size_t suggested_size);
  virtual void OnStreamRead(ssize_t nread, const uv_buf_t& buf) = 0;
  // The defaults hand completions to the listener below.
  virtual void OnStreamAfterWrite(WriteWrap* w, int status);
  virtual void OnStreamAfterShutdown(ShutdownWrap* w, int status);
  virtual void OnStreamWantsWrite(size_t suggested_size) {}
  // The resource is going away while this listener is still attached.
  virtual void OnStreamDestroy() {}

  StreamResource* stream() const { return stream_; }

 protected:
  StreamResource* stream_ = nullptr;
  StreamListener* previous_listener_ = nullptr;

  friend class StreamResource;
};

// Reports finished writes and shutdowns to the request objects' `oncomplete`.
class ReportWritesToJSStreamListener : public StreamListener {
 public:
  void OnStreamAfterWrite(WriteWrap* w, int status) override;
  void OnStreamAfterShutdown(ShutdownWrap* w, int status) override;

 protected:
  void OnStreamAfterReqFinished(StreamReq* req, int status);
};

// The listener at the bottom of every script-facing stream: reads become `onread` calls.
class EmitToJSStreamListener : public ReportWritesToJSStreamListener {
 public:
  // The Environment's read block when it is free (see Environment::LendStreamReadBlock).
  uv_buf_t OnStreamAlloc(size_t suggested_size) override;
  void OnStreamRead(ssize_t nread, const uv_buf_t& buf) override;
};

class StreamResource {
 public:
  virtual ~StreamResource();

  virtual int ReadStart() = 0;
  virtual int ReadStop() = 0;
  // 0: `req` completes later; negative: it failed at once and never completes.
  virtual int DoShutdown(ShutdownWrap* req) = 0;
  // Writes what it can at once; `*bufs`/`*count` are left describing the rest.
  virtual int DoTryWrite(uv_buf_t** bufs, size_t* count) { return 0; }
  virtual int DoWrite(WriteWrap* w, uv_buf_t* bufs, size_t count, uv_stream_t* send_handle) = 0;
  virtual bool HasWantsWrite() const { return false; }
  // Whether storage from NotifyAlloc stays out while other work runs (a read in the thread
  // pool), rather than coming back in the NotifyRead that follows at once.
  virtual bool HoldsReadStorage() const { return false; }
  virtual const char* Error() const { return nullptr; }
  virtual void ClearError() {}

  void PushStreamListener(StreamListener* listener);
  void RemoveStreamListener(StreamListener* listener);

  uv_buf_t NotifyAlloc(size_t suggested_size);
  void NotifyRead(ssize_t nread, const uv_buf_t& buf);
  void NotifyAfterWrite(WriteWrap* w, int status);
  void NotifyAfterShutdown(ShutdownWrap* w, int status);
  void NotifyWantsWrite(size_t suggested_size);

  uint64_t bytes_read() const { return read_byte_count_; }
  uint64_t bytes_written() const { return written_byte_count_; }

 protected:
  StreamListener* top_listener_ = nullptr;
  uint64_t read_byte_count_ = 0;
  uint64_t written_byte_count_ = 0;
};

// What became of one write: completed at once (`is_async` false) or handed to `request`.
struct WriteOutcome {
  bool is_async;
  int status;
  WriteWrap* request;
  // The length of every buffer given to the write, before any of it was written at once.
  size_t byte_count;
};

class StreamBase : public StreamResource {
 public:
  // The most bytes one write may encode.
  static constexpr size_t kMaxWriteSize = 2147483647;
  // Strings up to this many encoded bytes are tried at once from the stack.
  static constexpr size_t kStackWriteSize = 16384;

  explicit StreamBase(Environment* env) : owner_env_(env) {
    PushStreamListener(&builtin_listener_);
  }
  ~StreamBase() override;

  virtual bool IsAlive() = 0;
  virtual bool IsClosing() = 0;
  virtual bool IsIPCPipe() { return false; }
  virtual int GetFD() { return -1; }
  virtual ShutdownWrap* CreateShutdownWrap(v8::Local<v8::Object> req_wrap_obj);
  virtual WriteWrap* CreateWriteWrap(v8::Local<v8::Object> req_wrap_obj);
  virtual AsyncWrap* GetAsyncWrap() = 0;
  virtual v8::Local<v8::Object> GetObject();

  Environment* stream_env() const { return owner_env_; }

  // Installs the stream accessors and methods on the prototype of `t`, whose instances are
  // wrappers of class T.
  template <typename T>
  static void AddMethods(Environment* env, v8::Local<v8::FunctionTemplate> t);

  // Writes `bufs`, at once when the stream takes them (no handle to send), the rest through
  // a request on `req_wrap_obj` (made from the request template when empty).
  WriteOutcome Write(uv_buf_t* bufs, size_t count, uv_stream_t* send_handle = nullptr,
                     v8::Local<v8::Object> req_wrap_obj = v8::Local<v8::Object>());
  int Shutdown(v8::Local<v8::Object> req_wrap_obj = v8::Local<v8::Object>());

  // Calls the script object's `onread(nread, buffer)` when it is a function.
  v8::MaybeLocal<v8::Value> CallJSOnreadMethod(ssize_t nread, v8::Local<v8::Value> buffer);

 private:
  typedef int (StreamBase::*JSMethodImpl)(const v8::FunctionCallbackInfo<v8::Value>& args);

  // The script methods, run by JSMethod on a live stream.
  int ReadStartJS(const v8::FunctionCallbackInfo<v8::Value>& args);
  int ReadStopJS(const v8::FunctionCallbackInfo<v8::Value>& args);
  int ShutdownJS(const v8::FunctionCallbackInfo<v8::Value>& args);
  int Writev(const v8::FunctionCallbackInfo<v8::Value>& args);
  int WriteBuffer(const v8::FunctionCallbackInfo<v8::Value>& args);
  template <enum encoding enc>
  int WriteString(const v8::FunctionCallbackInfo<v8::Value>& args);

  // Reports the bytes a write took and whether it finishes later in the Environment's
  // stream_write_result(), which script reads once the write method returns; for a write that
  // was attempted, also as the request's `bytes` and `async`, where callers from before that
  // shared state look for them.
  void SetWriteResult(bool is_async, size_t bytes);
  void SetWriteResult(v8::Local<v8::Object> req_wrap_obj, bool is_async, size_t bytes);
  // Copies a pending error text of the stream to the request object as `error`.
  void AttachErrorText(v8::Local<v8::Object> req_wrap_obj);

  template <typename T, JSMethodImpl Method>
  static void JSMethod(const v8::FunctionCallbackInfo<v8::Value>& args);
  template <typename T>
  static void GetFD(const v8::FunctionCallbackInfo<v8::Value>& args);
  template <typename T>
  static void GetExternal(const v8::FunctionCallbackInfo<v8::Value>& args);
  template <typename T>
  static void GetBytesRead(const v8::FunctionCallbackInfo<v8::Value>& args);
  template <typename T>
  static void GetBytesWritten(const v8::FunctionCallbackInfo<v8::Value>& args);

  Environment* const owner_env_;
  EmitToJSStreamListener builtin_listener_;
};

// A request that is also an AsyncWrap or a ReqWrap<T> of the stream's environment.
template <typename OtherBase>
class SimpleShutdownWrap : public ShutdownWrap, public OtherBase {
 public:
  SimpleShutdownWrap(StreamBase* stream, v8::Local<v8::Object> req_wrap_obj);
  AsyncWrap* GetAsyncWrap() override { return this; }
  void MemoryInfo(MemoryTracker* tracker) const override;
  std::string MemoryInfoName() const override { return "SimpleShutdownWrap"; }
};

template <typename OtherBase>
class SimpleWriteWrap : public WriteWrap, public OtherBase {
 public:
  SimpleWriteWrap(StreamBase* stream, v8::Local<v8::Object> req_wrap_obj);
  AsyncWrap* GetAsyncWrap() override { return this; }
  void MemoryInfo(MemoryTracker* tracker) const override;
  std::string MemoryInfoName() const override { return "SimpleWriteWrap"; }
};

}  // namespace zelk

#endif  // SRC_NET_STREAM_BASE_H_
