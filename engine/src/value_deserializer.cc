// ValueDeserializer: V8's wire format, version 13, back to values.
//
// The input comes from outside: every length is checked against what is left before anything
// is allocated for it, every count against what was read, and the nesting against the native
// stack, so that bad input ends in an exception and never in a crash, a hang or a read past
// its end. Objects are numbered as the writer numbered them, each one as soon as it exists, so
// that references (cycles included) resolve to it.
#include <js/Array.h>
#include <js/ArrayBuffer.h>
#include <js/BigInt.h>
#include <js/Date.h>
#include <js/MapAndSet.h>
#include <js/RegExp.h>
#include <js/RegExpFlags.h>
#include <js/SharedArrayBuffer.h>
#include <js/experimental/TypedData.h>
#include <js/friend/StackLimits.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "array_buffer_internal.h"
#include "value_serializer_internal.h"

namespace v8 {

using internal::IsolateImpl;
namespace wire = internal::wire;

namespace internal {
namespace {

// The engine's RegExp flags for V8's bits; false for bits it does not know.
bool RegExpFlagsOf(uint32_t bits, JS::RegExpFlags* out) {
  // Unknown bits refuse the whole RegExp rather than being dropped, and `*out` is left unwritten
  // in that case.
  if (bits & ~wire::kKnownRegExpBits) return false;
  uint8_t flags = 0;
  if (bits & wire::kGlobal) flags |= JS::RegExpFlag::Global;
  if (bits & wire::kIgnoreCase) flags |= JS::RegExpFlag::IgnoreCase;
  if (bits & wire::kMultiline) flags |= JS::RegExpFlag::Multiline;
  if (bits & wire::kSticky) flags |= JS::RegExpFlag::Sticky;
  if (bits & wire::kUnicode) flags |= JS::RegExpFlag::Unicode;
  if (bits & wire::kDotAll) flags |= JS::RegExpFlag::DotAll;
  if (bits & wire::kHasIndices) flags |= JS::RegExpFlag::HasIndices;
  *out = JS::RegExpFlags(flags);
  return true;
}

// A typed array of `tag` over `buffer`, or null (with nothing thrown) for an unknown tag or a
// range that does not fit the element size.
JSObject* NewView(JSContext* cx, JS::HandleObject buffer, uint8_t tag, size_t offset,
                  size_t length) {
  // A DataView takes its offset and length in bytes and has no element size, so it returns before
  // the alignment test below.
  if (tag == wire::kDataView) return JS_NewDataView(cx, buffer, offset, length);
  size_t element_size;
  // `make` and `element_size` must be set as a pair in each case: the test and the division after
  // the switch rely on the size matching the constructor.
  JSObject* (*make)(JSContext*, JS::HandleObject, size_t, int64_t);
  switch (tag) {
    case wire::kInt8Array:
      make = JS_NewInt8ArrayWithBuffer, element_size = 1;
      break;
    case wire::kUint8Array:
      make = JS_NewUint8ArrayWithBuffer, element_size = 1;
      break;
    case wire::kUint8ClampedArray:
      make = JS_NewUint8ClampedArrayWithBuffer, element_size = 1;
      break;
    case wire::kInt16Array:
      make = JS_NewInt16ArrayWithBuffer, element_size = 2;
      break;
    case wire::kUint16Array:
      make = JS_NewUint16ArrayWithBuffer, element_size = 2;
      break;
    case wire::kInt32Array:
      make = JS_NewInt32ArrayWithBuffer, element_size = 4;
      break;
    case wire::kUint32Array:
      make = JS_NewUint32ArrayWithBuffer, element_size = 4;
      break;
    case wire::kFloat32Array:
      make = JS_NewFloat32ArrayWithBuffer, element_size = 4;
      break;
    case wire::kFloat64Array:
      make = JS_NewFloat64ArrayWithBuffer, element_size = 8;
      break;
    case wire::kBigInt64Array:
      make = JS_NewBigInt64ArrayWithBuffer, element_size = 8;
      break;
    case wire::kBigUint64Array:
      make = JS_NewBigUint64ArrayWithBuffer, element_size = 8;
      break;
    default:
      return nullptr;
  }
  // Offset and length are both in bytes here. For an Int32Array, offset 4 with length 10 is
  // refused because 10 % 4 is 2; length 12 passes and becomes 3 elements.
  if (offset % element_size != 0 || length % element_size != 0) return nullptr;
  return make(cx, buffer, offset, static_cast<int64_t>(length / element_size));
}

// A number from input bits: NaNs of any pattern become the canonical one, which the engine's
// value encoding needs.
JS::Value NumberOf(double d) {
  return JS::NumberValue(JS::CanonicalizeNaN(d));
}

// ReadView calls this for both kinds of buffer, and the engine has a separate length accessor for
// each.
size_t BufferLength(JSObject* buffer) {
  return JS::IsSharedArrayBufferObject(buffer) ? JS::GetSharedArrayBufferByteLength(buffer)
                                               : JS::GetArrayBufferByteLength(buffer);
}

}  // namespace
}  // namespace internal

// The state of one deserialization, kept across calls to the public methods. The reads share a
// single cursor that moves forward and is not rewound on failure, so after a failed read the
// position may lie in the middle of a value.
struct ValueDeserializer::PrivateData {
  // The input is not copied, so `data` has to outlive the reads. `objects` and `transfers` are
  // rooted through the member `cx`, which must therefore stay declared before them.
  PrivateData(IsolateImpl* isolate, const uint8_t* data, size_t size, Delegate* delegate)
      : isolate(isolate),
        cx(isolate->cx),
        delegate(delegate),
        position(data),
        end(data + size),
        objects(cx),
        transfers(cx) {}

