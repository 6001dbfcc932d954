/*
 * Backs a script object with a libuv terminal handle and answers two questions about bare
 * descriptors. Initialize builds the class template and hooks the static callbacks onto it. A
 * constructor call from script runs New, which opens the handle and reports a failure through a
 * context object instead of throwing. Calls on an instance first unwrap the receiver to its
 * TTYWrap and return UV_EBADF when that fails, while isTTY and guessHandleType work from a
 * descriptor number alone.
 */
#include "net/tty_wrap.h"

#include "binding/binding.h"
#include "core/async_wrap-inl.h"
#include "core/env-inl.h"
#include "core/memory_tracker.h"
#include "core/util.h"

namespace zelk {

using v8::Array;
using v8::Context;
using v8::FunctionCallbackInfo;
using v8::FunctionTemplate;
using v8::Integer;
using v8::Local;
using v8::Object;
using v8::String;
using v8::Value;

namespace {

// Fills the caller's context object with what went wrong, for the script to throw.
void DescribeUVError(Environment* env, Local<Value> ctx, int err, const char* syscall) {
  // On success ctx stays untouched, so the script can tell failure by the presence of these
  // properties. A ctx that is not an object drops the report silently.
  if (err == 0 || !ctx->IsObject()) return;
  v8::Isolate* isolate = env->isolate();
  Local<Context> context = env->context();
  Local<Object> obj = ctx.As<Object>();
  obj->Set(context, Latin1Internalized(isolate, "errno"), Integer::New(isolate, err)).Check();
  obj->Set(context, Latin1Internalized(isolate, "code"), Latin1String(isolate, uv_err_name(err)))
      .Check();
  obj->Set(context, Latin1Internalized(isolate, "message"), Latin1String(isolate, uv_strerror(err)))
      .Check();
  obj->Set(context, Latin1Internalized(isolate, "syscall"), Latin1String(isolate, syscall)).Check();
}

}  // namespace

// The base class gets the address of handle_ before uv_tty_init has filled it in, so nothing may
// use the stream until this body has run.
TTYWrap::TTYWrap(Environment* env, Local<Object> object, int fd, bool readable, int* init_err)
    : LibuvStreamWrap(env, object, reinterpret_cast<uv_stream_t*>(&handle_),
                      AsyncWrap::PROVIDER_TTYWRAP) {
  *init_err = uv_tty_init(env->event_loop(), &handle_, fd, readable);
  // A handle that never opened counts as closed: nothing may use or close it.
  if (*init_err != 0) MarkAsUninitialized();
}

void TTYWrap::MemoryInfo(MemoryTracker* tracker) const {
  tracker->TrackOwnSize(this);
}

void TTYWrap::New(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  CHECK(args.IsConstructCall());
  int fd;
  // An empty result means the conversion threw; returning leaves that exception pending and
  // creates no wrapper. A negative number aborts the process in the next check.
  if (!args[0]->Int32Value(env->context()).To(&fd)) return;
  CHECK_GE(fd, 0);
  int err = 0;
  // The pointer is not kept because later calls find the wrapper through args.This(). The
  // constructor writes err before the next line reads it.
  new TTYWrap(env, args.This(), fd, args[1]->IsTrue(), &err);
  DescribeUVError(env, args[2], err, "uv_tty_init");
}

void TTYWrap::IsTTY(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  int fd;
  if (!args[0]->Int32Value(env->context()).To(&fd)) return;
  CHECK_GE(fd, 0);
  args.GetReturnValue().Set(uv_guess_handle(fd) == UV_TTY);
}

void TTYWrap::GuessHandleType(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  int fd;
  if (!args[0]->Int32Value(env->context()).To(&fd)) return;
  CHECK_GE(fd, 0);
  const char* type = nullptr;
  switch (uv_guess_handle(fd)) {
    // A closed descriptor also ends up here, as a type and not as an error.
    case UV_UNKNOWN_HANDLE:
      type = "UNKNOWN";
      break;
    case UV_NAMED_PIPE:
      type = "PIPE";
      break;
    case UV_TCP:
      type = "TCP";
      break;
    case UV_TTY:
      type = "TTY";
      break;
    case UV_UDP:
      type = "UDP";
      break;
    case UV_FILE:
      type = "FILE";
      break;
    default:
      CHECK(false && "unexpected handle type");
  }
  args.GetReturnValue().Set(Latin1String(env->isolate(), type));
}

void TTYWrap::GetWindowSize(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  TTYWrap* wrap;
  ASSIGN_OR_RETURN_UNWRAP(&wrap, args.Holder(), args.GetReturnValue().Set(UV_EBADF));
  CHECK(args[0]->IsArray());
  int width, height;
  int err = uv_tty_get_winsize(&wrap->handle_, &width, &height);
  // The array is filled only on success: a terminal of 80 columns and 24 rows gives [80, 24] and
  // returns 0.
  if (err == 0) {
    Local<Array> a = args[0].As<Array>();
    a->Set(env->context(), 0, Integer::New(env->isolate(), width)).Check();
    a->Set(env->context(), 1, Integer::New(env->isolate(), height)).Check();
  }
  args.GetReturnValue().Set(err);
}

void TTYWrap::SetRawMode(const FunctionCallbackInfo<Value>& args) {
  TTYWrap* wrap;
  ASSIGN_OR_RETURN_UNWRAP(&wrap, args.Holder(), args.GetReturnValue().Set(UV_EBADF));
  // Only the value true selects raw mode; a truthy value such as 1 selects normal mode.
  int mode = args[0]->IsTrue() ? UV_TTY_MODE_RAW : UV_TTY_MODE_NORMAL;
  args.GetReturnValue().Set(uv_tty_set_mode(&wrap->handle_, mode));
}

void TTYWrap::Initialize(Local<Object> target, Local<Value> unused, Local<Context> context,
                         void* priv) {
  Environment* env = Environment::GetCurrent(context);
  Local<String> name = Latin1Internalized(env->isolate(), "TTY");
  Local<FunctionTemplate> t = env->NewFunctionTemplate(New);
  t->SetClassName(name);
  t->InstanceTemplate()->SetInternalFieldCount(1);
  AsyncWrap::AddWrapMethods(env, t);
  HandleWrap::AddWrapMethods(env, t);
  LibuvStreamWrap::AddMethods(env, t);
  env->SetProtoMethodNoSideEffect(t, "getWindowSize", GetWindowSize);
  env->SetProtoMethod(t, "setRawMode", SetRawMode);
  env->SetMethod(target, "isTTY", IsTTY);
  env->SetMethod(target, "guessHandleType", GuessHandleType);
  // GetFunction instantiates the template, so the methods have to be added before this point.
  target->Set(context, name, t->GetFunction(context).ToLocalChecked()).Check();
  env->set_tty_constructor_template(t);
}

ZELK_BUILTIN_MODULE_CONTEXT_AWARE(tty_wrap, TTYWrap::Initialize)

}  // namespace zelk
