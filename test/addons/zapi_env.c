/* The environment's own functions: its identity, the last-error record, the pending-exception
 * rule, fatal reports, versions and cleanup hooks. Its initialiser returns null, which leaves
 * module.exports as it is. */
#include <stdlib.h>

#include "zapi_util.h"

static zapi_status recorded[2];

/* The env's address as a BigInt, to compare the envs of two addons. */
static zapi_value EnvId(zapi_env env, zapi_callback_info info) {
  zapi_value id;
  ZT_OK(env, zapi_create_bigint_uint64(env, (uint64_t)(uintptr_t)env, &id));
  return id;
}

/* lastError(kind): the record after a failing call, a successful one, or a refused one. */
static zapi_value LastError(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 1);
  char kind[32];
  zt_text(env, argv[0], kind, sizeof(kind));
  if (strcmp(kind, "bigint-of-number") == 0) {
    int64_t value;
    bool lossless;
    zapi_get_value_bigint_int64(env, zt_int(env, 1), &value, &lossless);
  } else if (strcmp(kind, "success") == 0) {
    zapi_value ignored;
    zapi_get_value_bigint_int64(env, zt_int(env, 1), NULL, NULL);
    zapi_create_object(env, &ignored);
  } else if (strcmp(kind, "null-result") == 0) {
    zapi_status status = zapi_get_last_error_info(env, NULL);
    zapi_value record = zt_last_error(env);
    zapi_set_named_property(env, record, "returned", zt_int(env, status));
    return record;
  }
  return zt_last_error(env);
}

/* Throws, then tries a light and a full call; the statuses wait in `recorded`. */
static zapi_value ThrowThenCall(zapi_env env, zapi_callback_info info) {
  zapi_value object;
  zapi_throw_error(env, "ERR_FIRST", "thrown first");
  recorded[0] = zapi_create_object(env, &object);
  recorded[1] = zapi_set_named_property(env, object, "x", zt_int(env, 1));
  return NULL;
}

static zapi_value Recorded(zapi_env env, zapi_callback_info info) {
  zapi_value list;
  ZT_OK(env, zapi_create_array(env, &list));
  for (uint32_t i = 0; i < 2; i++)
    ZT_OK(env, zapi_set_element(env, list, i, zt_int(env, recorded[i])));
  return list;
}

static zapi_value Versions(zapi_env env, zapi_callback_info info) {
  uint32_t version;
  const zapi_zelk_version* zelk;
  ZT_OK(env, zapi_get_version(env, &version));
  ZT_OK(env, zapi_get_zelk_version(env, &zelk));
  char text[64];
  snprintf(text, sizeof(text), "%u %u.%u.%u %s", version, zelk->major, zelk->minor, zelk->patch,
           zelk->release);
  return zt_str(env, text);
}

static zapi_value FatalException(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 1);
  return zt_int(env, zapi_fatal_exception(env, argv[0]));
}

/* fatalError(): location "loc" up to its zero, message the first 4 bytes of "boom!!". */
static zapi_value FatalError(zapi_env env, zapi_callback_info info) {
  zapi_fatal_error("loc", ZAPI_AUTO_LENGTH, "boom!!", 4);
}

static void PrintHook(void* arg) {
  printf("cleanup %s\n", (const char*)arg);
  fflush(stdout);
}

/* addCleanupHook(text) and removeCleanupHook(text): hooks that print text at teardown. */
static char* hook_texts[8];

static zapi_value CleanupHook(zapi_env env, zapi_callback_info info, bool add) {
  ZT_ARGS(env, info, 1);
  char text[32];
  zt_text(env, argv[0], text, sizeof(text));
  for (int i = 0; i < 8; i++) {
    if (add && hook_texts[i] == NULL) {
      hook_texts[i] = strdup(text);
      ZT_OK(env, zapi_add_env_cleanup_hook(env, PrintHook, hook_texts[i]));
      return NULL;
    }
    if (!add && hook_texts[i] != NULL && strcmp(hook_texts[i], text) == 0) {
      ZT_OK(env, zapi_remove_env_cleanup_hook(env, PrintHook, hook_texts[i]));
      return NULL;
    }
  }
  return NULL;
}

static zapi_value AddCleanupHook(zapi_env env, zapi_callback_info info) {
  return CleanupHook(env, info, true);
}

static zapi_value RemoveCleanupHook(zapi_env env, zapi_callback_info info) {
  return CleanupHook(env, info, false);
}

static void PrintFinalizer(zapi_env env, void* data, void* hint) {
  printf("finalized %s\n", (const char*)data);
  fflush(stdout);
  free(data);
}

/* wrapPrinting(object, text): a wrap whose finalizer prints text. */
static zapi_value WrapPrinting(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 2);
  char text[32];
  zt_text(env, argv[1], text, sizeof(text));
  char* data = strdup(text);
  if (zapi_wrap(env, argv[0], data, PrintFinalizer, NULL, NULL) != zapi_ok) free(data);
  return NULL;
}

static zapi_value Init(zapi_env env, zapi_value exports) {
  static const zt_method methods[] = {
      {"envId", EnvId},
      {"lastError", LastError},
      {"throwThenCall", ThrowThenCall},
      {"recorded", Recorded},
      {"versions", Versions},
      {"fatalException", FatalException},
      {"fatalError", FatalError},
      {"addCleanupHook", AddCleanupHook},
      {"removeCleanupHook", RemoveCleanupHook},
      {"wrapPrinting", WrapPrinting},
  };
  ZT_METHODS(env, exports, methods);
  return NULL;
}

ZAPI_MODULE(zapi_env, Init)
