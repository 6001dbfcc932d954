// Error objects: made with an optional code (which also goes into the name, "TypeError [CODE]"),
// thrown, and recognised.
#include "zapi/environment.h"

using v8::Context;
using v8::Isolate;
using v8::Local;
using v8::NewStringType;
using v8::Object;
using v8::String;
using v8::Value;
using zelk::zapi::Clear;
using zelk::zapi::JsValue;
using zelk::zapi::Record;
using zelk::zapi::V8Value;

namespace {

// The signature shared by v8::Exception::Error, TypeError and RangeError, so that one create
// helper and one throw helper serve all three kinds.
typedef Local<Value> (*ErrorMaker)(Local<String> message);

// Sets `code` and the name "<name> [<code>]" on a new error; an empty code does nothing.
zapi_status ApplyCode(zapi_env env, Local<Value> error, Local<String> code) {
  // Empty means a handle that was never set, which is what both callers pass when their own code
  // argument is null.
  if (code.IsEmpty()) return zapi_ok;
  Isolate* isolate = env->isolate;
  Local<Context> context = isolate->GetCurrentContext();
  Local<Object> object = error.As<Object>();
  ZAPI_EXPECT(
      env, object->Set(context, zelk::Latin1Internalized(isolate, "code"), code).FromMaybe(false),
      zapi_generic_failure);
  Local<String> name_key = zelk::Latin1Internalized(isolate, "name");
  Local<Value> name;
  ZAPI_TO_LOCAL(env, name, object->Get(context, name_key), zapi_generic_failure);
  // A new error inherits its name from its prototype, so a TypeError with the code "E_ARG" becomes
  // "TypeError [E_ARG]". Script can have changed that name; one that is not a string counts as no
  // prefix, which leaves " [E_ARG]".
  Local<String> prefix = name->IsString() ? name.As<String>() : String::Empty(isolate);
  Local<String> full = String::Concat(
      String::Concat(String::Concat(prefix, zelk::Latin1String(isolate, " [")), code),
      zelk::Latin1String(isolate, "]"));
  ZAPI_EXPECT(env, object->Set(context, name_key, full).FromMaybe(false), zapi_generic_failure);
  return zapi_ok;
}

// Makes the error without throwing it, and the light frame lets it work while an exception is
// pending. Message and code must already be strings, since nothing is converted, and the result is
// written only on success.
zapi_status CreateError(zapi_env env, zapi_value code, zapi_value msg, zapi_value* result,
                        ErrorMaker make) {
  ZAPI_LIGHT_FRAME(env);
  ZAPI_REQUIRE(env, msg);
  ZAPI_REQUIRE(env, result);
  Local<Value> message = V8Value(msg);
  ZAPI_EXPECT(env, message->IsString(), zapi_string_expected);
  Local<Value> error = make(message.As<String>());
  Local<String> code_string;
  if (code != nullptr) {
    Local<Value> c = V8Value(code);
    ZAPI_EXPECT(env, c->IsString(), zapi_string_expected);
    code_string = c.As<String>();
  }
  zapi_status status = ApplyCode(env, error, code_string);
  if (status != zapi_ok) return status;
  *result = JsValue(error);
  return Clear(env);
}

// The full frame refuses the call while an exception is pending, so a second throw cannot replace
// the first.
zapi_status ThrowError(zapi_env env, const char* code, const char* msg, ErrorMaker make) {
  ZAPI_FULL_FRAME(env);
  ZAPI_REQUIRE(env, msg);
  Isolate* isolate = env->isolate;
  Local<String> message;
  ZAPI_TO_LOCAL(env, message, String::NewFromUtf8(isolate, msg, NewStringType::kInternalized),
                zapi_generic_failure);
  Local<Value> error = make(message);
  Local<String> code_string;
  if (code != nullptr) {
    ZAPI_TO_LOCAL(env, code_string,
                  String::NewFromUtf8(isolate, code, NewStringType::kInternalized),
                  zapi_generic_failure);
  }
  zapi_status status = ApplyCode(env, error, code_string);
  if (status != zapi_ok) return status;
  // Thrown only once code and name are set. The frame's destructor then moves the error to
  // last_exception, where CallIntoAddon picks it up when the addon's callback returns.
  isolate->ThrowException(error);
  // The frame keeps the error as the pending exception; throwing it is this call's success.
  return Clear(env);
}

}  // namespace

extern "C" {

zapi_status zapi_create_error(zapi_env env, zapi_value code, zapi_value msg, zapi_value* result) {
  return CreateError(env, code, msg, result, v8::Exception::Error);
}

zapi_status zapi_create_type_error(zapi_env env, zapi_value code, zapi_value msg,
                                   zapi_value* result) {
  return CreateError(env, code, msg, result, v8::Exception::TypeError);
}

zapi_status zapi_create_range_error(zapi_env env, zapi_value code, zapi_value msg,
                                    zapi_value* result) {
  return CreateError(env, code, msg, result, v8::Exception::RangeError);
}

zapi_status zapi_throw(zapi_env env, zapi_value error) {
  ZAPI_FULL_FRAME(env);
  ZAPI_REQUIRE(env, error);
  env->isolate->ThrowException(V8Value(error));
  // ZAPI_FULL_FRAME_END would find the exception just thrown and return zapi_pending_exception, so
  // the success is recorded directly. Any value can be thrown, not just an error object.
  return Clear(env);
}

zapi_status zapi_throw_error(zapi_env env, const char* code, const char* msg) {
  return ThrowError(env, code, msg, v8::Exception::Error);
}

zapi_status zapi_throw_type_error(zapi_env env, const char* code, const char* msg) {
  return ThrowError(env, code, msg, v8::Exception::TypeError);
}

zapi_status zapi_throw_range_error(zapi_env env, const char* code, const char* msg) {
  return ThrowError(env, code, msg, v8::Exception::RangeError);
}

// The engine test goes by how the object was made, so a plain object that merely inherits from
// Error.prototype gives false.
zapi_status zapi_is_error(zapi_env env, zapi_value value, bool* result) {
  return zelk::zapi::TestValue(env, value, result, &Value::IsNativeError);
}

}  // extern "C"
