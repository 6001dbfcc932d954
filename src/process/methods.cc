// The native methods and accessors of the process object: time and resource use, the working
// directory and mask, signals, the lists of live handles and requests, the title and the
// debugger port.
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/async_wrap-inl.h"
#include "core/env-inl.h"
#include "core/handle_wrap.h"
#include "core/internals.h"
#include "core/req_wrap.h"
#include "core/util.h"
#include "errors/errors.h"
#include "inspector/agent.h"
#include "process/process.h"
#include "tracing/trace_event.h"
#include "uv.h"

namespace zelk {

using v8::Array;
using v8::BigUint64Array;
using v8::Context;
using v8::Float64Array;
using v8::Function;
using v8::FunctionCallbackInfo;
using v8::HandleScope;
using v8::HeapStatistics;
using v8::Integer;
using v8::Isolate;
using v8::Local;
using v8::Name;
using v8::NewStringType;
using v8::Number;
using v8::Object;
using v8::PropertyCallbackInfo;
using v8::String;
using v8::Uint32Array;
using v8::Value;

namespace {

// Lets script read and change process-wide state through libuv and POSIX calls. Hrtime,
// HrtimeBigInt, CPUUsage and MemoryUsage write their numbers into a typed array that script passes
// in, so no result object is made per call. The handle and request lists go through ArrayBatch,
// which gathers values and hands them to a script function in groups. Errors reach script as
// exceptions, except that Kill returns libuv's code and CPUUsage returns a message. The debugger
// port is kept in the options and is read and written under process_mutex.
constexpr uint64_t kNanosPerSecond = 1000 * 1000 * 1000;
constexpr size_t kCwdBufferSize = 1024;
// Only the starting size: ProcessTitleGetter doubles it, at most fifteen times, before it reaches
// the limit below.
constexpr size_t kTitleBufferSize = 512;
// Far beyond any command line the kernel accepts.
constexpr size_t kTitleBufferLimit = 1 << 24;
constexpr int kDefaultInspectorPort = 9229;

// The start of a typed array's buffer: the wrappers pass arrays that own their whole buffer.
template <typename T, typename ArrayType>
T* BufferStart(Local<Value> value) {
  // The view's own byte offset is not added, which is why the array has to begin where its buffer
  // begins.
  return static_cast<T*>(value.As<ArrayType>()->Buffer()->Data());
}

void ThrowTypeError(Isolate* isolate, const char* message) {
  isolate->ThrowException(v8::Exception::TypeError(Latin1String(isolate, message)));
}

void ThrowError(Isolate* isolate, const char* message) {
  isolate->ThrowException(v8::Exception::Error(Latin1String(isolate, message)));
}

}  // namespace

// Collects values so that the array grows with one call into script per batch instead of one per
// value. With a batch size of 3, seven pushes flush after the third and the sixth, and Finish
// sends the last one.
ArrayBatch::ArrayBatch(Environment* env, int batch_size)
    : env_(env),
      array_(Array::New(env->isolate())),
      fn_(env->push_values_to_array_function()),
      size_(batch_size) {
  // Push flushes only when the count equals the size, so a size of zero would never match, and one
  // above kMaxSize is refused.
  CHECK(batch_size > 0 && batch_size <= kMaxSize);
}

// The value is held as a local handle until the next flush, so the handle scope it was made in
// must stay open until then.
void ArrayBatch::Push(Local<Value> value) {
  batch_[count_++] = value;
  if (count_ == size_) Flush();
}

// Must be called to get the array: values left from an incomplete batch are not in it before this.
// An empty batch makes no call and gives an empty array.
Local<Array> ArrayBatch::Finish() {
  if (count_ > 0) Flush();
  return array_;
}

void ArrayBatch::Flush() {
  // The array is passed as the receiver and the values as arguments. A call that throws ends the
  // process through ToLocalChecked.
  fn_->Call(env_->context(), array_, count_, batch_).ToLocalChecked();
  count_ = 0;
}

void Hrtime(const FunctionCallbackInfo<Value>& args) {
  const uint64_t t = uv_hrtime();
  uint32_t* fields = BufferStart<uint32_t, Uint32Array>(args[0]);
  // A 64-bit count does not fit one element, so the seconds are split into a high and a low half,
  // and the remainder, below one billion, takes the third. For example, 5000000123 ns is stored as
  // 0, 5, 123.
  const uint64_t seconds = t / kNanosPerSecond;
  fields[0] = static_cast<uint32_t>(seconds >> 32);
  fields[1] = static_cast<uint32_t>(seconds & 0xffffffff);
  fields[2] = static_cast<uint32_t>(t % kNanosPerSecond);
}

void HrtimeBigInt(const FunctionCallbackInfo<Value>& args) {
  // One 64-bit element holds the full nanosecond count, so no split is needed as in Hrtime.
  BufferStart<uint64_t, BigUint64Array>(args[0])[0] = uv_hrtime();
}

void CPUUsage(const FunctionCallbackInfo<Value>& args) {
  uv_rusage_t rusage;
  const int err = uv_getrusage(&rusage);
  if (err != 0) {
    // The failure is returned as a string, not thrown. On success the return value stays
    // undefined, which is how the caller tells the two apart.
    args.GetReturnValue().Set(Latin1String(args.GetIsolate(), uv_strerror(err)));
    return;
  }
  CHECK(args[0]->IsFloat64Array());
  CHECK_EQ(args[0].As<Float64Array>()->Length(), 2);
  double* fields = BufferStart<double, Float64Array>(args[0]);
  // Seconds and microseconds are joined into microseconds: 2 s and 500000 us give 2500000. User
  // time comes first, then system time.
  fields[0] = 1e6 * rusage.ru_utime.tv_sec + rusage.ru_utime.tv_usec;
  fields[1] = 1e6 * rusage.ru_stime.tv_sec + rusage.ru_stime.tv_usec;
}

void MemoryUsage(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  size_t rss;
  const int err = uv_resident_set_memory(&rss);
  if (err != 0) {
    env->isolate()->ThrowException(UVException(env->isolate(), err, "uv_resident_set_memory"));
    return;
  }
  HeapStatistics stats;
  env->isolate()->GetHeapStatistics(&stats);
  CHECK(args[0]->IsFloat64Array());
  CHECK_EQ(args[0].As<Float64Array>()->Length(), 4);
  double* fields = BufferStart<double, Float64Array>(args[0]);
  // The order is a contract with the script that reads the array: resident set, total heap, used
  // heap, external memory.
  fields[0] = static_cast<double>(rss);
  fields[1] = static_cast<double>(stats.total_heap_size());
  fields[2] = static_cast<double>(stats.used_heap_size());
  // Adjusting by zero changes nothing and returns the current total.
  fields[3] = static_cast<double>(env->isolate()->AdjustAmountOfExternalAllocatedMemory(0));
}

void Uptime(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  // uv_now returns a time cached by the loop, so it is refreshed first; otherwise time spent in
  // the running callback would be left out.
  uv_update_time(env->event_loop());
  const double uptime = static_cast<double>(uv_now(env->event_loop())) - prog_start_time;
  // The loop counts in milliseconds and script gets seconds: 2500 becomes 2.5.
  args.GetReturnValue().Set(Number::New(env->isolate(), uptime / 1000));
}

void Chdir(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  // The working directory is shared by all threads, so only the main thread may change it.
  CHECK(env->is_main_thread());
  if (args.Length() != 1 || !args[0]->IsString()) {
    return ThrowTypeError(env->isolate(), "Bad argument.");
  }
  String::Utf8Value path(env->isolate(), args[0]);
  const int err = uv_chdir(*path);
  if (err != 0) {
    env->isolate()->ThrowException(UVException(env->isolate(), err, "chdir", nullptr, *path));
  }
}

void Cwd(const FunctionCallbackInfo<Value>& args) {
  Isolate* isolate = args.GetIsolate();
  char buffer[kCwdBufferSize];
  // Goes in as the buffer's capacity and comes out as the path's length, which then bounds the
  // string made from it.
  size_t size = sizeof(buffer);
  const int err = uv_cwd(buffer, &size);
  if (err != 0) {
    isolate->ThrowException(UVException(isolate, err, "uv_cwd"));
    return;
  }
  args.GetReturnValue().Set(Utf8String(isolate, buffer, static_cast<int>(size)));
}

void Umask(const FunctionCallbackInfo<Value>& args) {
  Isolate* isolate = args.GetIsolate();
  uint32_t old;
  if (args.Length() < 1 || args[0]->IsUndefined()) {
    // The mask can only be read by setting one, so 0 is put in and the old value is restored at
    // once.
    old = umask(0);
    umask(static_cast<mode_t>(old));
  } else if (!args[0]->IsInt32() && !args[0]->IsString()) {
    return ThrowTypeError(isolate, "argument must be an integer or octal string.");
  } else {
    uint32_t value;
    if (args[0]->IsInt32()) {
      // An integer is used as it is, not read as octal digits: 18 is the mask written 022.
      value = args[0].As<v8::Int32>()->Value();
    } else {
      String::Utf8Value text(isolate, args[0]);
      value = 0;
      // Each digit shifts the value by three bits: "022" goes 0, 2, 18. An empty string gives 0,
      // and any other character throws before the mask is changed.
      for (const char* digit = *text; *digit != '\0'; digit += 1) {
        if (*digit < '0' || *digit > '7') return ThrowTypeError(isolate, "invalid octal string");
        value = value * 8 + (*digit - '0');
      }
    }
    old = umask(static_cast<mode_t>(value));
  }
  args.GetReturnValue().Set(old);
}

void Kill(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  if (args.Length() != 2) return ThrowError(env->isolate(), "Bad argument.");
  int pid;
  int sig;
  // Conversion can run script and throw. Returning here leaves that exception pending and sends no
  // signal.
  if (!args[0]->Int32Value(env->context()).To(&pid)) return;
  if (!args[1]->Int32Value(env->context()).To(&sig)) return;
  // Zero or a negative libuv code goes back to script, which decides whether to raise an error.
  args.GetReturnValue().Set(uv_kill(pid, sig));
}

void Abort(const FunctionCallbackInfo<Value>& args) {
  // Without arguments this selects the other overload, so it does not recurse.
  Abort();
}

void GetActiveRequests(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  ArrayBatch batch(env);
  for (ReqWrapBase* request : *env->req_wrap_queue()) {
    AsyncWrap* wrap = request->GetAsyncWrap();
    // A wrap whose persistent handle is empty has no script object left to report.
    if (wrap->persistent().IsEmpty()) continue;
    batch.Push(wrap->GetOwner());
  }
  args.GetReturnValue().Set(batch.Finish());
}

// Only handles that keep the loop alive.
void GetActiveHandles(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  ArrayBatch batch(env);
  for (HandleWrap* handle : *env->handle_wrap_queue()) {
    if (!HandleWrap::HasRef(handle)) continue;
    batch.Push(handle->GetOwner());
  }
  args.GetReturnValue().Set(batch.Finish());
}

void StartProfilerIdleNotifier(const FunctionCallbackInfo<Value>& args) {
  Environment::GetCurrent(args)->StartProfilerIdleNotifier();
}

void StopProfilerIdleNotifier(const FunctionCallbackInfo<Value>& args) {
  Environment::GetCurrent(args)->StopProfilerIdleNotifier();
}

void DebugProcess(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  if (args.Length() != 1) return ThrowError(env->isolate(), "Invalid number of arguments.");
  CHECK(args[0]->IsNumber());
  const pid_t pid = static_cast<pid_t>(args[0]->IntegerValue(env->context()).FromJust());
  // Success only means that the signal was sent, not that the target has acted on it.
  if (kill(pid, SIGUSR1) != 0) {
    env->isolate()->ThrowException(ErrnoException(env->isolate(), errno, "kill"));
  }
}

void DebugEnd(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  inspector::Agent* agent = env->inspector_agent();
  // Does nothing when there is no agent or it is not listening, so repeated calls are harmless.
  if (agent != nullptr && agent->IsListening()) agent->Stop();
}

// A title that does not fit is asked for again with a larger buffer, so the getter never
// reads a buffer libuv left untouched.
void ProcessTitleGetter(Local<Name> property, const PropertyCallbackInfo<Value>& info) {
  std::vector<char> buffer(kTitleBufferSize);
  int err;
  while ((err = uv_get_process_title(buffer.data(), buffer.size())) == UV_ENOBUFS &&
         buffer.size() < kTitleBufferLimit) {
    buffer.resize(buffer.size() * 2);
  }
  // Any remaining error, including a title still too long at the limit, gives an empty string
  // instead of an exception.
  const char* title = err == 0 ? buffer.data() : "";
  info.GetReturnValue().Set(Utf8String(info.GetIsolate(), title));
}

// The new name goes into the trace as the process's metadata when that is recorded.
void TraceProcessName(const char* title) {
  // The pointer travels as an integer, and the value type marks it as a string to copy, since the
  // setter's text lives only until it returns.
  tracing::AddMetadataEvent("process_name", "name", tracing::kValueTypeCopyString,
                            reinterpret_cast<uint64_t>(title));
}

void ProcessTitleSetter(Local<Name> property, Local<Value> value,
                        const PropertyCallbackInfo<void>& info) {
  String::Utf8Value title(info.GetIsolate(), value);
  // Null means that the value could not be converted to a string; the title then stays as it was.
  if (*title == nullptr) return;
  TraceProcessName(*title);
  uv_set_process_title(*title);
}

void DebugPortGetter(Local<Name> property, const PropertyCallbackInfo<Value>& info) {
  Environment* env = Environment::GetCurrent(info);
  int port;
  {
    // Held only while the number is copied, so the agent is queried without the lock.
    std::lock_guard<std::mutex> lock(process_mutex);
    port = env->options()->debug_options->host_port.port;
  }
  // A negative port means none was chosen, so the default is reported. Zero leaves the choice to
  // the system: the bound port is reported while the agent listens, and 0 otherwise. A positive
  // port is returned unchanged.
  if (port < 0) {
    port = kDefaultInspectorPort;
  } else if (port == 0) {
    inspector::Agent* agent = env->inspector_agent();
    port = agent != nullptr && agent->IsListening() ? agent->bound_port() : 0;
  }
  info.GetReturnValue().Set(port);
}

void DebugPortSetter(Local<Name> property, Local<Value> value,
                     const PropertyCallbackInfo<void>& info) {
  Environment* env = Environment::GetCurrent(info);
  // Converted before the lock is taken, because conversion can run script that reads this same
  // property, and the mutex is not recursive. A failed conversion stores 0.
  const int port = value->Int32Value(env->context()).FromMaybe(0);
  std::lock_guard<std::mutex> lock(process_mutex);
  env->options()->debug_options->host_port.port = port;
}

}  // namespace zelk
