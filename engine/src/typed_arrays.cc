// ArrayBuffer views (typed arrays, DataViews) and SharedArrayBuffers.
//
// A view's data may sit inside the view object or in a nursery buffer, both of which the
// collector moves. Native code reaches view data only through Buffer() (then the buffer's
// contents plus ByteOffset()), and Buffer() makes the engine give the view a real ArrayBuffer,
// which moves the data into it: from then on the data is as stable as any ArrayBuffer's.
#include <js/StructuredClone.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "array_buffer_internal.h"
#include "zelk-engine-memory.h"

namespace v8 {
namespace internal {

namespace {

JSObject* SelfObject(const void* self) {
  return ObjectOf(self);
}

template <class View>
Local<View> Made(IsolateImpl* isolate, JSObject* obj) {
  if (!obj) {
    HandleApiFailure(isolate);
    return Local<View>();
  }
  return FromJS<View>(isolate, obj);
}

// SharedArrayBuffers handed out by Externalize, by data pointer, so that SharedArrayBuffer::New
// over that memory (in any isolate of the process) shares it again. A same-process clone holds
// a reference to the memory.
struct SharedEntry {
  std::unique_ptr<JSAutoStructuredCloneBuffer> clone;
  int references = 0;
};

std::mutex& SharedMutex() {
  static std::mutex m;
  return m;
}

std::unordered_map<void*, SharedEntry>& SharedEntries() {
  static auto* entries = new std::unordered_map<void*, SharedEntry>();
  return *entries;
}

JS::CloneDataPolicy SharedPolicy() {
  JS::CloneDataPolicy policy;
  policy.allowIntraClusterClonableSharedObjects();
  policy.allowSharedMemoryObjects();
  return policy;
}

void ReleaseShared(void* data, size_t, void*) {
  std::lock_guard<std::mutex> lock(SharedMutex());
  auto it = SharedEntries().find(data);
  if (it != SharedEntries().end() && --it->second.references <= 0) SharedEntries().erase(it);
}

}  // namespace

}  // namespace internal

using internal::Impl;

// ----- ArrayBufferView -----

Local<ArrayBuffer> ArrayBufferView::Buffer() {
  internal::IsolateImpl* isolate = internal::CurrentIsolate();
  internal::AnyRealmScope realm(isolate);
  JS::RootedObject view(isolate->cx, internal::SelfObject(this));
  bool shared;
  JSObject* buffer = JS_GetArrayBufferViewBuffer(isolate->cx, view, &shared);
  if (!buffer) internal::FatalError("v8::ArrayBufferView::Buffer", "cannot allocate the buffer");
  return internal::FromJS<ArrayBuffer>(isolate, buffer);
}

size_t ArrayBufferView::ByteOffset() {
  return JS_GetArrayBufferViewByteOffset(internal::SelfObject(this));
}

size_t ArrayBufferView::ByteLength() {
  return JS_GetArrayBufferViewByteLength(internal::SelfObject(this));
}

size_t ArrayBufferView::CopyContents(void* dest, size_t byte_length) {
  JSObject* view = internal::SelfObject(this);
  size_t n = std::min(byte_length, JS_GetArrayBufferViewByteLength(view));
  if (n == 0) return 0;
  JS::AutoCheckCannotGC nogc;
  bool shared;
  std::memcpy(dest, JS_GetArrayBufferViewData(view, &shared, nogc), n);
  return n;
}

// Fixed slot 0 of a view holds its buffer once it has one (false or null before).
bool ArrayBufferView::HasBuffer() const {
  return JS::GetReservedSlot(internal::SelfObject(this), 0).isObject();
}

size_t TypedArray::Length() {
  return JS_GetTypedArrayLength(internal::SelfObject(this));
}

namespace zelk_ext {

size_t MaxInlineViewBytes() {
  return JS_MaxMovableTypedArraySize();
}

MaybeLocal<Uint8Array> NewUint8ArrayCopy(Isolate* isolate, Local<Object> prototype,
                                         const void* data, size_t length) {
  internal::IsolateImpl* impl = Impl(isolate);
  JSContext* cx = impl->cx;
  internal::AnyRealmScope realm(impl);
  JS::RootedObject view(cx, JS_NewUint8Array(cx, length));
  if (!view) {
    internal::HandleApiFailure(impl);
    return MaybeLocal<Uint8Array>();
  }
  if (!prototype.IsEmpty()) {
    JS::RootedObject proto(cx, internal::ObjectOf(prototype));
    if (!JS_SetPrototype(cx, view, proto)) {
      internal::HandleApiFailure(impl);
      return MaybeLocal<Uint8Array>();
    }
  }
  if (length > 0) {
    // The bytes may sit inside the object, which a collection moves: the pointer is only good
    // until the next allocation.
    JS::AutoCheckCannotGC nogc;
    bool shared;
    std::memcpy(JS_GetUint8ArrayData(view, &shared, nogc), data, length);
  }
  return internal::FromJS<Uint8Array>(impl, view);
}

void* ViewDataUntilNextAllocation(Local<ArrayBufferView> view) {
  JS::AutoCheckCannotGC nogc;
  bool shared;
  return JS_GetArrayBufferViewData(internal::ObjectOf(view), &shared, nogc);
}

size_t CopyIntoView(Local<ArrayBufferView> view, const void* data, size_t length) {
  JSObject* obj = internal::ObjectOf(view);
  const size_t n = std::min(length, JS_GetArrayBufferViewByteLength(obj));
  if (n == 0) return 0;
  JS::AutoCheckCannotGC nogc;
  bool shared;
  std::memcpy(JS_GetArrayBufferViewData(obj, &shared, nogc), data, n);
  return n;
}

}  // namespace zelk_ext

#define ZELK_TYPED_ARRAY_NEW(Type, Engine)                                                      \
  Local<Type> Type::New(Local<ArrayBuffer> buffer, size_t byte_offset, size_t length) {         \
    internal::IsolateImpl* isolate = internal::CurrentIsolate();                                \
    internal::AnyRealmScope realm(isolate);                                                     \
    JS::RootedObject b(isolate->cx, internal::ObjectOf(buffer));                                \
    return internal::Made<Type>(isolate,                                                        \
                                JS_New##Engine##ArrayWithBuffer(isolate->cx, b, byte_offset,    \
                                                                static_cast<int64_t>(length))); \
  }                                                                                             \
  Local<Type> Type::New(Local<SharedArrayBuffer> buffer, size_t byte_offset, size_t length) {   \
    internal::IsolateImpl* isolate = internal::CurrentIsolate();                                \
    internal::AnyRealmScope realm(isolate);                                                     \
    JS::RootedObject b(isolate->cx, internal::ObjectOf(buffer));                                \
    return internal::Made<Type>(isolate,                                                        \
                                JS_New##Engine##ArrayWithBuffer(isolate->cx, b, byte_offset,    \
                                                                static_cast<int64_t>(length))); \
  }
