// Conversions of script values into native text and bytes.
#include "core/util.h"

#include "core/internals.h"
#include "errors/errors.h"

namespace zelk {

using v8::ArrayBufferView;
using v8::Isolate;
using v8::Local;
using v8::String;
using v8::Value;

namespace {

// Upper bound of the UTF-8 bytes of a string: 3 per UTF-16 unit.
size_t Utf8StorageSize(Local<String> string) {
  // A surrogate pair needs 4 bytes for its 2 units, well within the 6 reserved. Widening before
  // the multiplication keeps the product out of int arithmetic.
  return 3 * static_cast<size_t>(string->Length());
}

template <typename T>
void MakeUtf8String(Isolate* isolate, Local<Value> value, T* target) {
  Local<String> string;
  // Converting an object can run script and throw. The target then stays as constructed: empty and
  // zero-terminated.
  if (!value->ToString(isolate->GetCurrentContext()).ToLocal(&string)) return;

  const size_t storage = Utf8StorageSize(string) + 1;
  target->AllocateSufficientStorage(storage);
  // The engine writes no terminator; SetLengthAndZeroTerminate adds it in the extra element. For
  // "é" the storage is 3 + 1 = 4, WriteUtf8 returns 2 and the zero goes to index 2.
  const int flags = String::NO_NULL_TERMINATION | String::REPLACE_INVALID_UTF8;
  const int length =
      string->WriteUtf8(isolate, target->out(), static_cast<int>(storage), nullptr, flags);
  target->SetLengthAndZeroTerminate(length);
}

}  // namespace

Utf8Value::Utf8Value(Isolate* isolate, Local<Value> value) {
  if (value.IsEmpty()) return;
  MakeUtf8String(isolate, value, this);
}

TwoByteValue::TwoByteValue(Isolate* isolate, Local<Value> value) {
  if (value.IsEmpty()) return;

  Local<String> string;
  if (!value->ToString(isolate->GetCurrentContext()).ToLocal(&string)) return;

  // The units are copied one for one, so the length plus a terminator is exact.
  const size_t storage = static_cast<size_t>(string->Length()) + 1;
  AllocateSufficientStorage(storage);
  const int flags = String::NO_NULL_TERMINATION;
  const int length = string->Write(isolate, out(), 0, static_cast<int>(storage), flags);
  SetLengthAndZeroTerminate(length);
}

BufferValue::BufferValue(Isolate* isolate, Local<Value> value) {
  if (value.IsEmpty()) {
    // Invalidating, unlike leaving the buffer empty, lets callers tell "no value" from an empty
    // string or view: the data pointer is null.
    Invalidate();
    return;
  }

  if (value->IsString()) {
    MakeUtf8String(isolate, value, this);
  } else if (value->IsArrayBufferView()) {
    Local<ArrayBufferView> view = value.As<ArrayBufferView>();
    const size_t len = view->ByteLength();
    AllocateSufficientStorage(len + 1);
    view->CopyContents(out(), len);
    SetLengthAndZeroTerminate(len);
  } else {
    Invalidate();
  }
}

void LowMemoryNotification() {
  // The allocation helpers can run before the engine is up, or on a thread that has entered no
  // isolate; both cases do nothing.
  if (!v8_initialized) return;
  Isolate* isolate = Isolate::GetCurrent();
  if (isolate != nullptr) isolate->LowMemoryNotification();
}

void ThrowErrStringTooLong(Isolate* isolate) {
  char message[128];
  snprintf(message, sizeof(message), "Cannot create a string longer than 0x%x characters",
           String::kMaxLength);
  isolate->ThrowException(ERR_STRING_TOO_LONG(isolate, message));
}

}  // namespace zelk
