/* Helpers shared by the Z-API test addons (C, against zelk_api.h alone). Most addon functions
 * wrap one interface call and hand script its status and result, so that the script tests
 * hold the cases. */
#ifndef TEST_ADDONS_ZAPI_UTIL_H_
#define TEST_ADDONS_ZAPI_UTIL_H_

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "zelk_api.h"

/* A call that must succeed: on failure the callback throws (or lets a pending exception go)
 * and returns. */
#define ZT_OK(env, call)                 \
  do {                                   \
    zapi_status zt_status_ = (call);     \
    if (zt_status_ != zapi_ok) {         \
      zt_fail((env), #call, zt_status_); \
      return NULL;                       \
    }                                    \
  } while (0)

/* The arguments of a callback: `argv` holds `n` values (undefined past the call's). */
#define ZT_ARGS(env, info, n)         \
  size_t argc = (n);                  \
  zapi_value argv[(n) > 0 ? (n) : 1]; \
  zapi_value self;                    \
  ZT_OK((env), zapi_get_cb_info((env), (info), &argc, argv, &self, NULL))

static inline void zt_fail(zapi_env env, const char* what, zapi_status status) {
  bool pending = false;
  zapi_is_exception_pending(env, &pending);
  if (pending) return;
  char message[256];
  snprintf(message, sizeof(message), "%s returned %d", what, (int)status);
  zapi_throw_error(env, NULL, message);
}

static inline zapi_value zt_int(zapi_env env, int64_t value) {
  zapi_value result;
  zapi_create_double(env, (double)value, &result);
  return result;
}

static inline zapi_value zt_str(zapi_env env, const char* text) {
  zapi_value result;
  zapi_create_string_utf8(env, text, ZAPI_AUTO_LENGTH, &result);
  return result;
}

static inline zapi_value zt_bool(zapi_env env, bool value) {
  zapi_value result;
  zapi_get_boolean(env, value, &result);
  return result;
}

static inline zapi_value zt_undefined(zapi_env env) {
  zapi_value result;
  zapi_get_undefined(env, &result);
  return result;
}

static inline double zt_double(zapi_env env, zapi_value value) {
  double result = 0;
  zapi_get_value_double(env, value, &result);
  return result;
}

/* A UTF-8 copy of a string argument into `buf` (empty when it is none). */
static inline const char* zt_text(zapi_env env, zapi_value value, char* buf, size_t size) {
  size_t length;
  buf[0] = '\0';
  zapi_get_value_string_utf8(env, value, buf, size, &length);
  return buf;
}

static inline bool zt_is_undefined(zapi_env env, zapi_value value) {
  zapi_valuetype type;
  return zapi_typeof(env, value, &type) == zapi_ok && type == zapi_undefined;
}

/* [status, value]: an exception left pending by the call is taken and becomes the value,
 * so that script sees both. A null value reads as undefined. */
static inline zapi_value zt_result(zapi_env env, zapi_status status, zapi_value value) {
  bool pending = false;
  zapi_is_exception_pending(env, &pending);
  if (pending) zapi_get_and_clear_last_exception(env, &value);
  if (value == NULL) value = zt_undefined(env);
  zapi_value pair;
  zapi_create_array_with_length(env, 2, &pair);
  zapi_set_element(env, pair, 0, zt_int(env, status));
  zapi_set_element(env, pair, 1, value);
  return pair;
}

/* The last-error record as {code, message}. */
static inline zapi_value zt_last_error(zapi_env env) {
  const zapi_extended_error_info* info;
  zapi_get_last_error_info(env, &info);
  zapi_status code = info->error_code;
  const char* message = info->error_message;
  zapi_value record;
  zapi_create_object(env, &record);
  zapi_set_named_property(env, record, "code", zt_int(env, code));
  zapi_value text = message != NULL ? zt_str(env, message) : NULL;
  if (text == NULL) zapi_get_null(env, &text);
  zapi_set_named_property(env, record, "message", text);
  return record;
}

/* exports[name] = a function of `cb`. */
static inline void zt_export(zapi_env env, zapi_value exports, const char* name, zapi_callback cb) {
  zapi_value fn;
  zapi_create_function(env, name, ZAPI_AUTO_LENGTH, cb, NULL, &fn);
  zapi_set_named_property(env, exports, name, fn);
}

typedef struct {
  const char* name;
  zapi_callback cb;
} zt_method;

#define ZT_METHODS(env, exports, table)                                       \
  for (size_t zt_i_ = 0; zt_i_ < sizeof(table) / sizeof((table)[0]); zt_i_++) \
  zt_export((env), (exports), (table)[zt_i_].name, (table)[zt_i_].cb)

#endif /* TEST_ADDONS_ZAPI_UTIL_H_ */
