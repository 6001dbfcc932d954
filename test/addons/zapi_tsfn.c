/* Thread-safe functions fed from the main thread and from native threads. Items are numbers;
 * the marshaller calls the script function with each, and the finalizer calls it with
 * "finalized". Items dropped at closing are counted (leftovers()). */
#define _GNU_SOURCE
#include <pthread.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <time.h>

#include "zapi_util.h"

#define MAX_THREADS 8

typedef struct Context Context;

typedef struct {
  Context* context;
  int index;
} Producer;

struct Context {
  zapi_threadsafe_function tsfn;
  zapi_ref fn;
  int per_thread;
  int thread_count;
  pthread_t threads[MAX_THREADS];
  Producer producers[MAX_THREADS];
  zapi_status final_status[MAX_THREADS];
  atomic_int attempts;
  bool print_at_finalize;
};

static atomic_int leftover_total;
static zapi_threadsafe_function kept;

static void CallJs(zapi_env env, zapi_value js_callback, void* context, void* data) {
  if (env == NULL) {
    atomic_fetch_add(&leftover_total, 1);
    return;
  }
  zapi_value arg = zt_int(env, (int64_t)(intptr_t)data), undefined = zt_undefined(env);
  zapi_call_function(env, undefined, js_callback, 1, &arg, NULL);
}

static void Finalize(zapi_env env, void* data, void* hint) {
  Context* context = hint;
  for (int i = 0; i < context->thread_count; i++) pthread_join(context->threads[i], NULL);
  if (context->print_at_finalize) {
    printf("tsfn finalized\n");
    fflush(stdout);
  }
  if (context->fn != NULL) {
    zapi_value fn, undefined = zt_undefined(env);
    zapi_value arg = zt_str(env, "finalized");
    if (zapi_get_reference_value(env, context->fn, &fn) == zapi_ok && fn != NULL) {
      zapi_call_function(env, undefined, fn, 1, &arg, NULL);
    }
    zapi_delete_reference(env, context->fn);
  }
  free(context);
}

/* A thread-safe function over `fn` with a context of its own. */
static zapi_status Create(zapi_env env, zapi_value fn, size_t max_queue, size_t threads,
                          zapi_threadsafe_function_call_js call_js, Context** out) {
  Context* context = calloc(1, sizeof(Context));
  zapi_create_reference(env, fn, 1, &context->fn);
  zapi_status status =
      zapi_create_threadsafe_function(env, fn, NULL, zt_str(env, "zapi-tsfn"), max_queue, threads,
                                      NULL, Finalize, context, call_js, &context->tsfn);
  if (status != zapi_ok) {
    zapi_delete_reference(env, context->fn);
    free(context);
    context = NULL;
  }
  *out = context;
  return status;
}

static zapi_value Statuses(zapi_env env, const zapi_status* statuses, int count) {
  zapi_value list;
  zapi_create_array(env, &list);
  for (int i = 0; i < count; i++)
    zapi_set_element(env, list, (uint32_t)i, zt_int(env, statuses[i]));
  return list;
}

/* queueFull(fn): with room for one item, a second non-blocking call is refused. */
static zapi_value QueueFull(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 1);
  Context* context;
  ZT_OK(env, Create(env, argv[0], 1, 1, CallJs, &context));
  zapi_status s[3];
  s[0] = zapi_call_threadsafe_function(context->tsfn, (void*)1, zapi_tsfn_nonblocking);
  s[1] = zapi_call_threadsafe_function(context->tsfn, (void*)2, zapi_tsfn_nonblocking);
  s[2] = zapi_release_threadsafe_function(context->tsfn, zapi_tsfn_release);
  return Statuses(env, s, 3);
}

/* unbounded(fn, n): an unbounded queue takes every non-blocking call; all are delivered
 * after the last release. */
static zapi_value Unbounded(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 2);
  Context* context;
  ZT_OK(env, Create(env, argv[0], 0, 1, CallJs, &context));
  int n = (int)zt_double(env, argv[1]);
  int refused = 0;
  for (int i = 0; i < n; i++) {
    if (zapi_call_threadsafe_function(context->tsfn, (void*)(intptr_t)i, zapi_tsfn_nonblocking) !=
        zapi_ok) {
      refused++;
    }
  }
  ZT_OK(env, zapi_release_threadsafe_function(context->tsfn, zapi_tsfn_release));
  return zt_int(env, refused);
}

/* defaultMarshaller(fn, n): without call_js the function is called with no arguments. */
static zapi_value DefaultMarshaller(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 2);
  Context* context;
  ZT_OK(env, Create(env, argv[0], 0, 1, NULL, &context));
  int n = (int)zt_double(env, argv[1]);
  for (int i = 0; i < n; i++) {
    ZT_OK(env, zapi_call_threadsafe_function(context->tsfn, NULL, zapi_tsfn_blocking));
  }
  ZT_OK(env, zapi_release_threadsafe_function(context->tsfn, zapi_tsfn_release));
  return NULL;
}

static zapi_value ZeroThreads(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 1);
  Context* context;
  return zt_int(env, Create(env, argv[0], 0, 0, CallJs, &context));
}

/* releaseTwice(fn): releasing more often than held is refused. */
static zapi_value ReleaseTwice(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 1);
  Context* context;
  ZT_OK(env, Create(env, argv[0], 0, 1, CallJs, &context));
  zapi_status s[2];
  s[0] = zapi_release_threadsafe_function(context->tsfn, zapi_tsfn_release);
  s[1] = zapi_release_threadsafe_function(context->tsfn, zapi_tsfn_release);
  return Statuses(env, s, 2);
}

