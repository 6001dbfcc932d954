// Base64 tables and the encoder.
#include "buffer/base64.h"

#ifdef __SSE2__
#include <tmmintrin.h>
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
bool HasSsse3() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return has;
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
#endif

}  // namespace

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
