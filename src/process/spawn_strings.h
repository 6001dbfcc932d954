// Script values copied into the C strings libuv's spawn options point at: one string, or a
// NULL-terminated vector such as an argument list or an environment.
#ifndef SRC_PROCESS_SPAWN_STRINGS_H_
#define SRC_PROCESS_SPAWN_STRINGS_H_

#include <memory>
#include <string>
#include <vector>

#include "v8.h"

namespace zelk {

// The UTF-8 text of `value` after its string conversion; Nothing when that threw.
v8::Maybe<std::string> SpawnString(v8::Local<v8::Context> context, v8::Local<v8::Value> value);

// Every element of an array as UTF-8 text, followed by a NULL pointer. The texts live in one
// block, so the vector stays valid however it was filled.
class SpawnStringVector {
 public:
  // Nothing when an element or its conversion threw.
  v8::Maybe<bool> Assign(v8::Local<v8::Context> context, v8::Local<v8::Array> array);

  // The NULL-terminated vector, or null before Assign.
  char** get() { return pointers_.empty() ? nullptr : pointers_.data(); }

 private:
  std::unique_ptr<char[]> block_;
  std::vector<char*> pointers_;
};

}  // namespace zelk

#endif  // SRC_PROCESS_SPAWN_STRINGS_H_
