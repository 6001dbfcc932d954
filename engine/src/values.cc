// Values: type checks, conversions, comparisons and the primitive kinds.
#include <js/ArrayBuffer.h>
#include <js/BigInt.h>
#include <js/Equality.h>
#include <js/Promise.h>
#include <js/Proxy.h>
#include <js/SharedArrayBuffer.h>
#include <js/Symbol.h>
#include <js/experimental/TypedData.h>

#include <cmath>
#include <cstdio>

#include "api_internal.h"
#include "zelk-engine-reads.h"

namespace v8 {
namespace internal {
namespace {

// Takes the context from the current isolate, since the Value checks that use it get neither an
// isolate nor a context as an argument.
JSContext* Cx() {
  return CurrentIsolate()->cx;
}

// Returns a reference to the slot behind an API object, not a copy. Code that can trigger a
// collection should work on a rooted copy of the object, as ClassIs does with `obj`.
const JS::Value& V(const void* self) {
  return *SlotOf(self);
}

// Asks the engine for the object's builtin class, so the answer depends on what the object is
// internally and not on its prototype or constructor property. Primitives answer false before the
// engine is asked.
bool ClassIs(const void* self, js::ESClass expected) {
  const JS::Value& v = V(self);
  if (!v.isObject()) return false;
  JSContext* cx = Cx();
  JS::RootedObject obj(cx, &v.toObject());
  js::ESClass cls;
  if (!JS::GetBuiltinClass(cx, obj, &cls)) {
    // The callers return a plain bool and cannot report an error, so a failed lookup counts as
    // "not this class". The exception is cleared so that it does not surface in some later,
    // unrelated engine call.
    JS_ClearPendingException(cx);
    return false;
  }
  return cls == expected;
}

// Compares the name in the object's JSClass exactly, case included. It needs no context and cannot
// throw. The strings passed in must match the engine's own class names, so an engine update that
// renames a class would turn the check false without any compile error.
bool ClassNameIs(const void* self, const char* name) {
  const JS::Value& v = V(self);
  return v.isObject() && strcmp(JS::GetClass(&v.toObject())->name, name) == 0;
}

// The typed array test must come before the element type is compared: a DataView is also an array
// buffer view, but it has no element type to match.
bool TypedArrayIs(const void* self, js::Scalar::Type type) {
  const JS::Value& v = V(self);
  return v.isObject() && JS_IsTypedArrayObject(&v.toObject()) &&
         JS_GetArrayBufferViewType(&v.toObject()) == type;
}

// The @@toStringTag of a function's prototype, without running script (for async/generator checks).
bool FunctionProtoTagIs(const void* self, const char* tag) {
  // JS_ObjectIsFunction accepts real function objects only, which is narrower than IsFunction: a
  // callable object of another kind stops here.
  const JS::Value& v = V(self);
  if (!v.isObject() || !JS_ObjectIsFunction(&v.toObject())) return false;
  IsolateImpl* isolate = CurrentIsolate();
  JSContext* cx = isolate->cx;
  // The check gets no context from its caller, yet the property lookups below need the engine to
  // be in some realm.
  AnyRealmScope realm(isolate);
  JS::RootedObject fn(cx, &v.toObject());
  JS::RootedObject proto(cx);
  // An object without a prototype also lands here, with nothing pending; clearing is then
  // harmless.
  if (!JS_GetPrototype(cx, fn, &proto) || !proto) {
    JS_ClearPendingException(cx);
    return false;
  }
  JS::RootedId id(cx,
                  JS::PropertyKey::Symbol(JS::GetWellKnownSymbol(cx, JS::SymbolCode::toStringTag)));
  JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> desc(cx);
  // Looks at the prototype's own properties only. For `async function f() {}` the prototype
  // carries its own tag "AsyncFunction". For an ordinary function it is Function.prototype, which
  // has no such tag, so the descriptor is empty and the answer is false.
  if (!JS_GetOwnPropertyDescriptorById(cx, proto, id, &desc)) {
    JS_ClearPendingException(cx);
    return false;
  }
  // hasValue rules out accessor properties, so a getter installed as the tag is never called. A
  // tag that is not a string cannot match either.
  if (desc.isNothing() || !desc->hasValue() || !desc->value().isString()) return false;
  bool match = false;
  return JS_StringEqualsAscii(cx, desc->value().toString(), tag, &match) && match;
}

// Accepts a number in either representation if an int32 can hold it exactly, and writes `out` only
// when it returns true. The double 5.0 gives 5, while 5.5 and 2147483648.0 are refused.
bool IsInt32Number(const JS::Value& v, int32_t* out) {
  if (v.isInt32()) {
    *out = v.toInt32();
    return true;
  }
  if (!v.isDouble()) return false;
  double d = v.toDouble();
  // The range test must precede the cast, because converting an out-of-range double to int32_t is
  // undefined. NaN passes both range comparisons but fails trunc(d) != d, as NaN is unequal to
  // itself. Negative zero is refused because an int32 would lose its sign.
  if (d < -2147483648.0 || d > 2147483647.0 || std::trunc(d) != d || (d == 0 && std::signbit(d)))
    return false;
  *out = static_cast<int32_t>(d);
  return true;
}

}  // namespace

// The single reserved slot holds the embedder's pointer. The class has no hooks, hence no
// finalizer: collecting the object does not free what the pointer refers to. IsExternal compares
// the address of this object, so there must be just one instance of it.
const JSClass kExternalClass = {
    "External", JSCLASS_HAS_RESERVED_SLOTS(1), nullptr, nullptr, nullptr, nullptr};

}  // namespace internal

using internal::CurrentIsolate;
using internal::IsolateImpl;
using internal::V;

// ----- Type checks -----

bool Value::IsUndefined() const {
  return V(this).isUndefined();
}
bool Value::IsNull() const {
  return V(this).isNull();
}
bool Value::IsNullOrUndefined() const {
  return V(this).isNullOrUndefined();
}
bool Value::IsTrue() const {
  return V(this).isTrue();
}
bool Value::IsFalse() const {
  return V(this).isFalse();
}
bool Value::IsName() const {
  return V(this).isString() || V(this).isSymbol();
}
bool Value::IsString() const {
  return V(this).isString();
}
bool Value::IsSymbol() const {
  return V(this).isSymbol();
}
// Anything callable counts, not just function objects; a proxy around a function is one example.
bool Value::IsFunction() const {
  return V(this).isObject() && JS::IsCallable(&V(this).toObject());
}
bool Value::IsArray() const {
  return internal::ClassIs(this, js::ESClass::Array);
}
bool Value::IsObject() const {
  return V(this).isObject();
}
bool Value::IsBigInt() const {
  return V(this).isBigInt();
}
bool Value::IsBoolean() const {
  return V(this).isBoolean();
}
bool Value::IsNumber() const {
  return V(this).isNumber();
}
bool Value::IsExternal() const {
  return V(this).isObject() && JS::GetClass(&V(this).toObject()) == &internal::kExternalClass;
}
// Checks the whole bit pattern of an int32 slot: the tag in the high bits and the payload
// zero-extended below it. A negative sample is needed, because -2 must appear as 0xFFFFFFFE
// without its sign spreading into the tag bits; a small positive number would not show the
// difference.
static_assert(JS::Int32Value(-2).asRawBits() ==
                  ((internal::kSlotInt32Tag << internal::kSlotTagShift) | 0xFFFFFFFEu),
              "the header's int32 slots are the engine's");
static_assert(JSVAL_TAG_SHIFT == internal::kSlotTagShift &&
                  JSVAL_TAG_INT32 == internal::kSlotInt32Tag,
              "an int32's tag is no double's");

// Covers only numbers stored as doubles: 7.0 held as a double gives true, but 7 held with the
// int32 tag gives false here. The converted integer is discarded.
bool Value::IsInt32Double() const {
  const JS::Value& v = V(this);
  int32_t i;
  return v.isDouble() && internal::IsInt32Number(v, &i);
}
// An int32 slot only needs its sign checked. A double must be whole and between 0 and 4294967295,
// so 3000000000 passes and 4294967296 does not. NaN fails d >= 0, but negative zero passes it and
// needs the sign test at the end.
bool Value::IsUint32() const {
  const JS::Value& v = V(this);
  if (v.isInt32()) return v.toInt32() >= 0;
  if (!v.isDouble()) return false;
  double d = v.toDouble();
  return d >= 0 && d <= 4294967295.0 && std::trunc(d) == d && !(d == 0 && std::signbit(d));
}
bool Value::IsDate() const {
  return internal::ClassIs(this, js::ESClass::Date);
}
bool Value::IsArgumentsObject() const {
  return internal::ClassIs(this, js::ESClass::Arguments);
}
bool Value::IsBigIntObject() const {
  return internal::ClassIs(this, js::ESClass::BigInt);
}
bool Value::IsBooleanObject() const {
  return internal::ClassIs(this, js::ESClass::Boolean);
}
bool Value::IsNumberObject() const {
  return internal::ClassIs(this, js::ESClass::Number);
}
bool Value::IsStringObject() const {
  return internal::ClassIs(this, js::ESClass::String);
}
// Symbol wrapper objects are recognised by class name, unlike the other wrapper kinds above, which
// go through ClassIs.
bool Value::IsSymbolObject() const {
  return internal::ClassNameIs(this, "Symbol");
}
// Goes by the internal class: an instance of a class extending Error counts, whereas
// Object.create(Error.prototype) does not.
bool Value::IsNativeError() const {
  return internal::ClassIs(this, js::ESClass::Error);
}
bool Value::IsRegExp() const {
  return internal::ClassIs(this, js::ESClass::RegExp);
}
// The tag must match in full, so an async generator function, whose tag is
// "AsyncGeneratorFunction", is not reported here but by IsGeneratorFunction.
bool Value::IsAsyncFunction() const {
  return internal::FunctionProtoTagIs(this, "AsyncFunction");
}
bool Value::IsGeneratorFunction() const {
  return internal::FunctionProtoTagIs(this, "GeneratorFunction") ||
         internal::FunctionProtoTagIs(this, "AsyncGeneratorFunction");
}
// This is about the object a generator function returns when called, not about the function
// itself.
bool Value::IsGeneratorObject() const {
  return internal::ClassNameIs(this, "Generator") || internal::ClassNameIs(this, "AsyncGenerator");
}
bool Value::IsPromise() const {
  // The engine call takes a handle, so the object is rooted in a temporary that lives until the
  // end of the full expression.
  return V(this).isObject() &&
         JS::IsPromiseObject(JS::RootedObject(internal::Cx(), &V(this).toObject()));
}
bool Value::IsMap() const {
  return internal::ClassIs(this, js::ESClass::Map);
}
bool Value::IsSet() const {
  return internal::ClassIs(this, js::ESClass::Set);
}
bool Value::IsMapIterator() const {
  return internal::ClassIs(this, js::ESClass::MapIterator);
}
bool Value::IsSetIterator() const {
  return internal::ClassIs(this, js::ESClass::SetIterator);
}
bool Value::IsWeakMap() const {
  return internal::ClassNameIs(this, "WeakMap");
}
bool Value::IsWeakSet() const {
  return internal::ClassNameIs(this, "WeakSet");
}
bool Value::IsArrayBuffer() const {
  return V(this).isObject() && JS::IsArrayBufferObject(&V(this).toObject());
}
bool Value::IsArrayBufferView() const {
  return V(this).isObject() && JS_IsArrayBufferViewObject(&V(this).toObject());
}
bool Value::IsTypedArray() const {
  return V(this).isObject() && JS_IsTypedArrayObject(&V(this).toObject());
}
bool Value::IsUint8Array() const {
  return internal::TypedArrayIs(this, js::Scalar::Uint8);
}
bool Value::IsUint8ClampedArray() const {
  return internal::TypedArrayIs(this, js::Scalar::Uint8Clamped);
}
bool Value::IsInt8Array() const {
  return internal::TypedArrayIs(this, js::Scalar::Int8);
}
bool Value::IsUint16Array() const {
  return internal::TypedArrayIs(this, js::Scalar::Uint16);
}
bool Value::IsInt16Array() const {
  return internal::TypedArrayIs(this, js::Scalar::Int16);
}
bool Value::IsUint32Array() const {
  return internal::TypedArrayIs(this, js::Scalar::Uint32);
}
bool Value::IsInt32Array() const {
  return internal::TypedArrayIs(this, js::Scalar::Int32);
}
bool Value::IsFloat32Array() const {
  return internal::TypedArrayIs(this, js::Scalar::Float32);
}
bool Value::IsFloat64Array() const {
  return internal::TypedArrayIs(this, js::Scalar::Float64);
}
bool Value::IsBigInt64Array() const {
  return internal::TypedArrayIs(this, js::Scalar::BigInt64);
}
bool Value::IsBigUint64Array() const {
  return internal::TypedArrayIs(this, js::Scalar::BigUint64);
}
// The engine has two sorts of array buffer view, so a view that is not a typed array is a
// DataView.
bool Value::IsDataView() const {
  const JS::Value& v = V(this);
  return v.isObject() && JS_IsArrayBufferViewObject(&v.toObject()) &&
         !JS_IsTypedArrayObject(&v.toObject());
}
bool Value::IsSharedArrayBuffer() const {
  return V(this).isObject() && JS::IsSharedArrayBufferObject(&V(this).toObject());
}
// Only proxies created by script count. The engine also uses proxy objects internally, for
// instance as wrappers between compartments, and those answer false.
bool Value::IsProxy() const {
  return V(this).isObject() && js::IsScriptedProxy(&V(this).toObject());
}
bool Value::IsWebAssemblyCompiledModule() const {
  return internal::ClassNameIs(this, "WebAssembly.Module");
}
bool Value::IsModuleNamespaceObject() const {
  const JS::Value& v = V(this);
  return v.isObject() && internal::IsModuleNamespace(&v.toObject());
}

// ----- Conversions -----

namespace {

// Runs a conversion in `context`; failures go through the API's exception handling.
template <typename T, typename F>
MaybeLocal<T> Convert(Local<Context> context, const void* self, F convert) {
  // Shared path of the fallible conversions. The target realm is entered first, because objects
  // and errors created during the conversion belong to the current realm. `out` is rooted since a
  // conversion can run script, such as a valueOf method, and so trigger a collection.
  IsolateImpl* isolate = CurrentIsolate();
  internal::RealmScope realm(isolate, context);
  JS::RootedValue out(isolate->cx);
  // Contract for `convert`: return true with `out` set, or return false with the engine's
  // exception still pending, which HandleApiFailure then deals with. A callback should not clear
  // the exception itself.
  if (!convert(isolate->cx, internal::HandleOf(self), &out)) {
    internal::HandleApiFailure(isolate);
    return MaybeLocal<T>();
  }
  return internal::FromJS<T>(isolate, out.get());
}

}  // namespace

// Follows the language's ToBigInt, which is stricter than calling BigInt(): the string "5" gives
// 5n, but the number 5 throws a TypeError.
MaybeLocal<BigInt> Value::ToBigInt(Local<Context> context) const {
  return Convert<BigInt>(context, this,
                         [](JSContext* cx, JS::HandleValue v, JS::MutableHandleValue out) {
                           JS::BigInt* b = JS::ToBigInt(cx, v);
                           if (b == nullptr) return false;
                           out.setBigInt(b);
                           return true;
                         });
}

// Truthiness never runs script and cannot throw, so `context` is unused and the result is never
// empty.
MaybeLocal<Boolean> Value::ToBoolean(Local<Context> context) const {
  return ToBoolean(internal::ToApi(CurrentIsolate()));
}

Local<Boolean> Value::ToBoolean(Isolate* isolate) const {
  return JS::ToBoolean(internal::HandleOf(this)) ? True(isolate) : False(isolate);
}

MaybeLocal<Number> Value::ToNumber(Local<Context> context) const {
  // A value that is already a number is handed back through the same slot, without entering a
  // realm or making a new handle. ToString, ToObject, ToInteger and ToInt32 take the same shortcut
  // for their own kinds.
  if (V(this).isNumber()) return internal::HandleAccess::Make<Number>(internal::SlotOf(this));
  return Convert<Number>(context, this,
                         [](JSContext* cx, JS::HandleValue v, JS::MutableHandleValue out) {
                           double d;
                           if (!JS::ToNumber(cx, v, &d)) return false;
                           // setNumber picks the representation: the string "3" ends up as an
                           // int32, "3.5" as a double. Readers of the result must therefore handle
                           // both.
                           out.setNumber(d);
                           return true;
                         });
}

MaybeLocal<String> Value::ToString(Local<Context> context) const {
  if (V(this).isString()) return internal::HandleAccess::Make<String>(internal::SlotOf(this));
  return Convert<String>(context, this,
                         [](JSContext* cx, JS::HandleValue v, JS::MutableHandleValue out) {
                           JSString* s = JS::ToString(cx, v);
                           if (s == nullptr) return false;
                           out.setString(s);
                           return true;
                         });
}

// A failed conversion gives an empty handle, so the caller has to test it before use.
Local<String> Value::ToString(Isolate* isolate) const {
  Local<String> result;
  ToString(isolate->GetCurrentContext()).ToLocal(&result);
  return result;
}

// Unlike ToString, this builds its text with DetailText and does not send failures to
// HandleApiFailure. The only failure handled here is the allocation of the string, which clears
// the exception and returns an empty result.
MaybeLocal<String> Value::ToDetailString(Local<Context> context) const {
  const JS::Value& v = V(this);
  if (v.isString()) return internal::HandleAccess::Make<String>(internal::SlotOf(this));
  IsolateImpl* isolate = CurrentIsolate();
  JSContext* cx = isolate->cx;
  internal::RealmScope realm(isolate, context);
  std::u16string text = internal::DetailText(isolate, internal::HandleOf(this));
  JSString* str = JS_NewUCStringCopyN(cx, text.data(), text.size());
  if (str == nullptr) {
    JS_ClearPendingException(cx);
    return MaybeLocal<String>();
  }
  return internal::FromJS<String>(isolate, str);
}

// Primitives get a wrapper object, while null and undefined throw a TypeError and so give an empty
// result.
MaybeLocal<Object> Value::ToObject(Local<Context> context) const {
  if (V(this).isObject()) return internal::HandleAccess::Make<Object>(internal::SlotOf(this));
  return Convert<Object>(context, this,
                         [](JSContext* cx, JS::HandleValue v, JS::MutableHandleValue out) {
                           JSObject* o = JS::ToObject(cx, v);
                           if (o == nullptr) return false;
                           out.setObject(*o);
                           return true;
                         });
}

Local<Object> Value::ToObject(Isolate* isolate) const {
  Local<Object> result;
  ToObject(isolate->GetCurrentContext()).ToLocal(&result);
  return result;
}

MaybeLocal<Integer> Value::ToInteger(Local<Context> context) const {
  // Only int32 slots can skip the work; a number stored as a double may still have a fraction to
  // drop.
  if (V(this).isInt32()) return internal::HandleAccess::Make<Integer>(internal::SlotOf(this));
  return Convert<Integer>(context, this,
                          [](JSContext* cx, JS::HandleValue v, JS::MutableHandleValue out) {
                            double d;
                            if (!JS::ToNumber(cx, v, &d)) return false;
                            d = std::isnan(d) ? 0 : std::trunc(d);
                            // Replaces negative zero with plain zero: -0.5 truncates to -0, which
                            // equals 0 and is stored as 0. Infinities pass through unchanged.
                            out.setNumber(d == 0 ? 0.0 : d);
                            return true;
                          });
}

// Has no shortcut for int32 slots, because negative values must wrap modulo 2^32: -1 becomes
// 4294967295, which is then stored as a double.
MaybeLocal<Uint32> Value::ToUint32(Local<Context> context) const {
  return Convert<Uint32>(context, this,
                         [](JSContext* cx, JS::HandleValue v, JS::MutableHandleValue out) {
                           uint32_t u;
                           if (!JS::ToUint32(cx, v, &u)) return false;
                           out.setNumber(u);
                           return true;
                         });
}

// Wraps modulo 2^32 into the signed range, so 4294967295 becomes -1.
MaybeLocal<Int32> Value::ToInt32(Local<Context> context) const {
  if (V(this).isInt32()) return internal::HandleAccess::Make<Int32>(internal::SlotOf(this));
  return Convert<Int32>(context, this,
                        [](JSContext* cx, JS::HandleValue v, JS::MutableHandleValue out) {
                          int32_t i;
                          if (!JS::ToInt32(cx, v, &i)) return false;
                          out.setInt32(i);
                          return true;
                        });
}

// Accepts array indices, 0 to 4294967294. Numbers that pass IsUint32 are answered directly, and
// everything else is judged by its string form. A value that is no index gives an empty result
// without raising an exception, so empty does not by itself mean that script threw.
MaybeLocal<Uint32> Value::ToArrayIndex(Local<Context> context) const {
  const JS::Value& v = V(this);
  IsolateImpl* isolate = CurrentIsolate();
  if (IsUint32()) {
    // 4294967295 is a valid uint32 but not an index, as it is the largest possible array length.
    // It is too big for an int32 slot, so testing doubles is enough.
    if (v.isDouble() && v.toDouble() == 4294967295.0) return MaybeLocal<Uint32>();
    return internal::FromJS<Uint32>(isolate, JS::NumberValue(v.toNumber()));
  }
  // Negative zero is not a uint32 by IsUint32, but its string is "0", so it still yields index 0.
  // 1.5 and -1 also come this way and fail at the '.' and the '-'.
  Local<String> str;
  if (!ToString(context).ToLocal(&str)) return MaybeLocal<Uint32>();
  std::string text = internal::ToUtf8(isolate->cx, internal::StringOf(*str));
  // Only the canonical spelling counts: "0" is an index, "01" is an ordinary property name. The
  // largest index has ten digits, and the length limit keeps `n` at or below 9999999999, so the
  // loop cannot overflow 64 bits.
  if (text.empty() || text.size() > 10 || (text.size() > 1 && text[0] == '0'))
    return MaybeLocal<Uint32>();
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return MaybeLocal<Uint32>();
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  // Ten digits can still exceed the limit: "4294967294" is accepted, "4294967295" is not.
  if (n >= 4294967295u) return MaybeLocal<Uint32>();
  return internal::FromJS<Uint32>(isolate, JS::NumberValue(static_cast<double>(n)));
}

bool Value::BooleanValue() const {
  return JS::ToBoolean(internal::HandleOf(this));
}

Maybe<bool> Value::BooleanValue(Local<Context>) const {
  return Just(BooleanValue());
}

Maybe<double> Value::NumberValue(Local<Context> context) const {
  // Numbers are read straight from the slot; only other kinds pay for a conversion, which may run
  // script and fail.
  if (V(this).isNumber()) return Just(V(this).toNumber());
  Local<Number> n;
  if (!ToNumber(context).ToLocal(&n)) return Nothing<double>();
  return Just(n->Value());
}

// Saturates instead of wrapping: NaN gives 0, infinities and other out-of-range numbers give the
// nearest int64 limit, and the rest is truncated toward zero, so -2.7 gives -2.
Maybe<int64_t> Value::IntegerValue(Local<Context> context) const {
  Maybe<double> d = NumberValue(context);
  if (d.IsNothing()) return Nothing<int64_t>();
  double x = d.FromJust();
  if (std::isnan(x)) return Just<int64_t>(0);
  // As a double, this constant rounds up to 2^63, one more than INT64_MAX. The comparison has to
  // be >=, because 2^63 itself does not fit and casting it would be undefined.
  if (x >= 9223372036854775807.0) return Just<int64_t>(INT64_MAX);
  if (x <= -9223372036854775808.0) return Just<int64_t>(INT64_MIN);
  return Just(static_cast<int64_t>(x));
}

Maybe<uint32_t> Value::Uint32Value(Local<Context> context) const {
  Local<Uint32> n;
  if (!ToUint32(context).ToLocal(&n)) return Nothing<uint32_t>();
  return Just(n->Value());
}

Maybe<int32_t> Value::Int32Value(Local<Context> context) const {
  if (V(this).isInt32()) return Just(V(this).toInt32());
  Local<Int32> n;
  if (!ToInt32(context).ToLocal(&n)) return Nothing<int32_t>();
  return Just(n->Value());
}

// The overloads without a context use the isolate's current one and fold failure into a default:
// NaN here, 0 for the integer versions below. A caller that must tell a failed conversion from a
// real 0 needs the Maybe overloads.
double Value::NumberValue() const {
  return NumberValue(internal::ToApi(CurrentIsolate())->GetCurrentContext())
      .FromMaybe(std::nan(""));
}
int64_t Value::IntegerValue() const {
  return IntegerValue(internal::ToApi(CurrentIsolate())->GetCurrentContext()).FromMaybe(0);
}
uint32_t Value::Uint32Value() const {
  return Uint32Value(internal::ToApi(CurrentIsolate())->GetCurrentContext()).FromMaybe(0);
}
int32_t Value::Int32Value() const {
  return Int32Value(internal::ToApi(CurrentIsolate())->GetCurrentContext()).FromMaybe(0);
}

// ----- Comparisons -----

Maybe<bool> Value::Equals(Local<Context> context, Local<Value> that) const {
  // Loose equality may convert an object operand by calling its methods, so it needs the caller's
  // context and can fail with an exception; StrictEquals and SameValue convert nothing and return
  // a plain bool.
  IsolateImpl* isolate = CurrentIsolate();
  internal::RealmScope realm(isolate, context);
  bool equal = false;
  if (!JS::LooselyEqual(isolate->cx, internal::HandleOf(this), internal::HandleOf(that), &equal)) {
    internal::HandleApiFailure(isolate);
    return Nothing<bool>();
  }
  return Just(equal);
}

// Behaves like ===: NaN differs from itself and 0 equals -0. An engine failure is swallowed and
// its exception cleared, as there is no way to report it.
bool Value::StrictEquals(Local<Value> that) const {
  IsolateImpl* isolate = CurrentIsolate();
  internal::AnyRealmScope realm(isolate);
  bool equal = false;
  if (!JS::StrictlyEqual(isolate->cx, internal::HandleOf(this), internal::HandleOf(that), &equal))
    JS_ClearPendingException(isolate->cx);
  return equal;
}

// Behaves like Object.is, which differs from StrictEquals in two cases: NaN is the same as NaN,
// and 0 is not the same as -0.
bool Value::SameValue(Local<Value> that) const {
  IsolateImpl* isolate = CurrentIsolate();
  internal::AnyRealmScope realm(isolate);
  bool equal = false;
  if (!JS::SameValue(isolate->cx, internal::HandleOf(this), internal::HandleOf(that), &equal))
    JS_ClearPendingException(isolate->cx);
  return equal;
}

Local<String> Value::TypeOf(Isolate* isolate) {
  IsolateImpl* impl = internal::Impl(isolate);
  internal::AnyRealmScope realm(impl);
  JSType type = JS_TypeOfValue(impl->cx, internal::HandleOf(this));
  // This initial name survives only if the type matches no case below; each listed type overwrites
  // it with the string that typeof gives. Null is reported as JSTYPE_OBJECT and so gives "object".
  const char* name = JS::InformalValueTypeName(V(this));
  switch (type) {
    case JSTYPE_UNDEFINED:
      name = "undefined";
      break;
    case JSTYPE_OBJECT:
      name = "object";
      break;
    case JSTYPE_FUNCTION:
      name = "function";
      break;
    case JSTYPE_STRING:
      name = "string";
      break;
    case JSTYPE_NUMBER:
      name = "number";
      break;
    case JSTYPE_BOOLEAN:
      name = "boolean";
      break;
    case JSTYPE_SYMBOL:
      name = "symbol";
      break;
    case JSTYPE_BIGINT:
      name = "bigint";
      break;
    default:
      break;
  }
  return internal::FromJS<String>(impl, JS_AtomizeString(impl->cx, name));
}

// The test can run script and can throw, for example when `object` is not callable. Nothing
// therefore means an exception, while Just(false) is a real negative answer.
Maybe<bool> Value::InstanceOf(Local<Context> context, Local<Object> object) {
  IsolateImpl* isolate = CurrentIsolate();
  internal::RealmScope realm(isolate, context);
  JS::RootedObject ctor(isolate->cx, internal::ObjectOf(object));
  bool result = false;
  if (!JS_HasInstance(isolate->cx, ctor, internal::HandleOf(this), &result)) {
    internal::HandleApiFailure(isolate);
    return Nothing<bool>();
  }
  return Just(result);
}

// ----- Primitives -----

bool Boolean::Value() const {
  // The slot must hold a boolean; no conversion takes place here, unlike in BooleanValue.
  return V(this).toBoolean();
}

Local<Boolean> Boolean::New(Isolate* isolate, bool value) {
  return value ? True(isolate) : False(isolate);
}

double Number::Value() const {
  return V(this).toNumber();
}

// The engine tells doubles from tagged values by comparing the raw bits with this limit, so the
// header must use the same limit to recognise a double slot.
static_assert(internal::kMaxDoubleSlot == JSVAL_SHIFTED_TAG_MAX_DOUBLE,
              "the header's double slots are the engine's");

Local<Number> Number::New(Isolate* isolate, double value) {
  return internal::FromJS<Number>(internal::Impl(isolate), internal::NumberToValue(value));
}

Local<Integer> Integer::New(Isolate* isolate, int32_t value) {
  return internal::FromJS<Integer>(internal::Impl(isolate), JS::Int32Value(value));
}

// Values above 2147483647 do not fit an int32 slot and are stored as doubles: 5 becomes an int32,
// 3000000000 a double.
Local<Integer> Integer::NewFromUnsigned(Isolate* isolate, uint32_t value) {
  return internal::FromJS<Integer>(internal::Impl(isolate), JS::NumberValue(value));
}

// Reads through toNumber because an Integer may be in either representation, as NewFromUnsigned
// shows.
int64_t Integer::DoubleValue() const {
  return static_cast<int64_t>(V(this).toNumber());
}

int32_t Int32::DoubleValue() const {
  return static_cast<int32_t>(V(this).toNumber());
}

// Both representations occur: small values sit in int32 slots, and those from 2147483648 up are
// doubles. The cast in the first branch relies on the int32 not being negative.
uint32_t Uint32::Value() const {
  const JS::Value& v = V(this);
  return v.isInt32() ? static_cast<uint32_t>(v.toInt32()) : static_cast<uint32_t>(v.toNumber());
}

// An empty handle counts as false, so options that were left out need no separate check.
bool ScriptOrigin::IsTrue(Local<Boolean> b) {
  return !b.IsEmpty() && b->Value();
}

// ----- External -----

Local<External> External::New(Isolate* isolate, void* value) {
  IsolateImpl* impl = internal::Impl(isolate);
  internal::AnyRealmScope realm(impl);
  // The return type has no way to express failure, so running out of memory ends in FatalError and
  // not in an empty handle.
  JSObject* obj = JS_NewObject(impl->cx, &internal::kExternalClass);
  if (obj == nullptr) internal::FatalError("v8::External::New", "Allocation failed");
  // Value reads the slot inside the object, where the engine puts the reserved slots of a
  // class with so few.
  if (reinterpret_cast<JS::shadow::Object*>(obj)->numFixedSlots() == 0)
    internal::FatalError("v8::External::New", "No fixed slot");
  // PrivateValue stores the raw pointer as a value the collector does not trace. The object does
  // not own the memory, so the embedder must keep it alive for as long as the pointer is used. The
  // slot index must stay 0, the one Value reads.
  JS::SetReservedSlot(obj, 0, JS::PrivateValue(value));
  return internal::FromJS<External>(impl, obj);
}

void* External::Value() const {
  // Read on every call of a function whose data is an External: without asking the shape.
  const auto* obj = reinterpret_cast<const JS::shadow::Object*>(&V(this).toObject());
  // Relies on two things it does not check: the receiver really is an External, and its reserved
  // slot lies inside the object, which New verified on creation. Giving kExternalClass more slots
  // or another layout means revisiting this read.
  return obj->fixedSlots()[0].toPrivate();
}

}  // namespace v8
