/* Async work, promises, scripts and the event loop. */
#include <pthread.h>
#include <stdlib.h>

#include "zapi_util.h"

/* Runs jobs on the worker pool and reports them to script callbacks, with further functions for
   promises, scripts and the event loop. A method builds a Job with NewJob, sets its flags and only
   then queues it; Execute fills in output on a pool thread, and Complete passes the result to the
   callback and releases the Job. The blocking jobs share one gate, which BlockPool closes and
   OpenPool opens. Promises are separate: their deferreds stay in slots between the call that makes
   one and the call that settles it. */
typedef struct {
  zapi_async_work work;
  zapi_ref callback;
  double input;
  double output;
  bool blocker;      /* waits in execute until release() */
  bool cancel_after; /* cancels itself in complete, once execute has run */
  bool throw_in_complete;
} Job;

/* Guards gate_open, which the script's thread writes and pool threads read. The wait in Execute
   sits in a loop because a condition variable can wake without a signal. */
static pthread_mutex_t gate_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t gate_cond = PTHREAD_COND_INITIALIZER;
static bool gate_open;

static void Execute(zapi_env env, void* data) {
  Job* job = data;
  if (job->blocker) {
    pthread_mutex_lock(&gate_mutex);
    while (!gate_open) pthread_cond_wait(&gate_cond, &gate_mutex);
    pthread_mutex_unlock(&gate_mutex);
  }
  /* Execute uses only the Job and the gate, never env, because it runs off the script's thread. */
  double sum = 0;
  /* An input of 3 gives 1 + 2 + 3 = 6. Blockers have input 0, so the loop is skipped and they
     report 0. */
  for (double i = 1; i <= job->input; i++) sum += i;
  job->output = sum;
}

/* Calls the job's callback with (status, output[, cancel status, engine error code]). */
static void Complete(zapi_env env, zapi_status status, void* data) {
  Job* job = data;
  /* output is copied out here, before the Job is freed. If Execute never ran, it is still the 0
     set by calloc. */
  zapi_value args[4] = {zt_int(env, status), zt_int(env, (int64_t)job->output), NULL, NULL};
  size_t argc = 2;
  if (job->cancel_after) {
    /* Execute has finished by now, so this asks to cancel work that is past the point of
       cancelling; the callback receives the resulting status as its third argument. */
    zapi_status cancelled = zapi_cancel_async_work(env, job->work);
    const zapi_extended_error_info* error;
    zapi_get_last_error_info(env, &error);
    /* Read before the next call overwrites the record. */
    int64_t engine_code = error->engine_error_code;
    args[2] = zt_int(env, cancelled);
    args[3] = zt_int(env, engine_code);
    argc = 4;
  }
  zapi_value fn, undefined = zt_undefined(env);
  /* The function must be fetched before its reference is deleted; the handle in fn then serves the
     call at the end. */
  zapi_get_reference_value(env, job->callback, &fn);
  zapi_delete_reference(env, job->callback);
  zapi_delete_async_work(env, job->work);
  /* Copied because the flag is needed after the Job is gone. Cleanup comes before the throw and
     the callback, so neither path leaves the Job, its reference or its work behind. */
  bool throw_in_complete = job->throw_in_complete;
  free(job);
  if (throw_in_complete) {
    zapi_throw_error(env, "ERR_COMPLETE", "thrown by complete");
    return;
  }
  zapi_call_function(env, undefined, fn, argc, args, NULL);
}

static Job* NewJob(zapi_env env, zapi_value name, double input, zapi_value callback) {
  /* Zeroed memory leaves all three flags false, so callers set only the one they need. */
  Job* job = calloc(1, sizeof(Job));
  job->input = input;
  zapi_create_reference(env, callback, 1, &job->callback);
  /* The Job is the data pointer for both Execute and Complete, and it stores the work handle so
     that Complete can delete it. */
  zapi_create_async_work(env, NULL, name, Execute, Complete, job, &job->work);
  return job;
}

/* work(n, callback): sums 1..n on the pool; callback(status, sum). */
static zapi_value Work(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 2);
  Job* job = NewJob(env, zt_str(env, "zapi-work"), zt_double(env, argv[0]), argv[1]);
  ZT_OK(env, zapi_queue_async_work(env, job->work));
  return NULL;
}

/* blockPool(count, callback): `count` works that wait in execute until openPool(). */
static zapi_value BlockPool(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 2);
  pthread_mutex_lock(&gate_mutex);
  /* Closed before anything is queued; otherwise a gate left open by an earlier openPool() would
     let the new blockers straight through. */
  gate_open = false;
  pthread_mutex_unlock(&gate_mutex);
  int count = (int)zt_double(env, argv[0]);
  for (int i = 0; i < count; i++) {
    Job* job = NewJob(env, zt_str(env, "zapi-blocker"), 0, argv[1]);
    /* Set before queueing, since a pool thread may start Execute as soon as the work is queued. */
    job->blocker = true;
    ZT_OK(env, zapi_queue_async_work(env, job->work));
  }
  return NULL;
}