  IsolateImpl* isolate;
  JSContext* cx;
  Delegate* delegate;
  // `position` never passes `end`; the subtraction in Left() would wrap to a huge size otherwise.
  const uint8_t* position;
  const uint8_t* end;
  // Stays 0 until ReadHeader has read a version, and ReadValue refuses to run until it equals
  // wire::kVersion.
  uint32_t version = 0;
  // The number the next object will get. Containers take theirs before reading their contents: for
  // an object holding an array, the object is 0 and the array 1. It is not reset between ReadValue
  // calls, so numbering continues across them.
  uint32_t next_id = 0;
  // Set when a delegate failed: it threw (possibly into the embedder's TryCatch already), so
  // the read must not add an exception of its own.
  bool delegate_failed = false;
  // Persistent roots, because this struct lives on the heap and the maps must keep their objects
  // alive between calls. A later ReadValue can thus refer to an object read by an earlier one.
  JS::PersistentRooted<internal::ObjectsById> objects;
  JS::PersistentRooted<internal::ObjectsById> transfers;

  size_t Left() const { return static_cast<size_t>(end - position); }

  // ----- Raw input (false at the end) -----

  template <class T>
  bool ReadVarint(T* out) {
    // Bits beyond T are dropped, as V8 drops them.
    T value = 0;
    // Seven bits per byte, lowest group first, with the high bit meaning that more follows. The
    // bytes 0xAC 0x02 give 0x2C | (2 << 7) = 44 + 256 = 300.
    unsigned shift = 0;
    uint8_t byte;
    do {
      if (position >= end) return false;
      byte = *position++;
      // Keeps the shift below the width of T, since a wider shift is undefined. For uint32_t the
      // fifth byte is the last to contribute, at shift 28; further continuation bytes are still
      // consumed but add nothing.
      if (shift < sizeof(T) * 8) {
        value |= static_cast<T>(byte & 0x7f) << shift;
        shift += 7;
      }
    } while (byte & 0x80);
    *out = value;
    // `*out` is written just on success, so a truncated varint leaves the caller's variable as it
    // was.
    return true;
  }

  bool ReadZigZag(int32_t* out) {
    uint32_t v;
    // The lowest bit carries the sign: 0, 1, 2, 3 decode to 0, -1, 1, -2. For 3, (3 >> 1) is 1,
    // and XOR with all ones gives -2.
    if (!ReadVarint(&v)) return false;
    *out = static_cast<int32_t>((v >> 1) ^ (0u - (v & 1)));
    return true;
  }

