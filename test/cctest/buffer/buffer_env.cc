// The engine environment of env_fixture.h for this test binary.
#include "core/env_fixture.h"

zelk::ZelkPlatform* EngineEnvironment::platform_ = nullptr;

namespace {
const ::testing::Environment* const engine_environment =
    ::testing::AddGlobalTestEnvironment(new EngineEnvironment());
}  // namespace
