/* Handle scopes, callback scopes, async contexts and the pending exception. */
#include "zapi_util.h"

/* [first status, second status, message of the second]. */
static zapi_value EscapeTwice(zapi_env env, zapi_callback_info info) {
  zapi_escapable_handle_scope scope;
  zapi_value inner, escaped, again;
  ZT_OK(env, zapi_open_escapable_handle_scope(env, &scope));
  ZT_OK(env, zapi_create_object(env, &inner));
  zapi_status first = zapi_escape_handle(env, scope, inner, &escaped);
  zapi_status second = zapi_escape_handle(env, scope, inner, &again);
  const zapi_extended_error_info* error;
  zapi_get_last_error_info(env, &error);
  const char* message = error->error_message;
  ZT_OK(env, zapi_close_escapable_handle_scope(env, scope));
  zapi_value result;
  ZT_OK(env, zapi_create_array(env, &result));
  ZT_OK(env, zapi_set_element(env, result, 0, zt_int(env, first)));
  ZT_OK(env, zapi_set_element(env, result, 1, zt_int(env, second)));
  ZT_OK(env, zapi_set_element(env, result, 2, zt_str(env, message)));
  ZT_OK(env, zapi_set_element(env, result, 3, escaped));
  return result;
}

/* Closing a scope that was never opened: [status, code the last error still shows]. */
static zapi_value CloseUnopened(zapi_env env, zapi_callback_info info) {
  char kind[16];
  ZT_ARGS(env, info, 1);
  zt_text(env, argv[0], kind, sizeof(kind));
  double ignored;
  zapi_get_value_double(env, argv[0], &ignored); /* records zapi_number_expected */
  int dummy;
  zapi_status status =
      strcmp(kind, "handle") == 0 ? zapi_close_handle_scope(env, (zapi_handle_scope)&dummy)
      : strcmp(kind, "escapable") == 0
          ? zapi_close_escapable_handle_scope(env, (zapi_escapable_handle_scope)&dummy)
          : zapi_close_callback_scope(env, (zapi_callback_scope)&dummy);
  const zapi_extended_error_info* error;
  zapi_get_last_error_info(env, &error);
  zapi_status recorded = error->error_code;
  zapi_value result;
  ZT_OK(env, zapi_create_array(env, &result));
  ZT_OK(env, zapi_set_element(env, result, 0, zt_int(env, status)));
  ZT_OK(env, zapi_set_element(env, result, 1, zt_int(env, recorded)));
  return result;
}

/* Many values in nested scopes; the last one escapes. */
static zapi_value Nested(zapi_env env, zapi_callback_info info) {
  zapi_escapable_handle_scope outer;
  zapi_value kept = NULL;
  ZT_OK(env, zapi_open_escapable_handle_scope(env, &outer));
  for (int i = 0; i < 100; i++) {
    zapi_handle_scope scope;
    ZT_OK(env, zapi_open_handle_scope(env, &scope));
    for (int j = 0; j < 100; j++) {
      zapi_value v;
      ZT_OK(env, zapi_create_object(env, &v));
    }
    ZT_OK(env, zapi_close_handle_scope(env, scope));
  }
  zapi_value last;
  ZT_OK(env, zapi_create_string_utf8(env, "survived", ZAPI_AUTO_LENGTH, &last));
  ZT_OK(env, zapi_escape_handle(env, outer, last, &kept));
  ZT_OK(env, zapi_close_escapable_handle_scope(env, outer));
  return kept;
}

/* Returns with a handle scope (or a callback scope) still open: a broken contract. */
static zapi_value LeaveOpen(zapi_env env, zapi_callback_info info) {
  char kind[16];
  ZT_ARGS(env, info, 1);
  zt_text(env, argv[0], kind, sizeof(kind));
  if (strcmp(kind, "callback") == 0) {
    zapi_async_context context;
    zapi_callback_scope scope;
    zapi_value resource;
    ZT_OK(env, zapi_create_object(env, &resource));
    ZT_OK(env, zapi_async_init(env, NULL, zt_str(env, "left-open"), &context));
    ZT_OK(env, zapi_open_callback_scope(env, resource, context, &scope));
  } else {
    zapi_handle_scope scope;
    ZT_OK(env, zapi_open_handle_scope(env, &scope));
  }
  return NULL;
}

