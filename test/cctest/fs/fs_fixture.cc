// The Environment fixture's engine set-up, shared with the env tests.
#include "core/env_fixture.cc"  // NOLINT(build/include)
