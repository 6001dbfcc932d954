/* The shipped executable's entry. The file carries the runtime library and the shared objects
   it needs that a system may lack (carried.h); this loads them, from the per-user cache
   (cache.c) or, where no cache can be used, from memory, and hands over to the runtime. The
   executable itself links the system libraries the runtime uses (libuv, OpenSSL, ICU, c-ares,
   nghttp2, http_parser, zlib) from their static archives and exports their functions, which the
   runtime library and addons use. Nothing is set in the environment: child processes start as
   this one did. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include "launcher/cache.h"
#include "launcher/carried.h"

/* Loads a file from an anonymous memory file. dlopen needs a path; the one through /proc
   names that memory. The descriptor stays open until every file is loaded: the loader knows
   a library by its path, and a later file must not get a path (a descriptor number) that an
   earlier one had. Each library has its SONAME, by which those loaded after it find it. */
static void* load_from_memory(const struct zelk_carried_file* file, int* fd_out) {
  int fd = memfd_create(file->name, MFD_CLOEXEC);
  if (fd < 0) {
    fprintf(stderr, "zelk: cannot make a memory file for %s: %s\n", file->name, strerror(errno));
    return NULL;
  }
  *fd_out = fd;
  const unsigned char* data = file->data;
  size_t left = file->size;
  while (left > 0) {
    ssize_t n = write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      fprintf(stderr, "zelk: cannot write %s to memory: %s\n", file->name, strerror(errno));
      return NULL;
    }
    data += n;
    left -= (size_t)n;
  }
  char path[64];
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  void* handle = dlopen(path, RTLD_LAZY | RTLD_GLOBAL);
  if (handle == NULL) fprintf(stderr, "zelk: cannot load %s: %s\n", file->name, dlerror());
  return handle;
}

/* The runtime's own floor (src/start/start.cc), checked before anything is loaded: under a
   lower address-space limit (ulimit -v) the loader fails to map the carried files, with a word
   that does not name the limit, or the runtime cannot start its threads. */
#define ZELK_ADDRESS_SPACE_FLOOR ((rlim_t)256 << 20)

static int address_space_below_floor(void) {
  struct rlimit limit;
  return getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
         limit.rlim_cur < ZELK_ADDRESS_SPACE_FLOOR;
}

int main(int argc, char** argv) {
  if (address_space_below_floor()) {
    fprintf(stderr, "zelk: the address-space limit (ulimit -v) is below the 256 MiB it needs\n");
    return 1;
  }
  char folder[4096];
  const int cached = zelk_cache_prepare(folder, sizeof folder);
  void* handle = NULL;
  int memory_fds[ZELK_MAX_CARRIED];
  uint32_t memory_count = 0;
  for (uint32_t i = 0; i < zelk_carried_count; i++) {
    const struct zelk_carried_file* file = &zelk_carried_files[i];
    handle = NULL;
    char path[4352];
    /* A cache on a file system mounted without execution fails here, and memory still works. */
    if (cached && (size_t)snprintf(path, sizeof path, "%s/%s", folder, file->name) < sizeof path) {
      handle = dlopen(path, RTLD_LAZY | RTLD_GLOBAL);
    }
    if (handle == NULL) {
      int fd = -1;
      handle = load_from_memory(file, &fd);
      if (fd >= 0) memory_fds[memory_count++] = fd;
    }
    if (handle == NULL) return 127;
  }
  for (uint32_t i = 0; i < memory_count; i++) close(memory_fds[i]);
  /* The last file is the runtime library. */
  int (*entry)(int, char**) = (int (*)(int, char**))dlsym(handle, "zelk_runtime_main");
  if (entry == NULL) {
    fprintf(stderr, "zelk: the runtime library has no entry: %s\n", dlerror());
    return 127;
  }
  return entry(argc, argv);
}
