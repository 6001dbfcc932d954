// The spawn_sync binding: spawn(options) runs one child to its end on a private loop while
// the calling thread waits. Input is written to the child's pipes, output collected in memory,
// and a time limit and an output limit end the child early; the result is one object.
// Nothing of the environment's own loop runs meanwhile.
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "binding/binding.h"
#include "buffer/buffer.h"
#include "core/env-inl.h"
#include "core/util.h"
#include "errors/errors.h"
#include "process/launch.h"
#include "process/spawn_strings.h"
#include "uv.h"

namespace zelk {
namespace {

using v8::Array;
using v8::Context;
using v8::FunctionCallbackInfo;
using v8::HandleScope;
using v8::Integer;
using v8::Just;
using v8::Local;
using v8::Maybe;
using v8::MaybeLocal;
using v8::Nothing;
using v8::Null;
using v8::Number;
using v8::Object;
using v8::String;
using v8::Value;

class SyncProcessRunner;

// Output of one pipe, in blocks that never move once the child has written into them.
struct OutputBlock {
  // Also the most that one read can take: OnAlloc offers the rest of the last block, so with 65000
  // bytes used the next read gets at most 536, and a fresh block follows once those are filled.
  static constexpr size_t kSize = 65536;
  char data[kSize];
  // Raised by OnRead; the range from here up to kSize is what OnAlloc lends to libuv.
  size_t used = 0;
  OutputBlock* next = nullptr;
};

// One stdio slot of the child that is a pipe: the child reads it (the input is written to it
// and then its writing end shut down), writes it (output is collected), or both.
class SyncStdioPipe {
 public:
  // The runner has to outlive the pipe, since the callbacks report to it through a plain pointer.
  SyncStdioPipe(SyncProcessRunner* runner, bool readable, bool writable, std::vector<char> input)
      : runner_(runner), readable_(readable), writable_(writable), input_(std::move(input)) {}
  ~SyncStdioPipe();
  ZELK_DISALLOW_COPY_AND_ASSIGN(SyncStdioPipe);

  // Before the spawn: the libuv pipe the child's end is made for.
  int Initialize(uv_loop_t* loop);
  // After the spawn: input written and shut down, reading started.
  int Start();
  // Does nothing on a pipe that was never initialized or is closing already, so Kill and the final
  // cleanup may both call it. The pipe counts as closed only after the loop has run OnClose.
  void Close();

  bool writable() const { return writable_; }
  uv_stdio_flags flags() const;
  uv_stream_t* stream() { return reinterpret_cast<uv_stream_t*>(&pipe_); }
  MaybeLocal<Object> OutputAsBuffer(Environment* env) const;

 private:
  // Moves forward only. Close turns kInitialized or kStarted into kClosing, and OnClose makes that
  // kClosed; the destructor accepts just the first and the last state.
  enum Lifecycle { kUninitialized, kInitialized, kStarted, kClosing, kClosed };

  uv_handle_t* handle() { return reinterpret_cast<uv_handle_t*>(&pipe_); }
  static void OnAlloc(uv_handle_t* handle, size_t suggested_size, uv_buf_t* buf);
  static void OnRead(uv_stream_t* stream, ssize_t nread, const uv_buf_t* buf);
  static void OnWriteDone(uv_write_t* req, int status);
  static void OnShutdownDone(uv_shutdown_t* req, int status);
  static void OnClose(uv_handle_t* handle);

  SyncProcessRunner* const runner_;
  const bool readable_;
  const bool writable_;
  // Owned here because uv_write does not copy the bytes: the pending write reads straight from
  // this storage, which must stay in place until OnWriteDone.
  const std::vector<char> input_;
  // A linked list in order of arrival: reads extend the last block, OutputAsBuffer walks from the
  // first. The destructor frees it, not the close, so the output can still be collected after the
  // loop is gone.
  OutputBlock* first_output_ = nullptr;
  OutputBlock* last_output_ = nullptr;
  // Embedded in the object, and its data field points back here after Initialize. The object must
  // therefore neither move nor be freed until OnClose has run.
  uv_pipe_t pipe_;
  // One request of each kind is enough, as Start runs once and queues at most one write and one
  // shutdown. The callbacks find the pipe from the address of the request.
  uv_write_t write_req_;
  uv_shutdown_t shutdown_req_;
  Lifecycle lifecycle_ = kUninitialized;
};

// Lives on the stack of Spawn for a single run. Options are parsed into spawn_options_, the child
// is launched, the loop runs until its end and the handles are closed; only then is the result
// built from what the fields recorded. The libuv callbacks do not call into script, they just note
// errors, output and the exit status.
class SyncProcessRunner {
 public:
  static void Initialize(Local<Object> target, Local<Value> unused, Local<Context> context,
                         void* priv);
  static void Spawn(const FunctionCallbackInfo<Value>& args);

