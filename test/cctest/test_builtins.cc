// The generated built-in module table: ids, order, storage width and digests.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <map>
#include <string>

#include "binding/javascript.h"

namespace {

using zelk::builtins::kModuleCount;
using zelk::builtins::kModules;
using zelk::builtins::ModuleSource;

// Checks the generated table of built-in modules for fixed positions, unique ids, digests and
// storage width. A source is stored in one-byte or two-byte units, so Utf8 first brings it to
// UTF-8, and Sha256Hex hashes that text for comparison with the stored digest. Aliases are the
// exception: they carry the digest of the module they forward to, which Find looks up by id.
std::string Id(const ModuleSource& m) {
  return std::string(m.id, m.id_length);
}

// The source as UTF-8, whatever its storage width.
std::string Utf8(const ModuleSource& m) {
  if (!m.two_byte) return std::string(static_cast<const char*>(m.source), m.source_length);
  const uint16_t* units = static_cast<const uint16_t*>(m.source);
  std::string out;
  for (size_t i = 0; i < m.source_length; i++) {
    uint32_t c = units[i];
    // Joins a surrogate pair and consumes its second unit: d83d de00 gives 0x10000 + 0xf400 +
    // 0x200 = 0x1f600. The bounds check keeps a high surrogate in last place from reading past the
    // end.
    if (c >= 0xd800 && c < 0xdc00 && i + 1 < m.source_length) {
      c = 0x10000 + ((c - 0xd800) << 10) + (units[++i] - 0xdc00);
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xc0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
      // Three bytes: U+2713 becomes e2 9c 93.
      out += static_cast<char>(0xe0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return out;
}

std::string Sha256Hex(const std::string& text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  // The bytes are unsigned, so both halves index hex within 0 to 15: 0x5a gives "5a".
  for (unsigned char b : digest) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

// A linear scan that returns a pointer into the table, or null for an unknown id, so callers
// assert before they dereference.
const ModuleSource* Find(const std::string& id) {
  for (size_t i = 0; i < kModuleCount; i++) {
    if (Id(kModules[i]) == id) return &kModules[i];
  }
  return nullptr;
}

bool IsAlias(const std::string& id) {
  // rfind with position 0 can match only at the start, which makes it a prefix test.
  return id.rfind("v8/tools/", 0) == 0 || id.rfind("zelk-inspect/lib/", 0) == 0;
}

TEST(BuiltinModules, IdsInTableOrder) {
  // The 187 modules of the table come first; internal modules split out of them follow.
  ASSERT_GE(kModuleCount, 187u);
  EXPECT_EQ(Id(kModules[0]), "internal/per_context");
  EXPECT_EQ(Id(kModules[3]), "internal/bootstrap/zelk");
  EXPECT_EQ(Id(kModules[17]), "_third_party_main");
  EXPECT_EQ(Id(kModules[157]), "v8/tools/splaytree");
  EXPECT_EQ(Id(kModules[186]), "config");
  for (size_t i = 187; i < kModuleCount; i++)
    EXPECT_EQ(Id(kModules[i]).rfind("internal/", 0), 0u) << Id(kModules[i]);
  std::map<std::string, int> seen;
  // operator[] starts a new id at 0 and the increment returns the old count, so a repeated id
  // yields 1 and fails.
  for (size_t i = 0; i < kModuleCount; i++)
    EXPECT_EQ(seen[Id(kModules[i])]++, 0) << Id(kModules[i]);
}

TEST(BuiltinModules, DigestsAreOfTheUtf8Text) {
  int aliases = 0;
  for (size_t i = 0; i < kModuleCount; i++) {
    const ModuleSource& m = kModules[i];
    const std::string id = Id(m);
    if (IsAlias(id)) {
      aliases++;
      // For example, "v8/tools/splaytree" forwards to "internal/deps/v8/tools/splaytree".
      const ModuleSource* target = Find("internal/deps/" + id);
      ASSERT_NE(target, nullptr) << id;
      EXPECT_STREQ(m.hash, target->hash) << id;
      // The alias's own text is a different source, so its hash must not equal the stored digest.
      EXPECT_NE(Sha256Hex(Utf8(m)), m.hash) << id;
      EXPECT_NE(Utf8(m).find("DEP0084"), std::string::npos) << id;
      EXPECT_NE(Utf8(m).find("require('internal/deps/" + id + "')"), std::string::npos) << id;
    } else {
      EXPECT_EQ(Sha256Hex(Utf8(m)), m.hash) << id;
    }
  }
  EXPECT_EQ(aliases, 14);
}

TEST(BuiltinModules, NonAsciiSourcesAreTwoByte) {
  for (size_t i = 0; i < kModuleCount; i++) {
    const ModuleSource& m = kModules[i];
    std::string text = Utf8(m);
    bool ascii = true;
    // With a signed char, bytes from 0x80 up would be negative and pass as ASCII.
    for (unsigned char c : text) ascii = ascii && c < 0x80;
    // Checked in one direction only: an ASCII source may use either width.
    if (!ascii) {
      EXPECT_TRUE(m.two_byte) << Id(m);
    }
  }
  const ModuleSource* unicode = Find("internal/test/unicode");
  ASSERT_NE(unicode, nullptr);
  ASSERT_TRUE(unicode->two_byte);
  std::u16string text(static_cast<const char16_t*>(unicode->source), unicode->source_length);
  EXPECT_NE(text.find(u"'\u2713'"), std::u16string::npos);
}

TEST(BuiltinModules, ConfigIsJson) {
  const ModuleSource* config = Find("config");
  ASSERT_NE(config, nullptr);
  std::string text = Utf8(*config);
  EXPECT_EQ(text.front(), '{');
  EXPECT_NE(text.find("\"v8_enable_inspector\": 1"), std::string::npos);
  EXPECT_NE(text.find("\"zelk_module_version\": 64"), std::string::npos);
}

}  // namespace
