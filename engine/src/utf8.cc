// UTF-8 encoding in blocks: sixteen ASCII bytes or eight ASCII UTF-16 units are copied at once;
// other blocks of sixteen Latin-1 characters or eight UTF-16 units without surrogates are
// encoded at once and packed with byte shuffles (SSSE3, checked once), and with AVX2 (checked
// once) sixteen UTF-16 units a step are encoded and counted; blocks with surrogates and the
// last few characters before the output's end go one character at a time. UTF-8 decoding
// widens sixteen ASCII bytes at once and, with AVX2, checks and decodes blocks of 32 bytes of
// characters of up to three bytes at once; other text goes a character at a time.
#include "utf8.h"

#include <emmintrin.h>
#include <immintrin.h>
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

// A byte shuffle for each 8-bit key, and the bytes it yields.
struct PackTable {
  uint8_t shuffle[256][16];
  uint8_t length[256];
};

// Shuffles that take, for each 8-bit key, the first `taken(key, lane)` bytes (0 to 2) of each
// of eight 16-bit lanes, in order, and how many bytes that is.
template <typename Taken>
constexpr PackTable MakeLaneTable(Taken taken) {
  PackTable t{};
  for (int key = 0; key < 256; key++) {
    int n = 0;
    for (int lane = 0; lane < 8; lane++) {
      for (int b = 0; b < taken(key, lane); b++)
        t.shuffle[key][n++] = static_cast<uint8_t>(2 * lane + b);
    }
    t.length[key] = static_cast<uint8_t>(n);
    for (int i = n; i < 16; i++) t.shuffle[key][i] = 0x80;
  }
  return t;
}

// Eight 16-bit lanes, each holding a character's UTF-8 bytes (the second in the high half):
// for bit i of the key set, lane i has two bytes, else one.
constexpr PackTable MakeTwoByteTable() {
  return MakeLaneTable([](int key, int lane) { return (key & (1 << lane)) != 0 ? 2 : 1; });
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

// The AVX2 paths also count bits, with the POPCNT instruction the compiler takes for them.
bool HasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("popcnt") != 0;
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

// The shuffles of two keys of `table`, one for each 128-bit half.
__attribute__((target("avx2"), always_inline)) inline __m256i TwoShuffles(const PackTable& table,
                                                                          unsigned low,
                                                                          unsigned high) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table.shuffle[low]))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.shuffle[high])), 1);
}

// Four 32-bit lanes holding one to three bytes each; the key has two flags per lane: the low one
// set when the lane's character takes two bytes or more, the high one when it takes three.
constexpr PackTable MakeFlaggedThreeByteTable() {
  PackTable t{};
  for (int key = 0; key < 256; key++) {
    int n = 0;
    for (int lane = 0; lane < 4; lane++) {
      const int flags = (key >> (2 * lane)) & 3;
      const int bytes = flags == 0 ? 1 : flags == 1 ? 2 : 3;
      for (int b = 0; b < bytes; b++) t.shuffle[key][n++] = static_cast<uint8_t>(4 * lane + b);
    }
    t.length[key] = static_cast<uint8_t>(n);
    for (int i = n; i < 16; i++) t.shuffle[key][i] = 0x80;
  }
  return t;
}

constexpr PackTable kFlaggedThreeByte = MakeFlaggedThreeByteTable();

// A constant kept in a register across a loop: GCC otherwise builds some of them again on
// every step, three instructions each.
__attribute__((target("avx2"), always_inline)) inline __m256i Kept(__m256i v) {
  asm("" : "+x"(v));
  return v;
}

// The constants of PackSixteen, made once for a loop.
struct PackConstants {
  __m256i zero, low6, from_80, lead_marks, three_mark, continuation, high_halves;
};

__attribute__((target("avx2"), always_inline)) inline PackConstants MakePackConstants() {
  return {Kept(_mm256_setzero_si256()),
          Kept(_mm256_set1_epi16(0x3F)),
          Kept(_mm256_set1_epi16(static_cast<short>(0xFF80))),
          Kept(_mm256_set1_epi16(static_cast<short>(0x80C0))),
          Kept(_mm256_set1_epi16(0x20)),
          Kept(_mm256_set1_epi16(0x80)),
          Kept(_mm256_set1_epi16(static_cast<short>(0xFF00)))};
}

