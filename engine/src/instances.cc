// Objects made from templates: their classes, internal fields and template checks.
#include "templates_internal.h"
#include "zelk-engine-reads.h"

namespace v8 {
namespace internal {

namespace {

// Marks instance classes: every class made here shares these (empty) operations.
const JSClassOps kInstanceClassOps = {};

// Reserved slots of an instance: plain instances use the object's own, interceptor objects
// their proxy slots.
JS::Value GetField(JSObject* obj, int index) {
  return js::IsProxy(obj) ? js::GetProxyReservedSlot(obj, index) : JS::GetReservedSlot(obj, index);
}

// Neither this nor GetField checks the index. Callers must first compare it with the class's
// internal_fields, directly or through CheckedField.
void SetField(JSObject* obj, int index, const JS::Value& v) {
  if (js::IsProxy(obj))
    js::SetProxyReservedSlot(obj, index, v);
  else
    JS::SetReservedSlot(obj, index, v);
}

// The constructor template's class name is used when it is a string that converts to non-empty
// text. Without a constructor, or in the other cases, the name is "Object".
std::string ClassName(ObjectTemplateInfo* info) {
  FunctionTemplateInfo* ctor = info->constructor;
  if (ctor && ctor->class_name.unbarrieredGet().isString()) {
    JSContext* cx = info->isolate->cx;
    // Rooted because the conversion to UTF-8 works on a garbage-collected string.
    JS::RootedString str(cx, ctor->class_name.get().toString());
    std::string name = ToUtf8(cx, str);
    if (!name.empty()) return name;
  }
  return "Object";
}

JSObject* ObjectOfThis(const Object* self) {
  return ObjectOf(static_cast<const void*>(self));
}

// An object without an instance class counts as having no fields. With internal_fields at 2,
// indices 0 and 1 pass while -1 and 2 are fatal. Callers touch the slot right afterwards, so they
// depend on FatalError not returning.
int CheckedField(JSObject* obj, int index, const char* location) {
  InstanceClass* cls = InstanceClassOf(obj);
  if (!cls || index < 0 || index >= cls->internal_fields)
    FatalError(location, "Internal field out of bounds");
  return index;
}

}  // namespace

// Builds the class on first use and then reuses it, so the field count, name and handler kind are
// fixed from that moment; later changes to the template do not reach it. Objects and the template
// keep raw pointers to the entry, so the container must not move its elements when it grows.
InstanceClass* ClassOf(ObjectTemplateInfo* info) {
  if (info->instance_class) return info->instance_class;
  TemplatesState* state = StateOf(info->isolate);
  state->classes->emplace_back();
  InstanceClass* cls = &state->classes->back();
  // Instances lead back to their template through their class.
  Pin(info);
  cls->object_template = info;
  cls->internal_fields = info->internal_fields;
  cls->name = ClassName(info);
  JSClass& c = cls->js_class;
  // Borrows the buffer of cls->name, so that string must be assigned first and stay unchanged for
  // as long as the class is in use.
  c.name = cls->name.c_str();
  if (info->named_handler) {
    // Proxy slots live inside the object: the engine has room for 14 of them.
    if (info->internal_fields > 14)
      FatalError("v8::ObjectTemplate::NewInstance()",
                 "Too many internal fields for an interceptor object");
    // The layout of an engine proxy class, with the internal fields as proxy slots.
    c.flags = JSClass::NON_NATIVE | JSCLASS_IS_PROXY | JSCLASS_DELAY_METADATA_BUILDER |
              JSCLASS_HAS_RESERVED_SLOTS(info->internal_fields ? info->internal_fields : 1);
    // With proxy operations in place of kInstanceClassOps, these objects are recognised by
    // InstanceClassOf through their handler family instead.
    c.cOps = &js::ProxyClassOps;
    c.spec = nullptr;
    c.ext = &js::ProxyClassExtension;
    c.oOps = &js::ProxyObjectOps;
  } else {
    c.flags = JSCLASS_HAS_RESERVED_SLOTS(info->internal_fields);
    // The address serves as the mark that InstanceClassOf compares, so no unrelated class may use
    // this object.
    c.cOps = &kInstanceClassOps;
  }
  info->instance_class = cls;
  return cls;
}

// Returns null for objects that were not made with a class from ClassOf. The cast back from the
// engine's class pointer requires js_class to sit at the very start of InstanceClass.
InstanceClass* InstanceClassOf(JSObject* obj) {
  const JSClass* c = JS::GetClass(obj);
  if (c->cOps != &kInstanceClassOps && !IsInterceptorObject(obj)) return nullptr;
  return reinterpret_cast<InstanceClass*>(const_cast<JSClass*>(c));
}

// Follows the template's Inherit chain, not the JavaScript prototypes, so changing an object's
// prototype does not alter the answer. If B inherits from A, an instance of B matches both, but an
// instance of A does not match B. A template without a constructor matches nothing.
bool IsInstanceOf(JSObject* obj, FunctionTemplateInfo* info) {
  InstanceClass* cls = InstanceClassOf(obj);
  if (!cls) return false;
  for (FunctionTemplateInfo* t = cls->object_template->constructor; t; t = t->parent) {
    if (t == info) return true;
  }
  return false;
}

// Writes all `count` entries and never fails on a bad object or a missing field: asking for 3
// pointers from an object with 2 fields leaves the third null.
void ReadInternalPointers(JSObject* obj, void** fields, int count) {
  InstanceClass* cls = InstanceClassOf(obj);
  for (int i = 0; i < count; i++) {
    fields[i] = nullptr;
    if (!cls || i >= cls->internal_fields) continue;
    JS::Value v = GetField(obj, i);
    // The engine encodes private pointers as doubles, so a slot still holding undefined, or an
    // object or string, reads as null.
    if (v.isDouble()) fields[i] = v.toPrivate();
  }
}

}  // namespace internal

using internal::InstanceClass;

int Object::InternalFieldCount() {
  JSObject* obj = internal::ObjectOfThis(this);
  // Template instances first, as in GetAlignedPointerFromInternalField: the promise test is a
  // call into the engine, and no promise is a template instance.
  if (InstanceClass* cls = internal::InstanceClassOf(obj)) return cls->internal_fields;
  // Objects that are neither template instances nor promises have no fields.
  return IsPromise() ? Promise::kEmbedderFieldCount : 0;
}

Local<Value> Object::GetInternalField(int index) {
  JSObject* obj = internal::ObjectOfThis(this);
  internal::IsolateImpl* isolate = internal::CurrentIsolate();
  JS::RootedValue field(isolate->cx);
  // A promise has no instance class, so its field 0 must be tried before CheckedField, which would
  // treat the access as fatal.
  if (index == 0 && internal::GetPromiseEmbedderField(isolate, obj, &field)) {
    return internal::FromJS(isolate, field);
  }
  internal::CheckedField(obj, index, "v8::Object::GetInternalField()");
  return internal::FromJS(internal::CurrentIsolate(), internal::GetField(obj, index));
}

void Object::SetInternalField(int index, Local<Value> value) {
  JSObject* obj = internal::ObjectOfThis(this);
  internal::IsolateImpl* isolate = internal::CurrentIsolate();
  JS::RootedValue field(isolate->cx, internal::ToJS(value));
  // Any other index, or an object the promise helper does not accept, goes on to the bounds check.
  if (index == 0 && internal::SetPromiseEmbedderField(isolate, obj, field)) return;
  internal::CheckedField(obj, index, "v8::Object::SetInternalField()");
  internal::SetField(obj, index, internal::ToJS(value));
}

void* Object::GetAlignedPointerFromInternalField(int index) {
  JSObject* obj = internal::ObjectOfThis(this);
  // Template instances first: every native wrapper is read so, on every call.
  if (InstanceClass* cls = internal::InstanceClassOf(obj)) {
    if (index >= 0 && index < cls->internal_fields) {
      JS::Value v = internal::GetField(obj, index);
      return v.isDouble() ? v.toPrivate() : nullptr;
    }
  }
  internal::IsolateImpl* isolate = internal::CurrentIsolate();
  JS::RootedValue field(isolate->cx);
  if (index == 0 && internal::GetPromiseEmbedderField(isolate, obj, &field)) {
    return field.isDouble() ? field.toPrivate() : nullptr;
  }
  // Reached when the object has no instance class or the index is out of range, which are the two
  // cases CheckedField rejects.
  internal::CheckedField(obj, index, "v8::Object::GetAlignedPointerFromInternalField()");
  JS::Value v = internal::GetField(obj, index);
  return v.isDouble() ? v.toPrivate() : nullptr;
}

// Makes no class, proxy or bounds check. The caller must pass a non-interceptor template instance
// and an index below its field count.
void* zelk_ext::GetAlignedPointerFromInstanceField(Local<Object> object, int index) {
  // An ordinary template instance keeps its fields in its own reserved slots.
  JS::Value v = JS::GetReservedSlot(internal::ObjectOf(object), index);
  return v.isDouble() ? v.toPrivate() : nullptr;
}

void Object::SetAlignedPointerInInternalField(int index, void* value) {
  JSObject* obj = internal::ObjectOfThis(this);
  if (index == 0 && IsPromise()) {
    internal::IsolateImpl* isolate = internal::CurrentIsolate();
    JS::RootedValue field(isolate->cx, JS::PrivateValue(value));
    internal::SetPromiseEmbedderField(isolate, obj, field);
    return;
  }
  internal::CheckedField(obj, index, "v8::Object::SetAlignedPointerInInternalField()");
  // The low bit must be clear: 0x1000 is accepted and 0x1001 is fatal. Null passes and reads back
  // as null.
  if (reinterpret_cast<uintptr_t>(value) & 1)
    internal::FatalError("v8::Object::SetAlignedPointerInInternalField()", "Unaligned pointer");
  internal::SetField(obj, index, JS::PrivateValue(value));
}

// Both arrays need at least argc entries. Pairs are stored in order, so the ones before a rejected
// index or pointer have already been written.
void Object::SetAlignedPointerInInternalFields(int argc, int indices[], void* values[]) {
  for (int i = 0; i < argc; i++) SetAlignedPointerInInternalField(indices[i], values[i]);
}

// The search starts at the object itself, so a direct instance is returned before its prototypes
// are looked at. An empty handle means no match was found before the walk ended.
Local<Object> Object::FindInstanceInPrototypeChain(Local<FunctionTemplate> tmpl) {
  internal::FunctionTemplateInfo* info = internal::FunctionTemplateOf(*tmpl);
  internal::IsolateImpl* isolate = internal::CurrentIsolate();
  JSContext* cx = isolate->cx;
  JS::RootedObject obj(cx, internal::ObjectOfThis(this));
  while (obj) {
    if (internal::IsInstanceOf(obj, info)) return internal::FromJS<Object>(isolate, obj.get());
    // Walks ordinary prototypes only: a proxy's getPrototype trap could run script.
    if (js::IsProxy(obj) && !internal::IsInterceptorObject(obj)) break;
    bool ordinary = false;
    JS::RootedObject proto(cx);
    if (!JS_GetPrototypeIfOrdinary(cx, obj, &ordinary, &proto) || !ordinary) break;
    // At the end of the chain this is null, which stops the loop.
    obj = proto;
  }
  return Local<Object>();
}

}  // namespace v8

