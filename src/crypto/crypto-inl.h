// Inline helpers of crypto.h that need the Environment and Buffer declarations.
#ifndef SRC_CRYPTO_CRYPTO_INL_H_
#define SRC_CRYPTO_CRYPTO_INL_H_

#include "buffer/buffer.h"
#include "core/env-inl.h"
#include "crypto/crypto.h"

namespace zelk {
namespace crypto {

// Moves bytes between script and OpenSSL: script values become a pointer and length, and OpenSSL
// results become Buffers. A decoded string stays in the InputBytes' own decoder, so that object
// must outlive every use of data(). BignumToBuffer allocates its block and passes ownership on
// through BufferFromMalloced.
bool InputBytes::Read(Environment* env, v8::Local<v8::Value> value, v8::Local<v8::Value> encoding) {
  if (value->IsString()) {
    if (!decoder_.Decode(env, value.As<v8::String>(), encoding, UTF8)) return false;
    data_ = decoder_.out();
    length_ = decoder_.size();
  } else if (value->IsArrayBufferView()) {
    data_ = Buffer::Data(value);
    length_ = Buffer::Length(value);
  }
  // OpenSSL reads a null input as a request of its own (CCM's length declaration).
  if (data_ == nullptr) data_ = "";
  return true;
}

v8::MaybeLocal<v8::Object> BufferFromMalloced(Environment* env, char* data, size_t length) {
  // malloc(0) may return null or a unique pointer, and free accepts both.
  if (length == 0) {
    free(data);
    return Buffer::New(env, 0);
  }
  return Buffer::New(env, data, length);
}

void InstallClass(Environment* env, v8::Local<v8::Object> target, const char* name,
                  v8::Local<v8::FunctionTemplate> t) {
  v8::Local<v8::String> class_name = Utf8Internalized(env->isolate(), name);
  t->SetClassName(class_name);
  // A failure in either step aborts the process instead of leaving an exception pending.
  target->Set(env->context(), class_name, t->GetFunction(env->context()).ToLocalChecked()).Check();
}

v8::MaybeLocal<v8::Object> BignumToBuffer(Environment* env, const BIGNUM* number) {
  // For 256 this is 2 and the bytes are 01 00; for zero it is 0, BN_bn2bin writes nothing and the
  // check still holds.
  const int length = BN_num_bytes(number);
  char* data = Malloc<char>(length);
  CHECK_EQ(BN_bn2bin(number, reinterpret_cast<unsigned char*>(data)), length);
  return BufferFromMalloced(env, data, length);
}

}  // namespace crypto
}  // namespace zelk

#endif  // SRC_CRYPTO_CRYPTO_INL_H_
