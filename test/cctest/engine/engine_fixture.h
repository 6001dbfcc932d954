// A fresh isolate with one entered context per test, for the engine's native tests.
#ifndef ZELK_TEST_ENGINE_FIXTURE_H_
#define ZELK_TEST_ENGINE_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "v8.h"

namespace engine_test {

// Plain malloc memory for ArrayBuffers.
class MallocAllocator : public v8::ArrayBuffer::Allocator {
 public:
  // A zero length still asks for one byte, since calloc and malloc may return null for a size of
  // 0, which would look like a failure.
  void* Allocate(size_t length) override { return calloc(length ? length : 1, 1); }
  void* AllocateUninitialized(size_t length) override { return malloc(length ? length : 1); }
  void Free(void* data, size_t) override { free(data); }
};

// Opens isolate, handle scope and context in SetUp and closes them in reverse in TearDown, so that
// each test has its own heap and globals.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A function-local static, so V8 is initialized once per process, by the first test that gets
    // here.
    static bool initialized = v8::V8::Initialize();
    ASSERT_TRUE(initialized);
    v8::Isolate::CreateParams params;
    // The isolate keeps this pointer; the member outlives it because TearDown disposes of the
    // isolate before the fixture is destroyed.
    params.array_buffer_allocator = &allocator_;
    isolate_ = v8::Isolate::New(params);
    ASSERT_NE(isolate_, nullptr);
    isolate_->Enter();
    // A HandleScope normally lives on the stack; the optional keeps one open from SetUp until
    // TearDown resets it.
    scope_.emplace(isolate_);
    context_ = v8::Context::New(isolate_);
    context_->Enter();
  }

  void TearDown() override {
    context_->Exit();
    // The handle belongs to scope_ and is dropped before the scope closes. The isolate must be
    // exited before Dispose.
    context_.Clear();
    scope_.reset();
    isolate_->Exit();
    isolate_->Dispose();
  }

  v8::Local<v8::String> Str(const char* text) {
    return v8::String::NewFromUtf8(isolate_, text, v8::NewStringType::kNormal).ToLocalChecked();
  }

  // Compiles and runs `source` in the test's context; empty when it threw.
  v8::MaybeLocal<v8::Value> Run(const char* source, const char* name = "test.js") {
    v8::ScriptOrigin origin(Str(name));
    v8::Local<v8::Script> script;
    // A syntax error returns empty here, just as an exception from Run does below.
    if (!v8::Script::Compile(context_, Str(source), &origin).ToLocal(&script))
      return v8::MaybeLocal<v8::Value>();
    return script->Run(context_);
  }

  // The script's result; fails the test when it threw.
  v8::Local<v8::Value> Eval(const char* source) {
    v8::Local<v8::Value> result;
    EXPECT_TRUE(Run(source).ToLocal(&result)) << source;
    // The failed expectation does not stop the test, so undefined stands in and the caller still
    // has a usable handle.
    return result.IsEmpty() ? v8::Local<v8::Value>(v8::Undefined(isolate_)) : result;
  }

  std::string Utf8(v8::Local<v8::Value> value) {
    v8::String::Utf8Value text(isolate_, value);
    // The text is null when converting the value threw. Passing the length keeps any NUL
    // characters inside the string.
    return *text == nullptr ? std::string("<null>") : std::string(*text, text.length());
  }

  void FullGC() {
    isolate_->RequestGarbageCollectionForTesting(v8::Isolate::kFullGarbageCollection);
  }
  void MinorGC() {
    isolate_->RequestGarbageCollectionForTesting(v8::Isolate::kMinorGarbageCollection);
  }

  MallocAllocator allocator_;
  v8::Isolate* isolate_ = nullptr;
  std::optional<v8::HandleScope> scope_;
  v8::Local<v8::Context> context_;
};

}  // namespace engine_test

#endif  // ZELK_TEST_ENGINE_FIXTURE_H_
