// Writes the embedded compile cache: every script listed in the scripts file is compiled as the
// runtime compiles it (same isolate set-up, same options, every function parsed at once so
// that none is compiled again when first called) and encoded, and the engine's self-hosted
// code is captured as the engine parses it. The stencils carry no source text (the scripts are
// compiled with lazy source): each text goes into the blob once, after all stencils, where the
// engine reads it when it needs the text; scripts are matched by a hash of the text. The result is
// a binary blob and a C++ file that describes it and includes it.
//
//   zelk_mkcodecache <scripts file> <out.cc> <out.bin>
//
// The scripts file holds, per script: its resource name and a line feed, its length in UTF-16
// code units and a line feed, the text as UTF-16LE, a line feed.
#include <js/CompilationAndEvaluation.h>
#include <js/SourceText.h>
#include <js/Transcoding.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../api_internal.h"
#include "../builtin_code_cache.h"
#include "../script_internal.h"

namespace {

using v8::internal::ScriptRecord;

struct Entry {
  std::string name;
  uint32_t source_length;
  uint64_t source_hash;
  uint32_t text_offset;
  bool text_one_byte;
  uint32_t offset;
  uint32_t length;
  std::vector<uint8_t> text;  // until it goes into the blob, after every stencil
};

std::vector<uint8_t> g_blob;

void Align() {
  g_blob.resize((g_blob.size() + 15) & ~size_t(15), 0);
}

uint32_t Append(const uint8_t* data, size_t length) {
  Align();
  uint32_t offset = static_cast<uint32_t>(g_blob.size());
  g_blob.insert(g_blob.end(), data, data + length);
  return offset;
}

uint32_t g_self_hosted_offset = 0;
uint32_t g_self_hosted_length = 0;

bool CaptureSelfHosted(JSContext*, JS::SelfHostedCache cache) {
  g_self_hosted_offset = Append(cache.data(), cache.size());
  g_self_hosted_length = static_cast<uint32_t>(cache.size());
  return true;
}

bool ReadScripts(const char* path, std::vector<ScriptRecord>* scripts) {
  std::ifstream in(path, std::ios::binary);
  std::string name;
  while (std::getline(in, name)) {
    std::string count;
    if (!std::getline(in, count)) return false;
    char* end = nullptr;
    const unsigned long units = strtoul(count.c_str(), &end, 10);
    if (count.empty() || *end != '\0') return false;
    ScriptRecord record;
    record.name = name;
    // UTF-16LE is this machine's order.
    record.source_text.resize(units);
    in.read(reinterpret_cast<char*>(record.source_text.data()), units * sizeof(char16_t));
    if (in.get() != '\n') return false;
    scripts->push_back(std::move(record));
  }
  return in.eof();
}

bool Encode(JSContext* cx, const ScriptRecord& record, std::vector<Entry>* entries) {
  JS::CompileOptions options(cx);
  v8::internal::FillCompileOptions(record, &options);
  options.setForceFullParse();
  options.setSourceIsLazy(true);
  const std::u16string& source = record.source_text;
  JS::SourceText<char16_t> text;
  if (!text.init(cx, source.data(), source.size(), JS::SourceOwnership::Borrowed)) return false;
  RefPtr<JS::Stencil> stencil = JS::CompileGlobalScriptToStencil(cx, options, text);
  JS::TranscodeBuffer buffer;
  if (!stencil || JS::EncodeStencil(cx, stencil, buffer) != JS::TranscodeResult::Ok) return false;
  const uint32_t offset = Append(buffer.begin(), buffer.length());
  const bool one_byte =
      std::all_of(source.begin(), source.end(), [](char16_t c) { return c < 0x100; });
  std::vector<uint8_t> copy;
  if (one_byte) {
    copy.assign(source.begin(), source.end());
  } else {
    const auto* bytes = reinterpret_cast<const uint8_t*>(source.data());
    copy.assign(bytes, bytes + source.size() * sizeof(char16_t));
  }
  entries->push_back({record.name, static_cast<uint32_t>(source.size()),
                      v8::internal::BuiltinSourceHash(source.data(), source.size()), 0, one_byte,
                      offset, static_cast<uint32_t>(buffer.length()), std::move(copy)});
  return true;
}

// `text` escaped for a C string literal.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string CString(const std::string& text) {
  return "\"" + Escaped(text) + "\"";
}

