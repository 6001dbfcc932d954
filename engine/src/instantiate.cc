// Turning templates into engine objects in the current realm: functions (cached per context),
// their prototypes, instances and the properties templates define on them.
#include "templates_internal.h"

namespace v8 {
namespace internal {

namespace {

using ObjectCache = std::unordered_map<const void*, JS::Heap<JSObject*>>;

ObjectCache& CacheOf(JSContext* cx) {
  return GetContextData(JS::CurrentGlobalOrNull(cx))->object_cache;
}

JSObject* Cached(JSContext* cx, const void* key) {
  ObjectCache& cache = CacheOf(cx);
  auto it = cache.find(key);
  return it == cache.end() ? nullptr : it->second.get();
}

void Cache(JSContext* cx, const void* key, JSObject* obj) {
  CacheOf(cx)[key] = obj;
}

void Uncache(JSContext* cx, const void* key) {
  CacheOf(cx).erase(key);
}

// A native function with the two reserved slots the callback natives read.
JSObject* NewNative(JSContext* cx, JSNative native, unsigned nargs, unsigned flags,
                    const JS::Value& name, void* record, const JS::Value& data) {
  JSFunction* fun;
  if (name.isString()) {
    JS::RootedString str(cx, name.toString());
    JS::RootedId id(cx);
    if (!JS_StringToId(cx, str, &id)) return nullptr;
    fun = js::NewFunctionByIdWithReserved(cx, native, nargs, flags, id);
  } else {
    fun = js::NewFunctionWithReserved(cx, native, nargs, flags, nullptr);
  }
  if (!fun) return nullptr;
  JSObject* obj = JS_GetFunctionObject(fun);
  js::SetFunctionNativeReserved(obj, 0, JS::PrivateValue(record));
  js::SetFunctionNativeReserved(obj, 1, data);
  return obj;
}

// The getter (or setter) function of a template's native accessor in the current realm.
JSObject* AccessorFunction(JSContext* cx, AccessorRecord* record, bool setter) {
  const void* key = reinterpret_cast<const char*>(record) + (setter ? 1 : 0);
  if (JSObject* fn = Cached(cx, key)) return fn;
  JSObject* fn = NewAccessorNative(cx, record, setter);
  if (fn) Cache(cx, key, fn);
  return fn;
}

// The prototype a template function's instances get: from its prototype template, linked to
// the parent template's prototype after Inherit.
JSObject* MakePrototype(JSContext* cx, FunctionTemplateInfo* info) {
  JS::RootedObject parent(cx);
  if (info->parent) {
    JS::RootedObject parent_fn(cx, InstantiateFunction(cx, info->parent));
    if (!parent_fn) return nullptr;
    JS::RootedValue proto(cx);
    if (!JS_GetProperty(cx, parent_fn, "prototype", &proto)) return nullptr;
    if (proto.isObject()) parent = &proto.toObject();
  }
  if (!parent) parent = JS::GetRealmObjectPrototype(cx);
  if (!parent) return nullptr;
  ObjectTemplateInfo* tmpl = info->prototype_template;
  JS::RootedObject proto(cx, tmpl && tmpl->named_handler
                                 ? NewInterceptorObject(cx, tmpl, parent)
                                 : JS_NewObjectWithGivenProto(cx, nullptr, parent));
  if (!proto) return nullptr;
  if (tmpl && !ApplyProperties(cx, tmpl, proto)) return nullptr;
  return proto;
}

// prototype, constructor and the class name (as Symbol.toStringTag, which is what
// Object.prototype.toString reports for instances).
bool LinkPrototype(JSContext* cx, FunctionTemplateInfo* info, JS::HandleObject fn) {
  JS::RootedObject proto(cx, MakePrototype(cx, info));
  if (!proto) return false;
  unsigned proto_attrs = JSPROP_PERMANENT | (info->read_only_prototype ? JSPROP_READONLY : 0);
  if (!JS_DefineProperty(cx, fn, "prototype", proto, proto_attrs)) return false;
  if (!JS_DefineProperty(cx, proto, "constructor", fn, 0)) return false;
  if (!info->class_name.unbarrieredGet().isString()) return true;
  JS::RootedValue name(cx, info->class_name);
  JS::RootedId tag(
      cx, JS::PropertyKey::Symbol(JS::GetWellKnownSymbol(cx, JS::SymbolCode::toStringTag)));
  return JS_DefinePropertyById(cx, proto, tag, name, JSPROP_READONLY);
}

// A key for JSAPI from a template property name (string or symbol).
bool ToId(JSContext* cx, const JS::Heap<JS::Value>& name, JS::MutableHandleId id) {
  JS::RootedValue v(cx, name);
  return JS_ValueToId(cx, v, id);
}

bool DefineAccessor(JSContext* cx, JS::HandleObject target, JS::HandleId id, JSObject* getter,
                    JSObject* setter, unsigned attributes) {
  JS::RootedObject get(cx, getter), set(cx, setter);
  return JS_DefinePropertyById(cx, target, id, get, set, JSAttributes(attributes, true));
}

bool ApplyProperty(JSContext* cx, TemplateProperty& p, JS::HandleObject target) {
  JS::RootedId id(cx);
  if (!ToId(cx, p.name, &id)) return false;
  JS::RootedValue value(cx);
  switch (p.kind) {
    case TemplateProperty::kValue:
      value = p.value;
      break;
    case TemplateProperty::kFunction: {
      JSObject* fn = InstantiateFunction(cx, p.function);
      if (!fn) return false;
      value.setObject(*fn);
      break;
    }
    case TemplateProperty::kObject: {
      JSObject* obj = InstantiateObject(cx, p.object);
      if (!obj) return false;
      value.setObject(*obj);
      break;
    }
    case TemplateProperty::kAccessorPair: {
      JS::RootedObject getter(cx, p.function ? InstantiateFunction(cx, p.function) : nullptr);
      if (p.function && !getter) return false;
      JSObject* setter = p.setter ? InstantiateFunction(cx, p.setter) : nullptr;
      if (p.setter && !setter) return false;
      return DefineAccessor(cx, target, id, getter, setter, p.attributes);
    }
    case TemplateProperty::kNativeAccessor: {
      JS::RootedObject getter(cx, AccessorFunction(cx, p.accessor, false));
      if (!getter) return false;
      JSObject* setter = nullptr;
      if (p.accessor->setter && !(setter = AccessorFunction(cx, p.accessor, true))) return false;
      // Configurable, unlike V8's own native data properties: a lazy one must be replaceable.
      unsigned attrs = p.accessor->lazy ? (p.attributes & ~DontDelete) : p.attributes;
      return DefineAccessor(cx, target, id, getter, setter, attrs);
    }
  }
  return JS_DefinePropertyById(cx, target, id, value, JSAttributes(p.attributes));
}

JSObject* NewObjectWithProto(JSContext* cx, ObjectTemplateInfo* info, JS::HandleObject proto) {
  if (info->named_handler) return NewInterceptorObject(cx, info, proto);
  // Plain objects unless something needs the instance class (fields or template checks).
  const JSClass* cls =
      info->internal_fields || info->constructor ? &ClassOf(info)->js_class : nullptr;
  return JS_NewObjectWithGivenProto(cx, cls, proto);
}

ObjectTemplateInfo* InstanceTemplateOf(FunctionTemplateInfo* info) {
  if (!info->instance_template)
    info->instance_template = NewObjectTemplateInfo(info->isolate, info);
  return info->instance_template;
}

}  // namespace

JSObject* NewAccessorNative(JSContext* cx, AccessorRecord* record, bool setter) {
  JS::RootedValue name(cx, record->name);
  if (name.isSymbol()) name.setUndefined();
  return NewNative(cx, setter ? AccessorSetterCall : AccessorGetterCall, setter ? 1 : 0, 0, name,
                   record, JS::UndefinedValue());
}

bool DefineNativeAccessor(JSContext* cx, JS::HandleObject target, AccessorRecord* record,
                          unsigned attributes) {
  JS::RootedId id(cx);
  if (!ToId(cx, record->name, &id)) return false;
  JS::RootedObject getter(cx, NewAccessorNative(cx, record, false));
  if (!getter) return false;
  JSObject* setter = nullptr;
  if (record->setter && !(setter = NewAccessorNative(cx, record, true))) return false;
  return DefineAccessor(cx, target, id, getter, setter, attributes);
}

JSObject* InstantiateFunction(JSContext* cx, FunctionTemplateInfo* info) {
  if (JSObject* fn = Cached(cx, info)) return fn;
  // The function and the context's cache refer to the template.
  Pin(info);
  unsigned flags = info->constructor ? JSFUN_CONSTRUCTOR : 0;
  // The second slot holds the realm's global: the receiver of a plain call.
  JS::RootedObject fn(cx, NewNative(cx, FunctionTemplateCall, info->length, flags, info->class_name,
                                    info, JS::ObjectValue(*JS::CurrentGlobalOrNull(cx))));
  if (!fn) return nullptr;
  // Cached before the prototype is made: its methods may refer back to this template.
  Cache(cx, info, fn);
  bool ok =
      (info->remove_prototype || LinkPrototype(cx, info, fn)) && ApplyProperties(cx, info, fn);
  if (!ok) {
    Uncache(cx, info);
    return nullptr;
  }
  return fn;
}

JSObject* InstantiateObject(JSContext* cx, ObjectTemplateInfo* info) {
  JS::RootedObject proto(cx);
  if (info->constructor) {
    JS::RootedObject ctor(cx, InstantiateFunction(cx, info->constructor));
    if (!ctor) return nullptr;
    JS::RootedValue v(cx);
    if (!JS_GetProperty(cx, ctor, "prototype", &v)) return nullptr;
    if (v.isObject()) proto = &v.toObject();
  }
  if (!proto) proto = JS::GetRealmObjectPrototype(cx);
  if (!proto) return nullptr;
  JS::RootedObject obj(cx, NewObjectWithProto(cx, info, proto));
  if (!obj || !ApplyProperties(cx, info, obj)) return nullptr;
  return obj;
}

JSObject* NewInstanceForConstruct(JSContext* cx, FunctionTemplateInfo* info,
                                  const JS::CallArgs& args) {
  ObjectTemplateInfo* tmpl = InstanceTemplateOf(info);
  JS::RootedObject obj(cx);
  if (tmpl->named_handler) {
    // new.target's prototype, as JS_NewObjectForConstructor takes it for ordinary instances.
    JS::RootedObject new_target(cx, &args.newTarget().toObject());
    JS::RootedValue proto(cx);
    if (!JS_GetProperty(cx, new_target, "prototype", &proto)) return nullptr;
    JS::RootedObject proto_obj(
        cx, proto.isObject() ? &proto.toObject() : JS::GetRealmObjectPrototype(cx));
    obj = NewInterceptorObject(cx, tmpl, proto_obj);
  } else {
    obj = JS_NewObjectForConstructor(cx, &ClassOf(tmpl)->js_class, args);
  }
  if (!obj || !ApplyProperties(cx, tmpl, obj)) return nullptr;
  return obj;
}

bool ApplyProperties(JSContext* cx, TemplateInfo* info, JS::HandleObject target) {
  // Indexed: properties may be added while instantiating nested templates.
  for (size_t i = 0; i < info->properties.size(); i++) {
    if (!ApplyProperty(cx, info->properties[i], target)) return false;
  }
  return true;
}

}  // namespace internal
}  // namespace v8
