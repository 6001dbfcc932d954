// UTF-8 encoding in blocks: sixteen ASCII bytes or eight ASCII UTF-16 units are copied at once;
// other blocks of sixteen Latin-1 characters or eight UTF-16 units without surrogates are
// encoded at once and packed with byte shuffles (SSSE3, checked once); blocks with surrogates and
// the last few characters before the output's end go one character at a time.
#include "utf8.h"

#include <emmintrin.h>
#include <tmmintrin.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace v8 {
namespace internal {
namespace {

constexpr uint32_t kReplacementChar = 0xFFFD;

bool IsLead(uint32_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
bool IsTrail(uint32_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

int Utf8Size(uint32_t c) {
  return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

char* Put(char* out, uint32_t c) {
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | (c >> 6));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (c >> 18));
    *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// The code point at chars[*i]; advances *i past it.
uint32_t Next(const char16_t* chars, size_t length, size_t* i) {
  uint32_t c = chars[(*i)++];
  if (IsLead(c)) {
    if (*i < length && IsTrail(chars[*i]))
      return 0x10000 + ((c - 0xD800) << 10) + (chars[(*i)++] - 0xDC00);
    return kReplacementChar;
  }
  return IsTrail(c) ? kReplacementChar : c;
}

// ----- Shuffle tables, made at compile time -----

// Eight 16-bit lanes, each holding a character's UTF-8 bytes (the second in the high half):
// for bit i of the key set, lane i has two bytes, else one.
struct PackTable {
  uint8_t shuffle[256][16];
  uint8_t length[256];
};

constexpr PackTable MakeTwoByteTable() {
  PackTable t{};
  for (int key = 0; key < 256; key++) {
    int n = 0;
    for (int lane = 0; lane < 8; lane++) {
      t.shuffle[key][n++] = static_cast<uint8_t>(2 * lane);
      if (key & (1 << lane)) t.shuffle[key][n++] = static_cast<uint8_t>(2 * lane + 1);
    }
    t.length[key] = static_cast<uint8_t>(n);
    for (int i = n; i < 16; i++) t.shuffle[key][i] = 0x80;
  }
  return t;
}

// Four 32-bit lanes holding one to three bytes each; the key has two bits per lane: the number
// of bytes less one.
constexpr PackTable MakeThreeByteTable() {
  PackTable t{};
  for (int key = 0; key < 256; key++) {
    int n = 0;
    for (int lane = 0; lane < 4; lane++) {
      int bytes = ((key >> (2 * lane)) & 3) + 1;
      for (int b = 0; b < bytes && b < 3; b++)
        t.shuffle[key][n++] = static_cast<uint8_t>(4 * lane + b);
    }
    t.length[key] = static_cast<uint8_t>(n);
    for (int i = n; i < 16; i++) t.shuffle[key][i] = 0x80;
  }
  return t;
}

constexpr PackTable kTwoByte = MakeTwoByteTable();
constexpr PackTable kThreeByte = MakeThreeByteTable();

// Bits 0-3 of a lane mask spread to bits 0, 2, 4, 6.
constexpr std::array<uint8_t, 16> kSpread = {0,  1,  4,  5,  16, 17, 20, 21,
                                             64, 65, 68, 69, 80, 81, 84, 85};

bool HasSsse3() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return has;
}

// Eight UTF-16 units below 0x800 as UTF-8: one or two bytes each in 16-bit lanes (the second
// in the high half). Writes 16 bytes, returns how many count.
__attribute__((target("ssse3"))) size_t PackBelow800(__m128i v, char* out) {
  __m128i lead = _mm_or_si128(_mm_srli_epi16(v, 6), _mm_set1_epi16(0xC0));
  __m128i trail = _mm_or_si128(_mm_and_si128(v, _mm_set1_epi16(0x3F)), _mm_set1_epi16(0x80));
  __m128i one = _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF80))),
                                _mm_setzero_si128());
  __m128i lanes = _mm_or_si128(_mm_and_si128(one, v),
                               _mm_andnot_si128(one, _mm_or_si128(lead, _mm_slli_epi16(trail, 8))));
  int key = _mm_movemask_epi8(_mm_packs_epi16(one, _mm_setzero_si128())) ^ 0xFF;
  __m128i packed = _mm_shuffle_epi8(
      lanes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kTwoByte.shuffle[key])));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), packed);
  return kTwoByte.length[key];
}

