// The constants object behind process.binding('constants').
#ifndef SRC_DATA_CONSTANTS_H_
#define SRC_DATA_CONSTANTS_H_

#include "v8.h"

namespace zelk {

// Fills `target` (made by the caller with a null prototype) with the os, fs, crypto, zlib and
// trace tables: this platform's error numbers, signals, file flags and modes, the loader's
// flags, OpenSSL's and zlib's numbers and the trace event phases.
void DefineConstants(v8::Isolate* isolate, v8::Local<v8::Object> target);

}  // namespace zelk

#endif  // SRC_DATA_CONSTANTS_H_
