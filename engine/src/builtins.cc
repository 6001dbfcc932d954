// The built-in object kinds: arrays, maps, sets, dates, regular expressions, proxies, boxed
// primitives, BigInts, symbols, privates and JSON.
#include <js/BigInt.h>
#include <js/Date.h>
#include <js/JSON.h>
#include <js/MapAndSet.h>
#include <js/Proxy.h>
#include <js/RegExp.h>
#include <js/RegExpFlags.h>
#include <js/Symbol.h>
#include <js/WeakMap.h>

#include <cmath>

#include "api-internal.h"
#include "error-stack-api.h"

namespace v8 {
namespace internal {
namespace {

JSContext* Cx() {
  return CurrentIsolate()->cx;
}

// Runs `body` in the current realm or the isolate's anchor realm; failures go to the API's
// exception handling and yield an empty handle.
template <class T, class F>
MaybeLocal<T> InRealm(Local<Context> context, F body) {
  IsolateImpl* isolate = CurrentIsolate();
  mozilla::Maybe<RealmScope> realm;
  mozilla::Maybe<AnyRealmScope> any_realm;
  if (context.IsEmpty())
    any_realm.emplace(isolate);
  else
    realm.emplace(isolate, context);
  JS::RootedValue out(isolate->cx);
  if (!body(isolate->cx, &out)) {
    HandleApiFailure(isolate);
    return MaybeLocal<T>();
  }
  return FromJS<T>(isolate, out.get());
}

// Collects what an iterator yields; `pairs` splits [key, value] entries.
bool DrainIterator(JSContext* cx, JS::HandleValue iterator, bool pairs,
                   JS::RootedVector<JS::Value>* out) {
  JS::RootedObject iter(cx, &iterator.toObject());
  JS::RootedValue next(cx), result(cx), done(cx), value(cx), element(cx);
  if (!JS_GetProperty(cx, iter, "next", &next)) return false;
  for (;;) {
    if (!JS::Call(cx, iterator, next, JS::HandleValueArray::empty(), &result) || !result.isObject())
      return false;
    JS::RootedObject r(cx, &result.toObject());
    if (!JS_GetProperty(cx, r, "done", &done)) return false;
    if (JS::ToBoolean(done)) return true;
    if (!JS_GetProperty(cx, r, "value", &value)) return false;
    if (!pairs) {
      if (!out->append(value)) return false;
      continue;
    }
    JS::RootedObject entry(cx, &value.toObject());
    for (uint32_t i = 0; i < 2; i++) {
      if (!JS_GetElement(cx, entry, i, &element) || !out->append(element)) return false;
    }
  }
}

bool ArrayOf(JSContext* cx, const JS::RootedVector<JS::Value>& values, JS::MutableHandleValue out) {
  JSObject* array = JS::NewArrayObject(cx, values);
  if (array == nullptr) return false;
  out.setObject(*array);
  return true;
}

}  // namespace
}  // namespace internal

using internal::CurrentIsolate;
using internal::IsolateImpl;

// ----- Array -----

Local<Array> Array::New(Isolate* isolate, int length) {
  IsolateImpl* impl = internal::Impl(isolate);
  internal::AnyRealmScope realm(impl);
  JSObject* array = JS::NewArrayObject(impl->cx, length < 0 ? 0 : static_cast<size_t>(length));
  if (array == nullptr) internal::FatalError("v8::Array::New", "Allocation failed");
  return internal::FromJS<Array>(impl, array);
}

Local<Array> Array::New(Isolate* isolate, Local<Value>* elements, size_t length) {
  IsolateImpl* impl = internal::Impl(isolate);
  internal::AnyRealmScope realm(impl);
  JS::RootedVector<JS::Value> values(impl->cx);
  for (size_t i = 0; i < length; i++)
    if (!values.append(internal::ToJS(elements[i])))
      internal::FatalError("v8::Array::New", "Allocation failed");
  JSObject* array = JS::NewArrayObject(impl->cx, values);
  if (array == nullptr) internal::FatalError("v8::Array::New", "Allocation failed");
  return internal::FromJS<Array>(impl, array);
}

uint32_t Array::Length() const {
  IsolateImpl* isolate = CurrentIsolate();
  internal::AnyRealmScope realm(isolate);
  JS::RootedObject obj(isolate->cx, internal::ObjectOf(this));
  uint32_t length = 0;
  if (!JS::GetArrayLength(isolate->cx, obj, &length)) JS_ClearPendingException(isolate->cx);
  return length;
}

// ----- Map and Set -----

namespace {

// Has/Delete of a Map or Set: one engine call that reports whether the key was there.
using CollectionKeyOp = bool (*)(JSContext*, JS::HandleObject, JS::HandleValue, bool*);

Maybe<bool> CollectionLookup(Local<Context> context, JSObject* self, Local<Value> key,
                             CollectionKeyOp op) {
  bool found = false;
  Local<Value> ok = internal::InRealm<Value>(context, [&](JSContext* cx, JS::MutableHandleValue) {
                      JS::RootedObject obj(cx, self);
                      return op(cx, obj, internal::HandleOf(key), &found);
                    }).FromMaybe(Local<Value>());
  return ok.IsEmpty() ? Nothing<bool>() : Just(found);
}

// The entries of a Map ([key, value] flattened) or the values of a Set, as an array.
using CollectionIteratorOp = bool (*)(JSContext*, JS::HandleObject, JS::MutableHandleValue);

Local<Array> CollectionAsArray(JSObject* self, CollectionIteratorOp op, bool key_value) {
  return internal::InRealm<Array>(Local<Context>(),
                                  [&](JSContext* cx, JS::MutableHandleValue out) {
                                    JS::RootedObject obj(cx, self);
                                    JS::RootedValue iter(cx);
                                    JS::RootedVector<JS::Value> values(cx);
                                    return op(cx, obj, &iter) &&
                                           internal::DrainIterator(cx, iter, key_value, &values) &&
                                           internal::ArrayOf(cx, values, out);
                                  })
      .FromMaybe(Local<Array>());
}

}  // namespace

Local<Map> Map::New(Isolate* isolate) {
  IsolateImpl* impl = internal::Impl(isolate);
  internal::AnyRealmScope realm(impl);
  return internal::FromJS<Map>(impl, JS::NewMapObject(impl->cx));
}

size_t Map::Size() const {
  JS::RootedObject obj(internal::Cx(), internal::ObjectOf(this));
  return JS::MapSize(internal::Cx(), obj);
}

void Map::Clear() {
  IsolateImpl* isolate = CurrentIsolate();
  internal::AnyRealmScope realm(isolate);
  JS::RootedObject obj(isolate->cx, internal::ObjectOf(this));
  if (!JS::MapClear(isolate->cx, obj)) internal::HandleApiFailure(isolate);
}

MaybeLocal<Value> Map::Get(Local<Context> context, Local<Value> key) {
  JSObject* self = internal::ObjectOf(this);
  return internal::InRealm<Value>(context, [&](JSContext* cx, JS::MutableHandleValue out) {
    JS::RootedObject obj(cx, self);
    return JS::MapGet(cx, obj, internal::HandleOf(key), out);
  });
}

MaybeLocal<Map> Map::Set(Local<Context> context, Local<Value> key, Local<Value> value) {
  JSObject* self = internal::ObjectOf(this);
  return internal::InRealm<Map>(context, [&](JSContext* cx, JS::MutableHandleValue out) {
    JS::RootedObject obj(cx, self);
    out.setObject(*obj);
    return JS::MapSet(cx, obj, internal::HandleOf(key), internal::HandleOf(value));
  });
}

Maybe<bool> Map::Has(Local<Context> context, Local<Value> key) {
  return CollectionLookup(context, internal::ObjectOf(this), key, JS::MapHas);
}

Maybe<bool> Map::Delete(Local<Context> context, Local<Value> key) {
  return CollectionLookup(context, internal::ObjectOf(this), key, JS::MapDelete);
}

Local<Array> Map::AsArray() const {
  return CollectionAsArray(internal::ObjectOf(this), JS::MapEntries, true);
}

Local<Set> Set::New(Isolate* isolate) {
  IsolateImpl* impl = internal::Impl(isolate);
  internal::AnyRealmScope realm(impl);
  return internal::FromJS<Set>(impl, JS::NewSetObject(impl->cx));
}

size_t Set::Size() const {
  JS::RootedObject obj(internal::Cx(), internal::ObjectOf(this));
  return JS::SetSize(internal::Cx(), obj);
}

void Set::Clear() {
  IsolateImpl* isolate = CurrentIsolate();
  internal::AnyRealmScope realm(isolate);
  JS::RootedObject obj(isolate->cx, internal::ObjectOf(this));
  if (!JS::SetClear(isolate->cx, obj)) internal::HandleApiFailure(isolate);
}

MaybeLocal<Set> Set::Add(Local<Context> context, Local<Value> key) {
  JSObject* self = internal::ObjectOf(this);
  return internal::InRealm<Set>(context, [&](JSContext* cx, JS::MutableHandleValue out) {
    JS::RootedObject obj(cx, self);
    out.setObject(*obj);
    return JS::SetAdd(cx, obj, internal::HandleOf(key));
  });
}

Maybe<bool> Set::Has(Local<Context> context, Local<Value> key) {
  return CollectionLookup(context, internal::ObjectOf(this), key, JS::SetHas);
}

Maybe<bool> Set::Delete(Local<Context> context, Local<Value> key) {
  return CollectionLookup(context, internal::ObjectOf(this), key, JS::SetDelete);
}

Local<Array> Set::AsArray() const {
  return CollectionAsArray(internal::ObjectOf(this), JS::SetValues, false);
}

// ----- Previews of collections and their iterators -----

namespace internal {
namespace {

// Map and Set iterators keep [target, range, kind] in their first reserved slots; the range
// counts the live entries before its position. Reading them previews what is left without
// advancing the iterator.
constexpr uint32_t kIteratorTargetSlot = 0;
constexpr uint32_t kIteratorRangeSlot = 1;
constexpr uint32_t kIteratorKindSlot = 2;
constexpr int kIteratorKindKeys = 0;
constexpr int kIteratorKindValues = 1;
constexpr int kIteratorKindEntries = 2;

struct IteratorRange {
  void* table;
  uint32_t index;
  uint32_t count;
};

bool PreviewIterator(JSContext* cx, JS::HandleObject iter, bool is_map, bool* is_key_value,
                     JS::MutableHandleValue out) {
  JS::RootedVector<JS::Value> all(cx), picked(cx);
  JS::Value range_value = JS::GetReservedSlot(iter, kIteratorRangeSlot);
  const IteratorRange* range =
      range_value.isUndefined() ? nullptr : static_cast<IteratorRange*>(range_value.toPrivate());
  int kind = JS::GetReservedSlot(iter, kIteratorKindSlot).toInt32();
  *is_key_value = is_map && kind == kIteratorKindEntries;
  if (range == nullptr) return ArrayOf(cx, picked, out);  // exhausted
  JS::RootedObject target(cx, &JS::GetReservedSlot(iter, kIteratorTargetSlot).toObject());
  JS::RootedValue entries(cx);
  if (!(is_map ? JS::MapEntries(cx, target, &entries) : JS::SetValues(cx, target, &entries)))
    return false;
  if (!DrainIterator(cx, entries, is_map, &all)) return false;
  size_t stride = is_map ? 2 : 1;
  for (size_t i = static_cast<size_t>(range->count) * stride; i + stride <= all.length();
       i += stride) {
    bool ok = true;
    if (!is_map || kind == kIteratorKindEntries) {
      for (size_t k = 0; k < stride; k++) ok = ok && picked.append(all[i + k]);
    } else {
      ok = picked.append(all[i + (kind == kIteratorKindKeys ? 0 : 1)]);
    }
    if (!ok) return false;
  }
  (void)kIteratorKindValues;
  return ArrayOf(cx, picked, out);
}

bool PreviewWeak(JSContext* cx, JS::HandleObject obj, bool is_map, JS::MutableHandleValue out) {
  JS::RootedObject keys(cx);
  if (!(is_map ? JS_NondeterministicGetWeakMapKeys(cx, obj, &keys)
               : JS_NondeterministicGetWeakSetKeys(cx, obj, &keys)))
    return false;
  if (!is_map) {
    out.setObject(*keys);
    return true;
  }
  uint32_t length = 0;
  if (!JS::GetArrayLength(cx, keys, &length)) return false;
  JS::RootedVector<JS::Value> pairs(cx);
  JS::RootedValue key(cx), value(cx);
  for (uint32_t i = 0; i < length; i++) {
    if (!JS_GetElement(cx, keys, i, &key)) return false;
    JS::RootedObject key_obj(cx, &key.toObject());
    if (!JS::GetWeakMapEntry(cx, obj, key_obj, &value) || !pairs.append(key) ||
        !pairs.append(value))
      return false;
  }
  return ArrayOf(cx, pairs, out);
}

}  // namespace
}  // namespace internal

MaybeLocal<Array> Object::PreviewEntries(bool* is_key_value) {
  JSObject* self = internal::ObjectOf(this);
  *is_key_value = false;
  if (IsMap()) {
    *is_key_value = true;
    return Local<Map>::Cast(internal::HandleAccess::Make<Value>(internal::SlotOf(this)))->AsArray();
  }
  if (IsSet())
    return Local<v8::Set>::Cast(internal::HandleAccess::Make<Value>(internal::SlotOf(this)))
        ->AsArray();
  bool map_iterator = IsMapIterator(), set_iterator = IsSetIterator(), weak_map = IsWeakMap(),
       weak_set = IsWeakSet();
  if (!map_iterator && !set_iterator && !weak_map && !weak_set) return MaybeLocal<Array>();
  if (weak_map) *is_key_value = true;
  return internal::InRealm<Array>(Local<Context>(), [&](JSContext* cx, JS::MutableHandleValue out) {
    JS::RootedObject obj(cx, self);
    if (map_iterator || set_iterator)
      return internal::PreviewIterator(cx, obj, map_iterator, is_key_value, out);
    return internal::PreviewWeak(cx, obj, weak_map, out);
  });
}

// ----- Date and RegExp -----

MaybeLocal<Value> Date::New(Local<Context> context, double time) {
  return internal::InRealm<Value>(context, [&](JSContext* cx, JS::MutableHandleValue out) {
    JSObject* date = JS::NewDateObject(cx, JS::TimeClip(time));
    if (date == nullptr) return false;
    out.setObject(*date);
    return true;
  });
}

double Date::ValueOf() const {
  IsolateImpl* isolate = CurrentIsolate();
  internal::AnyRealmScope realm(isolate);
  JS::RootedObject obj(isolate->cx, internal::ObjectOf(this));
  double ms = std::nan("");
  if (!js::DateGetMsecSinceEpoch(isolate->cx, obj, &ms)) JS_ClearPendingException(isolate->cx);
  return ms;
}

void Date::DateTimeConfigurationChangeNotification(Isolate*) {
  JS::ResetTimeZone();
}

MaybeLocal<RegExp> RegExp::New(Local<Context> context, Local<String> pattern, Flags flags) {
  uint8_t bits = 0;
  if (flags & kGlobal) bits |= JS::RegExpFlag::Global;
  if (flags & kIgnoreCase) bits |= JS::RegExpFlag::IgnoreCase;
  if (flags & kMultiline) bits |= JS::RegExpFlag::Multiline;
  if (flags & kSticky) bits |= JS::RegExpFlag::Sticky;
  if (flags & kUnicode) bits |= JS::RegExpFlag::Unicode;
  if (flags & kDotAll) bits |= JS::RegExpFlag::DotAll;
  return internal::InRealm<RegExp>(context, [&](JSContext* cx, JS::MutableHandleValue out) {
    String::Value chars(internal::ToApi(CurrentIsolate()), pattern);
    JSObject* re = JS::NewUCRegExpObject(cx, reinterpret_cast<const char16_t*>(*chars),
                                         chars.length(), JS::RegExpFlags(bits));
    if (re == nullptr) return false;
    out.setObject(*re);
    return true;
  });
}

Local<String> RegExp::GetSource() const {
  JSObject* self = internal::ObjectOf(this);
  return internal::InRealm<String>(Local<Context>(),
                                   [&](JSContext* cx, JS::MutableHandleValue out) {
                                     JS::RootedObject obj(cx, self);
                                     JSString* source = JS::GetRegExpSource(cx, obj);
                                     if (source == nullptr) return false;
                                     out.setString(source);
                                     return true;
                                   })
      .FromMaybe(Local<String>());
}

RegExp::Flags RegExp::GetFlags() const {
  IsolateImpl* isolate = CurrentIsolate();
  internal::AnyRealmScope realm(isolate);
  JS::RootedObject obj(isolate->cx, internal::ObjectOf(this));
  JS::RegExpFlags f = JS::GetRegExpFlags(isolate->cx, obj);
  int flags = kNone;
  if (f.global()) flags |= kGlobal;
  if (f.ignoreCase()) flags |= kIgnoreCase;
  if (f.multiline()) flags |= kMultiline;
  if (f.sticky()) flags |= kSticky;
  if (f.unicode()) flags |= kUnicode;
  if (f.dotAll()) flags |= kDotAll;
  return static_cast<Flags>(flags);
}

// ----- Proxy -----

namespace {
constexpr uint32_t kProxyHandlerSlot = 0;  // scripted proxies keep their handler here
}  // namespace

Local<Value> Proxy::GetTarget() {
  IsolateImpl* isolate = CurrentIsolate();
  JSObject* target = js::GetProxyTargetObject(internal::ObjectOf(this));
  return internal::FromJS(isolate, target ? JS::ObjectValue(*target) : JS::NullValue());
}

Local<Value> Proxy::GetHandler() {
  IsolateImpl* isolate = CurrentIsolate();
  JS::Value handler = js::GetProxyReservedSlot(internal::ObjectOf(this), kProxyHandlerSlot);
  return internal::FromJS(isolate, handler.isObject() ? handler : JS::NullValue());
}

bool Proxy::IsRevoked() {
  return !js::GetProxyReservedSlot(internal::ObjectOf(this), kProxyHandlerSlot).isObject();
}

// What Proxy.revocable's function does: without target and handler, every trap throws.
void Proxy::Revoke() {
  JSObject* proxy = internal::ObjectOf(this);
  js::SetProxyReservedSlot(proxy, kProxyHandlerSlot, JS::NullValue());
  js::SetProxyPrivate(proxy, JS::NullValue());
}

MaybeLocal<Proxy> Proxy::New(Local<Context> context, Local<Object> target, Local<Object> handler) {
  return internal::InRealm<Proxy>(context, [&](JSContext* cx, JS::MutableHandleValue out) {
    JS::RootedObject global(cx, JS::CurrentGlobalOrNull(cx));
    JS::RootedValue ctor(cx);
    JS::RootedValueArray<2> args(cx);
    args[0].set(internal::ToJS(target));
    args[1].set(internal::ToJS(handler));
    JS::RootedObject proxy(cx);
    if (!JS_GetProperty(cx, global, "Proxy", &ctor) || !JS::Construct(cx, ctor, args, &proxy))
      return false;
    out.setObject(*proxy);
    return true;
  });
}

// ----- Boxed primitives -----

namespace {

Local<Value> Box(Isolate* isolate, const JS::Value& primitive) {
  IsolateImpl* impl = internal::Impl(isolate);
  internal::AnyRealmScope realm(impl);
  JS::RootedValue v(impl->cx, primitive);
  JSObject* obj = JS::ToObject(impl->cx, v);
  if (obj == nullptr) {
    internal::HandleApiFailure(impl);
    return Local<Value>();
  }
  return internal::FromJS(impl, obj);
}

// The primitive inside a wrapper: valueOf of the kind's prototype, which checks the kind.
JS::Value Unbox(const void* self, JSProtoKey kind) {
  IsolateImpl* isolate = CurrentIsolate();
  JSContext* cx = isolate->cx;
  internal::AnyRealmScope realm(isolate);
  JS::RootedValue obj(cx, internal::ToJS(self));
  JS::RootedObject proto(cx);
  JS::RootedValue value_of(cx), v(cx);
  if (!JS_GetClassPrototype(cx, kind, &proto) || !JS_GetProperty(cx, proto, "valueOf", &value_of) ||
      !JS::Call(cx, obj, value_of, JS::HandleValueArray::empty(), &v)) {
    JS_ClearPendingException(cx);
    return JS::UndefinedValue();
  }
  return v.get();
}

}  // namespace

Local<Value> NumberObject::New(Isolate* isolate, double value) {
  return Box(isolate, JS::NumberValue(JS::CanonicalizeNaN(value)));
}
double NumberObject::ValueOf() const {
  return Unbox(this, JSProto_Number).toNumber();
}

Local<Value> BigIntObject::New(Isolate* isolate, int64_t value) {
  return Box(isolate, internal::ToJS(BigInt::New(isolate, value)));
}
Local<BigInt> BigIntObject::ValueOf() const {
  return internal::FromJS<BigInt>(CurrentIsolate(), Unbox(this, JSProto_BigInt));
}

Local<Value> BooleanObject::New(Isolate* isolate, bool value) {
  return Box(isolate, JS::BooleanValue(value));
}
bool BooleanObject::ValueOf() const {
  return Unbox(this, JSProto_Boolean).toBoolean();
}

Local<Value> StringObject::New(Local<String> value) {
  return Box(internal::ToApi(CurrentIsolate()), internal::ToJS(value));
}
Local<String> StringObject::ValueOf() const {
  return internal::FromJS<String>(CurrentIsolate(), Unbox(this, JSProto_String));
}

Local<Value> SymbolObject::New(Isolate* isolate, Local<Symbol> value) {
  return Box(isolate, internal::ToJS(value));
}
Local<Symbol> SymbolObject::ValueOf() const {
  return internal::FromJS<Symbol>(CurrentIsolate(), Unbox(this, JSProto_Symbol));
}

// ----- BigInt -----

namespace {

Local<BigInt> NewBigInt(IsolateImpl* isolate, JS::BigInt* b) {
  if (b == nullptr) internal::FatalError("v8::BigInt::New", "Allocation failed");
  return internal::FromJS<BigInt>(isolate, JS::BigIntValue(b));
}

// The magnitude in hexadecimal and the sign.
std::string HexOf(const void* self, bool* negative) {
  IsolateImpl* isolate = CurrentIsolate();
  internal::AnyRealmScope realm(isolate);
  JS::RootedBigInt b(isolate->cx, internal::SlotOf(self)->toBigInt());
  *negative = JS::BigIntIsNegative(b);
  JSString* text = JS::BigIntToString(isolate->cx, b, 16);
  std::string hex = text ? internal::ToUtf8(isolate->cx, text) : std::string("0");
  if (!hex.empty() && hex[0] == '-') hex.erase(0, 1);
  return hex;
}

}  // namespace

Local<BigInt> BigInt::New(Isolate* isolate, int64_t value) {
  IsolateImpl* impl = internal::Impl(isolate);
  internal::AnyRealmScope realm(impl);
  return NewBigInt(impl, JS::NumberToBigInt(impl->cx, value));
}

Local<BigInt> BigInt::NewFromUnsigned(Isolate* isolate, uint64_t value) {
  IsolateImpl* impl = internal::Impl(isolate);
  internal::AnyRealmScope realm(impl);
  return NewBigInt(impl, JS::NumberToBigInt(impl->cx, value));
}

MaybeLocal<BigInt> BigInt::NewFromWords(Local<Context> context, int sign_bit, int word_count,
                                        const uint64_t* words) {
  std::string hex = sign_bit ? "-" : "";
  static const char kDigits[] = "0123456789abcdef";
  for (int w = word_count - 1; w >= 0; w--)
    for (int shift = 60; shift >= 0; shift -= 4) hex += kDigits[(words[w] >> shift) & 0xf];
  if (word_count <= 0) hex += "0";
  return internal::InRealm<BigInt>(context, [&](JSContext* cx, JS::MutableHandleValue out) {
    JS::BigInt* b =
        JS::SimpleStringToBigInt(cx, mozilla::Span<const char>(hex.data(), hex.size()), 16);
    if (b == nullptr) return false;
    out.setBigInt(b);
    return true;
  });
}

uint64_t BigInt::Uint64Value(bool* lossless) const {
  JS::BigInt* b = internal::SlotOf(this)->toBigInt();
  if (lossless != nullptr) {
    uint64_t fits = 0;
    *lossless = JS::BigIntFits(b, &fits);
  }
  return JS::ToBigUint64(b);
}

int64_t BigInt::Int64Value(bool* lossless) const {
  JS::BigInt* b = internal::SlotOf(this)->toBigInt();
  if (lossless != nullptr) {
    int64_t fits = 0;
    *lossless = JS::BigIntFits(b, &fits);
  }
  return JS::ToBigInt64(b);
}

int BigInt::WordCount() const {
  bool negative = false;
  std::string hex = HexOf(this, &negative);
  if (hex == "0") return 0;
  return static_cast<int>((hex.size() + 15) / 16);
}

void BigInt::ToWordsArray(int* sign_bit, int* word_count, uint64_t* words) const {
  bool negative = false;
  std::string hex = HexOf(this, &negative);
  int needed = hex == "0" ? 0 : static_cast<int>((hex.size() + 15) / 16);
  *sign_bit = negative ? 1 : 0;
  int capacity = *word_count;
  for (int w = 0; w < needed && w < capacity; w++) {
    uint64_t word = 0;
    size_t end = hex.size() - static_cast<size_t>(w) * 16;
    size_t begin = end >= 16 ? end - 16 : 0;
    for (size_t i = begin; i < end; i++) {
      char c = hex[i];
      word = (word << 4) | static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    words[w] = word;
  }
  *word_count = needed;
}

// ----- Symbols -----

namespace {

JSString* DescriptionOf(Local<String> name) {
  return name.IsEmpty() ? nullptr : internal::StringOf(*name);
}

std::u16string KeyOf(IsolateImpl* isolate, Local<String> name) {
  String::Value chars(internal::ToApi(isolate), name);
  return std::u16string(reinterpret_cast<const char16_t*>(*chars),
                        static_cast<size_t>(chars.length()));
}

Local<Symbol> WellKnown(Isolate* isolate, JS::SymbolCode code) {
  IsolateImpl* impl = internal::Impl(isolate);
  return internal::FromJS<Symbol>(impl, JS::SymbolValue(JS::GetWellKnownSymbol(impl->cx, code)));
}

}  // namespace

Local<Symbol> Symbol::New(Isolate* isolate, Local<String> name) {
  IsolateImpl* impl = internal::Impl(isolate);
  internal::AnyRealmScope realm(impl);
  JS::RootedString desc(impl->cx, DescriptionOf(name));
  JS::Symbol* sym = JS::NewSymbol(impl->cx, desc);
  if (sym == nullptr) internal::FatalError("v8::Symbol::New", "Allocation failed");
  return internal::FromJS<Symbol>(impl, JS::SymbolValue(sym));
}

Local<Symbol> Symbol::For(Isolate* isolate, Local<String> name) {
  IsolateImpl* impl = internal::Impl(isolate);
  internal::AnyRealmScope realm(impl);
  JS::RootedString key(impl->cx, DescriptionOf(name));
  JS::Symbol* sym = JS::GetSymbolFor(impl->cx, key);
  if (sym == nullptr) internal::FatalError("v8::Symbol::For", "Allocation failed");
  return internal::FromJS<Symbol>(impl, JS::SymbolValue(sym));
}

Local<Symbol> Symbol::ForApi(Isolate* isolate, Local<String> name) {
  IsolateImpl* impl = internal::Impl(isolate);
  std::u16string key = KeyOf(impl, name);
  auto it = impl->api_symbols.find(key);
  if (it != impl->api_symbols.end()) return internal::FromJS<Symbol>(impl, it->second.get());
  Local<Symbol> sym = New(isolate, name);
  impl->api_symbols[key] = internal::ToJS(sym);
  return sym;
}

Local<Value> Symbol::Name() const {
  IsolateImpl* isolate = CurrentIsolate();
  JS::RootedSymbol sym(isolate->cx, internal::SlotOf(this)->toSymbol());
  JSString* desc = JS::GetSymbolDescription(sym);
  return internal::FromJS(isolate, desc ? JS::StringValue(desc) : JS::UndefinedValue());
}

Local<Symbol> Symbol::GetHasInstance(Isolate* i) {
  return WellKnown(i, JS::SymbolCode::hasInstance);
}
Local<Symbol> Symbol::GetIsConcatSpreadable(Isolate* i) {
  return WellKnown(i, JS::SymbolCode::isConcatSpreadable);
}
Local<Symbol> Symbol::GetIterator(Isolate* i) {
  return WellKnown(i, JS::SymbolCode::iterator);
}
Local<Symbol> Symbol::GetAsyncIterator(Isolate* i) {
  return WellKnown(i, JS::SymbolCode::asyncIterator);
}
Local<Symbol> Symbol::GetMatch(Isolate* i) {
  return WellKnown(i, JS::SymbolCode::match);
}
Local<Symbol> Symbol::GetReplace(Isolate* i) {
  return WellKnown(i, JS::SymbolCode::replace);
}
Local<Symbol> Symbol::GetSearch(Isolate* i) {
  return WellKnown(i, JS::SymbolCode::search);
}
Local<Symbol> Symbol::GetSplit(Isolate* i) {
  return WellKnown(i, JS::SymbolCode::split);
}
Local<Symbol> Symbol::GetToPrimitive(Isolate* i) {
  return WellKnown(i, JS::SymbolCode::toPrimitive);
}
Local<Symbol> Symbol::GetToStringTag(Isolate* i) {
  return WellKnown(i, JS::SymbolCode::toStringTag);
}
Local<Symbol> Symbol::GetUnscopables(Isolate* i) {
  return WellKnown(i, JS::SymbolCode::unscopables);
}

// ----- Privates: one engine WeakMap per private, never reachable from script -----
//
// Keys and values live in the WeakMap (so nothing shows up in the object's own keys, in
// getOwnPropertySymbols or in a proxy's traps); undefined is stored as the map itself.

Local<Private> Private::New(Isolate* isolate, Local<String> name) {
  IsolateImpl* impl = internal::Impl(isolate);
  JSContext* cx = impl->cx;
  internal::RealmScope realm(cx, impl->anchor_global.get());
  JS::RootedObject map(cx, JS::NewWeakMapObject(cx));
  if (!map) internal::FatalError("v8::Private::New", "Allocation failed");
  JS::RootedValue desc(cx, name.IsEmpty() ? JS::UndefinedValue() : internal::ToJS(name));
  if (!JS_DefineProperty(cx, map, "name", desc, 0))
    internal::FatalError("v8::Private::New", "Allocation failed");
  return internal::FromJS<Private>(impl, map.get());
}

Local<Private> Private::ForApi(Isolate* isolate, Local<String> name) {
  IsolateImpl* impl = internal::Impl(isolate);
  std::u16string key = KeyOf(impl, name);
  auto it = impl->api_privates.find(key);
  if (it != impl->api_privates.end()) return internal::FromJS<Private>(impl, it->second.get());
  Local<Private> priv = New(isolate, name);
  impl->api_privates[key] = internal::ToJS(priv);
  return priv;
}

Local<Value> Private::Name() const {
  IsolateImpl* isolate = CurrentIsolate();
  JSContext* cx = isolate->cx;
  internal::AnyRealmScope realm(isolate);
  JS::RootedObject map(cx, internal::ObjectOf(this));
  JS::RootedValue desc(cx);
  if (!JS_GetProperty(cx, map, "name", &desc)) JS_ClearPendingException(cx);
  return internal::FromJS(isolate, desc.get());
}

namespace {

bool PrivateEntry(JSContext* cx, JSObject* map_obj, JSObject* key_obj, JS::MutableHandleValue out) {
  JS::RootedObject map(cx, map_obj), key(cx, key_obj);
  return JS::GetWeakMapEntry(cx, map, key, out);
}

}  // namespace

Maybe<bool> Object::HasPrivate(Local<Context> context, Local<Private> key) {
  IsolateImpl* isolate = CurrentIsolate();
  internal::RealmScope realm(isolate, context);
  JS::RootedValue v(isolate->cx);
  if (!PrivateEntry(isolate->cx, internal::ObjectOf(key), internal::ObjectOf(this), &v)) {
    internal::HandleApiFailure(isolate);
    return Nothing<bool>();
  }
  return Just(!v.isUndefined());
}

MaybeLocal<Value> Object::GetPrivate(Local<Context> context, Local<Private> key) {
  IsolateImpl* isolate = CurrentIsolate();
  internal::RealmScope realm(isolate, context);
  JS::RootedValue v(isolate->cx);
  JSObject* map = internal::ObjectOf(key);
  if (!PrivateEntry(isolate->cx, map, internal::ObjectOf(this), &v)) {
    internal::HandleApiFailure(isolate);
    return MaybeLocal<Value>();
  }
  if (v.isObject() && &v.toObject() == map) v.setUndefined();
  return internal::FromJS(isolate, v.get());
}

Maybe<bool> Object::SetPrivate(Local<Context> context, Local<Private> key, Local<Value> value) {
  IsolateImpl* isolate = CurrentIsolate();
  JSContext* cx = isolate->cx;
  internal::RealmScope realm(isolate, context);
  JS::RootedObject map(cx, internal::ObjectOf(key)), obj(cx, internal::ObjectOf(this));
  JS::RootedValue v(cx, internal::ToJS(value));
  if (v.isUndefined()) v.setObject(*map);
  if (!JS::SetWeakMapEntry(cx, map, obj, v)) {
    internal::HandleApiFailure(isolate);
    return Nothing<bool>();
  }
  return Just(true);
}

Maybe<bool> Object::DeletePrivate(Local<Context> context, Local<Private> key) {
  IsolateImpl* isolate = CurrentIsolate();
  JSContext* cx = isolate->cx;
  internal::RealmScope realm(isolate, context);
  JS::RootedObject map(cx, internal::ObjectOf(key));
  JS::RootedValue arg(cx, internal::ToJS(this));
  JS::RootedValue result(cx);
  if (!JS_CallFunctionName(cx, map, "delete", JS::HandleValueArray(arg), &result)) {
    internal::HandleApiFailure(isolate);
    return Nothing<bool>();
  }
  return Just(true);
}

// ----- JSON -----

namespace {

bool AppendUtf16(const char16_t* buf, uint32_t len, void* data) {
  static_cast<std::u16string*>(data)->append(buf, len);
  return true;
}

}  // namespace

MaybeLocal<Value> JSON::Parse(Local<Context> context, Local<String> json_string) {
  return internal::InRealm<Value>(context, [&](JSContext* cx, JS::MutableHandleValue out) {
    JS::RootedString text(cx, internal::StringOf(*json_string));
    return internal::ParseJson(cx, text, JS::UndefinedHandleValue, out);
  });
}

MaybeLocal<String> JSON::Stringify(Local<Context> context, Local<Value> json_object,
                                   Local<String> gap) {
  return internal::InRealm<String>(context, [&](JSContext* cx, JS::MutableHandleValue out) {
    JS::RootedValue value(cx, internal::ToJS(json_object));
    JS::RootedValue space(cx, gap.IsEmpty() ? JS::UndefinedValue() : internal::ToJS(gap));
    std::u16string text;
    if (!JS_Stringify(cx, &value, nullptr, space, AppendUtf16, &text)) return false;
    JSString* str = JS_NewUCStringCopyN(cx, text.data(), text.size());
    if (str == nullptr) return false;
    out.setString(str);
    return true;
  });
}

}  // namespace v8
