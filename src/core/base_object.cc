/*
 * Reports wrappers to memory tracking, where non-weak ones count as roots, and deletes them at
 * Environment cleanup.
 */
#include "core/base_object-inl.h"

namespace zelk {

v8::Local<v8::Object> BaseObject::WrappedObject() const {
  return object();
}

bool BaseObject::IsRootNode() const {
  return !persistent_handle_.IsWeak();
}

void BaseObject::DeleteMe(void* data) {
  BaseObject* self = static_cast<BaseObject*>(data);
  delete self;
}

}  // namespace zelk
