// The built-in module table: the source text of every built-in script module,
// generated at build time from lib/ into the executable's read-only data.
#ifndef SRC_ZELK_JAVASCRIPT_H_
#define SRC_ZELK_JAVASCRIPT_H_

#include <cstddef>
#include <cstdint>

namespace zelk {
namespace builtins {

struct ModuleSource {
  const char* id;  // ASCII
  size_t id_length;
  // One byte per character, or UTF-16 code units when `two_byte` is set.
  const void* source;
  size_t source_length;  // in characters or code units
  bool two_byte;
  const char* hash;  // SHA-256 of the source's UTF-8 text, 64 lower-case hex digits
};

// In table order, which is also the enumeration order of `natives`.
extern const ModuleSource kModules[];
extern const size_t kModuleCount;

}  // namespace builtins
}  // namespace zelk

#endif  // SRC_ZELK_JAVASCRIPT_H_