  bool ReadDouble(double* out) {
    if (Left() < sizeof(double)) return false;
    // Copied rather than read through a cast pointer, because the position need not be aligned for
    // a double. The bytes are taken in the host's order.
    std::memcpy(out, position, sizeof(double));
    position += sizeof(double);
    return true;
  }

  // Hands out a pointer into the input, not a copy. The length is compared with what is left
  // instead of being added to `position`, where a huge value could overflow the pointer.
  bool ReadBytes(size_t length, const uint8_t** out) {
    if (length > Left()) return false;
    *out = position;
    position += length;
    return true;
  }

  // Padding may stand before a tag and is skipped here. If nothing but padding is left, it is
  // consumed and the read fails.
  bool ReadTag(uint8_t* tag) {
    do {
      if (position >= end) return false;
      *tag = *position++;
    } while (*tag == wire::kPadding);
    return true;
  }

  // Looks past padding without moving the cursor, so the caller can still decide who reads the
  // tag. False means that no tag is left.
  bool PeekTag(uint8_t* tag) const {
    for (const uint8_t* p = position; p < end; p++) {
      if (*p != wire::kPadding) {
        *tag = *p;
        return true;
      }
    }
    return false;
  }

  // Consumes `expected` when it is the next tag.
  bool TakeTag(uint8_t expected) {
    // On a mismatch nothing is consumed, which lets callers try an optional tag and then read an
    // ordinary value from the same place.
    uint8_t tag;
    if (!PeekTag(&tag) || tag != expected) return false;
    return ReadTag(&tag);
  }

  // Makes `obj` the target of references to `id`. Running out of memory is reported here, so
  // ReportFailure finds an exception pending and does not replace it with the general message.
  bool AddObject(uint32_t id, JSObject* obj) {
    if (objects.put(id, obj)) return true;
    JS_ReportOutOfMemory(cx);
    return false;
  }

  // ----- Values (false: failed, with or without an exception) -----

  // A value, and the view that follows when the value is a buffer.
  bool ReadValue(JS::MutableHandleValue out) {
    // Nested values come back through this method, so the check here bounds the depth of the whole
    // input. It must precede the read, which is what recurses.
    js::AutoCheckRecursionLimit recursion(cx);
    if (!recursion.check(cx) || !ReadValueItself(out)) return false;
    // Tests the value rather than its tag, so a view may also follow a reference to a buffer read
    // earlier. Two views over one buffer can thus be written as buffer, view, reference, view.
    if (out.isObject() && (JS::IsArrayBufferObject(&out.toObject()) ||
                           JS::IsSharedArrayBufferObject(&out.toObject()))) {
      if (TakeTag(wire::kArrayBufferView)) {
        // The view takes the buffer's place in `out`, but the buffer keeps its own number and can
        // still be referred to.
        JS::RootedObject buffer(cx, &out.toObject());
        return ReadView(buffer, out);
      }
    }
    return true;
  }

