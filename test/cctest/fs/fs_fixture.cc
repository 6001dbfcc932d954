// The Environment fixture's engine set-up, shared with the env tests.
#include "env/env_fixture.cc"  // NOLINT(build/include)
