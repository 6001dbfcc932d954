// One call of an embedder's interceptor callback: the arena slots the callback reads and the
// result slot, whose initial magic value means "not intercepted". Shared by the interceptors
// of ordinary objects and those of context globals.
#ifndef ZELK_ENGINE_INTERCEPTOR_CALL_H_
#define ZELK_ENGINE_INTERCEPTOR_CALL_H_

#include "templates-internal.h"

namespace v8 {
namespace internal {

class InterceptorCall {
 public:
  InterceptorCall(IsolateImpl* isolate, const JS::Value& receiver, JSObject* holder,
                  const JS::Value& data, JS::HandleId id)
      : isolate_(isolate), scope_(isolate, false) {
    HandleArena& arena = isolate_->arena;
    self_ = arena.Allocate(receiver);
    holder_ = arena.Allocate(JS::ObjectValue(*holder));
    data_ = arena.Allocate(data);
    result_ = arena.Allocate(JS::MagicValue(JS_GENERIC_MAGIC));
    name_ = arena.Allocate(id.isVoid() || id.isInt() ? JS::UndefinedValue()
                           : id.isString()           ? JS::StringValue(id.toString())
                                                     : JS::SymbolValue(id.toSymbol()));
    SafePoint(isolate_);
  }

  Local<Name> name() const { return HandleAccess::Make<Name>(name_); }
  // A handle for an argument of the callback.
  template <class T = Value>
  Local<T> Handle(const JS::Value& v) const {
    return HandleAccess::Make<T>(isolate_->arena.Allocate(v));
  }
  template <class T>
  PropertyCallbackInfo<T> Info() const {
    return CallbackAccess::MakePropertyInfo<T>(ToApi(isolate_), self_, holder_, data_, result_,
                                               false);
  }
  bool Succeeded() const { return scope_.Succeeded(); }
  bool Intercepted() const { return !result_->isMagic(); }
  const JS::Value& result() const { return *result_; }

 private:
  IsolateImpl* isolate_;
  CallbackScope scope_;
  JS::Value* self_;
  JS::Value* holder_;
  JS::Value* data_;
  JS::Value* result_;
  JS::Value* name_;
};

// The engine's attributes for V8 attributes a query interceptor reported.
inline JS::PropertyAttributes InterceptedAttributes(unsigned attributes) {
  JS::PropertyAttributes attrs;
  if (!(attributes & DontEnum)) attrs += JS::PropertyAttribute::Enumerable;
  if (!(attributes & ReadOnly)) attrs += JS::PropertyAttribute::Writable;
  if (!(attributes & DontDelete)) attrs += JS::PropertyAttribute::Configurable;
  return attrs;
}

// Appends the names of an enumerator's array to `props`, skipping those already there.
bool AppendInterceptedNames(JSContext* cx, JS::HandleObject names, JS::MutableHandleIdVector props);

}  // namespace internal
}  // namespace v8

#endif  // ZELK_ENGINE_INTERCEPTOR_CALL_H_
