// Buffer.transcode: bytes from one of the four text encodings ICU knows to another. Each pair
// takes the most direct ICU routine; UTF-16 is little-endian on both sides.
#include <unicode/ustring.h>

#include <climits>

#include "buffer/string_bytes.h"
#include "core/env-inl.h"
#include "i18n/i18n_binding.h"

namespace zelk {
namespace i18n {

using v8::FunctionCallbackInfo;
using v8::Local;
using v8::MaybeLocal;
using v8::Object;
using v8::Value;

namespace {

struct Source {
  const char* data;
  size_t length;
};

// The ICU name of an encoding that transcode accepts, or null.
const char* ConverterName(enum encoding enc) {
  switch (enc) {
    case ASCII:
      return "us-ascii";
    case UTF8:
      return "utf-8";
    case UCS2:
      return "utf16le";
    case LATIN1:
      return "iso8859-1";
    default:
      return nullptr;
  }
}

// One of the fixed converters; opening it fails only without ICU's data.
ConverterPointer OpenConverter(const char* name, bool substitute) {
  UErrorCode status = U_ZERO_ERROR;
  ConverterPointer converter(ucnv_open(name, &status));
  CHECK(U_SUCCESS(status));
  if (substitute) {
    // The replacement is given in the target's own form: a byte, or a UTF-16 unit for UCS-2,
    // whose converter refuses a lone byte.
    static const char kQuestionMark[] = {'?', '\0'};
    ucnv_setSubstChars(converter.get(), kQuestionMark, ucnv_getMinCharSize(converter.get()),
                       &status);
    CHECK(U_SUCCESS(status));
  }
  return converter;
}

// The whole 16-bit units of the source, aligned; an odd last byte is left out.
void CopyUnits(const Source& source, MaybeStackBuffer<UChar>* units) {
  units->AllocateSufficientStorage(source.length / sizeof(UChar));
  memcpy(units->out(), source.data, units->length() * sizeof(UChar));
}

// Any pair, through ICU's pivot: the target converter writes "?" for what it cannot show.
MaybeLocal<Object> Convert(Environment* env, const char* from, const char* to, const Source& source,
                           UErrorCode* status) {
  ConverterPointer to_conv = OpenConverter(to, true);
  ConverterPointer from_conv = OpenConverter(from, false);
  MaybeStackBuffer<char> result;
  result.AllocateSufficientStorage(ucnv_getMaxCharSize(to_conv.get()) * source.length);
  char* target = result.out();
  const char* in = source.data;
  ucnv_convertEx(to_conv.get(), from_conv.get(), &target, target + result.length(), &in,
                 in + source.length, nullptr, nullptr, nullptr, nullptr, true, true, status);
  if (U_FAILURE(*status)) return MaybeLocal<Object>();
  return ToBuffer(env, &result, static_cast<size_t>(target - result.out()));
}

// One-byte encodings to UTF-16: one unit per byte.
MaybeLocal<Object> ToUcs2(Environment* env, const char* from, const Source& source,
                          UErrorCode* status) {
  ConverterPointer from_conv = OpenConverter(from, false);
  MaybeStackBuffer<UChar> result(source.length);
  int32_t length = ucnv_toUChars(from_conv.get(), result.out(), static_cast<int32_t>(source.length),
                                 source.data, static_cast<int32_t>(source.length), status);
  if (U_FAILURE(*status)) return MaybeLocal<Object>();
  return ToBuffer(env, &result, length);
}

// UTF-16 to a one-byte encoding: one byte per unit, "?" for what it cannot show.
MaybeLocal<Object> FromUcs2(Environment* env, const char* to, const Source& source,
                            UErrorCode* status) {
  ConverterPointer to_conv = OpenConverter(to, true);
  MaybeStackBuffer<UChar> units;
  CopyUnits(source, &units);
  MaybeStackBuffer<char> result(units.length());
  int32_t length =
      ucnv_fromUChars(to_conv.get(), result.out(), static_cast<int32_t>(result.length()),
                      units.out(), static_cast<int32_t>(units.length()), status);
  if (U_FAILURE(*status)) return MaybeLocal<Object>();
  return ToBuffer(env, &result, length);
}

// Runs one of ICU's string converters (u_strFromUTF8, u_strToUTF8) into the inline storage
// of `result`, again at the reported length when that was too small.
template <typename Out, typename In, typename Converter>
int32_t ConvertString(Converter convert, const In* input, size_t length,
                      MaybeStackBuffer<Out>* result, UErrorCode* status) {
  int32_t produced = 0;
  convert(result->out(), static_cast<int32_t>(result->capacity()), &produced, input,
          static_cast<int32_t>(length), status);
  if (*status == U_BUFFER_OVERFLOW_ERROR) {
    *status = U_ZERO_ERROR;
    result->AllocateSufficientStorage(produced);
    convert(result->out(), produced, &produced, input, static_cast<int32_t>(length), status);
  }
  return produced;
}

MaybeLocal<Object> Ucs2FromUtf8(Environment* env, const Source& source, UErrorCode* status) {
  MaybeStackBuffer<UChar> result;
  int32_t length = ConvertString(u_strFromUTF8, source.data, source.length, &result, status);
  if (U_FAILURE(*status)) return MaybeLocal<Object>();
  return ToBuffer(env, &result, length);
}

MaybeLocal<Object> Utf8FromUcs2(Environment* env, const Source& source, UErrorCode* status) {
  MaybeStackBuffer<UChar> units;
  CopyUnits(source, &units);
  MaybeStackBuffer<char> result;
  int32_t length = ConvertString(u_strToUTF8, units.out(), units.length(), &result, status);
  if (U_FAILURE(*status)) return MaybeLocal<Object>();
  return ToBuffer(env, &result, length);
}

// UTF-16 to itself: the whole units, as every other road from UTF-16 reads them.
MaybeLocal<Object> Ucs2Copy(Environment* env, const Source& source) {
  MaybeStackBuffer<UChar> units;
  CopyUnits(source, &units);
  return ToBuffer(env, &units, units.length());
}

MaybeLocal<Object> Dispatch(Environment* env, enum encoding from, enum encoding to,
                            const Source& source, UErrorCode* status) {
  const char* from_name = ConverterName(from);
  const char* to_name = ConverterName(to);
  if (from_name == nullptr || to_name == nullptr) {
    *status = U_ILLEGAL_ARGUMENT_ERROR;
    return MaybeLocal<Object>();
  }
  if (from == UCS2 && to == UCS2) return Ucs2Copy(env, source);
  if (from == UTF8 && to == UCS2) return Ucs2FromUtf8(env, source, status);
  if (from == UCS2 && to == UTF8) return Utf8FromUcs2(env, source, status);
  if (from == UCS2 && to != UCS2) return FromUcs2(env, to_name, source, status);
  if (from != UTF8 && from != UCS2 && to == UCS2) return ToUcs2(env, from_name, source, status);
  return Convert(env, from_name, to_name, source, status);
}

}  // namespace

// transcode(source, fromEncoding, toEncoding): a new Buffer, or ICU's status code.
void Transcode(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  CHECK(Buffer::HasInstance(args[0]));
  Source source{Buffer::Data(args[0]), Buffer::Length(args[0])};
  CHECK_NOT_NULL(source.data);
  // Lengths go to ICU as 32-bit numbers; no Buffer is longer.
  CHECK_LE(source.length, static_cast<size_t>(INT32_MAX));
  enum encoding from = ParseEncoding(env->isolate(), args[1], BUFFER);
  enum encoding to = ParseEncoding(env->isolate(), args[2], BUFFER);

  UErrorCode status = U_ZERO_ERROR;
  Local<Object> result;
  if (Dispatch(env, from, to, source, &status).ToLocal(&result))
    return args.GetReturnValue().Set(result);
  if (U_SUCCESS(status)) status = U_MEMORY_ALLOCATION_ERROR;  // No Buffer could be made.
  args.GetReturnValue().Set(static_cast<int32_t>(status));
}

}  // namespace i18n
}  // namespace zelk
