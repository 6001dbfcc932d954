// Base64 (RFC 4648) encoding, and decoding that accepts the standard and URL-safe alphabets,
// skips characters that are no digit and ends at the first "=" where a digit is expected.
#ifndef SRC_BUFFER_BASE64_H_
#define SRC_BUFFER_BASE64_H_

#include <algorithm>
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

// Decodes groups of sixteen one-byte digits of either alphabet into twelve bytes each, at most
// `max_blocks` of them, up to the first group that holds anything else; nothing past the
// bytes decoded is written. Returns the groups decoded.
size_t base64_decode_blocks(char* dst, const uint8_t* src, size_t max_blocks);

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
    if constexpr (sizeof(TypeName) == 1) {
      const size_t blocks = std::min((max_i - i) / 16, (max_k - k) / 12);
      if (blocks > 0) {
        const size_t done =
            base64_decode_blocks(dst + k, reinterpret_cast<const uint8_t*>(src + i), blocks);
        i += done * 16;
        k += done * 12;
        if (i >= max_i || k >= max_k) break;
      }
    }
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
