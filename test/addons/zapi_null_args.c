/* Every pointer argument of every function passed as null, one at a time: each call must
 * return zapi_invalid_arg and record it in the last-error record. Each case runs again with
 * a null env, which must be refused the same way with nothing recorded. The thread-safe
 * functions' own calls (which take no env and assert on a null function) are not here. */
#include "zapi_util.h"

/* Valid arguments for the cases in NULL_CASES, so that the null under test is what a call has to
   refuse. Run fills the struct on its own stack and tears it down after the last case. Some cases
   still pair a null result with a value of another kind: "get_value_bool result" and
   "get_array_length result" pass the plain object. They expect zapi_invalid_arg too, so the null
   must win over the complaint about the type. */
typedef struct {
  /* Handles made by Run and valid only while it runs. The string "s" does several jobs: it is a
     property key, an error message, the name of async work and the script for run_script. The
     object is used as receiver, wrap target and reference target, and since the calls on it are
     meant to be refused, it should end the run without properties, wrap or finalizer. */
  zapi_value object, string, number, function, bigint, external, arraybuffer;
  zapi_ref ref;
  /* Opened just before the loop and closed just after it. The escape_handle cases that leave out
     the escapee or the result need a real open scope here, or they could be refused because of the
     scope instead. */
  zapi_escapable_handle_scope escapable;
  zapi_async_context async_context;
  /* The resolve and reject cases pass this with a null value. A refused call must leave it
     unsettled, because Run resolves it once the loop is over. */
  zapi_deferred deferred;
  /* The callback info of the running call to Run itself, which gives the get_cb_info and
     get_new_target cases a genuine one. It must not be used after Run returns. */
  zapi_callback_info info;
} Fixture;

/* The valid callback wherever a case nulls something else, and the body of the fixture's function.
   It has no effects, so a call that gets through in spite of its null does not disturb the cases
   after it. */
static zapi_value Noop(zapi_env env, zapi_callback_info info) {
  return NULL;
}
/* Must not free its data: "wrap js_object" hands it the address of the static int_out, and
   "add_finalizer js_object" hands it NULL. */
static void NoopFinalize(zapi_env env, void* data, void* hint) {}
/* Stands in as the valid execute callback when the name or the result of create_async_work is the
   null argument. No case queues work with it. */
static void NoopExecute(zapi_env env, void* data) {}

/* Scratch outputs: every case that is not about them passes these. */
static zapi_value value_out;
/* These outputs only have to be writable. Nothing reads them back, so it does not matter that
   cases overwrite each other's results or that one call may receive the same address twice, as
   get_typedarray_info does with size_out for both length and offset. */
static bool bool_out;
static int32_t i32_out;
static uint32_t u32_out;
static int64_t i64_out;
static uint64_t u64_out;
static double double_out;
static void* pointer_out;
static size_t size_out;
/* Besides receiving a sign, its address is the payload of the fixture's external and of the wrap
   cases. Being static, it outlives an object that still holds the pointer after Run has returned,
   which a local variable would not. */
static int int_out;
/* Both input and output: create_bigint_words is offered its first word, while the
   get_value_bigint_words cases pass it as the destination. */
static uint64_t words[2] = {1, 0};
static zapi_valuetype type_out;
static zapi_typedarray_type typed_out;
/* This, deferred_out and context_out are kept apart from the fixture's ref, deferred and
   async_context. If a case succeeds when it should be refused, it writes here, and Run can still
   release the ones it created itself. */
static zapi_ref ref_out;
static zapi_deferred deferred_out;
static zapi_async_work work_out;
static zapi_async_context context_out;
static zapi_callback_scope callback_scope_out;
static zapi_threadsafe_function tsfn_out;
/* Its four bytes match the size of 4 that the string cases pass along with it. It also serves as
   external memory of length 1 with no finalizer, so it has to be static: an object made over it by
   mistake could outlive Run. */
static char char_buf[4];
static char16_t unit_buf[4];
/* Only its address matters. "define_class name" passes it with a count of 0, so its one zeroed
   entry is not part of the request. The cases that do test a missing list pass NULL with a count
   of 1, since a null list with a count of 0 is used elsewhere in the table as an ordinary empty
   list, for example in "call_function recv". */
static const zapi_property_descriptor no_properties[1];

/* These four shorthands expand to members of a Fixture pointer named f, and the table also expects
   an env named e. The calls therefore compile only where both names exist, which is inside
   RunCase. As plain macros they stay defined to the end of the file, so later code cannot use O,
   S, N or F as names. */
