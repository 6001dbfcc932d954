// Named-property interceptors on ordinary objects (process.env): an engine proxy whose target
// holds the object's real own properties (with a null prototype) and whose handler asks the
// embedder's callbacks first. The proxy's own (static) prototype is the object's prototype, and
// the handler walks it itself, so interceptors see own-property operations only, as in V8.
// These proxies are not script proxies: Value::IsProxy() is false for them.
#include <js/Wrapper.h>

#include <algorithm>

#include "interceptor_call.h"

namespace v8 {
namespace internal {

namespace {

const char kInterceptorFamily = 0;

NamedHandler* HandlerOf(JSObject* proxy) {
  return InstanceClassOf(proxy)->object_template->named_handler.get();
}

IsolateImpl* IsolateOfProxy(JSObject* proxy) {
  return InstanceClassOf(proxy)->object_template->isolate;
}

JSObject* Target(JSObject* proxy) {
  return js::GetProxyTargetObject(proxy);
}

// A call of one of the proxy's callbacks.
template <class T>
class ProxyInterceptorCall : public InterceptorCall<T> {
 public:
  ProxyInterceptorCall(JSObject* proxy, const JS::Value& receiver, JS::HandleId id)
      : InterceptorCall<T>(IsolateOfProxy(proxy), receiver, proxy, HandlerOf(proxy)->data, id) {}
};

// Whether the interceptors see a key: names only (integer keys are indexed properties in V8),
// symbols unless the handler asked for strings only.
bool Intercepts(JSObject* proxy, JS::HandleId id) {
  if (id.isString()) return true;
  return id.isSymbol() && !HandlerOf(proxy)->only_strings;
}

// Runs the getter; *intercepted tells whether it answered (then vp holds the value).
bool CallGetter(JSObject* proxy, const JS::Value& receiver, JS::HandleId id,
                JS::MutableHandleValue vp, bool* intercepted) {
  *intercepted = false;
  NamedHandler* h = HandlerOf(proxy);
  if (!h->getter || !Intercepts(proxy, id)) return true;
  ProxyInterceptorCall<Value> call(proxy, receiver, id);
  h->getter(call.name(), call.info());
  if (!call.Succeeded()) return false;
  if (call.Intercepted()) {
    *intercepted = true;
    vp.set(call.result());
  }
  return true;
}

// Runs the query (or, without one, the getter) for an own property: *attributes gets V8
// attributes when intercepted.
bool CallQuery(JSObject* proxy, JS::HandleId id, bool* intercepted, unsigned* attributes) {
  *intercepted = false;
  NamedHandler* h = HandlerOf(proxy);
  if (!Intercepts(proxy, id)) return true;
  if (h->query) {
    ProxyInterceptorCall<Integer> call(proxy, JS::ObjectValue(*proxy), id);
    h->query(call.name(), call.info());
    if (!call.Succeeded()) return false;
    if (call.Intercepted()) {
      *intercepted = true;
      JS::Value r = call.result();
      *attributes = r.isInt32() ? static_cast<unsigned>(r.toInt32()) : 0u;
    }
    return true;
  }
  JS::RootedValue value(IsolateOfProxy(proxy)->cx);
  if (!CallGetter(proxy, JS::ObjectValue(*proxy), id, &value, intercepted)) return false;
  *attributes = None;
  return true;
}

class InterceptorHandler : public InterceptingProxyHandler {
 public:
  constexpr InterceptorHandler() : InterceptingProxyHandler(&kInterceptorFamily) {}

  bool getOwnPropertyDescriptor(
      JSContext* cx, JS::HandleObject proxy, JS::HandleId id,
      JS::MutableHandle<mozilla::Maybe<JS::PropertyDescriptor>> desc) const override {
    bool intercepted;
    unsigned attributes;
    if (!CallQuery(proxy, id, &intercepted, &attributes)) return false;
    if (!intercepted) return ForwardingProxyHandler::getOwnPropertyDescriptor(cx, proxy, id, desc);
    JS::RootedValue value(cx);
    bool has_value;
    if (!CallGetter(proxy, JS::ObjectValue(*proxy), id, &value, &has_value)) return false;
    desc.set(mozilla::Some(JS::PropertyDescriptor::Data(value, InterceptedAttributes(attributes))));
    return true;
  }

  bool hasOwn(JSContext* cx, JS::HandleObject proxy, JS::HandleId id, bool* bp) const override {
    unsigned attributes;
    if (!CallQuery(proxy, id, bp, &attributes)) return false;
    if (*bp) return true;
    return ForwardingProxyHandler::hasOwn(cx, proxy, id, bp);
  }

  bool has(JSContext* cx, JS::HandleObject proxy, JS::HandleId id, bool* bp) const override {
    if (!hasOwn(cx, proxy, id, bp)) return false;
    if (*bp) return true;
    JS::RootedObject proto(cx);
    if (!JS_GetPrototype(cx, proxy, &proto)) return false;
    return !proto || JS_HasPropertyById(cx, proto, id, bp);
  }

