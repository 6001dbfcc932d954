/* The runtime's stable native addon interface (Z-API, interface version 3).
 *
 * An addon written against this header sees no engine type: values, objects and scopes are
 * opaque handles, and every function returns a zapi_status. The executable exports the
 * functions with C linkage; an addon resolves them from the executable that loads it.
 *
 * Contents:
 *   1. Handles, statuses and the records the functions exchange
 *   2. Registration, the environment, errors and versions
 *   3. Values: making, reading and coercing
 *   4. Objects, properties, arrays and errors
 *   5. Functions, classes and callback information
 *   6. Wraps, externals, references and finalizers
 *   7. Handle and callback scopes, async context, pending exceptions
 *   8. Buffers, array buffers, typed arrays and data views
 *   9. Async work, promises, scripts and the event loop
 *  10. Thread-safe functions
 *
 * Values (zapi_value) live in the current handle scope; keep one past the callback that made
 * it only through a zapi_ref. Every function but the thread-safe-function calls belongs to
 * the thread of its environment.
 */
#ifndef SRC_ZELK_API_H_
#define SRC_ZELK_API_H_

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
#define ZAPI_EXTERN_C_START extern "C" {
#define ZAPI_EXTERN_C_END }
#else
#define ZAPI_EXTERN_C_START
#define ZAPI_EXTERN_C_END
#endif

#define ZAPI_EXTERN __attribute__((visibility("default")))

/* The interface version this header describes (process.versions.zapi). */
#define ZAPI_VERSION 3
/* The version field of a zapi_module record made by ZAPI_MODULE. */
#define ZAPI_MODULE_VERSION 1
/* A length meaning "up to the terminating zero". */
#define ZAPI_AUTO_LENGTH SIZE_MAX

struct uv_loop_s;

ZAPI_EXTERN_C_START

/* ===== 1. Handles, statuses and records ===== */

typedef struct zapi_env__* zapi_env;
typedef struct zapi_value__* zapi_value;
typedef struct zapi_ref__* zapi_ref;
typedef struct zapi_handle_scope__* zapi_handle_scope;
typedef struct zapi_escapable_handle_scope__* zapi_escapable_handle_scope;
typedef struct zapi_callback_scope__* zapi_callback_scope;
typedef struct zapi_callback_info__* zapi_callback_info;
typedef struct zapi_async_context__* zapi_async_context;
typedef struct zapi_async_work__* zapi_async_work;
typedef struct zapi_deferred__* zapi_deferred;
typedef struct zapi_threadsafe_function__* zapi_threadsafe_function;

typedef enum {
  zapi_ok,
  zapi_invalid_arg,
  zapi_object_expected,
  zapi_string_expected,
  zapi_name_expected,
  zapi_function_expected,
  zapi_number_expected,
  zapi_boolean_expected,
  zapi_array_expected,
  zapi_generic_failure,
  zapi_pending_exception,
  zapi_cancelled,
  zapi_escape_called_twice,
  zapi_handle_scope_mismatch,
  zapi_callback_scope_mismatch,
  zapi_queue_full,
  zapi_closing,
  zapi_bigint_expected
} zapi_status;

typedef enum {
  zapi_undefined,
  zapi_null,
  zapi_boolean,
  zapi_number,
  zapi_string,
  zapi_symbol,
  zapi_object,
  zapi_function,
  zapi_external,
  zapi_bigint
} zapi_valuetype;

typedef enum {
  zapi_int8_array,
  zapi_uint8_array,
  zapi_uint8_clamped_array,
  zapi_int16_array,
  zapi_uint16_array,
  zapi_int32_array,
  zapi_uint32_array,
  zapi_float32_array,
  zapi_float64_array,
  zapi_bigint64_array,
  zapi_biguint64_array
} zapi_typedarray_type;

typedef enum {
  zapi_default = 0,
  zapi_writable = 1 << 0,
  zapi_enumerable = 1 << 1,
  zapi_configurable = 1 << 2,
  /* Only for zapi_define_class: a property of the constructor, not of instances. */
  zapi_static = 1 << 10
} zapi_property_attributes;

