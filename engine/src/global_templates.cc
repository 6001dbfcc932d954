// Contexts made from a global template with interceptors. A global object cannot be a proxy,
// so such a context gets two objects: the real global, holding the context's built-ins and
// whatever the interceptors let through, and the global proxy, an engine proxy over it that
// asks the interceptors first. The proxy is the context's Global(), its window proxy (so it is
// what `this`, `globalThis` and sloppy functions see) and the head of the environment chain
// that scripts in the context run with, so free names, top-level `var`s and functions reach
// the interceptors too. A sloppy assignment to an undeclared name still creates a property on
// the real global: the global's add-property hook hands those to the setter interceptor.
// The proxy's class is not the runtime's window-proxy class: the JIT would then read and write
// the real global directly for `globalThis.x` and `this.x`, past the interceptors.
// What the engine compiles in the global scope itself (`new Function`, indirect eval) has no
// environment chain to take: its free names resolve on the real global alone. Nor does a
// trap learn whether the code that stores is strict, so setters never see ShouldThrowOnError.
// A global that mirrors a sandbox (sandbox_mirror.cc) runs its scripts itself, without the
// chain; the proxy then answers only what goes through the global object, and its traps keep
// the mirror following the sandbox after each change made through it.
#include <js/Proxy.h>
#include <js/Symbol.h>
#include <js/Wrapper.h>
#include <js/friend/WindowProxy.h>

#include "interceptor_call.h"
#include "sandbox_mirror.h"

namespace v8 {
namespace internal {

namespace {

const char kGlobalProxyFamily = 0;

// The proxy's reserved slots: its template (and the template's holder, which keeps the
// template while the context lives), and the lookup memo below.
enum ProxySlot { kTemplateSlot, kTemplateHolderSlot, kMemoIdSlot, kMemoValueSlot, kProxySlotCount };

const JSClass kGlobalProxyClass =
    PROXY_CLASS_DEF("global", JSCLASS_HAS_RESERVED_SLOTS(kProxySlotCount));

// What an operation on a context's global needs. Both objects are tenured (globals and
// proxies never live in the nursery) and the collector does not compact, so they stay put.
struct Global {
  JSObject* proxy;
  JSObject* global;
  ContextData* data;
  ObjectTemplateInfo* tmpl;