  bool get(JSContext* cx, JS::HandleObject proxy, JS::HandleValue receiver, JS::HandleId id,
           JS::MutableHandleValue vp) const override {
    bool intercepted;
    if (!CallGetter(proxy, receiver, id, vp, &intercepted)) return false;
    if (intercepted) return true;
    JS::RootedObject target(cx, Target(proxy));
    bool own;
    if (!JS_HasOwnPropertyById(cx, target, id, &own)) return false;
    if (own) return JS_ForwardGetPropertyTo(cx, target, id, receiver, vp);
    JS::RootedObject proto(cx);
    if (!JS_GetPrototype(cx, proxy, &proto)) return false;
    if (!proto) {
      vp.setUndefined();
      return true;
    }
    return JS_ForwardGetPropertyTo(cx, proto, id, receiver, vp);
  }

  bool set(JSContext* cx, JS::HandleObject proxy, JS::HandleId id, JS::HandleValue v,
           JS::HandleValue receiver, JS::ObjectOpResult& result) const override {
    NamedHandler* h = HandlerOf(proxy);
    if (h->setter && Intercepts(proxy, id)) {
      ProxyInterceptorCall<Value> call(proxy, receiver, id);
      JS::Value* value = IsolateOfProxy(proxy)->arena.Allocate(v);
      h->setter(call.name(), HandleAccess::Make<Value>(value), call.info());
      if (!call.Succeeded()) return false;
      if (call.Intercepted()) return result.succeed();
    }
    // Ordinary [[Set]] with the real own property (if any) of the target.
    JS::RootedObject target(cx, Target(proxy));
    JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> own(cx);
    if (!JS_GetOwnPropertyDescriptorById(cx, target, id, &own)) return false;
    return js::SetPropertyIgnoringNamedGetter(cx, proxy, id, v, receiver, own, result);
  }

  bool delete_(JSContext* cx, JS::HandleObject proxy, JS::HandleId id,
               JS::ObjectOpResult& result) const override {
    NamedHandler* h = HandlerOf(proxy);
    if (h->deleter && Intercepts(proxy, id)) {
      ProxyInterceptorCall<Boolean> call(proxy, JS::ObjectValue(*proxy), id);
      h->deleter(call.name(), call.info());
      if (!call.Succeeded()) return false;
      if (call.Intercepted())
        return call.result().isTrue() ? result.succeed() : result.failCantDelete();
    }
    return ForwardingProxyHandler::delete_(cx, proxy, id, result);
  }

  // The real own keys first, then the enumerator's (V8's order).
  bool ownPropertyKeys(JSContext* cx, JS::HandleObject proxy,
                       JS::MutableHandleIdVector props) const override {
    if (!ForwardingProxyHandler::ownPropertyKeys(cx, proxy, props)) return false;
    NamedHandler* h = HandlerOf(proxy);
    if (!h->enumerator) return true;
    JS::RootedId none(cx, JS::PropertyKey::Void());
    ProxyInterceptorCall<Array> call(proxy, JS::ObjectValue(*proxy), none);
    h->enumerator(call.info());
    if (!call.Succeeded()) return false;
    if (!call.Intercepted() || !call.result().isObject()) return true;
    JS::RootedObject names(cx, &call.result().toObject());
    return AppendInterceptedNames(cx, names, props);
  }

  const char* className(JSContext*, JS::HandleObject proxy) const override {
    return JS::GetClass(proxy)->name;
  }
};

const InterceptorHandler kInterceptorHandler;

}  // namespace

bool AppendInterceptedNames(JSContext* cx, JS::HandleObject names,
                            JS::MutableHandleIdVector props) {
  uint32_t length;
  if (!JS::GetArrayLength(cx, names, &length)) return false;
  JS::RootedValue name(cx);
  JS::RootedId id(cx);
  for (uint32_t i = 0; i < length; i++) {
    if (!JS_GetElement(cx, names, i, &name) || !JS_ValueToId(cx, name, &id)) return false;
    if (std::find(props.begin(), props.end(), id.get()) != props.end()) continue;
    if (!props.append(id)) return false;
  }
  return true;
}

JSObject* NewInterceptorObject(JSContext* cx, ObjectTemplateInfo* info, JS::HandleObject proto) {
  JS::RootedObject target(cx, JS_NewObjectWithGivenProto(cx, nullptr, nullptr));
  if (!target) return nullptr;
  JS::RootedValue target_value(cx, JS::ObjectValue(*target));
  js::ProxyOptions options;
  options.setClass(&ClassOf(info)->js_class);
  return js::NewProxyObject(cx, &kInterceptorHandler, target_value, proto, options);
}

bool IsInterceptorObject(JSObject* obj) {
  return js::IsProxy(obj) && js::GetProxyHandler(obj)->family() == &kInterceptorFamily;
}

}  // namespace internal
}  // namespace v8
