// ArrayBuffers: the allocator, buffers over runtime memory, contents, externalising and
// detaching.
//
// Data pointers native code takes stay valid while it holds the buffer (across calls into
// script, libuv writes and thread-pool work). Buffers the runtime makes get malloc'd (or
// allocator) memory that never moves. Script-made buffers keep small contents inline in the
// buffer object, which only a compacting GC would move: the layer turns compaction off for every
// isolate (InitializeTemplates) rather than copying contents out, so pointers into any
// ArrayBuffer are stable. Views are handled in typed_arrays.cc. Compaction only returns
// fragmented arenas to the system; no collection is slower without it.
#include <js/ArrayBuffer.h>
#include <js/StructuredClone.h>

#include <cstdlib>
#include <mutex>

#include "array_buffer_internal.h"
#include "zelk-engine-memory.h"

namespace v8 {
namespace internal {

namespace {

// Memory the layer handed to the engine, by data pointer. The engine calls the free function
// when the buffer dies or is detached, possibly on a helper thread: hence the lock.
struct BackingStore {
  ArrayBuffer::Allocator* allocator;  // null: the embedder's memory, never freed here
  size_t length;
  bool externalized;
  // The isolate whose external memory counts these bytes while the engine owns them (as V8
  // counts array buffers), so that a fast run of large buffers brings on full collections.
  IsolateImpl* counted_in = nullptr;
};

void Uncount(BackingStore* store) {
  if (store->counted_in == nullptr) return;
  store->counted_in->external_memory -= static_cast<int64_t>(store->length);
  store->counted_in = nullptr;
}

std::mutex& StoreMutex() {
  static std::mutex m;
  return m;
}

std::unordered_map<void*, BackingStore*>& Stores() {
  static auto* stores = new std::unordered_map<void*, BackingStore*>();
  return *stores;
}

void ReleaseStore(void* contents, void* user_data) {
  auto* store = static_cast<BackingStore*>(user_data);
  bool free_it;
  {
    std::lock_guard<std::mutex> lock(StoreMutex());
    Stores().erase(contents);
    free_it = store->allocator && !store->externalized;
  }
  Uncount(store);
  if (free_it) store->allocator->Free(contents, store->length);
  delete store;
}

// Runs `fn` on the store of a buffer's data under the lock; false when the engine owns the data.
template <class F>
bool WithStore(void* data, F fn) {
  std::lock_guard<std::mutex> lock(StoreMutex());
  auto it = Stores().find(data);
  if (it == Stores().end()) return false;
  fn(it->second);
  return true;
}

void FreeWithAllocator(void* data, size_t length, void* allocator) {
  static_cast<ArrayBuffer::Allocator*>(allocator)->Free(data, length);
}

void FreeWithEngine(void* data, size_t, void*) {
  js_free(data);
}

class DefaultAllocator : public ArrayBuffer::Allocator {
 public:
  void* Allocate(size_t length) override { return calloc(length ? length : 1, 1); }
  void* AllocateUninitialized(size_t length) override { return malloc(length ? length : 1); }
  void Free(void* data, size_t) override { free(data); }
};

JSObject* SelfObject(const ArrayBuffer* self) {
  return ObjectOf(static_cast<const void*>(self));
}

}  // namespace

void* ArrayBufferData(JSObject* buffer) {
  JS::AutoCheckCannotGC nogc;
  bool shared;
  if (JS::IsSharedArrayBufferObject(buffer))
    return JS::GetSharedArrayBufferData(buffer, &shared, nogc);
  return JS::GetArrayBufferData(buffer, &shared, nogc);
}

JSObject* NewBufferOver(IsolateImpl* isolate, void* data, size_t length,
                        ArrayBuffer::Allocator* allocator) {
  if (!data) return JS::NewArrayBuffer(isolate->cx, 0);
  // malloc'd memory the engine may own as its own: it frees and counts it.
  if (allocator != nullptr && allocator == isolate->allocator && isolate->allocator_uses_malloc)
    return JS::NewArrayBufferWithContents(isolate->cx, length, data);
  auto* store = new BackingStore{allocator, length, allocator == nullptr};
  // Counted before the buffer exists: the collection this may start cannot miss it.
  if (allocator != nullptr) {
    ToApi(isolate)->AdjustAmountOfExternalAllocatedMemory(static_cast<int64_t>(length));
    store->counted_in = isolate;
  }
  {
    std::lock_guard<std::mutex> lock(StoreMutex());
    Stores()[data] = store;
  }
  JSObject* obj = JS::NewExternalArrayBuffer(isolate->cx, length, data, ReleaseStore, store);
  if (!obj) {
    {
      std::lock_guard<std::mutex> lock(StoreMutex());
      Stores().erase(data);
    }
    Uncount(store);
    delete store;
  }
  return obj;
}

}  // namespace internal

using internal::Impl;

namespace zelk_ext {

void SetAllocatorUsesMalloc(Isolate* isolate) {
  Impl(isolate)->allocator_uses_malloc = true;
}

}  // namespace zelk_ext

ArrayBuffer::Allocator* ArrayBuffer::Allocator::NewDefaultAllocator() {
  return new internal::DefaultAllocator();
}

size_t ArrayBuffer::ByteLength() const {
  return JS::GetArrayBufferByteLength(internal::SelfObject(this));
}

Local<ArrayBuffer> ArrayBuffer::New(Isolate* isolate, size_t byte_length) {
  internal::IsolateImpl* impl = Impl(isolate);
  void* data = impl->allocator->Allocate(byte_length);
  if (!data && byte_length)
    internal::FatalError("v8::ArrayBuffer::New", "Array buffer allocation failed");
  internal::AnyRealmScope realm(impl);
  JSObject* obj = internal::NewBufferOver(impl, data, byte_length, impl->allocator);
  if (!obj) {
    impl->allocator->Free(data, byte_length);
    internal::FatalError("v8::ArrayBuffer::New", "Array buffer allocation failed");
  }
  return internal::FromJS<ArrayBuffer>(impl, obj);
}

Local<ArrayBuffer> ArrayBuffer::New(Isolate* isolate, void* data, size_t byte_length,
                                    ArrayBufferCreationMode mode) {
  internal::IsolateImpl* impl = Impl(isolate);
  internal::AnyRealmScope realm(impl);
  ArrayBuffer::Allocator* owner =
      mode == ArrayBufferCreationMode::kInternalized ? impl->allocator : nullptr;
  JSObject* obj = internal::NewBufferOver(impl, data, byte_length, owner);
  if (!obj) internal::FatalError("v8::ArrayBuffer::New", "Array buffer allocation failed");
  return internal::FromJS<ArrayBuffer>(impl, obj);
}

bool ArrayBuffer::IsExternal() const {
  bool external = false;
  internal::WithStore(internal::ArrayBufferData(internal::SelfObject(this)),
                      [&](internal::BackingStore* store) { external = store->externalized; });
  return external;
}

bool ArrayBuffer::IsNeuterable() const {
  return true;
}

void ArrayBuffer::Neuter() {
  internal::IsolateImpl* impl = internal::CurrentIsolate();
  JS::RootedObject obj(impl->cx, internal::SelfObject(this));
  if (JS::IsDetachedArrayBufferObject(obj)) return;
  internal::AnyRealmScope realm(impl);
  if (!JS::DetachArrayBuffer(impl->cx, obj)) JS_ClearPendingException(impl->cx);
}

void* ArrayBuffer::Data() const {
  return internal::ArrayBufferData(internal::SelfObject(this));
}

ArrayBuffer::Contents ArrayBuffer::GetContents() {
  JSObject* obj = internal::SelfObject(this);
  Contents c;
  c.data_ = internal::ArrayBufferData(obj);
  c.byte_length_ = JS::GetArrayBufferByteLength(obj);
  c.allocation_base_ = c.data_;
  c.allocation_length_ = c.byte_length_;
  c.deleter_ = internal::FreeWithEngine;
  internal::WithStore(c.data_, [&](internal::BackingStore* store) {
    if (!store->allocator) return;
    c.deleter_ = internal::FreeWithAllocator;
    c.deleter_data_ = store->allocator;
  });
  return c;
}

// Memory the layer handed to the engine just changes hands. Memory the engine allocated itself
// cannot be disowned in place: it is taken out of the buffer, which is detached (as when it is
// transferred; runtimes neuter after externalising anyway).
ArrayBuffer::Contents ArrayBuffer::Externalize() {
  Contents c = GetContents();
  bool ours = internal::WithStore(c.data_, [](internal::BackingStore* store) {
    store->externalized = true;
    internal::Uncount(store);  // The embedder's memory from now on.
  });
  if (ours) return c;
  internal::IsolateImpl* impl = internal::CurrentIsolate();
  internal::AnyRealmScope realm(impl);
  JS::RootedObject obj(impl->cx, internal::SelfObject(this));
  void* data = JS::StealArrayBufferContents(impl->cx, obj);
  if (!data) {
    JS_ClearPendingException(impl->cx);
    return Contents();
  }
  c.data_ = data;
  c.allocation_base_ = data;
  return c;
}

}  // namespace v8