// Sixteen UTF-16 units without surrogates as UTF-8 (AVX2), `top5` their bits from 0x800: each
// character's bytes in a 32-bit lane (its first two in the low half, its third above them),
// each group of four lanes packed by one shuffle and stored after the one before. Stores up to
// 12 bytes past the ones that count (48 at most); returns how many count.
__attribute__((target("avx2"), always_inline)) inline size_t PackSixteen(const PackConstants& k,
                                                                         __m256i v, __m256i top5,
                                                                         char* out) {
  const __m256i upto2 = _mm256_cmpeq_epi16(top5, k.zero);
  const __m256i one = _mm256_cmpeq_epi16(_mm256_and_si256(v, k.from_80), k.zero);
  // A three-byte character's first two bytes are those of the two-byte character of its top
  // ten bits, with 0xE0 for 0xC0 in the lead byte.
  const __m256i w = _mm256_blendv_epi8(_mm256_srli_epi16(v, 6), v, upto2);
  const __m256i marks = _mm256_or_si256(k.lead_marks, _mm256_andnot_si256(upto2, k.three_mark));
  const __m256i two = _mm256_or_si256(
      _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(w, k.low6), 8), _mm256_srli_epi16(w, 6)),
      marks);
  const __m256i first = _mm256_blendv_epi8(two, v, one);
  const __m256i last = _mm256_or_si256(_mm256_and_si256(v, k.low6), k.continuation);
  // Two flags a unit, in order: two bytes or more, three bytes.
  const uint32_t flags =
      ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_blendv_epi8(one, upto2, k.high_halves)));
  const unsigned k0 = flags & 0xFF, k1 = (flags >> 8) & 0xFF, k2 = (flags >> 16) & 0xFF,
                 k3 = flags >> 24;
  // Units 0-3 and 8-11, then 4-7 and 12-15.
  const __m256i even = _mm256_shuffle_epi8(_mm256_unpacklo_epi16(first, last),
                                           TwoShuffles(kFlaggedThreeByte, k0, k2));
  const __m256i odd = _mm256_shuffle_epi8(_mm256_unpackhi_epi16(first, last),
                                          TwoShuffles(kFlaggedThreeByte, k1, k3));
  const size_t n0 = kFlaggedThreeByte.length[k0], n1 = kFlaggedThreeByte.length[k1],
               n2 = kFlaggedThreeByte.length[k2];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(even));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n0), _mm256_castsi256_si128(odd));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n0 + n1), _mm256_extracti128_si256(even, 1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n0 + n1 + n2),
                   _mm256_extracti128_si256(odd, 1));
  return n0 + n1 + n2 + kFlaggedThreeByte.length[k3];
}

// With AVX2: sixteen units a step while twelve more follow them (the stores past a block's
// bytes are written again) and 96 bytes of room are left; a block with a surrogate a character
// at a time. Returns the bytes written and sets *consumed to the units encoded.
__attribute__((target("avx2"))) size_t EncodeUtf16Wide(const char16_t* chars, size_t length,
                                                       char* out, size_t capacity,
                                                       size_t* consumed) {
  const PackConstants k = MakePackConstants();
  const __m256i top5_bits = Kept(_mm256_set1_epi16(static_cast<short>(0xF800)));
  const __m256i surrogate_bits = Kept(_mm256_set1_epi16(static_cast<short>(0xD800)));
  size_t i = 0, o = 0;
  while (i + 28 <= length && capacity - o >= 96) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(chars + i));
    if (_mm256_testz_si256(v, k.from_80)) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o),
                       _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
      i += 16;
      o += 16;
      continue;
    }
    const __m256i top5 = _mm256_and_si256(v, top5_bits);
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi16(top5, surrogate_bits)) == 0) {
      o += PackSixteen(k, v, top5, out + o);
      i += 16;
      continue;
    }
    // Sixteen units (and the second of a pair the block's end cuts) take at most 52 bytes.
    for (const size_t stop = i + 16; i < stop;) {
      o = static_cast<size_t>(Put(out + o, Next(chars, length, &i)) - out);
    }
  }
  *consumed = i;
  return o;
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

// For each 8-bit key, the 16-bit lanes whose bit is set, in order: packs the lanes that hold a
// whole character together.
constexpr PackTable kCompact =
    MakeLaneTable([](int key, int lane) { return (key & (1 << lane)) != 0 ? 2 : 0; });

