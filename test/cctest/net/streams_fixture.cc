/*
 * Registers an EngineEnvironment with GoogleTest during static initialization, before tests run.
 */
#include "streams_fixture.h"
#include "core/engine_environment.h"

namespace {
const ::testing::Environment* const engine_environment =
    ::testing::AddGlobalTestEnvironment(new EngineEnvironment());
}  // namespace
