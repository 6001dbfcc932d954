#include "streams_fixture.h"

zelk::ZelkPlatform* EngineEnvironment::platform_ = nullptr;

namespace {
// Death tests re-run the test in a fresh process: the platform's threads make forking
// without exec unsafe.
const bool threadsafe_death_tests = [] {
  ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
  return true;
}();
const ::testing::Environment* const engine_environment =
    ::testing::AddGlobalTestEnvironment(new EngineEnvironment());
}  // namespace
