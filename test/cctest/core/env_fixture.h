// A running isolate with a context and an Environment on its own loop, for native tests.
#ifndef TEST_CCTEST_CORE_ENV_FIXTURE_H_
#define TEST_CCTEST_CORE_ENV_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>

#include "core/env-inl.h"
#include "core/internals.h"
#include "zelk.h"

namespace zelk {
class ZelkPlatform;
}  // namespace zelk

// The engine and the platform, once per test process. Defined by core/engine_environment.h,
// which one file of each test program includes, so that the platform's header reaches those
// files alone.
class EngineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;
  static zelk::MultiIsolatePlatform* platform();

 private:
  // Not destroyed at exit: tests that end the process with exit() leave isolates behind.
  static zelk::ZelkPlatform* platform_;
};

class EnvironmentTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_EQ(uv_loop_init(&loop_), 0);
    allocator_ = zelk::CreateArrayBufferAllocator();
    isolate_ = zelk::NewIsolate(allocator_);
    ASSERT_NE(isolate_, nullptr);
    isolate_->Enter();
    // Handle scopes live on the stack only; this one lives in the fixture's storage.
    handle_scope_ = ::new (&handle_scope_storage_) v8::HandleScope(isolate_);
    isolate_data_ =
        zelk::CreateIsolateData(isolate_, &loop_, EngineEnvironment::platform(), allocator_);
    context_.Reset(isolate_, zelk::NewContext(isolate_));
    context()->Enter();
    env_ = new zelk::Environment(isolate_data_, context(), nullptr);
    env_->Start({"zelk"}, {}, false);
  }

  void TearDown() override {
    if (env_ != nullptr) {
      env_->RunCleanup();
      delete env_;
    }
    context()->Exit();
    context_.Reset();
    zelk::FreeIsolateData(isolate_data_);
    handle_scope_->~HandleScope();
    handle_scope_ = nullptr;
    isolate_->Exit();
    isolate_->Dispose();
    zelk::FreeArrayBufferAllocator(allocator_);
    uv_run(&loop_, UV_RUN_DEFAULT);
    EXPECT_EQ(uv_loop_close(&loop_), 0);
  }

  // Runs one turn of the loop even when nothing keeps it alive.
  void RunOnce() {
    uv_timer_t wake;
    uv_timer_init(&loop_, &wake);
    uv_timer_start(
        &wake, [](uv_timer_t*) {}, 0, 0);
    uv_run(&loop_, UV_RUN_ONCE);
    uv_close(reinterpret_cast<uv_handle_t*>(&wake), nullptr);
    uv_run(&loop_, UV_RUN_NOWAIT);
  }

  v8::Local<v8::Context> context() { return v8::Local<v8::Context>::New(isolate_, context_); }

  // Runs `source` in the main context; its completion value.
  v8::Local<v8::Value> Run(const char* source) {
    v8::Local<v8::String> text =
        v8::String::NewFromUtf8(isolate_, source, v8::NewStringType::kNormal).ToLocalChecked();
    v8::Local<v8::Script> script = v8::Script::Compile(context(), text).ToLocalChecked();
    return script->Run(context()).ToLocalChecked();
  }

  uv_loop_t loop_;
  zelk::ArrayBufferAllocator* allocator_ = nullptr;
  v8::Isolate* isolate_ = nullptr;
  alignas(v8::HandleScope) unsigned char handle_scope_storage_[sizeof(v8::HandleScope)];
  v8::HandleScope* handle_scope_ = nullptr;
  zelk::IsolateData* isolate_data_ = nullptr;
  v8::Global<v8::Context> context_;
  zelk::Environment* env_ = nullptr;
};

#endif  // TEST_CCTEST_CORE_ENV_FIXTURE_H_
