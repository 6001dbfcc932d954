// Errors built from errno values, and the decoration of existing error objects with a
// failure's number, name, message, paths and system call.
#include <cstring>
#include <string>

#include "buffer/buffer.h"
#include "core/env-inl.h"
#include "core/util.h"
#include "errors/errors.h"
#include "uv.h"

namespace zelk {

using v8::Context;
using v8::Integer;
using v8::Isolate;
using v8::Local;
using v8::NewStringType;
using v8::Object;
using v8::String;
using v8::Value;

namespace {

// The common part of the two Environment methods below, which differ in where the code name and
// the default message come from. A null message, path, dest or syscall leaves that property of the
// object untouched.
void CollectExceptionInfo(Environment* env, Local<Object> obj, int errorno, const char* err_string,
                          const char* syscall, const char* message, const char* path,
                          const char* dest) {
  Isolate* isolate = env->isolate();
  Local<Context> context = env->context();
  obj->Set(context, env->errno_string(), Integer::New(isolate, errorno)).FromMaybe(false);
  obj->Set(context, env->code_string(), Latin1String(isolate, err_string)).FromJust();
  if (message != nullptr) {
    obj->Set(context, env->message_string(), Latin1String(isolate, message)).FromJust();
  }
  // Paths are file-system bytes: they go out as Buffers.
  if (path != nullptr) {
    Local<Object> buffer = Buffer::Copy(isolate, path, strlen(path)).ToLocalChecked();
    obj->Set(context, env->path_string(), buffer).FromJust();
  }
  if (dest != nullptr) {
    Local<Object> buffer = Buffer::Copy(isolate, dest, strlen(dest)).ToLocalChecked();
    obj->Set(context, env->dest_string(), buffer).FromJust();
  }
  if (syscall != nullptr) {
    obj->Set(context, env->syscall_string(), Latin1String(isolate, syscall)).FromJust();
  }
}

// Lets callers pass null or "" alike to get the system's own message.
bool IsEmpty(const char* text) {
  return text == nullptr || text[0] == '\0';
}

}  // namespace

// Builds the text as code, message and quoted path: ENOENT with no message and the path /tmp/x
// gives "ENOENT, No such file or directory '/tmp/x'". The system call appears only as a property,
// not in the text. The error is returned, not thrown.
Local<Value> ErrnoException(Isolate* isolate, int errorno, const char* syscall, const char* message,
                            const char* path) {
  Environment* env = Environment::GetCurrent(isolate);
  CHECK_NOT_NULL(env);
  Local<Context> context = env->context();

  const char* code = zelk::errno_string(errorno);
  std::string text = code;
  text += ", ";
  text += IsEmpty(message) ? strerror(errorno) : message;
  Local<String> text_string = Utf8String(isolate, text.c_str());
  // Stays an empty handle without a path, so it may be used only under the same null test. Here
  // the path property is a string, not a Buffer as in CollectExceptionInfo().
  Local<String> path_string;
  if (path != nullptr) {
    path_string = Utf8String(isolate, path);
    text_string = String::Concat(text_string, Latin1String(isolate, " '"));
    text_string = String::Concat(text_string, path_string);
    text_string = String::Concat(text_string, Latin1String(isolate, "'"));
  }

  Local<Object> error = v8::Exception::Error(text_string)->ToObject(context).ToLocalChecked();
  error->Set(context, env->errno_string(), Integer::New(isolate, errorno)).FromJust();
  error->Set(context, env->code_string(), Latin1String(isolate, code)).FromJust();
  if (path != nullptr) error->Set(context, env->path_string(), path_string).FromJust();
  if (syscall != nullptr) {
    error->Set(context, env->syscall_string(), Latin1String(isolate, syscall)).FromJust();
  }
  return error;
}

// Expects a positive errno value. An errorno of 0, or a value that is not an object, is left as it
// is without an error.
void Environment::CollectExceptionInfo(Local<Value> object, int errorno, const char* syscall,
                                       const char* message, const char* path) {
  if (errorno == 0 || !object->IsObject()) return;
  // The zelk:: prefix is needed: inside a member function the plain names would find Environment's
  // own CollectExceptionInfo() and errno_string() instead of the free functions.
  zelk::CollectExceptionInfo(this, object.As<Object>(), errorno, zelk::errno_string(errorno),
                             syscall, IsEmpty(message) ? strerror(errorno) : message, path,
                             nullptr);
}

// The counterpart for libuv statuses, which are negative on Unix: UV_ENOENT gives the code
// "ENOENT" through uv_err_name(). An errno value passed here with its sign unchanged would not be
// recognised. Unlike the errno variant it can also record a destination path.
void Environment::CollectUVExceptionInfo(Local<Value> object, int errorno, const char* syscall,
                                         const char* message, const char* path, const char* dest) {
  if (errorno == 0 || !object->IsObject()) return;
  zelk::CollectExceptionInfo(this, object.As<Object>(), errorno, uv_err_name(errorno), syscall,
                             IsEmpty(message) ? uv_strerror(errorno) : message, path, dest);
}

}  // namespace zelk
