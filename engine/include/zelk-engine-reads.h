// Reads that the native addon interface makes on every call, each in one call into the layer
// or inline (not part of V8's interface).
#ifndef ZELK_ENGINE_READS_H_
#define ZELK_ENGINE_READS_H_

#include "v8.h"

namespace v8 {
namespace zelk_ext {

// The aligned pointer in internal field `index` of `object`, which the caller knows to be an
// instance of an object template without interceptors that has that field (a receiver that a
// signature admitted, say): Object::GetAlignedPointerFromInternalField without the tests
// that find out which kind of object it is. Null when the field holds no pointer.
void* GetAlignedPointerFromInstanceField(Local<Object> object, int index);

// Whether `value` is a number, and then its value in `*out`: Value::IsNumber and
// Number::Value together. Inline: the addon interface reads every number argument with it,
// and a call into the layer cost as much as the read.
inline bool NumberValueIfNumber(Local<Value> value, double* out) {
  if (internal::SlotDouble(*value, out)) return true;
  if (!internal::SlotHoldsInt32(*value)) return false;
  *out = internal::SlotInt32(*value);
  return true;
}

}  // namespace zelk_ext
}  // namespace v8

#endif  // ZELK_ENGINE_READS_H_
