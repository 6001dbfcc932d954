// The process_wrap binding: Process, a handle that starts one child process on the loop,
// signals it, and reports its end through `onexit(exitCode, signalCode)`. The script side
// has validated and normalised the options before they reach spawn().
//
// The handle is a SIGCHLD watcher, active from the spawn until the child's end is seen: it
// keeps the loop alive while the child runs, as libuv's process handle would, for a child
// started without a fork (process/launch.h).
#include <csignal>
#include <vector>

#include "binding/binding.h"
#include "core/async_wrap-inl.h"
#include "core/env-inl.h"
#include "core/handle_wrap.h"
#include "core/memory_tracker.h"
#include "core/util.h"
#include "errors/errors.h"
#include "net/pipe_wrap.h"
#include "net/tcp_wrap.h"
#include "net/tty_wrap.h"
#include "process/launch.h"
#include "process/spawn_strings.h"

namespace zelk {
namespace {

using v8::Array;
using v8::Context;
using v8::Function;
using v8::FunctionCallbackInfo;
using v8::FunctionTemplate;
using v8::HandleScope;
using v8::Int32;
using v8::Integer;
using v8::Local;
using v8::Maybe;
using v8::Number;
using v8::Object;
using v8::String;
using v8::Value;

class ProcessWrap : public HandleWrap {
 public:
  static void Initialize(Local<Object> target, Local<Value> unused, Local<Context> context,
                         void* priv);

  void MemoryInfo(MemoryTracker* tracker) const override {
    tracker->TrackThis(this, sizeof(*this));
  }
  std::string MemoryInfoName() const override { return "ProcessWrap"; }

 private:
  ProcessWrap(Environment* env, Local<Object> object)
      : HandleWrap(env, object, reinterpret_cast<uv_handle_t*>(&child_watcher_),
                   AsyncWrap::PROVIDER_PROCESSWRAP) {
    // The libuv handle exists only once spawn() has run.
    MarkAsUninitialized();
  }

  static void New(const FunctionCallbackInfo<Value>& args);
  static void Spawn(const FunctionCallbackInfo<Value>& args);
  static void Kill(const FunctionCallbackInfo<Value>& args);
  static void OnChildSignal(uv_signal_t* handle, int signum);
  void OnExit(int64_t exit_status, int term_signal);