  static Global OfProxy(JSObject* proxy) {
    JSObject* global = js::GetProxyTargetObject(proxy);
    return {proxy, global, GetContextData(global),
            static_cast<ObjectTemplateInfo*>(
                js::GetProxyReservedSlot(proxy, kTemplateSlot).toPrivate())};
  }
  IsolateImpl* isolate() const { return data->isolate; }
};

enum class Route { kNone, kNamed, kIndexed };

Route RouteOf(const ObjectTemplateInfo* tmpl, JS::HandleId id) {
  if (id.isInt()) return tmpl->indexed_handler ? Route::kIndexed : Route::kNone;
  if (!tmpl->named_handler) return Route::kNone;
  if (id.isString()) return Route::kNamed;
  return id.isSymbol() && !tmpl->named_handler->only_strings ? Route::kNamed : Route::kNone;
}

// Runs the interceptor for `id`: `named(handler, call)` or `indexed(handler, index, call)`,
// each returning false when the handler lacks that callback. *intercepted tells whether the
// callback answered; its result then is in `out`.
template <class T, class Named, class Indexed>
bool Intercept(const Global& g, const JS::Value& receiver, JS::HandleId id, Named named,
               Indexed indexed, JS::MutableHandleValue out, bool* intercepted) {
  *intercepted = false;
  Route route = RouteOf(g.tmpl, id);
  if (route == Route::kNone) return true;
  // The template holds its data strongly: no read barrier needed.
  const JS::Value data = route == Route::kNamed ? g.tmpl->named_handler->data.unbarrieredGet()
                                                : g.tmpl->indexed_handler->data.unbarrieredGet();
  QuietGlobalHooks quiet(g.data);
  InterceptorCall<T> call(g.isolate(), receiver, g.proxy, data, id);
  bool called = route == Route::kNamed
                    ? named(*g.tmpl->named_handler, call)
                    : indexed(*g.tmpl->indexed_handler, static_cast<uint32_t>(id.toInt()), call);
  if (!called) return true;
  if (!call.Succeeded()) return false;
  if (call.Intercepted()) {
    *intercepted = true;
    out.set(call.result());
  }
  return true;
}

// Whether the handler that `id` routes to has the callback.
template <class NamedCallback, class IndexedCallback>
bool HasCallback(const Global& g, JS::HandleId id, NamedCallback NamedHandler::*named,
                 IndexedCallback IndexedHandler::*indexed) {
  switch (RouteOf(g.tmpl, id)) {
    case Route::kNamed:
      return g.tmpl->named_handler.get()->*named != nullptr;
    case Route::kIndexed:
      return g.tmpl->indexed_handler.get()->*indexed != nullptr;
    case Route::kNone:
      break;
  }
  return false;
}

// A callback that takes the name (or index) and the info alone.
template <class T, class NamedCallback, class IndexedCallback>
bool CallSimple(const Global& g, const JS::Value& receiver, JS::HandleId id,
                NamedCallback NamedHandler::*named, IndexedCallback IndexedHandler::*indexed,
                JS::MutableHandleValue out, bool* intercepted) {
  // No call to set up for a callback the handler lacks.
  if (!HasCallback(g, id, named, indexed)) {
    *intercepted = false;
    return true;
  }
  return Intercept<T>(
      g, receiver, id,
      [named](NamedHandler& h, InterceptorCall<T>& call) {
        if (!(h.*named)) return false;
        (h.*named)(call.name(), call.info());
        return true;
      },
      [indexed](IndexedHandler& h, uint32_t index, InterceptorCall<T>& call) {
        if (!(h.*indexed)) return false;
        (h.*indexed)(index, call.info());
        return true;
      },
      out, intercepted);
}

bool CallGetter(const Global& g, const JS::Value& receiver, JS::HandleId id,
                JS::MutableHandleValue vp, bool* intercepted) {
  return CallSimple<Value>(g, receiver, id, &NamedHandler::getter, &IndexedHandler::getter, vp,
                           intercepted);
}

bool CallSetter(const Global& g, const JS::Value& receiver, JS::HandleId id, JS::HandleValue v,
                bool* intercepted) {
  JS::RootedValue ignored(g.isolate()->cx);
  return Intercept<Value>(
      g, receiver, id,
      [&v](NamedHandler& h, InterceptorCall<Value>& call) {
        if (!h.setter) return false;
        h.setter(call.name(), call.Handle(v), call.info());
        return true;
      },
      [&v](IndexedHandler& h, uint32_t index, InterceptorCall<Value>& call) {
        if (!h.setter) return false;
        h.setter(index, call.Handle(v), call.info());
        return true;
      },
      &ignored, intercepted);
}

bool CallQuery(const Global& g, JS::HandleId id, JS::MutableHandleValue attributes,
               bool* intercepted) {
  return CallSimple<Integer>(g, JS::ObjectValue(*g.proxy), id, &NamedHandler::query,
                             &IndexedHandler::query, attributes, intercepted);
}

bool CallDescriptor(const Global& g, JS::HandleId id, JS::MutableHandleValue descriptor,
                    bool* intercepted) {
  return CallSimple<Value>(g, JS::ObjectValue(*g.proxy), id, &NamedHandler::descriptor,
                           &IndexedHandler::descriptor, descriptor, intercepted);
}

bool CallDefiner(const Global& g, JS::HandleId id, JS::Handle<JS::PropertyDescriptor> desc,
                 bool* intercepted) {
  IsolateImpl* isolate = g.isolate();
  JS::RootedValue ignored(isolate->cx);
  auto fill = [isolate, &desc](PropertyDescriptor* out) {
    FillPropertyDescriptor(isolate, desc.get(), out);
  };
  return Intercept<Value>(
      g, JS::ObjectValue(*g.proxy), id,
      [&fill](NamedHandler& h, InterceptorCall<Value>& call) {
        if (!h.definer) return false;
        PropertyDescriptor descriptor;
        fill(&descriptor);
        h.definer(call.name(), descriptor, call.info());
        return true;
      },
      [&fill](IndexedHandler& h, uint32_t index, InterceptorCall<Value>& call) {
        if (!h.definer) return false;
        PropertyDescriptor descriptor;
        fill(&descriptor);
        h.definer(index, descriptor, call.info());
        return true;
      },
      &ignored, intercepted);
}

bool CallDeleter(const Global& g, JS::HandleId id, JS::MutableHandleValue deleted,
                 bool* intercepted) {
  return CallSimple<Boolean>(g, JS::ObjectValue(*g.proxy), id, &NamedHandler::deleter,
                             &IndexedHandler::deleter, deleted, intercepted);
}

// Appends an enumerator's names to `props`.
template <class Enumerator>
bool AppendEnumerated(const Global& g, Enumerator enumerator, const JS::Value& data,
                      JS::MutableHandleIdVector props) {
  if (!enumerator) return true;
  JSContext* cx = g.isolate()->cx;
  JS::RootedObject names(cx);
  {
    QuietGlobalHooks quiet(g.data);
    JS::RootedId none(cx, JS::PropertyKey::Void());
    InterceptorCall<Array> call(g.isolate(), JS::ObjectValue(*g.proxy), g.proxy, data, none);
    enumerator(call.info());
    if (!call.Succeeded()) return false;
    if (!call.Intercepted() || !call.result().isObject()) return true;
    names = &call.result().toObject();
  }
  return AppendInterceptedNames(cx, names, props);
}

// Whether a query or getter interceptor reports an own property (V8's attribute lookup).
bool QueryOrGet(const Global& g, JS::HandleId id, bool* found, unsigned* attributes) {
  JS::RootedValue result(g.isolate()->cx);
  if (!CallQuery(g, id, &result, found)) return false;
  if (*found) {
    *attributes = result.isInt32() ? static_cast<unsigned>(result.toInt32()) : 0u;
    return true;
  }
  if (HasCallback(g, id, &NamedHandler::query, &IndexedHandler::query)) return true;
  *attributes = None;
  return CallGetter(g, JS::ObjectValue(*g.proxy), id, &result, found);
}

// A free name looked up through the proxy reaches it three times in a row: `has` (the
// environment chain's lookup), `get` of @@unscopables, then `get` of the name. V8 calls the
// getter once for such a read; the memo keeps what the getter told `has` for the `get` that
// completes the sequence, and any other operation on the proxy drops it. A call `f()` looks
// its callee up once more for the call's `this` without reading it: that lookup leaves nothing
// behind, since the call may change what `f` names.
class LookupMemo {
 public:
  explicit LookupMemo(const Global& g) : proxy_(g.proxy), state_(g.data->lookup_memo) {}

