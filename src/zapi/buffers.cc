// Buffers, ArrayBuffers, typed arrays and DataViews. Data pointers come from the view's buffer
// plus its offset, which the engine layer keeps stable while the buffer lives.
#include <cstdio>
#include <memory>

#include "buffer/buffer.h"
#include "core/env-inl.h"
#include "zapi/reference.h"

using v8::ArrayBuffer;
using v8::ArrayBufferView;
using v8::Context;
using v8::DataView;
using v8::Isolate;
using v8::Local;
using v8::Object;
using v8::TypedArray;
using v8::Value;
using zelk::zapi::Clear;
using zelk::zapi::JsValue;
using zelk::zapi::Record;
using zelk::zapi::V8Value;

namespace {

// The finalizer of an external Buffer, queued for the loop once the buffer's memory is let go.
class BufferFinalizer : public zelk::zapi::DeferredFinalizer {
 public:
  // Built before the buffer exists, so the data pointer is filled in only on release. The object
  // is freed by OnRelease when there is no callback, otherwise by RunFinalizer.
  BufferFinalizer(zapi_env env, zapi_finalize cb, void* hint) : _env(env), cb_(cb), hint_(hint) {}

  // The buffer machinery's free callback; it runs at a safe point and only queues.
  static void OnRelease(char* data, void* hint) {
    BufferFinalizer* finalizer = static_cast<BufferFinalizer*>(hint);
    // With no addon callback there is nothing to queue, and this is the last place that knows the
    // object.
    if (finalizer->cb_ == nullptr) {
      delete finalizer;
      return;
    }
    // Stored before queueing, because RunFinalizer passes it to the callback.
    finalizer->data_ = data;
    finalizer->_env->EnqueueFinalizer(finalizer);
  }

  void RunFinalizer() override {
    // Takes ownership first, so the object is freed on return, after the callback and any error
    // report have finished.
    std::unique_ptr<BufferFinalizer> self(this);
    zapi_env env = _env;
    // As the buffer machinery always called these: the last error is left as it is.
    const zelk::zapi::ScopeCounts saved = zelk::zapi::SaveScopeCounts(env);
    cb_(env, data_, hint_);
    // The callback must close as many scopes as it opened; the counts saved before the call are
    // compared here.
    ZAPI_CHECK_SCOPE_COUNTS(env, saved, "finalizer->_env");
    // Taken out of the environment so that it does not surface in some later, unrelated call. The
    // finalizer runs from a queue, so the exception is reported as uncaught.
    Local<Value> exception = zelk::zapi::TakePendingException(env);
    if (!exception.IsEmpty()) zelk::zapi::ReportUncaught(env, exception);
  }

