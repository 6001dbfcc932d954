// Base64 tables and the encoder.
#include "buffer/base64.h"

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

}  // namespace

const std::array<int8_t, 256> unbase64_table = MakeUnbase64Table();

size_t base64_encode(const char* src, size_t slen, char* dst, size_t dlen) {
  if (dlen < base64_encoded_size(slen)) return 0;
  const uint8_t* in = reinterpret_cast<const uint8_t*>(src);
  size_t i = 0;
  size_t k = 0;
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
