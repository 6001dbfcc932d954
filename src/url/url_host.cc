// Hosts of URLs: IPv4 in its number forms, IPv6 with compression, opaque hosts of non-special
// URLs, and domains through UTS #46.

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "core/util.h"
#include "i18n/i18n.h"
#include "url/url.h"

namespace zelk {
namespace url {

namespace {

// Lies outside 0..255, the range of the bytes the scanners widen from unsigned char, so a NUL in
// the input is not mistaken for the end.
constexpr int kEOL = -1;

inline bool IsASCIIDigit(int ch) {
  return ch >= '0' && ch <= '9';
}
// OR with 0x20 folds 'A'..'F' onto 'a'..'f'. kEOL stays -1 under it and so is no digit, which
// stops the IPv6 digit loops at the end.
inline bool IsASCIIHexDigit(int ch) {
  return IsASCIIDigit(ch) || ((ch | 0x20) >= 'a' && (ch | 0x20) <= 'f');
}
inline int HexValue(int ch) {
  return IsASCIIDigit(ch) ? ch - '0' : (ch | 0x20) - 'a' + 10;
}

bool IsForbiddenHostCodePoint(unsigned char ch) {
  switch (ch) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '%':
    case '/':
    case ':':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
      return true;
    default:
      return false;
  }
}

// Domains made only of ASCII letters, digits, "-", "_" and "." come out of UTS #46 lower-cased
// and otherwise unchanged (its only complaints about them are forgiven in the default mode),
// unless a label claims to be Punycode. Such names skip ICU.
bool LowerSimpleDomain(const std::string& input, std::string* out) {
  size_t label_start = 0;
  out->resize(input.size());
  for (size_t i = 0; i < input.size(); i++) {
    char c = input[i];
    if (c >= 'A' && c <= 'Z') {
      c |= 0x20;
    } else if (c == '.') {
      label_start = i + 1;
    } else if (!((c >= 'a' && c <= 'z') || IsASCIIDigit(c) || c == '-' || c == '_')) {
      return false;
    }
    (*out)[i] = c;
    // Tested after the lower-cased character was stored, so "XN--" is caught too. In "a.xn--b" the
    // dot sets label_start to 2 and the match comes at i = 5.
    if (i == label_start + 3 && c == '-' && ((*out)[i - 3] == 'x') && (*out)[i - 2] == 'n' &&
        (*out)[i - 1] == '-')
      return false;
  }
  return true;
}

// A part of an IPv4 address: -1 when it is not a number of its base.
int64_t ParseIPv4Number(const char* start, const char* end) {
  int base = 10;
  // The prefix picks the base: "0x1F" is 31, "017" is 15, and "08" fails as 8 is no octal digit. A
  // lone "0" stays decimal; a bare "0x" has no digits left and yields 0.
  if (end - start >= 2 && start[0] == '0' && (start[1] | 0x20) == 'x') {
    base = 16;
    start += 2;
  } else if (end - start >= 2 && start[0] == '0') {
    base = 8;
    start += 1;
  }
  int64_t value = 0;
  for (const char* p = start; p < end; p++) {
    int ch = static_cast<unsigned char>(*p);
    int digit;
    if (base == 16 && IsASCIIHexDigit(ch)) {
      digit = HexValue(ch);
    } else if (IsASCIIDigit(ch) && ch - '0' < base) {
      digit = ch - '0';
    } else {
      return -1;
    }
    // Saturates instead of overflowing. INT64_MAX exceeds the limits ParseIPv4Host() tests, so an
    // overlong part is refused and cannot wrap to a small number.
    value = value > (INT64_MAX - digit) / base ? INT64_MAX : value * base + digit;
  }
  return value;
}

}  // namespace

bool URLHost::ParseIPv4Host(const char* input, size_t length) {
  const char* p = input;
  const char* const end = input + length;
  const char* mark = p;
  int64_t parts[4];
  int count = 0;
  for (; p <= end; p++) {
    const int ch = p < end ? static_cast<unsigned char>(*p) : kEOL;
    if (ch != '.' && ch != kEOL) continue;
    if (count == 4 || p == mark) return false;
    int64_t n = ParseIPv4Number(mark, p);
    if (n < 0) return false;
    parts[count++] = n;
    mark = p + 1;
    // One trailing dot is allowed: "1.2.3.4." stops here, before the empty part after it is seen.
    if (ch == '.' && p + 1 == end) break;
  }

  type_ = H_FAILED;
  int too_big = 0;
  for (int i = 0; i < count; i++) {
    if (parts[i] > 255) {
      too_big++;
      if (i != count - 1) return true;
    }
  }
  if (too_big > 1) return true;
  // The last part fills the bytes the others leave: its limit is 256 with four parts, 65536 with
  // three, 2^32 with one. "1.2.772" gives (1 << 24) + (2 << 16) + 772, and as 772 is 3 * 256 + 4,
  // that is 1.2.3.4.
  const int64_t last_limit = int64_t{1} << (8 * (5 - count));
  if (parts[count - 1] >= last_limit) return true;
  uint64_t address = static_cast<uint64_t>(parts[count - 1]);
  for (int i = 0; i < count - 1; i++) address += static_cast<uint64_t>(parts[i]) << (8 * (3 - i));
  type_ = H_IPV4;
  ipv4_ = static_cast<uint32_t>(address);
  return true;
}

void URLHost::ParseIPv6Host(const char* input, size_t length) {
  uint16_t pieces[8] = {};
  int piece = 0;
  int compress = -1;
  const char* p = input;
  const char* const end = input + length;
  auto at = [&](const char* q) { return q < end ? static_cast<unsigned char>(*q) : kEOL; };
  int ch = at(p);

  // A leading colon is valid only as half of "::". That stands for at least one zero piece, so
  // piece 0 stays zero and parsing resumes at index 1.
  if (ch == ':') {
    if (length < 2 || p[1] != ':') return;
    p += 2;
    ch = at(p);
    piece = compress = 1;
  }
  while (ch != kEOL) {
    if (piece >= 8) return;
    // This is the second colon of "::"; the first was consumed after the preceding piece.
    if (ch == ':') {
      if (compress != -1) return;
      ch = at(++p);
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int digits = 0;
    while (digits < 4 && IsASCIIHexDigit(ch)) {
      value = value * 16 + HexValue(ch);
      ch = at(++p);
      digits++;
    }
    // The digits just read as hex open a dotted IPv4 tail, so step back and read them again as
    // decimal.
    if (ch == '.') {
      if (digits == 0) return;
      p -= digits;
      ch = at(p);
      // The tail fills two pieces, so it can start at index 6 at the latest.
      if (piece > 6) return;
      int numbers_seen = 0;
      while (ch != kEOL) {
        if (numbers_seen > 0) {
          if (ch != '.' || numbers_seen >= 4) return;
          ch = at(++p);
        }
        if (!IsASCIIDigit(ch)) return;
        int number = -1;
        while (IsASCIIDigit(ch)) {
          int digit = ch - '0';
          if (number == -1) {
            number = digit;
          } else if (number == 0) {
            return;
          } else {
            number = number * 10 + digit;
          }
          if (number > 255) return;
          ch = at(++p);
        }
        pieces[piece] = static_cast<uint16_t>(pieces[piece] * 0x100 + number);
        numbers_seen++;
        if (numbers_seen == 2 || numbers_seen == 4) piece++;
      }
      if (numbers_seen != 4) return;
      break;
    } else if (ch == ':') {
      ch = at(++p);
      if (ch == kEOL) return;
    } else if (ch != kEOL) {
      return;
    }
    pieces[piece++] = static_cast<uint16_t>(value);
  }

  // Moves the pieces read after "::" to the end, last one first, leaving zeros in the gap. For
  // "1::2:3" compress is 2 and piece is 4: index 3 swaps with 7, then 2 with 6.
  if (compress != -1) {
    int swaps = piece - compress;
    for (int last = 7; last != 0 && swaps > 0; last--, swaps--)
      std::swap(pieces[last], pieces[compress + swaps - 1]);
  } else if (piece != 8) {
    return;
  }
  type_ = H_IPV6;
  for (int i = 0; i < 8; i++) ipv6_[i] = pieces[i];
}

void URLHost::ParseOpaqueHost(const char* input, size_t length) {
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length; i++) {
    unsigned char ch = static_cast<unsigned char>(input[i]);
    // '%' is exempt because an opaque host keeps its percent-escapes undecoded.
    if (ch != '%' && IsForbiddenHostCodePoint(ch)) return;
    AppendOrEscape(&out, ch, C0_CONTROL_ENCODE_SET);
  }
  type_ = H_OPAQUE;
  text_ = std::move(out);
}

void URLHost::ParseHost(const char* input, size_t length, bool is_special, bool unicode) {
  // Needs a fresh host or one emptied by ToStringMove(): the failure paths just return and rely on
  // type_ still being H_FAILED.
  CHECK_EQ(type_, H_FAILED);
  if (length == 0) return;
  if (input[0] == '[') {
    if (input[length - 1] != ']' || length < 3) return;
    ParseIPv6Host(input + 1, length - 2);
    return;
  }
  if (!is_special) {
    ParseOpaqueHost(input, length);
    return;
  }

  std::string decoded = PercentDecode(input, length);
  std::string ascii;
  if (!LowerSimpleDomain(decoded, &ascii)) {
    MaybeStackBuffer<char> buf;
    if (i18n::ToASCII(&buf, decoded.data(), decoded.size(), i18n::IDNA_DEFAULT) < 0) return;
    ascii.assign(buf.out(), buf.length());
    // The quick path needs no such test, since it accepts none of the forbidden characters.
    for (char c : ascii) {
      if (IsForbiddenHostCodePoint(static_cast<unsigned char>(c))) return;
    }
  }
  // Runs after decoding and lower-casing, so "0x7F.1" arrives as "0x7f.1" and becomes 127.0.0.1.
  if (ParseIPv4Host(ascii.data(), ascii.size())) return;

  if (unicode) {
    MaybeStackBuffer<char> buf;
    if (i18n::ToUnicode(&buf, ascii.data(), ascii.size()) < 0) return;
    text_.assign(buf.out(), buf.length());
  } else {
    text_ = std::move(ascii);
  }
  type_ = H_DOMAIN;
}

// Empties the host: type_ ends at H_FAILED, so the object can parse again, but a second call
// yields an empty string.
std::string URLHost::ToStringMove() {
  std::string out;
  switch (type_) {
    case H_DOMAIN:
    case H_OPAQUE:
      out = std::move(text_);
      text_.clear();
      break;
    case H_IPV4: {
      out.reserve(15);
      char part[4];
      for (int shift = 24; shift >= 0; shift -= 8) {
        std::snprintf(part, sizeof(part), "%d", static_cast<int>((ipv4_ >> shift) & 0xFF));
        out += part;
        if (shift != 0) out.push_back('.');
      }
      break;
    }
    case H_IPV6: {
      // The first longest run of two or more zero pieces is written as "::".
      int compress = -1;
      // Starting at 1 keeps a lone zero piece from being compressed; the strict comparison below
      // keeps the earlier of two equal runs.
      int best = 1;
      for (int i = 0; i < 8;) {
        if (ipv6_[i] != 0) {
          i++;
          continue;
        }
        int run = 0;
        while (i + run < 8 && ipv6_[i + run] == 0) run++;
        if (run > best) {
          best = run;
          compress = i;
        }
        i += run;
      }
      out.reserve(41);
      out.push_back('[');
      char piece[5];
      for (int i = 0; i < 8; i++) {
        if (i == compress) {
          // Past index 0 the piece before has already written one colon, so a single one completes
          // "::".
          out += i == 0 ? "::" : ":";
          i += best - 1;
          continue;
        }
        std::snprintf(piece, sizeof(piece), "%x", ipv6_[i]);
        out += piece;
        if (i != 7) out.push_back(':');
      }
      out.push_back(']');
      break;
    }
    case H_FAILED:
      break;
  }
  type_ = H_FAILED;
  return out;
}

// Empty input succeeds here, although URLHost::ParseHost() would leave it failed. On failure
// output keeps its old value.
bool ParseHost(const std::string& input, std::string* output, bool is_special, bool unicode) {
  if (input.empty()) {
    output->clear();
    return true;
  }
  URLHost host;
  host.ParseHost(input.data(), input.size(), is_special, unicode);
  if (host.ParsingFailed()) return false;
  *output = host.ToStringMove();
  return true;
}

}  // namespace url
}  // namespace zelk
