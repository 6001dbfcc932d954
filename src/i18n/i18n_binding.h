// What the files of the "icu" binding share: its methods, ICU converter ownership and the
// step from converted text to a Buffer.
#ifndef SRC_I18N_I18N_BINDING_H_
#define SRC_I18N_I18N_BINDING_H_

#include <unicode/ucnv.h>

#include <cstring>
#include <memory>

#include "buffer/buffer.h"
#include "core/util.h"
#include "v8.h"

namespace zelk {

class Environment;

namespace i18n {

struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using ConverterPointer = std::unique_ptr<UConverter, ConverterCloser>;

// The first `length` elements of `buf` as a new Buffer: a heap block is handed over, inline
// storage is copied.
template <typename T>
v8::MaybeLocal<v8::Object> ToBuffer(Environment* env, MaybeStackBuffer<T>* buf, size_t length) {
  char* data = reinterpret_cast<char*>(buf->out());
  if (!buf->IsAllocated()) return Buffer::Copy(env, data, length * sizeof(T));
  buf->Release();
  return Buffer::New(env, data, length * sizeof(T));
}

// Display columns (zelk_i18n_width.cc).
void GetStringWidth(const v8::FunctionCallbackInfo<v8::Value>& args);
// Buffer.transcode (zelk_i18n_transcode.cc).
void Transcode(const v8::FunctionCallbackInfo<v8::Value>& args);
// TextDecoder's converters (zelk_i18n_converter.cc).
void GetConverter(const v8::FunctionCallbackInfo<v8::Value>& args);
void Decode(const v8::FunctionCallbackInfo<v8::Value>& args);
void HasConverter(const v8::FunctionCallbackInfo<v8::Value>& args);

}  // namespace i18n
}  // namespace zelk

#endif  // SRC_I18N_I18N_BINDING_H_
