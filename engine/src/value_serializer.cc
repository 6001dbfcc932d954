// ValueSerializer: values to V8's wire format, version 13.
//
// SpiderMonkey's own structured clone speaks another format, so the layer walks the value
// itself. Every object gets a number the first time it is met, in the order V8 numbers them
// (a view's buffer before the view), and is written as a reference afterwards; the numbers
// live in a table the collector traces and updates, since the walk runs script (getters,
// delegates) that may move what it has already seen.
#include <js/Array.h>
#include <js/ArrayBuffer.h>
#include <js/BigInt.h>
#include <js/Date.h>
#include <js/MapAndSet.h>
#include <js/Object.h>
#include <js/Proxy.h>
#include <js/RegExp.h>
#include <js/RegExpFlags.h>
#include <js/SharedArrayBuffer.h>
#include <js/experimental/TypedData.h>
#include <js/friend/StackLimits.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "templates_internal.h"
#include "value_serializer_internal.h"

namespace v8 {

using internal::IsolateImpl;
namespace wire = internal::wire;

namespace internal {
namespace {

// Accepts a double only if an int32 can stand for it exactly. 3.0 passes; 2.5 and 2147483648.0 do
// not, and neither does -0, whose sign an integer would lose.
bool IsInt32Number(double d, int32_t* out) {
  // The range test is negated as a whole so that NaN, for which both comparisons are false, is
  // rejected too. It comes ahead of the cast below, which is undefined for a double outside int32.
  if (!(d >= -2147483648.0 && d <= 2147483647.0) || std::trunc(d) != d ||
      (d == 0 && std::signbit(d)))
    return false;
  *out = static_cast<int32_t>(d);
  return true;
}

// What a Map's or Set's forEach hands its callback, appended to the vector in reserved slot 0:
// the key and value of a Map entry, the value of a Set entry.
bool CollectEntry(JSContext* cx, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  JSObject* callee = &args.callee();
  auto* out = static_cast<JS::RootedVector<JS::Value>*>(
      js::GetFunctionNativeReserved(callee, 0).toPrivate());
  // Slot 1 tells a Map from a Set; SnapshotEntries fills both slots before the iteration starts.
  bool pairs = js::GetFunctionNativeReserved(callee, 1).toBoolean();
  args.rval().setUndefined();
  // forEach passes the value first and the key second, so the arguments are swapped here to put
  // each key ahead of its value in the vector.
  if (pairs) return out->append(args.get(1)) && out->append(args.get(0));
  return out->append(args.get(0));
}

// The entries of a Map or Set as they are now, read through the engine's own iteration (a
// script that replaced the iterators' next cannot change what is written).
bool SnapshotEntries(JSContext* cx, JS::HandleObject collection, bool is_map,
                     JS::RootedVector<JS::Value>* out) {
  JSFunction* fn = js::NewFunctionWithReserved(cx, CollectEntry, 3, 0, "collect");
  if (fn == nullptr) return false;
  JS::RootedObject callback(cx, JS_GetFunctionObject(fn));
  // The slot holds a bare pointer that the collector does not follow. That is enough because
  // forEach calls back synchronously, while the caller's rooted vector is still alive.
  js::SetFunctionNativeReserved(callback, 0, JS::PrivateValue(out));
  js::SetFunctionNativeReserved(callback, 1, JS::BooleanValue(is_map));
  JS::RootedValue callback_value(cx, JS::ObjectValue(*callback));
  return is_map ? JS::MapForEach(cx, collection, callback_value, JS::UndefinedHandleValue)
                : JS::SetForEach(cx, collection, callback_value, JS::UndefinedHandleValue);
}

// Maps the engine's element type to the wire tag that WriteView puts ahead of the offset and
// length. A DataView has no element type, so it is handled by the default case.
wire::ViewTag ViewTagOf(JSObject* view) {
  switch (JS_GetArrayBufferViewType(view)) {
    case js::Scalar::Int8:
      return wire::kInt8Array;
    case js::Scalar::Uint8:
      return wire::kUint8Array;
    case js::Scalar::Uint8Clamped:
      return wire::kUint8ClampedArray;
    case js::Scalar::Int16:
      return wire::kInt16Array;
    case js::Scalar::Uint16:
      return wire::kUint16Array;
    case js::Scalar::Int32:
      return wire::kInt32Array;
    case js::Scalar::Uint32:
      return wire::kUint32Array;
    case js::Scalar::Float32:
      return wire::kFloat32Array;
    case js::Scalar::Float64:
      return wire::kFloat64Array;
    case js::Scalar::BigInt64:
      return wire::kBigInt64Array;
    case js::Scalar::BigUint64:
      return wire::kBigUint64Array;
    default:
      return wire::kDataView;
  }
}

// Translates flag by flag instead of copying the engine's bits, so the output depends on the wire
// constants and not on how the engine lays out its flags.
uint32_t RegExpBitsOf(JS::RegExpFlags flags) {
  uint32_t bits = 0;
  if (flags.global()) bits |= wire::kGlobal;
  if (flags.ignoreCase()) bits |= wire::kIgnoreCase;
  if (flags.multiline()) bits |= wire::kMultiline;
  if (flags.sticky()) bits |= wire::kSticky;
  if (flags.unicode()) bits |= wire::kUnicode;
  if (flags.dotAll()) bits |= wire::kDotAll;
  if (flags.hasIndices()) bits |= wire::kHasIndices;
  return bits;
}

// Expects a digit or a lowercase letter from a to f and checks nothing: '7' gives 7, 'b' gives 11.
// WriteBigIntBody feeds it base 16 text from the engine, with the minus sign already removed.
int HexDigit(char16_t c) {
  return c <= '9' ? c - '0' : c - 'a' + 10;
}

}  // namespace
}  // namespace internal

// Everything a serializer keeps between calls: the output buffer, the object numbers and the
// registered transfers. The Write methods append to the buffer and return false only when an
// exception or error should stop the walk; running out of memory is recorded in out_of_memory
// instead.
struct ValueSerializer::PrivateData {
  PrivateData(IsolateImpl* isolate, Delegate* delegate)
      : isolate(isolate), cx(isolate->cx), delegate(delegate), ids(cx), transfers(cx) {}

