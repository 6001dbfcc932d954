#include "streams_fixture.h"

zelk::ZelkPlatform* EngineEnvironment::platform_ = nullptr;

namespace {
const ::testing::Environment* const engine_environment =
    ::testing::AddGlobalTestEnvironment(new EngineEnvironment());
}  // namespace