 private:
  zapi_env const _env;
  zapi_finalize const cb_;
  void* const hint_;
  char* data_ = nullptr;
};

// The first byte of a view through its buffer (the engine's stable path), or null.
void* ViewData(Local<ArrayBufferView> view) {
  // Asking for Buffer() matters: the engine may hold a small typed array's bytes inside its own
  // heap, where they can move, until the buffer is requested.
  char* base = static_cast<char*>(view->Buffer()->Data());
  // A null base stays null whatever the offset: with offset 8 the result is null, not address 8.
  return base == nullptr ? nullptr : base + view->ByteOffset();
}

// One row per element type, used in both directions: creation indexes the table by type, and
// zapi_get_typedarray_info searches it with the predicates.
struct TypedArrayKind {
  zapi_typedarray_type type;
  // Serves both as the unit of length and as the alignment required of the start offset.
  size_t element_size;
  const char* name;
  bool (Value::*is)() const;
  Local<TypedArray> (*make)(Local<ArrayBuffer> buffer, size_t offset, size_t length);
};

// Gives every element type's New the same signature, returning the base TypedArray handle, so that
// the pointers fit in one table column.
template <typename T>
Local<TypedArray> MakeView(Local<ArrayBuffer> buffer, size_t offset, size_t length) {
  return T::New(buffer, offset, length);
}

// In the order of zapi_typedarray_type.
const TypedArrayKind kTypedArrayKinds[] = {
    {zapi_int8_array, 1, "Int8Array", &Value::IsInt8Array, MakeView<v8::Int8Array>},
    {zapi_uint8_array, 1, "Uint8Array", &Value::IsUint8Array, MakeView<v8::Uint8Array>},
    {zapi_uint8_clamped_array, 1, "Uint8ClampedArray", &Value::IsUint8ClampedArray,
     MakeView<v8::Uint8ClampedArray>},
    {zapi_int16_array, 2, "Int16Array", &Value::IsInt16Array, MakeView<v8::Int16Array>},
    {zapi_uint16_array, 2, "Uint16Array", &Value::IsUint16Array, MakeView<v8::Uint16Array>},
    {zapi_int32_array, 4, "Int32Array", &Value::IsInt32Array, MakeView<v8::Int32Array>},
    {zapi_uint32_array, 4, "Uint32Array", &Value::IsUint32Array, MakeView<v8::Uint32Array>},
    {zapi_float32_array, 4, "Float32Array", &Value::IsFloat32Array, MakeView<v8::Float32Array>},
    {zapi_float64_array, 8, "Float64Array", &Value::IsFloat64Array, MakeView<v8::Float64Array>},
    {zapi_bigint64_array, 8, "BigInt64Array", &Value::IsBigInt64Array, MakeView<v8::BigInt64Array>},
    {zapi_biguint64_array, 8, "BigUint64Array", &Value::IsBigUint64Array,
     MakeView<v8::BigUint64Array>},
};

// Whether `count` units of `unit` bytes at `offset` fit in `capacity` bytes, computed so that
// no product or sum can wrap around.
bool FitsIn(size_t capacity, size_t offset, size_t count, size_t unit) {
  // The first test keeps the subtraction from going below zero; `unit` must not be zero. With
  // capacity 16, offset 8 and unit 4, the limit is 8 / 4 = 2, so a count of 2 fits and 3 does not.
  // Leftover bytes are rounded away: capacity 10 and offset 4 leave room for one such unit.
  return offset <= capacity && count <= (capacity - offset) / unit;
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------
// Buffers

zapi_status zapi_create_buffer(zapi_env env, size_t size, void** data, zapi_value* result) {
  ZAPI_FULL_FRAME(env);
  ZAPI_REQUIRE(env, result);
  Local<Object> buffer;
  ZAPI_FULL_TO_LOCAL(buffer, zelk::Buffer::New(env->isolate, size), zapi_generic_failure);
  // The pointer is optional and does not keep the buffer alive: the addon must hold the buffer
  // itself for as long as it uses the memory.
  if (data != nullptr) *data = ViewData(buffer.As<ArrayBufferView>());
  *result = JsValue(buffer);
  ZAPI_FULL_FRAME_END(env);
}

zapi_status zapi_create_external_buffer(zapi_env env, size_t length, void* data,
                                        zapi_finalize finalize_cb, void* finalize_hint,
                                        zapi_value* result) {
  ZAPI_FULL_FRAME(env);
  ZAPI_REQUIRE(env, result);
  // Made even when finalize_cb is null, because OnRelease receives it as its hint and dereferences
  // it.
  BufferFinalizer* finalizer = new BufferFinalizer(env, finalize_cb, finalize_hint);
  Local<Object> buffer;
  if (!zelk::Buffer::New(env->isolate, static_cast<char*>(data), length, BufferFinalizer::OnRelease,
                         finalizer)
           .ToLocal(&buffer)) {
    delete finalizer;
    return zapi_full_frame.Fail(zapi_generic_failure);
  }
  *result = JsValue(buffer);
  ZAPI_FULL_FRAME_END(env);
}

zapi_status zapi_create_buffer_copy(zapi_env env, size_t length, const void* data,
                                    void** result_data, zapi_value* result) {
  ZAPI_FULL_FRAME(env);
  ZAPI_REQUIRE(env, result);
  // A null source is accepted only for a length of zero, where there is nothing to read.
  ZAPI_EXPECT(env, length == 0 || data != nullptr, zapi_invalid_arg);
  Local<Object> buffer;
  ZAPI_FULL_TO_LOCAL(buffer,
                     zelk::Buffer::Copy(env->isolate, static_cast<const char*>(data), length),
                     zapi_generic_failure);
  if (result_data != nullptr) *result_data = ViewData(buffer.As<ArrayBufferView>());
  *result = JsValue(buffer);
  ZAPI_FULL_FRAME_END(env);
}

// Accepts every ArrayBuffer view, so a Float64Array or a DataView also counts as a buffer here, in
// line with what zapi_get_buffer_info takes.
zapi_status zapi_is_buffer(zapi_env env, zapi_value value, bool* result) {
  return zelk::zapi::TestValue(env, value, result, &Value::IsArrayBufferView);
}

zapi_status zapi_get_buffer_info(zapi_env env, zapi_value value, void** data, size_t* length) {
  ZAPI_LIGHT_FRAME(env);
  ZAPI_REQUIRE(env, value);
  Local<Value> v = V8Value(value);
  ZAPI_EXPECT(env, v->IsArrayBufferView(), zapi_invalid_arg);
  Local<ArrayBufferView> view = v.As<ArrayBufferView>();
  if (data != nullptr) *data = ViewData(view);
  // Counts bytes, not elements: a Float64Array of 3 elements reports 24.
  if (length != nullptr) *length = view->ByteLength();
  return Clear(env);
}

// ---------------------------------------------------------------------------
// ArrayBuffers

zapi_status zapi_is_arraybuffer(zapi_env env, zapi_value value, bool* result) {
  return zelk::zapi::TestValue(env, value, result, &Value::IsArrayBuffer);
}

zapi_status zapi_create_arraybuffer(zapi_env env, size_t byte_length, void** data,
                                    zapi_value* result) {
  ZAPI_FULL_FRAME(env);
  ZAPI_REQUIRE(env, result);
  // Allocated here, so that a size the system cannot give is a status and not the engine's
  // fatal error; the engine frees it with the allocator it uses for its own buffers.
  void* contents = nullptr;
  // A zero length skips the allocation and leaves contents null, so that null signals failure only
  // when memory was really asked for.
  if (byte_length > 0) {
    contents = zelk::UncheckedCalloc<char>(byte_length);
    ZAPI_EXPECT(env, contents != nullptr, zapi_generic_failure);
  }
  // Internalized mode passes ownership of contents to the engine, so this function must not free
  // it afterwards.
  Local<ArrayBuffer> buffer = ArrayBuffer::New(env->isolate, contents, byte_length,
                                               v8::ArrayBufferCreationMode::kInternalized);
  if (data != nullptr) *data = buffer->Data();
  *result = JsValue(buffer);
  ZAPI_FULL_FRAME_END(env);
}

zapi_status zapi_create_external_arraybuffer(zapi_env env, void* external_data, size_t byte_length,
                                             zapi_finalize finalize_cb, void* finalize_hint,
                                             zapi_value* result) {
  ZAPI_FULL_FRAME(env);
  ZAPI_REQUIRE(env, result);
  // Externalized mode leaves the memory with the caller: the engine does not free it, and it must
  // stay valid while the ArrayBuffer can be used.
  Local<ArrayBuffer> buffer = ArrayBuffer::New(env->isolate, external_data, byte_length,
                                               v8::ArrayBufferCreationMode::kExternalized);
  // Without a callback no reference is made, and the addon gets no notice that the buffer has been
  // collected.
  if (finalize_cb != nullptr) {
    zelk::zapi::Reference::New(env, buffer, 0, true, finalize_cb, external_data, finalize_hint);
  }
  *result = JsValue(buffer);
  ZAPI_FULL_FRAME_END(env);
}

zapi_status zapi_get_arraybuffer_info(zapi_env env, zapi_value arraybuffer, void** data,
                                      size_t* byte_length) {
  ZAPI_LIGHT_FRAME(env);
  ZAPI_REQUIRE(env, arraybuffer);
  Local<Value> v = V8Value(arraybuffer);
  // A SharedArrayBuffer is a different type to the engine and is refused here.
  ZAPI_EXPECT(env, v->IsArrayBuffer(), zapi_invalid_arg);
  Local<ArrayBuffer> buffer = v.As<ArrayBuffer>();
  if (data != nullptr) *data = buffer->Data();
  if (byte_length != nullptr) *byte_length = buffer->ByteLength();
  return Clear(env);
}

// ---------------------------------------------------------------------------
// Typed arrays and DataViews

zapi_status zapi_is_typedarray(zapi_env env, zapi_value value, bool* result) {
  return zelk::zapi::TestValue(env, value, result, &Value::IsTypedArray);
}

zapi_status zapi_create_typedarray(zapi_env env, zapi_typedarray_type type, size_t length,
                                   zapi_value arraybuffer, size_t byte_offset, zapi_value* result) {
  ZAPI_FULL_FRAME(env);
  ZAPI_REQUIRE(env, arraybuffer);
  ZAPI_REQUIRE(env, result);
  Local<Value> v = V8Value(arraybuffer);
  ZAPI_EXPECT(env, v->IsArrayBuffer(), zapi_invalid_arg);
  // The cast turns a negative value into a very large one, so one comparison covers both ends of
  // the range. It must come before the table lookup, and the table needs a row for each value up
  // to this last one.
  ZAPI_EXPECT(env, static_cast<unsigned>(type) <= zapi_biguint64_array, zapi_invalid_arg);
  const TypedArrayKind& kind = kTypedArrayKinds[type];
  Local<ArrayBuffer> buffer = v.As<ArrayBuffer>();

  // The engine requires an aligned start. A Float64Array at offset 12 is refused since 12 % 8 is
  // 4, while offset 16 passes; one-byte types may start anywhere.
  if (kind.element_size > 1 && byte_offset % kind.element_size != 0) {
    char message[64];
    // The longest text, for BigUint64Array, has 56 characters and fits with its terminator.
    snprintf(message, sizeof(message), "start offset of %s should be a multiple of %zu", kind.name,
             kind.element_size);
    zapi_throw_range_error(env, "ERR_ZAPI_INVALID_TYPEDARRAY_ALIGNMENT", message);
    // Recorded after the throw, so that this is the status left as the last error. The caller gets
    // zapi_generic_failure while a RangeError is also pending.
    return Record(env, zapi_generic_failure);
  }
  // The length is in elements and is scaled by the element size. In a 16-byte buffer at offset 8,
  // an Int32Array may have 2 elements; asking for 3 throws.
  if (!FitsIn(buffer->ByteLength(), byte_offset, length, kind.element_size)) {
    zapi_throw_range_error(env, "ERR_ZAPI_INVALID_TYPEDARRAY_LENGTH", "Invalid typed array length");
    return Record(env, zapi_generic_failure);
  }
  Local<TypedArray> view = kind.make(buffer, byte_offset, length);
  ZAPI_FULL_EXPECT(!view.IsEmpty(), zapi_generic_failure);
  *result = JsValue(view);
  ZAPI_FULL_FRAME_END(env);
}

zapi_status zapi_get_typedarray_info(zapi_env env, zapi_value typedarray,
                                     zapi_typedarray_type* type, size_t* length, void** data,
                                     zapi_value* arraybuffer, size_t* byte_offset) {
  ZAPI_LIGHT_FRAME(env);
  ZAPI_REQUIRE(env, typedarray);
  Local<Value> v = V8Value(typedarray);
  ZAPI_EXPECT(env, v->IsTypedArray(), zapi_invalid_arg);
  Local<TypedArray> array = v.As<TypedArray>();
  if (type != nullptr) {
    // Searches the table for the row whose predicate accepts the value. If no row matched, *type
    // would keep whatever the caller had in it.
    for (const TypedArrayKind& kind : kTypedArrayKinds) {
      if (((*v)->*(kind.is))()) {
        *type = kind.type;
        break;
      }
    }
  }
  // In elements, unlike the byte counts given for buffers and DataViews.
  if (length != nullptr) *length = array->Length();
  // Already includes the view's byte offset, so the caller must not add byte_offset to it again.
  if (data != nullptr) *data = ViewData(array);
  if (arraybuffer != nullptr) *arraybuffer = JsValue(array->Buffer());
  if (byte_offset != nullptr) *byte_offset = array->ByteOffset();
  return Clear(env);
}

zapi_status zapi_create_dataview(zapi_env env, size_t byte_length, zapi_value arraybuffer,
                                 size_t byte_offset, zapi_value* result) {
  ZAPI_FULL_FRAME(env);
  ZAPI_REQUIRE(env, arraybuffer);
  ZAPI_REQUIRE(env, result);
  Local<Value> v = V8Value(arraybuffer);
  ZAPI_EXPECT(env, v->IsArrayBuffer(), zapi_invalid_arg);
  Local<ArrayBuffer> buffer = v.As<ArrayBuffer>();
  // A unit of 1 makes this a plain byte check, and a DataView needs no alignment. In an 8-byte
  // buffer at offset 4, a length of 4 fits and 5 throws.
  if (!FitsIn(buffer->ByteLength(), byte_offset, byte_length, 1)) {
    zapi_throw_range_error(env, "ERR_ZAPI_INVALID_DATAVIEW_ARGS",
                           "byte_offset + byte_length should be less than or equal to the size "
                           "in bytes of the array passed in");
    // Unlike the typed array range errors, this one tells the caller through the status itself
    // that an exception is pending.
    return Record(env, zapi_pending_exception);
  }
  Local<DataView> view = DataView::New(buffer, byte_offset, byte_length);
  ZAPI_FULL_EXPECT(!view.IsEmpty(), zapi_generic_failure);
  *result = JsValue(view);
  ZAPI_FULL_FRAME_END(env);
}

zapi_status zapi_is_dataview(zapi_env env, zapi_value value, bool* result) {
  return zelk::zapi::TestValue(env, value, result, &Value::IsDataView);
}

zapi_status zapi_get_dataview_info(zapi_env env, zapi_value dataview, size_t* bytelength,
                                   void** data, zapi_value* arraybuffer, size_t* byte_offset) {
  ZAPI_LIGHT_FRAME(env);
  ZAPI_REQUIRE(env, dataview);
  Local<Value> v = V8Value(dataview);
  ZAPI_EXPECT(env, v->IsDataView(), zapi_invalid_arg);
  Local<DataView> view = v.As<DataView>();
  // Each output is optional, and a null pointer skips it. Here the length is in bytes, as a
  // DataView has no element type.
  if (bytelength != nullptr) *bytelength = view->ByteLength();
  // Points at the view's first byte, not at the start of the underlying buffer.
  if (data != nullptr) *data = ViewData(view);
  if (arraybuffer != nullptr) *arraybuffer = JsValue(view->Buffer());
  if (byte_offset != nullptr) *byte_offset = view->ByteOffset();
  return Clear(env);
}

}  // extern "C"
