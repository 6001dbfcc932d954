// Process-wide start-up and shutdown of the engine.
#include <js/BuildId.h>
#include <js/Initialization.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "api_internal.h"
#include "zelk-engine-startup.h"

namespace v8 {
namespace internal {
namespace {

Platform* g_platform = nullptr;
bool g_initialized = false;
bool g_shut_down = false;
// Why the engine could not start; the engine cannot be asked to start twice.
const char* g_init_failure = nullptr;
std::atomic<int> g_live_isolates{0};
EntropySource g_entropy_source = nullptr;

// Code caches are only valid for the build that wrote them.
bool BuildId(JS::BuildIdCharVector* build_id) {
  const char* id = V8::GetVersion();
  return build_id->append(id, strlen(id));
}

// The engine's own static state must be torn down before the library's destructors run.
void ShutDownAtExit() {
  if (g_initialized && !g_shut_down && g_live_isolates.load() == 0) {
    JS_ShutDown();
    g_shut_down = true;
  }
}

#if defined(__GLIBC__)
// exit() with a live isolate: the engine cannot shut down, and its library's own destructors
// fault while its helper threads still wait on its locks. Once every other exit handler and
// static destructor has run, the process ends here with the code given to exit(), its output
// flushed; the OS reclaims the rest.
void EndWithLiveIsolates(int status, void*) {
  if (!g_initialized || g_shut_down || g_live_isolates.load() == 0) return;
  std::cout.flush();
  std::cerr.flush();
  std::clog.flush();
  fflush(nullptr);
  _exit(status);
}

// Registered before main and before any static object is built, so it runs after their exit
// handlers and destructors, yet before the shared libraries are finalized.
__attribute__((constructor(101))) void RegisterEndWithLiveIsolates() {
  on_exit(EndWithLiveIsolates, nullptr);
}
#endif

// Under an address-space limit (RLIMIT_AS, `ulimit -v`) the engine may not fit with its
// compilers. They reserve room for compiled code at start-up: 2 GiB less 4 MiB on x86-64 in
// this build (measured), whole or the start fails, and a process takes a few hundred MiB
// besides. Below the reservation and 1 GiB more, the engine starts without them (it then
// interprets everything and has no WebAssembly), which reserves nothing.
constexpr uint64_t kCodeReservationBytes = uint64_t{2} << 30;
constexpr uint64_t kRoomBesideCodeBytes = uint64_t{1} << 30;

bool AddressSpaceFitsCompilers() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
  return limit.rlim_cur >= kCodeReservationBytes + kRoomBesideCodeBytes;
}

}  // namespace

Platform* GetPlatform() {
  return g_platform;
}

void CountIsolate(int delta) {
  g_live_isolates += delta;
}

}  // namespace internal

void V8::InitializePlatform(Platform* platform) {
  internal::g_platform = platform;
}

void V8::ShutdownPlatform() {
  internal::g_platform = nullptr;
}

bool V8::Initialize() {
  if (internal::g_initialized) return !internal::g_shut_down;
  if (internal::g_init_failure != nullptr) return false;
  if (!internal::AddressSpaceFitsCompilers()) JS::DisableJitBackend();
  internal::g_init_failure = JS_InitWithFailureDiagnostic();
  if (internal::g_init_failure != nullptr) return false;
  JS::SetProcessBuildIdOp(internal::BuildId);
  internal::UseV8ErrorTexts();
  internal::g_initialized = true;
  atexit(internal::ShutDownAtExit);
  return true;
}

bool V8::Dispose() {
  // The engine cannot start again once shut down; the exit handler does it otherwise.
  internal::ShutDownAtExit();
  return true;
}

void V8::SetEntropySource(EntropySource source) {
  internal::g_entropy_source = source;
}

namespace zelk_ext {

const char* InitializeFailure() {
  return internal::g_init_failure;
}

}  // namespace zelk_ext

}  // namespace v8
