// The runtime's own version and the module ABI version addons are built against.
#ifndef SRC_ZELK_VERSION_H_
#define SRC_ZELK_VERSION_H_

#define ZELK_MAJOR_VERSION 10
#define ZELK_MINOR_VERSION 11
#define ZELK_PATCH_VERSION 0

#define ZELK_STRINGIFY_HELPER(n) #n
#define ZELK_STRINGIFY(n) ZELK_STRINGIFY_HELPER(n)
#define ZELK_VERSION_STRING          \
  ZELK_STRINGIFY(ZELK_MAJOR_VERSION) \
  "." ZELK_STRINGIFY(ZELK_MINOR_VERSION) "." ZELK_STRINGIFY(ZELK_PATCH_VERSION)
#define ZELK_VERSION "v" ZELK_VERSION_STRING

// The version of the native module interface (addons built for another one are refused).
#define ZELK_MODULE_VERSION 64

#endif  // SRC_ZELK_VERSION_H_
