#include "env_fixture.h"
#include "core/engine_environment.h"

namespace {
// Death tests re-run the test in a fresh process: the platform's threads make forking
// without exec unsafe. Set once the test program runs (a flag set by a static initialiser
// leaks its text when the program initialises its flags).
class ThreadsafeDeathTests : public ::testing::Environment {
 public:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};
const ::testing::Environment* const death_test_environment =
    ::testing::AddGlobalTestEnvironment(new ThreadsafeDeathTests());
const ::testing::Environment* const engine_environment =
    ::testing::AddGlobalTestEnvironment(new EngineEnvironment());
}  // namespace
