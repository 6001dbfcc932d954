// The engine environment of env_fixture.h for this test binary.
#include "core/engine_environment.h"
#include "core/env_fixture.h"

namespace {
const ::testing::Environment* const engine_environment =
    ::testing::AddGlobalTestEnvironment(new EngineEnvironment());
}  // namespace