// One character of one to four bytes at data[*i], well-formed, as one or two units at
// out[*o]; false when it is ill-formed or cut short.
inline bool DecodeOne(const uint8_t* bytes, size_t length, size_t* i, char16_t* out, size_t* o) {
  uint32_t c = bytes[*i];
  if (c < 0x80) {
    out[(*o)++] = static_cast<char16_t>(c);
    (*i)++;
    return true;
  }
  const Utf8Lead r = ReadLead(bytes[*i]);
  if (r.continuation == 0 || length - *i <= r.continuation) return false;
  if (bytes[*i + 1] < r.low || bytes[*i + 1] > r.high) return false;
  c &= 0x3F >> r.continuation;
  for (size_t k = 1; k <= r.continuation; k++) {
    const uint8_t trail = bytes[*i + k];
    if ((trail & 0xC0) != 0x80) return false;
    c = (c << 6) | (trail & 0x3F);
  }
  *i += r.continuation + 1;
  if (c >= 0x10000) {
    c -= 0x10000;
    out[(*o)++] = static_cast<char16_t>(0xD800 + (c >> 10));
    out[(*o)++] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  } else {
    out[(*o)++] = static_cast<char16_t>(c);
  }
  return true;
}

// Sixteen ASCII bytes widened at once; false (nothing stored) when one is not ASCII.
inline bool WidenAscii16(const uint8_t* data, char16_t* out) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
  if (_mm_movemask_epi8(v) != 0) return false;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(v, _mm_setzero_si128()));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(v, _mm_setzero_si128()));
  return true;
}

// What can be wrong with a byte and the one before it, a bit each: a pair is ill-formed when the
// three tables below, read by the first byte's high and low half and the second byte's high
// half, share a bit. kTwoContinuations is right exactly where the byte is the third of a
// three-byte character, which the caller finds apart.
enum : uint8_t {
  kTooShort = 1,            // a lead byte without a continuation byte
  kTooLong = 2,             // a continuation byte after an ASCII one
  kOverlong3 = 4,           // E0 80-9F
  kSurrogate = 8,           // ED A0-BF
  kOverlong2 = 16,          // C0 or C1
  kFourByte = 32,           // a byte from F0: four-byte characters go to the plain decoder
  kTwoContinuations = 128,  // a continuation byte after another
};

// What the high halves decide alone: in every entry of the first byte's low half.
constexpr uint8_t kByHighHalves = kTooShort | kTooLong | kTwoContinuations | kFourByte;

// By the first byte's high half, its low half, and the second byte's high half.
constexpr uint8_t kByFirstHigh[16] = {
    kTooLong | kFourByte,  // 0-7: ASCII
    kTooLong | kFourByte,
    kTooLong | kFourByte,
    kTooLong | kFourByte,
    kTooLong | kFourByte,
    kTooLong | kFourByte,
    kTooLong | kFourByte,
    kTooLong | kFourByte,
    kTwoContinuations | kFourByte,  // 8-B: continuation bytes
    kTwoContinuations | kFourByte,
    kTwoContinuations | kFourByte,
    kTwoContinuations | kFourByte,
    kTooShort | kOverlong2 | kFourByte,               // C
    kTooShort | kFourByte,                            // D
    kTooShort | kOverlong3 | kSurrogate | kFourByte,  // E
    kTooShort | kFourByte,                            // F
};
constexpr uint8_t kByFirstLow[16] = {
    kByHighHalves | kOverlong2 | kOverlong3,  // C0, E0
    kByHighHalves | kOverlong2,               // C1
    kByHighHalves,
    kByHighHalves,
    kByHighHalves,
    kByHighHalves,
    kByHighHalves,
    kByHighHalves,
    kByHighHalves,
    kByHighHalves,
    kByHighHalves,
    kByHighHalves,
    kByHighHalves,
    kByHighHalves | kSurrogate,  // ED
    kByHighHalves,
    kByHighHalves,
};
constexpr uint8_t kBySecondHigh[16] = {
    kTooShort | kOverlong2,  // 0-7: ASCII
    kTooShort | kOverlong2,
    kTooShort | kOverlong2,
    kTooShort | kOverlong2,
    kTooShort | kOverlong2,
    kTooShort | kOverlong2,
    kTooShort | kOverlong2,
    kTooShort | kOverlong2,
    kTooLong | kTwoContinuations | kOverlong2 | kOverlong3,  // 80-9F
    kTooLong | kTwoContinuations | kOverlong2 | kOverlong3,
    kTooLong | kTwoContinuations | kOverlong2 | kSurrogate,  // A0-BF
    kTooLong | kTwoContinuations | kOverlong2 | kSurrogate,
    kTooShort | kOverlong2,  // C-E: lead bytes
    kTooShort | kOverlong2,
    kTooShort | kOverlong2,
    kTooShort | kOverlong2 | kFourByte,  // F
};

