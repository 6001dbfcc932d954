// The template layer's records: what function and object templates hold, the classes their
// instances get, and the isolate-wide state that owns them. A template lives while a handle,
// another live template or a context made from it refers to it; once something keeps a raw
// pointer to it (its functions, its instances' class, an accessor's signature) it is pinned
// and lives as long as the isolate.
#ifndef ZELK_ENGINE_TEMPLATES_INTERNAL_H_
#define ZELK_ENGINE_TEMPLATES_INTERNAL_H_

#include <js/Proxy.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "api_internal.h"

namespace v8 {
namespace internal {

struct FunctionTemplateInfo;
struct ObjectTemplateInfo;

// Native accessor callbacks and their data: one per SetAccessor/SetNativeDataProperty call.
// Its address keys the getter function in each context (its address + 1 the setter).
struct AccessorRecord {
  IsolateImpl* isolate = nullptr;
  JS::Heap<JS::Value> name;  // string or symbol
  JS::Heap<JS::Value> data;
  AccessorNameGetterCallback getter = nullptr;
  AccessorNameSetterCallback setter = nullptr;
  FunctionTemplateInfo* signature = nullptr;  // receiver check, or null
  // A lazy data property: the first get replaces the accessor by the value it returned.
  bool lazy = false;
  unsigned attributes = None;
};

// One property a template defines on what it instantiates, in the order of the calls.
struct TemplateProperty {
  enum Kind { kValue, kFunction, kObject, kAccessorPair, kNativeAccessor };
  Kind kind = kValue;
  JS::Heap<JS::Value> name;                  // string or symbol
  JS::Heap<JS::Value> value;                 // kValue
  FunctionTemplateInfo* function = nullptr;  // kFunction; the getter of kAccessorPair
  FunctionTemplateInfo* setter = nullptr;    // kAccessorPair
  ObjectTemplateInfo* object = nullptr;      // kObject
  AccessorRecord* accessor = nullptr;        // kNativeAccessor
  unsigned attributes = None;                // PropertyAttribute
};

struct TemplateInfo {
  enum Kind { kFunctionTemplate, kObjectTemplate };
  TemplateInfo(IsolateImpl* isolate, Kind kind) : isolate(isolate), kind(kind) {}
  virtual ~TemplateInfo() = default;
  IsolateImpl* isolate;
  Kind kind;
  // The engine object every Local, Persistent or Eternal of this template refers to; its
  // collection frees the record unless the record is pinned.
  JS::Heap<JSObject*> holder;
  bool pinned = false;
  std::vector<TemplateProperty> properties;
};

// Named interceptors of an object template.
struct NamedHandler {
  GenericNamedPropertyGetterCallback getter = nullptr;
  GenericNamedPropertySetterCallback setter = nullptr;
  GenericNamedPropertyQueryCallback query = nullptr;
  GenericNamedPropertyDeleterCallback deleter = nullptr;
  GenericNamedPropertyEnumeratorCallback enumerator = nullptr;
  GenericNamedPropertyDefinerCallback definer = nullptr;
  GenericNamedPropertyDescriptorCallback descriptor = nullptr;
  JS::Heap<JS::Value> data;
  bool only_strings = false;
};

// Indexed interceptors of an object template (used by context globals).
struct IndexedHandler {
  IndexedPropertyGetterCallback getter = nullptr;
  IndexedPropertySetterCallback setter = nullptr;
  IndexedPropertyQueryCallback query = nullptr;
  IndexedPropertyDeleterCallback deleter = nullptr;
  IndexedPropertyEnumeratorCallback enumerator = nullptr;
  IndexedPropertyDefinerCallback definer = nullptr;
  IndexedPropertyDescriptorCallback descriptor = nullptr;
  JS::Heap<JS::Value> data;
};

// The engine class of a template's instances. JSClass comes first: the class pointer of an
// instance leads back here.
struct InstanceClass {
  JSClass js_class;
  ObjectTemplateInfo* object_template;
  std::string name;
  int internal_fields;
};

struct FunctionTemplateInfo : TemplateInfo {
  explicit FunctionTemplateInfo(IsolateImpl* isolate) : TemplateInfo(isolate, kFunctionTemplate) {}
  FunctionCallback callback = nullptr;
  JS::Heap<JS::Value> data;
  FunctionTemplateInfo* signature = nullptr;
  int length = 0;
  bool constructor = true;
  bool remove_prototype = false;
  bool read_only_prototype = false;
  JS::Heap<JS::Value> class_name;  // a string, or undefined
  ObjectTemplateInfo* instance_template = nullptr;
  ObjectTemplateInfo* prototype_template = nullptr;
  FunctionTemplateInfo* parent = nullptr;
};

struct ObjectTemplateInfo : TemplateInfo {
  explicit ObjectTemplateInfo(IsolateImpl* isolate) : TemplateInfo(isolate, kObjectTemplate) {}
  FunctionTemplateInfo* constructor = nullptr;
  int internal_fields = 0;
  std::unique_ptr<NamedHandler> named_handler;
  std::unique_ptr<IndexedHandler> indexed_handler;
  InstanceClass* instance_class = nullptr;  // fixed by the first instance
};

// Everything the template layer owns for one isolate.
// Instance classes outlive it: the engine finalises the last objects of a class while the
// isolate's runtime is destroyed, after the template layer is gone.
struct TemplatesState {
  std::unordered_map<const TemplateInfo*, std::unique_ptr<TemplateInfo>> templates;
  std::deque<AccessorRecord> accessors;
  std::deque<InstanceClass>* classes = new std::deque<InstanceClass>();
  // Roots: pinned templates and the accessors.
  void Trace(JSTracer* trc);
  // Unhooks every record from its holder before the records go with the isolate.
  void DetachHolders();
};

// ----- Templates and their handles (templates.cc) -----

TemplatesState* StateOf(IsolateImpl* isolate);
FunctionTemplateInfo* NewFunctionTemplateInfo(IsolateImpl* isolate);
ObjectTemplateInfo* NewObjectTemplateInfo(IsolateImpl* isolate, FunctionTemplateInfo* constructor);
AccessorRecord* NewAccessorRecord(IsolateImpl* isolate);
// Keeps a template (and what it refers to) for the isolate's lifetime: a raw pointer to it
// now lives where the collector does not look.
void Pin(TemplateInfo* info);
// The record behind a template handle (or behind the value of a Template::Set), else null.
TemplateInfo* TemplateOf(const JS::Value& v);
inline TemplateInfo* TemplateOf(const void* handle) {
  return handle ? TemplateOf(*SlotOf(handle)) : nullptr;
}
inline FunctionTemplateInfo* FunctionTemplateOf(const void* handle) {
  TemplateInfo* t = TemplateOf(handle);
  return t && t->kind == TemplateInfo::kFunctionTemplate ? static_cast<FunctionTemplateInfo*>(t)
                                                         : nullptr;
}
inline ObjectTemplateInfo* ObjectTemplateOf(const void* handle) {
  TemplateInfo* t = TemplateOf(handle);
  return t && t->kind == TemplateInfo::kObjectTemplate ? static_cast<ObjectTemplateInfo*>(t)
                                                       : nullptr;
}
template <class T>
Local<T> HandleOfTemplate(TemplateInfo* info) {
  return FromJS<T>(info->isolate, info->holder.get());
}

// ----- Instantiation (instantiate.cc), all in the current realm -----

// The template's function in the current realm (made once per realm).
JSObject* InstantiateFunction(JSContext* cx, FunctionTemplateInfo* info);
// A new instance of an object template (with its constructor's prototype when it has one).
JSObject* InstantiateObject(JSContext* cx, ObjectTemplateInfo* info);
// The instance a template function makes for `new`, honouring new.target.
JSObject* NewInstanceForConstruct(JSContext* cx, FunctionTemplateInfo* info,
                                  const JS::CallArgs& args);
// Defines a template's properties on `target`.
bool ApplyProperties(JSContext* cx, TemplateInfo* info, JS::HandleObject target);
// A getter or setter function calling a native accessor's callback.
JSObject* NewAccessorNative(JSContext* cx, AccessorRecord* record, bool setter);
// Defines a native accessor on one object (Object::SetAccessor and relatives).
bool DefineNativeAccessor(JSContext* cx, JS::HandleObject target, AccessorRecord* record,
                          unsigned attributes);
// The instance class of a template (fixed at the first call).
InstanceClass* ClassOf(ObjectTemplateInfo* info);

// ----- Instances (internal_fields.cc) -----

// The instance class of an object made from a template (plain or interceptor object), else null.
InstanceClass* InstanceClassOf(JSObject* obj);
// Whether `obj` was made from `info` or from a template inheriting from it.
bool IsInstanceOf(JSObject* obj, FunctionTemplateInfo* info);
// The first `count` aligned-pointer internal fields (null where none). Reads slots only.
void ReadInternalPointers(JSObject* obj, void** fields, int count);

// ----- Callbacks (api_callbacks.cc) -----

// The native behind every template function.
bool FunctionTemplateCall(JSContext* cx, unsigned argc, JS::Value* vp);
// The natives of native accessors; function reserved slot 0 holds the AccessorRecord.
bool AccessorGetterCall(JSContext* cx, unsigned argc, JS::Value* vp);
bool AccessorSetterCall(JSContext* cx, unsigned argc, JS::Value* vp);
// Finds the layout the call path reads function reserved slots with (once per process).
void FindReservedSlotsOffset(JSContext* cx);
// Throws V8's "Illegal invocation" TypeError.
void ThrowIllegalInvocation(JSContext* cx);

// Builds the info objects the API hands to callbacks (friend of those classes).
struct CallbackAccess {
  // `vp` is the engine's argument vector: return value, receiver, arguments, new.target.
  template <class T>
  static FunctionCallbackInfo<T> MakeFunctionInfo(Isolate* isolate, JS::Value* vp, int length,
                                                  JS::Value* callee, JS::Value* self,
                                                  JS::Value* data, bool construct) {
    FunctionCallbackInfo<T> info;
    info.values_ = reinterpret_cast<Slot*>(vp + 2);
    info.callee_ = reinterpret_cast<Slot*>(callee);
    info.this_ = reinterpret_cast<Slot*>(self);
    info.data_ = reinterpret_cast<Slot*>(data);
    info.isolate_ = isolate;
    info.length_ = length;
    info.is_construct_call_ = construct;
    return info;
  }
  template <class T>
  static PropertyCallbackInfo<T> MakePropertyInfo(Isolate* isolate, JS::Value* self,
                                                  JS::Value* holder, JS::Value* data,
                                                  JS::Value* return_value, bool should_throw) {
    PropertyCallbackInfo<T> info;
    info.this_ = reinterpret_cast<Slot*>(self);
    info.holder_ = reinterpret_cast<Slot*>(holder);
    info.data_ = reinterpret_cast<Slot*>(data);
    info.return_value_ = reinterpret_cast<Slot*>(return_value);
    info.isolate_ = isolate;
    info.should_throw_ = should_throw;
    return info;
  }
};

// What every native callback entry does around the embedder's callback: a handle scope on the
// arena (the same bookkeeping as HandleScope, inline because it is on every call from script),
// a safe point for queued weak callbacks and GC stress, and the callback depth.
class CallbackScope {
 public:
  // Without `safe_point`, the caller reaches the safe point itself once its values are in
  // the scope's handles.
  explicit CallbackScope(IsolateImpl* isolate, bool safe_point = true) : isolate_(isolate) {
    HandleArena& arena = isolate->arena;
    prev_next_ = arena.next_;
    prev_limit_ = arena.limit_;
    prev_block_ = arena.block_;
    arena.limit_ = arena.block_end_;
    arena.depth_++;
    isolate->callback_depth++;
    if (safe_point) SafePoint(isolate);
  }
  ~CallbackScope() {
    isolate_->callback_depth--;
    HandleArena& arena = isolate_->arena;
    arena.depth_--;
    arena.next_ = prev_next_;
    arena.limit_ = prev_limit_;
    if (arena.block_ != prev_block_ || prev_next_ == nullptr) {
      arena.block_ = prev_block_;
      arena.block_end_ =
          prev_next_ ? arena.blocks_[prev_block_] + HandleArena::kBlockSlots : nullptr;
    }
  }
  CallbackScope(const CallbackScope&) = delete;
  void operator=(const CallbackScope&) = delete;