#define O f->object
#define S f->string
#define N f->number
#define F f->function

/* X(description, call with env `e`) */
#define NULL_CASES(X)                                                                              \
  X("get_last_error_info result", zapi_get_last_error_info(e, NULL))                               \
  X("add_env_cleanup_hook fun", zapi_add_env_cleanup_hook(e, NULL, NULL))                          \
  X("remove_env_cleanup_hook fun", zapi_remove_env_cleanup_hook(e, NULL, NULL))                    \
  X("fatal_exception err", zapi_fatal_exception(e, NULL))                                          \
  X("get_version result", zapi_get_version(e, NULL))                                               \
  X("get_zelk_version result", zapi_get_zelk_version(e, NULL))                                     \
  X("create_object result", zapi_create_object(e, NULL))                                           \
  X("create_array result", zapi_create_array(e, NULL))                                             \
  X("create_array_with_length result", zapi_create_array_with_length(e, 1, NULL))                  \
  X("create_string_latin1 result", zapi_create_string_latin1(e, "a", 1, NULL))                     \
  X("create_string_latin1 str", zapi_create_string_latin1(e, NULL, 1, &value_out))                 \
  X("create_string_latin1 str auto",                                                               \
    zapi_create_string_latin1(e, NULL, ZAPI_AUTO_LENGTH, &value_out))                              \
  X("create_string_utf8 result", zapi_create_string_utf8(e, "a", 1, NULL))                         \
  X("create_string_utf8 str", zapi_create_string_utf8(e, NULL, ZAPI_AUTO_LENGTH, &value_out))      \
  X("create_string_utf16 result", zapi_create_string_utf16(e, u"a", 1, NULL))                      \
  X("create_string_utf16 str", zapi_create_string_utf16(e, NULL, 2, &value_out))                   \
  X("create_double result", zapi_create_double(e, 1, NULL))                                        \
  X("create_int32 result", zapi_create_int32(e, 1, NULL))                                          \
  X("create_uint32 result", zapi_create_uint32(e, 1, NULL))                                        \
  X("create_int64 result", zapi_create_int64(e, 1, NULL))                                          \
  X("create_bigint_int64 result", zapi_create_bigint_int64(e, 1, NULL))                            \
  X("create_bigint_uint64 result", zapi_create_bigint_uint64(e, 1, NULL))                          \
  X("create_bigint_words words", zapi_create_bigint_words(e, 0, 1, NULL, &value_out))              \
  X("create_bigint_words result", zapi_create_bigint_words(e, 0, 1, words, NULL))                  \
  X("get_boolean result", zapi_get_boolean(e, true, NULL))                                         \
  X("create_symbol result", zapi_create_symbol(e, NULL, NULL))                                     \
  X("get_undefined result", zapi_get_undefined(e, NULL))                                           \
  X("get_null result", zapi_get_null(e, NULL))                                                     \
  X("get_global result", zapi_get_global(e, NULL))                                                 \
  X("typeof value", zapi_typeof(e, NULL, &type_out))                                               \
  X("typeof result", zapi_typeof(e, N, NULL))                                                      \
  X("get_value_double value", zapi_get_value_double(e, NULL, &double_out))                         \
  X("get_value_double result", zapi_get_value_double(e, N, NULL))                                  \
  X("get_value_int32 value", zapi_get_value_int32(e, NULL, &i32_out))                              \
  X("get_value_int32 result", zapi_get_value_int32(e, N, NULL))                                    \
  X("get_value_uint32 value", zapi_get_value_uint32(e, NULL, &u32_out))                            \
  X("get_value_uint32 result", zapi_get_value_uint32(e, N, NULL))                                  \
  X("get_value_int64 value", zapi_get_value_int64(e, NULL, &i64_out))                              \
  X("get_value_int64 result", zapi_get_value_int64(e, N, NULL))                                    \
  X("get_value_bigint_int64 value", zapi_get_value_bigint_int64(e, NULL, &i64_out, &bool_out))     \
  X("get_value_bigint_int64 result", zapi_get_value_bigint_int64(e, f->bigint, NULL, &bool_out))   \
  X("get_value_bigint_int64 lossless", zapi_get_value_bigint_int64(e, f->bigint, &i64_out, NULL))  \
  X("get_value_bigint_uint64 value", zapi_get_value_bigint_uint64(e, NULL, &u64_out, &bool_out))   \
  X("get_value_bigint_uint64 result", zapi_get_value_bigint_uint64(e, f->bigint, NULL, &bool_out)) \
  X("get_value_bigint_uint64 lossless",                                                            \
    zapi_get_value_bigint_uint64(e, f->bigint, &u64_out, NULL))                                    \
  X("get_value_bigint_words value",                                                                \
    zapi_get_value_bigint_words(e, NULL, &int_out, &size_out, words))                              \
  X("get_value_bigint_words word_count",                                                           \
    zapi_get_value_bigint_words(e, f->bigint, &int_out, NULL, words))                              \
  X("get_value_bigint_words sign_bit only",                                                        \
    zapi_get_value_bigint_words(e, f->bigint, NULL, &size_out, words))                             \
  X("get_value_bool value", zapi_get_value_bool(e, NULL, &bool_out))                               \
  X("get_value_bool result", zapi_get_value_bool(e, f->object, NULL))                              \
  X("get_value_string_latin1 value",                                                               \
    zapi_get_value_string_latin1(e, NULL, char_buf, 4, &size_out))                                 \
  X("get_value_string_latin1 buf and result", zapi_get_value_string_latin1(e, S, NULL, 4, NULL))   \
  X("get_value_string_utf8 value", zapi_get_value_string_utf8(e, NULL, char_buf, 4, &size_out))    \
  X("get_value_string_utf8 buf and result", zapi_get_value_string_utf8(e, S, NULL, 4, NULL))       \
  X("get_value_string_utf16 value", zapi_get_value_string_utf16(e, NULL, unit_buf, 4, &size_out))  \
  X("get_value_string_utf16 buf and result", zapi_get_value_string_utf16(e, S, NULL, 4, NULL))     \
  X("coerce_to_object value", zapi_coerce_to_object(e, NULL, &value_out))                          \
  X("coerce_to_object result", zapi_coerce_to_object(e, N, NULL))                                  \
  X("coerce_to_bool value", zapi_coerce_to_bool(e, NULL, &value_out))                              \
  X("coerce_to_bool result", zapi_coerce_to_bool(e, N, NULL))                                      \
  X("coerce_to_number value", zapi_coerce_to_number(e, NULL, &value_out))                          \
  X("coerce_to_number result", zapi_coerce_to_number(e, N, NULL))                                  \
  X("coerce_to_string value", zapi_coerce_to_string(e, NULL, &value_out))                          \
  X("coerce_to_string result", zapi_coerce_to_string(e, N, NULL))                                  \
  X("get_property_names object", zapi_get_property_names(e, NULL, &value_out))                     \
  X("get_property_names result", zapi_get_property_names(e, O, NULL))                              \
  X("set_property object", zapi_set_property(e, NULL, S, N))                                       \
  X("set_property key", zapi_set_property(e, O, NULL, N))                                          \
  X("set_property value", zapi_set_property(e, O, S, NULL))                                        \
  X("has_property object", zapi_has_property(e, NULL, S, &bool_out))                               \
  X("has_property key", zapi_has_property(e, O, NULL, &bool_out))                                  \
  X("has_property result", zapi_has_property(e, O, S, NULL))                                       \
  X("get_property object", zapi_get_property(e, NULL, S, &value_out))                              \
  X("get_property key", zapi_get_property(e, O, NULL, &value_out))                                 \
  X("get_property result", zapi_get_property(e, O, S, NULL))                                       \
  X("delete_property object", zapi_delete_property(e, NULL, S, &bool_out))                         \
  X("delete_property key", zapi_delete_property(e, O, NULL, &bool_out))                            \
  X("has_own_property object", zapi_has_own_property(e, NULL, S, &bool_out))                       \
  X("has_own_property key", zapi_has_own_property(e, O, NULL, &bool_out))                          \
  X("has_own_property result", zapi_has_own_property(e, O, S, NULL))                               \
  X("set_named_property object", zapi_set_named_property(e, NULL, "a", N))                         \
  X("set_named_property name", zapi_set_named_property(e, O, NULL, N))                             \
  X("set_named_property value", zapi_set_named_property(e, O, "a", NULL))                          \
  X("has_named_property object", zapi_has_named_property(e, NULL, "a", &bool_out))                 \
  X("has_named_property name", zapi_has_named_property(e, O, NULL, &bool_out))                     \
  X("has_named_property result", zapi_has_named_property(e, O, "a", NULL))                         \
  X("get_named_property object", zapi_get_named_property(e, NULL, "a", &value_out))                \
  X("get_named_property name", zapi_get_named_property(e, O, NULL, &value_out))                    \
  X("get_named_property result", zapi_get_named_property(e, O, "a", NULL))                         \
  X("set_element object", zapi_set_element(e, NULL, 0, N))                                         \
  X("set_element value", zapi_set_element(e, O, 0, NULL))                                          \
  X("has_element object", zapi_has_element(e, NULL, 0, &bool_out))                                 \
  X("has_element result", zapi_has_element(e, O, 0, NULL))                                         \
  X("get_element object", zapi_get_element(e, NULL, 0, &value_out))                                \
  X("get_element result", zapi_get_element(e, O, 0, NULL))                                         \
  X("delete_element object", zapi_delete_element(e, NULL, 0, &bool_out))                           \
  X("is_array value", zapi_is_array(e, NULL, &bool_out))                                           \
  X("is_array result", zapi_is_array(e, O, NULL))                                                  \
  X("get_array_length value", zapi_get_array_length(e, NULL, &u32_out))                            \
  X("get_array_length result", zapi_get_array_length(e, O, NULL))                                  \
  X("strict_equals lhs", zapi_strict_equals(e, NULL, N, &bool_out))                                \
  X("strict_equals rhs", zapi_strict_equals(e, N, NULL, &bool_out))                                \
  X("strict_equals result", zapi_strict_equals(e, N, N, NULL))                                     \
  X("get_prototype object", zapi_get_prototype(e, NULL, &value_out))                               \
  X("get_prototype result", zapi_get_prototype(e, O, NULL))                                        \
  X("create_error msg", zapi_create_error(e, NULL, NULL, &value_out))                              \
  X("create_error result", zapi_create_error(e, NULL, S, NULL))                                    \
  X("create_type_error msg", zapi_create_type_error(e, NULL, NULL, &value_out))                    \
  X("create_type_error result", zapi_create_type_error(e, NULL, S, NULL))                          \
  X("create_range_error msg", zapi_create_range_error(e, NULL, NULL, &value_out))                  \
  X("create_range_error result", zapi_create_range_error(e, NULL, S, NULL))                        \
  X("throw error", zapi_throw(e, NULL))                                                            \
  X("throw_error msg", zapi_throw_error(e, "CODE", NULL))                                          \
  X("throw_type_error msg", zapi_throw_type_error(e, NULL, NULL))                                  \
  X("throw_range_error msg", zapi_throw_range_error(e, NULL, NULL))                                \
  X("is_error value", zapi_is_error(e, NULL, &bool_out))                                           \
  X("is_error result", zapi_is_error(e, O, NULL))                                                  \
  X("create_function cb", zapi_create_function(e, "f", ZAPI_AUTO_LENGTH, NULL, NULL, &value_out))  \
  X("create_function result", zapi_create_function(e, "f", ZAPI_AUTO_LENGTH, Noop, NULL, NULL))    \
  X("define_class constructor",                                                                    \
    zapi_define_class(e, "C", ZAPI_AUTO_LENGTH, NULL, NULL, 0, NULL, &value_out))                  \
  X("define_class result", zapi_define_class(e, "C", ZAPI_AUTO_LENGTH, Noop, NULL, 0, NULL, NULL)) \
  X("define_class properties",                                                                     \
    zapi_define_class(e, "C", ZAPI_AUTO_LENGTH, Noop, NULL, 1, NULL, &value_out))                  \
  X("define_class name",                                                                           \
    zapi_define_class(e, NULL, ZAPI_AUTO_LENGTH, Noop, NULL, 0, no_properties, &value_out))        \
  X("define_properties object", zapi_define_properties(e, NULL, 0, NULL))                          \
  X("define_properties properties", zapi_define_properties(e, O, 1, NULL))                         \
  X("get_cb_info cbinfo", zapi_get_cb_info(e, NULL, &size_out, NULL, NULL, NULL))                  \
  X("get_cb_info argc", zapi_get_cb_info(e, f->info, NULL, &value_out, NULL, NULL))                \
  X("get_new_target cbinfo", zapi_get_new_target(e, NULL, &value_out))                             \
  X("get_new_target result", zapi_get_new_target(e, f->info, NULL))                                \
  X("call_function recv", zapi_call_function(e, NULL, F, 0, NULL, NULL))                           \
  X("call_function func", zapi_call_function(e, O, NULL, 0, NULL, NULL))                           \
  X("call_function argv", zapi_call_function(e, O, F, 1, NULL, NULL))                              \
  X("new_instance constructor", zapi_new_instance(e, NULL, 0, NULL, &value_out))                   \
  X("new_instance argv", zapi_new_instance(e, F, 1, NULL, &value_out))                             \
  X("new_instance result", zapi_new_instance(e, F, 0, NULL, NULL))                                 \
  X("instanceof object", zapi_instanceof(e, NULL, F, &bool_out))                                   \
  X("instanceof constructor", zapi_instanceof(e, O, NULL, &bool_out))                              \
  X("instanceof result", zapi_instanceof(e, O, F, NULL))                                           \
  X("wrap js_object", zapi_wrap(e, NULL, &int_out, NoopFinalize, NULL, NULL))                      \
  X("wrap finalize_cb with result", zapi_wrap(e, O, &int_out, NULL, NULL, &ref_out))               \
  X("unwrap js_object", zapi_unwrap(e, NULL, &pointer_out))                                        \
  X("unwrap result", zapi_unwrap(e, O, NULL))                                                      \
  X("remove_wrap js_object", zapi_remove_wrap(e, NULL, &pointer_out))                              \
  X("create_external result", zapi_create_external(e, &int_out, NULL, NULL, NULL))                 \
  X("get_value_external value", zapi_get_value_external(e, NULL, &pointer_out))                    \
  X("get_value_external result", zapi_get_value_external(e, f->external, NULL))                    \
  X("create_reference value", zapi_create_reference(e, NULL, 1, &ref_out))                         \
  X("create_reference result", zapi_create_reference(e, O, 1, NULL))                               \
  X("delete_reference ref", zapi_delete_reference(e, NULL))                                        \
  X("reference_ref ref", zapi_reference_ref(e, NULL, &u32_out))                                    \
  X("reference_unref ref", zapi_reference_unref(e, NULL, &u32_out))                                \
  X("get_reference_value ref", zapi_get_reference_value(e, NULL, &value_out))                      \
  X("get_reference_value result", zapi_get_reference_value(e, f->ref, NULL))                       \
  X("add_finalizer js_object", zapi_add_finalizer(e, NULL, NULL, NoopFinalize, NULL, NULL))        \
  X("add_finalizer finalize_cb", zapi_add_finalizer(e, O, NULL, NULL, NULL, NULL))                 \
  X("adjust_external_memory result", zapi_adjust_external_memory(e, 0, NULL))                      \
  X("open_handle_scope result", zapi_open_handle_scope(e, NULL))                                   \
  X("close_handle_scope scope", zapi_close_handle_scope(e, NULL))                                  \
  X("open_escapable_handle_scope result", zapi_open_escapable_handle_scope(e, NULL))               \
  X("close_escapable_handle_scope scope", zapi_close_escapable_handle_scope(e, NULL))              \
  X("escape_handle scope", zapi_escape_handle(e, NULL, O, &value_out))                             \
  X("escape_handle escapee", zapi_escape_handle(e, f->escapable, NULL, &value_out))                \
  X("escape_handle result", zapi_escape_handle(e, f->escapable, O, NULL))                          \
  X("open_callback_scope resource",                                                                \
    zapi_open_callback_scope(e, NULL, f->async_context, &callback_scope_out))                      \
  X("open_callback_scope context", zapi_open_callback_scope(e, O, NULL, &callback_scope_out))      \
  X("open_callback_scope result", zapi_open_callback_scope(e, O, f->async_context, NULL))          \
  X("close_callback_scope scope", zapi_close_callback_scope(e, NULL))                              \
  X("async_init name", zapi_async_init(e, NULL, NULL, &context_out))                               \
  X("async_init result", zapi_async_init(e, NULL, S, NULL))                                        \
  X("async_destroy context", zapi_async_destroy(e, NULL))                                          \
  X("make_callback recv", zapi_make_callback(e, NULL, NULL, F, 0, NULL, NULL))                     \
  X("make_callback func", zapi_make_callback(e, NULL, O, NULL, 0, NULL, NULL))                     \
  X("make_callback argv", zapi_make_callback(e, NULL, O, F, 1, NULL, NULL))                        \
  X("is_exception_pending result", zapi_is_exception_pending(e, NULL))                             \
  X("get_and_clear_last_exception result", zapi_get_and_clear_last_exception(e, NULL))             \
  X("create_buffer result", zapi_create_buffer(e, 1, &pointer_out, NULL))                          \
  X("create_external_buffer result",                                                               \
    zapi_create_external_buffer(e, 1, char_buf, NULL, NULL, NULL))                                 \
  X("create_buffer_copy result", zapi_create_buffer_copy(e, 1, "a", NULL, NULL))                   \
  X("create_buffer_copy data", zapi_create_buffer_copy(e, 1, NULL, NULL, &value_out))              \
  X("is_buffer value", zapi_is_buffer(e, NULL, &bool_out))                                         \
  X("is_buffer result", zapi_is_buffer(e, O, NULL))                                                \
  X("get_buffer_info value", zapi_get_buffer_info(e, NULL, &pointer_out, &size_out))               \
  X("is_arraybuffer value", zapi_is_arraybuffer(e, NULL, &bool_out))                               \
  X("is_arraybuffer result", zapi_is_arraybuffer(e, O, NULL))                                      \
  X("create_arraybuffer result", zapi_create_arraybuffer(e, 1, &pointer_out, NULL))                \
  X("create_external_arraybuffer result",                                                          \
    zapi_create_external_arraybuffer(e, char_buf, 1, NULL, NULL, NULL))                            \
  X("get_arraybuffer_info value", zapi_get_arraybuffer_info(e, NULL, &pointer_out, &size_out))     \
  X("is_typedarray value", zapi_is_typedarray(e, NULL, &bool_out))                                 \
  X("is_typedarray result", zapi_is_typedarray(e, O, NULL))                                        \
  X("create_typedarray arraybuffer",                                                               \
    zapi_create_typedarray(e, zapi_uint8_array, 1, NULL, 0, &value_out))                           \
  X("create_typedarray result",                                                                    \
    zapi_create_typedarray(e, zapi_uint8_array, 1, f->arraybuffer, 0, NULL))                       \
  X("get_typedarray_info typedarray",                                                              \
    zapi_get_typedarray_info(e, NULL, &typed_out, &size_out, &pointer_out, &value_out, &size_out)) \
  X("create_dataview arraybuffer", zapi_create_dataview(e, 1, NULL, 0, &value_out))                \
  X("create_dataview result", zapi_create_dataview(e, 1, f->arraybuffer, 0, NULL))                 \
  X("is_dataview value", zapi_is_dataview(e, NULL, &bool_out))                                     \
  X("is_dataview result", zapi_is_dataview(e, O, NULL))                                            \
  X("get_dataview_info dataview",                                                                  \
    zapi_get_dataview_info(e, NULL, &size_out, &pointer_out, &value_out, &size_out))               \
  X("create_async_work execute", zapi_create_async_work(e, NULL, S, NULL, NULL, NULL, &work_out))  \
  X("create_async_work result", zapi_create_async_work(e, NULL, S, NoopExecute, NULL, NULL, NULL)) \
  X("create_async_work name",                                                                      \
    zapi_create_async_work(e, NULL, NULL, NoopExecute, NULL, NULL, &work_out))                     \
  X("delete_async_work work", zapi_delete_async_work(e, NULL))                                     \
  X("queue_async_work work", zapi_queue_async_work(e, NULL))                                       \
  X("cancel_async_work work", zapi_cancel_async_work(e, NULL))                                     \
  X("get_uv_event_loop loop", zapi_get_uv_event_loop(e, NULL))                                     \
  X("create_promise deferred", zapi_create_promise(e, NULL, &value_out))                           \
  X("create_promise promise", zapi_create_promise(e, &deferred_out, NULL))                         \
  X("resolve_deferred deferred", zapi_resolve_deferred(e, NULL, N))                                \
  X("resolve_deferred resolution", zapi_resolve_deferred(e, f->deferred, NULL))                    \
  X("reject_deferred deferred", zapi_reject_deferred(e, NULL, N))                                  \
  X("reject_deferred rejection", zapi_reject_deferred(e, f->deferred, NULL))                       \
  X("is_promise value", zapi_is_promise(e, NULL, &bool_out))                                       \
  X("is_promise result", zapi_is_promise(e, O, NULL))                                              \
  X("run_script script", zapi_run_script(e, NULL, &value_out))                                     \
  X("run_script result", zapi_run_script(e, S, NULL))                                              \
  X("create_threadsafe_function func",                                                             \
    zapi_create_threadsafe_function(e, NULL, NULL, S, 0, 1, NULL, NULL, NULL, NULL, &tsfn_out))    \
  X("create_threadsafe_function name",                                                             \
    zapi_create_threadsafe_function(e, F, NULL, NULL, 0, 1, NULL, NULL, NULL, NULL, &tsfn_out))    \
  X("create_threadsafe_function result",                                                           \
    zapi_create_threadsafe_function(e, F, NULL, S, 0, 1, NULL, NULL, NULL, NULL, NULL))

