// Where the template layer plugs into isolates and contexts.
#include <mutex>

#include "templates_internal.h"

namespace v8 {
namespace internal {

namespace {

void TraceTemplates(JSTracer* trc, void* data) {
  static_cast<TemplatesState*>(data)->Trace(trc);
}

}  // namespace

void InitializeTemplates(IsolateImpl* isolate) {
  isolate->templates = new TemplatesState();
  // Template records hold only JS::Heap edges, which are safe to trace from here in minor GCs.
  JS_AddExtraGCRootsTracer(isolate->cx, TraceTemplates, isolate->templates);
  {
    AnyRealmScope realm(isolate);
    FindReservedSlotsOffset(isolate->cx);
  }
  // Data pointers into ArrayBuffers must not move (see array_buffer.cc).
  JS_SetGCParameter(isolate->cx, JSGC_COMPACTING_ENABLED, 0);
}

void DisposeTemplates(IsolateImpl* isolate) {
  if (!isolate->templates) return;
  JS_RemoveExtraGCRootsTracer(isolate->cx, TraceTemplates, isolate->templates);
  // Instance classes must outlive the runtime, which is destroyed after this: they are kept
  // for the process (a few hundred bytes per template that made instances).
  static std::mutex mutex;
  static auto* retired = new std::vector<std::deque<InstanceClass>*>();
  {
    std::lock_guard<std::mutex> lock(mutex);
    retired->push_back(isolate->templates->classes);
  }
  // The holders are collected after this, with the runtime.
  isolate->templates->DetachHolders();
  delete isolate->templates;
  isolate->templates = nullptr;
}

const JSClass* GlobalClassForTemplate(IsolateImpl*, Local<ObjectTemplate> global_template) {
  ObjectTemplateInfo* info = ObjectTemplateOf(*global_template);
  return info && HasInterceptors(info) ? &kProxiedGlobalClass : nullptr;
}

bool ApplyGlobalTemplate(IsolateImpl* isolate, JS::HandleObject global,
                         Local<ObjectTemplate> global_template) {
  ObjectTemplateInfo* info = ObjectTemplateOf(*global_template);
  if (!info) return true;
  if (!ApplyProperties(isolate->cx, info, global)) return false;
  return !HasInterceptors(info) || InstallGlobalProxy(isolate->cx, global, info);
}

void ReadWeakInternalFields(JSObject* object, void* fields[kEmbedderFieldsInWeakCallback]) {
  ReadInternalPointers(object, fields, kEmbedderFieldsInWeakCallback);
}

}  // namespace internal
}  // namespace v8
