// Base64 tables and the encoder.
#include "buffer/base64.h"

#ifdef __SSE2__
#include <immintrin.h>
#endif
#include <cstring>

namespace zelk {

namespace {

constexpr std::array<int8_t, 256> MakeUnbase64Table() {
  std::array<int8_t, 256> v{};
  for (auto& entry : v) entry = static_cast<int8_t>(255);
  v['\n'] = v['\r'] = v[' '] = static_cast<int8_t>(254);
  for (int i = 0; i < 26; i++) {
    v['A' + i] = static_cast<int8_t>(i);
    v['a' + i] = static_cast<int8_t>(26 + i);
  }
  for (int i = 0; i < 10; i++) v['0' + i] = static_cast<int8_t>(52 + i);
  v['+'] = v['-'] = 62;
  v['/'] = v['_'] = 63;
  return v;
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two digits of every 12-bit value, in memory order: half the lookups per group of three
// bytes.
struct DigitPairs {
  char pairs[4096][2];
  constexpr DigitPairs() : pairs() {
    for (int v = 0; v < 4096; v++) {
      pairs[v][0] = kAlphabet[v >> 6];
      pairs[v][1] = kAlphabet[v & 63];
    }
  }
};
constexpr DigitPairs kDigitPairs;

#ifdef __SSE2__
// What the processor has (the run-time library reads it once, before main).
bool HasSsse3() {
  return __builtin_cpu_supports("ssse3") != 0;
}

bool HasAvx2() {
  return __builtin_cpu_supports("avx2") != 0;
}

// Twelve bytes a step into sixteen digits; reads sixteen bytes, so the caller leaves four
// readable bytes after the last step. Returns the bytes consumed (a multiple of 12).
__attribute__((target("ssse3"))) size_t EncodeBlocks(const uint8_t* in, size_t slen, char* dst) {
  // Each 32-bit lane gets the bytes b1 b0 b2 b1 of its group of three, so that its low half is
  // b0:b1 and its high half b1:b2 as 16-bit numbers, each holding two digits.
  const __m128i spread = _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  // The amount added to a digit's value to make its character, picked by a small key: 0 for
  // 26-51, 1-10 for 52-61, 11 for 62, 12 for 63, 13 for 0-25.
  const __m128i offsets =
      _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                    '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  size_t i = 0;
  for (; i + 16 <= slen; i += 12, dst += 16) {
    const __m128i v =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)), spread);
    // First and third digits moved down to bytes 0 and 2, second and fourth up to 1 and 3.
    const __m128i first_third =
        _mm_mulhi_epu16(_mm_and_si128(v, _mm_set1_epi32(0x0fc0fc00)), _mm_set1_epi32(0x04000040));
    const __m128i second_fourth =
        _mm_mullo_epi16(_mm_and_si128(v, _mm_set1_epi32(0x003f03f0)), _mm_set1_epi32(0x01000010));
    const __m128i values = _mm_or_si128(first_third, second_fourth);
    __m128i key = _mm_subs_epu8(values, _mm_set1_epi8(51));
    key = _mm_or_si128(key,
                       _mm_and_si128(_mm_cmpgt_epi8(_mm_set1_epi8(26), values), _mm_set1_epi8(13)));
    const __m128i chars = _mm_add_epi8(values, _mm_shuffle_epi8(offsets, key));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), chars);
  }
  return i;
}

