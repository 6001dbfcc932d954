// Where the template layer plugs into isolates and contexts.
#include "api-internal.h"

namespace v8 {
namespace internal {

void InitializeTemplates(IsolateImpl*) {}

void DisposeTemplates(IsolateImpl*) {}

const JSClass* GlobalClassForTemplate(IsolateImpl*, Local<ObjectTemplate>) {
  return nullptr;
}

bool ApplyGlobalTemplate(IsolateImpl*, JS::HandleObject, Local<ObjectTemplate>) {
  return true;
}

void ReadWeakInternalFields(JSObject*, void* fields[kEmbedderFieldsInWeakCallback]) {
  for (int i = 0; i < kEmbedderFieldsInWeakCallback; i++) fields[i] = nullptr;
}

}  // namespace internal
}  // namespace v8