  void Clear() { state_ = kNone; }
  // After the getter answered `has` with `value`.
  void Arm(JS::HandleId id, const JS::Value& value) {
    // The callee lookup that follows a read of a function.
    if (state_ == kConsumed && SameId(id) && value.isObject() &&
        JS::IsCallable(&value.toObject())) {
      state_ = kNone;
      return;
    }
    // The slots keep both alive and current across collections; loops store the same ones.
    Store(kMemoIdSlot, IdValue(id));
    Store(kMemoValueSlot, value);
    state_ = kArmed;
  }
  bool armed() const { return state_ == kArmed; }
  void Advance() { state_ = kReady; }
  // The getter's answer for `id` when the memo completes its sequence.
  bool Take(JS::HandleId id, JS::Value* value) {
    if (state_ != kReady || !SameId(id)) {
      state_ = kNone;
      return false;
    }
    *value = js::GetProxyReservedSlot(proxy_, kMemoValueSlot);
    state_ = kConsumed;
    return true;
  }

 private:
  enum State : uint8_t { kNone, kArmed, kReady, kConsumed };

  static JS::Value IdValue(JS::HandleId id) {
    if (id.isString()) return JS::StringValue(id.toString());
    if (id.isSymbol()) return JS::SymbolValue(id.toSymbol());
    return id.isInt() ? JS::Int32Value(id.toInt()) : JS::UndefinedValue();
  }
  bool SameId(JS::HandleId id) const {
    return js::GetProxyReservedSlot(proxy_, kMemoIdSlot) == IdValue(id);
  }
  void Store(ProxySlot slot, const JS::Value& v) {
    if (js::GetProxyReservedSlot(proxy_, slot) != v) js::SetProxyReservedSlot(proxy_, slot, v);
  }

