// The engine environment of env_fixture.h for this test binary.
#include "env/env_fixture.h"

zelk::ZelkPlatform* EngineEnvironment::platform_ = nullptr;

namespace {
const bool threadsafe_death_tests = [] {
  ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
  return true;
}();
const ::testing::Environment* const engine_environment =
    ::testing::AddGlobalTestEnvironment(new EngineEnvironment());
}  // namespace
