// A libuv pipe: a Unix-domain socket, a descriptor opened as a pipe, or an IPC channel that
// carries handles between processes.
#ifndef SRC_NET_PIPE_WRAP_H_
#define SRC_NET_PIPE_WRAP_H_

#include "net/connection_wrap.h"
#include "uv.h"
#include "v8.h"

namespace zelk {

class PipeWrap : public ConnectionWrap<PipeWrap, uv_pipe_t> {
 public:
  enum SocketType { SOCKET, SERVER, IPC };

  // A new Pipe object of `type`, triggered by `parent`.
  static v8::MaybeLocal<v8::Object> Instantiate(Environment* env, AsyncWrap* parent,
                                                SocketType type);
  // The pipe_wrap binding: Pipe, PipeConnectWrap and the constants.
  static void Initialize(v8::Local<v8::Object> target, v8::Local<v8::Value> unused,
                         v8::Local<v8::Context> context, void* priv);

  void MemoryInfo(MemoryTracker* tracker) const override;
  std::string MemoryInfoName() const override { return "PipeWrap"; }

 private:
  PipeWrap(Environment* env, v8::Local<v8::Object> object, AsyncWrap::ProviderType provider,
           bool ipc);

  static void New(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void Bind(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void Listen(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void Connect(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void Open(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void Fchmod(const v8::FunctionCallbackInfo<v8::Value>& args);
};

}  // namespace zelk

#endif  // SRC_NET_PIPE_WRAP_H_
