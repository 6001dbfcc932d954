// The native Buffer interface: Buffers made, copied or wrapped from native code (see
// buffer.h). The "buffer" binding behind lib/buffer.js is buffer_binding.cc.
#include "buffer/buffer.h"

#include <cstdlib>
#include <cstring>

#include "buffer/string_bytes.h"
#include "core/env-inl.h"
#include "core/internals.h"
#include "core/util.h"
#include "errors/errors.h"
#include "zelk-engine-memory.h"

namespace zelk {

using v8::ArrayBuffer;
using v8::ArrayBufferCreationMode;
using v8::ArrayBufferView;
using v8::EscapableHandleScope;
using v8::HandleScope;
using v8::Isolate;
using v8::Local;
using v8::Maybe;
using v8::MaybeLocal;
using v8::Object;
using v8::Persistent;
using v8::String;
using v8::Uint32Array;
using v8::Uint8Array;
using v8::Value;
using v8::WeakCallbackInfo;

namespace Buffer {

namespace {

// Keeps caller-owned memory alive until its ArrayBuffer is collected, or until the
// Environment is torn down: the engine runs no weak callbacks when the isolate goes, so the
// memory is handed back then, its ArrayBuffer detached first.
class CallbackInfo {
 public:
  static CallbackInfo* New(Environment* env, Local<ArrayBuffer> object, FreeCallback callback,
                           char* data, void* hint) {
    return new CallbackInfo(env, object, callback, data, hint);
  }

 private:
  static constexpr uint16_t kWrapperClassId = 0xB0E4;

  CallbackInfo(Environment* env, Local<ArrayBuffer> object, FreeCallback callback, char* data,
               void* hint)
      : env_(env),
        persistent_(env->isolate(), object),
        callback_(callback),
        data_(data),
        hint_(hint) {
    ArrayBuffer::Contents obj_c = object->GetContents();
    CHECK_EQ(data_, static_cast<char*>(obj_c.Data()));
    if (object->ByteLength() != 0) CHECK_NOT_NULL(data_);
    persistent_.SetWeak(this, WeakCallback, v8::WeakCallbackType::kParameter);
    persistent_.SetWrapperClassId(kWrapperClassId);
    env->isolate()->AdjustAmountOfExternalAllocatedMemory(sizeof(*this));
    env->AddCleanupHook(CleanupHook, this);
  }
  CallbackInfo(const CallbackInfo&) = delete;
  CallbackInfo& operator=(const CallbackInfo&) = delete;

  static void WeakCallback(const WeakCallbackInfo<CallbackInfo>& data) {
    CallbackInfo* self = data.GetParameter();
    self->env_->RemoveCleanupHook(CleanupHook, self);
    self->Release();
  }

  static void CleanupHook(void* arg) {
    CallbackInfo* self = static_cast<CallbackInfo*>(arg);
    {
      HandleScope scope(self->env_->isolate());
      Local<ArrayBuffer> ab = self->persistent_.Get(self->env_->isolate());
      if (!ab.IsEmpty() && ab->IsNeuterable()) ab->Neuter();
    }
    self->Release();
  }

  void Release() {
    callback_(data_, hint_);
    env_->isolate()->AdjustAmountOfExternalAllocatedMemory(-static_cast<int64_t>(sizeof(*this)));
    persistent_.Reset();
    delete this;
  }

