/*
 * Carries libuv's two connection events into script: a client waiting on a listening handle, and a
 * finished outgoing connect. Both callbacks recover the wrapper from the data pointer libuv hands
 * back, enter the environment's context and end in MakeCallback. NewClass and ExportClass are the
 * two halves of a binding's set-up, between which the derived class adds its own methods.
 */
#include "net/connection_wrap.h"

#include <memory>

#include "core/async_wrap-inl.h"
#include "core/env-inl.h"
#include "core/req_wrap-inl.h"
#include "core/util.h"
#include "net/pipe_wrap.h"
#include "net/tcp_wrap.h"

namespace zelk {

using v8::Boolean;
using v8::Context;
using v8::FunctionTemplate;
using v8::HandleScope;
using v8::Integer;
using v8::Local;
using v8::Object;
using v8::String;
using v8::Value;

// The base gets the address of handle_ before that member is constructed, so it may store the
// pointer but not use the handle yet. The derived constructor initialises the handle, as PipeWrap
// does with uv_pipe_init.
template <typename WrapType, typename UVType>
ConnectionWrap<WrapType, UVType>::ConnectionWrap(Environment* env, Local<Object> object,
                                                 AsyncWrap::ProviderType provider)
    : LibuvStreamWrap(env, object, reinterpret_cast<uv_stream_t*>(&handle_), provider) {}

template <typename WrapType, typename UVType>
void ConnectionWrap<WrapType, UVType>::OnConnection(uv_stream_t* handle, int status) {
  // The data pointer is read back as a HandleWrap and then cast down. A cast straight from void*
  // to WrapType would skip any adjustment between the two addresses.
  WrapType* server = static_cast<WrapType*>(static_cast<HandleWrap*>(handle->data));
  CHECK_NOT_NULL(server);
  CHECK_EQ(reinterpret_cast<uv_stream_t*>(&server->handle_), handle);
  Environment* env = server->env();
  HandleScope handle_scope(env->isolate());
  Context::Scope context_scope(env->context());
  CHECK_EQ(server->persistent().IsEmpty(), false);

  // The second argument stays undefined when status is an error, so script sees
  // onconnection(status, undefined).
  Local<Value> argv[] = {Integer::New(env->isolate(), status), v8::Undefined(env->isolate())};
  if (status == 0) {
    Local<Object> client_obj;
    if (!WrapType::Instantiate(env, server, WrapType::SOCKET).ToLocal(&client_obj)) return;
    WrapType* client;
    ASSIGN_OR_RETURN_UNWRAP(&client, client_obj);
    // uv_accept needs a client handle that is already initialised, which is why the object is
    // constructed first.
    if (uv_accept(handle, reinterpret_cast<uv_stream_t*>(&client->handle_)) != 0) {
      // The peer went away before it could be accepted: nothing to announce, and the
      // client's handle must not outlive this.
      client->Close();
      return;
    }
    argv[1] = client_obj;
  }
  // IsEmpty just consumes the result; what the callback returns is not acted on.
  server->MakeCallback(Local<v8::Name>(env->onconnection_string()), arraysize(argv), argv)
      .IsEmpty();
}

template <typename WrapType, typename UVType>
void ConnectionWrap<WrapType, UVType>::AfterConnect(uv_connect_t* req, int status) {
  // Ownership of the request comes back from libuv here. It is deleted when this function ends,
  // after oncomplete has run, so script can still use the request object during the callback.
  std::unique_ptr<ConnectWrap> req_wrap(
      static_cast<ConnectWrap*>(static_cast<ReqWrap<uv_connect_t>*>(req->data)));
  CHECK_NOT_NULL(req_wrap);
  WrapType* wrap = static_cast<WrapType*>(static_cast<HandleWrap*>(req->handle->data));
  CHECK_EQ(req_wrap->env(), wrap->env());
  Environment* env = wrap->env();
  HandleScope handle_scope(env->isolate());
  Context::Scope context_scope(env->context());
  CHECK_EQ(req_wrap->persistent().IsEmpty(), false);
  CHECK_EQ(wrap->persistent().IsEmpty(), false);

  // The directions are asked for only after success. A refused connect calls oncomplete with its
  // error status and false for both.
  const bool readable = status == 0 && uv_is_readable(req->handle) != 0;
  const bool writable = status == 0 && uv_is_writable(req->handle) != 0;
  Local<Value> argv[] = {Integer::New(env->isolate(), status), wrap->object(), req_wrap->object(),
                         Boolean::New(env->isolate(), readable),
                         Boolean::New(env->isolate(), writable)};
  req_wrap->MakeCallback(Local<v8::Name>(env->oncomplete_string()), arraysize(argv), argv)
      .IsEmpty();
}

template <typename WrapType, typename UVType>
Local<FunctionTemplate> ConnectionWrap<WrapType, UVType>::NewClass(Environment* env,
                                                                   const char* name,
                                                                   v8::FunctionCallback New,
                                                                   int async_flags) {
  Local<FunctionTemplate> t = env->NewFunctionTemplate(New);
  t->SetClassName(Latin1Internalized(env->isolate(), name));
  t->InstanceTemplate()->SetInternalFieldCount(1);
  AsyncWrap::AddWrapMethods(env, t, async_flags);
  HandleWrap::AddWrapMethods(env, t);
  LibuvStreamWrap::AddMethods(env, t);
  return t;
}

// GetFunction instantiates the template, and V8 templates must not be changed after that, so
// callers add their prototype methods before this call.
template <typename WrapType, typename UVType>
void ConnectionWrap<WrapType, UVType>::ExportClass(
    Environment* env, Local<Object> target, const char* name, Local<FunctionTemplate> t,
    const char* request_name, std::initializer_list<std::pair<const char*, int>> constants) {
  v8::Isolate* isolate = env->isolate();
  Local<Context> context = env->context();
  target->Set(context, Latin1Internalized(isolate, name), t->GetFunction(context).ToLocalChecked())
      .Check();
  ConnectWrap::AddRequestClass(env, target, request_name);

  Local<Object> constants_obj = Object::New(isolate);
  for (const auto& constant : constants) {
    constants_obj
        ->Set(context, Latin1Internalized(isolate, constant.first),
              Integer::New(isolate, constant.second))
        .Check();
  }
  // These attributes fix the `constants` property itself. The entries inside the object were set
  // as ordinary properties.
  const auto attributes = static_cast<v8::PropertyAttribute>(v8::ReadOnly | v8::DontDelete);
  target
      ->DefineOwnProperty(context, Latin1Internalized(isolate, "constants"), constants_obj,
                          attributes)
      .Check();
}

// The member definitions live in this file, so a further handle type needs its own line here or
// its users fail to link.
template class ConnectionWrap<PipeWrap, uv_pipe_t>;
template class ConnectionWrap<TCPWrap, uv_tcp_t>;

}  // namespace zelk
