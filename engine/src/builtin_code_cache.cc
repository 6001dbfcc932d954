// Looks scripts up in the embedded compile cache and starts self-hosted code from it.
#include "builtin_code_cache.h"

#include <elf.h>
#include <js/Context.h>
#include <js/String.h>
#include <js/experimental/SourceHook.h>
#include <js/shadow/String.h>
#include <link.h>

#include <algorithm>
#include <cstring>

#include "api_internal.h"
#include "code_cache.h"
#include "image_file.h"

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

// Finds the engine library among the loaded objects, as the one that holds one of its
// functions (its name says nothing when it was loaded from memory), and reads its build id.
int ReadEngineBuildId(dl_phdr_info* info, size_t, void* data) {
  const uintptr_t engine_function = reinterpret_cast<uintptr_t>(&JS_NewContext);
  bool holds = false;
  for (int i = 0; i < info->dlpi_phnum && !holds; i++) {
    const ElfW(Phdr)& phdr = info->dlpi_phdr[i];
    const uintptr_t start = info->dlpi_addr + phdr.p_vaddr;
    holds = phdr.p_type == PT_LOAD && engine_function >= start &&
            engine_function - start < phdr.p_memsz;
  }
  if (!holds) return 0;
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

bool NameBefore(const BuiltinStencil& entry, const std::string& name) {
  return strcmp(entry.name, name.c_str()) < 0;
}

const BuiltinStencil* FindEntry(const BuiltinCodeCache* cache, const std::string& name) {
  const BuiltinStencil* end = cache->stencils + cache->count;
  const BuiltinStencil* entry = std::lower_bound(cache->stencils, end, name, NameBefore);
  return entry != end && name == entry->name ? entry : nullptr;
}

const uint8_t* TextOf(const BuiltinStencil& entry) {
  return UsableCache()->blob + entry.text_offset;
}

std::u16string BuiltinText(const BuiltinStencil& entry) {
  const uint8_t* text = TextOf(entry);
  if (entry.text_one_byte) return std::u16string(text, text + entry.source_length);
  std::u16string wide(entry.source_length, u'\0');
  memcpy(&wide[0], text, entry.source_length * sizeof(char16_t));
  return wide;
}

// Hands the engine a copy of a cached script's text, by the script's name.
class BuiltinSourceHook final : public js::SourceHook {
 public:
  bool load(JSContext* cx, const char* filename, char16_t** two_byte, char** utf8,
            size_t* length) override {
    const BuiltinCodeCache* cache = UsableCache();
    const BuiltinStencil* entry = cache && filename ? FindEntry(cache, filename) : nullptr;
    if (utf8 != nullptr) *utf8 = nullptr;
    if (two_byte == nullptr) return true;
    *two_byte = nullptr;
    if (entry == nullptr) return true;  // the engine shows what it shows for absent text
    std::u16string text = BuiltinText(*entry);
    auto* copy = static_cast<char16_t*>(js_malloc((text.size() + 1) * sizeof(char16_t)));
    if (copy == nullptr) {
      JS_ReportOutOfMemory(cx);
      return false;
    }
    memcpy(copy, text.data(), text.size() * sizeof(char16_t));
    copy[text.size()] = 0;
    *two_byte = copy;
    *length = text.size();
    return true;
  }
};

}  // namespace

