// Objects, their properties and elements, arrays and comparisons. Every function here may run
// script (getters, setters, proxies), so all take the full frame and convert the object
// argument with ToObject.
#include "zapi/environment.h"

using v8::Array;
using v8::Context;
using v8::Local;
using v8::NewStringType;
using v8::Object;
using v8::String;
using v8::Value;
using zelk::zapi::Clear;
using zelk::zapi::JsValue;
using zelk::zapi::Record;
using zelk::zapi::V8Value;

namespace {

// The context is asked of the isolate on each call, not kept in the env; one call uses the same
// context for ToObject and for the property operation.
inline Local<Context> CurrentContext(zapi_env env) {
  return env->isolate->GetCurrentContext();
}

// A property name from UTF-8 text, internalised as names are.
bool NameFromUtf8(zapi_env env, const char* utf8name, Local<String>* out) {
  // No length is passed, so the text is read up to its terminating NUL. If the engine can't make
  // the string, for instance because it is over the length limit, this returns false and the
  // callers report zapi_generic_failure.
  return String::NewFromUtf8(env->isolate, utf8name, NewStringType::kInternalized).ToLocal(out);
}

}  // namespace

// A boolean engine answer into *result, which may be null.
#define ZAPI_ANSWER(env, maybe, result)                                \
  do {                                                                 \
    bool answer_value;                                                 \
    ZAPI_FULL_EXPECT((maybe).To(&answer_value), zapi_generic_failure); \
    if ((result) != nullptr) *(result) = answer_value;                 \
  } while (0)

