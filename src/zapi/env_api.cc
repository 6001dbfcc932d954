// The environment's own functions: the last-error record, cleanup hooks, fatal reports and
// the version queries.
#include <string>

#include "core/env-inl.h"
#include "errors/errors.h"
#include "zapi/environment.h"
#include "zelk.h"

using v8::Local;
using v8::Value;
using zelk::zapi::Clear;
using zelk::zapi::V8Value;

namespace {

// Indexed by zapi_status; zapi_ok has no message.
const char* const kErrorMessages[] = {
    nullptr,
    "Invalid argument",
    "An object was expected",
    "A string was expected",
    "A string or symbol was expected",
    "A function was expected",
    "A number was expected",
    "A boolean was expected",
    "An array was expected",
    "Unknown failure",
    "An exception is pending",
    "The async work item was cancelled",
    "zapi_escape_handle already called on scope",
    "Invalid handle scope usage",
    "Invalid callback scope usage",
    "Thread-safe function queue is full",
    "Thread-safe function handle is closing",
    "A bigint was expected",
};
// The table has 18 entries, so this holds only while zapi_bigint_expected is 17. It catches a
// missing or extra message but not two in the wrong order, and a status added after that one has
// to be named here instead.
static_assert(zelk::arraysize(kErrorMessages) == zapi_bigint_expected + 1,
              "one message per status");

const zapi_zelk_version kVersion = {10, 11, 0, "zelk"};

// Text of `length` bytes, or up to its zero with ZAPI_AUTO_LENGTH; null is empty.
std::string FatalText(const char* text, size_t length) {
  if (text == nullptr) return std::string();
  if (length == ZAPI_AUTO_LENGTH) return std::string(text);
  return std::string(text, length);
}

}  // namespace

extern "C" {

zapi_status zapi_get_last_error_info(zapi_env env, const zapi_extended_error_info** result) {
  ZAPI_LIGHT_FRAME(env);
  ZAPI_REQUIRE(env, result);
  // Record stores only the code, so the text is looked up when it is asked for: code 1 gives
  // "Invalid argument", code 0 gives null.
  env->last_error.error_message = kErrorMessages[env->last_error.error_code];
  *result = &env->last_error;
  // Returned without Clear, which would reset the code the caller is about to read: the result
  // points at the env's own record, and a later call that records a status changes it.
  return zapi_ok;
}

zapi_status zapi_add_env_cleanup_hook(zapi_env env, void (*fun)(void* arg), void* arg) {
  ZAPI_LIGHT_FRAME(env);
  ZAPI_REQUIRE(env, fun);
  zelk::AddEnvironmentCleanupHook(env->isolate, fun, arg);
  return zapi_ok;
}

zapi_status zapi_remove_env_cleanup_hook(zapi_env env, void (*fun)(void* arg), void* arg) {
  ZAPI_LIGHT_FRAME(env);
  ZAPI_REQUIRE(env, fun);
  zelk::RemoveEnvironmentCleanupHook(env->isolate, fun, arg);
  return zapi_ok;
}

// Refused while an exception is pending; one that escapes the handling itself is caught by the
// frame and reported as zapi_pending_exception.
zapi_status zapi_fatal_exception(zapi_env env, zapi_value err) {
  ZAPI_FULL_FRAME(env);
  ZAPI_REQUIRE(env, err);
  Local<Value> error = V8Value(err);
  zelk::FatalException(env->isolate, error, v8::Exception::CreateMessage(env->isolate, error));
  ZAPI_FULL_FRAME_END(env);
}

// Takes no env, so it records no status. The copies end in a zero even when the caller's bytes do
// not: "abcdef" with length 3 arrives as "abc".
void zapi_fatal_error(const char* location, size_t location_len, const char* message,
                      size_t message_len) {
  const std::string where = FatalText(location, location_len);
  const std::string what = FatalText(message, message_len);
  zelk::FatalError(where.c_str(), what.c_str());
}

zapi_status zapi_get_version(zapi_env env, uint32_t* result) {
  ZAPI_LIGHT_FRAME(env);
  ZAPI_REQUIRE(env, result);
  *result = ZAPI_VERSION;
  return Clear(env);
}

// The caller gets the address of a static constant and has nothing to free.
zapi_status zapi_get_zelk_version(zapi_env env, const zapi_zelk_version** result) {
  ZAPI_LIGHT_FRAME(env);
  ZAPI_REQUIRE(env, result);
  *result = &kVersion;
  return Clear(env);
}

}  // extern "C"
