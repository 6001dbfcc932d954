/*
 * Converts domain names between Unicode and ASCII through ICU's UTS #46 functions, and fills the
 * "icu" binding object with its methods. ToASCII and ToUnicode both go through Run, which opens a
 * UIDNA for the call, handles output that outgrows the buffer and reports IDNA error bits apart
 * from the ICU status. ToASCII then weighs those bits by mode, while ToUnicode drops them. The
 * script-facing wrappers turn a -1 from either into a thrown error. No state is kept here between
 * calls.
 */
#include "i18n/i18n.h"

#include <unicode/uidna.h>
#include <unicode/uversion.h>

#include <climits>
#include <cstring>
#include <memory>

#include "binding/binding.h"
#include "core/env-inl.h"
#include "i18n/i18n_binding.h"
#include "icu_versions.h"

namespace zelk {
namespace i18n {

namespace {

// Error bits that never fail a conversion in the default mode (empty label, label or name too
// long, leading or trailing hyphen, hyphens in positions 3 and 4) and in the strict mode (the
// hyphen rules only).
constexpr uint32_t kDefaultForgiven =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
constexpr uint32_t kStrictForgiven =
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// ToASCII starts from these in every mode. Being nontransitional keeps the sharp s: "faß.de"
// becomes "xn--fa-hia.de", not "fass.de".
constexpr uint32_t kDefaultOptions =
    UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII;

struct IDNACloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};
using IDNAPointer = std::unique_ptr<UIDNA, IDNACloser>;

IDNAPointer OpenUTS46(uint32_t options, UErrorCode* status) {
  return IDNAPointer(uidna_openUTS46(options, status));
}

using Convert = int32_t (*)(const UIDNA*, const char*, int32_t, char*, int32_t, UIDNAInfo*,
                            UErrorCode*);

// Runs one conversion into `buf`, once more on the heap when the result does not fit. Returns
// the ICU status and leaves the IDNA error bits in `errors`.
UErrorCode Run(Convert convert, uint32_t options, MaybeStackBuffer<char>* buf, const char* input,
               size_t length, uint32_t* errors) {
  UErrorCode status = U_ZERO_ERROR;
  // ICU takes lengths as int32_t, so this must come before the casts below. An early return leaves
  // `errors` and the buffer's length untouched, which is why the callers start `errors` at 0 and
  // reset the length on failure.
  if (length > INT32_MAX) return U_ILLEGAL_ARGUMENT_ERROR;
  IDNAPointer idna = OpenUTS46(options, &status);
  if (U_FAILURE(status)) return status;
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  int32_t len = convert(idna.get(), input, static_cast<int32_t>(length), buf->out(),
                        static_cast<int32_t>(buf->capacity()), &info, &status);
  // On overflow ICU returns the length it needs: a 1500-byte result for a 1024-byte buffer gives
  // len 1500, and the second pass gets that much room.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    // ICU functions do nothing when handed a failing status, so it has to be cleared before the
    // retry.
    status = U_ZERO_ERROR;
    buf->AllocateSufficientStorage(len);
    info = UIDNA_INFO_INITIALIZER;
    len = convert(idna.get(), input, static_cast<int32_t>(length), buf->out(),
                  static_cast<int32_t>(buf->capacity()), &info, &status);
  }
  *errors = info.errors;
  // The length counts, not a terminator: a result that fills the buffer exactly gives only a
  // warning, which is not a failure, and has no NUL after it.
  buf->SetLength(U_FAILURE(status) ? 0 : len);
  return status;
}

}  // namespace

int32_t ToASCII(MaybeStackBuffer<char>* buf, const char* input, size_t length,
                enum idna_mode mode) {
  uint32_t options = kDefaultOptions;
  if (mode == IDNA_STRICT) options |= UIDNA_USE_STD3_RULES;
  uint32_t errors = 0;
  UErrorCode status = Run(uidna_nameToASCII_UTF8, options, buf, input, length, &errors);
  if (U_SUCCESS(status) && mode != IDNA_LENIENT) {
    uint32_t forgiven = mode == IDNA_STRICT ? kStrictForgiven : kDefaultForgiven;
    // Any bit outside the forgiven set fails the name. A 64-character ASCII label sets
    // UIDNA_ERROR_LABEL_TOO_LONG, which passes in the default mode and fails in the strict one.
    // The caller sees just -1, not this status.
    if (errors & ~forgiven) status = U_INVALID_STATE_ERROR;
  }
  if (U_FAILURE(status)) {
    buf->SetLength(0);
    return -1;
  }
  return static_cast<int32_t>(buf->length());
}

