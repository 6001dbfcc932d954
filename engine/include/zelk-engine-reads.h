// Reads that the native addon interface makes on every call, each in one call into the layer
// or inline (not part of V8's interface).
#ifndef ZELK_ENGINE_READS_H_
#define ZELK_ENGINE_READS_H_

#include <cstdint>
#include <cstring>

#include "v8.h"

namespace v8 {
namespace zelk_ext {

// The aligned pointer in internal field `index` of `object`, which the caller knows to be an
// instance of an object template without interceptors that has that field (a receiver that a
// signature admitted, say): Object::GetAlignedPointerFromInternalField without the tests
// that find out which kind of object it is. Null when the field holds no pointer.
void* GetAlignedPointerFromInstanceField(Local<Object> object, int index);

// How a slot holds a number, which engine/src/values.cc checks against the engine's own
// definitions at build time: a double as its own bits, which are at most kMaxDoubleSlot; an
// int32 as its 32 bits in the low half, under the high half kInt32SlotHigh.
constexpr uint64_t kMaxDoubleSlot = 0xFFF80000FFFFFFFFull;
constexpr uint32_t kInt32SlotHigh = 0xFFF88000u;

// Whether `value` is a number, and then its value in `*out`: Value::IsNumber and
// Number::Value together. Inline: the addon interface reads every number argument with it,
// and a call into the layer cost as much as the read.
inline bool NumberValueIfNumber(Local<Value> value, double* out) {
  uint64_t bits;
  std::memcpy(&bits, static_cast<const void*>(*value), sizeof bits);
  if (bits <= kMaxDoubleSlot) {
    std::memcpy(out, &bits, sizeof bits);
    return true;
  }
  if (static_cast<uint32_t>(bits >> 32) != kInt32SlotHigh) return false;
  *out = static_cast<int32_t>(static_cast<uint32_t>(bits));
  return true;
}

}  // namespace zelk_ext
}  // namespace v8

#endif  // ZELK_ENGINE_READS_H_
