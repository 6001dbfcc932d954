// Compiled scripts: source compiled once into a context-independent script that runs in
// the calling context, with code caches produced and consumed.
#ifndef SRC_ZELK_CONTEXTIFY_H_
#define SRC_ZELK_CONTEXTIFY_H_

#include "v8.h"

namespace zelk {
namespace contextify {

class ContextifyScript {
 public:
  // Adds the ContextifyScript constructor to the binding object.
  static void Init(v8::Local<v8::Context> context, v8::Local<v8::Object> target);

  ContextifyScript(const ContextifyScript&) = delete;
  ContextifyScript& operator=(const ContextifyScript&) = delete;

 private:
  ContextifyScript(v8::Isolate* isolate, v8::Local<v8::Object> object);
  ~ContextifyScript();

  static void New(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void CreateCachedData(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void RunInThisContext(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void WeakCallback(const v8::WeakCallbackInfo<ContextifyScript>& data);

  // The wrapper of a script object; null for any other receiver.
  static ContextifyScript* Unwrap(v8::Local<v8::Value> receiver);

  v8::Global<v8::Object> object_;
  v8::Global<v8::UnboundScript> script_;
};

}  // namespace contextify
}  // namespace zelk

#endif  // SRC_ZELK_CONTEXTIFY_H_
