/* Wraps, externals, references and finalizers. Finalizers record the tag they were given, so
 * that script can see which ran, and how often. */
#include <stdlib.h>

#include "zapi_util.h"

#define MAX_TAGS 64
static int finalized[MAX_TAGS];
static int finalized_count;

static zapi_ref refs[16];
/* The data of the wraps and finalizers whose reference the addon holds (slots 0 and 1), until
 * a finalizer frees it: deleting the reference first cancels the finalizer, so the delete frees
 * it. */
static void* held_data[2];
static zapi_ref callback_ref; /* the function a finalizer calls */

static int TagArg(zapi_env env, zapi_value value) {
  return (int)zt_double(env, value);
}

static void* TagPointer(int tag) {
  int* p = malloc(sizeof(int));
  *p = tag;
  return p;
}

static void RecordTag(zapi_env env, void* data, void* hint) {
  if (finalized_count < MAX_TAGS) finalized[finalized_count++] = *(int*)data;
  for (int i = 0; i < 2; i++) {
    if (held_data[i] == data) held_data[i] = NULL;
  }
  free(data);
}

/* finalized(): the tags finalized so far, in order. */
static zapi_value Finalized(zapi_env env, zapi_callback_info info) {
  zapi_value list;
  ZT_OK(env, zapi_create_array(env, &list));
  for (int i = 0; i < finalized_count; i++) {
    ZT_OK(env, zapi_set_element(env, list, (uint32_t)i, zt_int(env, finalized[i])));
  }
  return list;
}

/* wrap(object, tag, keepRef): [status]; with keepRef the reference goes to slot 0. */
static zapi_value Wrap(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 3);
  bool keep = false;
  zapi_get_value_bool(env, argv[2], &keep);
  void* native = TagPointer(TagArg(env, argv[1]));
  zapi_status status = zapi_wrap(env, argv[0], native, RecordTag, NULL, keep ? &refs[0] : NULL);
  if (status != zapi_ok) {
    free(native);
  } else if (keep) {
    held_data[0] = native;
  }
  return zt_result(env, status, NULL);
}

/* unwrap(object) and removeWrap(object): [status, tag]. */
static zapi_value Unwrap(zapi_env env, zapi_value object, bool remove) {
  void* native = NULL;
  zapi_status status =
      remove ? zapi_remove_wrap(env, object, &native) : zapi_unwrap(env, object, &native);
  zapi_value result = zt_result(env, status, status == zapi_ok ? zt_int(env, *(int*)native) : NULL);
  if (remove && status == zapi_ok) {
    if (held_data[0] == native) held_data[0] = NULL;
    free(native);
  }
  return result;
}

static zapi_value UnwrapFn(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 1);
  return Unwrap(env, argv[0], false);
}

static zapi_value RemoveWrapFn(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 1);
  return Unwrap(env, argv[0], true);
}

/* external(tag): an External whose finalizer records the tag. */
static zapi_value External(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 1);
  zapi_value result;
  ZT_OK(env, zapi_create_external(env, TagPointer(TagArg(env, argv[0])), RecordTag, NULL, &result));
  return result;
}

/* externalTag(value): [status, tag]. */
static zapi_value ExternalTag(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 1);
  void* data = NULL;
  zapi_status status = zapi_get_value_external(env, argv[0], &data);
  return zt_result(env, status, status == zapi_ok ? zt_int(env, *(int*)data) : NULL);
}

/* addFinalizer(object, tag, keepRef). */
static zapi_value AddFinalizer(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 3);
  bool keep = false;
  zapi_get_value_bool(env, argv[2], &keep);
  void* native = TagPointer(TagArg(env, argv[1]));
  zapi_status status =
      zapi_add_finalizer(env, argv[0], native, RecordTag, NULL, keep ? &refs[1] : NULL);
  if (status != zapi_ok) {
    free(native);
  } else if (keep) {
    held_data[1] = native;
  }
  return zt_result(env, status, NULL);
}