  IsolateImpl* isolate;
  JSContext* cx;
  // May be null, and is not deleted with the serializer. When present it supplies the buffer
  // memory, makes the clone errors and handles host objects and shared buffers.
  Delegate* delegate;
  uint8_t* buffer = nullptr;
  // Bytes written so far, never more than capacity. It advances only after the bytes are in place.
  size_t size = 0;
  size_t capacity = 0;
  // Once set it stays set: Reserve then refuses every request, so no later write can land after a
  // gap.
  bool out_of_memory = false;
  bool views_as_host_objects = false;
  uint32_t next_id = 0;
  // Maps an object to the number it was given when first met. It lives as long as the serializer,
  // so an object written by one WriteValue call becomes a reference in the next.
  JS::PersistentRooted<internal::ObjectIds> ids;
  // Buffers registered through TransferArrayBuffer, with the ids the caller chose. These are
  // separate from the object numbers in ids.
  JS::PersistentRooted<internal::ObjectIds> transfers;

  // ----- Output -----

  // Room for n more bytes, or null once memory ran out (what follows is then dropped and
  // WriteValue reports it).
  uint8_t* Reserve(size_t n) {
    if (out_of_memory) return nullptr;
    if (capacity - size >= n) return buffer + size;
    // Keeps size + n within half the range of size_t, so the sum in the growth step cannot wrap.
    if (n > std::numeric_limits<size_t>::max() / 2 - size) {
      out_of_memory = true;
      return nullptr;
    }
    // Doubling keeps the number of reallocations low over many small writes. The first one-byte
    // write asks for max(1, 0) + 64 = 65 bytes; when those are full, the next asks for max(66,
    // 130) + 64 = 194.
    size_t wanted = std::max(size + n, capacity * 2) + 64;
    // A delegate may hand out more than was asked and say so through actual, which then becomes
    // the capacity. realloc leaves actual equal to wanted.
    size_t actual = wanted;
    void* grown = delegate ? delegate->ReallocateBufferMemory(buffer, wanted, &actual)
                           : realloc(buffer, wanted);
    if (grown == nullptr || actual < size + n) {
      out_of_memory = true;
      return nullptr;
    }
    buffer = static_cast<uint8_t*>(grown);
    capacity = actual;
    return buffer + size;
  }

  void WriteByte(uint8_t byte) {
    if (uint8_t* p = Reserve(1)) {
      *p = byte;
      size++;
    }
  }

  void WriteBytes(const void* source, size_t length) {
    // Skips memcpy for empty input, whose source pointer may be null.
    if (length == 0) return;
    if (uint8_t* p = Reserve(length)) {
      std::memcpy(p, source, length);
      size += length;
    }
  }