/* The descriptions in order, and one switch that runs case `index` with env `e`; the case
 * labels count up from kFirstCase in the same order (__COUNTER__ numbers them). */
#define DESCRIPTION(description, call) description,
/* DESCRIPTION drops the call, so the expansion here is just a list of strings and needs neither e
   nor f. A case added to NULL_CASES gets its description and its label from the same entry, so the
   two cannot drift apart by hand editing. Some entries cover a combination: "buf and result" nulls
   both because either one alone is no case here, and "sign_bit only" nulls the sign while the
   words are given. */
static const char* const descriptions[] = {NULL_CASES(DESCRIPTION)};
/* Derived from the array, so the loop in Run follows the table without a second number to
   maintain. Valid indexes run from 0 to CASE_COUNT - 1. */
#define CASE_COUNT (sizeof(descriptions) / sizeof(descriptions[0]))

/* Each expansion of __COUNTER__ yields the next integer in this translation unit, and this line
   uses one up, hence the + 1. If it yields 5 here, kFirstCase is 6; the first label then draws 6
   and becomes case 0, the next draws 7 and becomes case 1. Nothing between this line and the
   switch may expand __COUNTER__, or every label would shift away from its description. */
enum { kFirstCase = __COUNTER__ + 1 };
#define SWITCH_CASE(description, call) \
  case __COUNTER__ - kFirstCase:       \
    return call;

