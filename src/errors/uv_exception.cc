// Errors built from libuv status codes.
#include <string>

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

namespace {
Local<String> Text(Isolate* isolate, const std::string& text) {
  return String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal,
                             static_cast<int>(text.size()))
      .ToLocalChecked();
}
}  // namespace

Local<Value> UVException(Isolate* isolate, int errorno, const char* syscall, const char* message,
                         const char* path, const char* dest) {
  std::string text = uv_err_name(errorno);
  text += ": ";
  text += message != nullptr ? message : uv_strerror(errorno);
  text += ", ";
  text += syscall;
  if (path != nullptr) text = text + " '" + path + "'";
  if (dest != nullptr) text = text + " -> '" + dest + "'";

  Local<Context> context = isolate->GetCurrentContext();
  Local<Object> error = v8::Exception::Error(Text(isolate, text)).As<Object>();
  auto set = [&](const char* key, Local<Value> value) {
    error->Set(context, Text(isolate, key), value).Check();
  };
  set("errno", Integer::New(isolate, errorno));
  set("code", Text(isolate, uv_err_name(errorno)));
  set("syscall", Text(isolate, syscall));
  // Paths are bytes of the file system, not necessarily UTF-8; they go out as given.
  if (path != nullptr) set("path", Text(isolate, path));
  if (dest != nullptr) set("dest", Text(isolate, dest));
  return error;
}

}  // namespace zelk