/* A producer: blocking calls until its items are sent or the function closes. */
static void* Produce(void* arg) {
  Context* context = ((Producer*)arg)->context;
  const int index = ((Producer*)arg)->index;
  zapi_status status = zapi_ok;
  for (int k = 0; context->per_thread < 0 || k < context->per_thread; k++) {
    atomic_fetch_add(&context->attempts, 1);
    status = zapi_call_threadsafe_function(context->tsfn, (void*)(intptr_t)(index * 1000 + k),
                                           zapi_tsfn_blocking);
    if (status != zapi_ok) break;
  }
  context->final_status[index] = status;
  if (status == zapi_ok) zapi_release_threadsafe_function(context->tsfn, zapi_tsfn_release);
  return NULL;
}

static void StartThreads(Context* context, int count) {
  context->thread_count = count;
  for (int i = 0; i < count; i++) {
    context->producers[i].context = context;
    context->producers[i].index = i;
    pthread_create(&context->threads[i], NULL, Produce, &context->producers[i]);
  }
}

/* producers(fn, threads, perThread, maxQueue): native threads feed the function; the
 * finalizer joins them. */
static zapi_value Producers(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 4);
  int threads = (int)zt_double(env, argv[1]);
  Context* context;
  ZT_OK(env, Create(env, argv[0], (size_t)zt_double(env, argv[3]), (size_t)threads + 1, CallJs,
                    &context));
  context->per_thread = (int)zt_double(env, argv[2]);
  StartThreads(context, threads);
  ZT_OK(env, zapi_release_threadsafe_function(context->tsfn, zapi_tsfn_release));
  return NULL;
}

/* abortBlocked(fn): four threads block on a full queue of one while the loop cannot run;
 * the main thread aborts, and every producer must wake with zapi_closing. Returns the
 * statuses of: the abort, a call and an acquire after it, then each producer's last call. */
static zapi_value AbortBlocked(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 1);
  Context* context;
  /* Four producers, and two holds of the main thread's: one aborts, one calls afterwards. */
  ZT_OK(env, Create(env, argv[0], 1, 6, CallJs, &context));
  context->per_thread = -1;
  context->thread_count = 4;
  StartThreads(context, 4);
  /* Each producer has begun a call; the first filled the queue, the rest wait. */
  for (int i = 0; i < 2000 && atomic_load(&context->attempts) < 4; i++) {
    struct timespec pause = {0, 1000000};
    nanosleep(&pause, NULL);
  }
  struct timespec settle = {0, 20000000};
  nanosleep(&settle, NULL);
  zapi_status s[3 + 4];
  s[0] = zapi_release_threadsafe_function(context->tsfn, zapi_tsfn_abort);
  s[1] = zapi_call_threadsafe_function(context->tsfn, (void*)9999, zapi_tsfn_nonblocking);
  s[2] = zapi_acquire_threadsafe_function(context->tsfn);
  /* Joined here, within a bound: a producer that missed the wake-up still waits, and its
   * status reads -1. Such a thread is left for the finalizer to join. */
  struct timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += 10;
  int joined = 0;
  for (int i = 0; i < 4; i++) {
    if (pthread_timedjoin_np(context->threads[i], NULL, &deadline) == 0) {
      s[3 + i] = context->final_status[i];
      joined++;
    } else {
      s[3 + i] = (zapi_status)-1;
    }
  }
  if (joined == 4) context->thread_count = 0;
  return Statuses(env, s, 7);
}

static zapi_value Leftovers(zapi_env env, zapi_callback_info info) {
  return zt_int(env, atomic_load(&leftover_total));
}

/* keep(fn, print): a function held until releaseKept(); print says "tsfn finalized" when
 * it goes. */
static zapi_value Keep(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 2);
  Context* context;
  ZT_OK(env, Create(env, argv[0], 0, 1, CallJs, &context));
  zapi_get_value_bool(env, argv[1], &context->print_at_finalize);
  kept = context->tsfn;
  return NULL;
}

static zapi_value KeptCall(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 1);
  return zt_int(env, zapi_call_threadsafe_function(kept, (void*)(intptr_t)zt_double(env, argv[0]),
                                                   zapi_tsfn_nonblocking));
}

static zapi_value ReleaseKept(zapi_env env, zapi_callback_info info) {
  return zt_int(env, zapi_release_threadsafe_function(kept, zapi_tsfn_release));
}

static zapi_value UnrefKept(zapi_env env, zapi_callback_info info) {
  ZT_OK(env, zapi_unref_threadsafe_function(env, kept));
  return NULL;
}

static zapi_value RefKept(zapi_env env, zapi_callback_info info) {
  ZT_OK(env, zapi_ref_threadsafe_function(env, kept));
  return NULL;
}

static zapi_value KeptContext(zapi_env env, zapi_callback_info info) {
  void* context = NULL;
  ZT_OK(env, zapi_get_threadsafe_function_context(kept, &context));
  return zt_bool(env, context != NULL && ((Context*)context)->tsfn == kept);
}

static zapi_value Init(zapi_env env, zapi_value exports) {
  static const zt_method methods[] = {
      {"queueFull", QueueFull},
      {"unbounded", Unbounded},
      {"defaultMarshaller", DefaultMarshaller},
      {"zeroThreads", ZeroThreads},
      {"releaseTwice", ReleaseTwice},
      {"producers", Producers},
      {"abortBlocked", AbortBlocked},
      {"leftovers", Leftovers},
      {"keep", Keep},
      {"keptCall", KeptCall},
      {"releaseKept", ReleaseKept},
      {"unrefKept", UnrefKept},
      {"refKept", RefKept},
      {"keptContext", KeptContext},
  };
  ZT_METHODS(env, exports, methods);
  return exports;
}

ZAPI_MODULE(zapi_tsfn, Init)