// Sixteen digits of either alphabet into twelve bytes at `dst`; false, with nothing stored,
// when one of them is no digit.
bool DecodeBlockSse2(char* dst, const uint8_t* src) {
  const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  // Lanes of `chars` in [first, first + span], as all-ones lanes.
  auto in_range = [chars](char first, char span) {
    const __m128i offset = _mm_sub_epi8(chars, _mm_set1_epi8(first));
    return _mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(span)), offset);
  };
  auto is = [chars](char a, char b) {
    return _mm_or_si128(_mm_cmpeq_epi8(chars, _mm_set1_epi8(a)),
                        _mm_cmpeq_epi8(chars, _mm_set1_epi8(b)));
  };
  const __m128i upper = in_range('A', 25);
  const __m128i lower = in_range('a', 25);
  const __m128i digit = in_range('0', 9);
  const __m128i plus = is('+', '-');
  const __m128i slash = is('/', '_');
  const __m128i valid =
      _mm_or_si128(_mm_or_si128(upper, lower), _mm_or_si128(digit, _mm_or_si128(plus, slash)));
  if (_mm_movemask_epi8(valid) != 0xffff) return false;
  const __m128i values =
      _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_sub_epi8(chars, _mm_set1_epi8('A')), upper),
                                _mm_and_si128(_mm_sub_epi8(chars, _mm_set1_epi8('a' - 26)), lower)),
                   _mm_or_si128(_mm_and_si128(_mm_add_epi8(chars, _mm_set1_epi8(52 - '0')), digit),
                                _mm_or_si128(_mm_and_si128(_mm_set1_epi8(62), plus),
                                             _mm_and_si128(_mm_set1_epi8(63), slash))));
  // Two digits to twelve bits in each 16-bit lane, then four digits to 24 bits in each
  // 32-bit lane: (first << 18) | (second << 12) | (third << 6) | fourth.
  const __m128i pairs = _mm_or_si128(
      _mm_slli_epi16(_mm_and_si128(values, _mm_set1_epi16(0x00ff)), 6), _mm_srli_epi16(values, 8));
  __m128i groups = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
  // Each group's three bytes, most significant first, four bytes a store.
  for (int g = 0; g < 4; g++, groups = _mm_srli_si128(groups, 4)) {
    const uint32_t bytes = __builtin_bswap32(static_cast<uint32_t>(_mm_cvtsi128_si32(groups)) << 8);
    memcpy(dst + g * 3, &bytes, g < 3 ? 4 : 3);  // the spare byte overwritten by the next group
  }
  return true;
}

// A sixteen-byte table in both halves of a register.
__attribute__((target("avx2"), always_inline)) inline __m256i Both(__m128i table) {
  return _mm256_broadcastsi128_si256(table);
}

// Two blocks at once with byte shuffles (AVX2): digits are told apart by the two halves of
// their byte, looked up in sixteen-entry tables. Each block's twelve bytes are left in the low
// lanes of its half of *out.
__attribute__((target("avx2"), always_inline)) inline bool DecodeTwoBlocks(const uint8_t* src,
                                                                           __m256i* out) {
  const __m256i chars = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(chars, 4), nibble);
  const __m256i low = _mm256_and_si256(chars, nibble);
  // One bit for each set of high halves that allows the same low halves: 0x2_ ("+", "-",
  // "/"), 0x3_ (digits), 0x4_ and 0x6_ (letters from 1), 0x5_ (letters to "Z", and "_"),
  // 0x7_ (letters to "z"). A low half's entry has the bits of the sets that do not allow it,
  // and bit 7, which every high half outside the sets has (bytes from 0x80 among them): a
  // digit meets no bit.
  const __m256i by_high = Both(_mm_setr_epi8(-128, -128, 0x01, 0x02, 0x04, 0x08, 0x04, 0x10, -128,
                                             -128, -128, -128, -128, -128, -128, -128));
  const __m256i by_low = Both(_mm_setr_epi8(
      static_cast<char>(0x80 | 0x01 | 0x04), static_cast<char>(0x80 | 0x01),
      static_cast<char>(0x80 | 0x01), static_cast<char>(0x80 | 0x01),
      static_cast<char>(0x80 | 0x01), static_cast<char>(0x80 | 0x01),
      static_cast<char>(0x80 | 0x01), static_cast<char>(0x80 | 0x01),
      static_cast<char>(0x80 | 0x01), static_cast<char>(0x80 | 0x01),
      static_cast<char>(0x80 | 0x01 | 0x02), static_cast<char>(0x80 | 0x02 | 0x08 | 0x10),
      static_cast<char>(0x80 | 0x01 | 0x02 | 0x08 | 0x10),
      static_cast<char>(0x80 | 0x02 | 0x08 | 0x10),
      static_cast<char>(0x80 | 0x01 | 0x02 | 0x08 | 0x10), static_cast<char>(0x80 | 0x02 | 0x10)));
  const __m256i bad =
      _mm256_and_si256(_mm256_shuffle_epi8(by_high, high), _mm256_shuffle_epi8(by_low, low));
  if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(bad, _mm256_setzero_si256())) != -1) return false;
  // What is added to a digit's character to make its value: by the high half, except for
  // 0x2_ (by the low half) and "_".
  const __m256i add_by_high = Both(
      _mm_setr_epi8(0, 0, 0, 52 - '0', -'A', -'A', 26 - 'a', 26 - 'a', 0, 0, 0, 0, 0, 0, 0, 0));
  const __m256i add_by_low =
      Both(_mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 62 - '+', 0, 62 - '-', 0, 63 - '/'));
  const __m256i punct = _mm256_cmpeq_epi8(high, _mm256_set1_epi8(2));
  const __m256i underscore = _mm256_cmpeq_epi8(chars, _mm256_set1_epi8('_'));
  __m256i add = _mm256_or_si256(_mm256_andnot_si256(punct, _mm256_shuffle_epi8(add_by_high, high)),
                                _mm256_and_si256(punct, _mm256_shuffle_epi8(add_by_low, low)));
  add = _mm256_or_si256(_mm256_andnot_si256(underscore, add),
                        _mm256_and_si256(underscore, _mm256_set1_epi8(63 - '_')));
  const __m256i values = _mm256_add_epi8(chars, add);
  // Two digits to twelve bits in each 16-bit lane, four to 24 bits in each 32-bit lane, and
  // the three bytes of each, most significant first, packed together.
  const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
  const __m256i groups = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
  *out = _mm256_shuffle_epi8(
      groups, Both(_mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1)));
  return true;
}