  // Seven bits a byte, least significant first; the top bit says another byte follows.
  void WriteVarint(uint64_t value) {
    // Ten bytes hold the largest value, since 64 bits at seven a byte need ten. As an example, 300
    // leaves 44 in the low seven bits and 2 above them, giving 0xac 0x02.
    uint8_t bytes[10];
    size_t n = 0;
    do {
      bytes[n] = static_cast<uint8_t>(value & 0x7f);
      value >>= 7;
      if (value != 0) bytes[n] |= 0x80;
      n++;
    } while (value != 0);
    WriteBytes(bytes, n);
  }

  void WriteZigZag(int32_t value) {
    uint32_t v = static_cast<uint32_t>(value);
    // Folds the sign into the lowest bit so that small negative numbers stay short: 0, -1, 1, -2
    // become 0, 1, 2, 3. The left shift is done unsigned because shifting the sign bit out of a
    // signed value is not portable; the right shift yields all ones for a negative value and zero
    // otherwise.
    WriteVarint((v << 1) ^ static_cast<uint32_t>(value >> 31));
  }

  // Copies the eight bytes in the machine's own byte order, with no padding for alignment.
  void WriteDoubleBits(double value) { WriteBytes(&value, sizeof value); }

  // Must agree with the number of bytes WriteVarint emits, because WriteString computes its
  // padding from it: 127 takes one byte, 128 takes two.
  static size_t VarintSize(uint64_t value) {
    size_t n = 1;
    while (value >>= 7) n++;
    return n;
  }

  // ----- Errors (each returns false, the failure the caller passes on) -----

  bool ThrowCloneError(const std::u16string& text) {
    // With a delegate the error goes through ThrowDataCloneError, so the embedder decides what
    // kind of exception it is; without one a plain Error is thrown. If the message string cannot
    // be created, the method still returns false.
    Isolate* api = internal::ToApi(isolate);
    HandleScope scope(api);
    Local<String> message;
    if (!String::NewFromTwoByte(api, reinterpret_cast<const uint16_t*>(text.data()),
                                NewStringType::kNormal, static_cast<int>(text.size()))
             .ToLocal(&message))
      return false;
    if (delegate)
      delegate->ThrowDataCloneError(message);
    else
      api->ThrowException(Exception::Error(message));
    return false;
  }

  bool ThrowCloneError(const char* text) {
    // Widens each char to one UTF-16 unit without decoding, so the text has to be ASCII.
    return ThrowCloneError(std::u16string(text, text + strlen(text)));
  }

  bool ThrowCannotClone(JS::HandleValue culprit) {
    return ThrowCloneError(internal::DetailText(isolate, culprit) + internal::kCouldNotBeCloned);
  }

  bool ThrowCannotClone(JS::HandleObject culprit) {
    JS::RootedValue v(cx, JS::ObjectValue(*culprit));
    return ThrowCannotClone(v);
  }

  // ----- Values -----

  bool WriteValue(JS::HandleValue v) {
    // Dispatches on the type and emits a tag followed by the body. Primitives are repeated in full
    // each time; only objects get numbers and can be written as references.
    if (v.isInt32()) {
      WriteByte(wire::kInt32);
      WriteZigZag(v.toInt32());
    } else if (v.isDouble()) {
      // Integral numbers go as V8 writes its small integers, whatever the engine holds them as.
      int32_t i;
      // A double holding 3.0 yields the same bytes as the int32 3. NaN, -0, fractions and numbers
      // beyond int32 keep their full eight bytes.
      if (internal::IsInt32Number(v.toDouble(), &i)) {
        WriteByte(wire::kInt32);
        WriteZigZag(i);
      } else {
        WriteByte(wire::kDouble);
        WriteDoubleBits(v.toDouble());
      }
    } else if (v.isUndefined()) {
      WriteByte(wire::kUndefined);
    } else if (v.isNull()) {
      WriteByte(wire::kNull);
    } else if (v.isBoolean()) {
      WriteByte(v.toBoolean() ? wire::kTrue : wire::kFalse);
    } else if (v.isBigInt()) {
      WriteByte(wire::kBigInt);
      return WriteBigIntBody(v.toBigInt());
    } else if (v.isString()) {
      return WriteString(v.toString());
    } else if (v.isObject()) {
      JS::RootedObject obj(cx, &v.toObject());
      return WriteObject(obj);
    } else {
      // Symbols, for example, end here.
      return ThrowCannotClone(v);
    }
    return true;
  }

