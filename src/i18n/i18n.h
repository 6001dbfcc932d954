#ifndef SRC_I18N_I18N_H_
#define SRC_I18N_I18N_H_

// The runtime's layer over ICU. This file starts with the IDNA conversions that the URL host
// parser needs; they use nothing but ICU and can run without an engine.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/util.h"

namespace zelk {
namespace i18n {

enum idna_mode {
  // Check bidi and ContextJ, nontransitional; label and name lengths and hyphen placement
  // are not errors.
  IDNA_DEFAULT = 0,
  // The default options, and no IDNA error counts: only a failing ICU status.
  IDNA_LENIENT = 1,
  // The default options plus the STD3 rules; only hyphen placement is forgiven.
  IDNA_STRICT = 2,
};

// Converts a UTF-8 domain to its ASCII form by UTS #46. Returns the output length, or -1 (and
// a buffer length of 0) when ICU fails or reports an error that `mode` does not forgive.
// The result goes into `buf`, which grows beyond its 1024 bytes only for longer names.
int32_t ToASCII(MaybeStackBuffer<char>* buf, const char* input, size_t length,
                enum idna_mode mode = IDNA_DEFAULT);

// Converts a UTF-8 domain to its Unicode form by UTS #46. IDNA errors are ignored; only a
// failing ICU status gives -1.
int32_t ToUnicode(MaybeStackBuffer<char>* buf, const char* input, size_t length);

// With an empty path the ICU data linked into the executable is used; otherwise ICU
// reads its data from `path`. False unless ICU reports no error and no warning.
bool InitializeICUDirectory(const std::string& path);

}  // namespace i18n
}  // namespace zelk

#endif  // SRC_I18N_I18N_H_