  bool ReadValueItself(JS::MutableHandleValue out) {
    uint8_t tag;
    if (!ReadTag(&tag)) return false;
    switch (tag) {
      case wire::kVerifyObjectCount: {
        uint32_t ignored;
        // The count is read and dropped. The value goes through ReadValue, not ReadValueItself, so
        // a long run of these tags is also stopped by the recursion check.
        return ReadVarint(&ignored) && ReadValue(out);
      }
      case wire::kUndefined:
        out.setUndefined();
        return true;
      case wire::kNull:
        out.setNull();
        return true;
      case wire::kTrue:
        out.setBoolean(true);
        return true;
      case wire::kFalse:
        out.setBoolean(false);
        return true;
      case wire::kInt32: {
        int32_t v;
        if (!ReadZigZag(&v)) return false;
        out.setInt32(v);
        return true;
      }
      case wire::kUint32: {
        uint32_t v;
        if (!ReadVarint(&v)) return false;
        // Values above INT32_MAX do not fit the engine's int32 form; NumberValue stores those,
        // such as 4294967295, as doubles.
        out.set(JS::NumberValue(v));
        return true;
      }
      case wire::kDouble: {
        double v;
        if (!ReadDouble(&v)) return false;
        out.set(internal::NumberOf(v));
        return true;
      }
      case wire::kBigInt:
        return ReadBigInt(out);
      case wire::kUtf8String:
      case wire::kOneByteString:
      case wire::kTwoByteString:
        return ReadStringBody(tag, out);
      case wire::kObjectReference: {
        uint32_t id;
        if (!ReadVarint(&id)) return false;
        // Fails for a number not registered yet: one still to come, or one whose object is created
        // after its contents are read. A container found here may still be only partly filled,
        // which is how cycles work.
        auto found = objects.lookup(id);
        if (!found) return false;
        out.setObject(*found->value());
        return true;
      }
      case wire::kBeginJSObject:
        return ReadPlainObject(out);
      case wire::kBeginSparseJSArray:
        return ReadSparseArray(out);
      case wire::kBeginDenseJSArray:
        return ReadDenseArray(out);
      case wire::kDate:
        return ReadDate(out);
      case wire::kTrueObject:
      case wire::kFalseObject:
      case wire::kNumberObject:
      case wire::kBigIntObject:
      case wire::kStringObject:
        return ReadBoxed(tag, out);
      case wire::kRegExp:
        return ReadRegExp(out);
      case wire::kBeginJSMap:
      case wire::kBeginJSSet:
        return ReadCollection(tag == wire::kBeginJSMap, out);
      case wire::kArrayBuffer:
        return ReadArrayBuffer(out);
      case wire::kArrayBufferTransfer:
      case wire::kSharedArrayBuffer:
        return ReadTransferred(tag == wire::kSharedArrayBuffer, out);
      case wire::kHostObject:
        return ReadHostObject(out);
      default:
        // Unknown tags end here, and so do end markers, holes and views that stand where a value
        // is expected.
        return false;
    }
  }

  bool ReadStringBody(uint8_t tag, JS::MutableHandleValue out) {
    // Counts bytes in all three encodings, not characters, and is checked against the input before
    // a string is allocated.
    uint32_t byte_length;
    const uint8_t* bytes;
    if (!ReadVarint(&byte_length) || !ReadBytes(byte_length, &bytes)) return false;
    JSString* str;
    if (tag == wire::kUtf8String) {
      str = internal::NewStringFromUtf8(cx, reinterpret_cast<const char*>(bytes), byte_length);
    } else if (tag == wire::kOneByteString) {
      str = JS_NewStringCopyN(cx, reinterpret_cast<const char*>(bytes), byte_length);
    } else {
      // Two bytes make one UTF-16 unit: 6 bytes are 3 units, and an odd length cannot be valid.
      if (byte_length % 2 != 0) return false;
      // Copied out first: the input need not be aligned for char16_t.
      std::u16string units(byte_length / 2, u'\0');
      if (byte_length) std::memcpy(&units[0], bytes, byte_length);
      str = JS_NewUCStringCopyN(cx, units.data(), units.size());
    }
    if (str == nullptr) return false;
    out.setString(str);
    return true;
  }

  // A string value (the contents of String objects and RegExp sources).
  bool ReadString(JS::MutableHandleValue out) { return ReadValue(out) && out.isString(); }

  bool ReadBigInt(JS::MutableHandleValue out) {
    uint32_t bitfield;
    const uint8_t* bytes;
    if (!ReadVarint(&bitfield)) return false;
    // One varint packs the sign bit and the number of digit bytes that follow.
    size_t byte_length = (bitfield >> wire::kBigIntLengthShift) & wire::kBigIntLengthMask;
    if (!ReadBytes(byte_length, &bytes)) return false;
    static const char kHex[] = "0123456789abcdef";
    std::string text = (bitfield & wire::kBigIntSignBit) ? "-" : "";
    // The bytes come least significant first while hexadecimal text starts with the most
    // significant, so the loop runs backwards. The bytes 0x2c 0x01 become "012c", which is 300.
    for (size_t i = byte_length; i-- > 0;) {
      text += kHex[bytes[i] >> 4];
      text += kHex[bytes[i] & 0xf];
    }
    // Zero may be written with no bytes at all, but the parser needs a digit.
    if (byte_length == 0) text += '0';
    JS::BigInt* bigint =
        JS::SimpleStringToBigInt(cx, mozilla::Span<const char>(text.data(), text.size()), 16);
    if (bigint == nullptr) return false;
    out.setBigInt(bigint);
    return true;
  }

