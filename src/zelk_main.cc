// Process entry.
#include <cstdio>

#include "zelk.h"

int main(int argc, char* argv[]) {
  // Output goes out at once, in the order it was written.
  setvbuf(stdout, nullptr, _IONBF, 0);
  setvbuf(stderr, nullptr, _IONBF, 0);
  return zelk::Start(argc, argv);
}
