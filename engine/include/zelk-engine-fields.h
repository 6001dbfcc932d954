// Internal fields read without the layer's checks (not part of V8's interface).
#ifndef ZELK_ENGINE_FIELDS_H_
#define ZELK_ENGINE_FIELDS_H_

#include "v8.h"

namespace v8 {
namespace zelk_ext {

// The aligned pointer in internal field `index` of `object`, which the caller knows to be an
// instance of an object template without interceptors that has that field (a receiver that a
// signature admitted, say): Object::GetAlignedPointerFromInternalField without the tests
// that find out which kind of object it is. Null when the field holds no pointer.
void* GetAlignedPointerFromInstanceField(Local<Object> object, int index);

}  // namespace zelk_ext
}  // namespace v8

#endif  // ZELK_ENGINE_FIELDS_H_