  // Key and value pairs up to `end_tag`; keys are strings or numbers. Their number goes to
  // *count.
  bool ReadProperties(JS::HandleObject obj, uint8_t end_tag, uint32_t* count) {
    // Declared outside the loop so that the roots are reused. `key` has to be rooted because
    // reading the value allocates and may trigger a collection.
    JS::RootedValue key(cx), value(cx);
    JS::RootedId id(cx);
    for (*count = 0;; (*count)++) {
      uint8_t tag;
      if (!PeekTag(&tag)) return false;
      // The end marker is consumed here, leaving `*count` at the number of pairs for the caller to
      // compare with the written one.
      if (tag == end_tag) return ReadTag(&tag);
      // Other kinds of key are refused before JS_ValueToId, which would convert an object by
      // running its toString.
      if (!ReadValue(&key) || !(key.isString() || key.isNumber())) return false;
      // Defining, unlike assigning, runs no setters: a key "__proto__" becomes an own property and
      // leaves the prototype alone. A repeated key takes the later value, and both pairs are
      // counted.
      if (!ReadValue(&value) || !JS_ValueToId(cx, key, &id) ||
          !JS_DefinePropertyById(cx, obj, id, value, JSPROP_ENUMERATE))
        return false;
    }
  }

  // A mismatch fails without an exception, leaving ReportFailure to supply the message.
  bool ReadCount(uint32_t expected) {
    uint32_t written;
    return ReadVarint(&written) && written == expected;
  }

  bool ReadPlainObject(JS::MutableHandleValue out) {
    uint32_t id = next_id++;
    JS::RootedObject obj(cx, JS_NewPlainObject(cx));
    // Registered before its properties are read, so that an object whose property refers back to
    // it can be resolved.
    if (!obj || !AddObject(id, obj)) return false;
    uint32_t count;
    if (!ReadProperties(obj, wire::kEndJSObject, &count) || !ReadCount(count)) return false;
    out.setObject(*obj);
    return true;
  }

  bool ReadSparseArray(JS::MutableHandleValue out) {
    uint32_t length;
    if (!ReadVarint(&length)) return false;
    uint32_t id = next_id++;
    // The length alone allocates nothing: only the elements read below take memory.
    JS::RootedObject array(cx, JS::NewArrayObject(cx, 0));
    if (!array || !JS::SetArrayLength(cx, array, length) || !AddObject(id, array)) return false;
    uint32_t count;
    // The trailer repeats the length after the number of pairs. An array of length 3 with just its
    // last element set has one pair with key 2, then the counts 1 and 3.
    if (!ReadProperties(array, wire::kEndSparseJSArray, &count) || !ReadCount(count) ||
        !ReadCount(length))
      return false;
    out.setObject(*array);
    return true;
  }

  bool ReadDenseArray(JS::MutableHandleValue out) {
    uint32_t length;
    // Each element takes at least a byte: a longer array than the input cannot be real.
    if (!ReadVarint(&length) || length > Left()) return false;
    uint32_t id = next_id++;
    // This reserves room for `length` elements, which is why the length had to be checked against
    // the remaining input first.
    JS::RootedObject array(cx, JS::NewArrayObject(cx, length));
    if (!array || !AddObject(id, array)) return false;
    JS::RootedValue element(cx);
    for (uint32_t i = 0; i < length; i++) {
      // A hole takes one byte and defines nothing, so the index stays absent instead of holding
      // undefined.
      if (TakeTag(wire::kTheHole)) continue;
      if (!ReadValue(&element) || !JS_DefineElement(cx, array, i, element, JSPROP_ENUMERATE))
        return false;
    }
    uint32_t count;
    // Named properties follow the elements, and the first count covers just these. An array of two
    // elements with one extra property ends with the counts 1 and 2.
    if (!ReadProperties(array, wire::kEndDenseJSArray, &count) || !ReadCount(count) ||
        !ReadCount(length))
      return false;
    out.setObject(*array);
    return true;
  }

