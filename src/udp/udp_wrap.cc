/*
 * Gives script a UDP socket on top of a libuv handle. A call from script unwraps its UDPWrap,
 * converts the arguments and passes them to libuv, whose error numbers go back as return values or
 * through an error object. A send is tried on the spot first, and only one that has to wait gets a
 * SendWrap, which OnSend ends. Incoming datagrams pass through OnAlloc, which finds memory, and
 * OnRecv, which turns the bytes into a Buffer and calls script. IPv4 and IPv6 share code through
 * templates that take the address type and its parser.
 */
#include "udp/udp_wrap.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "binding/binding.h"
#include "buffer/buffer.h"
#include "core/async_wrap-inl.h"
#include "core/env-inl.h"
#include "core/memory_tracker.h"
#include "core/req_wrap-inl.h"
#include "core/util.h"
#include "net/connect_wrap.h"
#include "net/tcp_wrap.h"

namespace zelk {

using v8::Array;
using v8::Context;
using v8::FunctionCallbackInfo;
using v8::FunctionTemplate;
using v8::HandleScope;
using v8::Integer;
using v8::Local;
using v8::Object;
using v8::Value;

// Returns from the calling method when there is no wrap to be had, with UV_EBADF as the result
// script sees. Because of that hidden return it fits only methods that return void.
#define ASSIGN_OR_RETURN_EBADF(wrap, args) \
  ASSIGN_OR_RETURN_UNWRAP(wrap, (args).Holder(), (args).GetReturnValue().Set(UV_EBADF))

SendWrap::SendWrap(Environment* env, Local<Object> req_wrap_obj, bool have_callback,
                   size_t msg_size)
    : ReqWrap(env, req_wrap_obj, AsyncWrap::PROVIDER_UDPSENDWRAP),
      have_callback_(have_callback),
      msg_size_(msg_size) {}

void SendWrap::MemoryInfo(MemoryTracker* tracker) const {
  tracker->TrackThis(this, sizeof(*this));
}

// libuv keeps the address of handle_, so the wrap must neither move nor die before the handle is
// closed. uv_udp_init opens no socket yet: that happens at the first call that needs one, such as
// bind, and until then fd reads as UV_EBADF.
UDPWrap::UDPWrap(Environment* env, Local<Object> object)
    : HandleWrap(env, object, reinterpret_cast<uv_handle_t*>(&handle_),
                 AsyncWrap::PROVIDER_UDPWRAP) {
  CHECK_EQ(uv_udp_init(env->event_loop(), &handle_), 0);
}

void UDPWrap::MemoryInfo(MemoryTracker* tracker) const {
  tracker->TrackThis(this, sizeof(*this));
}

void UDPWrap::New(const FunctionCallbackInfo<Value>& args) {
  CHECK(args.IsConstructCall());
  new UDPWrap(Environment::GetCurrent(args), args.This());
}

// Script reads fd as a plain number, so a failure travels in the same number: UV_EBADF is negative
// and cannot be taken for a descriptor.
void UDPWrap::GetFD(const FunctionCallbackInfo<Value>& args) {
  UDPWrap* wrap;
  ASSIGN_OR_RETURN_UNWRAP(&wrap, args.This(), args.GetReturnValue().Set(UV_EBADF));
  uv_os_fd_t fd;
  if (uv_fileno(reinterpret_cast<uv_handle_t*>(&wrap->handle_), &fd) != 0) fd = UV_EBADF;
  args.GetReturnValue().Set(fd);
}

template <typename Address, int (*Parse)(const char*, int, Address*)>
void UDPWrap::Bind(const FunctionCallbackInfo<Value>& args) {
  UDPWrap* wrap;
  ASSIGN_OR_RETURN_EBADF(&wrap, args);
  CHECK_EQ(args.Length(), 3);
  Local<Context> context = wrap->env()->context();
  Utf8Value address(args.GetIsolate(), args[0]);
  uint32_t port, flags;
  // A failed conversion means script code threw; the exception is pending, so no result is set.
  if (!args[1]->Uint32Value(context).To(&port) || !args[2]->Uint32Value(context).To(&flags)) {
    return;
  }
  Address addr;
  int err = Parse(*address, static_cast<int>(port), &addr);
  if (err == 0) {
    err = uv_udp_bind(&wrap->handle_, reinterpret_cast<const sockaddr*>(&addr), flags);
  }
  args.GetReturnValue().Set(err);
}

namespace {

void SetPort(sockaddr_in* addr, uint32_t port) {
  addr->sin_port = htons(static_cast<uint16_t>(port));
}

void SetPort(sockaddr_in6* addr, uint32_t port) {
  addr->sin6_port = htons(static_cast<uint16_t>(port));
}

}  // namespace

template <typename Address, int (*Parse)(const char*, int, Address*)>
int UDPWrap::Destination(Local<v8::String> text, uint32_t port, Address* out) {
  // The comparison is of string objects, not of characters: a hit costs no reading of the text,
  // and an equal but separate string is merely parsed again. The size tells the families apart,
  // since sockaddr_in and sockaddr_in6 differ in length. The port is not part of the key and is
  // written afresh, so sends to several ports of one host still hit.
  if (last_destination_text_ == text && last_destination_size_ == sizeof(Address)) {
    memcpy(out, &last_destination_, sizeof(Address));
    SetPort(out, port);
    return 0;
  }
  Utf8Value address(env()->isolate(), text);
  const int err = Parse(*address, static_cast<int>(port), out);
  if (err != 0) return err;
  // Bytes, size and text change together, and only after a good parse. The Global keeps the string
  // alive, so no later string can turn up as the same object.
  memcpy(&last_destination_, out, sizeof(Address));
  last_destination_size_ = sizeof(Address);
  last_destination_text_.Reset(env()->isolate(), text);
  return 0;
}

// Returns one of three kinds of number: kSentAtOnce when the datagram is gone, 0 when it is queued
// and OnSend will follow, or a negative libuv error after which no callback comes. The CHECKs
// abort the process, so script has to pass the right types.
template <typename Address, int (*Parse)(const char*, int, Address*)>
void UDPWrap::Send(const FunctionCallbackInfo<Value>& args) {
  UDPWrap* wrap;
  ASSIGN_OR_RETURN_EBADF(&wrap, args);
  Environment* env = wrap->env();
  Local<Context> context = env->context();
  CHECK(args[0]->IsObject());
  CHECK(args[1]->IsArray());
  CHECK(args[2]->IsUint32());
  CHECK(args[3]->IsUint32());
  CHECK(args[4]->IsString());
  CHECK(args[5]->IsBoolean());
  Local<Object> req_wrap_obj = args[0].As<Object>();
  Local<Array> chunks = args[1].As<Array>();
  const uint32_t count = args[2].As<v8::Uint32>()->Value();
  const uint32_t port = args[3].As<v8::Uint32>()->Value();
  const bool have_callback = args[5]->IsTrue();
  CHECK_LE(count, chunks->Length());

  // The script keeps the list on the request object, so the bytes stay put until libuv is
  // done with them.
  MaybeStackBuffer<uv_buf_t, 16> bufs(count);
  size_t msg_size = 0;
  for (uint32_t i = 0; i < count; i++) {
    Local<Value> chunk;
    if (!chunks->Get(context, i).ToLocal(&chunk)) return;
    CHECK(Buffer::HasInstance(chunk));
    const size_t length = Buffer::Length(chunk);
    bufs[i] = uv_buf_init(Buffer::Data(chunk), static_cast<unsigned int>(length));
    msg_size += length;
  }

  Address addr;
  int err = wrap->Destination<Address, Parse>(args[4].As<v8::String>(), port, &addr);
  if (err != 0) return args.GetReturnValue().Set(err);
  const sockaddr* to = reinterpret_cast<const sockaddr*>(&addr);

  // A datagram the socket takes at once needs no request, and the request object stays
  // unused for the caller to reuse: that is what kSentAtOnce says. Otherwise the datagram
  // waits in libuv's queue, behind any others, and the request reports its end.
  err = uv_udp_try_send(&wrap->handle_, *bufs, count, to);
  // The result is a byte count, and 0 is a success too: it is what an empty datagram gives.
  if (err >= 0) return args.GetReturnValue().Set(kSentAtOnce);
  // Only UV_EAGAIN, from a full socket or a queue that is not empty, leads on to a queued send.
  // Other errors end the call before a request exists.
  if (err != UV_EAGAIN) return args.GetReturnValue().Set(err);

  SendWrap* req_wrap;
  {
    // The scope makes this socket the trigger of the request's async id, so it has to be open
    // while SendWrap is constructed.
    Environment::AsyncHooks::DefaultTriggerAsyncIdScope trigger_scope(wrap);
    req_wrap = new SendWrap(env, req_wrap_obj, have_callback, msg_size);
  }
  err = req_wrap->Dispatch(uv_udp_send, &wrap->handle_, *bufs, count, to, OnSend);
  // libuv did not accept the send, so OnSend will not run and the request is deleted here; on
  // success OnSend owns it.
  if (err != 0) delete req_wrap;
  args.GetReturnValue().Set(err);
}

// The unique_ptr takes the request back from libuv, so it is deleted on each way out, also when
// the callback is skipped.
void UDPWrap::OnSend(uv_udp_send_t* req, int status) {
  std::unique_ptr<SendWrap> req_wrap(static_cast<SendWrap*>(ReqWrap<uv_udp_send_t>::from_req(req)));
  // A failure is always reported, so that it is never lost; a success only when asked for.
  if (!req_wrap->have_callback() && status >= 0) return;
  Environment* env = req_wrap->env();
  HandleScope handle_scope(env->isolate());
  Context::Scope context_scope(env->context());
  Local<Value> argv[] = {
      Integer::New(env->isolate(), status),
      v8::Number::New(env->isolate(), static_cast<double>(req_wrap->msg_size()))};
  req_wrap->MakeCallback(Local<v8::Name>(env->oncomplete_string()), arraysize(argv), argv)
      .IsEmpty();
}

void UDPWrap::RecvStart(const FunctionCallbackInfo<Value>& args) {
  UDPWrap* wrap;
  ASSIGN_OR_RETURN_EBADF(&wrap, args);
  if (args[0]->IsFunction()) {
    wrap->on_datagram_.Reset(args.GetIsolate(), args[0].As<v8::Function>());
  }
  int err = uv_udp_recv_start(&wrap->handle_, OnAlloc, OnRecv);
  // Starting twice is no error for script.
  if (err == UV_EALREADY) err = 0;
  args.GetReturnValue().Set(err);
}

void UDPWrap::RecvStop(const FunctionCallbackInfo<Value>& args) {
  UDPWrap* wrap;
  ASSIGN_OR_RETURN_EBADF(&wrap, args);
  args.GetReturnValue().Set(uv_udp_recv_stop(&wrap->handle_));
}

// Datagrams are read into the lender's stream block, which libuv hands back right after the
// read, so one block serves every socket: a datagram costs a copy of its bytes instead of a
// block of the largest size (net/read_buffer_lender.h).
void UDPWrap::OnAlloc(uv_handle_t* handle, size_t suggested_size, uv_buf_t* buf) {
  UDPWrap* wrap = ContainerOf(&UDPWrap::handle_, reinterpret_cast<uv_udp_t*>(handle));
  constexpr size_t kBlockSize = ReadBufferLender::kBlockSize;
  // A null, from a size too large for the block or from Lend itself, leads to a buffer from
  // malloc, which OnRecv has to free or pass on.
  char* block = suggested_size <= kBlockSize
                    ? wrap->env()->read_buffer_lender().Lend(ReadBufferLender::kStreamBlock)
                    : nullptr;
  if (block != nullptr) {
    *buf = uv_buf_init(block, static_cast<unsigned int>(kBlockSize));
    return;
  }
  // malloc(0) may return null, which the CHECK would take for a lack of memory, so a size of 0
  // asks for 1 byte.
  char* base = static_cast<char*>(malloc(suggested_size > 0 ? suggested_size : 1));
  CHECK_NOT_NULL(base);
  *buf = uv_buf_init(base, static_cast<unsigned int>(suggested_size));
}

// The buffer from OnAlloc ends here in one of three ways: the block is given back, a buffer from
// malloc is freed by release, or it becomes the memory of a Buffer. nread below 0 is an error, 0
// with an address an empty datagram, above 0 the datagram's length.
void UDPWrap::OnRecv(uv_udp_t* handle, ssize_t nread, const uv_buf_t* buf, const sockaddr* addr,
                     unsigned int flags) {
  UDPWrap* wrap = ContainerOf(&UDPWrap::handle_, handle);
  Environment* env = wrap->env();
  // The block is given back at once: its bytes are copied out below before anything can read
  // again (the lender's rule 3).
  const bool from_block =
      env->read_buffer_lender().GiveBack(ReadBufferLender::kStreamBlock, buf->base);
  auto release = [&] {
    if (!from_block) free(buf->base);
  };
  // libuv's way of saying the socket had nothing more to read.
  if (nread == 0 && addr == nullptr) return release();
  v8::Isolate* isolate = env->isolate();
  HandleScope handle_scope(isolate);
  Context::Scope context_scope(env->context());
  // The arguments of onmessage: nread, the handle, the Buffer, the sender. With an error the last
  // two stay undefined, and the call goes to onmessage even when recvStart was given a function.
  Local<Value> argv[] = {Integer::New(isolate, static_cast<int32_t>(nread)), wrap->object(),
                         v8::Undefined(isolate), v8::Undefined(isolate)};
  if (nread < 0) {
    release();
  } else {
    Local<Object> buffer;
    if (nread == 0) {
      release();
      buffer = Buffer::New(env, 0).ToLocalChecked();
    } else if (from_block) {
      // Into a Buffer the nursery frees when script drops it, as it does for the ones script
      // makes.
      if (!Buffer::CopyShortLived(env, buf->base, static_cast<size_t>(nread)).ToLocal(&buffer)) {
        return;
      }
    } else {
      // A block of its own shrinks to the datagram and becomes the Buffer's memory.
      char* data = Realloc(buf->base, static_cast<size_t>(nread));
      buffer = Buffer::New(env, data, static_cast<size_t>(nread)).ToLocalChecked();
    }
    argv[2] = buffer;
    const bool v6 = addr->sa_family == AF_INET6;
    // Without a function from recvStart, or with a sender of another family, the sender goes to
    // onmessage as an object.
    if (!wrap->on_datagram_.IsEmpty() && (v6 || addr->sa_family == AF_INET)) {
      Local<Value> parts[] = {argv[0],
                              argv[1],
                              buffer,
                              AddressText(env, addr, &wrap->peer_text_),
                              v8::Boolean::New(isolate, v6),
                              Integer::New(isolate, AddressPort(addr))};
      wrap->MakeCallback(wrap->on_datagram_.Get(isolate), arraysize(parts), parts).IsEmpty();
      return;
    }
    argv[3] = AddressToJS(env, addr, Local<Object>(), &wrap->peer_text_);
  }
  wrap->MakeCallback(Local<v8::Name>(env->onmessage_string()), arraysize(argv), argv).IsEmpty();
}

// Fills the object script passed in and returns only the error number; on an error the object is
// left untouched.
void UDPWrap::GetSockName(const FunctionCallbackInfo<Value>& args) {
  UDPWrap* wrap;
  ASSIGN_OR_RETURN_EBADF(&wrap, args);
  CHECK(args[0]->IsObject());
  sockaddr_storage address;
  int addrlen = sizeof(address);
  const int err =
      uv_udp_getsockname(&wrap->handle_, reinterpret_cast<sockaddr*>(&address), &addrlen);
  if (err == 0) {
    AddressToJS(wrap->env(), reinterpret_cast<const sockaddr*>(&address), args[0].As<Object>());
  }
  args.GetReturnValue().Set(err);
}

template <uv_membership Membership>
void UDPWrap::SetMembership(const FunctionCallbackInfo<Value>& args) {
  UDPWrap* wrap;
  ASSIGN_OR_RETURN_EBADF(&wrap, args);
  CHECK_EQ(args.Length(), 2);
  Utf8Value group(args.GetIsolate(), args[0]);
  // A missing interface becomes the text "undefined" or "null" here, so the test below looks at
  // args[1] itself and not at this text.
  Utf8Value iface(args.GetIsolate(), args[1]);
  // Without an interface the system picks one.
  const char* iface_address = args[1]->IsNullOrUndefined() ? nullptr : *iface;
  args.GetReturnValue().Set(
      uv_udp_set_membership(&wrap->handle_, *group, iface_address, Membership));
}

void UDPWrap::SetMulticastInterface(const FunctionCallbackInfo<Value>& args) {
  UDPWrap* wrap;
  ASSIGN_OR_RETURN_EBADF(&wrap, args);
  CHECK_EQ(args.Length(), 1);
  CHECK(args[0]->IsString());
  Utf8Value iface(args.GetIsolate(), args[0]);
  args.GetReturnValue().Set(uv_udp_set_multicast_interface(&wrap->handle_, *iface));
}

template <int (*Setter)(uv_udp_t*, int)>
void UDPWrap::SetOption(const FunctionCallbackInfo<Value>& args) {
  UDPWrap* wrap;
  ASSIGN_OR_RETURN_EBADF(&wrap, args);
  CHECK_EQ(args.Length(), 1);
  int value;
  if (!args[0]->Int32Value(wrap->env()->context()).To(&value)) return;
  args.GetReturnValue().Set(Setter(&wrap->handle_, value));
}

// The return value is taken by the size, so errors go into the object args[2] with the name of the
// call, and the result stays undefined.
void UDPWrap::BufferSize(const FunctionCallbackInfo<Value>& args) {
  UDPWrap* wrap;
  ASSIGN_OR_RETURN_EBADF(&wrap, args);
  Environment* env = wrap->env();
  CHECK(args[0]->IsUint32());
  CHECK(args[1]->IsBoolean());
  const bool is_recv = args[1]->IsTrue();
  const char* syscall = is_recv ? "uv_recv_buffer_size" : "uv_send_buffer_size";
  // libuv takes the size as an int.
  if (!args[0]->IsInt32()) {
    // 2147483648 passes the IsUint32 check above but is beyond an int, and the cast below would
    // turn it negative.
    env->CollectUVExceptionInfo(args[2], UV_EINVAL, syscall);
    return;
  }
  int size = static_cast<int>(args[0].As<v8::Uint32>()->Value());
  uv_handle_t* handle = reinterpret_cast<uv_handle_t*>(&wrap->handle_);
  // A size of 0 reads the current one.
  const int err = is_recv ? uv_recv_buffer_size(handle, &size) : uv_send_buffer_size(handle, &size);
  if (err != 0) {
    env->CollectUVExceptionInfo(args[2], err, syscall);
    return;
  }
  args.GetReturnValue().Set(size);
}

void UDPWrap::Initialize(Local<Object> target, Local<Value> unused, Local<Context> context,
                         void* priv) {
  Environment* env = Environment::GetCurrent(context);
  v8::Isolate* isolate = env->isolate();
  Local<FunctionTemplate> t = env->NewFunctionTemplate(New);
  Local<v8::String> name = Latin1Internalized(isolate, "UDP");
  t->SetClassName(name);
  t->InstanceTemplate()->SetInternalFieldCount(1);

  // The signature makes V8 refuse the getter on objects not made from t, and kHasNoSideEffect lets
  // a debugger evaluate it eagerly.
  Local<FunctionTemplate> get_fd = env->NewFunctionTemplate(GetFD, v8::Signature::New(isolate, t),
                                                            v8::ConstructorBehavior::kThrow,
                                                            v8::SideEffectType::kHasNoSideEffect);
  t->PrototypeTemplate()->SetAccessorProperty(
      env->fd_string(), get_fd, Local<FunctionTemplate>(),
      static_cast<v8::PropertyAttribute>(v8::ReadOnly | v8::DontDelete));

  env->SetProtoMethod(t, "bind", Bind<sockaddr_in, uv_ip4_addr>);
  env->SetProtoMethod(t, "send", Send<sockaddr_in, uv_ip4_addr>);
  env->SetProtoMethod(t, "bind6", Bind<sockaddr_in6, uv_ip6_addr>);
  env->SetProtoMethod(t, "send6", Send<sockaddr_in6, uv_ip6_addr>);
  env->SetProtoMethod(t, "recvStart", RecvStart);
  env->SetProtoMethod(t, "recvStop", RecvStop);
  env->SetProtoMethod(t, "getsockname", GetSockName);
  env->SetProtoMethod(t, "addMembership", SetMembership<UV_JOIN_GROUP>);
  env->SetProtoMethod(t, "dropMembership", SetMembership<UV_LEAVE_GROUP>);
  env->SetProtoMethod(t, "setMulticastInterface", SetMulticastInterface);
  env->SetProtoMethod(t, "setMulticastTTL", SetOption<uv_udp_set_multicast_ttl>);
  env->SetProtoMethod(t, "setMulticastLoopback", SetOption<uv_udp_set_multicast_loop>);
  env->SetProtoMethod(t, "setBroadcast", SetOption<uv_udp_set_broadcast>);
  env->SetProtoMethod(t, "setTTL", SetOption<uv_udp_set_ttl>);
  env->SetProtoMethod(t, "bufferSize", BufferSize);
  AsyncWrap::AddWrapMethods(env, t);
  HandleWrap::AddWrapMethods(env, t);

  // GetFunction instantiates the template, so the methods and the accessor have to be on it by
  // now.
  Local<v8::Function> constructor = t->GetFunction(context).ToLocalChecked();
  target->Set(context, name, constructor).Check();
  env->set_udp_constructor_function(constructor);
  ConnectWrap::AddRequestClass(env, target, "SendWrap");
  target
      ->Set(context, Latin1Internalized(isolate, "kSentAtOnce"), Integer::New(isolate, kSentAtOnce))
      .Check();
}

ZELK_BUILTIN_MODULE_CONTEXT_AWARE(udp_wrap, UDPWrap::Initialize)

}  // namespace zelk
