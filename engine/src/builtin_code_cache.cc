// Looks scripts up in the embedded compile cache and starts self-hosted code from it.
#include "builtin_code_cache.h"

#include <elf.h>
#include <link.h>

#include <algorithm>
#include <cstring>

#include "api_internal.h"
#include "code_cache.h"

namespace v8 {
namespace internal {

namespace {

JS::SelfHostedWriter g_self_hosted_writer = nullptr;

// The hex text of the GNU build-id note among the notes in [p, end), or empty.
std::string BuildIdNote(const uint8_t* p, const uint8_t* end) {
  static const char kHex[] = "0123456789abcdef";
  while (p + sizeof(ElfW(Nhdr)) <= end) {
    const ElfW(Nhdr)* note = reinterpret_cast<const ElfW(Nhdr)*>(p);
    const uint8_t* name = p + sizeof(ElfW(Nhdr));
    const uint8_t* desc = name + ((note->n_namesz + 3) & ~3u);
    if (desc + note->n_descsz > end) break;
    if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && memcmp(name, "GNU", 4) == 0) {
      std::string id;
      for (uint32_t i = 0; i < note->n_descsz; i++) {
        id += kHex[desc[i] >> 4];
        id += kHex[desc[i] & 15];
      }
      return id;
    }
    p = desc + ((note->n_descsz + 3) & ~3u);
  }
  return std::string();
}

// Finds the engine library among the loaded objects by its name and reads its build id.
int ReadEngineBuildId(dl_phdr_info* info, size_t, void* data) {
  const char* slash = info->dlpi_name == nullptr ? nullptr : strrchr(info->dlpi_name, '/');
  if (slash == nullptr || strncmp(slash + 1, "libmozjs-", 9) != 0) return 0;
  std::string* id = static_cast<std::string*>(data);
  for (int i = 0; i < info->dlpi_phnum && id->empty(); i++) {
    const ElfW(Phdr)& phdr = info->dlpi_phdr[i];
    if (phdr.p_type != PT_NOTE) continue;
    const uint8_t* notes = reinterpret_cast<const uint8_t*>(info->dlpi_addr + phdr.p_vaddr);
    *id = BuildIdNote(notes, notes + phdr.p_memsz);
  }
  return 1;
}

// A cache never outlives the engine library it was encoded by, even when an update keeps the
// library's version.
std::string EngineLibraryId() {
  std::string id;
  dl_iterate_phdr(ReadEngineBuildId, &id);
  return id;
}

const BuiltinCodeCache* UsableCache() {
  static const BuiltinCodeCache* const cache = []() -> const BuiltinCodeCache* {
    if (&zelk_embedded_code_cache == nullptr) return nullptr;
    if (EngineBuildId() != zelk_embedded_code_cache.engine_id) return nullptr;
    return &zelk_embedded_code_cache;
  }();
  return cache;
}

bool Precedes(const BuiltinStencil& entry, const ScriptRecord& record) {
  int order = strcmp(entry.name, record.name.c_str());
  return order < 0 || (order == 0 && entry.source_length < record.source.size());
}

}  // namespace

std::string EngineBuildId() {
  return std::to_string(CodeCacheVersionTag()) + "/" + JS_GetImplementationVersion() + "/" +
         EngineLibraryId();
}

uint64_t BuiltinSourceHash(const char16_t* chars, size_t length) {
  constexpr uint64_t kMultiplier = 0x9e3779b97f4a7c15ull;
  uint64_t hash = 0x243f6a8885a308d3ull ^ length;
  size_t i = 0;
  for (; i + 4 <= length; i += 4) {
    uint64_t word;
    memcpy(&word, chars + i, sizeof word);
    hash = (hash ^ word) * kMultiplier;
    hash ^= hash >> 32;
  }
  for (; i < length; i++) {
    hash = (hash ^ chars[i]) * kMultiplier;
    hash ^= hash >> 32;
  }
  return hash;
}

void SetSelfHostedWriter(JS::SelfHostedWriter writer) {
  g_self_hosted_writer = writer;
}

bool InitSelfHosted(JSContext* cx) {
  // The engine checks the build id stamped into the cache against this one.
  InstallBuildId();
  if (g_self_hosted_writer != nullptr)
    return JS::InitSelfHostedCode(cx, JS::SelfHostedCache(), g_self_hosted_writer);
  const BuiltinCodeCache* cache = UsableCache();
  if (cache == nullptr || cache->self_hosted_length == 0) return JS::InitSelfHostedCode(cx);
  return JS::InitSelfHostedCode(
      cx, JS::SelfHostedCache(cache->blob + cache->self_hosted_offset, cache->self_hosted_length));
}

already_AddRefed<JS::Stencil> FindBuiltinStencil(JSContext* cx, const ScriptRecord& record,
                                                 const JS::ReadOnlyCompileOptions& options) {
  const BuiltinCodeCache* cache = UsableCache();
  if (cache == nullptr || record.is_function || record.line_offset != 0 ||
      record.column_offset != 0) {
    return nullptr;
  }
  const BuiltinStencil* end = cache->stencils + cache->count;
  const BuiltinStencil* entry = std::lower_bound(cache->stencils, end, record, Precedes);
  if (entry == end || record.name != entry->name || entry->source_length != record.source.size() ||
      entry->source_hash != BuiltinSourceHash(record.source.data(), record.source.size())) {
    return nullptr;
  }
  // The bytes live as long as the process: the engine may use them in place.
  JS::DecodeOptions decode(options);
  decode.borrowBuffer = true;
  decode.usePinnedBytecode = true;
  RefPtr<JS::Stencil> stencil;
  JS::TranscodeRange range(cache->blob + entry->offset, entry->length);
  if (JS::DecodeStencil(cx, decode, range, getter_AddRefs(stencil)) != JS::TranscodeResult::Ok) {
    JS_ClearPendingException(cx);
    return nullptr;
  }
  return stencil.forget();
}

}  // namespace internal
}  // namespace v8