  JSObject* proxy_;
  uint8_t& state_;
};

bool IsUnscopables(JS::HandleId id) {
  return id.isWellKnownSymbol(JS::SymbolCode::unscopables);
}

class GlobalProxyHandler : public InterceptingProxyHandler {
 public:
  constexpr GlobalProxyHandler() : InterceptingProxyHandler(&kGlobalProxyFamily) {}

  bool getOwnPropertyDescriptor(
      JSContext* cx, JS::HandleObject proxy, JS::HandleId id,
      JS::MutableHandle<mozilla::Maybe<JS::PropertyDescriptor>> desc) const override {
    Global g = Global::OfProxy(proxy);
    LookupMemo(g).Clear();
    bool intercepted = false;
    if (HasCallback(g, id, &NamedHandler::descriptor, &IndexedHandler::descriptor)) {
      JS::RootedValue result(cx);
      if (!CallDescriptor(g, id, &result, &intercepted)) return false;
      if (intercepted) return ToDescriptor(cx, g, id, result, desc);
    } else if (RouteOf(g.tmpl, id) != Route::kNone) {
      unsigned attributes = None;
      if (!QueryOrGet(g, id, &intercepted, &attributes)) return false;
      if (intercepted) {
        JS::RootedValue value(cx);
        bool has_value;
        if (!CallGetter(g, JS::ObjectValue(*proxy), id, &value, &has_value)) return false;
        desc.set(
            mozilla::Some(JS::PropertyDescriptor::Data(value, InterceptedAttributes(attributes))));
        return true;
      }
    }
    JS::RootedObject global(cx, g.global);
    return MirrorOwnDescriptor(cx, global, id, desc);
  }

  bool defineProperty(JSContext* cx, JS::HandleObject proxy, JS::HandleId id,
                      JS::Handle<JS::PropertyDescriptor> desc,
                      JS::ObjectOpResult& result) const override {
    Global g = Global::OfProxy(proxy);
    LookupMemo(g).Clear();
    bool intercepted;
    if (!CallDefiner(g, id, desc, &intercepted)) return false;
    JS::RootedObject global(cx, g.global);
    if (!intercepted) {
      QuietGlobalHooks quiet(g.data);
      if (!JS_DefinePropertyById(cx, global, id, desc, result)) return false;
    } else {
      result.succeed();
    }
    return MirrorSyncName(cx, global, id);
  }

  bool ownPropertyKeys(JSContext* cx, JS::HandleObject proxy,
                       JS::MutableHandleIdVector props) const override {
    Global g = Global::OfProxy(proxy);
    LookupMemo(g).Clear();
    JS::RootedObject global(cx, g.global);
    {
      QuietGlobalHooks quiet(g.data);
      if (!js::GetPropertyKeys(cx, global, JSITER_OWNONLY | JSITER_HIDDEN | JSITER_SYMBOLS, props))
        return false;
    }
    if (!MirrorFilterOwnKeys(cx, global, props)) return false;
    if (IndexedHandler* h = g.tmpl->indexed_handler.get()) {
      if (!AppendEnumerated(g, h->enumerator, h->data.get(), props)) return false;
    }
    if (NamedHandler* h = g.tmpl->named_handler.get()) {
      if (!AppendEnumerated(g, h->enumerator, h->data.get(), props)) return false;
    }
    return true;
  }