  bool ReadDate(JS::MutableHandleValue out) {
    uint32_t id = next_id++;
    double ms;
    if (!ReadDouble(&ms)) return false;
    // TimeClip turns NaN and times beyond 8.64e15 ms either side of the epoch into an invalid
    // date, so such input yields a Date and not a failure.
    JSObject* date = JS::NewDateObject(cx, JS::TimeClip(ms));
    if (date == nullptr || !AddObject(id, date)) return false;
    out.setObject(*date);
    return true;
  }

  bool ReadBoxed(uint8_t tag, JS::MutableHandleValue out) {
    // The number is taken before the contents are read but registered after boxing, because the
    // wrapper cannot exist without its primitive.
    uint32_t id = next_id++;
    JS::RootedValue primitive(cx);
    switch (tag) {
      case wire::kTrueObject:
      case wire::kFalseObject:
        primitive.setBoolean(tag == wire::kTrueObject);
        break;
      case wire::kNumberObject: {
        double v;
        if (!ReadDouble(&v)) return false;
        primitive.set(internal::NumberOf(v));
        break;
      }
      case wire::kBigIntObject:
        // The digits follow the object's tag directly, with no kBigInt tag between them, whereas
        // the string case below reads a complete tagged value.
        if (!ReadBigInt(&primitive)) return false;
        break;
      default:
        if (!ReadString(&primitive)) return false;
        break;
    }
    JSObject* boxed = JS::ToObject(cx, primitive);
    if (boxed == nullptr || !AddObject(id, boxed)) return false;
    out.setObject(*boxed);
    return true;
  }

  bool ReadRegExp(JS::MutableHandleValue out) {
    uint32_t id = next_id++;
    JS::RootedValue source(cx);
    uint32_t bits;
    JS::RegExpFlags flags;
    // The source is a tagged string value and the flags a bare varint after it; the order is fixed
    // by the format.
    if (!ReadString(&source) || !ReadVarint(&bits) || !internal::RegExpFlagsOf(bits, &flags))
      return false;
    // The engine may store the string with one byte per character, while the RegExp constructor
    // used here wants UTF-16, so the characters are copied out.
    std::u16string chars(JS::GetStringLength(source.toString()), u'\0');
    if (!chars.empty() && !JS_CopyStringChars(cx, mozilla::Range<char16_t>(&chars[0], chars.size()),
                                              source.toString()))
      return false;
    // A pattern with a syntax error fails here with the engine's own exception, which
    // ReportFailure then keeps.
    JSObject* regexp = JS::NewUCRegExpObject(cx, chars.data(), chars.size(), flags);
    if (regexp == nullptr || !AddObject(id, regexp)) return false;
    out.setObject(*regexp);
    return true;
  }

  bool ReadCollection(bool is_map, JS::MutableHandleValue out) {
    uint32_t id = next_id++;
    JS::RootedObject collection(cx, is_map ? JS::NewMapObject(cx) : JS::NewSetObject(cx));
    // Registered before the entries are read, since a Map or Set can contain itself.
    if (!collection || !AddObject(id, collection)) return false;
    uint8_t end_tag = is_map ? wire::kEndJSMap : wire::kEndJSSet;
    JS::RootedValue key(cx), value(cx);
    uint32_t count = 0;
    for (;;) {
      uint8_t tag;
      if (!PeekTag(&tag)) return false;
      if (tag == end_tag) {
        // The result can be ignored: PeekTag has just found this tag.
        ReadTag(&tag);
        break;
      }
      if (!ReadValue(&key)) return false;
      if (is_map) {
        if (!ReadValue(&value) || !JS::MapSet(cx, collection, key, value)) return false;
        // The written count is of values, not entries: three Map entries end with 6, three Set
        // entries with 3. It follows what was read, so a repeated key still counts although the
        // collection does not grow.
        count += 2;
      } else {
        if (!JS::SetAdd(cx, collection, key)) return false;
        count += 1;
      }
    }
    if (!ReadCount(count)) return false;
    out.setObject(*collection);
    return true;
  }