/* Makes the one call that index selects and hands back its status unchanged. The env is a
   parameter of its own so that Run can repeat a case with NULL while the fixture's handles still
   come from the real env. */
static zapi_status RunCase(size_t index, zapi_env e, Fixture* f) {
  /* The table may be expanded with SWITCH_CASE only once: a second expansion would go on counting
     where this one stopped, and its labels would start at CASE_COUNT instead of 0. Each label
     returns at once, so no case falls into the next, and only the selected call is evaluated. */
  switch (index) { NULL_CASES(SWITCH_CASE) }
  /* Reached only when no label matches the index. Run depends on this value to prove that the
     labels end where the descriptions do. */
  return (zapi_status)-1;
}

/* Adds "<description>: <what went wrong>" to the list of failures. */
static void Report(zapi_env env, zapi_value failures, uint32_t* count, const char* description,
                   const char* what, int got) {
  /* snprintf cuts a long message at 159 characters and still terminates it, so an overlong
     description loses its tail but the failure is reported. */
  char text[160];
  snprintf(text, sizeof(text), "%s: %s %d", description, what, got);
  /* count is both the next index and the number of reports so far. Raising it here keeps the array
     free of gaps: the first failure goes to index 0, the second to 1. The text ends with the
     status as a plain number, so a create_object that returned 0 reads "create_object result:
     returned 0". */
  zapi_set_element(env, failures, (*count)++, zt_str(env, text));
}