  // Latin-1 text as one byte a character; anything wider as UTF-16 starting at an even offset
  // of the output (readers may map the code units in place).
  bool WriteString(JSString* str) {
    JSLinearString* linear = JS_EnsureLinearString(cx, str);
    if (linear == nullptr) return false;
    size_t length = JS::GetLinearStringLength(linear);
    bool one_byte = JS::LinearStringHasLatin1Chars(linear);
    // A string stored in two-byte form may still contain only characters up to 0xff. The scan
    // finds those, so the output depends on the text and not on how the engine stores it.
    if (!one_byte) {
      JS::AutoCheckCannotGC nogc;
      const char16_t* chars = JS::GetTwoByteLinearStringChars(nogc, linear);
      one_byte = true;
      for (size_t i = 0; i < length && one_byte; i++) one_byte = chars[i] <= 0xff;
    }
    if (one_byte) {
      WriteByte(wire::kOneByteString);
      WriteVarint(length);
    } else {
      size_t byte_length = length * 2;
      // Counts the tag byte and the length prefix to see where the text would begin. With size 3
      // and four bytes of text that is 3 + 1 + 1 = 5, so a padding byte goes at 3, the tag at 4,
      // the length at 5 and the text at 6.
      if ((size + 1 + VarintSize(byte_length)) & 1) WriteByte(wire::kPadding);
      WriteByte(wire::kTwoByteString);
      WriteVarint(byte_length);
    }
    // Room is made before the character pointer is taken, because Reserve can call into the
    // delegate, while the pointer is valid only as long as no collection happens.
    uint8_t* out = Reserve(one_byte ? length : length * 2);
    if (out == nullptr) return true;  // reported by WriteValue
    JS::AutoCheckCannotGC nogc;
    if (JS::LinearStringHasLatin1Chars(linear)) {
      std::memcpy(out, JS::GetLatin1LinearStringChars(nogc, linear), length);
    } else if (one_byte) {
      const char16_t* chars = JS::GetTwoByteLinearStringChars(nogc, linear);
      for (size_t i = 0; i < length; i++) out[i] = static_cast<uint8_t>(chars[i]);
    } else {
      std::memcpy(out, JS::GetTwoByteLinearStringChars(nogc, linear), length * 2);
    }
    size += one_byte ? length : length * 2;
    return true;
  }

  // The bit field, then the magnitude's bytes, least significant first, in whole 64-bit digits.
  bool WriteBigIntBody(JS::BigInt* value) {
    JS::Rooted<JS::BigInt*> bigint(cx, value);
    bool negative = JS::BigIntIsNegative(bigint);
    JS::RootedString hex(cx, JS::BigIntToString(cx, bigint, 16));
    if (!hex) return false;
    std::u16string digits(JS::GetStringLength(hex), u'\0');
    if (!digits.empty() &&
        !JS_CopyStringChars(cx, mozilla::Range<char16_t>(&digits[0], digits.size()), hex))
      return false;
    // The sign travels in the bit field, so the leading minus is dropped from the text. Zero is
    // then reduced to no digits at all and is written as a bit field with length 0.
    if (negative) digits.erase(0, 1);
    if (digits == u"0") digits.clear();
    // Sixteen hex digits fill one 64-bit digit, rounded up: 3 digits give 8 bytes, 16 give 8 and
    // 17 give 16.
    size_t byte_length = (digits.size() + 15) / 16 * 8;
    // The length has to fit its part of the bit field, so a larger BigInt is refused here rather
    // than written with a truncated length.
    if (byte_length > wire::kBigIntLengthMask) {
      JS::RootedValue culprit(cx, JS::BigIntValue(bigint));
      return ThrowCannotClone(culprit);
    }
    WriteVarint(static_cast<uint32_t>(byte_length << wire::kBigIntLengthShift) |
                (negative ? wire::kBigIntSignBit : 0));
    std::string bytes(byte_length, '\0');
    // Places each hex digit by its distance from the low end, two to a byte. For 0x1ab, 'b' goes
    // to the low half of byte 0, 'a' to its high half and '1' to the low half of byte 1, giving ab
    // 01 and six zero bytes.
    for (size_t i = 0; i < digits.size(); i++) {
      size_t from_low = digits.size() - 1 - i;  // nibble index counted from the low end
      bytes[from_low / 2] |=
          static_cast<char>(internal::HexDigit(digits[i]) << (4 * (from_low % 2)));
    }
    WriteBytes(bytes.data(), bytes.size());
    return true;
  }