// Eight UTF-16 units without surrogates as UTF-8: each unit's first two bytes in one 16-bit
// lane and its third in another, interleaved into four-byte groups and packed four at a time.
// Writes 32 bytes at most, returns how many count.
__attribute__((target("ssse3"))) size_t PackEight(__m128i v, char* out) {
  const __m128i low6 = _mm_set1_epi16(0x3F);
  const __m128i cont = _mm_set1_epi16(0x80);
  __m128i shifted6 = _mm_srli_epi16(v, 6);
  __m128i last = _mm_or_si128(_mm_and_si128(v, low6), cont);
  __m128i middle = _mm_or_si128(_mm_and_si128(shifted6, low6), cont);
  __m128i three = _mm_or_si128(_mm_or_si128(_mm_srli_epi16(v, 12), _mm_set1_epi16(0xE0)),
                               _mm_slli_epi16(middle, 8));
  __m128i two = _mm_or_si128(_mm_or_si128(shifted6, _mm_set1_epi16(0xC0)), _mm_slli_epi16(last, 8));
  __m128i one = _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF80))),
                                _mm_setzero_si128());
  __m128i upto2 = _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xF800))),
                                  _mm_setzero_si128());
  __m128i first = _mm_or_si128(
      _mm_andnot_si128(upto2, three),
      _mm_or_si128(_mm_and_si128(upto2, _mm_andnot_si128(one, two)), _mm_and_si128(one, v)));
  // Lanes needing a second byte, and a third: one bit each.
  int second_bits = _mm_movemask_epi8(_mm_packs_epi16(one, _mm_setzero_si128())) ^ 0xFF;
  int third_bits = _mm_movemask_epi8(_mm_packs_epi16(upto2, _mm_setzero_si128())) ^ 0xFF;
  int key_low = kSpread[second_bits & 15] + kSpread[third_bits & 15];
  int key_high = kSpread[second_bits >> 4] + kSpread[third_bits >> 4];
  __m128i low = _mm_shuffle_epi8(
      _mm_unpacklo_epi16(first, last),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(kThreeByte.shuffle[key_low])));
  __m128i high = _mm_shuffle_epi8(
      _mm_unpackhi_epi16(first, last),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(kThreeByte.shuffle[key_high])));
  size_t n = kThreeByte.length[key_low];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), low);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n), high);
  return n + kThreeByte.length[key_high];
}

// Sixteen Latin-1 characters, some of them not ASCII, as UTF-8: lead and trail bytes made a
// byte at a time and interleaved. Writes 32 bytes at most, returns how many count.
__attribute__((target("ssse3"))) size_t PackLatin1(__m128i v, char* out) {
  __m128i wide = _mm_cmplt_epi8(v, _mm_setzero_si128());  // the characters from 0x80
  __m128i lead = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 6), _mm_set1_epi8(0x03)),
                              _mm_set1_epi8(static_cast<char>(0xC0)));
  __m128i trail =
      _mm_or_si128(_mm_and_si128(v, _mm_set1_epi8(0x3F)), _mm_set1_epi8(static_cast<char>(0x80)));
  __m128i first = _mm_or_si128(_mm_and_si128(wide, lead), _mm_andnot_si128(wide, v));
  int bits = _mm_movemask_epi8(wide);
  __m128i low = _mm_shuffle_epi8(
      _mm_unpacklo_epi8(first, trail),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(kTwoByte.shuffle[bits & 0xFF])));
  __m128i high = _mm_shuffle_epi8(
      _mm_unpackhi_epi8(first, trail),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(kTwoByte.shuffle[bits >> 8])));
  size_t n = kTwoByte.length[bits & 0xFF];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), low);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n), high);
  return n + kTwoByte.length[bits >> 8];
}

// Packs with `pack`, which stores up to 32 bytes: straight into `out` when the bytes past its own
// will be written again, else through a buffer.
template <size_t (*pack)(__m128i, char*)>
__attribute__((target("ssse3"))) size_t PackInto(__m128i v, char* out, bool overwritten) {
  if (overwritten) return pack(v, out);
  char block[32];
  size_t n = pack(v, block);
  memcpy(out, block, n);
  return n;
}

__m128i Load(const char16_t* chars) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(chars));
}