bool WriteSource(const char* path, const char* blob_path, std::vector<Entry> entries) {
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return strcmp(a.name.c_str(), b.name.c_str()) < 0;
  });
  // The engine finds an entry, and the text it asks for, by name alone.
  for (size_t i = 1; i < entries.size(); i++) {
    if (entries[i].name == entries[i - 1].name) {
      fprintf(stderr, "zelk_mkcodecache: two scripts named \"%s\"\n", entries[i].name.c_str());
      return false;
    }
  }
  FILE* out = fopen(path, "w");
  if (out == nullptr) return false;
  fprintf(out,
          "// Generated by zelk_mkcodecache. Do not edit.\n"
          "#include \"builtin_code_cache_table.h\"\n\n"
          "asm(\".section .rodata\\n.balign 16\\n.globl zelk_code_cache_blob\\n"
          ".hidden zelk_code_cache_blob\\nzelk_code_cache_blob:\\n.incbin %s\\n.previous\\n\");\n"
          "extern \"C\" const uint8_t zelk_code_cache_blob[];\n\n"
          "namespace v8 {\nnamespace internal {\nnamespace {\n\n"
          "const BuiltinStencil kStencils[] = {\n",
          Escaped(CString(blob_path)).c_str());
  for (const Entry& e : entries) {
    fprintf(out,
            "    {%s, %" PRIu32 ", 0x%016" PRIx64 "ull, %" PRIu32 ", %s, %" PRIu32 ", %" PRIu32
            "},\n",
            CString(e.name).c_str(), e.source_length, e.source_hash, e.text_offset,
            e.text_one_byte ? "true" : "false", e.offset, e.length);
  }
  fprintf(out,
          "};\n\n}  // namespace\n\n"
          "extern const BuiltinCodeCache zelk_embedded_code_cache = {\n"
          "    %s, zelk_code_cache_blob, %" PRIu32 ", %" PRIu32
          ", kStencils, %zu};\n\n"
          "}  // namespace internal\n}  // namespace v8\n",
          CString(v8::internal::EngineBuildId()).c_str(), g_self_hosted_offset,
          g_self_hosted_length, entries.size());
  return fclose(out) == 0;
}

bool WriteBlob(const char* path) {
  Align();
  FILE* out = fopen(path, "wb");
  if (out == nullptr) return false;
  bool ok = fwrite(g_blob.data(), 1, g_blob.size(), out) == g_blob.size();
  return fclose(out) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s <scripts file> <out.cc> <out.bin>\n", argv[0]);
    return 2;
  }
  std::vector<ScriptRecord> scripts;
  if (!ReadScripts(argv[1], &scripts)) {
    fprintf(stderr, "%s: cannot read the scripts in %s\n", argv[0], argv[1]);
    return 1;
  }
  v8::internal::SetSelfHostedWriter(CaptureSelfHosted);
  std::unique_ptr<v8::ArrayBuffer::Allocator> allocator(
      v8::ArrayBuffer::Allocator::NewDefaultAllocator());
  v8::Isolate::CreateParams params;
  params.array_buffer_allocator = allocator.get();
  v8::Isolate* isolate = v8::Isolate::New(params);
  if (isolate == nullptr || g_self_hosted_length == 0) {
    fprintf(stderr, "%s: the engine did not start\n", argv[0]);
    return 1;
  }
  std::vector<Entry> entries;
  {
    v8::internal::IsolateImpl* impl = v8::internal::Impl(isolate);
    v8::internal::AnyRealmScope realm(impl);
    // A script that does not compile is left to the runtime, which reports its error where it
    // is loaded.
    for (const ScriptRecord& record : scripts) {
      if (!Encode(impl->cx, record, &entries)) {
        fprintf(stderr, "%s: %s does not compile; it is left out of the cache\n", argv[0],
                record.name.empty() ? "the per-context script" : record.name.c_str());
        JS_ClearPendingException(impl->cx);
      }
    }
  }
  isolate->Dispose();
  // The texts apart from the stencils, which start-up reads, so that those lie close together.
  for (Entry& e : entries) {
    e.text_offset = Append(e.text.data(), e.text.size());
    e.text.clear();
  }
  if (!WriteBlob(argv[3]) || !WriteSource(argv[2], argv[3], entries)) {
    fprintf(stderr, "%s: cannot write the cache\n", argv[0]);
    return 1;
  }
  return 0;
}
