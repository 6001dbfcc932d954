/*
 * Gives script a TCP handle class for client sockets and servers, and turns socket addresses into
 * script objects. Its methods unwrap the native handle, convert their arguments and return libuv's
 * status code, 0 or negative. Connecting and accepting finish later, through callbacks given to
 * libuv. IPv4 and IPv6 share template bodies that differ only in address type and parser.
 * Initialize must run before Instantiate, which native code uses to make sockets from the stored
 * class template.
 */
#include "net/tcp_wrap.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <cstring>

#include "binding/binding.h"
#include "core/async_wrap-inl.h"
#include "core/env-inl.h"
#include "core/memory_tracker.h"
#include "core/req_wrap-inl.h"
#include "core/util.h"

namespace zelk {

using v8::Context;
using v8::FunctionCallbackInfo;
using v8::FunctionTemplate;
using v8::Int32;
using v8::Integer;
using v8::Local;
using v8::MaybeLocal;
using v8::Object;
using v8::String;
using v8::Value;

// When the object has no native handle any more, the calling method returns at once with UV_EBADF
// as its result.
#define ASSIGN_OR_RETURN_EBADF(wrap, args) \
  ASSIGN_OR_RETURN_UNWRAP(wrap, (args).Holder(), (args).GetReturnValue().Set(UV_EBADF))

TCPWrap::TCPWrap(Environment* env, Local<Object> object, AsyncWrap::ProviderType provider)
    : ConnectionWrap(env, object, provider) {
  // Initialising without an address family creates no socket yet; the descriptor comes with a
  // later open, bind, connect or accept.
  CHECK_EQ(uv_tcp_init(env->event_loop(), &handle_), 0);
}

MaybeLocal<Object> TCPWrap::Instantiate(Environment* env, AsyncWrap* parent, SocketType type) {
  // The template is set at the end of Initialize, so the binding has to be loaded before native
  // code can make sockets.
  CHECK_EQ(env->tcp_constructor_template().IsEmpty(), false);
  Local<v8::Function> constructor =
      env->tcp_constructor_template()->GetFunction(env->context()).ToLocalChecked();
  // Goes through the script constructor, so New receives `type` as its first argument and builds
  // the native side. The result is empty if construction throws.
  return NewHandleObject(env, parent, constructor, Int32::New(env->isolate(), type));
}

void TCPWrap::MemoryInfo(MemoryTracker* tracker) const {
  tracker->TrackOwnSize(this);
}

std::string TCPWrap::MemoryInfoName() const {
  return provider_type() == PROVIDER_TCPSERVERWRAP ? "TCPServerWrap" : "TCPSocketWrap";
}

void TCPWrap::New(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  CHECK(args.IsConstructCall());
  CHECK(args[0]->IsInt32());
  // The kind chooses only the provider type, which also decides the name in MemoryInfoName. The
  // pointer is not kept here: the instance is tied to args.This(), and later calls find it by
  // unwrapping their receiver.
  switch (args[0].As<Int32>()->Value()) {
    case SOCKET:
      new TCPWrap(env, args.This(), PROVIDER_TCPWRAP);
      break;
    case SERVER:
      new TCPWrap(env, args.This(), PROVIDER_TCPSERVERWRAP);
      break;
    default:
      CHECK(false && "unknown TCP kind");
  }
}

void TCPWrap::SetNoDelay(const FunctionCallbackInfo<Value>& args) {
  TCPWrap* wrap;
  ASSIGN_OR_RETURN_EBADF(&wrap, args);
  // Only the literal `true` turns the option on; any other value turns it off.
  args.GetReturnValue().Set(uv_tcp_nodelay(&wrap->handle_, args[0]->IsTrue()));
}

void TCPWrap::SetKeepAlive(const FunctionCallbackInfo<Value>& args) {
  TCPWrap* wrap;
  ASSIGN_OR_RETURN_EBADF(&wrap, args);
  Local<Context> context = wrap->env()->context();
  int enable;
  uint32_t delay;
  // Conversion can run script and throw. Returning without a status leaves that exception pending
  // for the caller, and the socket is unchanged.
  if (!args[0]->Int32Value(context).To(&enable) || !args[1]->Uint32Value(context).To(&delay)) {
    return;
  }
  args.GetReturnValue().Set(uv_tcp_keepalive(&wrap->handle_, enable, delay));
}

void TCPWrap::Open(const FunctionCallbackInfo<Value>& args) {
  TCPWrap* wrap;
  ASSIGN_OR_RETURN_EBADF(&wrap, args);
  int64_t fd;
  if (!args[0]->IntegerValue(wrap->env()->context()).To(&fd)) return;
  // On success the libuv handle takes over the descriptor and closes it along with itself, so the
  // caller must not close it as well.
  args.GetReturnValue().Set(uv_tcp_open(&wrap->handle_, static_cast<uv_os_sock_t>(fd)));
}

// The parser is a template argument, so it always matches the address struct: Bind fills a
// sockaddr_in with uv_ip4_addr, Bind6 a sockaddr_in6 with uv_ip6_addr. Text that does not parse
// returns the parser's error and the handle is never bound.
template <typename Address, int (*Parse)(const char*, int, Address*)>
void TCPWrap::BindWith(const FunctionCallbackInfo<Value>& args) {
  TCPWrap* wrap;
  ASSIGN_OR_RETURN_EBADF(&wrap, args);
  Utf8Value ip_address(args.GetIsolate(), args[0]);
  int port;
  if (!args[1]->Int32Value(wrap->env()->context()).To(&port)) return;
  Address addr;
  int err = Parse(*ip_address, port, &addr);
  // Without the IPv6-only flag, a socket bound to `::` can also take IPv4 connections where the
  // system allows it.
  if (err == 0) err = uv_tcp_bind(&wrap->handle_, reinterpret_cast<const sockaddr*>(&addr), 0);
  args.GetReturnValue().Set(err);
}

void TCPWrap::Bind(const FunctionCallbackInfo<Value>& args) {
  BindWith<sockaddr_in, uv_ip4_addr>(args);
}

void TCPWrap::Bind6(const FunctionCallbackInfo<Value>& args) {
  BindWith<sockaddr_in6, uv_ip6_addr>(args);
}

void TCPWrap::Listen(const FunctionCallbackInfo<Value>& args) {
  TCPWrap* wrap;
  ASSIGN_OR_RETURN_EBADF(&wrap, args);
  int backlog;
  if (!args[0]->Int32Value(wrap->env()->context()).To(&backlog)) return;
  // An address already in use may be reported here and not by bind, because libuv can delay that
  // error. After success OnConnection runs for each incoming connection.
  args.GetReturnValue().Set(
      uv_listen(reinterpret_cast<uv_stream_t*>(&wrap->handle_), backlog, OnConnection));
}

// Expects the request object in args[0] and the address text in args[1]. The port comes
// separately, already converted by the caller.
template <typename Address, int (*Parse)(const char*, int, Address*)>
void TCPWrap::ConnectWith(const FunctionCallbackInfo<Value>& args, int port) {
  TCPWrap* wrap;
  ASSIGN_OR_RETURN_EBADF(&wrap, args);
  Environment* env = wrap->env();
  Local<Object> req_wrap_obj = args[0].As<Object>();
  Utf8Value ip_address(env->isolate(), args[1]);
  Address addr;
  int err = Parse(*ip_address, port, &addr);
  if (err == 0) {
    // Has to be open before the request is made, so that the connect request records this socket
    // as its async trigger.
    Environment::AsyncHooks::DefaultTriggerAsyncIdScope trigger_scope(wrap);
    ConnectWrap* req_wrap = new ConnectWrap(env, req_wrap_obj, PROVIDER_TCPCONNECTWRAP);
    err = req_wrap->Dispatch(uv_tcp_connect, &wrap->handle_,
                             reinterpret_cast<const sockaddr*>(&addr), AfterConnect);
    // A dispatch that fails at once never calls AfterConnect, so the request is freed here. After
    // a result of 0 it must be left alone, because libuv still holds it until the callback.
    if (err != 0) delete req_wrap;
  }
  args.GetReturnValue().Set(err);
}

void TCPWrap::Connect(const FunctionCallbackInfo<Value>& args) {
  // Wrong argument types abort the process instead of throwing, so script has to check them before
  // the call.
  CHECK(args[0]->IsObject());
  CHECK(args[1]->IsString());
  CHECK(args[2]->IsUint32());
  ConnectWith<sockaddr_in, uv_ip4_addr>(args, static_cast<int>(args[2].As<v8::Uint32>()->Value()));
}

void TCPWrap::Connect6(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  CHECK(args[0]->IsObject());
  CHECK(args[1]->IsString());
  CHECK(args[2]->IsUint32());
  int port;
  if (!args[2]->Int32Value(env->context()).To(&port)) return;
  ConnectWith<sockaddr_in6, uv_ip6_addr>(args, port);
}

// One body serves both ends of the connection: `Query` is uv_tcp_getsockname for the local address
// and uv_tcp_getpeername for the remote one.
template <int (*Query)(const uv_tcp_t*, sockaddr*, int*)>
void TCPWrap::GetName(const FunctionCallbackInfo<Value>& args) {
  TCPWrap* wrap;
  ASSIGN_OR_RETURN_EBADF(&wrap, args);
  CHECK(args[0]->IsObject());
  sockaddr_storage address;
  // In and out: it passes the buffer's size and comes back as the length written. sockaddr_storage
  // has room for either family. On error the object in args[0] is left as it was.
  int addrlen = sizeof(address);
  const int err = Query(&wrap->handle_, reinterpret_cast<sockaddr*>(&address), &addrlen);
  if (err == 0) {
    AddressToJS(wrap->env(), reinterpret_cast<const sockaddr*>(&address), args[0].As<Object>());
  }
  args.GetReturnValue().Set(err);
}

void TCPWrap::Initialize(Local<Object> target, Local<Value> unused, Local<Context> context,
                         void* priv) {
  Environment* env = Environment::GetCurrent(context);
  v8::Isolate* isolate = env->isolate();
  Local<FunctionTemplate> t = NewClass(env, "TCP", New, AsyncWrap::kFlagHasReset);
  // Every socket starts with the members the net module expects.
  Local<v8::ObjectTemplate> instance = t->InstanceTemplate();
  instance->Set(Utf8Internalized(isolate, "reading"), v8::False(isolate));
  instance->Set(env->owner_symbol(), v8::Null(isolate));
  instance->Set(env->onread_string(), v8::Null(isolate));
  instance->Set(env->onconnection_string(), v8::Null(isolate));

  env->SetProtoMethod(t, "open", Open);
  env->SetProtoMethod(t, "bind", Bind);
  env->SetProtoMethod(t, "listen", Listen);
  env->SetProtoMethod(t, "connect", Connect);
  env->SetProtoMethod(t, "bind6", Bind6);
  env->SetProtoMethod(t, "connect6", Connect6);
  env->SetProtoMethod(t, "getsockname", GetName<uv_tcp_getsockname>);
  env->SetProtoMethod(t, "getpeername", GetName<uv_tcp_getpeername>);
  env->SetProtoMethod(t, "setNoDelay", SetNoDelay);
  env->SetProtoMethod(t, "setKeepAlive", SetKeepAlive);
  // These two constants are the values New switches on, so script should pass them and not bare
  // numbers.
  ExportClass(env, target, "TCP", t, "TCPConnectWrap", {{"SOCKET", SOCKET}, {"SERVER", SERVER}});
  env->set_tcp_constructor_template(t);
}

namespace {

// Whether `a` and `b` hold the same IP address; ports do not count.
bool SameHost(const sockaddr* a, const sockaddr_storage& b) {
  // The family has to match before any cast, because the two address structs have different
  // layouts.
  if (a->sa_family != b.ss_family) return false;
  if (a->sa_family == AF_INET) {
    return reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in*>(&b)->sin_addr.s_addr;
  }
  // Anything that is not AF_INET is compared as IPv6, so callers must pass only these two
  // families.
  return memcmp(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr,
                &reinterpret_cast<const sockaddr_in6*>(&b)->sin6_addr, sizeof(in6_addr)) == 0;
}

}  // namespace

int AddressPort(const sockaddr* addr) {
  // Ports are stored in network byte order. Port 8080 is the bytes 1F 90, which a little-endian
  // machine would read as 36895 without ntohs.
  return addr->sa_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6*>(addr)->sin6_port)
                                     : ntohs(reinterpret_cast<const sockaddr_in*>(addr)->sin_port);
}

