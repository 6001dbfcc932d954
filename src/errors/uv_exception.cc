// Errors built from libuv status codes.
#include <string>

#include "core/util.h"
#include "errors/errors.h"
#include "uv.h"
#include "v8.h"

namespace zelk {

using v8::Context;
using v8::Integer;
using v8::Isolate;
using v8::Local;
using v8::Object;
using v8::String;
using v8::Value;

// With UV_ENOENT, the syscall open, the path /a and nothing else given, the text is "ENOENT: no
// such file or directory, open '/a'".
Local<Value> UVException(Isolate* isolate, int errorno, const char* syscall, const char* message,
                         const char* path, const char* dest) {
  std::string text = uv_err_name(errorno);
  text += ": ";
  // A given message replaces only the description; the code in front and the properties still come
  // from errorno.
  text += message != nullptr ? message : uv_strerror(errorno);
  text += ", ";
  text += syscall;
  if (path != nullptr) text = text + " '" + path + "'";
  if (dest != nullptr) text = text + " -> '" + dest + "'";

  // Needs an entered context, which is why callbacks from the event loop open a Context::Scope
  // before calling this.
  Local<Context> context = isolate->GetCurrentContext();
  Local<Object> error = v8::Exception::Error(Utf8String(isolate, text)).As<Object>();
  auto set = [&](const char* key, Local<Value> value) {
    // A property that cannot be set ends the process here instead of yielding a half-filled error.
    error->Set(context, Latin1Internalized(isolate, key), value).Check();
  };
  set("errno", Integer::New(isolate, errorno));
  set("code", Latin1String(isolate, uv_err_name(errorno)));
  set("syscall", Latin1String(isolate, syscall));
  // Paths are bytes of the file system, not necessarily UTF-8; they go out as given.
  if (path != nullptr) set("path", Utf8String(isolate, path));
  if (dest != nullptr) set("dest", Utf8String(isolate, dest));
  return error;
}

}  // namespace zelk