  bool ReadArrayBuffer(JS::MutableHandleValue out) {
    uint32_t id = next_id++;
    uint32_t length;
    const uint8_t* bytes;
    if (!ReadVarint(&length) || !ReadBytes(length, &bytes)) return false;
    ArrayBuffer::Allocator* allocator = isolate->allocator;
    // Uninitialized memory will do, because the copy below overwrites all `length` bytes.
    // ReadBytes has already shown that the input really holds that many.
    void* data = allocator->AllocateUninitialized(length);
    if (data == nullptr) {
      JS_ReportOutOfMemory(cx);
      return false;
    }
    if (length) std::memcpy(data, bytes, length);
    JSObject* buffer = internal::NewBufferOver(isolate, data, length, allocator);
    if (buffer == nullptr) {
      // The memory still belongs to this method when no buffer could be made over it. Once
      // NewBufferOver has succeeded it must not be freed here, even if AddObject fails.
      allocator->Free(data, length);
      return false;
    }
    if (!AddObject(id, buffer)) return false;
    out.setObject(*buffer);
    return true;
  }

  // A buffer named by a transfer id (or, when shared and not named here, by the delegate).
  bool ReadTransferred(bool shared, JS::MutableHandleValue out) {
    // The object's number in this stream, unrelated to `transfer_id`, which is a key into
    // `transfers`.
    uint32_t id = next_id++;
    uint32_t transfer_id;
    if (!ReadVarint(&transfer_id)) return false;
    JS::RootedObject buffer(cx);
    if (auto found = transfers.lookup(transfer_id)) {
      buffer = found->value();
    } else if (shared && delegate) {
      Isolate* api = internal::ToApi(isolate);
      // Holds the delegate's handle for this block; `buffer` is rooted outside it and keeps the
      // object alive afterwards.
      HandleScope scope(api);
      Local<SharedArrayBuffer> from_delegate;
      if (!delegate->GetSharedArrayBufferFromId(api, transfer_id).ToLocal(&from_delegate))
        return Fail();
      buffer = internal::ObjectOf(from_delegate);
    } else {
      // The input names a buffer that was not registered, and there is no delegate to ask or the
      // buffer is not a shared one.
      return false;
    }
    if (!AddObject(id, buffer)) return false;
    out.setObject(*buffer);
    return true;
  }

  bool ReadView(JS::HandleObject buffer, JS::MutableHandleValue out) {
    size_t buffer_length = internal::BufferLength(buffer);
    uint8_t tag;
    uint32_t offset, length;
    // The offset is tested first so that `buffer_length - offset` cannot wrap. With a 16-byte
    // buffer and offset 12, a length of 8 is refused because only 4 bytes remain.
    if (!ReadVarint(&tag) || !ReadVarint(&offset) || !ReadVarint(&length) ||
        offset > buffer_length || length > buffer_length - offset)
      return false;
    uint32_t id = next_id++;
    // A range inside the buffer can still fail here, when the tag is unknown or the range does not
    // fit the element size.
    JSObject* view = internal::NewView(cx, buffer, tag, offset, length);
    if (view == nullptr || !AddObject(id, view)) return false;
    out.setObject(*view);
    return true;
  }

  bool ReadHostObject(JS::MutableHandleValue out) {
    if (!delegate) return false;
    // Taken before the delegate runs, so objects it reads through this deserializer are numbered
    // after the host object.
    uint32_t id = next_id++;
    Isolate* api = internal::ToApi(isolate);
    HandleScope scope(api);
    Local<Object> object;
    if (!delegate->ReadHostObject(api).ToLocal(&object)) return Fail();
    if (!AddObject(id, internal::ObjectOf(object))) return false;
    out.setObject(*internal::ObjectOf(object));
    return true;
  }

  bool Fail() {
    delegate_failed = true;
    return false;
  }