// Lane masks of eight UTF-16 units.
bool AllBelow(__m128i v, uint16_t bound_mask) {
  __m128i high = _mm_set1_epi16(static_cast<short>(bound_mask));
  return _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, high), _mm_setzero_si128())) == 0xFFFF;
}

bool HasSurrogate(__m128i v) {
  __m128i top = _mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xF800)));
  return _mm_movemask_epi8(_mm_cmpeq_epi16(top, _mm_set1_epi16(static_cast<short>(0xD800)))) != 0;
}

__attribute__((target("ssse3"))) size_t EncodeLatin1Blocks(const uint8_t* chars, size_t length,
                                                           char* out, size_t capacity,
                                                           size_t* consumed) {
  size_t i = 0, o = 0;
  // Sixteen characters take at most 32 bytes, all of them stored: past the block's own bytes
  // only while sixteen characters or more follow to write them again.
  while (i + 16 <= length && capacity - o >= 32) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chars + i));
    if (_mm_movemask_epi8(v) == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), v);
      o += 16;
    } else {
      o += PackInto<PackLatin1>(v, out + o, i + 32 <= length);
    }
    i += 16;
  }
  *consumed = i;
  return o;
}

}  // namespace

size_t AsciiPrefix(const uint8_t* chars, size_t length) {
  size_t i = 0;
  for (; i + 16 <= length; i += 16) {
    int mask = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(chars + i)));
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
  while (i < length && chars[i] < 0x80) i++;
  return i;
}

size_t AsciiPrefix(const char16_t* chars, size_t length) {
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    if (!AllBelow(Load(chars + i), 0xFF80)) break;
  }
  while (i < length && chars[i] < 0x80) i++;
  return i;
}

bool IsAscii(const char* data, size_t length) {
  return AsciiPrefix(reinterpret_cast<const uint8_t*>(data), length) == length;
}

bool CopyAscii(const char* data, size_t length, char* out) {
  __m128i seen = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 64 <= length; i += 64) {
    const __m128i* src = reinterpret_cast<const __m128i*>(data + i);
    __m128i* dst = reinterpret_cast<__m128i*>(out + i);
    __m128i a = _mm_loadu_si128(src), b = _mm_loadu_si128(src + 1);
    __m128i c = _mm_loadu_si128(src + 2), d = _mm_loadu_si128(src + 3);
    _mm_storeu_si128(dst, a);
    _mm_storeu_si128(dst + 1, b);
    _mm_storeu_si128(dst + 2, c);
    _mm_storeu_si128(dst + 3, d);
    // Text that is not ASCII is decoded afresh by the caller: stop copying at once.
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) != 0) return false;
  }
  for (; i + 16 <= length; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
    seen = _mm_or_si128(seen, v);
  }
  unsigned char tail = 0;
  for (; i < length; i++) {
    out[i] = data[i];
    tail |= static_cast<unsigned char>(data[i]);
  }
  return _mm_movemask_epi8(seen) == 0 && tail < 0x80;
}

void WidenLatin1(const uint8_t* chars, size_t length, char16_t* out) {
  const __m128i zero = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 16 <= length; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chars + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(v, zero));
  }
  for (; i < length; i++) out[i] = chars[i];
}

namespace {

// What a lead byte starts: the character's continuation bytes (0 when it starts none) and the
// range of its second byte, which rules out overlong forms, surrogates and code points above
// U+10FFFF.
struct Utf8Lead {
  size_t continuation = 0;
  uint8_t low = 0x80, high = 0xBF;
};

Utf8Lead ReadLead(uint8_t lead) {
  Utf8Lead r;
  if (lead >= 0xC2 && lead <= 0xDF) {
    r.continuation = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    r.continuation = 2;
    if (lead == 0xE0) r.low = 0xA0;
    if (lead == 0xED) r.high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    r.continuation = 3;
    if (lead == 0xF0) r.low = 0x90;
    if (lead == 0xF4) r.high = 0x8F;
  }
  return r;
}

}  // namespace

size_t TruncatedUtf8Tail(const char* data, size_t length) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data);
  for (size_t k = 1; k <= 3 && k <= length; k++) {
    const uint8_t lead = bytes[length - k];
    if ((lead & 0xC0) == 0x80) continue;
    const Utf8Lead r = ReadLead(lead);
    if (k > r.continuation) return 0;
    if (k >= 2 && (bytes[length - k + 1] < r.low || bytes[length - k + 1] > r.high)) return 0;
    return k;
  }
  return 0;
}