ZELK_TYPED_ARRAY_NEW(Uint8Array, Uint8)
ZELK_TYPED_ARRAY_NEW(Uint8ClampedArray, Uint8Clamped)
ZELK_TYPED_ARRAY_NEW(Int8Array, Int8)
ZELK_TYPED_ARRAY_NEW(Uint16Array, Uint16)
ZELK_TYPED_ARRAY_NEW(Int16Array, Int16)
ZELK_TYPED_ARRAY_NEW(Uint32Array, Uint32)
ZELK_TYPED_ARRAY_NEW(Int32Array, Int32)
ZELK_TYPED_ARRAY_NEW(Float32Array, Float32)
ZELK_TYPED_ARRAY_NEW(Float64Array, Float64)
ZELK_TYPED_ARRAY_NEW(BigInt64Array, BigInt64)
ZELK_TYPED_ARRAY_NEW(BigUint64Array, BigUint64)
#undef ZELK_TYPED_ARRAY_NEW

Local<DataView> DataView::New(Local<ArrayBuffer> buffer, size_t byte_offset, size_t length) {
  internal::IsolateImpl* isolate = internal::CurrentIsolate();
  internal::AnyRealmScope realm(isolate);
  JS::RootedObject b(isolate->cx, internal::ObjectOf(buffer));
  return internal::Made<DataView>(isolate, JS_NewDataView(isolate->cx, b, byte_offset, length));
}

