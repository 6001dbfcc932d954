// A libuv UDP handle (the script class UDP) and the request of one datagram send (SendWrap).
#ifndef SRC_UDP_UDP_WRAP_H_
#define SRC_UDP_UDP_WRAP_H_

#include <sys/socket.h>

#include "core/handle_wrap.h"
#include "core/req_wrap.h"
#include "net/tcp_wrap.h"
#include "uv.h"
#include "v8.h"

namespace zelk {

class UDPWrap : public HandleWrap {
 public:
  // What send returns for a datagram that went out at once, without its request.
  static constexpr int kSentAtOnce = 1;

  // The udp_wrap binding: UDP and SendWrap. The UDP constructor is also kept by the
  // Environment, for UDP handles received over an IPC pipe.
  static void Initialize(v8::Local<v8::Object> target, v8::Local<v8::Value> unused,
                         v8::Local<v8::Context> context, void* priv);

  uv_udp_t* UVHandle() { return &handle_; }

  void MemoryInfo(MemoryTracker* tracker) const override;
  std::string MemoryInfoName() const override { return "UDPWrap"; }

 private:
  UDPWrap(Environment* env, v8::Local<v8::Object> object);

  static void New(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void GetFD(const v8::FunctionCallbackInfo<v8::Value>& args);
  template <typename Address, int (*Parse)(const char*, int, Address*)>
  static void Bind(const v8::FunctionCallbackInfo<v8::Value>& args);
  template <typename Address, int (*Parse)(const char*, int, Address*)>
  static void Send(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void RecvStart(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void RecvStop(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void GetSockName(const v8::FunctionCallbackInfo<v8::Value>& args);
  template <uv_membership Membership>
  static void SetMembership(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void SetMulticastInterface(const v8::FunctionCallbackInfo<v8::Value>& args);
  template <int (*Setter)(uv_udp_t*, int)>
  static void SetOption(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void BufferSize(const v8::FunctionCallbackInfo<v8::Value>& args);

  // The destination of a send to `text` and `port`: the last one parsed, while sends go to
  // the same text; else parsed, with the error number of a text that is no address.
  template <typename Address, int (*Parse)(const char*, int, Address*)>
  int Destination(v8::Local<v8::String> text, uint32_t port, Address* out);

  static void OnAlloc(uv_handle_t* handle, size_t suggested_size, uv_buf_t* buf);
  static void OnRecv(uv_udp_t* handle, ssize_t nread, const uv_buf_t* buf, const sockaddr* addr,
                     unsigned int flags);
  static void OnSend(uv_udp_send_t* req, int status);

  uv_udp_t handle_;
  // What recvStart was given to hand each datagram to with its sender in parts (address text,
  // whether IPv6, port), else empty: then onmessage gets the sender as an object. Script makes
  // an object literal at once, where the engine interface adds each property on its own.
  v8::Global<v8::Function> on_datagram_;
  // The last sender's address text, reused while datagrams come from the same host.
  AddressTextCache peer_text_;
  // The text of the last destination Destination parsed, and what it parsed (of
  // last_destination_size_ bytes; 0 before the first).
  v8::Global<v8::String> last_destination_text_;
  sockaddr_storage last_destination_{};
  size_t last_destination_size_ = 0;
};

// One datagram on its way out; deleted when libuv reports it sent or failed.
class SendWrap : public ReqWrap<uv_udp_send_t> {
 public:
  SendWrap(Environment* env, v8::Local<v8::Object> req_wrap_obj, bool have_callback,
           size_t msg_size);

  bool have_callback() const { return have_callback_; }
  size_t msg_size() const { return msg_size_; }

  void MemoryInfo(MemoryTracker* tracker) const override;
  std::string MemoryInfoName() const override { return "SendWrap"; }

 private:
  const bool have_callback_;
  const size_t msg_size_;
};

}  // namespace zelk

#endif  // SRC_UDP_UDP_WRAP_H_
