// Script contexts and compiled scripts: a context whose global forwards to a sandbox object,
// and source compiled once into a context-independent script that runs in the main context or
// in any script context, with time limits, SIGINT interruption and code caches.
#ifndef SRC_VM_CONTEXTIFY_H_
#define SRC_VM_CONTEXTIFY_H_

#include <string>

#include "core/base_object.h"
#include "v8.h"

namespace zelk {

class Environment;

namespace contextify {

struct ContextOptions {
  v8::Local<v8::String> name;
  v8::Local<v8::String> origin;  // empty when not given
  v8::Local<v8::Boolean> allow_code_gen_strings;
  v8::Local<v8::Boolean> allow_code_gen_wasm;
};

// A separate context whose global is backed by the sandbox: it lives as long as its context.
class ContextifyContext {
 public:
  ContextifyContext(Environment* env, v8::Local<v8::Object> sandbox_obj,
                    const ContextOptions& options);
  ~ContextifyContext();
  ContextifyContext(const ContextifyContext&) = delete;
  ContextifyContext& operator=(const ContextifyContext&) = delete;

  static void Init(Environment* env, v8::Local<v8::Object> target);
  // The context, or empty with an exception thrown; while it is made, the interceptors find no
  // context and leave everything to the engine.
  v8::Local<v8::Context> CreateV8Context(Environment* env, v8::Local<v8::Object> sandbox_obj,
                                         const ContextOptions& options);
  // An object whose internal field 0 leads the interceptors here.
  v8::MaybeLocal<v8::Object> CreateDataWrapper(Environment* env);
  // The context made from `sandbox`, or null when it is none.
  static ContextifyContext* ContextFromContextifiedSandbox(Environment* env,
                                                           const v8::Local<v8::Object>& sandbox);

  Environment* env() const { return env_; }
  v8::Local<v8::Context> context() const;
  v8::Local<v8::Object> global_proxy() const { return context()->Global(); }
  v8::Local<v8::Object> sandbox() const;
  // The sandbox of one of these contexts.
  static v8::Local<v8::Object> SandboxOf(v8::Local<v8::Context> context);
  bool has_context() const { return !context_.IsEmpty(); }

 private:
  static void MakeContext(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void IsContext(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void WeakCallback(const v8::WeakCallbackInfo<ContextifyContext>& data);
  static void CleanupHook(void* arg);

  // The interceptors, by name and by index.
  static void PropertyGetterCallback(v8::Local<v8::Name> property,
                                     const v8::PropertyCallbackInfo<v8::Value>& args);
  static void PropertySetterCallback(v8::Local<v8::Name> property, v8::Local<v8::Value> value,
                                     const v8::PropertyCallbackInfo<v8::Value>& args);
  static void PropertyDescriptorCallback(v8::Local<v8::Name> property,
                                         const v8::PropertyCallbackInfo<v8::Value>& args);
  static void PropertyDefinerCallback(v8::Local<v8::Name> property,
                                      const v8::PropertyDescriptor& desc,
                                      const v8::PropertyCallbackInfo<v8::Value>& args);
  static void PropertyDeleterCallback(v8::Local<v8::Name> property,
                                      const v8::PropertyCallbackInfo<v8::Boolean>& args);
  static void PropertyEnumeratorCallback(const v8::PropertyCallbackInfo<v8::Array>& args);
  static void IndexedPropertyGetterCallback(uint32_t index,
                                            const v8::PropertyCallbackInfo<v8::Value>& args);
  static void IndexedPropertySetterCallback(uint32_t index, v8::Local<v8::Value> value,
                                            const v8::PropertyCallbackInfo<v8::Value>& args);
  static void IndexedPropertyDescriptorCallback(uint32_t index,
                                                const v8::PropertyCallbackInfo<v8::Value>& args);
  static void IndexedPropertyDefinerCallback(uint32_t index, const v8::PropertyDescriptor& desc,
                                             const v8::PropertyCallbackInfo<v8::Value>& args);
  static void IndexedPropertyDeleterCallback(uint32_t index,
                                             const v8::PropertyCallbackInfo<v8::Boolean>& args);

  Environment* const env_;
  v8::Global<v8::Context> context_;
  // The interceptors' data objects, emptied when this goes.
  v8::Global<v8::Object> data_wrappers_[2];
};

class ContextifyScript : public BaseObject {
 public:
  ContextifyScript(Environment* env, v8::Local<v8::Object> object);
  ~ContextifyScript() override;

  void MemoryInfo(MemoryTracker* tracker) const override;
  std::string MemoryInfoName() const override { return "ContextifyScript"; }

  static void Init(Environment* env, v8::Local<v8::Object> target);
  // Prefixes the stack of a caught error with its source line and caret.
  static void DecorateErrorStack(Environment* env, const v8::TryCatch& try_catch);
  // Runs the script bound to the entered context under the watchdogs that the timeout (-1:
  // none) and break-on-SIGINT ask for; false when it did not complete.
  static bool EvalMachine(Environment* env, int64_t timeout, bool display_errors,
                          bool break_on_sigint, const v8::FunctionCallbackInfo<v8::Value>& args);

 private:
  static void New(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void CreateCachedData(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void RunInContext(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void RunInThisContext(const v8::FunctionCallbackInfo<v8::Value>& args);

  v8::Global<v8::UnboundScript> script_;
};

// compileFunction(code, filename, lineOffset, columnOffset, cachedData, produceCachedData,
// parsingContext, contextExtensions, params) of the binding.
void CompileFunction(const v8::FunctionCallbackInfo<v8::Value>& args);

}  // namespace contextify
}  // namespace zelk

#endif  // SRC_VM_CONTEXTIFY_H_
