// A record of this interface without any initialiser.
#include "addon_util.h"

ADDON_TEST_RECORD(no_entry, ZELK_MODULE_VERSION, nullptr, nullptr)
