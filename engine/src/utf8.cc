// UTF-8 encoding with ASCII runs handled sixteen bytes (or eight UTF-16 units) at a time.
#include "utf8.h"

#include <emmintrin.h>

#include <algorithm>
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
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chars + i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, high), _mm_setzero_si128())) != 0xFFFF)
      break;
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
    seen = _mm_or_si128(seen, _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d)));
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

size_t TruncatedUtf8Tail(const char* data, size_t length) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data);
  for (size_t k = 1; k <= 3 && k <= length; k++) {
    const uint8_t lead = bytes[length - k];
    if ((lead & 0xC0) == 0x80) continue;
    // The character's length and the range of its second byte, which rules out overlong
    // forms, surrogates and code points above U+10FFFF.
    size_t need = 0;
    uint8_t low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    if (k >= need) return 0;
    if (k >= 2 && (bytes[length - k + 1] < low || bytes[length - k + 1] > high)) return 0;
    return k;
  }
  return 0;
}

size_t Utf8Length(const uint8_t* chars, size_t length) {
  // Each byte >= 0x80 needs one more byte: sum the top bits sixteen at a time.
  const __m128i one = _mm_set1_epi8(1);
  __m128i sums = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 16 <= length; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chars + i));
    __m128i top = _mm_and_si128(_mm_srli_epi16(v, 7), one);
    sums = _mm_add_epi64(sums, _mm_sad_epu8(top, _mm_setzero_si128()));
  }
  size_t extra = static_cast<size_t>(_mm_cvtsi128_si64(sums)) +
                 static_cast<size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  for (; i < length; i++) extra += chars[i] >> 7;
  return length + extra;
}

size_t Utf8Length(const char16_t* chars, size_t length) {
  size_t bytes = 0;
  for (size_t i = 0; i < length;) {
    uint32_t c = chars[i];
    if (c < 0x80) {
      size_t run = AsciiPrefix(chars + i, length - i);
      bytes += run;
      i += run;
    } else if (c < 0x800) {
      bytes += 2;
      i++;
    } else if (!IsLead(c) && !IsTrail(c)) {
      bytes += 3;
      i++;
    } else {
      bytes += static_cast<size_t>(Utf8Size(Next(chars, length, &i)));
    }
  }
  return bytes;
}

size_t EncodeUtf8(const uint8_t* chars, size_t length, char* out, size_t capacity,
                  size_t* consumed) {
  size_t i = 0, o = 0;
  while (i < length) {
    // Blocks of sixteen: copied whole when all ASCII, else byte by byte.
    if (i + 16 <= length && capacity - o >= 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chars + i));
      if (_mm_movemask_epi8(v) == 0) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), v);
        i += 16;
        o += 16;
        continue;
      }
      size_t block_end = i + 16;
      while (i < block_end) {
        uint8_t c = chars[i++];
        if (c < 0x80) {
          out[o++] = static_cast<char>(c);
        } else {
          out[o++] = static_cast<char>(0xC0 | (c >> 6));
          out[o++] = static_cast<char>(0x80 | (c & 0x3F));
        }
      }
      continue;
    }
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
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
  size_t i = 0, o = 0;
  while (i < length) {
    uint32_t c = chars[i];
    if (c < 0x80) {
      // ASCII units eight at a time, narrowed with a saturating pack.
      while (i + 8 <= length && capacity - o >= 8) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chars + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, high), _mm_setzero_si128())) !=
            0xFFFF)
          break;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + o), _mm_packus_epi16(v, v));
        i += 8;
        o += 8;
      }
      if (i == length || chars[i] >= 0x80) continue;
      if (o == capacity) break;
      out[o++] = static_cast<char>(chars[i++]);
      continue;
    }
    if (c < 0x800) {
      if (capacity - o < 2) break;
      out[o++] = static_cast<char>(0xC0 | (c >> 6));
      out[o++] = static_cast<char>(0x80 | (c & 0x3F));
      i++;
      continue;
    }
    size_t next = i;
    uint32_t cp = Next(chars, length, &next);
    size_t size = static_cast<size_t>(Utf8Size(cp));
    if (capacity - o < size) break;
    Put(out + o, cp);
    o += size;
    i = next;
  }
  *consumed = i;
  return o;
}

}  // namespace internal
}  // namespace v8