/* makeCallback(name, fn, useContext): calls fn through zapi_make_callback with a fresh
 * async context (or none); [status, result or exception, async id]. */
static zapi_value MakeCallback(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 3);
  bool use_context = false;
  zapi_get_value_bool(env, argv[2], &use_context);
  zapi_async_context context = NULL;
  zapi_value resource;
  ZT_OK(env, zapi_create_object(env, &resource));
  if (use_context) ZT_OK(env, zapi_async_init(env, resource, argv[0], &context));
  zapi_value result = NULL;
  zapi_value arg = zt_str(env, "arg");
  zapi_status status = zapi_make_callback(env, context, resource, argv[1], 1, &arg, &result);
  zapi_value pair = zt_result(env, status, result);
  if (context != NULL) ZT_OK(env, zapi_async_destroy(env, context));
  return pair;
}

/* makeCallbackOn(recv, fn): fn called on recv through zapi_make_callback without an async
 * context, as an old-style native callback enters script; returns fn's result. */
static zapi_value MakeCallbackOn(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 2);
  zapi_value result = NULL;
  zapi_make_callback(env, NULL, argv[0], argv[1], 0, NULL, &result);
  return result;
}

/* callbackScope(name, fn): fn called inside an open callback scope. */
static zapi_value CallbackScope(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 2);
  zapi_async_context context;
  zapi_callback_scope scope;
  zapi_value resource, result = NULL, undefined = zt_undefined(env);
  ZT_OK(env, zapi_create_object(env, &resource));
  ZT_OK(env, zapi_async_init(env, resource, argv[0], &context));
  ZT_OK(env, zapi_open_callback_scope(env, resource, context, &scope));
  zapi_status status = zapi_call_function(env, undefined, argv[1], 0, NULL, &result);
  ZT_OK(env, zapi_close_callback_scope(env, scope));
  ZT_OK(env, zapi_async_destroy(env, context));
  return zt_result(env, status, result);
}

/* Pending exceptions: [pending before, pending after a throw, the taken exception, pending
 * after taking it, what a take with nothing pending gives]. */
static zapi_value Pending(zapi_env env, zapi_callback_info info) {
  bool before, during, after;
  zapi_value taken, nothing;
  ZT_OK(env, zapi_is_exception_pending(env, &before));
  zapi_throw_error(env, NULL, "taken back");
  ZT_OK(env, zapi_is_exception_pending(env, &during));
  ZT_OK(env, zapi_get_and_clear_last_exception(env, &taken));
  ZT_OK(env, zapi_is_exception_pending(env, &after));
  ZT_OK(env, zapi_get_and_clear_last_exception(env, &nothing));
  zapi_value result;
  ZT_OK(env, zapi_create_array(env, &result));
  ZT_OK(env, zapi_set_element(env, result, 0, zt_bool(env, before)));
  ZT_OK(env, zapi_set_element(env, result, 1, zt_bool(env, during)));
  ZT_OK(env, zapi_set_element(env, result, 2, taken));
  ZT_OK(env, zapi_set_element(env, result, 3, zt_bool(env, after)));
  ZT_OK(env, zapi_set_element(env, result, 4, nothing));
  return result;
}

static zapi_value Init(zapi_env env, zapi_value exports) {
  static const zt_method methods[] = {
      {"escapeTwice", EscapeTwice},
      {"closeUnopened", CloseUnopened},
      {"nested", Nested},
      {"leaveOpen", LeaveOpen},
      {"makeCallback", MakeCallback},
      {"makeCallbackOn", MakeCallbackOn},
      {"callbackScope", CallbackScope},
      {"pending", Pending},
  };
  ZT_METHODS(env, exports, methods);
  return exports;
}

ZAPI_MODULE(zapi_scopes, Init)
