// Code caches: encoded stencils behind a header that ties them to one source text and one
// build, so a cache for other text, from another build or damaged in any way is rejected
// before the engine decodes it.
#ifndef ZELK_ENGINE_CODE_CACHE_H_
#define ZELK_ENGINE_CODE_CACHE_H_

#include <js/CompileOptions.h>
#include <js/experimental/JSStencil.h>
#include <jsapi.h>

#include <cstdint>
#include <string>
#include <vector>

namespace v8 {
namespace internal {

// Sets the build id the engine stamps into encoded stencils (needed before any encoding).
void InstallBuildId();
uint32_t CodeCacheVersionTag();

// The cache bytes for `stencil` compiled from `source` (`scoped`: for an environment chain);
// false when the engine cannot encode it.
bool EncodeCodeCache(JSContext* cx, JS::Stencil* stencil, const std::u16string& source, bool scoped,
                     std::vector<uint8_t>* out);
// The stencil in `data`, or null when the cache does not belong to `source` and this build
// or cannot be decoded; *scoped tells how it was compiled. Leaves no exception pending.
already_AddRefed<JS::Stencil> DecodeCodeCache(JSContext* cx,
                                              const JS::ReadOnlyCompileOptions& options,
                                              const uint8_t* data, size_t length,
                                              const std::u16string& source, bool* scoped);

}  // namespace internal
}  // namespace v8

#endif  // ZELK_ENGINE_CODE_CACHE_H_
