// A libuv TCP handle: a listening socket or a connected one.
#ifndef SRC_NET_TCP_WRAP_H_
#define SRC_NET_TCP_WRAP_H_

#include <sys/socket.h>

#include "net/connection_wrap.h"
#include "uv.h"
#include "v8.h"

namespace zelk {

class TCPWrap : public ConnectionWrap<TCPWrap, uv_tcp_t> {
 public:
  enum SocketType { SOCKET, SERVER };

  // A new TCP object of `type`, triggered by `parent`.
  static v8::MaybeLocal<v8::Object> Instantiate(Environment* env, AsyncWrap* parent,
                                                SocketType type);
  // The tcp_wrap binding: TCP, TCPConnectWrap and the constants.
  static void Initialize(v8::Local<v8::Object> target, v8::Local<v8::Value> unused,
                         v8::Local<v8::Context> context, void* priv);

  void MemoryInfo(MemoryTracker* tracker) const override;
  std::string MemoryInfoName() const override;

 private:
  TCPWrap(Environment* env, v8::Local<v8::Object> object, AsyncWrap::ProviderType provider);

  static void New(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void SetNoDelay(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void SetKeepAlive(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void Bind(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void Bind6(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void Listen(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void Connect(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void Connect6(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void Open(const v8::FunctionCallbackInfo<v8::Value>& args);
  template <typename Address, int (*Parse)(const char*, int, Address*)>
  static void BindWith(const v8::FunctionCallbackInfo<v8::Value>& args);
  template <typename Address, int (*Parse)(const char*, int, Address*)>
  static void ConnectWith(const v8::FunctionCallbackInfo<v8::Value>& args, int port);
  template <int (*Query)(const uv_tcp_t*, sockaddr*, int*)>
  static void GetName(const v8::FunctionCallbackInfo<v8::Value>& args);
};

// The text of the last IP address formatted for one caller that sees the same few addresses
// over and over (the senders of a UDP socket's datagrams).
struct AddressTextCache {
  sockaddr_storage address{};
  v8::Global<v8::String> text;
};

// The port of an IPv4 or IPv6 address.
int AddressPort(const sockaddr* addr);

// The text of an IPv4 or IPv6 address, from `cache` when it holds the same host.
v8::Local<v8::String> AddressText(Environment* env, const sockaddr* addr,
                                  AddressTextCache* cache = nullptr);

// A socket address as {address, family, port}, set on `info` (a new object when empty).
v8::Local<v8::Object> AddressToJS(Environment* env, const sockaddr* addr,
                                  v8::Local<v8::Object> info = v8::Local<v8::Object>(),
                                  AddressTextCache* cache = nullptr);

}  // namespace zelk

#endif  // SRC_NET_TCP_WRAP_H_
