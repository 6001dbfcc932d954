// Process entry. Until the start-up path exists this only answers --version.
#include <cstdio>
#include <cstring>

#include "zelk_version.h"

int main(int argc, char* argv[]) {
  setvbuf(stdout, nullptr, _IONBF, 0);
  setvbuf(stderr, nullptr, _IONBF, 0);
  if (argc > 1 && (strcmp(argv[1], "--version") == 0 || strcmp(argv[1], "-v") == 0)) {
    printf("%s\n", ZELK_VERSION);
    return 0;
  }
  fprintf(stderr, "%s: the start-up path is not built yet\n", argv[0]);
  return 1;
}