Local<String> AddressText(Environment* env, const sockaddr* addr, AddressTextCache* cache) {
  v8::Isolate* isolate = env->isolate();
  // The empty test comes before SameHost because the cached address means nothing until the first
  // text is stored.
  if (cache != nullptr && !cache->text.IsEmpty() && SameHost(addr, cache->address)) {
    return cache->text.Get(isolate);
  }
  const bool v6 = addr->sa_family == AF_INET6;
  // INET6_ADDRSTRLEN covers the longest IPv6 text with its terminator, so IPv4 fits as well.
  char ip[INET6_ADDRSTRLEN];
  if (v6) {
    uv_ip6_name(reinterpret_cast<const sockaddr_in6*>(addr), ip, sizeof(ip));
  } else {
    uv_ip4_name(reinterpret_cast<const sockaddr_in*>(addr), ip, sizeof(ip));
  }
  // The text of an address is ASCII.
  Local<String> text = Latin1String(isolate, ip);
  if (cache != nullptr) {
    // Copies only the size of the actual family: `addr` may point to a struct smaller than
    // sockaddr_storage, and copying the full storage size would read past it.
    memcpy(&cache->address, addr, v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
    cache->text.Reset(isolate, text);
  }
  return text;
}

Local<Object> AddressToJS(Environment* env, const sockaddr* addr, Local<Object> info,
                          AddressTextCache* cache) {
  v8::Isolate* isolate = env->isolate();
  Local<Context> context = env->context();
  v8::EscapableHandleScope scope(isolate);
  // A given object is filled in place and returned; an empty handle gets a new object.
  if (info.IsEmpty()) info = Object::New(isolate);

  // Other families yield an empty address string, and `family` and `port` are not set, so a reused
  // object keeps whatever it had there.
  if (addr->sa_family != AF_INET && addr->sa_family != AF_INET6) {
    info->Set(context, env->address_string(), String::Empty(isolate)).Check();
    return scope.Escape(info);
  }

  const bool v6 = addr->sa_family == AF_INET6;
  const int port = AddressPort(addr);
  info->Set(context, env->address_string(), AddressText(env, addr, cache)).Check();
  info->Set(context, env->family_string(), v6 ? env->ipv6_string() : env->ipv4_string()).Check();
  info->Set(context, env->port_string(), Integer::New(isolate, port)).Check();
  return scope.Escape(info);
}

ZELK_BUILTIN_MODULE_CONTEXT_AWARE(tcp_wrap, TCPWrap::Initialize)

}  // namespace zelk
