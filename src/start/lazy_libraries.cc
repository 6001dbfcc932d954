// The binder behind the stubs of libraries opened on first use (tools/lazy_libs.py): opens the
// library, finds the function and puts it in the stub's slot.
#include "start/lazy_libraries.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/util.h"

extern "C" {

struct ZelkLazyFunction {
  const char* name;
  uint64_t library;  // index into zelk_lazy_library_names
};

// Defined by the generated stubs in the shipped executable only.
extern const char* const zelk_lazy_library_names[] __attribute__((weak));
extern const ZelkLazyFunction zelk_lazy_functions[] __attribute__((weak));
extern void* zelk_lazy_slots[] __attribute__((weak));

void* zelk_lazy_bind(uint32_t index);
}

namespace zelk {
namespace {

std::mutex lazy_mutex;
constexpr size_t kMaxLibraries = 16;
void* handles[kMaxLibraries];

// A library that cannot be opened ends the process, as it would have at its start.
void* Open(size_t library) {
  std::lock_guard<std::mutex> lock(lazy_mutex);
  CHECK_LT(library, kMaxLibraries);
  if (handles[library] == nullptr) {
    const char* name = zelk_lazy_library_names[library];
    handles[library] = dlopen(name, RTLD_LAZY | RTLD_GLOBAL);
    if (handles[library] == nullptr) {
      fprintf(stderr, "zelk: cannot open %s: %s\n", name, dlerror());
      ABORT();
    }
  }
  return handles[library];
}

}  // namespace

void LoadLazyLibraries() {
  if (zelk_lazy_library_names == nullptr) return;
  for (size_t i = 0; zelk_lazy_library_names[i] != nullptr; i++) Open(i);
}

}  // namespace zelk

void* zelk_lazy_bind(uint32_t index) {
  const ZelkLazyFunction& function = zelk_lazy_functions[index];
  void* address = dlsym(zelk::Open(function.library), function.name);
  if (address == nullptr) {
    fprintf(stderr, "zelk: %s has no %s\n", zelk_lazy_library_names[function.library],
            function.name);
    ABORT();
  }
  __atomic_store_n(&zelk_lazy_slots[index], address, __ATOMIC_RELEASE);
  return address;
}