typedef enum { zapi_tsfn_nonblocking, zapi_tsfn_blocking } zapi_threadsafe_function_call_mode;
typedef enum { zapi_tsfn_release, zapi_tsfn_abort } zapi_threadsafe_function_release_mode;

/* A native function, accessor half or constructor; a null result leaves undefined. */
typedef zapi_value (*zapi_callback)(zapi_env env, zapi_callback_info info);
/* Called once the object it is tied to is gone (on a later loop turn). */
typedef void (*zapi_finalize)(zapi_env env, void* finalize_data, void* finalize_hint);
typedef void (*zapi_async_execute_callback)(zapi_env env, void* data);
typedef void (*zapi_async_complete_callback)(zapi_env env, zapi_status status, void* data);
/* Turns one queued item into a script call; env and js_callback are null for items that are
 * dropped when the function closes, so that the item can still be freed. */
typedef void (*zapi_threadsafe_function_call_js)(zapi_env env, zapi_value js_callback,
                                                 void* context, void* data);
/* An addon's initialiser: a non-null result other than exports becomes module.exports. */
typedef zapi_value (*zapi_addon_register_func)(zapi_env env, zapi_value exports);

typedef struct {
  /* The name as UTF-8 text, or null to use `name` (a string or symbol). */
  const char* utf8name;
  zapi_value name;
  zapi_callback method;
  zapi_callback getter;
  zapi_callback setter;
  zapi_value value;
  zapi_property_attributes attributes;
  void* data;
} zapi_property_descriptor;

typedef struct {
  const char* error_message;
  void* engine_reserved;
  uint32_t engine_error_code;
  zapi_status error_code;
} zapi_extended_error_info;

typedef struct {
  uint32_t major;
  uint32_t minor;
  uint32_t patch;
  const char* release;
} zapi_zelk_version;

typedef struct {
  int zm_version;
  unsigned int zm_flags;
  const char* zm_filename;
  zapi_addon_register_func zm_register_func;
  const char* zm_modname;
  void* zm_priv;
  void* reserved[4];
} zapi_module;

/* ===== 2. Registration, the environment, errors and versions ===== */

/* Registers an addon while its library opens (see ZAPI_MODULE). A library may instead export
 * `zapi_value zapi_register_module_v1(zapi_env env, zapi_value exports)`. */
ZAPI_EXTERN void zapi_module_register(zapi_module* mod);

/* The record of the last call on env; valid while env lives, overwritten by the next call. */
ZAPI_EXTERN zapi_status zapi_get_last_error_info(zapi_env env,
                                                 const zapi_extended_error_info** result);
/* Hooks run, newest first, when the environment's thread shuts down. */
ZAPI_EXTERN zapi_status zapi_add_env_cleanup_hook(zapi_env env, void (*fun)(void* arg), void* arg);
ZAPI_EXTERN zapi_status zapi_remove_env_cleanup_hook(zapi_env env, void (*fun)(void* arg),
                                                     void* arg);
/* Hands err to the runtime's uncaught-exception handling. */
ZAPI_EXTERN zapi_status zapi_fatal_exception(zapi_env env, zapi_value err);
/* Prints "FATAL ERROR: location message" and aborts. */
__attribute__((noreturn)) ZAPI_EXTERN void zapi_fatal_error(const char* location,
                                                            size_t location_len,
                                                            const char* message,
                                                            size_t message_len);
ZAPI_EXTERN zapi_status zapi_get_version(zapi_env env, uint32_t* result);
ZAPI_EXTERN zapi_status zapi_get_zelk_version(zapi_env env, const zapi_zelk_version** version);

/* ===== 3. Values ===== */

ZAPI_EXTERN zapi_status zapi_create_object(zapi_env env, zapi_value* result);
ZAPI_EXTERN zapi_status zapi_create_array(zapi_env env, zapi_value* result);
ZAPI_EXTERN zapi_status zapi_create_array_with_length(zapi_env env, size_t length,
                                                      zapi_value* result);
ZAPI_EXTERN zapi_status zapi_create_string_latin1(zapi_env env, const char* str, size_t length,
                                                  zapi_value* result);
