// What the value serializer and deserializer share: the tags of V8's wire format (version 13)
// and the engine-side tables both keep across calls.
#ifndef ZELK_ENGINE_VALUE_SERIALIZER_INTERNAL_H_
#define ZELK_ENGINE_VALUE_SERIALIZER_INTERNAL_H_

#include <js/GCHashTable.h>

#include "api_internal.h"

namespace v8 {
namespace internal {
namespace wire {

constexpr uint32_t kVersion = 13;

// One byte before each value says what follows.
enum Tag : uint8_t {
  kVersionTag = 0xFF,        // varint version
  kPadding = 0x00,           // skipped; aligns two-byte string data
  kVerifyObjectCount = '?',  // varint, ignored
  kTheHole = '-',            // a missing element of a dense array
  kUndefined = '_',
  kNull = '0',
  kTrue = 'T',
  kFalse = 'F',
  kInt32 = 'I',            // zig-zag varint
  kUint32 = 'U',           // varint
  kDouble = 'N',           // 8 bytes, little-endian
  kBigInt = 'Z',           // varint bit field (sign, byte length), then the digits
  kUtf8String = 'S',       // varint byte length, UTF-8 bytes
  kOneByteString = '"',    // varint length, Latin-1 bytes
  kTwoByteString = 'c',    // varint byte length, UTF-16LE code units
  kObjectReference = '^',  // varint id of an object written before
  kBeginJSObject = 'o',
  kEndJSObject = '{',  // varint property count
  kBeginSparseJSArray = 'a',
  kEndSparseJSArray = '@',  // varint property count, varint length
  kBeginDenseJSArray = 'A',
  kEndDenseJSArray = '$',  // varint property count, varint length
  kDate = 'D',             // double
  kTrueObject = 'y',
  kFalseObject = 'x',
  kNumberObject = 'n',  // double
  kBigIntObject = 'z',  // as kBigInt
  kStringObject = 's',  // a string value
  kRegExp = 'R',        // a string value (the source), varint flags
  kBeginJSMap = ';',
  kEndJSMap = ':',  // varint count of keys and values
  kBeginJSSet = '\'',
  kEndJSSet = ',',             // varint count
  kArrayBuffer = 'B',          // varint byte length, the bytes
  kArrayBufferTransfer = 't',  // varint transfer id
  kArrayBufferView = 'V',      // varint view tag, byte offset, byte length; follows its buffer
  kSharedArrayBuffer = 'u',    // varint id from the delegate
  kHostObject = '\\',          // whatever the delegate wrote
};

enum ViewTag : uint8_t {
  kInt8Array = 'b',
  kUint8Array = 'B',
  kUint8ClampedArray = 'C',
  kInt16Array = 'w',
  kUint16Array = 'W',
  kInt32Array = 'd',
  kUint32Array = 'D',
  kFloat32Array = 'f',
  kFloat64Array = 'F',
  kBigInt64Array = 'q',
  kBigUint64Array = 'Q',
  kDataView = '?',
};

// V8's RegExp flag bits (hasIndices takes the bit later V8 versions give it).
enum RegExpBits : uint32_t {
  kGlobal = 1,
  kIgnoreCase = 2,
  kMultiline = 4,
  kSticky = 8,
  kUnicode = 16,
  kDotAll = 32,
  kHasIndices = 128,
  kKnownRegExpBits =
      kGlobal | kIgnoreCase | kMultiline | kSticky | kUnicode | kDotAll | kHasIndices,
};

// The bit field before a BigInt's digits: the sign in bit 0, the digits' byte length above it.
constexpr uint32_t kBigIntSignBit = 1;
constexpr uint32_t kBigIntLengthShift = 1;
constexpr uint32_t kBigIntLengthMask = (1u << 30) - 1;

}  // namespace wire

// Objects by number, and numbers by object; both survive collections that move objects.
using ObjectIds =
    JS::GCHashMap<JSObject*, uint32_t, js::MovableCellHasher<JSObject*>, js::SystemAllocPolicy>;
using ObjectsById =
    JS::GCHashMap<uint32_t, JSObject*, mozilla::DefaultHasher<uint32_t>, js::SystemAllocPolicy>;

// The messages both directions throw.
constexpr char16_t kCouldNotBeCloned[] = u" could not be cloned.";
constexpr char kDeserializeError[] = "Unable to deserialize cloned data.";
constexpr char kDeserializeVersionError[] =
    "Unable to deserialize cloned data due to invalid or unsupported version.";

}  // namespace internal
}  // namespace v8

#endif  // ZELK_ENGINE_VALUE_SERIALIZER_INTERNAL_H_