// A 16-byte table in both 128-bit halves, for byte shuffles that look values up.
__attribute__((target("avx2"), always_inline)) inline __m256i BothHalves(const uint8_t (&t)[16]) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t)));
}

// With AVX2: blocks of 32 bytes at a fixed stride from a character boundary, each checked (a
// pair of bytes at a time, by table) and decoded whole: the characters of up to three bytes
// that end in it, the one the block's end cuts finished with the next block; where a block is
// given back (a four-byte character or an ill-formed sequence in it) or near the end, a
// character at a time from the first one not yet decoded.
__attribute__((target("avx2"))) bool DecodeUtf8Blocks(const uint8_t* bytes, size_t length,
                                                      char16_t* out, size_t* out_length) {
  const __m256i by_first_high = Kept(BothHalves(kByFirstHigh));
  const __m256i by_first_low = Kept(BothHalves(kByFirstLow));
  const __m256i by_second_high = Kept(BothHalves(kBySecondHigh));
  const __m256i nibble = Kept(_mm256_set1_epi8(0x0F));
  const __m256i low6 = Kept(_mm256_set1_epi8(0x3F));
  const __m256i top2 = Kept(_mm256_set1_epi8(static_cast<char>(0xC0)));
  const __m256i top4 = Kept(_mm256_set1_epi8(static_cast<char>(0xF0)));
  const __m256i below_e0 = Kept(_mm256_set1_epi8(0x60));
  const __m256i top1 = Kept(_mm256_set1_epi8(static_cast<char>(0x80)));
  const __m256i zero = Kept(_mm256_setzero_si256());
  size_t i = 0, o = 0;
  while (i < length) {
    __m256i prev = zero;
    size_t pending = i;
    bool given_back = false;
    for (; i + 32 <= length; i += 32) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i));
      const uint32_t high_bits = static_cast<uint32_t>(_mm256_movemask_epi8(v));
      if (pending == i && high_bits == 0) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o),
                            _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + o + 16),
                            _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v, 1)));
        o += 32;
        pending = i + 32;
        prev = v;
        continue;
      }
      const __m256i joined = _mm256_permute2x128_si256(prev, v, 0x21);
      const __m256i prev1 = _mm256_alignr_epi8(v, joined, 15);
      const __m256i prev2 = _mm256_alignr_epi8(v, joined, 14);
      const __m256i wrong = _mm256_and_si256(
          _mm256_and_si256(
              _mm256_shuffle_epi8(by_first_high,
                                  _mm256_and_si256(_mm256_srli_epi16(prev1, 4), nibble)),
              _mm256_shuffle_epi8(by_first_low, _mm256_and_si256(prev1, nibble))),
          _mm256_shuffle_epi8(by_second_high, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
      // Third bytes of three-byte characters: 0x80 where the byte two before is from 0xE0.
      const __m256i after_e0 = _mm256_subs_epu8(prev2, below_e0);
      const __m256i third = _mm256_and_si256(after_e0, top1);
      const __m256i errors = _mm256_xor_si256(wrong, third);
      if (!_mm256_testz_si256(errors, errors)) {
        given_back = true;
        break;
      }
      // Bytes from 0xC0 have their top two bits set, continuation bytes only the top one.
      const uint32_t bit6 = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(v, 1)));
      const uint32_t starts = ~high_bits | bit6;
      // The block's last character is open when its last byte is a lead byte or the one before
      // starts a three-byte character; else it ends with the block (a continuation byte after
      // it is an error the next block finds).
      const uint32_t open = ((high_bits & bit6) >> 31) | ((bytes[i + 30] + 0x20u) >> 8);
      const uint32_t ends = (starts >> 1) | ((open ^ 1) << 31);

      // The low and high byte of the code point of the character that ends at each byte: the
      // low six bits of the byte and two more from the byte before; four bits of the byte
      // before and, for three-byte characters (the byte two before is from 0xE0), four of the
      // one before that. ASCII bytes are their own code point.
      const __m256i low = _mm256_or_si256(_mm256_and_si256(v, low6),
                                          _mm256_and_si256(_mm256_slli_epi16(prev1, 6), top2));
      const __m256i high = _mm256_or_si256(
          _mm256_and_si256(_mm256_srli_epi16(prev1, 2), nibble),
          _mm256_blendv_epi8(zero, _mm256_and_si256(_mm256_slli_epi16(prev2, 4), top4), after_e0));
      const __m256i low_bytes = _mm256_blendv_epi8(v, low, v);
      const __m256i high_bytes = _mm256_blendv_epi8(zero, high, v);
      // Code points 0-7 and 16-23, and 8-15 and 24-31.
      const __m256i first = _mm256_unpacklo_epi8(low_bytes, high_bytes);
      const __m256i second = _mm256_unpackhi_epi8(low_bytes, high_bytes);
      const __m256i packed_first =
          _mm256_shuffle_epi8(first, TwoShuffles(kCompact, ends & 0xFF, (ends >> 16) & 0xFF));
      const __m256i packed_second =
          _mm256_shuffle_epi8(second, TwoShuffles(kCompact, (ends >> 8) & 0xFF, ends >> 24));
      char16_t* at = out + o;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm256_castsi256_si128(packed_first));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(at + __builtin_popcount(ends & 0xFF)),
                       _mm256_castsi256_si128(packed_second));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(at + __builtin_popcount(ends & 0xFFFF)),
                       _mm256_extracti128_si256(packed_first, 1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(at + __builtin_popcount(ends & 0xFFFFFF)),
                       _mm256_extracti128_si256(packed_second, 1));
      o += static_cast<size_t>(__builtin_popcount(ends));
      if (ends != 0) pending = i + 32 - static_cast<size_t>(__builtin_clz(ends));
      prev = v;
    }
    const size_t until = given_back ? i + 32 : length;
    i = pending;
    while (i < until) {
      if (!DecodeOne(bytes, length, &i, out, &o)) return false;
    }
  }
  *out_length = o;
  return true;
}

}  // namespace