  // A pipe read `bytes` more: past the output limit the child is stopped.
  void AddOutput(size_t bytes);
  void SetPipeError(int error);

 private:
  // The destructor demands the first or the last state, so once TryInitializeAndRunLoop has begun,
  // each way out has to pass through CloseHandlesAndDeleteLoop.
  enum Lifecycle { kUninitialized, kInitialized, kHandlesClosed };

  explicit SyncProcessRunner(Environment* env) : env_(env) {}
  ~SyncProcessRunner();
  ZELK_DISALLOW_COPY_AND_ASSIGN(SyncProcessRunner);

  MaybeLocal<Object> Run(Local<Value> options);
  // Nothing when reading the options threw; the recorded errors tell the rest.
  Maybe<bool> TryInitializeAndRunLoop(Local<Value> options);
  void CloseHandlesAndDeleteLoop();
  void CloseStdioPipes();
  void CloseKillTimer();

  void Kill();
  void SetError(int error);
  // A runner error outranks a pipe error, whichever came first. At the time limit first_error_ is
  // UV_ETIMEDOUT; closing the pipes may then cancel a pending write and record UV_ECANCELED as a
  // pipe error, but the result still says UV_ETIMEDOUT.
  int GetError() const { return first_error_ != 0 ? first_error_ : first_pipe_error_; }

  // Each gives 0, a negative libuv code, or Nothing when script threw.
  Maybe<int> ParseOptions(Local<Value> js_value);
  Maybe<int> ParseStdioOptions(Local<Value> js_value);
  Maybe<int> ParseStdioOption(size_t index, Local<Object> js_stdio_option);
  Maybe<int> ParseString(Local<Object> js_options, Local<String> name, std::string* target);

  MaybeLocal<Object> BuildResultObject();
  MaybeLocal<Array> BuildOutputArray();

  static void OnChildSignal(uv_signal_t* handle, int signum);
  static void OnKillTimer(uv_timer_t* handle);

  Environment* const env_;
  // In bytes, over all pipes together; zero or less means no limit. As a double it can also hold
  // Infinity, which no total exceeds.
  double output_limit_ = 0;
  // In milliseconds, as uv_timer_start takes it; with zero or less no timer is made.
  int64_t timeout_ = 0;
  int limit_signal_ = SIGTERM;

  uv_loop_t* loop_ = nullptr;
  // Runs parallel to stdio_pipes_. spawn_options_.stdio points into it, so it must not be resized
  // between the parsing and the launch.
  std::vector<uv_stdio_container_t> slot_containers_;
  // Null at a slot that is ignored or inherited, which keeps the index equal to the child's
  // descriptor number.
  std::vector<std::unique_ptr<SyncStdioPipe>> stdio_pipes_;

  // Borrows its pointers from file_, cwd_, args_, env_pairs_ and slot_containers_, which have to
  // stay unchanged until LaunchProcess returns. It starts zeroed, so an option that is not set
  // stays null or 0.
  uv_process_options_t spawn_options_{};
  std::string file_;
  std::string cwd_;
  SpawnStringVector args_;
  SpawnStringVector env_pairs_;

  // Watches for the child's end (process/launch.h), and keeps the loop running until then.
  uv_signal_t child_watcher_;
  bool child_watcher_initialized_ = false;
  pid_t pid_ = 0;
  bool spawned_ = false;
  bool kill_done_ = false;

  uint64_t output_total_ = 0;
  // Negative until the child has been reaped; Kill, OnChildSignal and the check after the loop
  // rely on that.
  int64_t exit_status_ = -1;
  int child_signal_ = -1;

  uv_timer_t limit_timer_;
  bool kill_timer_initialized_ = false;

