// Objects: property access and queries through full ECMAScript semantics.
#include <js/Proxy.h>

#include "api-internal.h"

namespace v8 {
namespace internal {
namespace {

// The state every object operation starts from: the isolate, the context's realm, `this`.
class ObjectOp {
 public:
  ObjectOp(Local<Context> context, const void* self)
      : isolate_(CurrentIsolate()), realm_(isolate_, context), obj_(isolate_->cx, ObjectOf(self)) {}
  JSContext* cx() const { return isolate_->cx; }
  IsolateImpl* isolate() const { return isolate_; }
  JS::HandleObject obj() const { return obj_; }
  // After a failed JSAPI call.
  template <class T>
  Maybe<T> Fail() {
    HandleApiFailure(isolate_);
    return Nothing<T>();
  }
  template <class T>
  MaybeLocal<T> FailLocal() {
    HandleApiFailure(isolate_);
    return MaybeLocal<T>();
  }

 private:
  IsolateImpl* isolate_;
  RealmScope realm_;
  JS::RootedObject obj_;
};

}  // namespace
}  // namespace internal

using internal::IsolateImpl;
using internal::ObjectOp;

Local<Object> Object::New(Isolate* isolate) {
  IsolateImpl* impl = internal::Impl(isolate);
  internal::AnyRealmScope realm(impl);
  JSObject* obj = JS_NewPlainObject(impl->cx);
  if (obj == nullptr) internal::FatalError("v8::Object::New", "Allocation failed");
  return internal::FromJS<Object>(impl, obj);
}

Maybe<bool> Object::Set(Local<Context> context, Local<Value> key, Local<Value> value) {
  ObjectOp op(context, this);
  JS::RootedId id(op.cx());
  if (!JS_ValueToId(op.cx(), internal::HandleOf(key), &id) ||
      !JS_SetPropertyById(op.cx(), op.obj(), id, internal::HandleOf(value)))
    return op.Fail<bool>();
  return Just(true);
}

Maybe<bool> Object::Set(Local<Context> context, uint32_t index, Local<Value> value) {
  ObjectOp op(context, this);
  if (!JS_SetElement(op.cx(), op.obj(), index, internal::HandleOf(value))) return op.Fail<bool>();
  return Just(true);
}

bool Object::Set(Local<Value> key, Local<Value> value) {
  return Set(internal::ToApi(internal::CurrentIsolate())->GetCurrentContext(), key, value)
      .FromMaybe(false);
}

bool Object::Set(uint32_t index, Local<Value> value) {
  return Set(internal::ToApi(internal::CurrentIsolate())->GetCurrentContext(), index, value)
      .FromMaybe(false);
}

MaybeLocal<Value> Object::Get(Local<Context> context, Local<Value> key) {
  ObjectOp op(context, this);
  JS::RootedId id(op.cx());
  JS::RootedValue result(op.cx());
  if (!JS_ValueToId(op.cx(), internal::HandleOf(key), &id) ||
      !JS_GetPropertyById(op.cx(), op.obj(), id, &result))
    return op.FailLocal<Value>();
  return internal::FromJS(op.isolate(), result.get());
}

MaybeLocal<Value> Object::Get(Local<Context> context, uint32_t index) {
  ObjectOp op(context, this);
  JS::RootedValue result(op.cx());
  if (!JS_GetElement(op.cx(), op.obj(), index, &result)) return op.FailLocal<Value>();
  return internal::FromJS(op.isolate(), result.get());
}

Local<Value> Object::Get(Local<Value> key) {
  Local<Value> result;
  Get(internal::ToApi(internal::CurrentIsolate())->GetCurrentContext(), key).ToLocal(&result);
  return result;
}

Local<Value> Object::Get(uint32_t index) {
  Local<Value> result;
  Get(internal::ToApi(internal::CurrentIsolate())->GetCurrentContext(), index).ToLocal(&result);
  return result;
}

Maybe<bool> Object::Has(Local<Context> context, Local<Value> key) {
  ObjectOp op(context, this);
  JS::RootedId id(op.cx());
  bool found = false;
  if (!JS_ValueToId(op.cx(), internal::HandleOf(key), &id) ||
      !JS_HasPropertyById(op.cx(), op.obj(), id, &found))
    return op.Fail<bool>();
  return Just(found);
}

Maybe<bool> Object::Has(Local<Context> context, uint32_t index) {
  ObjectOp op(context, this);
  bool found = false;
  if (!JS_HasElement(op.cx(), op.obj(), index, &found)) return op.Fail<bool>();
  return Just(found);
}

Maybe<bool> Object::Delete(Local<Context> context, Local<Value> key) {
  ObjectOp op(context, this);
  JS::RootedId id(op.cx());
  JS::ObjectOpResult result;
  if (!JS_ValueToId(op.cx(), internal::HandleOf(key), &id) ||
      !JS_DeletePropertyById(op.cx(), op.obj(), id, result))
    return op.Fail<bool>();
  return Just(result.ok());
}

Maybe<bool> Object::Delete(Local<Context> context, uint32_t index) {
  ObjectOp op(context, this);
  JS::ObjectOpResult result;
  if (!JS_DeleteElement(op.cx(), op.obj(), index, result)) return op.Fail<bool>();
  return Just(result.ok());
}

Local<String> Object::GetConstructorName() {
  IsolateImpl* isolate = internal::CurrentIsolate();
  JSContext* cx = isolate->cx;
  internal::AnyRealmScope realm(isolate);
  // The nearest data property "constructor" that is a named function; no getter runs.
  JS::RootedObject obj(cx, internal::ObjectOf(this));
  JS::RootedObject proto(cx);
  JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> desc(cx);
  for (JS::RootedObject cur(cx, obj); cur; cur = proto) {
    if (js::IsProxy(cur)) break;
    if (!JS_GetOwnPropertyDescriptor(cx, cur, "constructor", &desc)) break;
    if (desc.isSome() && desc->hasValue() && desc->value().isObject() &&
        JS_ObjectIsFunction(&desc->value().toObject())) {
      JSString* name = JS_GetFunctionId(JS_GetObjectFunction(&desc->value().toObject()));
      if (name != nullptr && JS::GetStringLength(name) > 0)
        return internal::FromJS<String>(isolate, name);
    }
    if (!JS_GetPrototype(cx, cur, &proto)) break;
  }
  JS_ClearPendingException(cx);
  const char* name = JS::GetClass(obj)->name;
  if (JS_ObjectIsFunction(obj)) name = "Function";
  return internal::FromJS<String>(isolate, JS_AtomizeString(cx, name));
}

Local<Context> Object::CreationContext() {
  IsolateImpl* isolate = internal::CurrentIsolate();
  JSContext* cx = isolate->cx;
  JS::RootedObject obj(cx, internal::ObjectOf(this));
  JSObject* global = JS::GetNonCCWObjectGlobal(obj);
  return internal::ContextFromGlobal(isolate, global);
}

Isolate* Object::GetIsolate() {
  return internal::ToApi(internal::CurrentIsolate());
}

}  // namespace v8
