// The engine environment of env_fixture.h for this test binary, and the BIO method of the TLS
// memory buffers, made once as the crypto binding's set-up makes it.
#include "core/engine_environment.h"
#include "core/env_fixture.h"
#include "tls/zelk_bio.h"

namespace {

class BIOMethodEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { zelk::crypto::ZelkBIO::CreateMethod(); }
};

const ::testing::Environment* const engine_environment =
    ::testing::AddGlobalTestEnvironment(new EngineEnvironment());
const ::testing::Environment* const bio_environment =
    ::testing::AddGlobalTestEnvironment(new BIOMethodEnvironment());

}  // namespace