  bool delete_(JSContext* cx, JS::HandleObject proxy, JS::HandleId id,
               JS::ObjectOpResult& result) const override {
    Global g = Global::OfProxy(proxy);
    LookupMemo(g).Clear();
    JS::RootedValue deleted(cx);
    bool intercepted;
    if (!CallDeleter(g, id, &deleted, &intercepted)) return false;
    JS::RootedObject global(cx, g.global);
    if (intercepted) {
      if (deleted.isTrue()) {
        result.succeed();
      } else {
        result.failCantDelete();
      }
    } else {
      QuietGlobalHooks quiet(g.data);
      if (!JS_DeletePropertyById(cx, global, id, result)) return false;
    }
    return MirrorSyncName(cx, global, id);
  }

  bool has(JSContext* cx, JS::HandleObject proxy, JS::HandleId id, bool* bp) const override {
    Global g = Global::OfProxy(proxy);
    LookupMemo memo(g);
    if (RouteOf(g.tmpl, id) != Route::kNone) {
      if (HasCallback(g, id, &NamedHandler::query, &IndexedHandler::query)) {
        memo.Clear();
        unsigned attributes;
        if (!QueryOrGet(g, id, bp, &attributes)) return false;
        if (*bp) return true;
      } else {
        // Without a query the getter tells whether the name is there (as in V8).
        JS::RootedValue value(cx);
        if (!CallGetter(g, JS::ObjectValue(*proxy), id, &value, bp)) {
          memo.Clear();
          return false;
        }
        if (*bp) {
          memo.Arm(id, value);
          return true;
        }
        memo.Clear();
      }
    } else {
      memo.Clear();
    }
    JS::RootedObject global(cx, g.global);
    if (MirrorOf(global) != nullptr) {
      // What the global's own forwarders stand for, then what it inherits.
      JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> own(cx);
      if (!MirrorOwnDescriptor(cx, global, id, &own)) return false;
      *bp = own.isSome();
      if (*bp) return true;
      JS::RootedObject proto(cx);
      if (!JS_GetPrototype(cx, global, &proto)) return false;
      return proto == nullptr || JS_HasPropertyById(cx, proto, id, bp);
    }
    QuietGlobalHooks quiet(g.data);
    return JS_HasPropertyById(cx, global, id, bp);
  }

  bool hasOwn(JSContext* cx, JS::HandleObject proxy, JS::HandleId id, bool* bp) const override {
    JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> desc(cx);
    if (!getOwnPropertyDescriptor(cx, proxy, id, &desc)) return false;
    *bp = desc.isSome();
    return true;
  }

  bool get(JSContext* cx, JS::HandleObject proxy, JS::HandleValue receiver, JS::HandleId id,
           JS::MutableHandleValue vp) const override {
    Global g = Global::OfProxy(proxy);
    LookupMemo memo(g);
    bool through_proxy = receiver.isObject() && &receiver.toObject() == proxy;
    // Every free name looked up through the proxy asks for its unscopables: that one question
    // stays with the real global.
    if (IsUnscopables(id)) {
      if (through_proxy && memo.armed()) return GetUnscopables(cx, g, memo, vp);
      memo.Clear();
    } else {
      JS::Value known;
      if (through_proxy && memo.Take(id, &known)) {
        vp.set(known);
        return true;
      }
      memo.Clear();
      bool intercepted;
      if (!CallGetter(g, receiver, id, vp, &intercepted)) return false;
      if (intercepted) return true;
    }
    QuietGlobalHooks quiet(g.data);
    JS::RootedObject global(cx, g.global);
    return JS_ForwardGetPropertyTo(cx, global, id, receiver, vp);
  }

