// String creation beyond V8's interface.
#ifndef ZELK_ENGINE_STRINGS_H_
#define ZELK_ENGINE_STRINGS_H_

#include <cstddef>
#include <cstdint>

#include "v8.h"

namespace v8 {
namespace zelk_ext {

// A string of `length` Latin-1 characters that takes over `data`, which must come from malloc,
// without copying it (an external one-byte string is widened to two bytes a character in
// this engine). `data` is freed on failure too, and then the result is empty.
MaybeLocal<String> NewStringAdoptingLatin1(Isolate* isolate, char* data, size_t length);

// Calls `read` with the string's characters in place, either one byte each (`latin1`) or as
// UTF-16 code units (`two_byte`), the other pointer null; returns what it returns. `read` must
// not touch the engine (the characters may move once it can collect). False, with `read` not
// called, when the string cannot be flattened.
bool ReadStringChars(Isolate* isolate, Local<String> string,
                     size_t (*read)(const uint8_t* latin1, const uint16_t* two_byte, size_t length,
                                    void* data),
                     void* data, size_t* result);

}  // namespace zelk_ext
}  // namespace v8

#endif  // ZELK_ENGINE_STRINGS_H_