namespace {

// For each 8-bit key, the byte pairs of the 16-bit lanes whose bit is set, in order: packs
// the lanes that hold a whole character together.
struct CompactTable {
  uint8_t shuffle[256][16];
  uint8_t count[256];
};

constexpr CompactTable MakeCompactTable() {
  CompactTable t{};
  for (int key = 0; key < 256; key++) {
    int n = 0;
    for (int lane = 0; lane < 8; lane++) {
      if ((key & (1 << lane)) == 0) continue;
      t.shuffle[key][n++] = static_cast<uint8_t>(2 * lane);
      t.shuffle[key][n++] = static_cast<uint8_t>(2 * lane + 1);
    }
    t.count[key] = static_cast<uint8_t>(n / 2);
    for (; n < 16; n++) t.shuffle[key][n] = 0x80;
  }
  return t;
}

constexpr CompactTable kCompact = MakeCompactTable();

__m128i AtLeast(__m128i v, uint8_t bound) {
  return _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(static_cast<char>(bound))), v);
}

// Code points of the characters that end at each of eight bytes (c0), given the one and two
// bytes before (c1, c2), as 16-bit lanes; `three` marks lanes whose byte before is a
// continuation byte, `ascii` lanes whose own byte is ASCII. Lanes that end no character
// hold garbage.
__m128i CodePoints(__m128i c0, __m128i c1, __m128i c2, __m128i three, __m128i ascii) {
  const __m128i low6 = _mm_set1_epi16(0x3F);
  const __m128i cp = _mm_or_si128(
      _mm_or_si128(_mm_and_si128(c0, low6), _mm_slli_epi16(_mm_and_si128(c1, low6), 6)),
      _mm_and_si128(three, _mm_slli_epi16(_mm_and_si128(c2, _mm_set1_epi16(0x0F)), 12)));
  return _mm_or_si128(_mm_and_si128(ascii, c0), _mm_andnot_si128(ascii, cp));
}

// Three-byte lanes whose code point is overlong (below U+0800) or a surrogate.
__m128i BadThreeByte(__m128i cp, __m128i three, __m128i ascii) {
  const __m128i top = _mm_and_si128(cp, _mm_set1_epi16(static_cast<short>(0xF800)));
  const __m128i bad =
      _mm_or_si128(_mm_cmpeq_epi16(top, _mm_setzero_si128()),
                   _mm_cmpeq_epi16(top, _mm_set1_epi16(static_cast<short>(0xD800))));
  return _mm_andnot_si128(ascii, _mm_and_si128(three, bad));
}

