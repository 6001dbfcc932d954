/* The Z-API side of the benchmark: add(a, b), and a Counter class whose inc() unwraps its
 * native state on every call. */
#include <stdlib.h>

#include "zelk_api.h"

static zapi_value Add(zapi_env env, zapi_callback_info info) {
  size_t argc = 2;
  zapi_value argv[2];
  double a, b;
  zapi_value result;
  /* The chain stops at the first call that fails, so argv is read only after it is filled and a +
     b is computed only once both doubles are set. */
  if (zapi_get_cb_info(env, info, &argc, argv, NULL, NULL) != zapi_ok ||
      zapi_get_value_double(env, argv[0], &a) != zapi_ok ||
      zapi_get_value_double(env, argv[1], &b) != zapi_ok ||
      zapi_create_double(env, a + b, &result) != zapi_ok) {
    return NULL;
  }
  return result;
}

typedef struct {
  double count;
} Counter;

/* Passed to zapi_wrap as the finalizer; data is the block CounterNew got from calloc, hence the
   plain free. */
static void FreeCounter(zapi_env env, void* data, void* hint) {
  free(data);
}

static zapi_value CounterNew(zapi_env env, zapi_callback_info info) {
  zapi_value self;
  if (zapi_get_cb_info(env, info, NULL, NULL, &self, NULL) != zapi_ok) return NULL;
  Counter* counter = calloc(1, sizeof(Counter));
  /* A failed wrap leaves the counter with no owner, so it is freed here. */
  if (zapi_wrap(env, self, counter, FreeCounter, NULL, NULL) != zapi_ok) free(counter);
  return NULL;
}

static zapi_value CounterInc(zapi_env env, zapi_callback_info info) {
  zapi_value self, result;
  Counter* counter;
  if (zapi_get_cb_info(env, info, NULL, NULL, &self, NULL) != zapi_ok ||
      zapi_unwrap(env, self, (void**)&counter) != zapi_ok ||
      zapi_create_double(env, ++counter->count, &result) != zapi_ok) {
    return NULL;
  }
  return result;
}

static zapi_value Init(zapi_env env, zapi_value exports) {
  zapi_value add, counter;
  zapi_property_descriptor inc = {"inc", NULL, CounterInc, NULL, NULL, NULL, zapi_default, NULL};
  zapi_create_function(env, "add", ZAPI_AUTO_LENGTH, Add, NULL, &add);
  zapi_set_named_property(env, exports, "add", add);
  /* The 1 counts the descriptors at &inc; another method needs an array and a higher count. */
  zapi_define_class(env, "Counter", ZAPI_AUTO_LENGTH, CounterNew, NULL, 1, &inc, &counter);
  zapi_set_named_property(env, exports, "Counter", counter);
  return exports;
}

ZAPI_MODULE(bench_zapi_addon, Init)