/* ref(op, slot[, value, count]): the reference functions on slot `slot`. */
static zapi_value Ref(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 4);
  char op[16];
  zt_text(env, argv[0], op, sizeof(op));
  int slot = TagArg(env, argv[1]);
  uint32_t count = 0;
  zapi_value value = NULL;
  zapi_status status;
  if (strcmp(op, "create") == 0) {
    status = zapi_create_reference(env, argv[2], (uint32_t)zt_double(env, argv[3]), &refs[slot]);
  } else if (strcmp(op, "value") == 0) {
    status = zapi_get_reference_value(env, refs[slot], &value);
    if (status == zapi_ok && value == NULL) value = zt_str(env, "collected");
  } else if (strcmp(op, "ref") == 0) {
    status = zapi_reference_ref(env, refs[slot], &count);
    value = zt_int(env, count);
  } else if (strcmp(op, "unref") == 0) {
    status = zapi_reference_unref(env, refs[slot], &count);
    value = zt_int(env, count);
  } else {
    status = zapi_delete_reference(env, refs[slot]);
    refs[slot] = NULL;
    if (slot < 2) {
      free(held_data[slot]);
      held_data[slot] = NULL;
    }
  }
  return zt_result(env, status, value);
}

/* A finalizer that calls script: the function held in callback_ref, with the tag. */
static void CallScript(zapi_env env, void* data, void* hint) {
  zapi_value fn, undefined;
  int tag = *(int*)data;
  free(data);
  if (zapi_get_reference_value(env, callback_ref, &fn) != zapi_ok || fn == NULL) return;
  zapi_get_undefined(env, &undefined);
  zapi_value arg = zt_int(env, tag);
  zapi_call_function(env, undefined, fn, 1, &arg, NULL);
}

/* A finalizer that throws: the error is an uncaught exception. */
static void Throw(zapi_env env, void* data, void* hint) {
  free(data);
  zapi_throw_error(env, "ERR_FINALIZER", "thrown by a finalizer");
}

/* finalizerCalling(object, tag, fn) and throwingFinalizer(object). */
static zapi_value FinalizerCalling(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 3);
  if (callback_ref == NULL) ZT_OK(env, zapi_create_reference(env, argv[2], 1, &callback_ref));
  ZT_OK(env,
        zapi_add_finalizer(env, argv[0], TagPointer(TagArg(env, argv[1])), CallScript, NULL, NULL));
  return NULL;
}

static zapi_value ThrowingFinalizer(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 1);
  ZT_OK(env, zapi_add_finalizer(env, argv[0], TagPointer(0), Throw, NULL, NULL));
  return NULL;
}

static zapi_value AdjustMemory(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 1);
  int64_t total = 0;
  ZT_OK(env, zapi_adjust_external_memory(env, (int64_t)zt_double(env, argv[0]), &total));
  return zt_int(env, total);
}

/* The Box class: new Box(tag) wraps the tag, box.tag() unwraps it. */
static zapi_value BoxNew(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 1);
  ZT_OK(env, zapi_wrap(env, self, TagPointer(TagArg(env, argv[0])), RecordTag, NULL, NULL));
  return NULL;
}

static zapi_value BoxTag(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 0);
  void* native;
  ZT_OK(env, zapi_unwrap(env, self, &native));
  return zt_int(env, *(int*)native);
}

static zapi_value DefineBox(zapi_env env, zapi_callback_info info) {
  const zapi_property_descriptor tag = {"tag", NULL, BoxTag, NULL, NULL, NULL, zapi_default, NULL};
  zapi_value cls;
  ZT_OK(env, zapi_define_class(env, "Box", ZAPI_AUTO_LENGTH, BoxNew, NULL, 1, &tag, &cls));
  return cls;
}

static zapi_value Init(zapi_env env, zapi_value exports) {
  static const zt_method methods[] = {
      {"finalized", Finalized},
      {"wrap", Wrap},
      {"unwrap", UnwrapFn},
      {"removeWrap", RemoveWrapFn},
      {"external", External},
      {"externalTag", ExternalTag},
      {"addFinalizer", AddFinalizer},
      {"ref", Ref},
      {"finalizerCalling", FinalizerCalling},
      {"throwingFinalizer", ThrowingFinalizer},
      {"adjustMemory", AdjustMemory},
      {"defineBox", DefineBox},
  };
  ZT_METHODS(env, exports, methods);
  return exports;
}

ZAPI_MODULE(zapi_references, Init)