// Decodes sixteen bytes of text whose first byte starts a character, up to the last character
// that starts in them (13 to 15 bytes): every character of one to three bytes is decoded at
// once and the results packed together. Stores up to sixteen units at `out`. Returns the
// bytes consumed and sets *units, or returns 0 when the block holds a four-byte character, a
// byte that starts none, or an ill-formed sequence, which the caller decodes a character at a
// time instead.
__attribute__((target("ssse3"))) size_t DecodeMixedBlock(const uint8_t* data, char16_t* out,
                                                         size_t* units) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
  const __m128i top2 = _mm_set1_epi8(static_cast<char>(0xC0));
  // Bytes from 0xF0 and the overlong leads 0xC0 and 0xC1.
  const __m128i rare =
      _mm_or_si128(AtLeast(v, 0xF0), _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(~1)), top2));
  if (_mm_movemask_epi8(rare) != 0) return 0;
  const __m128i cont =
      _mm_cmpeq_epi8(_mm_and_si128(v, top2), _mm_set1_epi8(static_cast<char>(0x80)));
  const __m128i prev1 = _mm_slli_si128(v, 1);
  const __m128i prev2 = _mm_slli_si128(v, 2);
  // A byte is a continuation byte exactly where a lead byte one or two before asks for one.
  const __m128i required = _mm_or_si128(AtLeast(prev1, 0xC0), AtLeast(prev2, 0xE0));
  const unsigned starts = ~static_cast<unsigned>(_mm_movemask_epi8(cont)) & 0xFFFF;
  if (starts <= 1) return 0;
  const unsigned last = 31 - static_cast<unsigned>(__builtin_clz(starts));
  const unsigned through_last = (2u << last) - 1;
  if ((static_cast<unsigned>(_mm_movemask_epi8(_mm_xor_si128(cont, required))) & through_last) != 0)
    return 0;
  const unsigned ends = starts >> 1;  // a character ends before each start after the first

  const __m128i zero = _mm_setzero_si128();
  const __m128i prev_cont = _mm_slli_si128(cont, 1);
  const __m128i ascii_bytes = _mm_cmpgt_epi8(v, _mm_set1_epi8(-1));  // signed: 0x00-0x7f
  const __m128i ascii_lo = _mm_unpacklo_epi8(ascii_bytes, ascii_bytes);
  const __m128i ascii_hi = _mm_unpackhi_epi8(ascii_bytes, ascii_bytes);
  const __m128i three_lo = _mm_unpacklo_epi8(prev_cont, prev_cont);
  const __m128i three_hi = _mm_unpackhi_epi8(prev_cont, prev_cont);
  const __m128i lo = CodePoints(_mm_unpacklo_epi8(v, zero), _mm_unpacklo_epi8(prev1, zero),
                                _mm_unpacklo_epi8(prev2, zero), three_lo, ascii_lo);
  const __m128i hi = CodePoints(_mm_unpackhi_epi8(v, zero), _mm_unpackhi_epi8(prev1, zero),
                                _mm_unpackhi_epi8(prev2, zero), three_hi, ascii_hi);
  const __m128i bad =
      _mm_packs_epi16(BadThreeByte(lo, three_lo, ascii_lo), BadThreeByte(hi, three_hi, ascii_hi));
  if ((static_cast<unsigned>(_mm_movemask_epi8(bad)) & ends) != 0) return 0;

  const unsigned low_keys = ends & 0xFF, high_keys = ends >> 8;
  const size_t low_count = kCompact.count[low_keys];
  _mm_storeu_si128(
      reinterpret_cast<__m128i*>(out),
      _mm_shuffle_epi8(
          lo, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kCompact.shuffle[low_keys]))));
  _mm_storeu_si128(
      reinterpret_cast<__m128i*>(out + low_count),
      _mm_shuffle_epi8(
          hi, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kCompact.shuffle[high_keys]))));
  *units = low_count + kCompact.count[high_keys];
  return last;
}

}  // namespace

bool DecodeUtf8(const char* data, size_t length, char16_t* out, size_t* out_length) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data);
  const bool blocks = HasSsse3();
  size_t i = 0, o = 0;
  // Where a block the block decoder gave back ends: until then, a character at a time.
  size_t single_until = 0;
  while (i < length) {
    if (i + 16 <= length) {
      // Sixteen ASCII bytes are widened at once, other blocks decoded at once where they can be.
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
      if (_mm_movemask_epi8(v) == 0) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o),
                         _mm_unpacklo_epi8(v, _mm_setzero_si128()));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o + 8),
                         _mm_unpackhi_epi8(v, _mm_setzero_si128()));
        i += 16;
        o += 16;
        continue;
      }
      if (blocks && i >= single_until) {
        size_t units = 0;
        if (const size_t n = DecodeMixedBlock(bytes + i, out + o, &units)) {
          i += n;
          o += units;
          continue;
        }
        single_until = i + 16;
      }
    }
    uint32_t c = bytes[i];
    if (c < 0x80) {
      out[o++] = static_cast<char16_t>(c);
      i++;
      continue;
    }
    const Utf8Lead r = ReadLead(bytes[i]);
    if (r.continuation == 0 || length - i <= r.continuation) return false;
    if (bytes[i + 1] < r.low || bytes[i + 1] > r.high) return false;
    c &= 0x3F >> r.continuation;
    for (size_t k = 1; k <= r.continuation; k++) {
      const uint8_t trail = bytes[i + k];
      if ((trail & 0xC0) != 0x80) return false;
      c = (c << 6) | (trail & 0x3F);
    }
    i += r.continuation + 1;
    if (c >= 0x10000) {
      c -= 0x10000;
      out[o++] = static_cast<char16_t>(0xD800 + (c >> 10));
      out[o++] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out[o++] = static_cast<char16_t>(c);
    }
  }
  *out_length = o;
  return true;
}

