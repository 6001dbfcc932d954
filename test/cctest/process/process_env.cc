// The engine environment of env_fixture.h for this test binary.
#include "net/streams_fixture.cc"  // NOLINT(build/include)
