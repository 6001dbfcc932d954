// The module_wrap internal binding: ModuleWrap, one ES module compiled from source, linked
// through a script resolver, instantiated and evaluated; the native resolver; and the import()
// and import.meta hooks.
#ifndef SRC_MODULE_MODULE_WRAP_H_
#define SRC_MODULE_MODULE_WRAP_H_

#include <string>
#include <unordered_map>

#include "core/base_object.h"
#include "v8.h"

namespace zelk {

// Declares the native side of a script-visible module object. Script constructs it and drives it
// through link, instantiate and evaluate in that order, while V8 calls back into the static hooks
// to find imports and to serve import() and import.meta. The promises collected while linking live
// in the wrapper and are read back during instantiation.
class Environment;

namespace loader {

// Each wrapper holds one module for its whole life. The Environment's module map points to it
// without owning it, so the destructor must remove that entry.
class ModuleWrap : public BaseObject {
 public:
  static void Initialize(v8::Local<v8::Object> target, v8::Local<v8::Value> unused,
                         v8::Local<v8::Context> context, void* priv);

  ModuleWrap(Environment* env, v8::Local<v8::Object> object, v8::Local<v8::Module> module,
             v8::Local<v8::String> url);
  ~ModuleWrap() override;

  void MemoryInfo(MemoryTracker* tracker) const override;
  std::string MemoryInfoName() const override { return "ModuleWrap"; }

  // The wrapper of `module` in env's module map, or null.
  static ModuleWrap* GetFromModule(Environment* env, v8::Local<v8::Module> module);

 private:
  static void New(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void Link(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void Instantiate(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void Evaluate(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void Namespace(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void GetStatus(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void GetError(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void GetStaticDependencySpecifiers(const v8::FunctionCallbackInfo<v8::Value>& args);

  static void Resolve(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void SetImportModuleDynamicallyCallback(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void SetInitializeImportMetaObjectCallback(
      const v8::FunctionCallbackInfo<v8::Value>& args);

  // Has the signature V8 prescribes for InstantiateModule, which leaves no room for a wrapper
  // pointer; the wrapper is therefore looked up from `referrer`.
  static v8::MaybeLocal<v8::Module> ResolveCallback(v8::Local<v8::Context> context,
                                                    v8::Local<v8::String> specifier,
                                                    v8::Local<v8::Module> referrer);
  static v8::MaybeLocal<v8::Promise> ImportModuleDynamically(v8::Local<v8::Context> context,
                                                             v8::Local<v8::ScriptOrModule> referrer,
                                                             v8::Local<v8::String> specifier);
  static void HostInitializeImportMetaObjectCallback(v8::Local<v8::Context> context,
                                                     v8::Local<v8::Module> module,
                                                     v8::Local<v8::Object> meta);

  v8::Global<v8::Module> module_;
  v8::Global<v8::String> url_;
  // Never goes back to false, so the resolver is run by one link() call at most.
  bool linked_ = false;
  // specifier -> the promise the resolver returned for it, until the next instantiate.
  std::unordered_map<std::string, v8::Global<v8::Promise>> resolve_cache_;
  // The context the module was compiled in. New sets it after construction, and link, instantiate
  // and evaluate enter V8 with it.
  v8::Global<v8::Context> context_;
  // The module's identity hash, the wrapper's key in the module map. It is const because the
  // destructor must find the entry under the same key New used.
  const int hash_;
};

}  // namespace loader
}  // namespace zelk

#endif  // SRC_MODULE_MODULE_WRAP_H_