static zapi_value OpenPool(zapi_env env, zapi_callback_info info) {
  pthread_mutex_lock(&gate_mutex);
  gate_open = true;
  /* Several blockers may be waiting on the gate, and a plain signal could wake just one of them. */
  pthread_cond_broadcast(&gate_cond);
  pthread_mutex_unlock(&gate_mutex);
  return NULL;
}

/* queueAndCancel(n, callback): the status of cancelling the work just queued. */
static zapi_value QueueAndCancel(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 2);
  Job* job = NewJob(env, zt_str(env, "zapi-cancelled"), zt_double(env, argv[0]), argv[1]);
  ZT_OK(env, zapi_queue_async_work(env, job->work));
  /* The outcome depends on whether a pool thread has already taken the work; filling the pool with
     blockers first keeps it waiting. */
  return zt_int(env, zapi_cancel_async_work(env, job->work));
}

/* cancelAfterRun(callback): the work cancels itself once it ran. */
static zapi_value CancelAfterRun(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 1);
  Job* job = NewJob(env, zt_str(env, "zapi-late-cancel"), 3, argv[0]);
  job->cancel_after = true;
  ZT_OK(env, zapi_queue_async_work(env, job->work));
  return NULL;
}

static zapi_value ThrowInComplete(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 1);
  Job* job = NewJob(env, zt_str(env, "zapi-throwing"), 1, argv[0]);
  job->throw_in_complete = true;
  ZT_OK(env, zapi_queue_async_work(env, job->work));
  return NULL;
}

/* createOnly(name): makes a work and deletes it without queueing. */
static zapi_value CreateOnly(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 1);
  zapi_async_work work;
  /* With no Job as data this work must never be queued, because Execute would dereference NULL. */
  ZT_OK(env, zapi_create_async_work(env, NULL, argv[0], Execute, NULL, NULL, &work));
  ZT_OK(env, zapi_delete_async_work(env, work));
  return NULL;
}

/* Deferreds by slot: promise(slot) makes one, settle(slot, value, resolve) settles it. */
static zapi_deferred deferreds[8];

static zapi_value MakePromise(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 1);
  zapi_value promise;
  /* Valid slots are 0 to 7. Reusing a slot overwrites the deferred held there, so settle it first. */
  ZT_OK(env, zapi_create_promise(env, &deferreds[(int)zt_double(env, argv[0])], &promise));
  return promise;
}

static zapi_value Settle(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 3);
  bool resolve;
  ZT_OK(env, zapi_get_value_bool(env, argv[2], &resolve));
  int slot = (int)zt_double(env, argv[0]);
  zapi_status status = resolve ? zapi_resolve_deferred(env, deferreds[slot], argv[1])
                               : zapi_reject_deferred(env, deferreds[slot], argv[1]);
  /* Forgets the handle whichever way it was settled, so the slot doesn't keep a used deferred. */
  deferreds[slot] = NULL;
  return zt_int(env, status);
}

static zapi_value IsPromise(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 1);
  bool answer;
  ZT_OK(env, zapi_is_promise(env, argv[0], &answer));
  return zt_bool(env, answer);
}

static zapi_value RunScript(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 1);
  /* Starts as NULL so that zt_result gets a defined value even when the script fails and no result
     is stored. */
  zapi_value result = NULL;
  zapi_status status = zapi_run_script(env, argv[0], &result);
  return zt_result(env, status, result);
}

static zapi_value HasLoop(zapi_env env, zapi_callback_info info) {
  struct uv_loop_s* loop = NULL;
  ZT_OK(env, zapi_get_uv_event_loop(env, &loop));
  return zt_bool(env, loop != NULL);
}

static zapi_value Init(zapi_env env, zapi_value exports) {
  static const zt_method methods[] = {
      {"work", Work},
      {"blockPool", BlockPool},
      {"openPool", OpenPool},
      {"queueAndCancel", QueueAndCancel},
      {"cancelAfterRun", CancelAfterRun},
      {"throwInComplete", ThrowInComplete},
      {"createOnly", CreateOnly},
      {"promise", MakePromise},
      {"settle", Settle},
      {"isPromise", IsPromise},
      {"runScript", RunScript},
      {"hasLoop", HasLoop},
  };
  ZT_METHODS(env, exports, methods);
  return exports;
}

ZAPI_MODULE(zapi_async, Init)
