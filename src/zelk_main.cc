// The runtime library's entry, which the shipped executable's launcher (src/launcher) calls once
// it has loaded the library.
#include <cstdio>

#include "zelk.h"

extern "C" __attribute__((visibility("default"))) int zelk_runtime_main(int argc, char* argv[]) {
  // Output goes out at once, in the order it was written.
  setvbuf(stdout, nullptr, _IONBF, 0);
  setvbuf(stderr, nullptr, _IONBF, 0);
  return zelk::Start(argc, argv);
}
