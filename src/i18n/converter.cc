// TextDecoder's converters: an ICU converter per decoder, kept between the chunks of a stream,
// with the decoder's byte-order-mark rule for the Unicode encodings.
#include <unicode/ucnv_cb.h>

#include "core/base_object-inl.h"
#include "core/env-inl.h"
#include "i18n/i18n_binding.h"

namespace zelk {
namespace i18n {

using v8::Context;
using v8::FunctionCallbackInfo;
using v8::Local;
using v8::Object;
using v8::ObjectTemplate;
using v8::Value;

namespace {

constexpr UChar kByteOrderMark = 0xFEFF;

class ConverterObject : public BaseObject {
 public:
  // The decoder's flags, as the encoding module numbers them.
  enum Flags { kFlush = 0x1, kFatal = 0x2, kIgnoreBom = 0x4 };

  ConverterObject(Environment* env, Local<Object> wrap, ConverterPointer converter, int flags)
      : BaseObject(env, wrap),
        converter_(std::move(converter)),
        ignore_bom_((flags & kIgnoreBom) != 0) {
    MakeWeak();
    switch (ucnv_getType(converter_.get())) {
      case UCNV_UTF8:
      case UCNV_UTF16_BigEndian:
      case UCNV_UTF16_LittleEndian:
        unicode_ = true;
        break;
      default:
        break;
    }
  }

  // Converts one chunk into `out`, growing it when the converter gives more than the estimate;
  // the number of units produced. A failure is ICU's status.
  UErrorCode Convert(const char* data, size_t length, bool flush, MaybeStackBuffer<UChar>* out,
                     size_t* produced);
  // Drops the stream's leading byte-order mark (its first output unit) once per stream.
  void SkipByteOrderMark(MaybeStackBuffer<UChar>* out, size_t* produced);
  void Reset();

  void MemoryInfo(MemoryTracker* tracker) const override { tracker->TrackOwnSize(this); }
  std::string MemoryInfoName() const override { return "ConverterObject"; }

 private:
  ConverterPointer converter_;
  bool unicode_ = false;
  bool ignore_bom_;
  bool bom_seen_ = false;
};

// Output room for `length` new bytes and the bytes the converter holds from earlier chunks:
// one unit per byte at most for the one-byte forms of UTF-8 and the legacy encodings, one
// per two bytes for UTF-16, and one more for a sequence that a flush replaces with U+FFFD.
size_t EstimateUnits(UConverter* converter, size_t length) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t pending = ucnv_toUCountPending(converter, &status);
  size_t bytes = length + (U_SUCCESS(status) && pending > 0 ? pending : 0);
  if (bytes == 0) return 0;
  return bytes / ucnv_getMinCharSize(converter) + 1;
}

UErrorCode ConverterObject::Convert(const char* data, size_t length, bool flush,
                                    MaybeStackBuffer<UChar>* out, size_t* produced) {
  UConverter* converter = converter_.get();
  out->AllocateSufficientStorage(EstimateUnits(converter, length));
  const char* source = data;
  const char* const source_limit = data + length;
  *produced = 0;
  for (;;) {
    UErrorCode status = U_ZERO_ERROR;
    UChar* target = out->out() + *produced;
    ucnv_toUnicode(converter, &target, out->out() + out->capacity(), &source, source_limit, nullptr,
                   flush, &status);
    *produced = static_cast<size_t>(target - out->out());
    if (status != U_BUFFER_OVERFLOW_ERROR) return status;
    // The converter keeps what did not fit and goes on where it stopped.
    out->SetLength(*produced);
    out->AllocateSufficientStorage(out->capacity() * 2 + 1);
  }
}

void ConverterObject::SkipByteOrderMark(MaybeStackBuffer<UChar>* out, size_t* produced) {
  if (!unicode_ || ignore_bom_ || bom_seen_ || *produced == 0) return;
  bom_seen_ = true;
  if (out->out()[0] != kByteOrderMark) return;
  --*produced;
  memmove(out->out(), out->out() + 1, *produced * sizeof(UChar));
}

void ConverterObject::Reset() {
  bom_seen_ = false;
  ucnv_reset(converter_.get());
}

}  // namespace

// getConverter(name, flags): a converter object, or undefined when ICU has no such encoding.
void GetConverter(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  CHECK_GE(args.Length(), 2);
  Local<Context> context = env->context();
  Utf8Value label(env->isolate(), args[0]);
  int flags = args[1]->Int32Value(context).FromMaybe(0);

  UErrorCode status = U_ZERO_ERROR;
  ConverterPointer converter(ucnv_open(*label, &status));
  if (U_FAILURE(status)) return;
  if (flags & ConverterObject::kFatal) {
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                        &status);
  }

  Local<ObjectTemplate> t = env->i18n_converter_template();
  if (t.IsEmpty()) {
    t = ObjectTemplate::New(env->isolate());
    t->SetInternalFieldCount(1);
    env->set_i18n_converter_template(t);
  }
  Local<Object> obj;
  if (!t->NewInstance(context).ToLocal(&obj)) return;
  new ConverterObject(env, obj, std::move(converter), flags);
  args.GetReturnValue().Set(obj);
}

// decode(converter, input, flags): the chunk's text as a Buffer of UTF-16LE units, or ICU's
// status when the input is not valid (fatal decoders) or no Buffer could be made. A flush
// ends the stream: the converter starts over and looks for a byte-order mark again.
void Decode(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  CHECK_GE(args.Length(), 3);
  CHECK(args[0]->IsObject());
  CHECK(args[1]->IsArrayBufferView());
  ConverterObject* converter;
  ASSIGN_OR_RETURN_UNWRAP(&converter, args[0].As<Object>());
  const char* data = Buffer::Data(args[1]);
  const size_t length = Buffer::Length(args[1]);
  CHECK_IMPLIES(length > 0, data != nullptr);
  const int flags = args[2]->Int32Value(env->context()).FromMaybe(0);
  const bool flush = (flags & ConverterObject::kFlush) != 0;

  MaybeStackBuffer<UChar> out;
  size_t produced = 0;
  UErrorCode status = converter->Convert(data, length, flush, &out, &produced);
  Local<Object> result;
  if (U_SUCCESS(status)) {
    converter->SkipByteOrderMark(&out, &produced);
    if (!ToBuffer(env, &out, produced).ToLocal(&result)) status = U_MEMORY_ALLOCATION_ERROR;
  }
  if (flush) converter->Reset();
  if (U_SUCCESS(status)) return args.GetReturnValue().Set(result);
  args.GetReturnValue().Set(static_cast<int32_t>(status));
}

// hasConverter(name): whether ICU opens a converter for the name (an alias warning is fine).
void HasConverter(const FunctionCallbackInfo<Value>& args) {
  CHECK_GE(args.Length(), 1);
  Utf8Value label(args.GetIsolate(), args[0]);
  UErrorCode status = U_ZERO_ERROR;
  ConverterPointer converter(ucnv_open(*label, &status));
  args.GetReturnValue().Set(static_cast<bool>(U_SUCCESS(status)));
}

}  // namespace i18n
}  // namespace zelk
