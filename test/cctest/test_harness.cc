// The native test executable itself: checks that the harness links the runtime.
#include <gtest/gtest.h>

#include "zelk_version.h"

TEST(Harness, VersionMacros) {
  EXPECT_STREQ(ZELK_VERSION, "v10.11.0");
  EXPECT_EQ(ZELK_MODULE_VERSION, 64);
}
