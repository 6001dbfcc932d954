// The native methods behind the process object and the bootstrap object.
#ifndef SRC_PROCESS_PROCESS_H_
#define SRC_PROCESS_PROCESS_H_

#include <string>
#include <utility>
#include <vector>

#include "core/env.h"
#include "v8.h"

namespace zelk {

// The runtime's, the engine's and the linked libraries' versions, in the order that
// process.versions and the trace metadata list them.
const std::vector<std::pair<const char*, std::string>>& ProcessVersions();
// The version number out of OpenSSL's version banner: from its first digit to the next space.
std::string OpenSSLVersion(const char* banner);

// Builds an array by handing values to the bootstrap's push function `batch_size` at a time
// (eight by default, at most kMaxSize), so that long lists cost few calls into script.
class ArrayBatch {
 public:
  static constexpr int kMaxSize = 16;

  explicit ArrayBatch(Environment* env, int batch_size = 8);
  void Push(v8::Local<v8::Value> value);
  v8::Local<v8::Array> Finish();

 private:
  void Flush();

  Environment* env_;
  v8::Local<v8::Array> array_;
  v8::Local<v8::Function> fn_;
  v8::Local<v8::Value> batch_[kMaxSize];
  const int size_;
  int count_ = 0;
};

#define ZELK_PROCESS_METHODS(V) \
  V(Abort)                      \
  V(Chdir)                      \
  V(CPUUsage)                   \
  V(Cwd)                        \
  V(DebugEnd)                   \
  V(DebugProcess)               \
  V(GetActiveHandles)           \
  V(GetActiveRequests)          \
  V(GetEGid)                    \
  V(GetEUid)                    \
  V(GetGid)                     \
  V(GetGroups)                  \
  V(GetUid)                     \
  V(Hrtime)                     \
  V(HrtimeBigInt)               \
  V(InitGroups)                 \
  V(Kill)                       \
  V(MemoryUsage)                \
  V(SetEGid)                    \
  V(SetEUid)                    \
  V(SetGid)                     \
  V(SetGroups)                  \
  V(SetUid)                     \
  V(StartProfilerIdleNotifier)  \
  V(StopProfilerIdleNotifier)   \
  V(Umask)                      \
  V(Uptime)

#define V(name) void name(const v8::FunctionCallbackInfo<v8::Value>& args);
ZELK_PROCESS_METHODS(V)
#undef V

void ProcessTitleGetter(v8::Local<v8::Name> property,
                        const v8::PropertyCallbackInfo<v8::Value>& info);
void ProcessTitleSetter(v8::Local<v8::Name> property, v8::Local<v8::Value> value,
                        const v8::PropertyCallbackInfo<void>& info);
void DebugPortGetter(v8::Local<v8::Name> property, const v8::PropertyCallbackInfo<v8::Value>& info);
void DebugPortSetter(v8::Local<v8::Name> property, v8::Local<v8::Value> value,
                     const v8::PropertyCallbackInfo<void>& info);

// The process.env interceptors.
void EnvGetter(v8::Local<v8::Name> property, const v8::PropertyCallbackInfo<v8::Value>& info);
void EnvSetter(v8::Local<v8::Name> property, v8::Local<v8::Value> value,
               const v8::PropertyCallbackInfo<v8::Value>& info);
void EnvQuery(v8::Local<v8::Name> property, const v8::PropertyCallbackInfo<v8::Integer>& info);
void EnvDeleter(v8::Local<v8::Name> property, const v8::PropertyCallbackInfo<v8::Boolean>& info);
void EnvEnumerator(const v8::PropertyCallbackInfo<v8::Array>& info);

}  // namespace zelk

#endif  // SRC_PROCESS_PROCESS_H_
