// The base of every native wrapper that stands for an asynchronous resource: its provider
// type and async ids, the init and destroy events, and calls into script on its behalf.
#ifndef SRC_CORE_ASYNC_WRAP_H_
#define SRC_CORE_ASYNC_WRAP_H_

#include <string>

#include "core/base_object.h"
#include "core/debug_utils.h"
#include "v8.h"
#include "zelk.h"

namespace zelk {

class Environment;

class AsyncWrap : public BaseObject {
 public:
  enum ProviderType {
#define V(PROVIDER) PROVIDER_##PROVIDER,
    ZELK_ASYNC_PROVIDER_TYPES(V)
#undef V
        PROVIDERS_LENGTH,
  };

  // Engine wrapper class ids of wrappers are kWrapperClassIdBase + provider.
  static constexpr uint16_t kWrapperClassIdBase = 0xA1C;

  // -1 as `execution_async_id` takes a new id; `silent` suppresses the init event.
  AsyncWrap(Environment* env, v8::Local<v8::Object> object, ProviderType provider,
            double execution_async_id = -1);
  AsyncWrap(Environment* env, v8::Local<v8::Object> object, ProviderType provider,
            double execution_async_id, bool silent);
  ~AsyncWrap() override;

  static void AddWrapMethods(Environment* env, v8::Local<v8::FunctionTemplate> constructor,
                             int flags = 0);
  enum { kFlagHasReset = 1 };

  // The async_wrap binding.
  static void Initialize(v8::Local<v8::Object> target, v8::Local<v8::Value> unused,
                         v8::Local<v8::Context> context);

  static void EmitAsyncInit(Environment* env, v8::Local<v8::Object> object,
                            v8::Local<v8::String> type, double async_id, double trigger_async_id);
  static void EmitBefore(Environment* env, double async_id);
  static void EmitAfter(Environment* env, double async_id);
  static void EmitPromiseResolve(Environment* env, double async_id);
  // Queues the id for the destroy hook; queued ids are delivered together.
  static void EmitDestroy(Environment* env, double async_id);
  static void DestroyAsyncIdsCallback(Environment* env, void* data);
  static void DestroyAsyncIdsCallback(void* arg);

  void EmitTraceEventBefore();
  static void EmitTraceEventAfter(ProviderType type, double async_id);
  void EmitTraceEventDestroy();

  inline ProviderType provider_type() const {
    return provider_type_;
  }
  inline double get_async_id() const {
    return async_id_;
  }
  inline double get_trigger_async_id() const {
    return trigger_async_id_;
  }

  void AsyncReset(double execution_async_id = -1, bool silent = false);

  // Calls `cb` with the wrapper's object as receiver, in its async context.
  v8::MaybeLocal<v8::Value> MakeCallback(const v8::Local<v8::Function> cb, int argc,
                                         v8::Local<v8::Value>* argv);
  inline v8::MaybeLocal<v8::Value> MakeCallback(const v8::Local<v8::Name> symbol, int argc,
                                                v8::Local<v8::Value>* argv);

  // The script object that owns the wrapper's object, through the owner symbol.
  static v8::Local<v8::Object> GetOwner(Environment* env, v8::Local<v8::Object> obj);
  v8::Local<v8::Object> GetOwner();

  std::string MemoryInfoName() const override;
  // The name, thread id and async id, e.g. "TCPWRAP (0:12)".
  virtual std::string diagnostic_name() const;

  static const char* const provider_names[PROVIDERS_LENGTH];

 private:
  friend class PromiseWrap;

  const ProviderType provider_type_;
  double async_id_ = -1;
  double trigger_async_id_;
};

// Prints a debug line of the wrapper when its provider's debug category is on.
template <typename... Args>
inline void UnconditionalAsyncWrapDebug(AsyncWrap* async_wrap, const char* format, Args&&... args);

}  // namespace zelk

#endif  // SRC_CORE_ASYNC_WRAP_H_
