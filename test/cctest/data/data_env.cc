// The engine environment of env_fixture.h for this test binary.
#include "core/env_fixture.cc"  // NOLINT(build/include)
