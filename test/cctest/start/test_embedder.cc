// The embedder interface: the array-buffer allocator, the isolate's callbacks, the loop of the
// current Environment and the C-array form of Init.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/env_fixture.h"
#include "core/internals.h"

namespace {

TEST(ArrayBufferAllocator, ZeroFillsWhileAskedTo) {
  zelk::ArrayBufferAllocator* allocator = zelk::CreateArrayBufferAllocator();
  EXPECT_EQ(*allocator->zero_fill_field(), 1u);
  // Blocks of size 0 are still blocks.
  for (void* block : {allocator->Allocate(0), allocator->AllocateUninitialized(0)}) {
    EXPECT_NE(block, nullptr);
    allocator->Free(block, 0);
  }
  auto all_zero = [](const char* block, size_t size) {
    for (size_t i = 0; i < size; i++) {
      if (block[i] != 0) return false;
    }
    return true;
  };
  // Script clears the field around uninitialised buffers; --zero-fill-buffers overrides it.
  *allocator->zero_fill_field() = 0;
  zelk::zero_fill_all_buffers = true;
  for (int i = 0; i < 16; i++) {
    char* dirty = static_cast<char*>(allocator->AllocateUninitialized(4096));
    memset(dirty, 0x5a, 4096);
    allocator->Free(dirty, 4096);
    char* block = static_cast<char*>(allocator->Allocate(4096));
    EXPECT_TRUE(all_zero(block, 4096));
    allocator->Free(block, 4096);
  }
  zelk::zero_fill_all_buffers = false;
  *allocator->zero_fill_field() = 1;
  char* block = static_cast<char*>(allocator->Allocate(4096));
  EXPECT_TRUE(all_zero(block, 4096));
  allocator->Free(block, 4096);
  zelk::FreeArrayBufferAllocator(allocator);
  zelk::FreeArrayBufferAllocator(nullptr);
}

using EmbedderTest = EnvironmentTest;

TEST_F(EmbedderTest, WasmCompilesOnlyWhereTheContextAllowsIt) {
  const char* compile =
      "try { new WebAssembly.Module(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0])); 'compiled' }"
      " catch (e) { e.name }";
  v8::String::Utf8Value allowed(isolate_, Run(compile));
  EXPECT_STREQ(*allowed, "compiled");
  context()->SetEmbedderData(zelk::Environment::kAllowWasmCodeGeneration, v8::False(isolate_));
  v8::String::Utf8Value refused(isolate_, Run(compile));
  EXPECT_STREQ(*refused, "CompileError");
}

TEST_F(EmbedderTest, NoEventLoopWithoutAContextOfAnEnvironment) {
  EXPECT_EQ(zelk::GetCurrentEventLoop(isolate_), &loop_);
  context()->Exit();
  EXPECT_EQ(zelk::GetCurrentEventLoop(isolate_), nullptr);
  context()->Enter();
}

// Init marks start-up as finished for the whole process, so it runs in a process of its own.
// The arguments left and the options consumed, as "argc:argv...|exec_argc:exec_argv...".
std::string InitWith(std::vector<const char*> args) {
  int argc = static_cast<int>(args.size());
  int exec_argc = -1;
  const char** exec_argv = nullptr;
  zelk::Init(&argc, args.data(), &exec_argc, &exec_argv);
  std::string result = std::to_string(argc) + ":";
  for (int i = 0; i < argc; i++) result += std::string(args[i]) + " ";
  result += "|" + std::to_string(exec_argc) + ":";
  for (int i = 0; i < exec_argc; i++) result += std::string(exec_argv[i]) + " ";
  // The exec array always has room for one pointer.
  exec_argv[0] = "";
  return result;
}

void ExitWithInitResult(std::vector<const char*> args, const std::string& expected) {
  const bool ok = InitWith(args) == expected && zelk::zelk_is_initialized;
  _exit(ok ? 0 : 1);
}

TEST(EmbedderInit, CArraysKeepTheArgumentsAndListTheConsumedOptions) {
  EXPECT_EXIT(ExitWithInitResult({"zelk"}, "1:zelk |0:"), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(ExitWithInitResult({"zelk", "--no-deprecation", "app.js", "--flag"},
                                 "3:zelk app.js --flag |1:--no-deprecation "),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
