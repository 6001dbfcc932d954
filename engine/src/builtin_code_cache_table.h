// The layout of the embedded compile cache, as the generator writes it (engine/src/mkcodecache)
// and the engine reads it (builtin_code_cache.h).
#ifndef ZELK_ENGINE_BUILTIN_CODE_CACHE_TABLE_H_
#define ZELK_ENGINE_BUILTIN_CODE_CACHE_TABLE_H_

#include <cstddef>
#include <cstdint>

namespace v8 {
namespace internal {

// One script. Its stencil holds no source text (the script was compiled with lazy source): the
// text is in the blob apart, one byte per character when every character fits, else as UTF-16
// code units, read only when the engine needs it. Names are unique.
struct BuiltinStencil {
  const char* name;        // the resource name the script is compiled under
  uint32_t source_length;  // in UTF-16 code units
  uint64_t source_hash;    // BuiltinSourceHash of the text
  uint32_t text_offset;    // of the text in the blob
  bool text_one_byte;
  uint32_t offset;  // of the encoded stencil in the blob
  uint32_t length;
};

struct BuiltinCodeCache {
  const char* engine_id;  // EngineBuildId() of the generator
  const uint8_t* blob;    // 16-byte aligned; every offset below is too
  uint32_t self_hosted_offset;
  uint32_t self_hosted_length;
  const BuiltinStencil* stencils;  // sorted by name (strcmp)
  size_t count;
};

// The cache of this executable, when it carries one.
extern const BuiltinCodeCache zelk_embedded_code_cache __attribute__((weak));

}  // namespace internal
}  // namespace v8

#endif  // ZELK_ENGINE_BUILTIN_CODE_CACHE_TABLE_H_