int32_t ToUnicode(MaybeStackBuffer<char>* buf, const char* input, size_t length) {
  uint32_t errors = 0;
  UErrorCode status =
      Run(uidna_nameToUnicodeUTF8, UIDNA_NONTRANSITIONAL_TO_UNICODE, buf, input, length, &errors);
  if (U_FAILURE(status)) {
    buf->SetLength(0);
    return -1;
  }
  return static_cast<int32_t>(buf->length());
}

namespace {

using v8::FunctionCallbackInfo;
using v8::Isolate;
using v8::Local;
using v8::Value;

// Only schedules the exception; the calling method must return at once without setting a result.
void ThrowError(Isolate* isolate, const char* message) {
  isolate->ThrowException(v8::Exception::Error(Latin1String(isolate, message)));
}

void ToUnicodeMethod(const FunctionCallbackInfo<Value>& args) {
  Isolate* isolate = args.GetIsolate();
  CHECK_GE(args.Length(), 1);
  CHECK(args[0]->IsString());
  Utf8Value name(isolate, args[0]);
  MaybeStackBuffer<char> buf;
  int32_t length = ToUnicode(&buf, *name, name.length());
  // Zero is a valid length and gives an empty string; only a negative one means failure.
  if (length < 0) return ThrowError(isolate, "Cannot convert name to Unicode");
  args.GetReturnValue().Set(Utf8String(isolate, *buf, length));
}

void ToASCIIMethod(const FunctionCallbackInfo<Value>& args) {
  Isolate* isolate = args.GetIsolate();
  CHECK_GE(args.Length(), 1);
  CHECK(args[0]->IsString());
  Utf8Value name(isolate, args[0]);
  // A missing second argument reads as undefined, hence false, and selects IDNA_DEFAULT. Script
  // cannot reach IDNA_STRICT through this method.
  const bool lenient = args[1]->BooleanValue();
  MaybeStackBuffer<char> buf;
  int32_t length = ToASCII(&buf, *name, name.length(), lenient ? IDNA_LENIENT : IDNA_DEFAULT);
  if (length < 0) return ThrowError(isolate, "Cannot convert name to ASCII");
  args.GetReturnValue().Set(Utf8String(isolate, *buf, length));
}

// The versions of the ICU the runtime uses: its own, its Unicode, CLDR and time-zone data.
void GetVersion(const FunctionCallbackInfo<Value>& args) {
  Isolate* isolate = args.GetIsolate();
  // Without an argument the result lists the accepted type names, so a caller can split it and ask
  // for each in turn.
  if (args.Length() == 0)
    return args.GetReturnValue().Set(Latin1String(isolate, "icu,unicode,cldr,tz"));
  CHECK(args[0]->IsString());
  Utf8Value type(isolate, args[0]);
  // Read from the library at build time: start-up asks for them, and need not load ICU.
  const char* version = nullptr;
  if (strcmp(*type, "icu") == 0) {
    version = ZELK_ICU_VERSION;
  } else if (strcmp(*type, "unicode") == 0) {
    version = ZELK_ICU_UNICODE_VERSION;
  } else if (strcmp(*type, "cldr") == 0) {
    version = ZELK_ICU_CLDR_VERSION;
  } else if (strcmp(*type, "tz") == 0) {
    version = ZELK_ICU_TZ_VERSION;
  } else {
    // An unknown type leaves the return value unset, so script gets undefined rather than an
    // exception.
    return;
  }
  args.GetReturnValue().Set(Latin1String(isolate, version));
}

// Names the numeric statuses that decode and transcode return in place of a Buffer.
void ICUErrorName(const FunctionCallbackInfo<Value>& args) {
  CHECK(args[0]->IsInt32());
  UErrorCode status = static_cast<UErrorCode>(args[0].As<v8::Int32>()->Value());
  args.GetReturnValue().Set(Latin1String(args.GetIsolate(), u_errorName(status)));
}

void Initialize(Local<v8::Object> target, Local<Value> unused, Local<v8::Context> context,
                void* priv) {
  Environment* env = Environment::GetCurrent(context);
  env->SetMethod(target, "toUnicode", ToUnicodeMethod);
  env->SetMethod(target, "toASCII", ToASCIIMethod);
  env->SetMethod(target, "getStringWidth", GetStringWidth);
  env->SetMethod(target, "getVersion", GetVersion);
  env->SetMethod(target, "icuErrName", ICUErrorName);
  env->SetMethod(target, "transcode", Transcode);
  env->SetMethod(target, "getConverter", GetConverter);
  env->SetMethod(target, "decode", Decode);
  env->SetMethod(target, "hasConverter", HasConverter);
}

}  // namespace
}  // namespace i18n

ZELK_BUILTIN_MODULE_CONTEXT_AWARE(icu, i18n::Initialize)

}  // namespace zelk