  // A view is preceded by its buffer (unless it goes to the delegate), which is how a reader
  // finds the memory the view shares.
  bool WriteObject(JS::HandleObject obj) {
    // A view met before needs only its reference, so its buffer is not written again. For a new
    // Uint8Array over a new buffer, as the first object written, the buffer takes number 0 and the
    // view 1; a second view on that buffer is preceded by a reference to 0.
    if (JS_IsArrayBufferViewObject(obj) && !views_as_host_objects && !ids.has(obj)) {
      bool shared;
      JS::RootedObject buffer(cx, JS_GetArrayBufferViewBuffer(cx, obj, &shared));
      if (!buffer || !WriteReceiver(buffer)) return false;
    }
    return WriteReceiver(obj);
  }

  bool WriteReceiver(JS::HandleObject obj) {
    // Reports success so that the walk unwinds without raising a second error and without
    // descending into further objects. The public WriteValue turns the flag into an exception at
    // the end.
    if (out_of_memory) return true;
    if (auto seen = ids.lookup(obj)) {
      WriteByte(wire::kObjectReference);
      WriteVarint(seen->value());
      return true;
    }
    // The number is assigned before the contents are written, which is what ends cycles: for an
    // object 0 holding itself, the inner visit finds 0 in the table and writes a reference.
    if (!ids.put(obj, next_id++)) {
      JS_ReportOutOfMemory(cx);
      return false;
    }
    // Nested values recurse through this method, so a very deep structure fails with an engine
    // error instead of overrunning the native stack.
    js::AutoCheckRecursionLimit recursion(cx);
    if (!recursion.check(cx)) return false;

    if (JS::IsCallable(obj)) return ThrowCannotClone(obj);
    // Objects that have an InstanceClass are sorted out before the builtin checks. Internal fields
    // hold embedder data that only the delegate can write; without any, the object is written by
    // its properties like an ordinary one.
    if (internal::InstanceClass* cls = internal::InstanceClassOf(obj)) {
      if (cls->internal_fields > 0) return WriteHostObject(obj);
      return WritePlainObject(obj);
    }
    // A proxy without an InstanceClass is refused whatever its target is, before any of its
    // properties are read.
    if (js::IsProxy(obj)) return ThrowCannotClone(obj);
    if (JS_IsArrayBufferViewObject(obj))
      return views_as_host_objects ? WriteHostObject(obj) : WriteView(obj);

    js::ESClass cls;
    if (!JS::GetBuiltinClass(cx, obj, &cls)) return false;
    switch (cls) {
      case js::ESClass::Object:
        return WritePlainObject(obj);
      case js::ESClass::Array:
        return WriteArray(obj);
      case js::ESClass::Date: {
        // An invalid Date has NaN as its time, which is written as it is.
        double ms;
        if (!js::DateGetMsecSinceEpoch(cx, obj, &ms)) return false;
        WriteByte(wire::kDate);
        WriteDoubleBits(ms);
        return true;
      }
      case js::ESClass::Boolean:
      case js::ESClass::Number:
      case js::ESClass::String:
      case js::ESClass::BigInt:
        return WriteBoxed(obj, cls);
      case js::ESClass::RegExp:
        return WriteRegExp(obj);
      case js::ESClass::Map:
      case js::ESClass::Set:
        return WriteCollection(obj, cls == js::ESClass::Map);
      case js::ESClass::ArrayBuffer:
        return WriteArrayBuffer(obj);
      case js::ESClass::SharedArrayBuffer:
        return WriteSharedArrayBuffer(obj);
      default:
        // Errors, promises, arguments, iterators, weak collections, symbol wrappers ...
        return ThrowCannotClone(obj);
    }
  }

  // Own enumerable string-keyed properties, integer keys first; a getter that removed a
  // later property leaves it out. Returns the number written through *count.
  bool WriteProperties(JS::HandleObject obj, JS::HandleIdVector keys, bool skip_indices,
                       uint32_t* count) {
    JS::RootedId id(cx);
    JS::RootedValue key(cx), value(cx);
    *count = 0;
    for (size_t i = 0; i < keys.length(); i++) {
      id = keys[i];
      // WriteArray has already written the elements of a dense array, so only the named properties
      // are left to write.
      if (skip_indices && id.isInt()) continue;
      bool found;
      // The keys were collected before any getter ran, so each one is checked again. Properties
      // added during the walk are not in the list and are not written.
      if (!JS_HasOwnPropertyById(cx, obj, id, &found)) return false;
      if (!found) continue;
      if (!JS_GetPropertyById(cx, obj, id, &value) || !JS_IdToValue(cx, id, &key)) return false;
      // The key goes through WriteValue as well, so an integer key is written as an int32 and a
      // named one as a string.
      if (!WriteValue(key) || !WriteValue(value)) return false;
      (*count)++;
    }
    return true;
  }