  int first_error_ = 0;
  int first_pipe_error_ = 0;
  Lifecycle lifecycle_ = kUninitialized;
};

// ---------------------------------------------------------------------------
// SyncStdioPipe

SyncStdioPipe::~SyncStdioPipe() {
  // In any other state the loop could still refer to pipe_, and freeing it would leave a dangling
  // handle behind.
  CHECK(lifecycle_ == kUninitialized || lifecycle_ == kClosed);
  while (first_output_ != nullptr) {
    OutputBlock* next = first_output_->next;
    delete first_output_;
    first_output_ = next;
  }
}

// The directions are the child's: a slot that only takes input gives UV_CREATE_PIPE with
// UV_READABLE_PIPE, although this side writes to it.
uv_stdio_flags SyncStdioPipe::flags() const {
  unsigned int flags = UV_CREATE_PIPE;
  if (readable_) flags |= UV_READABLE_PIPE;
  if (writable_) flags |= UV_WRITABLE_PIPE;
  return static_cast<uv_stdio_flags>(flags);
}

int SyncStdioPipe::Initialize(uv_loop_t* loop) {
  CHECK_EQ(lifecycle_, kUninitialized);
  const int err = uv_pipe_init(loop, &pipe_, 0);
  // The state stays kUninitialized here, so the caller can drop the pipe without closing it.
  if (err != 0) return err;
  pipe_.data = this;
  lifecycle_ = kInitialized;
  return 0;
}

int SyncStdioPipe::Start() {
  CHECK_EQ(lifecycle_, kInitialized);
  lifecycle_ = kStarted;
  if (readable_) {
    if (!input_.empty()) {
      // Whole, in one write: the child reads it at its own pace.
      uv_buf_t buf =
          uv_buf_init(const_cast<char*>(input_.data()), static_cast<unsigned int>(input_.size()));
      const int err = uv_write(&write_req_, stream(), &buf, 1, OnWriteDone);
      if (err != 0) return err;
    }
    // libuv carries this out after the queued write, so the child reads the whole input and then
    // end of file; with empty input it sees end of file at once. Only the writing half is shut, so
    // a slot open both ways can still be read below.
    const int err = uv_shutdown(&shutdown_req_, stream(), OnShutdownDone);
    if (err != 0) return err;
  }
  if (writable_) {
    const int err = uv_read_start(stream(), OnAlloc, OnRead);
    if (err != 0) return err;
  }
  return 0;
}

void SyncStdioPipe::Close() {
  if (lifecycle_ != kInitialized && lifecycle_ != kStarted) return;
  uv_close(handle(), OnClose);
  lifecycle_ = kClosing;
}

// Adds up the blocks first and then copies them into one allocation of that size: two blocks with
// 65536 and 100 bytes used give a length of 65636.
MaybeLocal<Object> SyncStdioPipe::OutputAsBuffer(Environment* env) const {
  size_t length = 0;
  for (OutputBlock* block = first_output_; block != nullptr; block = block->next) {
    length += block->used;
  }
  char* data = Malloc<char>(length);
  char* next = data;
  for (OutputBlock* block = first_output_; block != nullptr; block = block->next) {
    memcpy(next, block->data, block->used);
    next += block->used;
  }
  return Buffer::New(env, data, length);
}

void SyncStdioPipe::OnAlloc(uv_handle_t* handle, size_t suggested_size, uv_buf_t* buf) {
  SyncStdioPipe* self = static_cast<SyncStdioPipe*>(handle->data);
  // A block is added when there is none or the last one is full, so the buffer offered has at
  // least one byte. libuv would answer an empty one with UV_ENOBUFS.
  if (self->last_output_ == nullptr || self->last_output_->used == OutputBlock::kSize) {
    OutputBlock* block = new OutputBlock();
    if (self->last_output_ == nullptr) {
      self->first_output_ = block;
    } else {
      self->last_output_->next = block;
    }
    self->last_output_ = block;
  }
  OutputBlock* last = self->last_output_;
  *buf = uv_buf_init(last->data + last->used,
                     static_cast<unsigned int>(OutputBlock::kSize - last->used));
}

void SyncStdioPipe::OnRead(uv_stream_t* stream, ssize_t nread, const uv_buf_t* buf) {
  SyncStdioPipe* self = static_cast<SyncStdioPipe*>(stream->data);
  if (nread == UV_EOF) return;  // libuv has stopped reading this pipe.
  if (nread < 0) {
    self->runner_->SetPipeError(static_cast<int>(nread));
    uv_read_stop(stream);
    return;
  }
  // Zero means that there is nothing to read for now, not the end; the same space is offered again
  // by the next OnAlloc.
  if (nread == 0) return;
  OutputBlock* last = self->last_output_;
  // libuv follows each OnAlloc with its OnRead before it asks for another buffer on this pipe, so
  // the bytes must have landed right behind those already counted.
  CHECK(last != nullptr && buf->base == last->data + last->used);
  last->used += static_cast<size_t>(nread);
  // This may lead to Kill, which closes this very pipe, so the stream is not touched afterwards.
  // The bytes that broke the limit are in the block already and remain part of the output.
  self->runner_->AddOutput(static_cast<size_t>(nread));
}

void SyncStdioPipe::OnWriteDone(uv_write_t* req, int status) {
  SyncStdioPipe* self = ContainerOf(&SyncStdioPipe::write_req_, req);
  // A child that exits without reading its input can cause UV_EPIPE here. That is recorded for the
  // result, but the run goes on until the child's end.
  if (status < 0) self->runner_->SetPipeError(status);
}

void SyncStdioPipe::OnShutdownDone(uv_shutdown_t* req, int status) {
  SyncStdioPipe* self = ContainerOf(&SyncStdioPipe::shutdown_req_, req);
  // The child may have closed its end already, which is all a shutdown asks for.
  if (status < 0 && status != UV_ENOTCONN) self->runner_->SetPipeError(status);
}

void SyncStdioPipe::OnClose(uv_handle_t* handle) {
  static_cast<SyncStdioPipe*>(handle->data)->lifecycle_ = kClosed;
}

// ---------------------------------------------------------------------------
// SyncProcessRunner

SyncProcessRunner::~SyncProcessRunner() {
  CHECK(lifecycle_ == kUninitialized || lifecycle_ == kHandlesClosed);
}

void SyncProcessRunner::Spawn(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  SyncProcessRunner runner(env);
  Local<Object> result;
  if (!runner.Run(args[0]).ToLocal(&result)) return;
  args.GetReturnValue().Set(result);
}

// The handles are closed before anything is returned, whether the run succeeded, recorded an error
// or threw. Just(false) still leads to a result object, which carries the error code; Nothing
// returns empty and leaves the exception to the calling script.
MaybeLocal<Object> SyncProcessRunner::Run(Local<Value> options) {
  v8::EscapableHandleScope scope(env_->isolate());
  env_->PrintSyncTrace();
  const Maybe<bool> ran = TryInitializeAndRunLoop(options);
  CloseHandlesAndDeleteLoop();
  if (ran.IsNothing()) return MaybeLocal<Object>();
  Local<Object> result;
  if (!BuildResultObject().ToLocal(&result)) return MaybeLocal<Object>();
  return scope.Escape(result);
}

Maybe<bool> SyncProcessRunner::TryInitializeAndRunLoop(Local<Value> options) {
  CHECK_EQ(lifecycle_, kUninitialized);
  lifecycle_ = kInitialized;
  // Made before the options are parsed, because ParseStdioOption initializes its pipes on this
  // loop.
  loop_ = new uv_loop_t;
  if (uv_loop_init(loop_) != 0) FatalError("SyncProcessRunner", "could not create its loop");

  int err;
  if (!ParseOptions(options).To(&err)) return Nothing<bool>();
  if (err != 0) {
    SetError(err);
    return Just(false);
  }

  if (timeout_ > 0) {
    CHECK_EQ(uv_timer_init(loop_, &limit_timer_), 0);
    limit_timer_.data = this;
    kill_timer_initialized_ = true;
    // The time limit alone must not keep the loop running once the child is done.
    uv_unref(reinterpret_cast<uv_handle_t*>(&limit_timer_));
    err = uv_timer_start(&limit_timer_, OnKillTimer, static_cast<uint64_t>(timeout_), 0);
    if (err != 0) {
      SetError(err);
      return Just(false);
    }
  }

  // Watching before the child exists, so that its end cannot come unseen.
  CHECK_EQ(uv_signal_init(loop_, &child_watcher_), 0);
  child_watcher_.data = this;
  child_watcher_initialized_ = true;
  CHECK_EQ(uv_signal_start(&child_watcher_, OnChildSignal, SIGCHLD), 0);
  err = LaunchProcess(loop_, &spawn_options_, &pid_);
  if (err != 0) {
    SetError(err);
    return Just(false);
  }
  // From here on OnChildSignal may reap the child, and the result gets a pid and an output array.
  spawned_ = true;

  for (const std::unique_ptr<SyncStdioPipe>& pipe : stdio_pipes_) {
    if (pipe == nullptr) continue;
    err = pipe->Start();
    if (err != 0) {
      // The child runs already: it is stopped and its exit awaited, not left behind.
      SetPipeError(err);
      Kill();
      break;
    }
  }

  // Returns when no active, referenced handle is left: the watcher closes itself once the child is
  // reaped, and a pipe drops out at its end of file or when closed. Output still in a pipe after
  // the exit is therefore read, and a descendant that holds a pipe open prolongs the wait, at most
  // until the time limit if there is one.
  if (uv_run(loop_, UV_RUN_DEFAULT) < 0) FatalError("SyncProcessRunner", "its loop failed");
  // The watcher keeps the loop alive until the child's exit is reported.
  CHECK_GE(exit_status_, 0);
  return Just(true);
}

void SyncProcessRunner::CloseHandlesAndDeleteLoop() {
  CHECK_LT(lifecycle_, kHandlesClosed);
  if (loop_ != nullptr) {
    CloseStdioPipes();
    CloseKillTimer();
    uv_handle_t* watcher = reinterpret_cast<uv_handle_t*>(&child_watcher_);
    // After a normal run OnChildSignal has closed the watcher, and libuv does not allow a second
    // uv_close. After a failed launch it is still open.
    if (child_watcher_initialized_ && !uv_is_closing(watcher)) uv_close(watcher, nullptr);
    // Runs the close callbacks.
    uv_run(loop_, UV_RUN_DEFAULT);
    // uv_loop_close gives UV_EBUSY while a handle is open, so a handle newly added to this class
    // must be closed above or this check fails.
    CHECK_EQ(uv_loop_close(loop_), 0);
    delete loop_;
    loop_ = nullptr;
  }
  lifecycle_ = kHandlesClosed;
}

void SyncProcessRunner::CloseStdioPipes() {
  for (const std::unique_ptr<SyncStdioPipe>& pipe : stdio_pipes_) {
    if (pipe != nullptr) pipe->Close();
  }
}

void SyncProcessRunner::CloseKillTimer() {
  // Unset when there is no time limit, and cleared below, so that the final cleanup does not close
  // the timer a second time after Kill.
  if (!kill_timer_initialized_) return;
  uv_handle_t* timer = reinterpret_cast<uv_handle_t*>(&limit_timer_);
  // Referenced again so that its close keeps the loop running until it is done.
  uv_ref(timer);
  uv_close(timer, nullptr);
  kill_timer_initialized_ = false;
}

// Runs once: the child gets the limit signal (SIGKILL when that cannot be sent), and no more
// output is taken. The loop goes on until the child's exit is reported.
void SyncProcessRunner::Kill() {
  if (kill_done_) return;
  kill_done_ = true;
  // After the reap the pid may belong to another process, so no signal is sent. A time limit that
  // strikes while a descendant still holds a pipe thus only closes the pipes and the timer.
  if (exit_status_ < 0) {
    int err = uv_kill(pid_, limit_signal_);
    // UV_ESRCH means that the child is gone already. Any other failure, such as UV_EINVAL for a
    // signal number that does not exist, goes to SetError, and SIGKILL is sent instead.
    if (err < 0 && err != UV_ESRCH) {
      SetError(err);
      err = uv_kill(pid_, SIGKILL);
      CHECK(err >= 0 || err == UV_ESRCH);
    }
  }
  // With the pipes closed the loop waits for the child's exit alone, even if another process keeps
  // the far ends open.
  CloseStdioPipes();
  CloseKillTimer();
}

void SyncProcessRunner::AddOutput(size_t bytes) {
  output_total_ += bytes;
  // Strictly greater: with a limit of 1000 a total of 1000 passes and 1001 stops the child. Two
  // pipes with 600 bytes each break that limit together.
  if (output_limit_ > 0 && static_cast<double>(output_total_) > output_limit_) {
    SetError(UV_ENOBUFS);
    Kill();
  }
}

// The first error stays: after UV_ETIMEDOUT a failing uv_kill in Kill does not replace it.
void SyncProcessRunner::SetError(int error) {
  if (first_error_ == 0) first_error_ = error;
}

void SyncProcessRunner::SetPipeError(int error) {
  if (first_pipe_error_ == 0) first_pipe_error_ = error;
}

// Any child's end wakes the watcher; only ours is reaped.
void SyncProcessRunner::OnChildSignal(uv_signal_t* handle, int signum) {
  SyncProcessRunner* self = static_cast<SyncProcessRunner*>(handle->data);
  int64_t exit_status;
  int term_signal;
  // A false answer from ReapChild leaves the watcher in place for the next SIGCHLD.
  if (!self->spawned_ || self->exit_status_ >= 0 ||
      !ReapChild(self->pid_, &exit_status, &term_signal)) {
    return;
  }
  // Without this close the watcher would keep uv_run from returning.
  uv_close(reinterpret_cast<uv_handle_t*>(handle), nullptr);
  self->exit_status_ = exit_status;
  self->child_signal_ = term_signal;
}

void SyncProcessRunner::OnKillTimer(uv_timer_t* handle) {
  SyncProcessRunner* self = static_cast<SyncProcessRunner*>(handle->data);
  self->SetError(UV_ETIMEDOUT);
  self->Kill();
}

// ---------------------------------------------------------------------------
// Options

bool IsSet(Local<Value> value) {
  return !value->IsUndefined() && !value->IsNull();
}

// A missing property is converted like any other value: undefined becomes the text "undefined", so
// a stdio entry without a type is later refused as an unknown one. Gives 0 or Nothing, never an
// error code.
Maybe<int> SyncProcessRunner::ParseString(Local<Object> js_options, Local<String> name,
                                          std::string* target) {
  Local<Value> value;
  if (!js_options->Get(env_->context(), name).ToLocal(&value)) return Nothing<int>();
  if (!SpawnString(env_->context(), value).To(target)) return Nothing<int>();
  return Just(0);
}

// Reads the properties one by one; each read may run a getter and throw, which gives Nothing.
// Undefined or null keeps the default of an optional setting, while a wrong type gives UV_EINVAL,
// which reaches script as the result's error and not as an exception.
Maybe<int> SyncProcessRunner::ParseOptions(Local<Value> js_value) {
  Local<Context> context = env_->context();
  if (!js_value->IsObject()) return Just<int>(UV_EINVAL);
  Local<Object> js_options = js_value.As<Object>();
  Local<Value> value;
  auto get = [&](Local<String> name) { return js_options->Get(context, name).ToLocal(&value); };

  if (ParseString(js_options, env_->file_string(), &file_).IsNothing()) return Nothing<int>();
  spawn_options_.file = file_.c_str();

  if (!get(env_->args_string())) return Nothing<int>();
  if (!value->IsArray()) return Just<int>(UV_EINVAL);
  if (args_.Assign(context, value.As<Array>()).IsNothing()) return Nothing<int>();
  spawn_options_.args = args_.get();

  if (!get(env_->cwd_string())) return Nothing<int>();
  if (IsSet(value)) {
    if (!SpawnString(context, value).To(&cwd_)) return Nothing<int>();
    spawn_options_.cwd = cwd_.c_str();
  }

  if (!get(env_->env_pairs_string())) return Nothing<int>();
  if (IsSet(value)) {
    if (!value->IsArray()) return Just<int>(UV_EINVAL);
    if (env_pairs_.Assign(context, value.As<Array>()).IsNothing()) return Nothing<int>();
    spawn_options_.env = env_pairs_.get();
  }

  if (!get(env_->uid_string())) return Nothing<int>();
  if (IsSet(value)) {
    if (!value->IsInt32()) return Just<int>(UV_EINVAL);
    // Without the flag, a uid of 0 could not be told from one that was not set.
    spawn_options_.flags |= UV_PROCESS_SETUID;
    spawn_options_.uid = static_cast<uv_uid_t>(value.As<v8::Int32>()->Value());
  }
  if (!get(env_->gid_string())) return Nothing<int>();
  if (IsSet(value)) {
    if (!value->IsInt32()) return Just<int>(UV_EINVAL);
    spawn_options_.flags |= UV_PROCESS_SETGID;
    spawn_options_.gid = static_cast<uv_gid_t>(value.As<v8::Int32>()->Value());
  }

  struct Flag {
    Local<String> name;
    unsigned int flag;
  };
  const Flag flags[] = {
      {env_->detached_string(), UV_PROCESS_DETACHED},
      {env_->windows_hide_string(), UV_PROCESS_WINDOWS_HIDE},
      {env_->windows_verbatim_arguments_string(), UV_PROCESS_WINDOWS_VERBATIM_ARGUMENTS},
  };
  for (const Flag& entry : flags) {
    if (!get(entry.name)) return Nothing<int>();
    if (value->BooleanValue()) spawn_options_.flags |= entry.flag;
  }

  if (!get(env_->timeout_string())) return Nothing<int>();
  if (IsSet(value)) {
    if (!value->IsNumber()) return Just<int>(UV_EINVAL);
    // Fractions are cut and NaN becomes 0: 1500.9 gives 1500 ms, while 0.5 gives 0 and so no time
    // limit.
    timeout_ = value->IntegerValue(context).FromMaybe(0);
  }
  if (!get(env_->max_buffer_string())) return Nothing<int>();
  if (IsSet(value)) {
    if (!value->IsNumber()) return Just<int>(UV_EINVAL);
    output_limit_ = value.As<Number>()->Value();
  }
  if (!get(env_->kill_signal_string())) return Nothing<int>();
  if (IsSet(value)) {
    if (!value->IsInt32()) return Just<int>(UV_EINVAL);
    limit_signal_ = value.As<v8::Int32>()->Value();
  }

  if (!get(env_->stdio_string())) return Nothing<int>();
  return ParseStdioOptions(value);
}

Maybe<int> SyncProcessRunner::ParseStdioOptions(Local<Value> js_value) {
  if (!js_value->IsArray()) return Just<int>(UV_EINVAL);
  Local<Array> js_stdio = js_value.As<Array>();
  const size_t count = js_stdio->Length();
  // Both vectors get their full size before a slot is parsed, so pointers into them hold. If a
  // later slot is refused, the pipes of earlier ones are already initialized and are left for
  // CloseStdioPipes.
  slot_containers_.assign(count, uv_stdio_container_t{});
  stdio_pipes_.clear();
  stdio_pipes_.resize(count);
  for (size_t i = 0; i < count; i++) {
    Local<Value> entry;
    if (!js_stdio->Get(env_->context(), static_cast<uint32_t>(i)).ToLocal(&entry)) {
      return Nothing<int>();
    }
    if (!entry->IsObject()) return Just<int>(UV_EINVAL);
    int err;
    if (!ParseStdioOption(i, entry.As<Object>()).To(&err)) return Nothing<int>();
    if (err != 0) return Just(err);
  }
  spawn_options_.stdio = slot_containers_.data();
  spawn_options_.stdio_count = static_cast<int>(count);
  return Just(0);
}

// Fills one container according to the type; "inherit" and "fd" are treated alike and both take
// the number in the fd property. An unknown type gives UV_EINVAL, and so does a pipe that is
// neither readable nor writable.
Maybe<int> SyncProcessRunner::ParseStdioOption(size_t index, Local<Object> js_stdio_option) {
  Local<Context> context = env_->context();
  Local<Value> value;
  uv_stdio_container_t* container = &slot_containers_[index];
  std::string type;
  if (ParseString(js_stdio_option, env_->type_string(), &type).IsNothing()) return Nothing<int>();

  if (type == "ignore") {
    container->flags = UV_IGNORE;
    return Just(0);
  }

  if (type == "pipe") {
    if (!js_stdio_option->Get(context, env_->readable_string()).ToLocal(&value)) {
      return Nothing<int>();
    }
    const bool readable = value->BooleanValue();
    if (!js_stdio_option->Get(context, env_->writable_string()).ToLocal(&value)) {
      return Nothing<int>();
    }
    const bool writable = value->BooleanValue();
    if (!readable && !writable) return Just<int>(UV_EINVAL);

    std::vector<char> input;
    if (readable) {
      if (!js_stdio_option->Get(context, env_->input_string()).ToLocal(&value)) {
        return Nothing<int>();
      }
      if (value->IsArrayBufferView()) {
        // A copy: the view's own storage may move while the child runs.
        const char* data = Buffer::Data(value);
        input.assign(data, data + Buffer::Length(value));
      } else if (IsSet(value)) {
        return Just<int>(UV_EINVAL);
      }
    }

    std::unique_ptr<SyncStdioPipe> pipe(
        new SyncStdioPipe(this, readable, writable, std::move(input)));
    const int err = pipe->Initialize(loop_);
    if (err != 0) return Just(err);
    container->flags = pipe->flags();
    // Still valid after the move below, which hands over the unique_ptr and leaves the pipe object
    // where it is.
    container->data.stream = pipe->stream();
    stdio_pipes_[index] = std::move(pipe);
    return Just(0);
  }

  if (type == "inherit" || type == "fd") {
    if (!js_stdio_option->Get(context, env_->fd_string()).ToLocal(&value)) return Nothing<int>();
    int fd;
    if (!value->Int32Value(context).To(&fd)) return Nothing<int>();
    container->flags = UV_INHERIT_FD;
    container->data.fd = fd;
    return Just(0);
  }

  return Just<int>(UV_EINVAL);
}

// ---------------------------------------------------------------------------
// Result

MaybeLocal<Object> SyncProcessRunner::BuildResultObject() {
  v8::EscapableHandleScope scope(env_->isolate());
  Local<Context> context = env_->context();
  v8::Isolate* isolate = env_->isolate();
  Local<Object> result = Object::New(isolate);

  // Left out when nothing failed. An error does not rule out the rest: a child stopped at the time
  // limit has UV_ETIMEDOUT here and its signal below.
  if (GetError() != 0) {
    if (result->Set(context, env_->error_string(), Integer::New(isolate, GetError())).IsNothing())
      return MaybeLocal<Object>();
  }

  Local<Value> status = Null(isolate);
  // After a reap exactly one of status and signal is set: exit code 3 gives status 3 and a null
  // signal, an end by SIGTERM gives a null status and the signal's name. Both are null when the
  // launch failed.
  if (exit_status_ >= 0 && child_signal_ <= 0) {
    status = Number::New(isolate, static_cast<double>(exit_status_));
  }
  if (result->Set(context, env_->status_string(), status).IsNothing()) return MaybeLocal<Object>();

  Local<Value> signal = Null(isolate);
  if (child_signal_ > 0) signal = Latin1Internalized(isolate, signo_string(child_signal_));
  if (result->Set(context, env_->signal_string(), signal).IsNothing()) return MaybeLocal<Object>();

  Local<Value> output = Null(isolate);
  if (spawned_) {
    Local<Array> array;
    if (!BuildOutputArray().ToLocal(&array)) return MaybeLocal<Object>();
    output = array;
  }
  if (result->Set(context, env_->output_string(), output).IsNothing()) return MaybeLocal<Object>();

  Local<Value> pid = Integer::New(isolate, spawned_ ? pid_ : 0);
  if (result->Set(context, env_->pid_string(), pid).IsNothing()) return MaybeLocal<Object>();

  return scope.Escape(result);
}

// One element per stdio slot, in the order of the options: a buffer where the child could write,
// even if it wrote nothing, and null for the others. The pipes are closed by now, but their blocks
// last as long as the runner.
MaybeLocal<Array> SyncProcessRunner::BuildOutputArray() {
  v8::EscapableHandleScope scope(env_->isolate());
  Local<Context> context = env_->context();
  Local<Array> output = Array::New(env_->isolate(), static_cast<int>(stdio_pipes_.size()));
  for (size_t i = 0; i < stdio_pipes_.size(); i++) {
    Local<Value> element = Null(env_->isolate());
    const std::unique_ptr<SyncStdioPipe>& pipe = stdio_pipes_[i];
    if (pipe != nullptr && pipe->writable()) {
      Local<Object> buffer;
      if (!pipe->OutputAsBuffer(env_).ToLocal(&buffer)) return MaybeLocal<Array>();
      element = buffer;
    }
    if (output->Set(context, static_cast<uint32_t>(i), element).IsNothing()) {
      return MaybeLocal<Array>();
    }
  }
  return scope.Escape(output);
}

void SyncProcessRunner::Initialize(Local<Object> target, Local<Value> unused,
                                   Local<Context> context, void* priv) {
  Environment* env = Environment::GetCurrent(context);
  env->SetMethod(target, "spawn", Spawn);
}

}  // namespace

ZELK_BUILTIN_MODULE_CONTEXT_AWARE(spawn_sync, SyncProcessRunner::Initialize)

}  // namespace zelk
