// Base64 (RFC 4648) encoding, and decoding that accepts the standard and URL-safe alphabets,
// skips characters that are no digit and ends at the first "=" where a digit is expected.
#ifndef SRC_BUFFER_BASE64_H_
#define SRC_BUFFER_BASE64_H_

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zelk {

// Values of base64 digits; 254 for line feed, carriage return and space, 255 for other bytes.
extern const std::array<int8_t, 256> unbase64_table;

inline uint8_t unbase64(uint8_t c) {
  return static_cast<uint8_t>(unbase64_table[c]);
}

// Bytes produced by `size` characters of unpadded base64, rounded up as decoding does.
inline constexpr size_t base64_decoded_size_fast(size_t size) {
  const size_t q = (size / 4) * 3;
  const size_t r = size % 4;
  if (r == 0) return q;
  if (q == 0 && r == 1) return 0;
  return q + (r == 3 ? 2 : 1);
}

// Characters of the standard encoding of `size` bytes, padding included.
inline constexpr size_t base64_encoded_size(size_t size) {
  return ((size + 2) / 3) * 4;
}

// Decoded size after at most two trailing "=" are removed; may exceed the bytes actually
// decoded by one or two.
template <typename TypeName>
size_t base64_decoded_size(const TypeName* src, size_t size) {
  if (size == 0) return 0;
  if (src[size - 1] == '=') {
    size--;
    if (size > 0 && src[size - 1] == '=') size--;
  }
  return base64_decoded_size_fast(size);
}

// Decodes one group of four digits the slow way, skipping non-digits. Returns false when
// decoding must stop (an "=", the end of the source or a full destination).
template <typename TypeName>
bool base64_decode_group_slow(char* dst, size_t dstlen, const TypeName* src, size_t srclen,
                              size_t* i, size_t* k) {
  uint8_t hi;
  uint8_t lo;
#define ZELK_BASE64_V(expr)                          \
  for (;;) {                                         \
    const uint8_t c = static_cast<uint8_t>(src[*i]); \
    lo = unbase64(c);                                \
    *i += 1;                                         \
    if (lo < 64) break;                              \
    if (c == '=' || *i >= srclen) return false;      \
  }                                                  \
  expr;                                              \
  if (*i >= srclen) return false;                    \
  if (*k >= dstlen) return false;                    \
  hi = lo;
  ZELK_BASE64_V(/* first digit: nothing to store yet */ (void)0);
  ZELK_BASE64_V(dst[(*k)++] = static_cast<char>(((hi & 0x3F) << 2) | ((lo & 0x30) >> 4)));
  ZELK_BASE64_V(dst[(*k)++] = static_cast<char>(((hi & 0x0F) << 4) | ((lo & 0x3C) >> 2)));
  ZELK_BASE64_V(dst[(*k)++] = static_cast<char>(((hi & 0x03) << 6) | (lo & 0x3F)));
#undef ZELK_BASE64_V
  return true;  // Continue decoding.
}

#ifdef __SSE2__
// Sixteen one-byte digits into twelve bytes at `dst`, when all sixteen are digits of either
// alphabet; false (nothing written) otherwise.
__attribute__((always_inline)) inline bool base64_decode_16(char* dst, const uint8_t* src) {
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
  const __m128i groups = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
  // Each group's three bytes, most significant first; the first three groups are written four
  // bytes at a time, the spare byte overwritten by the next group.
  auto put = [dst](int g, uint32_t word) {
    const uint32_t bytes = __builtin_bswap32(word << 8);
    memcpy(dst + g * 3, &bytes, g < 3 ? 4 : 3);
  };
  put(0, static_cast<uint32_t>(_mm_cvtsi128_si32(groups)));
  put(1, static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(groups, 4))));
  put(2, static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(groups, 8))));
  put(3, static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(groups, 12))));
  return true;
}
#endif

// Decodes `srclen` characters into at most `dstlen` bytes; `decoded_size` is the caller's
// estimate (base64_decoded_size). Returns the bytes written.
template <typename TypeName>
size_t base64_decode_fast(char* dst, size_t dstlen, const TypeName* src, size_t srclen,
                          size_t decoded_size) {
  const size_t max_k = (dstlen < decoded_size ? dstlen : decoded_size) / 3 * 3;
  size_t max_i = srclen / 4 * 4;
  size_t i = 0;
  size_t k = 0;
  while (i < max_i && k < max_k) {
#ifdef __SSE2__
    if constexpr (sizeof(TypeName) == 1) {
      if (i + 16 <= max_i && k + 12 <= max_k &&
          base64_decode_16(dst + k, reinterpret_cast<const uint8_t*>(src + i))) {
        i += 16;
        k += 12;
        continue;
      }
    }
#endif
    const uint32_t v = static_cast<uint32_t>(unbase64(static_cast<uint8_t>(src[i + 0])) << 24) |
                       static_cast<uint32_t>(unbase64(static_cast<uint8_t>(src[i + 1])) << 16) |
                       static_cast<uint32_t>(unbase64(static_cast<uint8_t>(src[i + 2])) << 8) |
                       static_cast<uint32_t>(unbase64(static_cast<uint8_t>(src[i + 3])));
    // A value of 64 or more in any lane sets one of these bits: that group holds a non-digit.
    if ((v & 0xC0C0C0C0) != 0) {
      if (!base64_decode_group_slow(dst, dstlen, src, srclen, &i, &k)) return k;
      max_i = i + (srclen - i) / 4 * 4;  // Re-align to the groups after the skipped characters.
    } else {
      dst[k + 0] = static_cast<char>(((v >> 22) & 0xFC) | ((v >> 20) & 0x03));
      dst[k + 1] = static_cast<char>(((v >> 12) & 0xF0) | ((v >> 10) & 0x0F));
      dst[k + 2] = static_cast<char>(((v >> 2) & 0xC0) | (v & 0x3F));
      i += 4;
      k += 3;
    }
  }
  if (i < srclen && k < dstlen) base64_decode_group_slow(dst, dstlen, src, srclen, &i, &k);
  return k;
}

template <typename TypeName>
size_t base64_decode(char* dst, size_t dstlen, const TypeName* src, size_t srclen) {
  return base64_decode_fast(dst, dstlen, src, srclen, base64_decoded_size(src, srclen));
}

// Writes the standard encoding of `slen` bytes (with padding) into `dst`, which holds at least
// base64_encoded_size(slen) characters; returns the characters written.
size_t base64_encode(const char* src, size_t slen, char* dst, size_t dlen);

}  // namespace zelk

#endif  // SRC_BUFFER_BASE64_H_
