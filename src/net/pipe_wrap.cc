/*
 * Exposes libuv pipes to script as the Pipe class. Script constructs one of a given kind, then
 * binds and listens, connects, or opens an existing descriptor; reading, writing and closing come
 * from the base classes. OnConnection and AfterConnect, inherited from ConnectionWrap, are the
 * callbacks handed to libuv. Initialize also stores the class template in the environment, where
 * Instantiate looks it up to make the client objects of accepted connections.
 */
#include "net/pipe_wrap.h"

#include "binding/binding.h"
#include "core/async_wrap-inl.h"
#include "core/env-inl.h"
#include "core/memory_tracker.h"
#include "core/req_wrap-inl.h"
#include "core/util.h"
#include "errors/errors.h"

namespace zelk {

using v8::Context;
using v8::FunctionCallbackInfo;
using v8::FunctionTemplate;
using v8::Int32;
using v8::Local;
using v8::MaybeLocal;
using v8::Object;
using v8::String;
using v8::Value;

namespace {

// libuv's pipe connect reports every failure through its callback only.
int PipeConnect(uv_connect_t* req, uv_pipe_t* handle, const char* name, uv_connect_cb cb) {
  uv_pipe_connect(req, handle, name, cb);
  // uv_pipe_connect returns void; the 0 gives Dispatch a status, as other libuv request functions
  // do.
  return 0;
}

}  // namespace

PipeWrap::PipeWrap(Environment* env, Local<Object> object, AsyncWrap::ProviderType provider,
                   bool ipc)
    : ConnectionWrap(env, object, provider) {
  // The bases already hold the address of handle_, which becomes a usable libuv handle here. A
  // constructor has no status to return, so failure aborts.
  CHECK_EQ(uv_pipe_init(env->event_loop(), &handle_, ipc), 0);
}

// Goes through the script constructor, so New runs with `type` as its argument and wraps the
// object. The template must have been stored by Initialize first. OnConnection asks for SOCKET, so
// an accepted client is not an IPC pipe.
MaybeLocal<Object> PipeWrap::Instantiate(Environment* env, AsyncWrap* parent, SocketType type) {
  CHECK_EQ(env->pipe_constructor_template().IsEmpty(), false);
  Local<v8::Function> constructor =
      env->pipe_constructor_template()->GetFunction(env->context()).ToLocalChecked();
  return NewHandleObject(env, parent, constructor, Int32::New(env->isolate(), type));
}

void PipeWrap::MemoryInfo(MemoryTracker* tracker) const {
  tracker->TrackOwnSize(this);
}

void PipeWrap::New(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  CHECK(args.IsConstructCall());
  CHECK(args[0]->IsInt32());
  // SERVER differs from SOCKET just in the async provider it is reported under, and IPC just in
  // the flag passed to uv_pipe_init.
  switch (args[0].As<Int32>()->Value()) {
    case SOCKET:
      new PipeWrap(env, args.This(), PROVIDER_PIPEWRAP, false);
      break;
    case SERVER:
      new PipeWrap(env, args.This(), PROVIDER_PIPESERVERWRAP, false);
      break;
    case IPC:
      new PipeWrap(env, args.This(), PROVIDER_PIPEWRAP, true);
      break;
    default:
      CHECK(false && "unknown pipe kind");
  }
}

void PipeWrap::Bind(const FunctionCallbackInfo<Value>& args) {
  PipeWrap* wrap;
  ASSIGN_OR_RETURN_UNWRAP(&wrap, args.Holder());
  Utf8Value name(args.GetIsolate(), args[0]);
  // Script gets libuv's status as the return value, 0 on success; Open throws on failure instead.
  args.GetReturnValue().Set(uv_pipe_bind(&wrap->handle_, *name));
}

void PipeWrap::Listen(const FunctionCallbackInfo<Value>& args) {
  PipeWrap* wrap;
  ASSIGN_OR_RETURN_UNWRAP(&wrap, args.Holder());
  Environment* env = wrap->env();
  int backlog;
  // An empty conversion means it threw; returning at once leaves that exception for script.
  if (!args[0]->Int32Value(env->context()).To(&backlog)) return;
  args.GetReturnValue().Set(
      uv_listen(reinterpret_cast<uv_stream_t*>(&wrap->handle_), backlog, OnConnection));
}

void PipeWrap::Open(const FunctionCallbackInfo<Value>& args) {
  PipeWrap* wrap;
  ASSIGN_OR_RETURN_UNWRAP(&wrap, args.Holder());
  Environment* env = wrap->env();
  int fd;
  if (!args[0]->Int32Value(env->context()).To(&fd)) return;
  const int err = uv_pipe_open(&wrap->handle_, fd);
  // Success returns undefined, so script learns of a failure by the exception alone.
  if (err != 0) env->isolate()->ThrowException(UVException(env->isolate(), err, "uv_pipe_open"));
}

void PipeWrap::Connect(const FunctionCallbackInfo<Value>& args) {
  PipeWrap* wrap;
  ASSIGN_OR_RETURN_UNWRAP(&wrap, args.Holder());
  Environment* env = wrap->env();
  CHECK(args[0]->IsObject());
  CHECK(args[1]->IsString());
  Local<Object> req_wrap_obj = args[0].As<Object>();
  Utf8Value name(env->isolate(), args[1]);
  ConnectWrap* req_wrap;
  {
    // The scope surrounds the construction because that is when the request takes its trigger id,
    // which makes this pipe the recorded cause of the connect.
    Environment::AsyncHooks::DefaultTriggerAsyncIdScope trigger_scope(wrap);
    req_wrap = new ConnectWrap(env, req_wrap_obj, PROVIDER_PIPECONNECTWRAP);
  }
  // The request is not kept here: AfterConnect takes ownership of it when libuv reports the
  // result.
  req_wrap->Dispatch(PipeConnect, &wrap->handle_, *name, AfterConnect);
  args.GetReturnValue().Set(0);
}

void PipeWrap::Fchmod(const FunctionCallbackInfo<Value>& args) {
  PipeWrap* wrap;
  ASSIGN_OR_RETURN_UNWRAP(&wrap, args.Holder());
  CHECK(args[0]->IsInt32());
  // The mode is made of UV_READABLE and UV_WRITABLE, which Initialize exports for script to
  // combine.
  args.GetReturnValue().Set(uv_pipe_chmod(&wrap->handle_, args[0].As<Int32>()->Value()));
}

void PipeWrap::Initialize(Local<Object> target, Local<Value> unused, Local<Context> context,
                          void* priv) {
  Environment* env = Environment::GetCurrent(context);
  // The template is filled in between NewClass and ExportClass, since the latter instantiates it.
  Local<FunctionTemplate> t = NewClass(env, "Pipe", New, 0);
  env->SetProtoMethod(t, "bind", Bind);
  env->SetProtoMethod(t, "listen", Listen);
  env->SetProtoMethod(t, "connect", Connect);
  env->SetProtoMethod(t, "open", Open);
  env->SetProtoMethod(t, "fchmod", Fchmod);
  ExportClass(env, target, "Pipe", t, "PipeConnectWrap",
              {{"SOCKET", SOCKET},
               {"SERVER", SERVER},
               {"IPC", IPC},
               {"UV_READABLE", UV_READABLE},
               {"UV_WRITABLE", UV_WRITABLE}});
  // From here on Instantiate can make pipes, which OnConnection relies on.
  env->set_pipe_constructor_template(t);
}

ZELK_BUILTIN_MODULE_CONTEXT_AWARE(pipe_wrap, PipeWrap::Initialize)

}  // namespace zelk