ZAPI_EXTERN zapi_status zapi_create_string_utf8(zapi_env env, const char* str, size_t length,
                                                zapi_value* result);
ZAPI_EXTERN zapi_status zapi_create_string_utf16(zapi_env env, const char16_t* str, size_t length,
                                                 zapi_value* result);
ZAPI_EXTERN zapi_status zapi_create_double(zapi_env env, double value, zapi_value* result);
ZAPI_EXTERN zapi_status zapi_create_int32(zapi_env env, int32_t value, zapi_value* result);
ZAPI_EXTERN zapi_status zapi_create_uint32(zapi_env env, uint32_t value, zapi_value* result);
ZAPI_EXTERN zapi_status zapi_create_int64(zapi_env env, int64_t value, zapi_value* result);
ZAPI_EXTERN zapi_status zapi_create_bigint_int64(zapi_env env, int64_t value, zapi_value* result);
ZAPI_EXTERN zapi_status zapi_create_bigint_uint64(zapi_env env, uint64_t value, zapi_value* result);
/* words: the magnitude, least significant first. */
ZAPI_EXTERN zapi_status zapi_create_bigint_words(zapi_env env, int sign_bit, size_t word_count,
                                                 const uint64_t* words, zapi_value* result);
ZAPI_EXTERN zapi_status zapi_get_boolean(zapi_env env, bool value, zapi_value* result);
ZAPI_EXTERN zapi_status zapi_create_symbol(zapi_env env, zapi_value description,
                                           zapi_value* result);
ZAPI_EXTERN zapi_status zapi_get_undefined(zapi_env env, zapi_value* result);
ZAPI_EXTERN zapi_status zapi_get_null(zapi_env env, zapi_value* result);
ZAPI_EXTERN zapi_status zapi_get_global(zapi_env env, zapi_value* result);

ZAPI_EXTERN zapi_status zapi_typeof(zapi_env env, zapi_value value, zapi_valuetype* result);
ZAPI_EXTERN zapi_status zapi_get_value_double(zapi_env env, zapi_value value, double* result);
ZAPI_EXTERN zapi_status zapi_get_value_int32(zapi_env env, zapi_value value, int32_t* result);
ZAPI_EXTERN zapi_status zapi_get_value_uint32(zapi_env env, zapi_value value, uint32_t* result);
ZAPI_EXTERN zapi_status zapi_get_value_int64(zapi_env env, zapi_value value, int64_t* result);
ZAPI_EXTERN zapi_status zapi_get_value_bigint_int64(zapi_env env, zapi_value value, int64_t* result,
                                                    bool* lossless);
ZAPI_EXTERN zapi_status zapi_get_value_bigint_uint64(zapi_env env, zapi_value value,
                                                     uint64_t* result, bool* lossless);
/* With sign_bit and words null: the number of words needed in *word_count. */
ZAPI_EXTERN zapi_status zapi_get_value_bigint_words(zapi_env env, zapi_value value, int* sign_bit,
                                                    size_t* word_count, uint64_t* words);
ZAPI_EXTERN zapi_status zapi_get_value_bool(zapi_env env, zapi_value value, bool* result);
/* With buf null: the length in *result; else at most bufsize - 1 units and a zero. */
ZAPI_EXTERN zapi_status zapi_get_value_string_latin1(zapi_env env, zapi_value value, char* buf,
                                                     size_t bufsize, size_t* result);
ZAPI_EXTERN zapi_status zapi_get_value_string_utf8(zapi_env env, zapi_value value, char* buf,
                                                   size_t bufsize, size_t* result);
ZAPI_EXTERN zapi_status zapi_get_value_string_utf16(zapi_env env, zapi_value value, char16_t* buf,
                                                    size_t bufsize, size_t* result);
ZAPI_EXTERN zapi_status zapi_coerce_to_object(zapi_env env, zapi_value value, zapi_value* result);
ZAPI_EXTERN zapi_status zapi_coerce_to_bool(zapi_env env, zapi_value value, zapi_value* result);
ZAPI_EXTERN zapi_status zapi_coerce_to_number(zapi_env env, zapi_value value, zapi_value* result);
ZAPI_EXTERN zapi_status zapi_coerce_to_string(zapi_env env, zapi_value value, zapi_value* result);