  // False when the callback left an exception or termination behind.
  bool Succeeded() const { return CallbackSucceeded(isolate_); }
  static bool CallbackSucceeded(IsolateImpl* isolate) {
    return !isolate->terminating && !JS_IsExceptionPending(isolate->cx);
  }

 private:
  // The saved pair comes first and the isolate last: the compiler copies (next, limit) in and
  // out as one 16-byte move, and a restore load straddling two separate saves would stall on
  // store forwarding, measurably so on a call that does nothing else.
  JS::Value* prev_next_;
  JS::Value* prev_limit_;
  size_t prev_block_;
  IsolateImpl* isolate_;
};

// ----- Interceptors (interceptors.cc) -----

// Contexts made from a global template with interceptors (global_templates.cc): the class of
// their real globals, and the proxy made for a new global.
extern const JSClass kProxiedGlobalClass;
bool HasInterceptors(const ObjectTemplateInfo* info);
bool InstallGlobalProxy(JSContext* cx, JS::HandleObject global, ObjectTemplateInfo* info);

// A new object of `info` whose named properties go through its interceptors.
JSObject* NewInterceptorObject(JSContext* cx, ObjectTemplateInfo* info, JS::HandleObject proto);
bool IsInterceptorObject(JSObject* obj);

// Attribute bits of JSAPI property definitions for V8 attributes.
inline unsigned JSAttributes(unsigned attributes, bool accessor = false) {
  unsigned flags = 0;
  if (!(attributes & DontEnum)) flags |= JSPROP_ENUMERATE;
  if (!accessor && (attributes & ReadOnly)) flags |= JSPROP_READONLY;
  if (attributes & DontDelete) flags |= JSPROP_PERMANENT;
  return flags;
}

}  // namespace internal
}  // namespace v8

#endif  // ZELK_ENGINE_TEMPLATES_INTERNAL_H_