  bool WritePlainObject(JS::HandleObject obj) {
    JS::RootedIdVector keys(cx);
    if (!js::GetPropertyKeys(cx, obj, JSITER_OWNONLY, &keys)) return false;
    WriteByte(wire::kBeginJSObject);
    uint32_t count;
    if (!WriteProperties(obj, keys, false, &count)) return false;
    WriteByte(wire::kEndJSObject);
    // The count comes after the properties because a getter may remove some on the way; it covers
    // the pairs actually written.
    WriteVarint(count);
    return true;
  }

  // Dense when every index below the length is present, sparse (only what is there) otherwise.
  bool WriteArray(JS::HandleObject array) {
    uint32_t length;
    if (!JS::GetArrayLength(cx, array, &length)) return false;
    JS::RootedIdVector keys(cx);
    if (!js::GetPropertyKeys(cx, array, JSITER_OWNONLY, &keys)) return false;
    uint32_t present = 0;
    for (size_t i = 0; i < keys.length(); i++) {
      // Only enumerable keys are listed, so a non-enumerable element counts as missing and makes
      // the array sparse. [1, , 3] has 2 present of length 3 and goes sparse; an empty array has 0
      // of 0 and goes dense.
      if (keys[i].isInt() && static_cast<uint32_t>(keys[i].toInt()) < length) present++;
    }
    uint32_t count;
    if (present != length) {
      WriteByte(wire::kBeginSparseJSArray);
      WriteVarint(length);
      if (!WriteProperties(array, keys, false, &count)) return false;
      WriteByte(wire::kEndSparseJSArray);
    } else {
      WriteByte(wire::kBeginDenseJSArray);
      WriteVarint(length);
      JS::RootedValue element(cx);
      for (uint32_t i = 0; i < length; i++) {
        // A getter may have emptied the array meanwhile: too late to go sparse, so the
        // missing element is written as a hole.
        bool found;
        // The cast cannot overflow: a dense array had every index below length listed as an int
        // key, so length is within that range.
        JS::RootedId index(cx, JS::PropertyKey::Int(static_cast<int32_t>(i)));
        if (!JS_HasOwnPropertyById(cx, array, index, &found)) return false;
        if (!found) {
          WriteByte(wire::kTheHole);
          continue;
        }
        if (!JS_GetElement(cx, array, i, &element) || !WriteValue(element)) return false;
      }
      if (!WriteProperties(array, keys, true, &count)) return false;
      WriteByte(wire::kEndDenseJSArray);
    }
    // In the dense form the count covers only the named properties, in the sparse form the
    // elements too. [7, 8] with an extra property x ends with count 1 and length 2. The length is
    // the one read at the start, even if a getter has changed the array since.
    WriteVarint(count);
    WriteVarint(length);
    return true;
  }

  // Wrappers keep their primitive in reserved slot 0; reading it runs no script (valueOf
  // could be replaced).
  bool WriteBoxed(JS::HandleObject obj, js::ESClass cls) {
    // Each case checks the slot's type before writing its tag, so an unexpected content falls
    // through to the error without leaving a tag behind.
    JS::RootedValue primitive(cx, JS::GetReservedSlot(obj, 0));
    switch (cls) {
      case js::ESClass::Boolean:
        if (!primitive.isBoolean()) break;
        WriteByte(primitive.toBoolean() ? wire::kTrueObject : wire::kFalseObject);
        return true;
      case js::ESClass::Number:
        if (!primitive.isNumber()) break;
        WriteByte(wire::kNumberObject);
        // A Number wrapper is written as a double even when it holds an integer, unlike a
        // primitive number in WriteValue.
        WriteDoubleBits(primitive.toNumber());
        return true;
      case js::ESClass::BigInt:
        if (!primitive.isBigInt()) break;
        WriteByte(wire::kBigIntObject);
        return WriteBigIntBody(primitive.toBigInt());
      case js::ESClass::String:
        if (!primitive.isString()) break;
        WriteByte(wire::kStringObject);
        return WriteString(primitive.toString());
      default:
        break;
    }
    return ThrowCannotClone(obj);
  }