  // A failure that left no exception (malformed input) gets the read's own.
  void ReportFailure(const char* message) {
    // An exception already pending, such as out of memory or too much recursion, says more than
    // the general message and is kept. Nothing is added while the isolate is terminating.
    if (!delegate_failed && !JS_IsExceptionPending(cx) && !isolate->terminating)
      JS_ReportErrorASCII(cx, "%s", message);
    internal::HandleApiFailure(isolate);
  }
};

// ----- ValueDeserializer -----

void ValueDeserializer::ThrowReadError(Isolate* isolate) {
  // Uses the message of a failed ReadValue but goes through the public API and touches no read
  // state.
  isolate->ThrowException(Exception::Error(
      String::NewFromUtf8(isolate, internal::kDeserializeError, NewStringType::kNormal)
          .ToLocalChecked()));
}

// Without a delegate, host objects fail to read and shared buffers must be registered beforehand.
ValueDeserializer::ValueDeserializer(Isolate* isolate, const uint8_t* data, size_t size)
    : ValueDeserializer(isolate, data, size, nullptr) {}

ValueDeserializer::ValueDeserializer(Isolate* isolate, const uint8_t* data, size_t size,
                                     Delegate* delegate)
    : private_(new PrivateData(internal::Impl(isolate), data, size, delegate)) {}

ValueDeserializer::~ValueDeserializer() {
  delete private_;
}

Maybe<bool> ValueDeserializer::ReadHeader(Local<Context> context) {
  PrivateData* d = private_;
  internal::RealmScope realm(d->isolate, context);
  // Looks at the very first byte, without skipping padding. If it is not the version tag, the
  // cursor stays where it is.
  if (d->position < d->end && *d->position == wire::kVersionTag) {
    d->position++;
    // A truncated varint writes nothing, so the version of an earlier call would otherwise remain.
    if (!d->ReadVarint(&d->version)) d->version = 0;
  }
  // The match is exact: both older and newer versions are refused.
  if (d->version != wire::kVersion) {
    d->ReportFailure(internal::kDeserializeVersionError);
    return Nothing<bool>();
  }
  return Just(true);
}

MaybeLocal<Value> ValueDeserializer::ReadValue(Local<Context> context) {
  PrivateData* d = private_;
  internal::RealmScope realm(d->isolate, context);
  // This makes a successful ReadHeader a precondition.
  if (d->version != wire::kVersion) {
    d->ReportFailure(internal::kDeserializeVersionError);
    return MaybeLocal<Value>();
  }
  // Cleared for each read; a flag left from an earlier delegate failure would suppress the message
  // for this one.
  d->delegate_failed = false;
  JS::RootedValue value(d->cx);
  if (!d->ReadValue(&value)) {
    d->ReportFailure(internal::kDeserializeError);
    return MaybeLocal<Value>();
  }
  return internal::FromJS(d->isolate, value);
}

// Must be called before the read reaches the id. Shared and ordinary buffers use one map, so
// registering an id again, for either kind, replaces the earlier buffer.
void ValueDeserializer::TransferArrayBuffer(uint32_t transfer_id, Local<ArrayBuffer> array_buffer) {
  if (!private_->transfers.put(transfer_id, internal::ObjectOf(array_buffer)))
    internal::FatalError("v8::ValueDeserializer::TransferArrayBuffer", "out of memory");
}

void ValueDeserializer::TransferSharedArrayBuffer(uint32_t transfer_id,
                                                  Local<SharedArrayBuffer> shared_array_buffer) {
  if (!private_->transfers.put(transfer_id, internal::ObjectOf(shared_array_buffer)))
    internal::FatalError("v8::ValueDeserializer::TransferSharedArrayBuffer", "out of memory");
}

uint32_t ValueDeserializer::GetWireFormatVersion() const {
  return private_->version;
}

// This and the raw reads below advance the same cursor as ReadValue, which lets a delegate read
// its own data in the middle of a value. They return false without throwing.
bool ValueDeserializer::ReadUint32(uint32_t* value) {
  return private_->ReadVarint(value);
}

bool ValueDeserializer::ReadUint64(uint64_t* value) {
  return private_->ReadVarint(value);
}

bool ValueDeserializer::ReadDouble(double* value) {
  return private_->ReadDouble(value);
}

// `*data` points into the caller's input, with no promise of alignment, and is valid as long as
// that input is.
bool ValueDeserializer::ReadRawBytes(size_t length, const void** data) {
  const uint8_t* bytes;
  if (!private_->ReadBytes(length, &bytes)) return false;
  *data = bytes;
  return true;
}

}  // namespace v8