  bool set(JSContext* cx, JS::HandleObject proxy, JS::HandleId id, JS::HandleValue v,
           JS::HandleValue receiver, JS::ObjectOpResult& result) const override {
    Global g = Global::OfProxy(proxy);
    LookupMemo(g).Clear();
    bool intercepted;
    if (!CallSetter(g, receiver, id, v, &intercepted)) return false;
    JS::RootedObject global(cx, g.global);
    if (intercepted) {
      result.succeed();
    } else {
      QuietGlobalHooks quiet(g.data);
      JS::RootedValue store_receiver(cx, receiver);
      // A store through the proxy lands on the real global; only its accessors see the proxy.
      if (receiver.isObject() && &receiver.toObject() == proxy) {
        JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> own(cx);
        if (!JS_GetOwnPropertyDescriptorById(cx, global, id, &own)) return false;
        if (own.isNothing() || !own->isAccessorDescriptor()) store_receiver.setObject(*global);
      }
      if (!JS_ForwardSetPropertyTo(cx, global, id, v, store_receiver, result)) return false;
    }
    // The interceptors may have given the sandbox a name the global must follow.
    return MirrorSyncName(cx, global, id);
  }

  const char* className(JSContext*, JS::HandleObject) const override { return "global"; }

 private:
  // The real global's @@unscopables in a name lookup. The memo lives on only when the answer
  // is that there are none, found without running script: no proxy on the global's chain.
  static bool GetUnscopables(JSContext* cx, const Global& g, LookupMemo& memo,
                             JS::MutableHandleValue vp) {
    QuietGlobalHooks quiet(g.data);
    JS::RootedObject global(cx, g.global);
    JS::RootedId id(
        cx, JS::PropertyKey::Symbol(JS::GetWellKnownSymbol(cx, JS::SymbolCode::unscopables)));
    bool plain = true;
    for (JSObject* o = global; o != nullptr && plain; o = js::GetStaticPrototype(o))
      plain = !js::IsProxy(o);
    bool found = true;
    if (plain && !JS_HasPropertyById(cx, global, id, &found)) {
      memo.Clear();
      return false;
    }
    if (!found) {
      vp.setUndefined();
      memo.Advance();
      return true;
    }
    memo.Clear();
    JS::RootedValue proxy(cx, JS::ObjectValue(*g.proxy));
    return JS_ForwardGetPropertyTo(cx, global, id, proxy, vp);
  }