  bool WriteRegExp(JS::HandleObject obj) {
    JS::RootedString source(cx, JS::GetRegExpSource(cx, obj));
    if (!source) return false;
    WriteByte(wire::kRegExp);
    // The pattern is a full string record with its own tag and, for two-byte text, possibly
    // padding. lastIndex is not written.
    if (!WriteString(source)) return false;
    WriteVarint(internal::RegExpBitsOf(JS::GetRegExpFlags(cx, obj)));
    return true;
  }

  bool WriteCollection(JS::HandleObject obj, bool is_map) {
    JS::RootedVector<JS::Value> entries(cx);
    // All entries are copied before the first is written, so a getter that changes the collection
    // during the walk affects neither the entries nor their count.
    if (!internal::SnapshotEntries(cx, obj, is_map, &entries)) return false;
    WriteByte(is_map ? wire::kBeginJSMap : wire::kBeginJSSet);
    JS::RootedValue entry(cx);
    for (size_t i = 0; i < entries.length(); i++) {
      entry = entries[i];
      if (!WriteValue(entry)) return false;
    }
    WriteByte(is_map ? wire::kEndJSMap : wire::kEndJSSet);
    // Counts values, not pairs: a Map with two entries writes 4, a Set with two writes 2.
    WriteVarint(entries.length());
    return true;
  }

  bool WriteArrayBuffer(JS::HandleObject obj) {
    // Checked ahead of the detached test, so a registered buffer is written as its transfer id
    // whether or not it has been detached already. Its bytes are not copied.
    if (auto transfer = transfers.lookup(obj)) {
      WriteByte(wire::kArrayBufferTransfer);
      WriteVarint(transfer->value());
      return true;
    }
    if (JS::IsDetachedArrayBufferObject(obj))
      return ThrowCloneError("An ArrayBuffer is neutered and could not be cloned.");
    size_t length = JS::GetArrayBufferByteLength(obj);
    // Lengths beyond 32 bits are refused before the tag is written.
    if (length > std::numeric_limits<uint32_t>::max()) return ThrowCannotClone(obj);
    WriteByte(wire::kArrayBuffer);
    WriteVarint(length);
    // As in WriteString, room is made first and the data pointer taken afterwards, under the guard
    // against collection. An empty buffer stops after its length of 0.
    uint8_t* out = Reserve(length);
    if (out == nullptr || length == 0) return true;
    JS::AutoCheckCannotGC nogc;
    bool shared;
    std::memcpy(out, JS::GetArrayBufferData(obj, &shared, nogc), length);
    size += length;
    return true;
  }

  bool WriteSharedArrayBuffer(JS::HandleObject obj) {
    // The memory stays shared, so the output holds only an id, which the delegate has to supply.
    if (!delegate) return ThrowCannotClone(obj);
    Isolate* api = internal::ToApi(isolate);
    HandleScope scope(api);
    Maybe<uint32_t> id =
        delegate->GetSharedArrayBufferId(api, internal::FromJS<SharedArrayBuffer>(isolate, obj));
    // Nothing counts as failure and is passed on without raising an error here.
    if (id.IsNothing()) return false;
    WriteByte(wire::kSharedArrayBuffer);
    WriteVarint(id.FromJust());
    return true;
  }

  bool WriteView(JS::HandleObject view) {
    // Offset and length are both in bytes: a Uint16Array of four elements starting at byte 4
    // writes 4 and 8. The contents are not repeated, since WriteObject has put the buffer or a
    // reference to it just before.
    size_t offset = JS_GetArrayBufferViewByteOffset(view);
    size_t length = JS_GetArrayBufferViewByteLength(view);
    if (offset > std::numeric_limits<uint32_t>::max() ||
        length > std::numeric_limits<uint32_t>::max())
      return ThrowCannotClone(view);
    WriteByte(wire::kArrayBufferView);
    WriteVarint(internal::ViewTagOf(view));
    WriteVarint(offset);
    WriteVarint(length);
    return true;
  }

