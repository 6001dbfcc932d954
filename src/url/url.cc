/*
 * Parses URL text into a url_data record of parts, with flags that tell which parts are present,
 * and offers helpers around it: percent coding, default ports, surrogate repair and file paths.
 * URL::Parse is a state machine that reads byte by byte, collects the current part in a buffer and
 * resolves against a base as it goes. The same machine serves changes to one part of an existing
 * URL: it then starts at the state it is given, and has_state_override guards the differences.
 * Failure is told through flags, so callers have to look at them before using the parts.
 */
#include "url/url.h"

#include <cstring>
#include <utility>

namespace zelk {
namespace url {

namespace {

constexpr int kEOL = -1;

// "%00" to "%FF", four bytes apart.
struct HexTable {
  char text[256][4] = {};
  constexpr HexTable() {
    const char digits[] = "0123456789ABCDEF";
    for (int v = 0; v < 256; v++) {
      text[v][0] = '%';
      text[v][1] = digits[v >> 4];
      text[v][2] = digits[v & 15];
    }
  }
};
constexpr HexTable hex;

// Setting bit 0x20 folds capitals onto small letters: 'A' is 0x41 and becomes 0x61. kEOL and
// negative chars stay negative, so they are no letters.
inline bool IsASCIIAlpha(int ch) {
  return (ch | 0x20) >= 'a' && (ch | 0x20) <= 'z';
}
inline bool IsASCIIDigit(int ch) {
  return ch >= '0' && ch <= '9';
}
inline bool IsASCIIHexDigit(int ch) {
  return IsASCIIDigit(ch) || ((ch | 0x20) >= 'a' && (ch | 0x20) <= 'f');
}
inline char ASCIILower(int ch) {
  return static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch | 0x20 : ch);
}
inline int HexValue(int ch) {
  return IsASCIIDigit(ch) ? ch - '0' : (ch | 0x20) - 'a' + 10;
}

// Exactly a letter then ":" or "|".
bool IsWindowsDriveLetter(const std::string& s) {
  return s.size() == 2 && IsASCIIAlpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// A letter then ":", whatever follows.
bool IsNormalizedWindowsDriveLetter(const std::string& s) {
  return s.size() >= 2 && IsASCIIAlpha(s[0]) && s[1] == ':';
}

// Whether the bytes from `p` on start with a drive letter that stands alone or ends at a
// path, query or fragment boundary.
bool StartsWithWindowsDriveLetter(const char* p, const char* end) {
  size_t remaining = end - p;
  if (remaining < 2 || !IsASCIIAlpha(p[0]) || (p[1] != ':' && p[1] != '|')) return false;
  if (remaining == 2) return true;
  char c = p[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Reads three bytes, so the caller has to know they exist; both "%2e" and "%2E" match.
bool IsEncodedDot(const char* p) {
  return p[0] == '%' && p[1] == '2' && (p[2] | 0x20) == 'e';
}

bool IsSingleDotSegment(const std::string& s) {
  return (s.size() == 1 && s[0] == '.') || (s.size() == 3 && IsEncodedDot(s.data()));
}

// The size picks the spelling, ".." at 2, ".%2e" or "%2e." at 4, "%2e%2e" at 6, and so keeps the
// reads within the string.
bool IsDoubleDotSegment(const std::string& s) {
  switch (s.size()) {
    case 2:
      return s[0] == '.' && s[1] == '.';
    case 4:
      return (s[0] == '.' && IsEncodedDot(s.data() + 1)) || (IsEncodedDot(s.data()) && s[3] == '.');
    case 6:
      return IsEncodedDot(s.data()) && IsEncodedDot(s.data() + 3);
    default:
      return false;
  }
}

// Schemes carry their colon throughout, so a bare "file" does not match.
bool IsFileScheme(const std::string& scheme) {
  return scheme.size() == 5 && std::memcmp(scheme.data(), "file:", 5) == 0;
}

bool IsTabOrNewline(char c) {
  return c == '\t' || c == '\n' || c == '\r';
}

void SetFlag(url_data* url, uint32_t flag, bool on) {
  if (on) {
    url->flags |= flag;
  } else {
    url->flags &= ~flag;
  }
}

// Copying a part from the base: only a part the base has, with its flag.
template <typename T>
bool CopyPart(url_data* url, const url_data* base, uint32_t flag, T url_data::*part) {
  // A part the base lacks is left as it is in `url`, not cleared. The result tells kRelative
  // whether there is a path to shorten.
  if (!(base->flags & flag)) return false;
  url->flags |= flag;
  url->*part = base->*part;
  return true;
}
void CopyUsername(url_data* url, const url_data* base) {
  CopyPart(url, base, URL_FLAGS_HAS_USERNAME, &url_data::username);
}
void CopyPassword(url_data* url, const url_data* base) {
  CopyPart(url, base, URL_FLAGS_HAS_PASSWORD, &url_data::password);
}
void CopyHost(url_data* url, const url_data* base) {
  CopyPart(url, base, URL_FLAGS_HAS_HOST, &url_data::host);
}
bool CopyPath(url_data* url, const url_data* base) {
  return CopyPart(url, base, URL_FLAGS_HAS_PATH, &url_data::path);
}
void CopyQuery(url_data* url, const url_data* base) {
  CopyPart(url, base, URL_FLAGS_HAS_QUERY, &url_data::query);
}
void CopyFragment(url_data* url, const url_data* base) {
  CopyPart(url, base, URL_FLAGS_HAS_FRAGMENT, &url_data::fragment);
}
void CopyCredentialsAndHost(url_data* url, const url_data* base) {
  CopyUsername(url, base);
  CopyPassword(url, base);
  CopyHost(url, base);
  url->port = base->port;
}

// The end of the run from `p` of bytes that are copied as they are: none is in `set` or is one
// of the two stop bytes.
const char* PlainRunEnd(const char* p, const char* end, const EncodeSet& set, char stop1,
                        char stop2) {
  while (p < end) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (set.Has(c) || c == stop1 || c == stop2) break;
    p++;
  }
  return p;
}

void AppendSegment(url_data* url, std::string segment) {
  url->flags |= URL_FLAGS_HAS_PATH;
  if (url->path.capacity() == 0) url->path.reserve(4);
  url->path.push_back(std::move(segment));
}

}  // namespace

url_data& url_data::operator=(url_data&& other) noexcept {
  if (this == &other) return *this;
  flags = other.flags;
  port = other.port;
  scheme = std::move(other.scheme);
  username = std::move(other.username);
  password = std::move(other.password);
  host = std::move(other.host);
  query = std::move(other.query);
  fragment = std::move(other.fragment);
  path = std::move(other.path);
  // A moved-from string has unspecified contents, so the parts are emptied by hand; the
  // self-assignment test above keeps this from wiping the object itself. The flags and port of
  // `other` are not reset.
  other.scheme.clear();
  other.username.clear();
  other.password.clear();
  other.host.clear();
  other.query.clear();
  other.fragment.clear();
  other.path.clear();
  return *this;
}

void AppendEscaped(std::string* out, unsigned char byte) {
  out->append(hex.text[byte], 3);
}

std::string PercentDecode(const char* input, size_t length) {
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length; i++) {
    char c = input[i];
    // A '%' without two hex digits after it is copied as it stands. "%41" gives 4 * 16 + 1 = 65,
    // 'A', while for "%4" at the end i + 2 < length fails and both bytes stay.
    if (c == '%' && i + 2 < length && IsASCIIHexDigit(input[i + 1]) &&
        IsASCIIHexDigit(input[i + 2])) {
      out.push_back(static_cast<char>(HexValue(input[i + 1]) * 16 + HexValue(input[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

void EncodeUserinfo(const char* input, size_t length, std::string* out) {
  out->reserve(out->size() + length);
  for (size_t i = 0; i < length; i++)
    AppendOrEscape(out, static_cast<unsigned char>(input[i]), USERINFO_ENCODE_SET);
}

void ReplaceUnpairedSurrogates(uint16_t* text, size_t length, size_t start) {
  for (size_t i = start; i < length; i++) {
    const uint16_t c = text[i];
    // 0xD800 to 0xDFFF share their top five bits. A lead (up to 0xDBFF) followed by a trail is
    // skipped as a pair; a lone half becomes U+FFFD. `start` must not fall between the halves of a
    // pair, or the second would be replaced.
    if ((c & 0xF800) != 0xD800) continue;
    if (c <= 0xDBFF && i + 1 < length && (text[i + 1] & 0xFC00) == 0xDC00) {
      i++;
    } else {
      text[i] = 0xFFFD;
    }
  }
}

namespace {
// Default port of a special scheme; 0 for "file:" (which has none), -1 for other schemes.
int SpecialDefaultPort(const std::string& scheme) {
  switch (scheme.size()) {
    case 3:
      if (scheme == "ws:") return 80;
      break;
    case 4:
      if (scheme == "ftp:") return 21;
      if (scheme == "wss:") return 443;
      break;
    case 5:
      if (scheme == "http:") return 80;
      if (scheme == "file:") return 0;
      break;
    case 6:
      if (scheme == "https:") return 443;
      break;
    case 7:
      if (scheme == "gopher:") return 70;
      break;
  }
  return -1;
}
}  // namespace

bool IsSpecial(const std::string& scheme) {
  return SpecialDefaultPort(scheme) != -1;
}

// A port equal to the scheme's default is stored as -1, the same as none: 443 becomes -1 for
// "https:" but stays 443 for "http:". File URLs and schemes without a default keep the port as
// given.
int NormalizePort(const std::string& scheme, int port) {
  int default_port = SpecialDefaultPort(scheme);
  if (default_port == 0) return port == -1 ? -1 : port;
  if (default_port > 0 && port == default_port) return -1;
  return port;
}

// Backs out of one segment, for ".." and for relative references. A file path that is only a drive
// letter stays: ["C:", "a"] becomes ["C:"], and ["C:"] does not change.
void ShortenUrlPath(url_data* url) {
  if (url->path.empty()) return;
  if (url->path.size() == 1 && IsFileScheme(url->scheme) &&
      IsNormalizedWindowsDriveLetter(url->path[0]))
    return;
  url->path.pop_back();
}

// The parser works on the prepared bytes [p, end). `ch` is the current byte, or kEOL at `end`.
// Wherever a state looks at the byte after the current one it checks that there is one: the
// input need not be followed by a terminator.
void URL::Parse(const char* input, size_t length, enum url_parse_state state_override,
                url_data* url, bool has_url, const url_data* base, bool has_base) {
  const char* p = input;
  const char* end = input + length;
  // Only a new URL is trimmed at its ends; a value for one part of an existing URL keeps its outer
  // spaces, which the state that reads them handles.
  if (!has_url) {
    while (p < end && static_cast<unsigned char>(*p) <= 0x20) p++;
    while (end > p && static_cast<unsigned char>(end[-1]) <= 0x20) end--;
  }
  // Tabs and newlines are dropped wherever they stand. A copy is made only once one is found; from
  // there p and end point into `filtered`, which therefore has to live as long as the loop.
  std::string filtered;
  for (const char* q = p; q < end; q++) {
    if (!IsTabOrNewline(*q)) continue;
    filtered.reserve(end - p - 1);
    filtered.assign(p, q);
    for (q++; q < end; q++) {
      if (!IsTabOrNewline(*q)) filtered.push_back(*q);
    }
    p = filtered.data();
    end = p + filtered.size();
    break;
  }
  const char* const start = p;

  const bool has_state_override = state_override != kUnknownState;
  int state = has_state_override ? state_override : kSchemeStart;
  if (state < kSchemeStart || state > kFragment) {
    url->flags |= URL_FLAGS_INVALID_PARSE_STATE;
    return;
  }
  if (!has_base) base = nullptr;

  // Holds the bytes of the part being read. A state has to leave it empty for the next one unless
  // it means to hand the bytes on, as kFileHost does with a drive letter.
  std::string buffer;
  bool at_seen = false;
  bool password_token_seen = false;
  bool inside_brackets = false;

  // The bound is inclusive, so that the state reached last gets a round with kEOL to finish its
  // part. Inside a state, `break` leads to the p++ at the bottom and consumes the byte, while
  // `continue` gives the byte at p to the new state. `special` is read anew each round, so a flag
  // set in one round counts from the next.
  while (p <= end) {
    const int ch = p < end ? static_cast<unsigned char>(*p) : kEOL;
    const bool special = (url->flags & URL_FLAGS_SPECIAL) != 0;
    const bool special_back_slash = special && ch == '\\';
    const bool next_is_slash = p + 1 < end && p[1] == '/';

    switch (state) {
      case kSchemeStart:
        if (IsASCIIAlpha(ch)) {
          buffer.push_back(ASCIILower(ch));
          state = kScheme;
        } else if (!has_state_override) {
          state = kNoScheme;
          continue;
        } else {
          url->flags |= URL_FLAGS_FAILED;
          return;
        }
        break;

      case kScheme:
        if (IsASCIIAlpha(ch) || IsASCIIDigit(ch) || ch == '+' || ch == '-' || ch == '.') {
          buffer.push_back(ASCIILower(ch));
        } else if (ch == ':' || (has_state_override && ch == kEOL)) {
          if (has_state_override && buffer.empty()) {
            url->flags |= URL_FLAGS_TERMINATED;
            return;
          }
          buffer.push_back(':');
          const bool new_is_special = IsSpecial(buffer);
          if (has_state_override) {
            const bool has_credentials_or_port =
                (url->flags & (URL_FLAGS_HAS_USERNAME | URL_FLAGS_HAS_PASSWORD)) || url->port != -1;
            // A scheme change must not cross between special and other schemes, nor give "file:" a
            // user, password or port. The old scheme then stays: http to https passes, http to foo
            // ends here.
            if (special != new_is_special || (buffer == "file:" && has_credentials_or_port)) {
              url->flags |= URL_FLAGS_TERMINATED;
              return;
            }
          }
          url->scheme = std::move(buffer);
          buffer.clear();
          // The port is judged again under the new scheme: an explicit 443 on an http URL turns
          // into -1 when the scheme becomes https.
          url->port = NormalizePort(url->scheme, url->port);
          SetFlag(url, URL_FLAGS_SPECIAL, new_is_special);
          if (has_state_override) return;
          if (IsFileScheme(url->scheme)) {
            state = kFile;
          } else if (new_is_special && base != nullptr && url->scheme == base->scheme) {
            state = kSpecialRelativeOrAuthority;
          } else if (new_is_special) {
            state = kSpecialAuthoritySlashes;
          } else if (next_is_slash) {
            state = kPathOrAuthority;
            p++;
          } else {
            url->flags |= URL_FLAGS_CANNOT_BE_BASE;
            // A URL such as "mailto:x" has one segment, which kCannotBeBase extends byte by byte
            // without splitting at slashes.
            AppendSegment(url, std::string());
            state = kCannotBeBase;
          }
        } else if (!has_state_override) {
          buffer.clear();
          state = kNoScheme;
          // No scheme after all, as in "foo/bar": the bytes are read again from the first one as a
          // relative reference.
          p = start;
          continue;
        } else {
          url->flags |= URL_FLAGS_FAILED;
          return;
        }
        break;

      case kNoScheme: {
        const bool base_cannot_be_base =
            base != nullptr && (base->flags & URL_FLAGS_CANNOT_BE_BASE) != 0;
        // A base like "mailto:x" takes nothing but a new fragment; any other relative reference to
        // it fails, as does one without a base.
        if (base == nullptr || (base_cannot_be_base && ch != '#')) {
          url->flags |= URL_FLAGS_FAILED;
          return;
        } else if (base_cannot_be_base) {
          url->scheme = base->scheme;
          SetFlag(url, URL_FLAGS_SPECIAL, IsSpecial(url->scheme));
          CopyPath(url, base);
          CopyQuery(url, base);
          CopyFragment(url, base);
          url->flags |= URL_FLAGS_CANNOT_BE_BASE;
          state = kFragment;
        } else if (!IsFileScheme(base->scheme)) {
          state = kRelative;
          continue;
        } else {
          url->scheme = "file:";
          url->flags |= URL_FLAGS_SPECIAL;
          state = kFile;
          continue;
        }
        break;
      }

      case kSpecialRelativeOrAuthority:
        if (ch == '/' && next_is_slash) {
          state = kSpecialAuthorityIgnoreSlashes;
          p++;
        } else {
          state = kRelative;
          continue;
        }
        break;

      case kPathOrAuthority:
        if (ch == '/') {
          state = kAuthority;
        } else {
          state = kPath;
          continue;
        }
        break;

      case kRelative: {
        url->scheme = base->scheme;
        // `special` was computed before this state set the scheme and is still false when coming
        // from kNoScheme, so the backslash test needs this value.
        const bool relative_special = IsSpecial(url->scheme);
        SetFlag(url, URL_FLAGS_SPECIAL, relative_special);
        switch (ch) {
          case kEOL:
            CopyCredentialsAndHost(url, base);
            CopyQuery(url, base);
            CopyPath(url, base);
            break;
          case '/':
            state = kRelativeSlash;
            break;
          case '?':
            CopyCredentialsAndHost(url, base);
            CopyPath(url, base);
            state = kQuery;
            break;
          case '#':
            CopyCredentialsAndHost(url, base);
            CopyQuery(url, base);
            CopyPath(url, base);
            state = kFragment;
            break;
          default:
            if (ch == '\\' && relative_special) {
              state = kRelativeSlash;
              break;
            }
            CopyCredentialsAndHost(url, base);
            // The last segment of the base gives way: "c" against /a/b makes /a/c. The byte is not
            // consumed, since it is the first of the new path.
            if (CopyPath(url, base)) ShortenUrlPath(url);
            state = kPath;
            continue;
        }
        break;
      }

      case kRelativeSlash:
        // A second slash starts a new host and nothing more is taken from the base. After a single
        // slash the base's host stays, but its path does not.
        if (IsSpecial(url->scheme) && (ch == '/' || ch == '\\')) {
          state = kSpecialAuthorityIgnoreSlashes;
        } else if (!IsSpecial(url->scheme) && ch == '/') {
          state = kAuthority;
        } else {
          CopyCredentialsAndHost(url, base);
          state = kPath;
          continue;
        }
        break;

      case kSpecialAuthoritySlashes:
        // Missing slashes are forgiven for special schemes: "http:h" and "http:/h" both go on to
        // the state that skips any number of slashes, and both reach the host h.
        state = kSpecialAuthorityIgnoreSlashes;
        if (ch == '/' && next_is_slash) {
          p++;
        } else {
          continue;
        }
        break;

      case kSpecialAuthorityIgnoreSlashes:
        if (ch != '/' && ch != '\\') {
          state = kAuthority;
          continue;
        }
        break;

      case kAuthority:
        if (ch == '@') {
          // The '@' seen before did not end the user info after all and belongs to its text. With
          // "a@b@h" the buffer "b" becomes "%40b" and is added to the user name "a".
          if (at_seen) buffer.insert(0, "%40");
          at_seen = true;
          if (!buffer.empty()) {
            if (buffer[0] != ':') url->flags |= URL_FLAGS_HAS_USERNAME;
            for (char bch : buffer) {
              // Only the first colon splits name from password; later ones belong to the password.
              // The flag outlives the buffer, so text before a further '@' goes on in the same
              // part.
              if (bch == ':' && !password_token_seen) {
                password_token_seen = true;
                url->flags |= URL_FLAGS_HAS_PASSWORD;
                continue;
              }
              AppendOrEscape(password_token_seen ? &url->password : &url->username,
                             static_cast<unsigned char>(bch), USERINFO_ENCODE_SET);
            }
          }
          buffer.clear();
        } else if (ch == kEOL || ch == '/' || ch == '?' || ch == '#' || special_back_slash) {
          if (at_seen && buffer.empty()) {
            url->flags |= URL_FLAGS_FAILED;
            return;
          }
          // Each '@' empties the buffer, so it holds just the raw bytes since the last one, and
          // its size leads back to the first byte of the host. They are read again because a colon
          // there starts a port.
          p -= buffer.size();
          buffer.clear();
          state = kHost;
          continue;
        } else {
          buffer.push_back(static_cast<char>(ch));
        }
        break;

      case kHost:
      case kHostname:
        if (has_state_override && IsFileScheme(url->scheme)) {
          state = kFileHost;
          continue;
        } else if (ch == ':' && !inside_brackets) {
          if (buffer.empty()) {
            url->flags |= URL_FLAGS_FAILED;
            return;
          }
          url->flags |= URL_FLAGS_HAS_HOST;
          if (!ParseHost(buffer, &url->host, special)) {
            url->flags |= URL_FLAGS_FAILED;
            return;
          }
          buffer.clear();
          state = kPort;
          // A new hostname ends at the colon and leaves the port alone, while a new host goes on
          // to read one.
          if (state_override == kHostname) return;
        } else if (ch == kEOL || ch == '/' || ch == '?' || ch == '#' || special_back_slash) {
          if (special && buffer.empty()) {
            url->flags |= URL_FLAGS_FAILED;
            return;
          }
          // An existing URL with credentials or a port cannot lose its host; the old one stays.
          if (has_state_override && buffer.empty() &&
              (!url->username.empty() || !url->password.empty() || url->port != -1)) {
            url->flags |= URL_FLAGS_TERMINATED;
            return;
          }
          url->flags |= URL_FLAGS_HAS_HOST;
          if (!ParseHost(buffer, &url->host, special)) {
            url->flags |= URL_FLAGS_FAILED;
            return;
          }
          buffer.clear();
          if (has_state_override) return;
          state = kPathStart;
          continue;
        } else {
          if (ch == '[') inside_brackets = true;
          if (ch == ']') inside_brackets = false;
          buffer.push_back(static_cast<char>(ch));
        }
        break;

      case kPort:
        if (IsASCIIDigit(ch)) {
          buffer.push_back(static_cast<char>(ch));
        } else if (has_state_override || ch == kEOL || ch == '/' || ch == '?' || ch == '#' ||
                   special_back_slash) {
          if (!buffer.empty()) {
            int port = 0;
            for (char digit : buffer) {
              port = port * 10 + (digit - '0');
              // Tested after each digit, so the value gets no higher than 655359 and cannot
              // overflow, however many digits follow. 65535 passes, 65536 does not; when a host is
              // being set, such a port is dropped and the new host stays.
              if (port > 0xFFFF) {
                if (state_override == kHost) {
                  url->port = -1;
                } else {
                  url->flags |= URL_FLAGS_FAILED;
                }
                return;
              }
            }
            url->port = NormalizePort(url->scheme, port);
            // The flag tells a default port that was written out from no port at all, since both
            // are stored as -1.
            if (url->port == -1) url->flags |= URL_FLAGS_IS_DEFAULT_SCHEME_PORT;
            buffer.clear();
          } else if (has_state_override) {
            if (state_override == kHost) {
              url->port = -1;
            } else {
              url->flags |= URL_FLAGS_TERMINATED;
            }
            return;
          }
          state = kPathStart;
          continue;
        } else {
          url->flags |= URL_FLAGS_FAILED;
          return;
        }
        break;

      case kFile:
        url->scheme = "file:";
        if (ch == '/' || ch == '\\') {
          state = kFileSlash;
        } else if (base != nullptr && IsFileScheme(base->scheme)) {
          switch (ch) {
            case kEOL:
              CopyHost(url, base);
              CopyPath(url, base);
              CopyQuery(url, base);
              break;
            case '?':
              CopyHost(url, base);
              CopyPath(url, base);
              url->flags |= URL_FLAGS_HAS_QUERY;
              url->query.clear();
              state = kQuery;
              break;
            case '#':
              CopyHost(url, base);
              CopyPath(url, base);
              CopyQuery(url, base);
              url->flags |= URL_FLAGS_HAS_FRAGMENT;
              url->fragment.clear();
              state = kFragment;
              break;
            default:
              if (!StartsWithWindowsDriveLetter(p, end)) {
                CopyHost(url, base);
                CopyPath(url, base);
                ShortenUrlPath(url);
              }
              state = kPath;
              continue;
          }
        } else {
          state = kPath;
          continue;
        }
        break;

      case kFileSlash:
        if (ch == '/' || ch == '\\') {
          state = kFileHost;
          break;
        }
        if (base != nullptr && IsFileScheme(base->scheme) &&
            !StartsWithWindowsDriveLetter(p, end)) {
          if (!base->path.empty() && IsNormalizedWindowsDriveLetter(base->path[0])) {
            AppendSegment(url, base->path[0]);
          } else if (base->flags & URL_FLAGS_HAS_HOST) {
            url->flags |= URL_FLAGS_HAS_HOST;
            url->host = base->host;
          } else {
            url->flags &= ~URL_FLAGS_HAS_HOST;
            url->host.clear();
          }
        }
        state = kPath;
        continue;

      case kFileHost:
        if (ch != kEOL && ch != '/' && ch != '\\' && ch != '?' && ch != '#') {
          buffer.push_back(static_cast<char>(ch));
          break;
        }
        if (!has_state_override && IsWindowsDriveLetter(buffer)) {
          state = kPath;
        } else if (buffer.empty()) {
          url->flags |= URL_FLAGS_HAS_HOST;
          url->host.clear();
          if (has_state_override) return;
          state = kPathStart;
        } else {
          std::string host;
          if (!ParseHost(buffer, &host, special)) {
            url->flags |= URL_FLAGS_FAILED;
            return;
          }
          // A file URL on localhost is stored with an empty host, the only kind ToFilePath
          // accepts.
          if (host == "localhost") host.clear();
          url->flags |= URL_FLAGS_HAS_HOST;
          url->host = std::move(host);
          if (has_state_override) return;
          buffer.clear();
          state = kPathStart;
        }
        continue;

      case kPathStart:
        if (IsSpecial(url->scheme)) {
          state = kPath;
          if (ch != '/' && ch != '\\') continue;
        } else if (!has_state_override && ch == '?') {
          url->flags |= URL_FLAGS_HAS_QUERY;
          url->query.clear();
          state = kQuery;
        } else if (!has_state_override && ch == '#') {
          url->flags |= URL_FLAGS_HAS_FRAGMENT;
          url->fragment.clear();
          state = kFragment;
        } else if (ch != kEOL) {
          state = kPath;
          if (ch != '/') continue;
        }
        break;

      case kPath:
        // When only the path is being set, '?' and '#' are part of it, not its end.
        if (ch == kEOL || ch == '/' || special_back_slash ||
            (!has_state_override && (ch == '?' || ch == '#'))) {
          const bool slash = ch == '/' || special_back_slash;
          // A dot segment at the very end leaves an empty segment behind, so the trailing slash
          // survives: "/a/.." becomes "/" and "/a/." becomes "/a/". With a slash after it, the
          // next segment follows anyway.
          if (IsDoubleDotSegment(buffer)) {
            ShortenUrlPath(url);
            if (!slash) AppendSegment(url, std::string());
          } else if (IsSingleDotSegment(buffer)) {
            if (!slash) AppendSegment(url, std::string());
          } else {
            if (IsFileScheme(url->scheme) && url->path.empty() && IsWindowsDriveLetter(buffer)) {
              // A drive at the front of a file path empties the host, and "C|" is rewritten to
              // "C:", the form IsNormalizedWindowsDriveLetter looks for.
              if ((url->flags & URL_FLAGS_HAS_HOST) && !url->host.empty()) url->host.clear();
              buffer[1] = ':';
            }
            AppendSegment(url, std::move(buffer));
          }
          buffer.clear();
          if (IsFileScheme(url->scheme) && (ch == kEOL || ch == '?' || ch == '#')) {
            size_t empties = 0;
            while (url->path.size() - empties > 1 && url->path[empties].empty()) empties++;
            url->path.erase(url->path.begin(), url->path.begin() + empties);
          }
          if (ch == '?') {
            url->flags |= URL_FLAGS_HAS_QUERY;
            state = kQuery;
          } else if (ch == '#') {
            state = kFragment;
          }
        } else {
          // Copies a whole run at once. '?' and '#' are not among the stop bytes, so
          // PATH_ENCODE_SET has to hold them, or a run would swallow the end of the path.
          // `continue` is taken only when p has moved; otherwise the single byte goes through
          // AppendOrEscape.
          const char* run = PlainRunEnd(p, end, PATH_ENCODE_SET, '/', special ? '\\' : '/');
          if (run > p) {
            buffer.append(p, run - p);
            p = run;
            continue;
          }
          AppendOrEscape(&buffer, static_cast<unsigned char>(ch), PATH_ENCODE_SET);
        }
        break;

      case kCannotBeBase:
        switch (ch) {
          case '?':
            state = kQuery;
            break;
          case '#':
            state = kFragment;
            break;
          default:
            if (url->path.empty()) AppendSegment(url, std::string());
            if (ch != kEOL) {
              AppendOrEscape(&url->path[0], static_cast<unsigned char>(ch), C0_CONTROL_ENCODE_SET);
            }
        }
        break;

      case kQuery:
        if (ch == kEOL || (!has_state_override && ch == '#')) {
          url->flags |= URL_FLAGS_HAS_QUERY;
          url->query = std::move(buffer);
          buffer.clear();
          if (ch == '#') state = kFragment;
        } else {
          const EncodeSet& set = special ? QUERY_ENCODE_SET_SPECIAL : QUERY_ENCODE_SET_NONSPECIAL;
          // '#' has to stop the run, since it ends the query in a full parse; there is no second
          // stop byte, so it is given twice.
          const char* run = PlainRunEnd(p, end, set, '#', '#');
          if (run > p) {
            buffer.append(p, run - p);
            p = run;
            continue;
          }
          AppendOrEscape(&buffer, static_cast<unsigned char>(ch), set);
        }
        break;

      case kFragment:
        switch (ch) {
          case kEOL:
            url->flags |= URL_FLAGS_HAS_FRAGMENT;
            url->fragment = std::move(buffer);
            buffer.clear();
            break;
          case 0:
            // A NUL is dropped from the fragment, which is why '\0' is the stop byte of the run
            // below.
            break;
          default: {
            const char* run = PlainRunEnd(p, end, FRAGMENT_ENCODE_SET, '\0', '\0');
            if (run > p) {
              buffer.append(p, run - p);
              p = run;
              continue;
            }
            AppendOrEscape(&buffer, static_cast<unsigned char>(ch), FRAGMENT_ENCODE_SET);
          }
        }
        break;

      default:
        url->flags |= URL_FLAGS_INVALID_PARSE_STATE;
        return;
    }
    p++;
  }
}

URL::URL(const char* input, size_t length, const URL* base) {
  Parse(input, length, kUnknownState, &context_, false, base ? &base->context_ : nullptr,
        base != nullptr);
}

std::string URL::path() const {
  std::string out;
  // A slash goes before each segment, so ["a", ""] gives "/a/".
  for (const std::string& segment : context_.path) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

// An empty string means there is no local path: another scheme, a host, or a segment like "a%2Fb",
// whose decoded slash would pass for a separator. Segments are decoded one at a time so that this
// can be seen; "/a%20b" gives "/a b".
std::string URL::ToFilePath() const {
  if (context_.scheme != "file:") return std::string();
  if ((context_.flags & URL_FLAGS_HAS_HOST) && !context_.host.empty()) return std::string();
  std::string out;
  for (const std::string& segment : context_.path) {
    std::string decoded = PercentDecode(segment.data(), segment.size());
    if (decoded.find('/') != std::string::npos) return std::string();
    out.push_back('/');
    out += decoded;
  }
  return out;
}

}  // namespace url
}  // namespace zelk
