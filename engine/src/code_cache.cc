// The code-cache container: a fixed header (magic, version tag, lengths, source and payload
// hashes) followed by the engine's encoded stencil.
#include "code_cache.h"

#include <js/BuildId.h>
#include <js/Transcoding.h>
#include <jsfriendapi.h>

#include <cstring>
#include <mutex>

#include "v8.h"

namespace v8 {
namespace internal {

namespace {

// Compared first when decoding, so bytes that are no code cache are turned away before the other
// fields are interpreted.
constexpr char kMagic[4] = {'Z', 'L', 'K', 'C'};
// Header flags.
constexpr uint32_t kScoped = 1;

// Written and read as raw memory, so the fields are in the machine's own byte order.
// DecodeCodeCache must check each field that EncodeCodeCache fills in.
struct Header {
  char magic[4];
  uint32_t version_tag;
  uint32_t payload_length;
  uint32_t flags;
  uint64_t source_hash;
  uint64_t payload_hash;
};
// The fields add up to 4 * 4 + 2 * 8 = 32, so the struct has no padding and no indeterminate bytes
// end up in the output.
static_assert(sizeof(Header) == 32, "header layout");

// `hash` is the state to continue from: passing an earlier result chains several pieces into one
// hash, as SourceHash does.
uint64_t Fnv1a(const void* data, size_t length, uint64_t hash = 0xcbf29ce484222325ull) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < length; i++) {
    hash ^= p[i];
    hash *= 0x100000001b3ull;
  }
  return hash;
}

uint64_t SourceHash(const std::u16string& source) {
  uint64_t length = source.size();
  // The length goes in ahead of the text, so the hash covers both.
  uint64_t hash = Fnv1a(&length, sizeof length);
  return Fnv1a(source.data(), source.size() * sizeof(char16_t), hash);
}

// This build: the layer's version, the engine's and this file's build time, so a cache never
// outlives the binary that wrote it.
const std::string& BuildId() {
  // Built once, on first use, and then shared; the version tag and the engine's build id both
  // derive from this one string.
  static const std::string id = std::string("zelk-engine/") + V8::GetVersion() + "/" +
                                JS_GetImplementationVersion() + "/" + __DATE__ " " __TIME__;
  return id;
}

bool BuildIdOp(JS::BuildIdCharVector* out) {
  const std::string& id = BuildId();
  return out->append(id.data(), id.size());
}

}  // namespace

void InstallBuildId() {
  static std::once_flag once;
  // The callback is process-wide, so it is set once however many isolates or threads get here.
  std::call_once(once, [] { JS::SetProcessBuildIdOp(BuildIdOp); });
}

uint32_t CodeCacheVersionTag() {
  const std::string& id = BuildId();
  uint64_t h = Fnv1a(id.data(), id.size());
  // Folds both halves of the hash into 32 bits, so the upper half counts too: 0x0000000100000003
  // gives 1 ^ 3 = 2.
  return static_cast<uint32_t>(h ^ (h >> 32));
}

bool EncodeCodeCache(JSContext* cx, JS::Stencil* stencil, const std::u16string& source, bool scoped,
                     std::vector<uint8_t>* out) {
  // The engine asks for the build id while encoding, so the callback must be in place first.
  InstallBuildId();
  JS::TranscodeBuffer buffer;
  if (JS::EncodeStencil(cx, stencil, buffer) != JS::TranscodeResult::Ok) {
    // The caller learns of the failure from the return value alone, and `out` has not been touched
    // at this point.
    JS_ClearPendingException(cx);
    return false;
  }
  Header header;
  memcpy(header.magic, kMagic, sizeof kMagic);
  header.version_tag = CodeCacheVersionTag();
  header.payload_length = static_cast<uint32_t>(buffer.length());
  header.flags = scoped ? kScoped : 0;
  header.source_hash = SourceHash(source);
  header.payload_hash = Fnv1a(buffer.begin(), buffer.length());
  // The payload follows the header directly: 1000 encoded bytes make a cache of 1032. Earlier
  // contents of `out` are replaced.
  out->resize(sizeof header + buffer.length());
  memcpy(out->data(), &header, sizeof header);
  memcpy(out->data() + sizeof header, buffer.begin(), buffer.length());
  return true;
}

already_AddRefed<JS::Stencil> DecodeCodeCache(JSContext* cx,
                                              const JS::ReadOnlyCompileOptions& options,
                                              const uint8_t* data, size_t length,
                                              const std::u16string& source, bool* scoped) {
  if (data == nullptr || length < sizeof(Header)) return nullptr;
  Header header;
  // Copied out instead of cast, because the caller's bytes may not be aligned for the 64-bit
  // fields.
  memcpy(&header, data, sizeof header);
  const uint8_t* payload = data + sizeof header;
  // The order matters: the payload length must equal the bytes present before the payload is
  // hashed, which keeps the hash inside `data`. With 1032 bytes it has to be 1000. Unknown flag
  // bits also cause rejection.
  if (memcmp(header.magic, kMagic, sizeof kMagic) != 0 ||
      header.version_tag != CodeCacheVersionTag() ||
      header.payload_length != length - sizeof header || (header.flags & ~kScoped) != 0 ||
      header.source_hash != SourceHash(source) ||
      header.payload_hash != Fnv1a(payload, header.payload_length)) {
    return nullptr;
  }
  InstallBuildId();
  // The decoder wants aligned input; the caller's bytes may sit anywhere.
  JS::TranscodeBuffer aligned;
  if (!aligned.append(payload, header.payload_length)) return nullptr;
  JS::DecodeOptions decode(options);
  RefPtr<JS::Stencil> stencil;
  JS::TranscodeResult result = JS::DecodeStencil(
      cx, decode, JS::TranscodeRange(aligned.begin(), aligned.length()), getter_AddRefs(stencil));
  if (result != JS::TranscodeResult::Ok) {
    // The engine may still refuse the payload; the caller then gets null with no exception left
    // behind and can compile the source instead.
    JS_ClearPendingException(cx);
    return nullptr;
  }
  *scoped = (header.flags & kScoped) != 0;
  // Hands the reference to the caller. *scoped has been set just on this path, so it means nothing
  // after a null result.
  return stencil.forget();
}

}  // namespace internal
}  // namespace v8