/* ===== 4. Objects, properties, arrays and errors ===== */

ZAPI_EXTERN zapi_status zapi_get_property_names(zapi_env env, zapi_value object,
                                                zapi_value* result);
ZAPI_EXTERN zapi_status zapi_set_property(zapi_env env, zapi_value object, zapi_value key,
                                          zapi_value value);
ZAPI_EXTERN zapi_status zapi_has_property(zapi_env env, zapi_value object, zapi_value key,
                                          bool* result);
ZAPI_EXTERN zapi_status zapi_get_property(zapi_env env, zapi_value object, zapi_value key,
                                          zapi_value* result);
ZAPI_EXTERN zapi_status zapi_delete_property(zapi_env env, zapi_value object, zapi_value key,
                                             bool* result);
ZAPI_EXTERN zapi_status zapi_has_own_property(zapi_env env, zapi_value object, zapi_value key,
                                              bool* result);
ZAPI_EXTERN zapi_status zapi_set_named_property(zapi_env env, zapi_value object,
                                                const char* utf8name, zapi_value value);
ZAPI_EXTERN zapi_status zapi_has_named_property(zapi_env env, zapi_value object,
                                                const char* utf8name, bool* result);
ZAPI_EXTERN zapi_status zapi_get_named_property(zapi_env env, zapi_value object,
                                                const char* utf8name, zapi_value* result);
ZAPI_EXTERN zapi_status zapi_set_element(zapi_env env, zapi_value object, uint32_t index,
                                         zapi_value value);
ZAPI_EXTERN zapi_status zapi_has_element(zapi_env env, zapi_value object, uint32_t index,
                                         bool* result);
ZAPI_EXTERN zapi_status zapi_get_element(zapi_env env, zapi_value object, uint32_t index,
                                         zapi_value* result);
ZAPI_EXTERN zapi_status zapi_delete_element(zapi_env env, zapi_value object, uint32_t index,
                                            bool* result);
ZAPI_EXTERN zapi_status zapi_is_array(zapi_env env, zapi_value value, bool* result);
ZAPI_EXTERN zapi_status zapi_get_array_length(zapi_env env, zapi_value value, uint32_t* result);
ZAPI_EXTERN zapi_status zapi_strict_equals(zapi_env env, zapi_value lhs, zapi_value rhs,
                                           bool* result);
ZAPI_EXTERN zapi_status zapi_get_prototype(zapi_env env, zapi_value object, zapi_value* result);

/* code (may be null) becomes the error's `code`, and its name "Name [code]". */
ZAPI_EXTERN zapi_status zapi_create_error(zapi_env env, zapi_value code, zapi_value msg,
                                          zapi_value* result);
ZAPI_EXTERN zapi_status zapi_create_type_error(zapi_env env, zapi_value code, zapi_value msg,
                                               zapi_value* result);
ZAPI_EXTERN zapi_status zapi_create_range_error(zapi_env env, zapi_value code, zapi_value msg,
                                                zapi_value* result);
/* The thrown value becomes the pending exception, thrown to script when the callback returns. */
ZAPI_EXTERN zapi_status zapi_throw(zapi_env env, zapi_value error);
ZAPI_EXTERN zapi_status zapi_throw_error(zapi_env env, const char* code, const char* msg);
ZAPI_EXTERN zapi_status zapi_throw_type_error(zapi_env env, const char* code, const char* msg);
ZAPI_EXTERN zapi_status zapi_throw_range_error(zapi_env env, const char* code, const char* msg);
ZAPI_EXTERN zapi_status zapi_is_error(zapi_env env, zapi_value value, bool* result);

/* ===== 5. Functions, classes and callback information ===== */

ZAPI_EXTERN zapi_status zapi_create_function(zapi_env env, const char* utf8name, size_t length,
                                             zapi_callback cb, void* data, zapi_value* result);