Local<DataView> DataView::New(Local<SharedArrayBuffer> buffer, size_t byte_offset, size_t length) {
  internal::IsolateImpl* isolate = internal::CurrentIsolate();
  internal::AnyRealmScope realm(isolate);
  JS::RootedObject b(isolate->cx, internal::ObjectOf(buffer));
  return internal::Made<DataView>(isolate, JS_NewDataView(isolate->cx, b, byte_offset, length));
}

// ----- SharedArrayBuffer -----

size_t SharedArrayBuffer::ByteLength() const {
  return JS::GetSharedArrayBufferByteLength(internal::SelfObject(this));
}

Local<SharedArrayBuffer> SharedArrayBuffer::New(Isolate* isolate, size_t byte_length) {
  internal::IsolateImpl* impl = Impl(isolate);
  internal::AnyRealmScope realm(impl);
  JSObject* obj = JS::NewSharedArrayBuffer(impl->cx, byte_length);
  if (!obj) internal::FatalError("v8::SharedArrayBuffer::New", "Array buffer allocation failed");
  return internal::FromJS<SharedArrayBuffer>(impl, obj);
}

// Memory that came from Externalize is shared again. Any other memory cannot back a shared
// buffer in this engine: the new buffer gets a copy of it (and kInternalized memory is freed
// at once, since the engine does not keep it).
Local<SharedArrayBuffer> SharedArrayBuffer::New(Isolate* isolate, void* data, size_t byte_length,
                                                ArrayBufferCreationMode mode) {
  internal::IsolateImpl* impl = Impl(isolate);
  JSContext* cx = impl->cx;
  internal::AnyRealmScope realm(impl);
  JS::RootedValue value(cx);
  {
    std::lock_guard<std::mutex> lock(internal::SharedMutex());
    auto it = internal::SharedEntries().find(data);
    if (it != internal::SharedEntries().end() &&
        !it->second.clone->read(cx, &value, internal::SharedPolicy()))
      internal::FatalError("v8::SharedArrayBuffer::New", "cannot share the buffer");
  }
  if (value.isObject()) {
    if (mode == ArrayBufferCreationMode::kInternalized)
      internal::ReleaseShared(data, byte_length, nullptr);
    return internal::FromJS<SharedArrayBuffer>(impl, &value.toObject());
  }
  Local<SharedArrayBuffer> copy = New(isolate, byte_length);
  if (byte_length)
    std::memcpy(internal::ArrayBufferData(internal::ObjectOf(copy)), data, byte_length);
  if (mode == ArrayBufferCreationMode::kInternalized) impl->allocator->Free(data, byte_length);
  return copy;
}

bool SharedArrayBuffer::IsExternal() const {
  void* data = internal::ArrayBufferData(internal::SelfObject(this));
  std::lock_guard<std::mutex> lock(internal::SharedMutex());
  return internal::SharedEntries().count(data) != 0;
}

SharedArrayBuffer::Contents SharedArrayBuffer::GetContents() {
  JSObject* obj = internal::SelfObject(this);
  Contents c;
  c.data_ = internal::ArrayBufferData(obj);
  c.byte_length_ = JS::GetSharedArrayBufferByteLength(obj);
  c.allocation_base_ = c.data_;
  c.allocation_length_ = c.byte_length_;
  c.deleter_ = internal::ReleaseShared;
  return c;
}

// The caller's reference lasts until it calls the contents' deleter.
SharedArrayBuffer::Contents SharedArrayBuffer::Externalize() {
  Contents c = GetContents();
  internal::IsolateImpl* impl = internal::CurrentIsolate();
  JSContext* cx = impl->cx;
  internal::AnyRealmScope realm(impl);
  std::lock_guard<std::mutex> lock(internal::SharedMutex());
  internal::SharedEntry& entry = internal::SharedEntries()[c.data_];
  if (!entry.clone) {
    entry.clone = std::make_unique<JSAutoStructuredCloneBuffer>(
        JS::StructuredCloneScope::SameProcess, nullptr, nullptr);
    JS::RootedValue self(cx, JS::ObjectValue(*internal::SelfObject(this)));
    if (!entry.clone->write(cx, self, JS::UndefinedHandleValue, internal::SharedPolicy()))
      internal::FatalError("v8::SharedArrayBuffer::Externalize", "cannot share the buffer");
  }
  entry.references++;
  return c;
}

}  // namespace v8
