// One call of an embedder's interceptor callback: the arena slots the callback reads and the
// result slot, whose initial magic value means "not intercepted". Shared by the interceptors
// of ordinary objects and those of context globals.
#ifndef ZELK_ENGINE_INTERCEPTOR_CALL_H_
#define ZELK_ENGINE_INTERCEPTOR_CALL_H_

#include <js/Wrapper.h>

#include "templates_internal.h"

namespace v8 {
namespace internal {

// The info is built once, in place, from the slots just allocated: copying it out of
// freshly stored members makes the processor wait on store forwarding, on every call.
template <class T>
class InterceptorCall {
 public:
  InterceptorCall(IsolateImpl* isolate, const JS::Value& receiver, JSObject* holder,
                  const JS::Value& data, JS::HandleId id)
      : isolate_(isolate),
        scope_(isolate, false),
        result_(isolate->arena.Allocate(JS::MagicValue(JS_GENERIC_MAGIC))),
        name_(isolate->arena.Allocate(NameOf(id))),
        info_(CallbackAccess::MakePropertyInfo<T>(ToApi(isolate), isolate->arena.Allocate(receiver),
                                                  isolate->arena.Allocate(JS::ObjectValue(*holder)),
                                                  isolate->arena.Allocate(data), result_, false)) {
    SafePoint(isolate_);
  }

  Local<Name> name() const { return HandleAccess::Make<Name>(name_); }
  // A handle for an argument of the callback.
  template <class U = Value>
  Local<U> Handle(const JS::Value& v) const {
    return HandleAccess::Make<U>(isolate_->arena.Allocate(v));
  }
  const PropertyCallbackInfo<T>& info() const { return info_; }
  bool Succeeded() const { return scope_.Succeeded(); }
  bool Intercepted() const { return !result_->isMagic(); }
  const JS::Value& result() const { return *result_; }

 private:
  static JS::Value NameOf(JS::HandleId id) {
    if (id.isString()) return JS::StringValue(id.toString());
    if (id.isSymbol()) return JS::SymbolValue(id.toSymbol());
    return JS::UndefinedValue();
  }

  IsolateImpl* isolate_;
  CallbackScope scope_;
  JS::Value* result_;
  JS::Value* name_;
  PropertyCallbackInfo<T> info_;
};

// The engine's attributes for V8 attributes a query interceptor reported.
inline JS::PropertyAttributes InterceptedAttributes(unsigned attributes) {
  JS::PropertyAttributes attrs;
  if (!(attributes & DontEnum)) attrs += JS::PropertyAttribute::Enumerable;
  if (!(attributes & ReadOnly)) attrs += JS::PropertyAttribute::Writable;
  if (!(attributes & DontDelete)) attrs += JS::PropertyAttribute::Configurable;
  return attrs;
}

// A forwarding handler whose key listings go through its own ownKeys and descriptor traps, so
// that they include intercepted names (the forwarding defaults ask the target alone).
class InterceptingProxyHandler : public js::ForwardingProxyHandler {
 public:
  using js::ForwardingProxyHandler::ForwardingProxyHandler;

  bool getOwnEnumerablePropertyKeys(JSContext* cx, JS::HandleObject proxy,
                                    JS::MutableHandleIdVector props) const override {
    return BaseProxyHandler::getOwnEnumerablePropertyKeys(cx, proxy, props);
  }

  bool enumerate(JSContext* cx, JS::HandleObject proxy,
                 JS::MutableHandleIdVector props) const override {
    return BaseProxyHandler::enumerate(cx, proxy, props);
  }
};

// Appends the names of an enumerator's array to `props`, skipping those already there.
bool AppendInterceptedNames(JSContext* cx, JS::HandleObject names, JS::MutableHandleIdVector props);

}  // namespace internal
}  // namespace v8

#endif  // ZELK_ENGINE_INTERCEPTOR_CALL_H_