ZAPI_EXTERN zapi_status zapi_define_class(zapi_env env, const char* utf8name, size_t length,
                                          zapi_callback constructor, void* data,
                                          size_t property_count,
                                          const zapi_property_descriptor* properties,
                                          zapi_value* result);
ZAPI_EXTERN zapi_status zapi_define_properties(zapi_env env, zapi_value object,
                                               size_t property_count,
                                               const zapi_property_descriptor* properties);
/* argc: in, the room in argv; out, the number of arguments of the call. */
ZAPI_EXTERN zapi_status zapi_get_cb_info(zapi_env env, zapi_callback_info cbinfo, size_t* argc,
                                         zapi_value* argv, zapi_value* this_arg, void** data);
/* new.target, or a null handle outside a construct call. */
ZAPI_EXTERN zapi_status zapi_get_new_target(zapi_env env, zapi_callback_info cbinfo,
                                            zapi_value* result);
ZAPI_EXTERN zapi_status zapi_call_function(zapi_env env, zapi_value recv, zapi_value func,
                                           size_t argc, const zapi_value* argv, zapi_value* result);
ZAPI_EXTERN zapi_status zapi_new_instance(zapi_env env, zapi_value constructor, size_t argc,
                                          const zapi_value* argv, zapi_value* result);
ZAPI_EXTERN zapi_status zapi_instanceof(zapi_env env, zapi_value object, zapi_value constructor,
                                        bool* result);

/* ===== 6. Wraps, externals, references and finalizers ===== */

ZAPI_EXTERN zapi_status zapi_wrap(zapi_env env, zapi_value js_object, void* native_object,
                                  zapi_finalize finalize_cb, void* finalize_hint, zapi_ref* result);
ZAPI_EXTERN zapi_status zapi_unwrap(zapi_env env, zapi_value js_object, void** result);
/* Ends the wrap without calling its finalizer. */
ZAPI_EXTERN zapi_status zapi_remove_wrap(zapi_env env, zapi_value js_object, void** result);
ZAPI_EXTERN zapi_status zapi_create_external(zapi_env env, void* data, zapi_finalize finalize_cb,
                                             void* finalize_hint, zapi_value* result);
ZAPI_EXTERN zapi_status zapi_get_value_external(zapi_env env, zapi_value value, void** result);
/* A count of 0 holds the value weakly; above 0, strongly. */
ZAPI_EXTERN zapi_status zapi_create_reference(zapi_env env, zapi_value value,
                                              uint32_t initial_refcount, zapi_ref* result);
ZAPI_EXTERN zapi_status zapi_delete_reference(zapi_env env, zapi_ref ref);
ZAPI_EXTERN zapi_status zapi_reference_ref(zapi_env env, zapi_ref ref, uint32_t* result);
ZAPI_EXTERN zapi_status zapi_reference_unref(zapi_env env, zapi_ref ref, uint32_t* result);
/* A null handle once the value was collected. */
ZAPI_EXTERN zapi_status zapi_get_reference_value(zapi_env env, zapi_ref ref, zapi_value* result);
ZAPI_EXTERN zapi_status zapi_add_finalizer(zapi_env env, zapi_value js_object, void* finalize_data,
                                           zapi_finalize finalize_cb, void* finalize_hint,
                                           zapi_ref* result);
ZAPI_EXTERN zapi_status zapi_adjust_external_memory(zapi_env env, int64_t change_in_bytes,
                                                    int64_t* adjusted_value);

/* ===== 7. Scopes, async context and pending exceptions ===== */

/* Scopes close in the reverse order of opening, inside the callback that opened them. */
ZAPI_EXTERN zapi_status zapi_open_handle_scope(zapi_env env, zapi_handle_scope* result);
ZAPI_EXTERN zapi_status zapi_close_handle_scope(zapi_env env, zapi_handle_scope scope);
ZAPI_EXTERN zapi_status zapi_open_escapable_handle_scope(zapi_env env,
                                                         zapi_escapable_handle_scope* result);
