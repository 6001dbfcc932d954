#ifndef SRC_URL_URL_H_
#define SRC_URL_URL_H_

// The WHATWG URL parser over UTF-8 bytes, its URL record and its host parser. The core uses
// nothing of the engine, so native callers (the module loader, the url binding) and tests share
// one parser.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace v8 {
class Value;
template <class T>
class Local;
}  // namespace v8

namespace zelk {
class Environment;

namespace url {

#define URL_PARSE_STATES(XX)         \
  XX(kSchemeStart)                   \
  XX(kScheme)                        \
  XX(kNoScheme)                      \
  XX(kSpecialRelativeOrAuthority)    \
  XX(kPathOrAuthority)               \
  XX(kRelative)                      \
  XX(kRelativeSlash)                 \
  XX(kSpecialAuthoritySlashes)       \
  XX(kSpecialAuthorityIgnoreSlashes) \
  XX(kAuthority)                     \
  XX(kHost)                          \
  XX(kHostname)                      \
  XX(kPort)                          \
  XX(kFile)                          \
  XX(kFileSlash)                     \
  XX(kFileHost)                      \
  XX(kPathStart)                     \
  XX(kPath)                          \
  XX(kCannotBeBase)                  \
  XX(kQuery)                         \
  XX(kFragment)

#define URL_FLAGS(XX)                     \
  XX(URL_FLAGS_NONE, 0)                   \
  XX(URL_FLAGS_FAILED, 0x01)              \
  XX(URL_FLAGS_CANNOT_BE_BASE, 0x02)      \
  XX(URL_FLAGS_INVALID_PARSE_STATE, 0x04) \
  XX(URL_FLAGS_TERMINATED, 0x08)          \
  XX(URL_FLAGS_SPECIAL, 0x10)             \
  XX(URL_FLAGS_HAS_USERNAME, 0x20)        \
  XX(URL_FLAGS_HAS_PASSWORD, 0x40)        \
  XX(URL_FLAGS_HAS_HOST, 0x80)            \
  XX(URL_FLAGS_HAS_PATH, 0x100)           \
  XX(URL_FLAGS_HAS_QUERY, 0x200)          \
  XX(URL_FLAGS_HAS_FRAGMENT, 0x400)       \
  XX(URL_FLAGS_IS_DEFAULT_SCHEME_PORT, 0x800)

enum url_parse_state {
  kUnknownState = -1,
#define XX(name) name,
  URL_PARSE_STATES(XX)
#undef XX
};

enum url_flags : uint32_t {
#define XX(name, value) name = value,
  URL_FLAGS(XX)
#undef XX
};

// A parsed URL. Which optional parts are present is told by `flags`, not by emptiness.
struct url_data {
  uint32_t flags = URL_FLAGS_NONE;
  int32_t port = -1;
  std::string scheme;
  std::string username;
  std::string password;
  std::string host;
  std::string query;
  std::string fragment;
  std::vector<std::string> path;

  url_data() = default;
  url_data(const url_data&) = default;
  url_data& operator=(const url_data&) = default;
  url_data(url_data&& other) noexcept { *this = std::move(other); }
  url_data& operator=(url_data&& other) noexcept;
};

enum HostType {
  H_FAILED,
  H_DOMAIN,
  H_IPV4,
  H_IPV6,
  H_OPAQUE,
};

// One host of a URL: parsed once, then serialised.
class URLHost {
 public:
  URLHost() = default;
  URLHost(const URLHost&) = delete;
  URLHost& operator=(const URLHost&) = delete;

  void ParseHost(const char* input, size_t length, bool is_special, bool unicode = false);
  HostType type() const { return type_; }
  bool ParsingFailed() const { return type_ == H_FAILED; }
  // The serialised host; leaves this object failed and empty.
  std::string ToStringMove();

 private:
  void ParseIPv6Host(const char* input, size_t length);
  // Returns false when the text is not IPv4 at all (it is then a domain); true when it is,
  // with the type H_IPV4, or H_FAILED for an invalid address.
  bool ParseIPv4Host(const char* input, size_t length);
  void ParseOpaqueHost(const char* input, size_t length);