size_t Utf8Length(const uint8_t* chars, size_t length) {
  // Each byte >= 0x80 needs one more byte: count the top bits sixteen at a time, after one test
  // for each 64 bytes, as most text has none.
  auto load = [chars](size_t at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(chars + at));
  };
  auto top_bits = [](__m128i v) {
    return static_cast<size_t>(__builtin_popcount(static_cast<unsigned>(_mm_movemask_epi8(v))));
  };
  size_t extra = 0;
  size_t i = 0;
  for (; i + 64 <= length; i += 64) {
    const __m128i a = load(i), b = load(i + 16), c = load(i + 32), d = load(i + 48);
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) == 0) continue;
    extra += top_bits(a) + top_bits(b) + top_bits(c) + top_bits(d);
  }
  for (; i + 16 <= length; i += 16) extra += top_bits(load(i));
  for (; i < length; i++) extra += chars[i] >> 7;
  return length + extra;
}

size_t Utf8Length(const char16_t* chars, size_t length) {
  // Blocks of eight without surrogates: one byte each, one more from 0x80, another from 0x800.
  const __m128i ones = _mm_set1_epi16(1);
  size_t bytes = 0;
  size_t i = 0;
  while (i < length) {
    if (i + 8 <= length) {
      __m128i v = Load(chars + i);
      if (!HasSurrogate(v)) {
        __m128i two = _mm_andnot_si128(
            _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF80))),
                            _mm_setzero_si128()),
            ones);
        __m128i three = _mm_andnot_si128(
            _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xF800))),
                            _mm_setzero_si128()),
            ones);
        __m128i sum = _mm_madd_epi16(_mm_add_epi16(two, three), ones);  // four 32-bit sums
        sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
        sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
        bytes += 8 + static_cast<size_t>(_mm_cvtsi128_si32(sum));
        i += 8;
        continue;
      }
    }
    // A surrogate in the block (or the last few units): one character at a time, past it.
    size_t stop = std::min(length, i + 8);
    while (i < stop) bytes += static_cast<size_t>(Utf8Size(Next(chars, length, &i)));
  }
  return bytes;
}

size_t EncodeUtf8(const uint8_t* chars, size_t length, char* out, size_t capacity,
                  size_t* consumed) {
  size_t i = 0, o = 0;
  if (HasSsse3()) o = EncodeLatin1Blocks(chars, length, out, capacity, &i);
  while (i < length) {
    uint8_t c = chars[i];
    size_t size = c < 0x80 ? 1 : 2;
    if (capacity - o < size) break;
    if (size == 1) {
      out[o++] = static_cast<char>(c);
    } else {
      out[o++] = static_cast<char>(0xC0 | (c >> 6));
      out[o++] = static_cast<char>(0x80 | (c & 0x3F));
    }
    i++;
  }
  *consumed = i;
  return o;
}

size_t EncodeUtf8(const char16_t* chars, size_t length, char* out, size_t capacity,
                  size_t* consumed) {
  const bool blocks = HasSsse3();
  size_t i = 0, o = 0;
  while (i < length) {
    // Eight units take at most 24 bytes; the shuffles store up to 28: past the block's own bytes
    // only while enough units follow to write them again (8 after a two-byte block, 20 after
    // one with three-byte characters).
    if (i + 8 <= length && capacity - o >= 32) {
      __m128i v = Load(chars + i);
      if (AllBelow(v, 0xFF80)) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + o), _mm_packus_epi16(v, v));
        i += 8;
        o += 8;
        continue;
      }
      if (blocks && AllBelow(v, 0xF800) && i + 16 <= length) {
        o += PackBelow800(v, out + o);
        i += 8;
        continue;
      }
      if (blocks && !HasSurrogate(v)) {
        o += PackInto<PackEight>(v, out + o, i + 28 <= length);
        i += 8;
        continue;
      }
    }
    // A block with a surrogate, or the last few units: one character at a time, to the block's
    // end (a pair may take one unit more).
    size_t stop = std::min(length, i + 8);
    while (i < stop) {
      size_t next = i;
      uint32_t cp = Next(chars, length, &next);
      size_t size = static_cast<size_t>(Utf8Size(cp));
      if (capacity - o < size) {
        *consumed = i;
        return o;
      }
      Put(out + o, cp);
      o += size;
      i = next;
    }
  }
  *consumed = i;
  return o;
}

}  // namespace internal
}  // namespace v8
