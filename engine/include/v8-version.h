// Version numbers of the engine API this layer presents.
#ifndef ZELK_ENGINE_V8_VERSION_H_
#define ZELK_ENGINE_V8_VERSION_H_

#define V8_MAJOR_VERSION 6
#define V8_MINOR_VERSION 8
#define V8_BUILD_NUMBER 275
#define V8_PATCH_LEVEL 32
#define V8_EMBEDDER_STRING "-zelk.28"

#endif  // ZELK_ENGINE_V8_VERSION_H_