bool DecodeUtf8(const char* data, size_t length, char16_t* out, size_t* out_length) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data);
  if (HasAvx2()) return DecodeUtf8Blocks(bytes, length, out, out_length);
  size_t i = 0, o = 0;
  while (i < length) {
    if (i + 16 <= length && WidenAscii16(bytes + i, out + o)) {
      i += 16;
      o += 16;
    } else if (!DecodeOne(bytes, length, &i, out, &o)) {
      return false;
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

namespace {

// With AVX2: sixteen units a step, three bytes each less one below 0x800 and another below 0x80
// (counted in 32-bit lanes); a block with a surrogate a character at a time. Sets *counted to
// the units counted.
__attribute__((target("avx2"))) size_t Utf8LengthWide(const char16_t* chars, size_t length,
                                                      size_t* counted) {
  const __m256i zero = Kept(_mm256_setzero_si256());
  const __m256i from_80 = Kept(_mm256_set1_epi16(static_cast<short>(0xFF80)));
  const __m256i top5_bits = Kept(_mm256_set1_epi16(static_cast<short>(0xF800)));
  const __m256i surrogate_bits = Kept(_mm256_set1_epi16(static_cast<short>(0xD800)));
  const __m256i ones = Kept(_mm256_set1_epi16(1));
  __m256i fewer = zero;  // negative: the bytes fewer than three a unit
  size_t bytes = 0, i = 0;
  while (i + 16 <= length) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(chars + i));
    const __m256i top5 = _mm256_and_si256(v, top5_bits);
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi16(top5, surrogate_bits)) != 0) {
      for (const size_t stop = i + 16; i < stop;)
        bytes += static_cast<size_t>(Utf8Size(Next(chars, length, &i)));
      continue;
    }
    const __m256i below = _mm256_add_epi16(_mm256_cmpeq_epi16(_mm256_and_si256(v, from_80), zero),
                                           _mm256_cmpeq_epi16(top5, zero));
    fewer = _mm256_add_epi32(fewer, _mm256_madd_epi16(below, ones));
    bytes += 48;
    i += 16;
  }
  // Each lane holds at most 2^28 for a string's 2^30 units; their sum may not fit 32 bits.
  alignas(32) int32_t lanes[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), fewer);
  for (const int32_t lane : lanes) bytes -= static_cast<size_t>(-static_cast<int64_t>(lane));
  *counted = i;
  return bytes;
}

}  // namespace

size_t Utf8Length(const char16_t* chars, size_t length) {
  // Blocks of eight without surrogates: one byte each, one more from 0x80, another from 0x800.
  const __m128i ones = _mm_set1_epi16(1);
  size_t bytes = 0;
  size_t i = 0;
  if (HasAvx2()) bytes = Utf8LengthWide(chars, length, &i);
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
  if (HasAvx2()) o = EncodeUtf16Wide(chars, length, out, capacity, &i);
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