// ----- Native accessors on one object -----

namespace v8 {

namespace internal {
namespace {

// Common path of the three public definers below. The callbacks, data and flags travel in one
// record, which DefineNativeAccessor attaches to the getter and setter functions.
Maybe<bool> DefineAccessorOn(Object* self, Local<Context> context, Local<Name> name,
                             AccessorNameGetterCallback getter, AccessorNameSetterCallback setter,
                             const JS::Value& data, PropertyAttribute attributes, bool lazy) {
  IsolateImpl* isolate = GetContextData(GlobalOf(context))->isolate;
  AccessorRecord* record = NewAccessorRecord(isolate);
  record->name = ToJS(name);
  record->data = data;
  record->getter = getter;
  record->setter = setter;
  record->lazy = lazy;
  record->attributes = attributes;
  // The accessor functions are created in the current realm, so the context's realm must be
  // entered before defining them.
  RealmScope realm(isolate, context);
  JS::RootedObject target(isolate->cx, ObjectOfThis(self));
  // A lazy property has to stay configurable so that it can be replaced later. ReadOnly with
  // DontDelete (1 | 4 = 5) becomes 1, keeping only ReadOnly.
  unsigned attrs = lazy ? (attributes & ~DontDelete) : attributes;
  if (!DefineNativeAccessor(isolate->cx, target, record, attrs)) {
    HandleApiFailure(isolate);
    return Nothing<bool>();
  }
  return Just(true);
}

}  // namespace
}  // namespace internal

Maybe<bool> Object::SetAccessor(Local<Context> context, Local<Name> name,
                                AccessorNameGetterCallback getter,
                                AccessorNameSetterCallback setter, MaybeLocal<Value> data,
                                AccessControl, PropertyAttribute attribute, SideEffectType) {
  Local<Value> value;
  // Omitted data reaches the callbacks as undefined.
  JS::Value data_value = data.ToLocal(&value) ? internal::ToJS(value) : JS::UndefinedValue();
  return internal::DefineAccessorOn(this, context, name, getter, setter, data_value, attribute,
                                    false);
}

Maybe<bool> Object::SetNativeDataProperty(Local<Context> context, Local<Name> name,
                                          AccessorNameGetterCallback getter,
                                          AccessorNameSetterCallback setter, Local<Value> data,
                                          PropertyAttribute attributes, SideEffectType) {
  return internal::DefineAccessorOn(this, context, name, getter, setter, internal::ToJS(data),
                                    attributes, false);
}

Maybe<bool> Object::SetLazyDataProperty(Local<Context> context, Local<Name> name,
                                        AccessorNameGetterCallback getter, Local<Value> data,
                                        PropertyAttribute attributes, SideEffectType) {
  // The null setter means that only a getter function is defined, and the final true marks the
  // record as lazy.
  return internal::DefineAccessorOn(this, context, name, getter, nullptr, internal::ToJS(data),
                                    attributes, true);
}

}  // namespace v8
