// A libuv stream handle (TCP socket, pipe or terminal) as both a handle wrapper and a stream.
#ifndef SRC_NET_STREAM_WRAP_H_
#define SRC_NET_STREAM_WRAP_H_

#include "core/handle_wrap.h"
#include "net/stream_base.h"
#include "uv.h"
#include "v8.h"

namespace zelk {

class LibuvStreamWrap : public HandleWrap, public StreamBase {
 public:
  // The stream_wrap binding: the request classes ShutdownWrap and WriteWrap.
  static void Initialize(v8::Local<v8::Object> target, v8::Local<v8::Value> unused,
                         v8::Local<v8::Context> context, void* priv);

  int GetFD() override;
  bool IsAlive() override;
  bool IsClosing() override;
  bool IsIPCPipe() override;

  int ReadStart() override;
  int ReadStop() override;
  int DoShutdown(ShutdownWrap* req_wrap) override;
  int DoTryWrite(uv_buf_t** bufs, size_t* count) override;
  int DoWrite(WriteWrap* w, uv_buf_t* bufs, size_t count, uv_stream_t* send_handle) override;

  ShutdownWrap* CreateShutdownWrap(v8::Local<v8::Object> object) override;
  WriteWrap* CreateWriteWrap(v8::Local<v8::Object> object) override;
  AsyncWrap* GetAsyncWrap() override { return this; }

  inline uv_stream_t* stream() const { return stream_; }

 protected:
  LibuvStreamWrap(Environment* env, v8::Local<v8::Object> object, uv_stream_t* stream,
                  AsyncWrap::ProviderType provider);

  // Installs writeQueueSize, setBlocking and the stream members on a concrete class's template.
  static void AddMethods(Environment* env, v8::Local<v8::FunctionTemplate> target);

  // A new handle object made by `constructor` (with `kind` as its argument unless empty),
  // whose trigger is `parent`.
  static v8::MaybeLocal<v8::Object> NewHandleObject(
      Environment* env, AsyncWrap* parent, v8::Local<v8::Function> constructor,
      v8::Local<v8::Value> kind = v8::Local<v8::Value>());

 private:
  static void GetWriteQueueSize(const v8::FunctionCallbackInfo<v8::Value>& info);
  static void SetBlocking(const v8::FunctionCallbackInfo<v8::Value>& args);

  static void OnUvAlloc(uv_handle_t* handle, size_t suggested_size, uv_buf_t* buf);
  static void OnUvRead(uv_stream_t* handle, ssize_t nread, const uv_buf_t* buf);
  // Accepts the handle pending on this IPC pipe into a new wrapper set as `pendingHandle`;
  // a handle no wrapper can take is closed. 0 or a negative libuv code.
  int AcceptPendingHandle();
  v8::MaybeLocal<v8::Object> NewPendingHandleObject(uv_handle_type type);
  static void AfterUvWrite(uv_write_t* req, int status);
  static void AfterUvShutdown(uv_shutdown_t* req, int status);

  uv_stream_t* const stream_;
};

}  // namespace zelk

#endif  // SRC_NET_STREAM_WRAP_H_
