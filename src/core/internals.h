// Process-wide state of the runtime and the start-up functions shared by its units.
#ifndef SRC_CORE_INTERNALS_H_
#define SRC_CORE_INTERNALS_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "options/options.h"
#include "tracing/agent.h"
#include "uv.h"
#include "v8.h"
#include "zelk.h"

namespace zelk {

class Environment;
class IsolateData;
class ZelkPlatform;

// The option records filled from ZELK_OPTIONS and the command line; parse under the mutex.
extern std::shared_ptr<PerProcessOptions> per_process_opts;
extern std::mutex per_process_opts_mutex;

// Guards every read of the process environment.
extern std::mutex environ_mutex;
// Guards process-wide state touched by the process methods and error reports.
extern std::mutex process_mutex;

extern bool v8_initialized;
extern bool v8_is_profiling;
extern bool zelk_is_initialized;
extern double prog_start_time;

// Copies of options that code without an Environment reads.
extern bool zero_fill_all_buffers;
extern bool no_deprecation;
extern bool ssl_openssl_cert_store;

namespace performance {
extern uint64_t performance_zelk_start;
extern uint64_t performance_v8_start;
}  // namespace performance

// The tracing agent, its file writer and the task platform of the main thread.
struct V8Platform {
  ~V8Platform();

  void Initialize(int thread_pool_size);
  void Dispose();

  void StartTracingAgent();
  void StopTracingAgent();
  tracing::AgentWriterHandle* GetTracingAgentWriter() { return &tracing_file_writer_; }

  ZelkPlatform* Platform() { return platform_; }

 private:
  std::unique_ptr<tracing::Agent> tracing_agent_;
  std::unique_ptr<v8::TracingController::TraceStateObserver> trace_state_observer_;
  tracing::AgentWriterHandle tracing_file_writer_;
  ZelkPlatform* platform_ = nullptr;
};

extern V8Platform v8_platform;

// Copies the variable's value into `text`; false (and `text` cleared) when it is unset or
// the process runs with changed credentials.
bool SafeGetenv(const char* key, std::string* text);

void PlatformInit();
// Keeps large freed blocks in malloc's heap for reuse (part of PlatformInit); for programs
// that run the runtime's code without it, such as benchmarks.
void KeepLargeBlocks();
void RegisterSignalHandler(int signal, void (*handler)(int signal), bool reset_handler = false);
void SignalExit(int signo);

// Fills the Environment's process object; runs once, from the Environment's start.
void SetupProcessObject(Environment* env, const std::vector<std::string>& args,
                        const std::vector<std::string>& exec_args);
// process.reallyExit(code).
void Exit(const v8::FunctionCallbackInfo<v8::Value>& args);
// Waits, with default signal dispositions, until an attached debugger has gone.
void WaitForInspectorDisconnect(Environment* env);

// Runs both bootstrap scripts in the Environment's context.
void LoadEnvironment(Environment* env);
// Evaluates a bootstrap script, which yields its bootstrapper function. A script that does
// not compile ends the Environment with exit code 3, one that throws with 4; a terminated
// one gives empty.
v8::MaybeLocal<v8::Function> GetBootstrapper(Environment* env, v8::Local<v8::String> source,
                                             v8::Local<v8::String> file_name);
// The first half of LoadEnvironment: evaluates both bootstrap scripts, keeps the main one
// in `main` and runs the loaders one; its exports { internalBinding, NativeModule }, or
// empty when it failed. `try_catch` turns verbose once the scripts have been evaluated.
v8::MaybeLocal<v8::Value> LoadLoaders(Environment* env, v8::TryCatch* try_catch,
                                      v8::Local<v8::Function>* main);

void Init(std::vector<std::string>* argv, std::vector<std::string>* exec_argv);
// Runs the main isolate on `event_loop` until nothing keeps the loop alive; the exit code.
int StartOnLoop(uv_loop_t* event_loop, const std::vector<std::string>& args,
                const std::vector<std::string>& exec_args);
void ProcessArgv(std::vector<std::string>* args, std::vector<std::string>* exec_args, bool is_env);

// The array-buffer allocator of every isolate the runtime creates.
class ArrayBufferAllocator : public v8::ArrayBuffer::Allocator {
 public:
  uint32_t* zero_fill_field() { return &zero_fill_field_; }

  void* Allocate(size_t size) override;
  void* AllocateUninitialized(size_t size) override;
  void Free(void* data, size_t length) override;

 private:
  // Script clears it around the creation of uninitialised buffers.
  uint32_t zero_fill_field_ = 1;
};

}  // namespace zelk

#endif  // SRC_CORE_INTERNALS_H_
