// StatWatcher: libuv's polling stat watcher, reporting to script through `onchange`.
#include "fs/stat_watcher.h"

#include "core/async_wrap-inl.h"
#include "core/env-inl.h"
#include "core/memory_tracker.h"
#include "core/req_wrap-inl.h"
#include "core/util.h"
#include "fs/fs_req.h"

namespace zelk {

using v8::Context;
using v8::FunctionCallbackInfo;
using v8::FunctionTemplate;
using v8::HandleScope;
using v8::Integer;
using v8::Local;
using v8::Object;
using v8::String;
using v8::Value;

// The base class receives the address of `watcher_` while that member is still uninitialised;
// `uv_fs_poll_init` in the body makes it a usable handle.
StatWatcher::StatWatcher(Environment* env, Local<Object> wrap, bool use_bigint)
    : HandleWrap(env, wrap, reinterpret_cast<uv_handle_t*>(&watcher_),
                 AsyncWrap::PROVIDER_STATWATCHER),
      use_bigint_(use_bigint) {
  CHECK_EQ(0, uv_fs_poll_init(env->event_loop(), &watcher_));
}

void StatWatcher::MemoryInfo(MemoryTracker* tracker) const {
  tracker->TrackOwnSize(this);
}

void StatWatcher::New(const FunctionCallbackInfo<Value>& args) {
  CHECK(args.IsConstructCall());
  // Only a literal `true` selects BigInt stats; a missing or merely truthy argument selects the
  // plain number array.
  new StatWatcher(Environment::GetCurrent(args), args.This(), args[0]->IsTrue());
}

// start(path, interval): undefined once polling, else the negative libuv code. A watcher
// whose start failed stays inactive and may be started again.
void StatWatcher::Start(const FunctionCallbackInfo<Value>& args) {
  CHECK_EQ(args.Length(), 2);
  StatWatcher* wrap;
  ASSIGN_OR_RETURN_UNWRAP(&wrap, args.Holder());
  // libuv returns 0 for a start on an active handle and keeps the old path and interval, so a
  // second start would be lost silently.
  CHECK(!uv_is_active(wrap->GetHandle()));
  Utf8Value path(args.GetIsolate(), args[0]);
  CHECK_NOT_NULL(*path);
  CHECK(args[1]->IsUint32());
  const uint32_t interval = args[1].As<v8::Uint32>()->Value();
  // libuv copies the path, so `path` may go out of scope on return. The interval is in
  // milliseconds.
  const int err = uv_fs_poll_start(&wrap->watcher_, Callback, *path, interval);
  if (err != 0) args.GetReturnValue().Set(err);
}

void StatWatcher::Callback(uv_fs_poll_t* handle, int status, const uv_stat_t* prev,
                           const uv_stat_t* curr) {
  StatWatcher* wrap = ContainerOf(&StatWatcher::watcher_, handle);
  Environment* env = wrap->env();
  // libuv calls in from the event loop, with no handle scope or context entered.
  HandleScope handle_scope(env->isolate());
  Context::Scope context_scope(env->context());
  Local<Value> stats;
  // Both records share one environment-wide array: current fields start at 0, previous ones at
  // `kFsStatsFieldsLength`. Script must read them before another fill overwrites them.
  if (wrap->use_bigint_) {
    stats = fs::FillStatsArray(env->fs_stats_field_bigint_array(), curr);
    fs::FillStatsArray(env->fs_stats_field_bigint_array(), prev, fs::kFsStatsFieldsLength);
  } else {
    stats = fs::FillStatsArray(env->fs_stats_field_array(), curr);
    fs::FillStatsArray(env->fs_stats_field_array(), prev, fs::kFsStatsFieldsLength);
  }
  // When the stat fails, `status` is the negative libuv code and `curr` is a zeroed record.
  Local<Value> argv[] = {Integer::New(env->isolate(), status), stats};
  wrap->MakeCallback(Local<v8::Name>(env->onchange_string()), 2, argv).IsEmpty();
}

void StatWatcher::Initialize(Environment* env, Local<Object> target) {
  Local<Context> context = env->context();
  Local<FunctionTemplate> t = env->NewFunctionTemplate(New);
  Local<String> name = Latin1Internalized(env->isolate(), "StatWatcher");
  // The internal field holds the native pointer that `Start` unwraps.
  t->InstanceTemplate()->SetInternalFieldCount(1);
  t->SetClassName(name);
  AsyncWrap::AddWrapMethods(env, t);
  HandleWrap::AddWrapMethods(env, t);
  env->SetProtoMethod(t, "start", Start);
  target->Set(context, name, t->GetFunction(context).ToLocalChecked()).Check();
}

}  // namespace zelk