ZAPI_EXTERN zapi_status zapi_close_escapable_handle_scope(zapi_env env,
                                                          zapi_escapable_handle_scope scope);
/* Once per scope: the escaped handle lives in the enclosing scope. */
ZAPI_EXTERN zapi_status zapi_escape_handle(zapi_env env, zapi_escapable_handle_scope scope,
                                           zapi_value escapee, zapi_value* result);
ZAPI_EXTERN zapi_status zapi_open_callback_scope(zapi_env env, zapi_value resource_object,
                                                 zapi_async_context context,
                                                 zapi_callback_scope* result);
ZAPI_EXTERN zapi_status zapi_close_callback_scope(zapi_env env, zapi_callback_scope scope);
ZAPI_EXTERN zapi_status zapi_async_init(zapi_env env, zapi_value async_resource,
                                        zapi_value async_resource_name, zapi_async_context* result);
ZAPI_EXTERN zapi_status zapi_async_destroy(zapi_env env, zapi_async_context async_context);
/* A null async context enters script with the ids {0, 0}. */
ZAPI_EXTERN zapi_status zapi_make_callback(zapi_env env, zapi_async_context async_context,
                                           zapi_value recv, zapi_value func, size_t argc,
                                           const zapi_value* argv, zapi_value* result);
ZAPI_EXTERN zapi_status zapi_is_exception_pending(zapi_env env, bool* result);
ZAPI_EXTERN zapi_status zapi_get_and_clear_last_exception(zapi_env env, zapi_value* result);

/* ===== 8. Buffers, array buffers, typed arrays and data views ===== */

ZAPI_EXTERN zapi_status zapi_create_buffer(zapi_env env, size_t size, void** data,
                                           zapi_value* result);
/* Over the addon's memory; finalize_cb(env, data, hint) once the Buffer is gone. */
ZAPI_EXTERN zapi_status zapi_create_external_buffer(zapi_env env, size_t length, void* data,
                                                    zapi_finalize finalize_cb, void* finalize_hint,
                                                    zapi_value* result);
ZAPI_EXTERN zapi_status zapi_create_buffer_copy(zapi_env env, size_t length, const void* data,
                                                void** result_data, zapi_value* result);
ZAPI_EXTERN zapi_status zapi_is_buffer(zapi_env env, zapi_value value, bool* result);
ZAPI_EXTERN zapi_status zapi_get_buffer_info(zapi_env env, zapi_value value, void** data,
                                             size_t* length);
ZAPI_EXTERN zapi_status zapi_is_arraybuffer(zapi_env env, zapi_value value, bool* result);
ZAPI_EXTERN zapi_status zapi_create_arraybuffer(zapi_env env, size_t byte_length, void** data,
                                                zapi_value* result);
ZAPI_EXTERN zapi_status zapi_create_external_arraybuffer(zapi_env env, void* external_data,
                                                         size_t byte_length,
                                                         zapi_finalize finalize_cb,
                                                         void* finalize_hint, zapi_value* result);
ZAPI_EXTERN zapi_status zapi_get_arraybuffer_info(zapi_env env, zapi_value arraybuffer, void** data,
                                                  size_t* byte_length);
ZAPI_EXTERN zapi_status zapi_is_typedarray(zapi_env env, zapi_value value, bool* result);
/* length in elements; a view outside the buffer throws a RangeError. */
ZAPI_EXTERN zapi_status zapi_create_typedarray(zapi_env env, zapi_typedarray_type type,
                                               size_t length, zapi_value arraybuffer,
                                               size_t byte_offset, zapi_value* result);
ZAPI_EXTERN zapi_status zapi_get_typedarray_info(zapi_env env, zapi_value typedarray,
                                                 zapi_typedarray_type* type, size_t* length,
                                                 void** data, zapi_value* arraybuffer,
                                                 size_t* byte_offset);
ZAPI_EXTERN zapi_status zapi_create_dataview(zapi_env env, size_t byte_length,
                                             zapi_value arraybuffer, size_t byte_offset,
                                             zapi_value* result);