extern "C" {

// Lists what a for-in loop would visit: enumerable string keys, inherited ones included, but no
// symbols. For {a: 1} with the prototype {b: 2} the array holds "a" and "b".
zapi_status zapi_get_property_names(zapi_env env, zapi_value object, zapi_value* result) {
  ZAPI_FULL_FRAME(env);
  ZAPI_REQUIRE(env, result);
  Local<Context> context = CurrentContext(env);
  Local<Object> obj;
  ZAPI_OBJECT_ARG(env, context, obj, object);
  Local<Array> names;
  ZAPI_FULL_TO_LOCAL(names, obj->GetPropertyNames(context), zapi_generic_failure);
  *result = JsValue(names);
  ZAPI_FULL_FRAME_END(env);
}

zapi_status zapi_set_property(zapi_env env, zapi_value object, zapi_value key, zapi_value value) {
  ZAPI_FULL_FRAME(env);
  ZAPI_REQUIRE(env, key);
  ZAPI_REQUIRE(env, value);
  Local<Context> context = CurrentContext(env);
  Local<Object> obj;
  // A primitive becomes a fresh wrapper here, so an ordinary property set on the number 5 lands on
  // a temporary object and is gone afterwards.
  ZAPI_OBJECT_ARG(env, context, obj, object);
  // Set gives an empty Maybe when a setter, a proxy trap or the key's conversion throws;
  // FromMaybe(false) folds that into the failure status.
  ZAPI_FULL_EXPECT(obj->Set(context, V8Value(key), V8Value(value)).FromMaybe(false),
                   zapi_generic_failure);
  ZAPI_FULL_FRAME_END(env);
}

// Answers like the `in` operator: inherited properties count. zapi_has_own_property is the one
// that leaves the prototype chain out.
zapi_status zapi_has_property(zapi_env env, zapi_value object, zapi_value key, bool* result) {
  ZAPI_FULL_FRAME(env);
  ZAPI_REQUIRE(env, key);
  ZAPI_REQUIRE(env, result);
  Local<Context> context = CurrentContext(env);
  Local<Object> obj;
  ZAPI_OBJECT_ARG(env, context, obj, object);
  ZAPI_ANSWER(env, obj->Has(context, V8Value(key)), result);
  ZAPI_FULL_FRAME_END(env);
}

zapi_status zapi_get_property(zapi_env env, zapi_value object, zapi_value key, zapi_value* result) {
  ZAPI_FULL_FRAME(env);
  ZAPI_REQUIRE(env, key);
  ZAPI_REQUIRE(env, result);
  Local<Context> context = CurrentContext(env);
  Local<Object> obj;
  ZAPI_OBJECT_ARG(env, context, obj, object);
  Local<Value> value;
  // A missing property is no failure: Get yields undefined. The handle is empty only when script
  // threw on the way, and *result is then left unwritten.
  ZAPI_FULL_TO_LOCAL(value, obj->Get(context, V8Value(key)), zapi_generic_failure);
  *result = JsValue(value);
  ZAPI_FULL_FRAME_END(env);
}

// `result` is optional here, unlike in the has functions, which is why ZAPI_ANSWER tests it for
// null. A property that can't be deleted, such as a non-configurable one, gives the answer false
// with a successful status, so a caller passing null can't tell the two outcomes apart.
zapi_status zapi_delete_property(zapi_env env, zapi_value object, zapi_value key, bool* result) {
  ZAPI_FULL_FRAME(env);
  ZAPI_REQUIRE(env, key);
  Local<Context> context = CurrentContext(env);
  Local<Object> obj;
  ZAPI_OBJECT_ARG(env, context, obj, object);
  ZAPI_ANSWER(env, obj->Delete(context, V8Value(key)), result);
  ZAPI_FULL_FRAME_END(env);
}

zapi_status zapi_has_own_property(zapi_env env, zapi_value object, zapi_value key, bool* result) {
  ZAPI_FULL_FRAME(env);
  ZAPI_REQUIRE(env, key);
  ZAPI_REQUIRE(env, result);
  Local<Context> context = CurrentContext(env);
  Local<Object> obj;
  ZAPI_OBJECT_ARG(env, context, obj, object);
  Local<Value> k = V8Value(key);
  // HasOwnProperty takes a Name, and As<v8::Name>() does not convert, so only strings and symbols
  // may pass: the string "5" is accepted, the number 5 gets zapi_name_expected.
  ZAPI_EXPECT(env, k->IsName(), zapi_name_expected);
  ZAPI_ANSWER(env, obj->HasOwnProperty(context, k.As<v8::Name>()), result);
  ZAPI_FULL_FRAME_END(env);
}

// Also used by zapi_module_register_by_symbol, to store an initialiser's own result as
// module.exports.
zapi_status zapi_set_named_property(zapi_env env, zapi_value object, const char* utf8name,
                                    zapi_value value) {
  ZAPI_FULL_FRAME(env);
  ZAPI_REQUIRE(env, utf8name);
  ZAPI_REQUIRE(env, value);
  Local<Context> context = CurrentContext(env);
  Local<Object> obj;
  ZAPI_OBJECT_ARG(env, context, obj, object);
  Local<String> name;
  ZAPI_EXPECT(env, NameFromUtf8(env, utf8name, &name), zapi_generic_failure);
  ZAPI_FULL_EXPECT(obj->Set(context, name, V8Value(value)).FromMaybe(false), zapi_generic_failure);
  ZAPI_FULL_FRAME_END(env);
}

zapi_status zapi_has_named_property(zapi_env env, zapi_value object, const char* utf8name,
                                    bool* result) {
  ZAPI_FULL_FRAME(env);
  ZAPI_REQUIRE(env, utf8name);
  ZAPI_REQUIRE(env, result);
  Local<Context> context = CurrentContext(env);
  Local<Object> obj;
  ZAPI_OBJECT_ARG(env, context, obj, object);
  Local<String> name;
  ZAPI_EXPECT(env, NameFromUtf8(env, utf8name, &name), zapi_generic_failure);
  ZAPI_ANSWER(env, obj->Has(context, name), result);
  ZAPI_FULL_FRAME_END(env);
}

zapi_status zapi_get_named_property(zapi_env env, zapi_value object, const char* utf8name,
                                    zapi_value* result) {
  ZAPI_FULL_FRAME(env);
  ZAPI_REQUIRE(env, utf8name);
  ZAPI_REQUIRE(env, result);
  Local<Context> context = CurrentContext(env);
  Local<String> name;
  // The name is made before the object is converted, the other way round from the set and has
  // variants, so a name that can't be made is reported ahead of a bad object.
  ZAPI_EXPECT(env, NameFromUtf8(env, utf8name, &name), zapi_generic_failure);
  Local<Object> obj;
  ZAPI_OBJECT_ARG(env, context, obj, object);
  Local<Value> value;
  ZAPI_FULL_TO_LOCAL(value, obj->Get(context, name), zapi_generic_failure);
  *result = JsValue(value);
  ZAPI_FULL_FRAME_END(env);
}

// Ordinary script semantics hold: writing index 4 of an empty array makes its length 5 and leaves
// holes at 0 to 3.
zapi_status zapi_set_element(zapi_env env, zapi_value object, uint32_t index, zapi_value value) {
  ZAPI_FULL_FRAME(env);
  ZAPI_REQUIRE(env, value);
  Local<Context> context = CurrentContext(env);
  Local<Object> obj;
  ZAPI_OBJECT_ARG(env, context, obj, object);
  ZAPI_FULL_EXPECT(obj->Set(context, index, V8Value(value)).FromMaybe(false), zapi_generic_failure);
  ZAPI_FULL_FRAME_END(env);
}

zapi_status zapi_has_element(zapi_env env, zapi_value object, uint32_t index, bool* result) {
  ZAPI_FULL_FRAME(env);
  ZAPI_REQUIRE(env, result);
  Local<Context> context = CurrentContext(env);
  Local<Object> obj;
  ZAPI_OBJECT_ARG(env, context, obj, object);
  ZAPI_ANSWER(env, obj->Has(context, index), result);
  ZAPI_FULL_FRAME_END(env);
}

// An index past the end or a hole reads as undefined with success; zapi_has_element tells these
// from a stored undefined.
zapi_status zapi_get_element(zapi_env env, zapi_value object, uint32_t index, zapi_value* result) {
  ZAPI_FULL_FRAME(env);
  ZAPI_REQUIRE(env, result);
  Local<Context> context = CurrentContext(env);
  Local<Object> obj;
  ZAPI_OBJECT_ARG(env, context, obj, object);
  Local<Value> value;
  ZAPI_FULL_TO_LOCAL(value, obj->Get(context, index), zapi_generic_failure);
  *result = JsValue(value);
  ZAPI_FULL_FRAME_END(env);
}

// Leaves a hole and moves nothing: deleting index 1 of [1, 2, 3] keeps the length at 3. As in
// zapi_delete_property, `result` may be null.
zapi_status zapi_delete_element(zapi_env env, zapi_value object, uint32_t index, bool* result) {
  ZAPI_FULL_FRAME(env);
  Local<Context> context = CurrentContext(env);
  Local<Object> obj;
  ZAPI_OBJECT_ARG(env, context, obj, object);
  ZAPI_ANSWER(env, obj->Delete(context, index), result);
  ZAPI_FULL_FRAME_END(env);
}

// The engine's own type test, so a Proxy around an array answers false, although Array.isArray in
// script says true.
zapi_status zapi_is_array(zapi_env env, zapi_value value, bool* result) {
  return zelk::zapi::TestValue(env, value, result, &Value::IsArray);
}

zapi_status zapi_get_array_length(zapi_env env, zapi_value value, uint32_t* result) {
  ZAPI_FULL_FRAME(env);
  ZAPI_REQUIRE(env, value);
  ZAPI_REQUIRE(env, result);
  Local<Value> v = V8Value(value);
  // Must come before the cast below, which does not convert; typed arrays and array-likes end
  // here.
  ZAPI_EXPECT(env, v->IsArray(), zapi_array_expected);
  *result = v.As<Array>()->Length();
  ZAPI_FULL_FRAME_END(env);
}

// Follows `===`: NaN does not equal itself, and 0 equals -0.
zapi_status zapi_strict_equals(zapi_env env, zapi_value lhs, zapi_value rhs, bool* result) {
  ZAPI_FULL_FRAME(env);
  ZAPI_REQUIRE(env, lhs);
  ZAPI_REQUIRE(env, rhs);
  ZAPI_REQUIRE(env, result);
  *result = V8Value(lhs)->StrictEquals(V8Value(rhs));
  ZAPI_FULL_FRAME_END(env);
}

// At the end of the chain, as for Object.prototype, *result is a handle to the script value null,
// not a null zapi_value.
zapi_status zapi_get_prototype(zapi_env env, zapi_value object, zapi_value* result) {
  ZAPI_FULL_FRAME(env);
  ZAPI_REQUIRE(env, result);
  Local<Context> context = CurrentContext(env);
  Local<Object> obj;
  ZAPI_OBJECT_ARG(env, context, obj, object);
  *result = JsValue(obj->GetPrototype());
  ZAPI_FULL_FRAME_END(env);
}

}  // extern "C"
