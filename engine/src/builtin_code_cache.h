// The embedded compile cache: the runtime's built-in scripts and the engine's self-hosted code,
// encoded at build time (engine/src/mkcodecache) and linked into the executable. Scripts
// whose name and text match an entry start from its stencil instead of being compiled; a
// cache written by another engine build, or an entry for other text, is never used.
// Nothing of it is visible to script.
#ifndef ZELK_ENGINE_BUILTIN_CODE_CACHE_H_
#define ZELK_ENGINE_BUILTIN_CODE_CACHE_H_

#include <js/CompileOptions.h>
#include <js/Initialization.h>
#include <js/experimental/JSStencil.h>
#include <jsapi.h>

#include <string>

#include "builtin_code_cache_table.h"

namespace v8 {
namespace internal {

struct ScriptRecord;

// Identifies the engine build: the layer's version tag and the engine library's own build id.
std::string EngineBuildId();
uint64_t BuiltinSourceHash(const char16_t* chars, size_t length);

// Starts the engine's self-hosted code from the cache when there is a usable one (the engine
// parses it otherwise).
bool InitSelfHosted(JSContext* cx);
// For the generator: self-hosted code is parsed and handed to `writer` instead.
void SetSelfHostedWriter(JS::SelfHostedWriter writer);

// The stencil of the cached entry for `record` (compiled for the global scope with `options`),
// or null: no usable cache, no entry or other text. Leaves no exception pending.
already_AddRefed<JS::Stencil> FindBuiltinStencil(JSContext* cx, const ScriptRecord& record,
                                                 const JS::ReadOnlyCompileOptions& options);

}  // namespace internal
}  // namespace v8

#endif  // ZELK_ENGINE_BUILTIN_CODE_CACHE_H_
