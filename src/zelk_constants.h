// The constants object served as process.binding('constants').
#ifndef SRC_ZELK_CONSTANTS_H_
#define SRC_ZELK_CONSTANTS_H_

#include "v8.h"

namespace zelk {

// Fills `target`, a prototype-less object, with the os, fs, crypto, zlib and trace tables.
void DefineConstants(v8::Isolate* isolate, v8::Local<v8::Object> target);

}  // namespace zelk

#endif  // SRC_ZELK_CONSTANTS_H_