  bool WriteHostObject(JS::HandleObject obj) {
    // The tag goes out first, so whatever the delegate then appends through the public Write
    // methods becomes the object's body. Nothing and false both count as failure.
    WriteByte(wire::kHostObject);
    Isolate* api = internal::ToApi(isolate);
    HandleScope scope(api);
    Local<Object> object = internal::FromJS<Object>(isolate, obj);
    if (!delegate) {
      ValueSerializer::ThrowCannotClone(api, object);
      return false;
    }
    return delegate->WriteHostObject(api, object).FromMaybe(false);
  }
};

// ----- ValueSerializer -----

// V8 throws a plain Error for values its delegate has no say in (host objects and shared
// buffers without a delegate that handles them), whatever the delegate would make.
void ValueSerializer::ThrowCannotClone(Isolate* isolate, Local<Value> value) {
  IsolateImpl* impl = internal::Impl(isolate);
  JS::RootedValue v(impl->cx, internal::ToJS(value));
  std::u16string text = internal::DetailText(impl, v) + internal::kCouldNotBeCloned;
  Local<String> message;
  if (String::NewFromTwoByte(isolate, reinterpret_cast<const uint16_t*>(text.data()),
                             NewStringType::kNormal, static_cast<int>(text.size()))
          .ToLocal(&message))
    isolate->ThrowException(Exception::Error(message));
}

ValueSerializer::ValueSerializer(Isolate* isolate) : ValueSerializer(isolate, nullptr) {}

ValueSerializer::ValueSerializer(Isolate* isolate, Delegate* delegate)
    : private_(new PrivateData(internal::Impl(isolate), delegate)) {}

// The buffer goes back to whoever allocated it, the delegate or the C library. After Release the
// pointer is null and there is nothing to free.
ValueSerializer::~ValueSerializer() {
  if (private_->buffer != nullptr) {
    if (private_->delegate)
      private_->delegate->FreeBufferMemory(private_->buffer);
    else
      free(private_->buffer);
  }
  delete private_;
}

// WriteValue does not emit the header by itself, so a caller who wants one must call this before
// writing values.
void ValueSerializer::WriteHeader() {
  private_->WriteByte(wire::kVersionTag);
  private_->WriteVarint(wire::kVersion);
}

Maybe<bool> ValueSerializer::WriteValue(Local<Context> context, Local<Value> value) {
  PrivateData* d = private_;
  // Enters the context's realm for the whole walk, since getters and delegate calls run inside it.
  internal::RealmScope realm(d->isolate, context);
  JS::RootedValue v(d->cx, internal::ToJS(value));
  bool ok = d->WriteValue(v);
  // The walk reports success after running out of memory, so the flag is turned into an exception
  // here, and only if no other error came first.
  if (ok && d->out_of_memory) ok = d->ThrowCloneError("Data cannot be cloned, out of memory.");
  if (!ok) {
    internal::HandleApiFailure(d->isolate);
    return Nothing<bool>();
  }
  return Just(true);
}

// Ownership of the memory passes to the caller, and the destructor will no longer free it. The
// object numbers are not reset, so objects written earlier would still be written as references
// afterwards.
std::pair<uint8_t*, size_t> ValueSerializer::Release() {
  std::pair<uint8_t*, size_t> result(private_->buffer, private_->size);
  private_->buffer = nullptr;
  private_->size = 0;
  private_->capacity = 0;
  return result;
}

// Has to be called before the walk reaches the buffer, because WriteArrayBuffer consults the table
// at that moment; a buffer already written keeps its copied form.
void ValueSerializer::TransferArrayBuffer(uint32_t transfer_id, Local<ArrayBuffer> array_buffer) {
  JSObject* buffer = internal::ObjectOf(array_buffer);
  if (!private_->transfers.put(buffer, transfer_id))
    internal::FatalError("v8::ValueSerializer::TransferArrayBuffer", "out of memory");
}

// Set this before writing views. In this mode WriteObject does not write the view's buffer first
// and the view goes to the delegate whole.
void ValueSerializer::SetTreatArrayBufferViewsAsHostObjects(bool mode) {
  private_->views_as_host_objects = mode;
}

// This and the three methods below write bare data without a tag, so the reader has to know what
// to expect and in which order.
void ValueSerializer::WriteUint32(uint32_t value) {
  private_->WriteVarint(value);
}

void ValueSerializer::WriteUint64(uint64_t value) {
  private_->WriteVarint(value);
}

void ValueSerializer::WriteDouble(double value) {
  private_->WriteDoubleBits(value);
}

// The length is not recorded; a reader that needs it must have it written separately.
void ValueSerializer::WriteRawBytes(const void* source, size_t length) {
  private_->WriteBytes(source, length);
}

}  // namespace v8