  // A descriptor callback's answer: a descriptor object, or no property at all.
  // A sandbox's mirror accessor shows as the value it reads.
  static bool ToDescriptor(JSContext* cx, const Global& g, JS::HandleId id, JS::HandleValue result,
                           JS::MutableHandle<mozilla::Maybe<JS::PropertyDescriptor>> desc) {
    if (!result.isObject()) {
      desc.set(mozilla::Nothing());
      return true;
    }
    JS::RootedObject proxy(cx, g.proxy);
    JS::RootedObject global(cx, g.global);
    JS::Rooted<JS::PropertyDescriptor> complete(cx);
    if (!JS::ObjectToCompletePropertyDescriptor(cx, proxy, result, &complete) ||
        !MirrorShownDescriptor(cx, global, id, &complete)) {
      return false;
    }
    desc.set(mozilla::Some(complete.get()));
    return true;
  }
};

const GlobalProxyHandler kGlobalProxyHandler;

// ----- The real global's hooks -----

// A sloppy assignment to an undeclared name (a store to the global by a bare name), or a
// declaration of the context's own.
bool AddProperty(JSContext* cx, JS::HandleObject global, JS::HandleId id, JS::HandleValue v) {
  ContextData* data = GetContextData(global);
  if (data == nullptr || data->global_hooks_quiet > 0 || data->global_proxy.get() == nullptr)
    return true;
  if (data->mirror != nullptr) return MirrorAddProperty(cx, global, id);
  Global g = Global::OfProxy(data->global_proxy.get());
  LookupMemo(g).Clear();
  bool intercepted;
  return CallSetter(g, JS::ObjectValue(*global), id, v, &intercepted);
}

bool DeleteProperty(JSContext* cx, JS::HandleObject global, JS::HandleId id,
                    JS::ObjectOpResult& result) {
  ContextData* data = GetContextData(global);
  if (data == nullptr || data->global_hooks_quiet > 0 || data->mirror == nullptr)
    return result.succeed();
  return MirrorDeleteProperty(cx, global, id, result);
}

// A name the global lacks: the sandbox's, when the global mirrors one, then the engine's
// lazily made built-ins, which are its own business.
bool Resolve(JSContext* cx, JS::HandleObject global, JS::HandleId id, bool* resolved) {
  ContextData* data = GetContextData(global);
  if (data == nullptr) return JS_ResolveStandardClass(cx, global, id, resolved);
  if (data->mirror != nullptr && data->global_hooks_quiet == 0) {
    if (!MirrorResolve(cx, global, id, resolved)) return false;
    if (*resolved) return true;
  }
  QuietGlobalHooks quiet(data);
  return JS_ResolveStandardClass(cx, global, id, resolved);
}

// The sandbox a global mirrors may have any name: the engine must not take one for missing
// for good.
bool MayResolve(const JSAtomState& names, jsid id, JSObject* global) {
  return id.isString() || JS_MayResolveStandardClass(names, id, global);
}

bool NewEnumerate(JSContext* cx, JS::HandleObject global, JS::MutableHandleIdVector properties,
                  bool enumerable_only) {
  ContextData* data = GetContextData(global);
  if (data == nullptr)
    return JS_NewEnumerateStandardClasses(cx, global, properties, enumerable_only);
  QuietGlobalHooks quiet(data);
  return JS_NewEnumerateStandardClasses(cx, global, properties, enumerable_only);
}

const JSClassOps kProxiedGlobalOps = {
    AddProperty,     // addProperty
    DeleteProperty,  // delProperty
    nullptr,         // enumerate
    NewEnumerate,
    Resolve,
    MayResolve,
    FinalizeContextGlobal,
    nullptr,  // call
    nullptr,  // construct
    TraceContextGlobal,
};

}  // namespace

const JSClass kProxiedGlobalClass = {
    "global",
    JSCLASS_GLOBAL_FLAGS_WITH_SLOTS(kGlobalReservedSlots) | JSCLASS_FOREGROUND_FINALIZE,
    &kProxiedGlobalOps,
    nullptr,
    nullptr,
    nullptr};

bool HasInterceptors(const ObjectTemplateInfo* info) {
  return info->named_handler != nullptr || info->indexed_handler != nullptr;
}

bool InstallGlobalProxy(JSContext* cx, JS::HandleObject global, ObjectTemplateInfo* info) {
  JS::RootedValue target(cx, JS::ObjectValue(*global));
  js::ProxyOptions options;
  options.setClass(&kGlobalProxyClass);
  options.setLazyProto(true);
  JS::RootedObject proxy(cx,
                         js::NewProxyObject(cx, &kGlobalProxyHandler, target, nullptr, options));
  if (!proxy) return false;
  js::SetProxyReservedSlot(proxy, kTemplateSlot, JS::PrivateValue(info));
  js::SetProxyReservedSlot(proxy, kTemplateHolderSlot, JS::ObjectValue(*info->holder));
  js::SetWindowProxy(cx, global, proxy);
  GetContextData(global)->global_proxy = proxy;
  // The built-ins are made before the proxy exists: `globalThis` must name the proxy too.
  return JS_DefineProperty(cx, global, "globalThis", proxy, 0);
}

}  // namespace internal
}  // namespace v8