/* Runs the whole table and returns the messages, so an empty array means that each case was
   refused as expected. Setup, loop and teardown depend on their order: the fixture must exist
   before the first case, and its deferred, context and reference may be released only after the
   last. */
static zapi_value Run(zapi_env env, zapi_callback_info info) {
  Fixture fixture;
  Fixture* f = &fixture;
  f->info = info;
  ZT_OK(env, zapi_create_object(env, &f->object));
  ZT_OK(env, zapi_create_string_utf8(env, "s", ZAPI_AUTO_LENGTH, &f->string));
  ZT_OK(env, zapi_create_double(env, 1, &f->number));
  ZT_OK(env, zapi_create_function(env, "noop", ZAPI_AUTO_LENGTH, Noop, NULL, &f->function));
  ZT_OK(env, zapi_create_bigint_int64(env, 1, &f->bigint));
  /* The payload is static and no finalizer is given, so nothing has to be freed when the external
     goes away. */
  ZT_OK(env, zapi_create_external(env, &int_out, NULL, NULL, &f->external));
  /* Script memory is not touched here, so the data pointer is not asked for. Eight bytes are
     enough for the typed array and DataView cases, which ask for length 1 at offset 0: their range
     is valid, and the null result is the only thing left to refuse. */
  ZT_OK(env, zapi_create_arraybuffer(env, 8, NULL, &f->arraybuffer));
  /* The count of 1 makes this a strong reference, which holds the object until the matching delete
     at the end of this function. */
  ZT_OK(env, zapi_create_reference(env, f->object, 1, &f->ref));
  /* The resource is NULL and the call must still succeed, so that argument is optional; this is
     why the table has no async_init case for it. */
  ZT_OK(env, zapi_async_init(env, NULL, f->string, &f->async_context));
  zapi_value promise;
  /* The promise is needed only because the call insists on both outputs, as two of the cases
     check. From here on, Run owes the deferred a settlement. */
  ZT_OK(env, zapi_create_promise(env, &f->deferred, &promise));
  zapi_value failures;
  /* Created before the escapable scope opens, so its handle belongs to the outer scope and is
     still valid when it is returned after the inner one has closed. */
  ZT_OK(env, zapi_create_array(env, &failures));
  uint32_t count = 0;

  /* Holds the handles made during the loop, among them a new object for each case and the text of
     each report, and lets them go together at the close. Reported texts survive that because the
     failures array refers to them. */
  ZT_OK(env, zapi_open_escapable_handle_scope(env, &f->escapable));
  for (size_t i = 0; i < CASE_COUNT; i++) {
    const char* description = descriptions[i];
    /* Without this reset the record would still hold zapi_invalid_arg from the case before, and a
       function that returned the status without recording it would pass unnoticed. */
    zapi_create_object(env, &value_out); /* the last error is now zapi_ok */
    zapi_status status = RunCase(i, env, f);
    const zapi_extended_error_info* error;
    /* Must come directly after the case, before Report, whose own calls would replace the record. */
    zapi_get_last_error_info(env, &error);
    /* The code is copied out because error points to a record that later calls on this env change. */
    zapi_status recorded = error->error_code;
    if (status != zapi_invalid_arg) Report(env, failures, &count, description, "returned", status);
    /* Compares with the returned status, not with zapi_invalid_arg, so one mistake is not reported
       twice. A call that returns and records 0 gives only the "returned" message; one that returns
       zapi_invalid_arg but records 0 gives only this one. Both appear when the status is wrong and
       the record disagrees with it as well. */
    if (recorded != status) Report(env, failures, &count, description, "recorded", recorded);
    /* The second round keeps the case's own null and takes away the env too, so the function has
       to test env before it can record anything in it. Only the returned status is compared here,
       because without an env there is no record to ask for. */
    status = RunCase(i, NULL, f);
    if (status != zapi_invalid_arg) {
      Report(env, failures, &count, description, "with a null env returned", status);
    }
  }
  /* Comes after the loop because cases up to the last may use the scope, and before the teardown
     so that the inner scope ends first. f->escapable is dead from here on; the RunCase call below
     does not touch it as long as its index matches no label. */
  ZT_OK(env, zapi_close_escapable_handle_scope(env, f->escapable));
  /* The labels and the descriptions line up: one label per description, none past them. */
  if (RunCase(CASE_COUNT, env, f) != (zapi_status)-1) {
    /* CASE_COUNT is the first index past the table: with 200 descriptions the labels should be 0
       to 199, and 200 should match none. Getting anything but -1 means that a label exists there,
       so the numbering has slipped and the messages above may name the wrong cases. */
    Report(env, failures, &count, "the case table", "is misaligned at", (int)CASE_COUNT);
  }

  /* Settles the promise opened during setup. It can succeed only if the null-value resolve and
     reject cases left the deferred alone, so this call also checks them. */
  ZT_OK(env, zapi_resolve_deferred(env, f->deferred, f->number));
  /* Pairs with zapi_async_init above. The context has to live through the loop because the
     open_callback_scope cases pass it as their valid argument. */
  ZT_OK(env, zapi_async_destroy(env, f->async_context));
  /* Gives up the strong hold on the fixture's object; without it the object would stay alive after
     Run has returned. */
  ZT_OK(env, zapi_delete_reference(env, f->ref));
  return failures;
}

/* There is a single function to offer, so it is exported directly and not through a method table.
   Script calls run() and checks that the array it gets is empty. */
static zapi_value Init(zapi_env env, zapi_value exports) {
  zt_export(env, exports, "run", Run);
  return exports;
}

ZAPI_MODULE(zapi_null_args, Init)