  HostType type_ = H_FAILED;
  // The text of a domain or an opaque host.
  std::string text_;
  uint32_t ipv4_ = 0;
  uint16_t ipv6_[8] = {};
};

// Parses `input` as a host of a special (or non-special) URL into its serialisation. An empty
// input is an empty host.
bool ParseHost(const std::string& input, std::string* output, bool is_special,
               bool unicode = false);

// Percent-encode sets: byte v is encoded when bit (v % 8) of byte (v / 8) is set. Every set holds
// the C0 controls and all bytes from 0x7F up, so non-ASCII text is encoded as its UTF-8 bytes.
struct EncodeSet {
  uint8_t bits[32] = {};
  // The controls, 0x7F-0xFF, and the printable bytes of `extra`.
  constexpr explicit EncodeSet(const char* extra) {
    for (int v = 0; v < 0x20; v++) Set(v);
    for (int v = 0x7F; v < 0x100; v++) Set(v);
    for (const char* c = extra; *c != '\0'; c++) Set(static_cast<unsigned char>(*c));
  }
  constexpr bool Has(unsigned char byte) const { return (bits[byte >> 3] >> (byte & 7)) & 1; }

 private:
  constexpr void Set(int v) { bits[v >> 3] |= static_cast<uint8_t>(1 << (v & 7)); }
};

inline constexpr EncodeSet C0_CONTROL_ENCODE_SET("");
inline constexpr EncodeSet FRAGMENT_ENCODE_SET(" \"<>`");
inline constexpr EncodeSet QUERY_ENCODE_SET_NONSPECIAL(" \"#<>");
inline constexpr EncodeSet QUERY_ENCODE_SET_SPECIAL(" \"#'<>");
inline constexpr EncodeSet PATH_ENCODE_SET(" \"#<>?`{}");
inline constexpr EncodeSet USERINFO_ENCODE_SET(" \"#/:;<=>?@[\\]^`{|}");

// Appends "%XX" for `byte`.
void AppendEscaped(std::string* out, unsigned char byte);
// Appends `byte`, as "%XX" when it is in `set`.
inline void AppendOrEscape(std::string* out, unsigned char byte, const EncodeSet& set) {
  if (set.Has(byte)) {
    AppendEscaped(out, byte);
  } else {
    out->push_back(static_cast<char>(byte));
  }
}

std::string PercentDecode(const char* input, size_t length);
// Appends `input` with every byte of the userinfo set percent-encoded.
void EncodeUserinfo(const char* input, size_t length, std::string* out);
// Replaces, from index `start` on, every unpaired surrogate of UTF-16 text by U+FFFD; pairs stay.
void ReplaceUnpairedSurrogates(uint16_t* text, size_t length, size_t start);
bool IsSpecial(const std::string& scheme);
// -1 when `port` is the default port of `scheme`, else `port`.
int NormalizePort(const std::string& scheme, int port);
void ShortenUrlPath(url_data* url);

class URL {
 public:
  static void Parse(const char* input, size_t length, enum url_parse_state state_override,
                    url_data* url, bool has_url, const url_data* base, bool has_base);

  URL() : URL("", 0, nullptr) {}
  explicit URL(const std::string& input) : URL(input.data(), input.size(), nullptr) {}
  URL(const char* input, size_t length, const URL* base);

  uint32_t flags() const { return context_.flags; }
  int port() const { return context_.port; }
  const std::string& protocol() const { return context_.scheme; }
  const std::string& username() const { return context_.username; }
  const std::string& password() const { return context_.password; }
  const std::string& host() const { return context_.host; }
  const std::string& query() const { return context_.query; }
  const std::string& fragment() const { return context_.fragment; }
  const url_data& context() const { return context_; }
  // "/" before each segment: "" for no segments, "/" for one empty segment.
  std::string path() const;

  // The local path of a "file:" URL, or the empty string when it has none.
  std::string ToFilePath() const;
  // A script URL object for this record, made by the constructor the script module registered;
  // empty for a failed record. Lives with the url binding.
  v8::Local<v8::Value> ToObject(Environment* env) const;

 private:
  url_data context_;
};

}  // namespace url
}  // namespace zelk

#endif  // SRC_URL_URL_H_