  uv_signal_t child_watcher_;
  // The running child; 0 before it started and once its end has been seen, when there is no
  // process of ours to signal or wait for (pid 0 would mean our own process group).
  pid_t pid_ = 0;
};

// What spawn() hands libuv: the texts and containers its options point at.
struct SpawnRequest {
  uv_process_options_t options{};
  std::string file;
  std::string cwd;
  SpawnStringVector args;
  SpawnStringVector env;
  std::vector<uv_stdio_container_t> stdio;
};

Local<Value> GetProperty(Environment* env, Local<Object> object, Local<String> name) {
  return object->Get(env->context(), name).FromMaybe(Local<Value>());
}

// The libuv stream of a TCP, TTY or Pipe object, recognised in that order; null for others.
uv_stream_t* StreamOfHandle(Environment* env, Local<Value> handle) {
  if (!handle->IsObject()) return nullptr;
  Local<Object> object = handle.As<Object>();
  if (!env->tcp_constructor_template().IsEmpty() &&
      env->tcp_constructor_template()->HasInstance(object)) {
    TCPWrap* wrap = BaseObject::FromJSObject<TCPWrap>(object);
    return wrap == nullptr ? nullptr : reinterpret_cast<uv_stream_t*>(wrap->UVHandle());
  }
  if (!env->tty_constructor_template().IsEmpty() &&
      env->tty_constructor_template()->HasInstance(object)) {
    TTYWrap* wrap = BaseObject::FromJSObject<TTYWrap>(object);
    return wrap == nullptr ? nullptr : reinterpret_cast<uv_stream_t*>(wrap->UVHandle());
  }
  if (!env->pipe_constructor_template().IsEmpty() &&
      env->pipe_constructor_template()->HasInstance(object)) {
    PipeWrap* wrap = BaseObject::FromJSObject<PipeWrap>(object);
    return wrap == nullptr ? nullptr : reinterpret_cast<uv_stream_t*>(wrap->UVHandle());
  }
  return nullptr;
}

// One stdio descriptor ({type, handle | fd}) as a libuv container: 0, UV_EINVAL for a handle
// of no stream class, or -1 when reading the descriptor threw.
int ParseStdioEntry(Environment* env, Local<Object> entry, uv_stdio_container_t* container) {
  Local<Context> context = env->context();
  Local<Value> type_value = GetProperty(env, entry, env->type_string());
  if (type_value.IsEmpty()) return -1;
  Utf8Value type(env->isolate(), type_value);
  if (strcmp(*type, "ignore") == 0) {
    container->flags = UV_IGNORE;
    return 0;
  }
  if (strcmp(*type, "pipe") == 0 || strcmp(*type, "wrap") == 0) {
    Local<Value> handle = GetProperty(env, entry, env->handle_string());
    if (handle.IsEmpty()) return -1;
    uv_stream_t* stream = nullptr;
    if (strcmp(*type, "pipe") == 0) {
      CHECK(!env->pipe_constructor_template().IsEmpty() &&
            env->pipe_constructor_template()->HasInstance(handle));
      stream = StreamOfHandle(env, handle);
      container->flags =
          static_cast<uv_stdio_flags>(UV_CREATE_PIPE | UV_READABLE_PIPE | UV_WRITABLE_PIPE);
    } else {
      stream = StreamOfHandle(env, handle);
      container->flags = UV_INHERIT_STREAM;
    }
    if (stream == nullptr) return UV_EINVAL;
    container->data.stream = stream;
    return 0;
  }
  Local<Value> fd_value = GetProperty(env, entry, env->fd_string());
  int fd;
  if (fd_value.IsEmpty() || !fd_value->Int32Value(context).To(&fd)) return -1;
  container->flags = UV_INHERIT_FD;
  container->data.fd = fd;
  return 0;
}

// Reads the options object into `request`: 0, a negative libuv code, or -1 when script threw.
int ParseSpawnOptions(Environment* env, Local<Object> js_options, SpawnRequest* request) {
  Local<Context> context = env->context();
  uv_process_options_t* options = &request->options;

  Local<Value> uid = GetProperty(env, js_options, env->uid_string());
  if (uid.IsEmpty()) return -1;
  if (!uid->IsUndefined() && !uid->IsNull()) {
    CHECK(uid->IsInt32());
    options->flags |= UV_PROCESS_SETUID;
    options->uid = static_cast<uv_uid_t>(uid.As<Int32>()->Value());
  }
  Local<Value> gid = GetProperty(env, js_options, env->gid_string());
  if (gid.IsEmpty()) return -1;
  if (!gid->IsUndefined() && !gid->IsNull()) {
    CHECK(gid->IsInt32());
    options->flags |= UV_PROCESS_SETGID;
    options->gid = static_cast<uv_gid_t>(gid.As<Int32>()->Value());
  }

  Local<Value> file = GetProperty(env, js_options, env->file_string());
  if (file.IsEmpty()) return -1;
  CHECK(file->IsString());
  request->file = Utf8Value(env->isolate(), file).ToString();
  options->file = request->file.c_str();

  Local<Value> args = GetProperty(env, js_options, env->args_string());
  if (args.IsEmpty()) return -1;
  if (args->IsArray()) {
    if (request->args.Assign(context, args.As<Array>()).IsNothing()) return -1;
    options->args = request->args.get();
  }

  Local<Value> cwd = GetProperty(env, js_options, env->cwd_string());
  if (cwd.IsEmpty()) return -1;
  if (cwd->IsString() && cwd.As<String>()->Length() > 0) {
    request->cwd = Utf8Value(env->isolate(), cwd).ToString();
    options->cwd = request->cwd.c_str();
  }

  Local<Value> env_pairs = GetProperty(env, js_options, env->env_pairs_string());
  if (env_pairs.IsEmpty()) return -1;
  if (env_pairs->IsArray()) {
    if (request->env.Assign(context, env_pairs.As<Array>()).IsNothing()) return -1;
    options->env = request->env.get();
  }

  Local<Value> stdio_value = GetProperty(env, js_options, env->stdio_string());
  if (stdio_value.IsEmpty()) return -1;
  if (stdio_value->IsArray()) {
    Local<Array> stdio = stdio_value.As<Array>();
    request->stdio.assign(stdio->Length(), uv_stdio_container_t{});
    for (uint32_t i = 0; i < stdio->Length(); i++) {
      Local<Value> entry;
      if (!stdio->Get(context, i).ToLocal(&entry)) return -1;
      CHECK(entry->IsObject());
      const int err = ParseStdioEntry(env, entry.As<Object>(), &request->stdio[i]);
      if (err != 0) return err;
    }
    options->stdio = request->stdio.data();
    options->stdio_count = static_cast<int>(request->stdio.size());
  }

  struct Flag {
    Local<String> name;
    unsigned int flag;
  };
  const Flag flags[] = {
      {env->windows_hide_string(), UV_PROCESS_WINDOWS_HIDE},
      {env->windows_verbatim_arguments_string(), UV_PROCESS_WINDOWS_VERBATIM_ARGUMENTS},
      {env->detached_string(), UV_PROCESS_DETACHED},
  };
  for (const Flag& entry : flags) {
    Local<Value> value = GetProperty(env, js_options, entry.name);
    if (value.IsEmpty()) return -1;
    if (value->IsTrue()) options->flags |= entry.flag;
  }
  return 0;
}

void ProcessWrap::New(const FunctionCallbackInfo<Value>& args) {
  CHECK(args.IsConstructCall());
  new ProcessWrap(Environment::GetCurrent(args), args.This());
}

void ProcessWrap::Spawn(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  ProcessWrap* wrap;
  ASSIGN_OR_RETURN_UNWRAP(&wrap, args.Holder());
  // A Process starts one child.
  CHECK(!HandleWrap::IsAlive(wrap));

  Local<Object> js_options;
  if (!args[0]->ToObject(env->context()).ToLocal(&js_options)) return;
  SpawnRequest request;
  const int parse_err = ParseSpawnOptions(env, js_options, &request);
  if (parse_err == -1) return;
  if (parse_err != 0) {
    args.GetReturnValue().Set(parse_err);
    return;
  }

  // Watching before the child exists, so that its end cannot come unseen.
  CHECK_EQ(uv_signal_init(env->event_loop(), &wrap->child_watcher_), 0);
  wrap->MarkAsInitialized();
  CHECK_EQ(uv_signal_start(&wrap->child_watcher_, OnChildSignal, SIGCHLD), 0);
  pid_t pid;
  const int err = LaunchProcess(env->event_loop(), &request.options, &pid);
  if (err != 0) {
    uv_signal_stop(&wrap->child_watcher_);
  } else {
    wrap->pid_ = pid;
    USE(wrap->object()->Set(env->context(), env->pid_string(), Integer::New(env->isolate(), pid)));
  }
  args.GetReturnValue().Set(err);
}

void ProcessWrap::Kill(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  ProcessWrap* wrap;
  ASSIGN_OR_RETURN_UNWRAP(&wrap, args.Holder());
  int signal;
  if (!args[0]->Int32Value(env->context()).To(&signal)) return;
  // No child of ours runs: its pid may be another process's by now.
  if (wrap->pid_ == 0 || !HandleWrap::IsAlive(wrap)) {
    args.GetReturnValue().Set(UV_ESRCH);
    return;
  }
  args.GetReturnValue().Set(uv_kill(wrap->pid_, signal));
}

// Any child's end wakes every watcher; each reaps only its own.
void ProcessWrap::OnChildSignal(uv_signal_t* handle, int signum) {
  ProcessWrap* wrap = ContainerOf(&ProcessWrap::child_watcher_, handle);
  int64_t exit_status;
  int term_signal;
  if (wrap->pid_ == 0 || !ReapChild(wrap->pid_, &exit_status, &term_signal)) return;
  wrap->pid_ = 0;
  uv_signal_stop(handle);
  wrap->OnExit(exit_status, term_signal);
}

void ProcessWrap::OnExit(int64_t exit_status, int term_signal) {
  Environment* env = this->env();
  HandleScope handle_scope(env->isolate());
  Context::Scope context_scope(env->context());

  Local<Value> onexit;
  if (!object()->Get(env->context(), env->onexit_string()).ToLocal(&onexit) ||
      !onexit->IsFunction()) {
    return;
  }
  Local<Value> argv[] = {
      Number::New(env->isolate(), static_cast<double>(exit_status)),
      Latin1Internalized(env->isolate(), signo_string(term_signal)),
  };
  USE(MakeCallback(onexit.As<Function>(), arraysize(argv), argv));
}

void ProcessWrap::Initialize(Local<Object> target, Local<Value> unused, Local<Context> context,
                             void* priv) {
  Environment* env = Environment::GetCurrent(context);
  Local<FunctionTemplate> constructor = env->NewFunctionTemplate(New);
  Local<String> name = Latin1Internalized(env->isolate(), "Process");
  constructor->InstanceTemplate()->SetInternalFieldCount(1);
  constructor->SetClassName(name);
  AsyncWrap::AddWrapMethods(env, constructor);
  HandleWrap::AddWrapMethods(env, constructor);
  env->SetProtoMethod(constructor, "spawn", Spawn);
  env->SetProtoMethod(constructor, "kill", Kill);
  target->Set(context, name, constructor->GetFunction(context).ToLocalChecked()).Check();
}

}  // namespace

ZELK_BUILTIN_MODULE_CONTEXT_AWARE(process_wrap, ProcessWrap::Initialize)

}  // namespace zelk