ZAPI_EXTERN zapi_status zapi_is_dataview(zapi_env env, zapi_value value, bool* result);
ZAPI_EXTERN zapi_status zapi_get_dataview_info(zapi_env env, zapi_value dataview,
                                               size_t* bytelength, void** data,
                                               zapi_value* arraybuffer, size_t* byte_offset);

/* ===== 9. Async work, promises, scripts and the event loop ===== */

/* execute runs on the thread pool (it may not call these functions); complete on the loop. */
ZAPI_EXTERN zapi_status zapi_create_async_work(zapi_env env, zapi_value async_resource,
                                               zapi_value async_resource_name,
                                               zapi_async_execute_callback execute,
                                               zapi_async_complete_callback complete, void* data,
                                               zapi_async_work* result);
ZAPI_EXTERN zapi_status zapi_delete_async_work(zapi_env env, zapi_async_work work);
ZAPI_EXTERN zapi_status zapi_queue_async_work(zapi_env env, zapi_async_work work);
/* Only work that has not started; its complete then sees zapi_cancelled. */
ZAPI_EXTERN zapi_status zapi_cancel_async_work(zapi_env env, zapi_async_work work);
ZAPI_EXTERN zapi_status zapi_get_uv_event_loop(zapi_env env, struct uv_loop_s** loop);

/* A deferred is concluded (and freed) by its first resolve or reject. */
ZAPI_EXTERN zapi_status zapi_create_promise(zapi_env env, zapi_deferred* deferred,
                                            zapi_value* promise);
ZAPI_EXTERN zapi_status zapi_resolve_deferred(zapi_env env, zapi_deferred deferred,
                                              zapi_value resolution);
ZAPI_EXTERN zapi_status zapi_reject_deferred(zapi_env env, zapi_deferred deferred,
                                             zapi_value rejection);
ZAPI_EXTERN zapi_status zapi_is_promise(zapi_env env, zapi_value value, bool* is_promise);
ZAPI_EXTERN zapi_status zapi_run_script(zapi_env env, zapi_value script, zapi_value* result);

/* ===== 10. Thread-safe functions ===== */

/* Calls, acquire, release and the context query may come from any thread. */
ZAPI_EXTERN zapi_status zapi_create_threadsafe_function(
    zapi_env env, zapi_value func, zapi_value async_resource, zapi_value async_resource_name,
    size_t max_queue_size, size_t initial_thread_count, void* thread_finalize_data,
    zapi_finalize thread_finalize_cb, void* context, zapi_threadsafe_function_call_js call_js_cb,
    zapi_threadsafe_function* result);
ZAPI_EXTERN zapi_status zapi_get_threadsafe_function_context(zapi_threadsafe_function func,
                                                             void** result);
ZAPI_EXTERN zapi_status zapi_call_threadsafe_function(
    zapi_threadsafe_function func, void* data, zapi_threadsafe_function_call_mode is_blocking);
ZAPI_EXTERN zapi_status zapi_acquire_threadsafe_function(zapi_threadsafe_function func);
ZAPI_EXTERN zapi_status zapi_release_threadsafe_function(
    zapi_threadsafe_function func, zapi_threadsafe_function_release_mode mode);
ZAPI_EXTERN zapi_status zapi_unref_threadsafe_function(zapi_env env, zapi_threadsafe_function func);
ZAPI_EXTERN zapi_status zapi_ref_threadsafe_function(zapi_env env, zapi_threadsafe_function func);

ZAPI_EXTERN_C_END

/* Registers `regfunc` as the initialiser of the addon `modname` while its library opens. */
#define ZAPI_MODULE(modname, regfunc)                                        \
  ZAPI_EXTERN_C_START                                                        \
  static zapi_module _zapi_module_record = {                                 \
      ZAPI_MODULE_VERSION, 0, __FILE__, regfunc, #modname, 0, {0, 0, 0, 0}}; \
  static void _zapi_register_##modname(void) __attribute__((constructor));   \
  static void _zapi_register_##modname(void) {                               \
    zapi_module_register(&_zapi_module_record);                              \
  }                                                                          \
  ZAPI_EXTERN_C_END

#endif /* SRC_ZELK_API_H_ */