// Pairs of blocks are stored sixteen bytes a block, the spare four overwritten by the next
// block, the last pair's last block twelve bytes exactly: nothing past the decoded bytes
// changes. Returns the blocks decoded, an even number.
__attribute__((target("avx2"))) size_t DecodeBlockPairs(char* dst, const uint8_t* src,
                                                        size_t max_blocks) {
  __m256i bytes;
  if (max_blocks < 2 || !DecodeTwoBlocks(src, &bytes)) return 0;
  size_t b = 2;
  for (__m256i next; b + 2 <= max_blocks && DecodeTwoBlocks(src + b * 16, &next); b += 2) {
    char* at = dst + (b - 2) * 12;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm256_castsi256_si128(bytes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 12), _mm256_extracti128_si256(bytes, 1));
    bytes = next;
  }
  char* last = dst + (b - 2) * 12;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(last), _mm256_castsi256_si128(bytes));
  const __m128i second = _mm256_extracti128_si256(bytes, 1);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(last + 12), second);
  const uint32_t tail = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(second, 8)));
  memcpy(last + 20, &tail, 4);
  return b;
}
#endif

}  // namespace

size_t base64_decode_blocks(char* dst, const uint8_t* src, size_t max_blocks) {
  size_t b = 0;
#ifdef __SSE2__
  // Pairs first, then the block the pairs leave (or all of them, without AVX2).
  if (HasAvx2()) b = DecodeBlockPairs(dst, src, max_blocks);
  while (b < max_blocks && DecodeBlockSse2(dst + b * 12, src + b * 16)) b++;
#endif
  return b;
}

const std::array<int8_t, 256> unbase64_table = MakeUnbase64Table();

size_t base64_encode(const char* src, size_t slen, char* dst, size_t dlen) {
  if (dlen < base64_encoded_size(slen)) return 0;
  const uint8_t* in = reinterpret_cast<const uint8_t*>(src);
  size_t i = 0;
  size_t k = 0;
#ifdef __SSE2__
  if (HasSsse3()) {
    i = EncodeBlocks(in, slen, dst);
    k = i / 3 * 4;
  }
#endif
  for (; i + 3 <= slen; i += 3, k += 4) {
    const uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    memcpy(dst + k, kDigitPairs.pairs[v >> 12], 2);
    memcpy(dst + k + 2, kDigitPairs.pairs[v & 4095], 2);
  }
  const size_t rest = slen - i;
  if (rest > 0) {
    const uint32_t v = (in[i] << 16) | (rest == 2 ? in[i + 1] << 8 : 0);
    dst[k++] = kAlphabet[(v >> 18) & 63];
    dst[k++] = kAlphabet[(v >> 12) & 63];
    dst[k++] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    dst[k++] = '=';
  }
  return k;
}

}  // namespace zelk
