// The definitions of EngineEnvironment (core/env_fixture.h), included by one file of each
// test program that uses the fixture.
#ifndef TEST_CCTEST_CORE_ENGINE_ENVIRONMENT_H_
#define TEST_CCTEST_CORE_ENGINE_ENVIRONMENT_H_

#include "core/env_fixture.h"
#include "start/platform.h"

zelk::ZelkPlatform* EngineEnvironment::platform_ = nullptr;

zelk::MultiIsolatePlatform* EngineEnvironment::platform() { return platform_; }

void EngineEnvironment::SetUp() {
  // Death tests re-run the test in a fresh process: the platform's threads make forking
  // without exec unsafe. Set here, once GoogleTest has its flags, not from a static
  // initialiser (which would run before them and be lost, leaking its string).
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  platform_ = new zelk::ZelkPlatform(2, nullptr);
  v8::V8::InitializePlatform(platform_);
  v8::V8::Initialize();
  zelk::v8_initialized = true;
}

void EngineEnvironment::TearDown() {
  zelk::v8_initialized = false;
  v8::V8::Dispose();
  platform_->Shutdown();
  delete platform_;
  platform_ = nullptr;
}

#endif  // TEST_CCTEST_CORE_ENGINE_ENVIRONMENT_H_
