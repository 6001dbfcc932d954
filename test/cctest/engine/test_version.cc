// The engine reports the version text the runtime exposes as process.versions.v8.
#include <gtest/gtest.h>

#include "v8.h"

TEST(EngineVersion, Text) {
  EXPECT_STREQ(v8::V8::GetVersion(), "6.8.275.32-zelk.28");
}