  Environment* const env_;
  Persistent<ArrayBuffer> persistent_;
  FreeCallback const callback_;
  char* const data_;
  void* const hint_;
};

// A Uint8Array over the whole ArrayBuffer, with the script Buffer prototype.
MaybeLocal<Uint8Array> MakeBuffer(Environment* env, Local<ArrayBuffer> ab, size_t length) {
  Local<Uint8Array> ui = Uint8Array::New(ab, 0, length);
  Local<Object> proto = env->buffer_prototype_object();
  if (!proto.IsEmpty()) {
    Maybe<bool> mb = ui->SetPrototype(env->context(), proto);
    if (mb.IsNothing()) return MaybeLocal<Uint8Array>();
  }
  return ui;
}

char* AllocateBytes(size_t length, bool zero_fill) {
  if (length == 0) return nullptr;
  return zero_fill ? UncheckedCalloc<char>(length) : UncheckedMalloc<char>(length);
}

// Text of up to this many UTF-16 units is written as UTF-8 without being measured first (into
// room for three bytes a unit); longer text is measured, so that no more room is taken than
// its bytes.
constexpr size_t kUnmeasuredUtf8Units = 8 << 20;

// The UTF-8 of `units` UTF-16 units written into room for three bytes a unit (the most one
// takes), which is then cut to what was written: one pass over the text, where measuring it
// first takes two. Every byte kept is written, so the room is never cleared. Null when the
// room cannot be had.
char* WriteUtf8Unmeasured(Isolate* isolate, Local<String> string, size_t units, size_t* written) {
  char* data = UncheckedMalloc<char>(3 * units);
  if (data == nullptr) return nullptr;
  *written = StringBytes::Write(isolate, data, 3 * units, string, UTF8);
  return Realloc(data, *written);
}

}  // namespace

bool HasInstance(Local<Value> val) {
  return val->IsArrayBufferView();
}

bool HasInstance(Local<Object> obj) {
  return obj->IsArrayBufferView();
}

char* Data(Local<Value> val) {
  CHECK(val->IsArrayBufferView());
  Local<ArrayBufferView> ui = val.As<ArrayBufferView>();
  char* base = static_cast<char*>(ui->Buffer()->Data());
  return base == nullptr ? nullptr : base + ui->ByteOffset();
}

char* Data(Local<Object> obj) {
  CHECK(obj->IsArrayBufferView());
  return Data(obj.As<Value>());
}

size_t Length(Local<Value> val) {
  CHECK(val->IsArrayBufferView());
  return val.As<ArrayBufferView>()->ByteLength();
}

size_t Length(Local<Object> obj) {
  CHECK(obj->IsArrayBufferView());
  return obj.As<ArrayBufferView>()->ByteLength();
}

static Environment* EnvironmentOf(Isolate* isolate) {
  Environment* env = Environment::GetCurrent(isolate);
  CHECK_NOT_NULL(env);
  return env;
}

MaybeLocal<Object> New(Isolate* isolate, Local<String> string, enum encoding enc) {
  EscapableHandleScope scope(isolate);
  // ASCII text in a one-byte string is its own UTF-8: one pass copies and checks it, without
  // measuring its UTF-8 first.
  const size_t units = static_cast<size_t>(string->Length());
  if (enc == UTF8 && units > 0 && string->IsOneByte()) {
    char* data = AllocateBytes(units, false);
    if (data == nullptr) return Local<Object>();
    if (StringBytes::WriteAscii(isolate, data, string)) {
      Local<Object> buf;
      if (New(isolate, data, units).ToLocal(&buf)) return scope.Escape(buf);
      return Local<Object>();  // The block already belongs to the ArrayBuffer.
    }
    free(data);
  } else if (enc == UTF8 && units > 0 && units <= kUnmeasuredUtf8Units) {
    size_t written = 0;
    if (char* data = WriteUtf8Unmeasured(isolate, string, units, &written)) {
      Local<Object> buf;
      if (New(isolate, data, written).ToLocal(&buf)) return scope.Escape(buf);
      return Local<Object>();  // The block already belongs to the ArrayBuffer.
    }
  }
  size_t length;
  if (!StringBytes::Size(isolate, string, enc).To(&length)) return Local<Object>();
  size_t actual = 0;
  char* data = nullptr;
  if (length > 0) {
    data = AllocateBytes(length, zero_fill_all_buffers);
    if (data == nullptr) return Local<Object>();
    // UTF-8 of one byte per code unit is ASCII text: its bytes are the units themselves.
    const bool ascii = enc == UTF8 && length == units;
    actual = StringBytes::Write(isolate, data, length, string, ascii ? LATIN1 : enc);
    CHECK(actual <= length);
    if (actual == 0) {
      free(data);
      data = nullptr;
    } else if (actual < length) {
      data = Realloc(data, actual);
    }
  }
  Local<Object> buf;
  if (New(isolate, data, actual).ToLocal(&buf)) return scope.Escape(buf);
  return Local<Object>();  // The block already belongs to the ArrayBuffer.
}

MaybeLocal<Object> New(Isolate* isolate, size_t length) {
  EscapableHandleScope handle_scope(isolate);
  Local<Object> obj;
  if (Buffer::New(EnvironmentOf(isolate), length).ToLocal(&obj)) return handle_scope.Escape(obj);
  return Local<Object>();
}

MaybeLocal<Object> New(Environment* env, size_t length) {
  EscapableHandleScope scope(env->isolate());
  if (length > kMaxLength) return Local<Object>();
  char* data = AllocateBytes(length, zero_fill_all_buffers);
  if (length > 0 && data == nullptr) return Local<Object>();
  Local<ArrayBuffer> ab =
      ArrayBuffer::New(env->isolate(), data, length, ArrayBufferCreationMode::kInternalized);
  Local<Uint8Array> ui;
  if (MakeBuffer(env, ab, length).ToLocal(&ui)) return scope.Escape(ui);
  return Local<Object>();
}

MaybeLocal<Object> Copy(Isolate* isolate, const char* data, size_t length) {
  EscapableHandleScope handle_scope(isolate);
  Local<Object> obj;
  if (Buffer::Copy(EnvironmentOf(isolate), data, length).ToLocal(&obj)) {
    return handle_scope.Escape(obj);
  }
  return Local<Object>();
}

MaybeLocal<Object> Copy(Environment* env, const char* data, size_t length) {
  EscapableHandleScope scope(env->isolate());
  if (length > kMaxLength) return Local<Object>();
  char* new_data = nullptr;
  if (length > 0) {
    CHECK_NOT_NULL(data);
    new_data = UncheckedMalloc<char>(length);
    if (new_data == nullptr) return Local<Object>();
    memcpy(new_data, data, length);
  }
  Local<ArrayBuffer> ab =
      ArrayBuffer::New(env->isolate(), new_data, length, ArrayBufferCreationMode::kInternalized);
  Local<Uint8Array> ui;
  if (MakeBuffer(env, ab, length).ToLocal(&ui)) return scope.Escape(ui);
  return Local<Object>();
}

MaybeLocal<Object> CopyShortLived(Environment* env, const char* data, size_t length) {
  Isolate* isolate = env->isolate();
  EscapableHandleScope scope(isolate);
  Local<Object> proto = env->buffer_prototype_object();
  if (length <= v8::zelk_ext::MaxInlineViewBytes() || proto.IsEmpty()) {
    Local<Uint8Array> view;
    if (!v8::zelk_ext::NewUint8ArrayCopy(isolate, proto, data, length).ToLocal(&view)) {
      return MaybeLocal<Object>();
    }
    return scope.Escape(view);
  }
  if (env->buffer_to_fill_function().IsEmpty()) return Copy(env, data, length);
  Local<Uint8Array> made;
  if (!NewShortLivedToFill(env, length).ToLocal(&made)) return MaybeLocal<Object>();
  CHECK_EQ(v8::zelk_ext::CopyIntoView(made, data, length), length);
  return scope.Escape(made);
}

MaybeLocal<Uint8Array> NewShortLivedToFill(Environment* env, size_t length) {
  Isolate* isolate = env->isolate();
  EscapableHandleScope scope(isolate);
  // Longer views whose bytes have no ArrayBuffer only come from script.
  Local<v8::Function> make = env->buffer_to_fill_function();
  if (make.IsEmpty()) return MaybeLocal<Uint8Array>();
  Local<Value> argv[] = {v8::Number::New(isolate, static_cast<double>(length))};
  Local<Value> made;
  if (!make->Call(env->context(), v8::Undefined(isolate), 1, argv).ToLocal(&made)) {
    return MaybeLocal<Uint8Array>();
  }
  CHECK(made->IsUint8Array());
  CHECK_EQ(made.As<Uint8Array>()->ByteLength(), length);
  return scope.Escape(made.As<Uint8Array>());
}

MaybeLocal<Object> New(Isolate* isolate, char* data, size_t length, FreeCallback callback,
                       void* hint) {
  EscapableHandleScope handle_scope(isolate);
  Local<Object> obj;
  if (Buffer::New(EnvironmentOf(isolate), data, length, callback, hint).ToLocal(&obj)) {
    return handle_scope.Escape(obj);
  }
  return Local<Object>();
}

MaybeLocal<Object> New(Environment* env, char* data, size_t length, FreeCallback callback,
                       void* hint) {
  EscapableHandleScope scope(env->isolate());
  if (length > kMaxLength) return Local<Object>();
  Local<ArrayBuffer> ab = ArrayBuffer::New(env->isolate(), data, length);
  if (data == nullptr) ab->Neuter();
  Local<Uint8Array> ui;
  if (!MakeBuffer(env, ab, length).ToLocal(&ui)) return Local<Object>();
  CallbackInfo::New(env, ab, callback, data, hint);
  return scope.Escape(ui);
}

MaybeLocal<Object> New(Isolate* isolate, char* data, size_t length) {
  EscapableHandleScope handle_scope(isolate);
  Local<Object> obj;
  if (Buffer::New(EnvironmentOf(isolate), data, length).ToLocal(&obj)) {
    return handle_scope.Escape(obj);
  }
  return Local<Object>();
}

MaybeLocal<Object> New(Environment* env, char* data, size_t length) {
  EscapableHandleScope scope(env->isolate());
  if (length > 0) {
    CHECK_NOT_NULL(data);
    CHECK(length <= kMaxLength);
  }
  Local<ArrayBuffer> ab =
      ArrayBuffer::New(env->isolate(), data, length, ArrayBufferCreationMode::kInternalized);
  Local<Uint8Array> ui;
  if (MakeBuffer(env, ab, length).ToLocal(&ui)) return scope.Escape(ui);
  return Local<Object>();
}

}  // namespace Buffer
}  // namespace zelk
