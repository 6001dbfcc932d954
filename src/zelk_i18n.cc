#include "zelk_i18n.h"

#include <unicode/uidna.h>

#include <climits>
#include <memory>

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
  if (length > INT32_MAX) return U_ILLEGAL_ARGUMENT_ERROR;
  IDNAPointer idna = OpenUTS46(options, &status);
  if (U_FAILURE(status)) return status;
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  int32_t len = convert(idna.get(), input, static_cast<int32_t>(length), buf->out(),
                        static_cast<int32_t>(buf->capacity()), &info, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    buf->AllocateSufficientStorage(len);
    info = UIDNA_INFO_INITIALIZER;
    len = convert(idna.get(), input, static_cast<int32_t>(length), buf->out(),
                  static_cast<int32_t>(buf->capacity()), &info, &status);
  }
  *errors = info.errors;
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

}  // namespace i18n
}  // namespace zelk
