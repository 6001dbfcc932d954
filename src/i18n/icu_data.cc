// Where ICU finds its data.
#include <unicode/putil.h>
#include <unicode/uclean.h>
#include <unicode/utypes.h>

#include "i18n/i18n.h"

namespace zelk {
namespace i18n {

bool InitializeICUDirectory(const std::string& path) {
  // The executable links ICU's own data library, so an empty path needs nothing loaded, and
  // ICU sets itself up on first use: it is not even opened at start-up then.
  if (path.empty()) return true;
  UErrorCode status = U_ZERO_ERROR;
  u_setDataDirectory(path.c_str());
  u_init(&status);
  return status == U_ZERO_ERROR;  // A warning here is a failure too.
}

}  // namespace i18n
}  // namespace zelk