std::string EngineBuildId() {
  return std::to_string(CodeCacheVersionTag()) + "/" + JS_GetImplementationVersion() + "/" +
         EngineLibraryId();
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

namespace {

// Adds text to the hash. The built-in module table's text lies in the executable's read-only
// image and is read here once, to be checked: it is read from the file, so that start-up keeps
// none of its pages (a matched script never reads it again).
template <typename Char>
void HashText(BuiltinSourceHasher* hasher, const Char* chars, size_t length) {
  ImageFileReader file(chars, length * sizeof(Char));
  size_t done = 0;
  if (file.ok()) {
    Char block[8192 / sizeof(Char)];
    while (done < length) {
      const size_t count = std::min(length - done, sizeof block / sizeof(Char));
      if (!file.Read(done * sizeof(Char), block, count * sizeof(Char))) break;
      hasher->Add(block, count);
      done += count;
    }
  }
  hasher->Add(chars + done, length - done);
}

// The hash of a string's text, read through its rope (the loader's wrapper around a module's
// text is one) without flattening it: a flattened copy of every module's text would be made
// for nothing, as a matched script needs no text. SpiderMonkey's ropes keep their children
// where linear strings keep their characters and external strings their callbacks. False when
// the rope has more pieces than a script from the loader.
bool HashThroughRope(JSString* source, uint64_t* hash) {
  constexpr size_t kMaxPieces = 16;
  JSString* pending[kMaxPieces];
  size_t count = 0;
  size_t pieces = 0;
  pending[count++] = source;
  BuiltinSourceHasher hasher(JS::GetStringLength(source));
  while (count > 0) {
    JSString* str = pending[--count];
    const JS::shadow::String* shadow = JS::shadow::AsShadowString(str);
    if (!shadow->isLinear()) {
      if (count + 2 > kMaxPieces || ++pieces > kMaxPieces) return false;
      // Right first, so that the left child comes out first.
      pending[count++] =
          const_cast<JSString*>(reinterpret_cast<const JSString*>(shadow->externalCallbacks));
      pending[count++] =
          const_cast<JSString*>(reinterpret_cast<const JSString*>(shadow->nonInlineCharsLatin1));
      continue;
    }
    if (shadow->hasLatin1Chars()) {
      HashText(&hasher, shadow->latin1LinearChars(), shadow->length());
    } else {
      HashText(&hasher, shadow->twoByteLinearChars(), shadow->length());
    }
  }
  *hash = hasher.hash();
  return true;
}

}  // namespace

const BuiltinStencil* MatchBuiltin(JSContext* cx, const std::string& name, JSString* source) {
  const BuiltinCodeCache* cache = UsableCache();
  const BuiltinStencil* entry = cache ? FindEntry(cache, name) : nullptr;
  if (entry == nullptr || JS::GetStringLength(source) != entry->source_length) return nullptr;
  uint64_t hash;
  {
    JS::AutoCheckCannotGC nogc;
    if (HashThroughRope(source, &hash)) return hash == entry->source_hash ? entry : nullptr;
  }
  JSLinearString* linear = JS_EnsureLinearString(cx, source);
  if (linear == nullptr) {
    JS_ClearPendingException(cx);
    return nullptr;
  }
  JS::AutoCheckCannotGC nogc;
  const size_t n = entry->source_length;
  hash = JS::LinearStringHasLatin1Chars(linear)
             ? BuiltinSourceHash(JS::GetLatin1LinearStringChars(nogc, linear), n)
             : BuiltinSourceHash(JS::GetTwoByteLinearStringChars(nogc, linear), n);
  return hash == entry->source_hash ? entry : nullptr;
}

already_AddRefed<JS::Stencil> DecodeBuiltinStencil(JSContext* cx, const BuiltinStencil& entry,
                                                   const JS::ReadOnlyCompileOptions& options) {
  const BuiltinCodeCache* cache = UsableCache();
  // The bytes live as long as the process: the engine may use them in place.
  JS::DecodeOptions decode(options);
  decode.borrowBuffer = true;
  decode.usePinnedBytecode = true;
  RefPtr<JS::Stencil> stencil;
  JS::TranscodeRange range(cache->blob + entry.offset, entry.length);
  if (JS::DecodeStencil(cx, decode, range, getter_AddRefs(stencil)) != JS::TranscodeResult::Ok) {
    JS_ClearPendingException(cx);
    return nullptr;
  }
  return stencil.forget();
}

void InstallBuiltinSourceHook(JSContext* cx) {
  if (UsableCache() != nullptr)
    js::SetSourceHook(cx, mozilla::UniquePtr<js::SourceHook>(new BuiltinSourceHook()));
}

const std::u16string& ScriptRecord::source() const {
  if (builtin != nullptr && source_text.size() != builtin->source_length) {
    source_text = BuiltinText(*builtin);
  }
  return source_text;
}

size_t ScriptRecord::source_length() const {
  return builtin != nullptr ? builtin->source_length : source_text.size();
}

}  // namespace internal
}  // namespace v8
