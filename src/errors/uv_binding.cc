// The "uv" binding: libuv's error codes by name, and a map from code to [name, message].
#include <uv.h>

#include "binding/binding.h"
#include "core/env-inl.h"
#include "core/util.h"

namespace zelk {
namespace {

using v8::Array;
using v8::Context;
using v8::FunctionCallbackInfo;
using v8::Integer;
using v8::Isolate;
using v8::Local;
using v8::Map;
using v8::Object;
using v8::PropertyAttribute;
using v8::String;
using v8::Value;

// The codes script sees, in libuv's order (alphabetical, then later additions).
// clang-format off
#define ZELK_UV_ERRORS(V) \
  V(E2BIG)                \
  V(EACCES)               \
  V(EADDRINUSE)           \
  V(EADDRNOTAVAIL)        \
  V(EAFNOSUPPORT)         \
  V(EAGAIN)               \
  V(EAI_ADDRFAMILY)       \
  V(EAI_AGAIN)            \
  V(EAI_BADFLAGS)         \
  V(EAI_BADHINTS)         \
  V(EAI_CANCELED)         \
  V(EAI_FAIL)             \
  V(EAI_FAMILY)           \
  V(EAI_MEMORY)           \
  V(EAI_NODATA)           \
  V(EAI_NONAME)           \
  V(EAI_OVERFLOW)         \
  V(EAI_PROTOCOL)         \
  V(EAI_SERVICE)          \
  V(EAI_SOCKTYPE)         \
  V(EALREADY)             \
  V(EBADF)                \
  V(EBUSY)                \
  V(ECANCELED)            \
  V(ECHARSET)             \
  V(ECONNABORTED)         \
  V(ECONNREFUSED)         \
  V(ECONNRESET)           \
  V(EDESTADDRREQ)         \
  V(EEXIST)               \
  V(EFAULT)               \
  V(EFBIG)                \
  V(EHOSTUNREACH)         \
  V(EINTR)                \
  V(EINVAL)               \
  V(EIO)                  \
  V(EISCONN)              \
  V(EISDIR)               \
  V(ELOOP)                \
  V(EMFILE)               \
  V(EMSGSIZE)             \
  V(ENAMETOOLONG)         \
  V(ENETDOWN)             \
  V(ENETUNREACH)          \
  V(ENFILE)               \
  V(ENOBUFS)              \
  V(ENODEV)               \
  V(ENOENT)               \
  V(ENOMEM)               \
  V(ENONET)               \
  V(ENOPROTOOPT)          \
  V(ENOSPC)               \
  V(ENOSYS)               \
  V(ENOTCONN)             \
  V(ENOTDIR)              \
  V(ENOTEMPTY)            \
  V(ENOTSOCK)             \
  V(ENOTSUP)              \
  V(EPERM)                \
  V(EPIPE)                \
  V(EPROTO)               \
  V(EPROTONOSUPPORT)      \
  V(EPROTOTYPE)           \
  V(ERANGE)               \
  V(EROFS)                \
  V(ESHUTDOWN)            \
  V(ESPIPE)               \
  V(ESRCH)                \
  V(ETIMEDOUT)            \
  V(ETXTBSY)              \
  V(EXDEV)                \
  V(UNKNOWN)              \
  V(EOF)                  \
  V(ENXIO)                \
  V(EMLINK)               \
  V(EHOSTDOWN)            \
  V(EREMOTEIO)            \
  V(ENOTTY)               \
  V(EFTYPE)
// clang-format on

void ErrName(const FunctionCallbackInfo<Value>& args) {
  int err;
  // Converting the argument can run script or throw, as for a Symbol; the exception is then left
  // pending and nothing is returned.
  if (!args[0]->Int32Value(args.GetIsolate()->GetCurrentContext()).To(&err)) return;
  // The codes are negative, so 0 and positive numbers fail the check. A missing argument does too,
  // since undefined converts to 0.
  CHECK_LT(err, 0);
  args.GetReturnValue().Set(Latin1String(args.GetIsolate(), uv_err_name(err)));
}

// Fills the binding object in two passes over ZELK_UV_ERRORS, each with its own short-lived V:
// first the UV_ constants, then errmap. A name added to the list therefore reaches both, and it
// must have a UV_ constant in uv.h or the expansion does not compile.
void Initialize(Local<Object> target, Local<Value> unused, Local<Context> context, void* priv) {
  Environment* env = Environment::GetCurrent(context);
  Isolate* isolate = env->isolate();
  env->SetMethod(target, "errname", ErrName);

  // Script can neither reassign nor delete the constants, but they stay enumerable because
  // DontEnum is not set.
  const auto attributes = static_cast<PropertyAttribute>(v8::ReadOnly | v8::DontDelete);
// For ENOENT this defines the property UV_ENOENT with libuv's number, -2 on Linux. The # and ##
// operators take the list entry unexpanded, which matters because ENOENT is itself an errno macro;
// another macro layer in between would turn it into a number.
#define V(name)                                                              \
  target                                                                     \
      ->DefineOwnProperty(context, Latin1Internalized(isolate, "UV_" #name), \
                          Integer::New(isolate, UV_##name), attributes)      \
      .FromJust();
  ZELK_UV_ERRORS(V)
#undef V

  Local<Map> err_map = Map::New(isolate);
// The braces give each expansion its own scope, so entry can be declared again for the next name.
// For ENOENT on Linux the map gains the key -2 with the pair ENOENT and "no such file or
// directory".
#define V(name)                                                                            \
  {                                                                                        \
    Local<Value> entry[] = {Latin1Internalized(isolate, #name),                            \
                            Latin1String(isolate, uv_strerror(UV_##name))};                \
    err_map->Set(context, Integer::New(isolate, UV_##name), Array::New(isolate, entry, 2)) \
        .ToLocalChecked();                                                                 \
  }
  // Map keys are unique: two names sharing a number would leave only the later one here, while
  // both UV_ constants would remain.
  ZELK_UV_ERRORS(V)
#undef V
  target->Set(context, Latin1Internalized(isolate, "errmap"), err_map).FromJust();
}

}  // namespace

ZELK_BUILTIN_MODULE_CONTEXT_AWARE(uv, Initialize)

}  // namespace zelk
