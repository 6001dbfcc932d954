// The built-in object kinds: arrays, dates, regular expressions, proxies, boxed primitives,
// BigInts and JSON (collections and symbols have files of their own).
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

#include "api_internal.h"
#include "builtins_internal.h"
#include "error_stack_api.h"

namespace v8 {

using internal::CurrentIsolate;
using internal::IsolateImpl;

// ----- Array -----

Local<Array> Array::New(Isolate* isolate, int length) {
  // Goes through the array constructor for a given length, so the result has that length but holds
  // no elements yet. A negative length counts as 0. The return type has no way to report failure,
  // so running out of memory ends in FatalError.
  IsolateImpl* impl = internal::Impl(isolate);
  internal::AnyRealmScope realm(impl);
  JSObject* array = JS::NewArrayObject(impl->cx, length < 0 ? 0 : static_cast<size_t>(length));
  if (array == nullptr) internal::FatalError("v8::Array::New", "Allocation failed");
  return internal::FromJS<Array>(impl, array);
}

Local<Array> Array::New(Isolate* isolate, Local<Value>* elements, size_t length) {
  IsolateImpl* impl = internal::Impl(isolate);
  internal::AnyRealmScope realm(impl);
  // The elements are gathered in a rooted vector because creating the array can trigger a
  // collection, which has to see and keep the values until the array holds them.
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
  // A failed length query reads as 0, and its exception is dropped because the return type cannot
  // report it.
  if (!JS::GetArrayLength(isolate->cx, obj, &length)) JS_ClearPendingException(isolate->cx);
  return length;
}

// ----- Date and RegExp -----

MaybeLocal<Value> Date::New(Local<Context> context, double time) {
  return internal::InRealm<Value>(context, [&](JSContext* cx, JS::MutableHandleValue out) {
    // TimeClip brings the time into the range a Date can hold: fractions of a millisecond are cut
    // off, and anything beyond 8.64e15 ms either side of the epoch becomes NaN, which makes an
    // invalid date rather than an error.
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
  // Starts as NaN, the value an invalid date holds. If the read fails, the exception is cleared so
  // that none stays pending after a call that cannot report one.
  double ms = std::nan("");
  if (!js::DateGetMsecSinceEpoch(isolate->cx, obj, &ms)) JS_ClearPendingException(isolate->cx);
  return ms;
}

void Date::DateTimeConfigurationChangeNotification(Isolate*) {
  // The isolate is ignored because the engine's time zone reset takes no context: it concerns the
  // process, not one isolate.
  JS::ResetTimeZone();
}

MaybeLocal<RegExp> RegExp::New(Local<Context> context, Local<String> pattern, Flags flags) {
  // The API's flags and the engine's are separate enumerations, so each bit is translated by name
  // instead of being cast. A flag outside these six is dropped. GetFlags does the reverse mapping,
  // so a flag added here needs its counterpart there.
  uint8_t bits = 0;
  if (flags & kGlobal) bits |= JS::RegExpFlag::Global;
  if (flags & kIgnoreCase) bits |= JS::RegExpFlag::IgnoreCase;
  if (flags & kMultiline) bits |= JS::RegExpFlag::Multiline;
  if (flags & kSticky) bits |= JS::RegExpFlag::Sticky;
  if (flags & kUnicode) bits |= JS::RegExpFlag::Unicode;
  if (flags & kDotAll) bits |= JS::RegExpFlag::DotAll;
  return internal::InRealm<RegExp>(context, [&](JSContext* cx, JS::MutableHandleValue out) {
    // Holds the pattern as UTF-16 for the duration of the call below. The length is passed
    // explicitly, so a NUL inside the pattern does not end it.
    String::Value chars(internal::ToApi(CurrentIsolate()), pattern);
    JSObject* re = JS::NewUCRegExpObject(cx, reinterpret_cast<const char16_t*>(*chars),
                                         chars.length(), JS::RegExpFlags(bits));
    // A malformed pattern ends up here with the engine's SyntaxError pending; InRealm passes it to
    // the API's exception handling and returns an empty handle.
    if (re == nullptr) return false;
    out.setObject(*re);
    return true;
  });
}

Local<String> RegExp::GetSource() const {
  JSObject* self = internal::ObjectOf(this);
  // There is no context parameter, so an empty one is passed and InRealm falls back to its
  // any-realm scope. A failure comes out as an empty string handle.
  return internal::InRealm<String>(Local<Context>(),
                                   [&](JSContext* cx, JS::MutableHandleValue out) {
                                     // `self` is a raw pointer that a moving collection would
                                     // leave stale, so it is rooted before the engine call that
                                     // may allocate.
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
  // Rebuilds the API's bits one at a time, the inverse of the mapping in RegExp::New. For /a/gi
  // the result is kGlobal | kIgnoreCase.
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
  // Once Revoke has cleared the private value there is no target object, and the caller gets
  // JavaScript null instead of an empty handle.
  return internal::FromJS(isolate, target ? JS::ObjectValue(*target) : JS::NullValue());
}

Local<Value> Proxy::GetHandler() {
  IsolateImpl* isolate = CurrentIsolate();
  JS::Value handler = js::GetProxyReservedSlot(internal::ObjectOf(this), kProxyHandlerSlot);
  // The slot holds an object while the proxy is live and null after Revoke; anything that is not
  // an object is reported as null.
  return internal::FromJS(isolate, handler.isObject() ? handler : JS::NullValue());
}

bool Proxy::IsRevoked() {
  // Revocation is read from the handler slot alone, the same test GetHandler uses, so Revoke must
  // clear that slot for the two to agree.
  return !js::GetProxyReservedSlot(internal::ObjectOf(this), kProxyHandlerSlot).isObject();
}

// What Proxy.revocable's function does: without target and handler, every trap throws.
void Proxy::Revoke() {
  JSObject* proxy = internal::ObjectOf(this);
  // Handler and target live in different places, the reserved slot and the proxy's private value,
  // so both have to be cleared. Clearing just the private value would leave IsRevoked answering
  // false.
  js::SetProxyReservedSlot(proxy, kProxyHandlerSlot, JS::NullValue());
  js::SetProxyPrivate(proxy, JS::NullValue());
}

MaybeLocal<Proxy> Proxy::New(Local<Context> context, Local<Object> target, Local<Object> handler) {
  return internal::InRealm<Proxy>(context, [&](JSContext* cx, JS::MutableHandleValue out) {
    // The proxy is made by calling the realm's own `Proxy` constructor, so it is a scripted proxy
    // with its handler in the slot that GetHandler, IsRevoked and Revoke use. The global is that
    // of the realm InRealm has just entered.
    JS::RootedObject global(cx, JS::CurrentGlobalOrNull(cx));
    JS::RootedValue ctor(cx);
    JS::RootedValueArray<2> args(cx);
    args[0].set(internal::ToJS(target));
    args[1].set(internal::ToJS(handler));
    JS::RootedObject proxy(cx);
    // Either step can throw, for instance when the constructor rejects its arguments. Returning
    // false leaves the exception for InRealm to handle.
    if (!JS_GetProperty(cx, global, "Proxy", &ctor) || !JS::Construct(cx, ctor, args, &proxy))
      return false;
    out.setObject(*proxy);
    return true;
  });
}

// ----- Boxed primitives -----

namespace {

// Wraps a primitive with the ToObject conversion, which picks the wrapper class from the value's
// type. ToObject throws for undefined and null, so callers must pass a real primitive, as the New
// methods below do.
Local<Value> Box(Isolate* isolate, const JS::Value& primitive) {
  IsolateImpl* impl = internal::Impl(isolate);
  internal::AnyRealmScope realm(impl);
  // Strings, symbols and BigInts are garbage-collected cells, so the value is rooted before
  // ToObject allocates the wrapper.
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
  // Takes valueOf from the prototype of the expected kind instead of from the wrapper itself, so
  // an own valueOf property on the wrapper has no influence. Calling it with the wrapper as `this`
  // returns the primitive, or throws when the wrapper is of another kind.
  if (!JS_GetClassPrototype(cx, kind, &proto) || !JS_GetProperty(cx, proto, "valueOf", &value_of) ||
      !JS::Call(cx, obj, value_of, JS::HandleValueArray::empty(), &v)) {
    JS_ClearPendingException(cx);
    return JS::UndefinedValue();
  }
  return v.get();
}

}  // namespace

Local<Value> NumberObject::New(Isolate* isolate, double value) {
  // The engine packs type tags into the bit patterns of NaNs, so a NaN with an arbitrary payload
  // could be taken for a value of another type. It is replaced by the standard NaN before it
  // becomes a JS::Value.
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
  // JS::BigIntValue needs a real cell, so a null result stops here. The two callers return a plain
  // Local and could not report the failure.
  if (b == nullptr) internal::FatalError("v8::BigInt::New", "Allocation failed");
  return internal::FromJS<BigInt>(isolate, JS::BigIntValue(b));
}

// The magnitude in hexadecimal and the sign.
std::string HexOf(const void* self, bool* negative) {
  IsolateImpl* isolate = CurrentIsolate();
  internal::AnyRealmScope realm(isolate);
  // Rooted because producing the text below allocates while the BigInt is still needed.
  JS::RootedBigInt b(isolate->cx, internal::SlotOf(self)->toBigInt());
  *negative = JS::BigIntIsNegative(b);
  JSString* text = JS::BigIntToString(isolate->cx, b, 16);
  std::string hex = text ? internal::ToUtf8(isolate->cx, text) : std::string("0");
  // The sign is reported through `negative`, so the minus is removed and callers can count digits:
  // -255n gives "ff" with *negative set.
  if (!hex.empty() && hex[0] == '-') hex.erase(0, 1);
  return hex;
}

}  // namespace

Local<BigInt> BigInt::New(Isolate* isolate, int64_t value) {
  IsolateImpl* impl = internal::Impl(isolate);
  internal::AnyRealmScope realm(impl);
  // The argument's type decides how it is read: an int64_t keeps its sign, while NewFromUnsigned
  // passes a uint64_t, so that 2^63 and above stay positive.
  return NewBigInt(impl, JS::NumberToBigInt(impl->cx, value));
}

Local<BigInt> BigInt::NewFromUnsigned(Isolate* isolate, uint64_t value) {
  IsolateImpl* impl = internal::Impl(isolate);
  internal::AnyRealmScope realm(impl);
  return NewBigInt(impl, JS::NumberToBigInt(impl->cx, value));
}

MaybeLocal<BigInt> BigInt::NewFromWords(Local<Context> context, int sign_bit, int word_count,
                                        const uint64_t* words) {
  // Builds the number as signed hexadecimal text and lets the engine parse it. This avoids
  // depending on how the engine stores its digits.
  std::string hex = sign_bit ? "-" : "";
  static const char kDigits[] = "0123456789abcdef";
  // The words come least significant first and text needs the most significant digit first, so the
  // loop runs backwards and writes 16 digits per word. Words {5, 1} give "0000000000000001" then
  // "0000000000000005", which is 2^64 + 5; leading zeros do not change the value.
  for (int w = word_count - 1; w >= 0; w--)
    for (int shift = 60; shift >= 0; shift -= 4) hex += kDigits[(words[w] >> shift) & 0xf];
  // Without words there would be no digit to parse, so zero is spelled out.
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
    // A throwaway target: BigIntFits is called just for its yes or no, and the value returned
    // comes from the wrapping conversion below.
    uint64_t fits = 0;
    *lossless = JS::BigIntFits(b, &fits);
  }
  // Takes the value modulo 2^64, so -1n comes back as 18446744073709551615 with *lossless false.
  return JS::ToBigUint64(b);
}

int64_t BigInt::Int64Value(bool* lossless) const {
  JS::BigInt* b = internal::SlotOf(this)->toBigInt();
  if (lossless != nullptr) {
    int64_t fits = 0;
    *lossless = JS::BigIntFits(b, &fits);
  }
  // Wraps to 64 bits in two's complement: 2^63 comes back as the smallest int64_t, with *lossless
  // false.
  return JS::ToBigInt64(b);
}

int BigInt::WordCount() const {
  bool negative = false;
  std::string hex = HexOf(this, &negative);
  // Zero has no words, although its text has one digit and would round up to one word below.
  if (hex == "0") return 0;
  // A word covers 16 hexadecimal digits, rounded up: 16 digits give 31 / 16 = 1 word and 17 digits
  // give 32 / 16 = 2.
  return static_cast<int>((hex.size() + 15) / 16);
}

void BigInt::ToWordsArray(int* sign_bit, int* word_count, uint64_t* words) const {
  bool negative = false;
  std::string hex = HexOf(this, &negative);
  int needed = hex == "0" ? 0 : static_cast<int>((hex.size() + 15) / 16);
  *sign_bit = negative ? 1 : 0;
  // On entry *word_count is the room in `words`; on return it is the number of words the value
  // needs. When that exceeds the room, just the low words are written, and the caller can tell by
  // comparing the two.
  int capacity = *word_count;
  for (int w = 0; w < needed && w < capacity; w++) {
    uint64_t word = 0;
    // Slices 16 digits at a time from the end of the text, so word 0 is the least significant. For
    // 2^64, a 1 followed by 16 zeros, word 0 takes digits 1 to 16 and is 0; word 1 has end = 1 and
    // begin = 0 and is 1.
    size_t end = hex.size() - static_cast<size_t>(w) * 16;
    size_t begin = end >= 16 ? end - 16 : 0;
    for (size_t i = begin; i < end; i++) {
      char c = hex[i];
      // Relies on the engine writing lower-case digits: 'f' becomes 'f' - 'a' + 10 = 15.
      word = (word << 4) | static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    words[w] = word;
  }
  *word_count = needed;
}

// ----- JSON -----

namespace {

// The callback through which JS_Stringify delivers its output; `data` is the string Stringify
// passed in. Pieces are appended, so it does not matter how the text is divided among calls, and
// true tells the engine to go on.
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
    // An empty handle cannot be converted to a value, so a missing gap becomes undefined, which
    // means no indentation.
    JS::RootedValue space(cx, gap.IsEmpty() ? JS::UndefinedValue() : internal::ToJS(gap));
    std::u16string text;
    // On failure, such as a cyclic object or a toJSON that throws, whatever was already collected
    // in `text` is discarded and the exception goes to InRealm.
    if (!JS_Stringify(cx, &value, nullptr, space, AppendUtf16, &text)) return false;
    JSString* str = JS_NewUCStringCopyN(cx, text.data(), text.size());
    if (str == nullptr) return false;
    out.setString(str);
    return true;
  });
}

}  // namespace v8
