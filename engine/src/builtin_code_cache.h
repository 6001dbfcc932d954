// The embedded compile cache: the runtime's built-in scripts and the engine's self-hosted code,
// encoded at build time (engine/src/mkcodecache) and linked into the executable. Scripts
// whose name and text match an entry start from its stencil instead of being compiled, and
// keep no copy of their text: the entry's text serves when the text is needed. A cache written
// by another engine build, or an entry for other text, is never used. Nothing of it is
// visible to script.
#ifndef ZELK_ENGINE_BUILTIN_CODE_CACHE_H_
#define ZELK_ENGINE_BUILTIN_CODE_CACHE_H_

#include <js/CompileOptions.h>
#include <js/Initialization.h>
#include <js/experimental/JSStencil.h>
#include <jsapi.h>

#include <cstring>
#include <string>

#include "builtin_code_cache_table.h"

namespace v8 {
namespace internal {

struct ScriptRecord;

// Identifies the engine build: the layer's version tag and the engine library's own build id.
std::string EngineBuildId();
// Scripts are matched with the cache's by name, length and this hash of their text, so that
// the cache's copy of the text is not read to compare. Fed piece by piece, it gives what it
// gives for the whole text. It takes four UTF-16 code units a step: start-up hashes the text of
// every built-in script it runs.
class BuiltinSourceHasher {
 public:
  explicit BuiltinSourceHasher(size_t length) : hash_(0x243f6a8885a308d3ull ^ length) {}
  template <typename Char>
  void Add(const Char* chars, size_t length) {
    size_t i = 0;
    while (filled_ != 0 && i < length) Push(chars[i++]);
    for (; i + 4 <= length; i += 4) Mix(&hash_, Word(chars + i));
    while (i < length) Push(chars[i++]);
  }
  uint64_t hash() const {
    uint64_t hash = hash_;
    if (filled_ != 0) Mix(&hash, word_);
    return hash;
  }

 private:
  static void Mix(uint64_t* hash, uint64_t word) {
    constexpr uint64_t kMultiplier = 0x9e3779b97f4a7c15ull;
    *hash = (*hash ^ word) * kMultiplier;
    *hash ^= *hash >> 29;
  }
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  static uint64_t Word(const char16_t* units) {
    uint64_t word;
    memcpy(&word, units, sizeof word);  // unit 0 in the low bits, as below
    return word;
  }
#endif
  template <typename Char>
  static uint64_t Word(const Char* chars) {
    uint64_t word = 0;
    for (int k = 0; k < 4; k++) word |= uint64_t{static_cast<char16_t>(chars[k])} << (16 * k);
    return word;
  }
  template <typename Char>
  void Push(Char c) {
    word_ |= uint64_t{static_cast<char16_t>(c)} << (16 * filled_);
    if (++filled_ < 4) return;
    Mix(&hash_, word_);
    word_ = 0;
    filled_ = 0;
  }

  uint64_t hash_;
  uint64_t word_ = 0;  // the units of a step not yet complete
  int filled_ = 0;
};

template <typename Char>
uint64_t BuiltinSourceHash(const Char* chars, size_t length) {
  BuiltinSourceHasher hasher(length);
  hasher.Add(chars, length);
  return hasher.hash();
}

// Starts the engine's self-hosted code from the cache when there is a usable one (the engine
// parses it otherwise).
bool InitSelfHosted(JSContext* cx);
// For the generator: self-hosted code is parsed and handed to `writer` instead.
void SetSelfHostedWriter(JS::SelfHostedWriter writer);

// The entry of the usable cache for a script named `name` whose text is `source`, or null: no
// usable cache, no entry or other text. Leaves no exception pending.
const BuiltinStencil* MatchBuiltin(JSContext* cx, const std::string& name, JSString* source);
// The entry's stencil (compiled for the global scope with `options`), or null. Leaves no
// exception pending.
already_AddRefed<JS::Stencil> DecodeBuiltinStencil(JSContext* cx, const BuiltinStencil& entry,
                                                   const JS::ReadOnlyCompileOptions& options);
// Lets the engine read the text of the cache's scripts when it needs it (their stencils carry
// none).
void InstallBuiltinSourceHook(JSContext* cx);

}  // namespace internal
}  // namespace v8

#endif  // ZELK_ENGINE_BUILTIN_CODE_CACHE_H_
