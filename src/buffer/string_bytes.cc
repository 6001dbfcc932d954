/*
 * Converts strings to bytes and bytes to strings, and maps encoding names to enum values. Towards
 * bytes, StorageSize or Size tells how much room to allow, Write fills the block and returns the
 * bytes stored, and InlineDecoder::Decode joins these steps. Towards strings, Encode chooses a
 * path by encoding and passes the text to ExternString, which copies it or hands the malloc'd
 * block over to the string. Encode reports failure as an empty result plus an error value, which
 * the caller has to throw.
 */
#include "buffer/string_bytes.h"

#ifdef __SSE2__
#include <immintrin.h>
#endif
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "buffer/base64.h"
#include "buffer/buffer.h"
#include "core/env-inl.h"
#include "core/util.h"
#include "errors/errors.h"
#include "zelk-engine-strings.h"

namespace zelk {

using v8::HandleScope;
using v8::Isolate;
using v8::Just;
using v8::Local;
using v8::Maybe;
using v8::MaybeLocal;
using v8::NewStringType;
using v8::Nothing;
using v8::String;
using v8::Value;

// Larger results are handed to the engine as external strings rather than copied.
static constexpr size_t kExternalThreshold = 1031912;
// The largest input that Encode accepts, and the number shown in the error message. It equals
// INT32_MAX, so an accepted length survives the casts to int that the engine's string functions
// need.
static constexpr size_t kMaxBufferLength = 0x7fffffff;

namespace {
// Maps a byte to its hex value, with both cases of a letter alike: '7' gives 7, 'b' and 'B' give
// 11, and a byte that is no digit gives -1. It is built at compile time, so there is no start-up
// order to mind.
struct UnhexTable {
  int8_t values[256];
  constexpr UnhexTable() : values() {
    for (int c = 0; c < 256; ++c) {
      values[c] = c >= '0' && c <= '9'   ? static_cast<int8_t>(c - '0')
                  : c >= 'a' && c <= 'f' ? static_cast<int8_t>(c - 'a' + 10)
                  : c >= 'A' && c <= 'F' ? static_cast<int8_t>(c - 'A' + 10)
                                         : static_cast<int8_t>(-1);
    }
  }
};
constexpr UnhexTable kUnhex;
}  // namespace

// A reference with a name outside the anonymous namespace, so that other code can use the table
// without a second copy.
const int8_t (&unhex_table)[256] = kUnhex.values;

// The cast turns the table's -1 into 255, so callers find a non-digit with one unsigned test, `>
// 15`, and can OR several values together before testing.
static inline unsigned unhex(uint8_t c) {
  return static_cast<uint8_t>(unhex_table[c]);
}

namespace {

// This and the two functions after it build an error value and do not throw it. Encode passes the
// value out through its `error` argument and leaves the throw to the caller.
Local<Value> BufferTooLarge(Isolate* isolate) {
  char message[128];
  snprintf(message, sizeof(message), "Cannot create a Buffer larger than 0x%zx bytes",
           kMaxBufferLength);
  return ERR_BUFFER_TOO_LARGE(isolate, message);
}

Local<Value> StringTooLong(Isolate* isolate) {
  char message[128];
  snprintf(message, sizeof(message), "Cannot create a string longer than 0x%x characters",
           String::kMaxLength);
  return ERR_STRING_TOO_LONG(isolate, message);
}

Local<Value> AllocationFailed(Isolate* isolate) {
  return ERR_MEMORY_ALLOCATION_FAILED(isolate, "Failed to allocate memory");
}

// The engine's resource interfaces for one-byte (char) and two-byte (uint16_t) text.
template <typename ResourceType, typename TypeName>
class ExternString : public ResourceType {
 public:
  ~ExternString() override {
    // The block must come from malloc, since it is released with free(). The destructor also takes
    // back the byte count that New reported to the engine; the two amounts have to stay equal.
    free(const_cast<TypeName*>(data_));
    isolate()->AdjustAmountOfExternalAllocatedMemory(-byte_length());
  }

  const TypeName* data() const override { return data_; }
  size_t length() const override { return length_; }
  int64_t byte_length() const { return static_cast<int64_t>(length() * sizeof(*data())); }

  static MaybeLocal<Value> NewFromCopy(Isolate* isolate, const TypeName* data, size_t length,
                                       Local<Value>* error) {
    // Empty text is answered here, so the code below never has to tell a null pointer for zero
    // bytes from a failed allocation.
    if (length == 0) return String::Empty(isolate);
    // Up to the threshold the engine copies the text into its own heap. Above it the text is
    // copied once into a malloc'd block, which New then hands over without another copy.
    if (length <= kExternalThreshold) return NewSimpleFromCopy(isolate, data, length, error);
    TypeName* new_data = UncheckedMalloc<TypeName>(length);
    if (new_data == nullptr) {
      *error = AllocationFailed(isolate);
      return MaybeLocal<Value>();
    }
    memcpy(new_data, data, length * sizeof(*new_data));
    return New(isolate, new_data, length, error);
  }

  // Takes ownership of `data` on every path.
  static MaybeLocal<Value> New(Isolate* isolate, TypeName* data, size_t length,
                               Local<Value>* error) {
    if (length == 0) {
      free(data);
      return String::Empty(isolate);
    }
    // Short text is copied by the engine, and the block is freed whether or not that worked.
    if (length <= kExternalThreshold) {
      MaybeLocal<Value> str = NewSimpleFromCopy(isolate, data, length, error);
      free(data);
      return str;
    }
    // From here h_str owns `data`: deleting h_str is what frees the block, so it must not be freed
    // directly any more.
    ExternString* h_str = new ExternString(isolate, data, length);
    MaybeLocal<String> str = NewExternal(isolate, h_str);
    // Reported before the result is tested, so that the destructor's subtraction balances it when
    // the delete below runs. On success the amount stays counted until the engine drops the
    // string.
    isolate->AdjustAmountOfExternalAllocatedMemory(h_str->byte_length());
    if (str.IsEmpty()) {
      delete h_str;
      *error = StringTooLong(isolate);
      return MaybeLocal<Value>();
    }
    return str.ToLocalChecked();
  }

  Isolate* isolate() const { return isolate_; }

  // Where the text's pointer sits, for post-mortem debuggers (diagnostics/postmortem.cc).
  static constexpr uintptr_t DataOffset() {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
    return offsetof(ExternString, data_);
#pragma GCC diagnostic pop
  }

 private:
  ExternString(Isolate* isolate, const TypeName* data, size_t length)
      : isolate_(isolate), data_(data), length_(length) {}
  // Defined only for two-byte text. The one-byte type has its own New further down, which does not
  // call this.
  static MaybeLocal<String> NewExternal(Isolate* isolate, ExternString* h_str);
  static MaybeLocal<Value> NewSimpleFromCopy(Isolate* isolate, const TypeName* data, size_t length,
                                             Local<Value>* error);

  Isolate* isolate_;
  const TypeName* data_;
  size_t length_;
};

typedef ExternString<String::ExternalOneByteStringResource, char> ExternOneByteString;
typedef ExternString<String::ExternalStringResource, uint16_t> ExternTwoByteString;

// These specialisations have to stand ahead of the first code that uses them, or the compiler
// would instantiate the general template instead.
template <>
MaybeLocal<String> ExternTwoByteString::NewExternal(Isolate* isolate, ExternTwoByteString* h_str) {
  return String::NewExternalTwoByte(isolate, h_str);
}

// The engine copies the bytes, so `data` still belongs to the caller afterwards. An empty result
// is reported as a string that is too long.
template <>
MaybeLocal<Value> ExternOneByteString::NewSimpleFromCopy(Isolate* isolate, const char* data,
                                                         size_t length, Local<Value>* error) {
  MaybeLocal<String> str = String::NewFromOneByte(isolate, reinterpret_cast<const uint8_t*>(data),
                                                  NewStringType::kNormal, static_cast<int>(length));
  if (str.IsEmpty()) {
    *error = StringTooLong(isolate);
    return MaybeLocal<Value>();
  }
  return str.ToLocalChecked();
}

// One-byte text never becomes an external string here: the engine would widen it to two
// bytes a character. A malloc'd block becomes the string's own instead, and a copy is one copy.
template <>
MaybeLocal<Value> ExternOneByteString::New(Isolate* isolate, char* data, size_t length,
                                           Local<Value>* error) {
  // The block goes to the new string without a copy, and as in the general version the caller must
  // not touch `data` after this call, even when it fails.
  MaybeLocal<String> str = v8::zelk_ext::NewStringAdoptingLatin1(isolate, data, length);
  if (str.IsEmpty()) {
    *error = StringTooLong(isolate);
    return MaybeLocal<Value>();
  }
  return str.ToLocalChecked();
}

// Has no threshold, unlike the general version: one-byte text of any length is copied straight
// into the engine's string.
template <>
MaybeLocal<Value> ExternOneByteString::NewFromCopy(Isolate* isolate, const char* data,
                                                   size_t length, Local<Value>* error) {
  if (length == 0) return String::Empty(isolate);
  return NewSimpleFromCopy(isolate, data, length, error);
}

// Length counts 16-bit units, not bytes, and `data` has to be aligned for them. Encode moves text
// at an odd address before it gets here.
template <>
MaybeLocal<Value> ExternTwoByteString::NewSimpleFromCopy(Isolate* isolate, const uint16_t* data,
                                                         size_t length, Local<Value>* error) {
  MaybeLocal<String> str =
      String::NewFromTwoByte(isolate, data, NewStringType::kNormal, static_cast<int>(length));
  if (str.IsEmpty()) {
    *error = StringTooLong(isolate);
    return MaybeLocal<Value>();
  }
  return str.ToLocalChecked();
}

// Whole-name comparison that folds only "A"-"Z".
bool NameIs(const char* name, const char* expected) {
  for (;; ++name, ++expected) {
    char c = *name;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    if (c != *expected) return false;
    if (c == '\0') return true;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Encoding names.

enum encoding ParseEncoding(const char* encoding, enum encoding default_encoding) {
  // A quick route for common names in lower case. The characters are tested from left to right and
  // each test stops at a mismatch, so a short name is never read past its NUL. What finds no match
  // here, including "UTF8", "hex" and "base64", goes on to the table.
  switch (encoding[0]) {
    case 'u':
      if (encoding[1] == 't' && encoding[2] == 'f') {
        // Skips an optional dash: both "utf8" and "utf-8" leave "8" to compare, and "utf-16le"
        // leaves "16le".
        const char* rest = encoding + 3 + (encoding[3] == '-' ? 1 : 0);
        if (strcmp(rest, "8") == 0) return UTF8;
        if (strcmp(rest, "16le") == 0) return UCS2;
      } else if (encoding[1] == 'c' && encoding[2] == 's') {
        const char* rest = encoding + 3 + (encoding[3] == '-' ? 1 : 0);
        if (strcmp(rest, "2") == 0) return UCS2;
      }
      break;
    case 'l':
      if (encoding[1] == 'a' && strcmp(encoding + 2, "tin1") == 0) return LATIN1;
      break;
    case 'b':
      if (encoding[1] == 'i' && strcmp(encoding + 2, "nary") == 0) return LATIN1;
      if (encoding[1] == 'u' && strcmp(encoding + 2, "ffer") == 0) return BUFFER;
      break;
    // An empty name is no error; it selects the caller's default.
    case '\0':
      return default_encoding;
    default:
      break;
  }
  static const struct {
    const char* name;
    enum encoding value;
  } kNames[] = {{"utf8", UTF8},     {"utf-8", UTF8},    {"ascii", ASCII},   {"base64", BASE64},
                {"ucs2", UCS2},     {"ucs-2", UCS2},    {"utf16le", UCS2},  {"utf-16le", UCS2},
                {"latin1", LATIN1}, {"binary", LATIN1}, {"buffer", BUFFER}, {"hex", HEX}};
  for (const auto& entry : kNames) {
    if (NameIs(encoding, entry.name)) return entry.value;
  }
  // An unknown name also gives the default, so a caller cannot tell it from a name that means the
  // default encoding.
  return default_encoding;
}

enum encoding ParseEncoding(Isolate* isolate, Local<Value> encoding_v,
                            enum encoding default_encoding) {
  CHECK(!encoding_v.IsEmpty());
  // A value that is not a string is never converted, so no script runs here: undefined, a number
  // or an object gives the default.
  if (!encoding_v->IsString()) return default_encoding;
  Utf8Value encoding(isolate, encoding_v);
  if (*encoding == nullptr) return default_encoding;
  return ParseEncoding(*encoding, default_encoding);
}

// ---------------------------------------------------------------------------
// Strings to bytes.

namespace {

// The characters of a string for base64 and hex decoding, read in place (a UTF-16 copy only
// when the engine cannot flatten the string).
template <typename Fn>
size_t WithChars(Isolate* isolate, Local<String> str, Fn fn) {
  // Three routes, from cheapest to dearest: the external block, the engine's own characters, then
  // a UTF-16 copy. `fn` gets one-byte or two-byte pointers depending on the route, so it has to
  // accept both, and the pointers are good only during the call.
  if (str->IsExternalOneByte()) {
    const String::ExternalOneByteStringResource* ext = str->GetExternalOneByteStringResource();
    return fn(ext->data(), ext->length());
  }
  // The engine's own characters, one byte or two each, in place.
  auto read = [](const uint8_t* latin1, const uint16_t* two_byte, size_t length, void* data) {
    Fn& f = *static_cast<Fn*>(data);
    return latin1 != nullptr ? f(latin1, length) : f(two_byte, length);
  };
  // Set by ReadStringChars from what `read` returns, and used only when that call reports success.
  size_t result;
  if (v8::zelk_ext::ReadStringChars(isolate, str, read, &fn, &result)) return result;
  TwoByteValue value(isolate, str);
  return fn(*value, value.length());
}

#ifdef __SSE2__
// Lanes of `v` in [first, first + span], as all-ones lanes.
__attribute__((target("avx2"), always_inline)) inline __m256i InRange(__m256i v, char first,
                                                                      char span) {
  // One unsigned comparison for both ends of the range, since a value below `first` wraps to a
  // large one. For '0' and 9, '5' gives 5 and passes, while '/' gives 255 and fails.
  const __m256i offset = _mm256_sub_epi8(v, _mm256_set1_epi8(first));
  return _mm256_cmpeq_epi8(_mm256_min_epu8(offset, _mm256_set1_epi8(span)), offset);
}

// 32 one-byte digits a step into sixteen bytes (AVX2); stops before the first step that holds
// a non-digit, which the caller's loop then reads digit by digit. Returns the bytes written.
__attribute__((target("avx2"))) size_t HexDecodeWide(char* buf, size_t len, const uint8_t* src,
                                                     size_t srclen) {
  // Limited by the room in `buf` and by the whole pairs in `src`, so a step never loads past the
  // digits or stores past the buffer.
  const size_t whole = std::min(len, srclen / 2);
  size_t i = 0;
  for (; i + 16 <= whole; i += 16) {
    const __m256i chars = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i * 2));
    const __m256i is_digit = InRange(chars, '0', 9);
    // Setting bit 0x20 folds 'A'-'F' onto 'a'-'f'. The digits have that bit already, and no other
    // byte lands on those letters.
    const __m256i letter = _mm256_or_si256(chars, _mm256_set1_epi8(0x20));
    const __m256i is_letter = InRange(letter, 'a', 5);
    // The mask has one bit for each of the 32 bytes, so -1 means that every one is a digit.
    // Otherwise the step is dropped before anything is stored.
    if (_mm256_movemask_epi8(_mm256_or_si256(is_digit, is_letter)) != -1) break;
    const __m256i values = _mm256_or_si256(
        _mm256_and_si256(_mm256_sub_epi8(chars, _mm256_set1_epi8('0')), is_digit),
        _mm256_and_si256(_mm256_sub_epi8(letter, _mm256_set1_epi8('a' - 10)), is_letter));
    // Each 16-bit lane holds a pair: the high digit in its low byte, the low digit above it.
    const __m256i pairs =
        _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(values, _mm256_set1_epi16(0x00ff)), 4),
                        _mm256_srli_epi16(values, 8));
    // Packed within each half: the eight bytes of each half moved together.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(pairs, pairs), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(buf + i), _mm256_castsi256_si128(packed));
  }
  return i;
}
#endif

// Decodes pairs of digits until the buffer is full, the pairs run out, or a value above 15 turns
// up, and returns the bytes stored. The three stages share `i`: each goes on where the last one
// stopped, and only the final loop decides where decoding ends.
template <typename TypeName>
size_t HexDecode(char* buf, size_t len, const TypeName* src, size_t srclen) {
  size_t i = 0;
#ifdef __SSE2__
  if constexpr (sizeof(TypeName) == 1) {
    if (__builtin_cpu_supports("avx2"))
      i = HexDecodeWide(buf, len, reinterpret_cast<const uint8_t*>(src), srclen);
  }
#endif
  // Four bytes a step while every digit is one: a non-digit's value has bits above the low
  // four, so one test covers the eight. The digits stay in registers, and nothing is stored
  // for a step that holds a non-digit (bytes after the last decoded one are left as they are).
  const size_t whole = std::min(len, srclen / 2);
  for (; i + 4 <= whole; i += 4) {
    const TypeName* s = src + i * 2;
    const unsigned h0 = unhex(static_cast<uint8_t>(s[0])), l0 = unhex(static_cast<uint8_t>(s[1]));
    const unsigned h1 = unhex(static_cast<uint8_t>(s[2])), l1 = unhex(static_cast<uint8_t>(s[3]));
    const unsigned h2 = unhex(static_cast<uint8_t>(s[4])), l2 = unhex(static_cast<uint8_t>(s[5]));
    const unsigned h3 = unhex(static_cast<uint8_t>(s[6])), l3 = unhex(static_cast<uint8_t>(s[7]));
    // Leaves the step to the loop below, which stores the good pairs ahead of the non-digit and
    // stops exactly there.
    if ((h0 | l0 | h1 | l1 | h2 | l2 | h3 | l3) > 15) break;
    const uint32_t word = ((h0 << 4) | l0) | (((h1 << 4) | l1) << 8) | (((h2 << 4) | l2) << 16) |
                          (((h3 << 4) | l3) << 24);
    // Split with shifts, so the bytes land in text order on a machine of either byte order.
    const uint8_t bytes[4] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                              static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24)};
    memcpy(buf + i, bytes, 4);
  }
  // The bound leaves out a last digit without a partner: "abc" gives the single byte 0xab. For
  // "12zz34" the loop stores 0x12 and returns 1; the pair after the bad one is not read.
  for (; i < len && i * 2 + 1 < srclen; ++i) {
    const unsigned a = unhex(static_cast<uint8_t>(src[i * 2 + 0]));
    const unsigned b = unhex(static_cast<uint8_t>(src[i * 2 + 1]));
    if (a > 15 || b > 15) return i;
    buf[i] = static_cast<char>((a << 4) | b);
  }
  return i;
}

}  // namespace

// Writes whole UTF-16 units at any address and returns bytes, with the units in chars_written,
// which must not be null here. An odd last byte of the buffer stays unused.
size_t StringBytes::WriteUCS2(Isolate* isolate, char* buf, size_t buflen, Local<String> str,
                              int flags, size_t* chars_written) {
  uint16_t* const dst = reinterpret_cast<uint16_t*>(buf);
  const size_t max_chars = buflen / sizeof(*dst);
  if (max_chars == 0) {
    *chars_written = 0;
    return 0;
  }
  size_t nchars;
  if (reinterpret_cast<uintptr_t>(dst) % sizeof(*dst) == 0) {
    nchars = str->Write(isolate, dst, 0, static_cast<int>(max_chars), flags);
    *chars_written = nchars;
    return nchars * sizeof(*dst);
  }
  // Odd address: write aligned one byte further, move the units down, then add the last unit.
  uint16_t* aligned_dst = reinterpret_cast<uint16_t*>(buf + 1);
  CHECK_EQ(reinterpret_cast<uintptr_t>(aligned_dst) % sizeof(*dst), 0);
  // One unit fewer than max_chars, because starting a byte late would push the last one past the
  // end. With 8 bytes, three units go to bytes 1 to 6, move down to 0 to 5, and the fourth is put
  // at 6 and 7.
  nchars = str->Write(isolate, aligned_dst, 0, static_cast<int>(max_chars - 1), flags);
  memmove(dst, aligned_dst, nchars * sizeof(*dst));
  // Only a full first write can leave text over. If the string ended exactly there, the second
  // Write returns 0 and nothing is added.
  if (nchars == max_chars - 1) {
    uint16_t last;
    const int written = str->Write(isolate, &last, static_cast<int>(nchars), 1, flags);
    if (written != 0) {
      memcpy(buf + nchars * sizeof(*dst), &last, sizeof(last));
      nchars++;
    }
  }
  *chars_written = nchars;
  return nchars * sizeof(*dst);
}

// Stores `val`, which must be a string, in at most `buflen` bytes and returns the bytes stored.
// chars_written may be null; for UTF-8 and UCS2 it counts characters as the engine does, and for
// the other encodings it equals the byte count.
size_t StringBytes::Write(Isolate* isolate, char* buf, size_t buflen, Local<Value> val,
                          enum encoding enc, int* chars_written) {
  HandleScope scope(isolate);
  size_t nbytes;
  int nchars = 0;
  CHECK(val->IsString() == true);
  Local<String> str = val.As<String>();
  // No terminator is wanted because the text may fill the buffer exactly. A lone surrogate becomes
  // U+FFFD, so UTF-8 output stays valid.
  const int flags = String::HINT_MANY_WRITES_EXPECTED | String::NO_NULL_TERMINATION |
                    String::REPLACE_INVALID_UTF8;
  // The engine takes its limits as int, so a larger buffer is treated as one of INT32_MAX bytes.
  const int room = buflen > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(buflen);

  switch (enc) {
    // ASCII shares the Latin-1 path and is not masked to seven bits on the way in; only Encode
    // clears the top bit, on the way out.
    case ASCII:
    case LATIN1:
      if (str->IsExternalOneByte()) {
        const String::ExternalOneByteStringResource* ext = str->GetExternalOneByteStringResource();
        nbytes = ext->length() < buflen ? ext->length() : buflen;
        memcpy(buf, ext->data(), nbytes);
      } else {
        uint8_t* const dst = reinterpret_cast<uint8_t*>(buf);
        nbytes = str->WriteOneByte(isolate, dst, 0, room, flags);
      }
      nchars = static_cast<int>(nbytes);
      break;

    case BUFFER:
    case UTF8:
      // The engine writes whole characters only, so the result can be smaller than the room even
      // when text is left over: "é" into one byte stores nothing.
      nbytes = str->WriteUtf8(isolate, buf, room, &nchars, flags);
      break;

    case UCS2: {
      size_t nchars_ucs2;
      nbytes = WriteUCS2(isolate, buf, buflen, str, flags, &nchars_ucs2);
      nchars = static_cast<int>(nchars_ucs2);
      break;
    }

    case BASE64:
      // The decoder is given the size worked out from the characters as well as the room in `buf`,
      // so both are known before it begins.
      nbytes = WithChars(isolate, str, [&](const auto* src, size_t srclen) {
        return base64_decode_fast(buf, buflen, src, srclen, base64_decoded_size(src, srclen));
      });
      nchars = static_cast<int>(nbytes);
      break;

    case HEX:
      nbytes = WithChars(isolate, str, [&](const auto* src, size_t srclen) {
        return HexDecode(buf, buflen, src, srclen);
      });
      nchars = static_cast<int>(nbytes);
      break;

    default:
      CHECK(0 && "unknown encoding");
      return 0;
  }

  if (chars_written != nullptr) *chars_written = nchars;
  return nbytes;
}

// Looks at the length alone: "abc" is refused as hex, while "zz" passes and later decodes to no
// bytes.
bool StringBytes::IsValidString(Local<String> string, enum encoding enc) {
  if (enc == HEX && string->Length() % 2 != 0) return false;
  return true;
}

// An upper bound for allocating, mostly from the string's length without reading its text. Size
// does the closer count. Nothing means that converting the value to a string threw, and that
// exception is pending.
Maybe<size_t> StringBytes::StorageSize(Isolate* isolate, Local<Value> val, enum encoding enc) {
  HandleScope scope(isolate);
  if (Buffer::HasInstance(val) && (enc == BUFFER || enc == LATIN1)) {
    return Just(Buffer::Length(val));
  }
  Local<String> str;
  if (!val->ToString(isolate->GetCurrentContext()).ToLocal(&str)) return Nothing<size_t>();
  const size_t n = static_cast<size_t>(str->Length());
  switch (enc) {
    case ASCII:
    case LATIN1:
      return Just(n);
    case BUFFER:
    case UTF8:
      // One UTF-16 unit takes at most three bytes in UTF-8; a surrogate pair takes four, which is
      // two for each unit. Ten characters therefore reserve 30 bytes.
      return Just(3 * n);
    case UCS2:
      return Just(2 * n);
    case BASE64:
      return Just(base64_decoded_size_fast(n));
    case HEX:
      return Just(n / 2);
    default:
      CHECK(0 && "unknown encoding");
      return Nothing<size_t>();
  }
}

// Follows the cases of StorageSize, but reads the text where the length is not enough: UTF-8 is
// counted and base64 is measured from its characters. Hex still counts pairs without checking the
// digits.
Maybe<size_t> StringBytes::Size(Isolate* isolate, Local<Value> val, enum encoding enc) {
  HandleScope scope(isolate);
  if (Buffer::HasInstance(val) && (enc == BUFFER || enc == LATIN1)) {
    return Just(Buffer::Length(val));
  }
  Local<String> str;
  if (!val->ToString(isolate->GetCurrentContext()).ToLocal(&str)) return Nothing<size_t>();
  const size_t n = static_cast<size_t>(str->Length());
  switch (enc) {
    case ASCII:
    case LATIN1:
      return Just(n);
    case BUFFER:
    case UTF8:
      return Just(static_cast<size_t>(str->Utf8Length(isolate)));
    case UCS2:
      return Just(2 * n);
    case BASE64:
      return Just(WithChars(isolate, str, [](const auto* src, size_t srclen) {
        return base64_decoded_size(src, srclen);
      }));
    case HEX:
      return Just(n / 2);
    default:
      CHECK(0 && "unknown encoding");
      return Nothing<size_t>();
  }
}

bool StringBytes::InlineDecoder::Decode(Environment* env, Local<String> string,
                                        Local<Value> encoding, enum encoding default_encoding) {
  Isolate* isolate = env->isolate();
  const enum encoding enc = ParseEncoding(isolate, encoding, default_encoding);
  // Checked before anything is allocated, so hex of odd length throws a TypeError and leaves the
  // decoder's storage as it was.
  if (!StringBytes::IsValidString(string, enc)) {
    isolate->ThrowException(v8::Exception::TypeError(Utf8String(isolate, "Bad input string")));
    return false;
  }
  size_t storage;
  if (!StringBytes::StorageSize(isolate, string, enc).To(&storage)) return false;
  // The order is fixed: reserve the upper bound, write through out(), then set the length to the
  // bytes really written, which are often fewer. False means an exception is pending.
  AllocateSufficientStorage(storage);
  const size_t length = StringBytes::Write(isolate, out(), storage, string, enc);
  SetLength(length);
  return true;
}

// ---------------------------------------------------------------------------
// Bytes to strings.

namespace {

// Works in steps of 64 bytes, 8 bytes and then 1, each going on from the same `i`, and returns at
// the first step that holds a byte above 0x7f.
bool ContainsNonAscii(const char* src, size_t len) {
  size_t i = 0;
#ifdef __SSE2__
  // One test for each 64 bytes: the top bits of all four blocks together.
  for (; i + 64 <= len; i += 64) {
    const __m128i* p = reinterpret_cast<const __m128i*>(src + i);
    const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(p), _mm_loadu_si128(p + 1)),
                                     _mm_or_si128(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3)));
    if (_mm_movemask_epi8(any) != 0) return true;
  }
#endif
  for (; i + sizeof(uint64_t) <= len; i += sizeof(uint64_t)) {
    uint64_t word;
    // A copy through memcpy reads the word at any address; `src` need not be aligned.
    memcpy(&word, src + i, sizeof(word));
    if (word & 0x8080808080808080ull) return true;
  }
  for (; i < len; ++i) {
    if (static_cast<uint8_t>(src[i]) & 0x80) return true;
  }
  return false;
}

// Copies `len` bytes and tells whether any is above 0x7f; with kStopEarly, stops soon after
// the first such byte (`dst` then holds only part of them).
template <bool kStopEarly>
bool CopyFindingNonAscii(const char* src, char* dst, size_t len) {
  size_t i = 0;
  uint8_t top = 0;
#ifdef __SSE2__
  __m128i any = _mm_setzero_si128();
  for (; i + 64 <= len; i += 64) {
    const __m128i* from = reinterpret_cast<const __m128i*>(src + i);
    __m128i* to = reinterpret_cast<__m128i*>(dst + i);
    const __m128i a = _mm_loadu_si128(from), b = _mm_loadu_si128(from + 1);
    const __m128i c = _mm_loadu_si128(from + 2), d = _mm_loadu_si128(from + 3);
    _mm_storeu_si128(to, a);
    _mm_storeu_si128(to + 1, b);
    _mm_storeu_si128(to + 2, c);
    _mm_storeu_si128(to + 3, d);
    // `any` gathers the bits of all blocks so far, so the test can be made rarely and still miss
    // nothing.
    any = _mm_or_si128(any, _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d)));
    // Tested at offset 0 and then once every 4096 bytes. A high byte at offset 100 is therefore
    // noticed when the block at 4096 has been copied, or after the loop if the text is shorter.
    if (kStopEarly && (i & 4095) == 0 && _mm_movemask_epi8(any) != 0) return true;
  }
  if (_mm_movemask_epi8(any) != 0) top = 0x80;
#endif
  for (; i < len; ++i) top |= static_cast<uint8_t>(dst[i] = src[i]);
  return (top & 0x80) != 0;
}

// `src` and `dst` may be the same block, as Encode uses it for long text: each word or byte is
// read before its place is written. Clearing the top bit turns 0xc1 into 0x41. An unaligned source
// goes through the byte loop.
void ForceAscii(const char* src, char* dst, size_t len) {
  size_t i = 0;
  if (len >= 16 && reinterpret_cast<uintptr_t>(src) % sizeof(uint64_t) == 0) {
    for (; i + sizeof(uint64_t) <= len; i += sizeof(uint64_t)) {
      uint64_t word;
      memcpy(&word, src + i, sizeof(word));
      word &= 0x7F7F7F7F7F7F7F7Full;
      memcpy(dst + i, &word, sizeof(word));
    }
  }
  for (; i < len; ++i) dst[i] = static_cast<char>(src[i] & 0x7F);
}

// The two digits of every byte, in memory order: one lookup and one store a byte.
struct HexPairs {
  // Not terminated: a pair is always copied as exactly two bytes. Entry 0xaf holds 'a' and 'f'.
  char pairs[256][2];
  constexpr HexPairs() : pairs() {
    constexpr char kDigits[] = "0123456789abcdef";
    for (int c = 0; c < 256; c++) {
      pairs[c][0] = kDigits[c >> 4];
      pairs[c][1] = kDigits[c & 15];
    }
  }
};
constexpr HexPairs kHexPairs;

#ifdef __SSE2__
// Half-bytes as hex digits: '0' + value, plus the distance from '9' + 1 to 'a' above 9.
__attribute__((target("avx2"), always_inline)) inline __m256i HexDigits(__m256i values) {
  // For 11 the sum is '0' + 11, or 59, and the extra 39 makes 98, which is 'b'. For 9 and below
  // the mask is zero and nothing is added.
  const __m256i above_nine = _mm256_cmpgt_epi8(values, _mm256_set1_epi8(9));
  return _mm256_add_epi8(_mm256_add_epi8(values, _mm256_set1_epi8('0')),
                         _mm256_and_si256(above_nine, _mm256_set1_epi8('a' - '9' - 1)));
}

// 32 bytes a step into 64 digits (AVX2), high half first. Returns the bytes done.
__attribute__((target("avx2"))) size_t HexEncodeWide(const char* src, size_t slen, char* dst) {
  const __m256i low_mask = _mm256_set1_epi8(0x0f);
  size_t i = 0;
  for (; i + 32 <= slen; i += 32) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    // There is no shift for single bytes, so the 16-bit shift pulls in bits of the neighbouring
    // byte; the mask removes them.
    const __m256i high = HexDigits(_mm256_and_si256(_mm256_srli_epi16(bytes, 4), low_mask));
    const __m256i low = HexDigits(_mm256_and_si256(bytes, low_mask));
    // Interleaved within each half: bytes 0-7 and 16-23, then 8-15 and 24-31.
    const __m256i first = _mm256_unpacklo_epi8(high, low);
    const __m256i second = _mm256_unpackhi_epi8(high, low);
    // The first store joins the low halves, bytes 0 to 15, and the second joins the high halves,
    // bytes 16 to 31. This puts the digits back in the order of the source.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i * 2),
                        _mm256_permute2x128_si256(first, second, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i * 2 + 32),
                        _mm256_permute2x128_si256(first, second, 0x31));
  }
  return i;
}
#endif

// `dst` needs room for two characters a byte, with no terminator added. The wide routine handles
// whole groups of 32 where the processor has AVX2, and the loop does the rest: 70 bytes are 64 and
// then 6.
size_t HexEncode(const char* src, size_t slen, char* dst) {
  size_t i = 0;
#ifdef __SSE2__
  if (__builtin_cpu_supports("avx2")) i = HexEncodeWide(src, slen, dst);
#endif
  for (; i < slen; ++i) memcpy(dst + i * 2, kHexPairs.pairs[static_cast<uint8_t>(src[i])], 2);
  return slen * 2;
}

}  // namespace

// Copies the string into `buf` only if it is pure ASCII; `buf` must have room for all its
// characters. On false the block may hold part of the text, so the caller must not use it and has
// to encode the string another way.
bool StringBytes::WriteAscii(Isolate* isolate, char* buf, Local<String> str) {
  if (!str->IsOneByte()) return false;
  auto copy = [](const uint8_t* latin1, const uint16_t*, size_t length, void* data) -> size_t {
    // The callback can only return a size, so success is passed as 1 and failure as 0, and read
    // back through `ascii`.
    return latin1 != nullptr && !CopyFindingNonAscii<true>(reinterpret_cast<const char*>(latin1),
                                                           static_cast<char*>(data), length);
  };
  size_t ascii = 0;
  return v8::zelk_ext::ReadStringChars(isolate, str, copy, buf, &ascii) && ascii != 0;
}

// On failure the result is empty and the error value, if one was made, is in *error; nothing is
// thrown. Each block allocated here is handed to ExternString's New, which owns it from then on,
// so no branch frees one.
MaybeLocal<Value> StringBytes::Encode(Isolate* isolate, const char* buf, size_t buflen,
                                      enum encoding enc, Local<Value>* error) {
  CHECK_NE(error, nullptr);
  *error = Local<Value>();
  if (buflen > kMaxBufferLength) {
    *error = BufferTooLarge(isolate);
    return MaybeLocal<Value>();
  }
  // An empty Buffer is still a new object, so BUFFER goes on; every other encoding gives the empty
  // string.
  if (buflen == 0 && enc != BUFFER) return String::Empty(isolate);

  switch (enc) {
    case BUFFER: {
      Local<v8::Object> result;
      if (!Buffer::Copy(isolate, buf, buflen).ToLocal(&result)) {
        *error = AllocationFailed(isolate);
        return MaybeLocal<Value>();
      }
      return result;
    }

    case ASCII: {
      // Short text is checked and copied once more by the engine; long text is copied once,
      // checked on the way, and masked in place only when a byte is above 0x7f.
      const bool is_long = buflen > kExternalThreshold;
      if (!is_long && !ContainsNonAscii(buf, buflen)) {
        return ExternOneByteString::NewFromCopy(isolate, buf, buflen, error);
      }
      char* out = UncheckedMalloc<char>(buflen);
      if (out == nullptr) {
        *error = AllocationFailed(isolate);
        return MaybeLocal<Value>();
      }
      // Short text that gets here has a high byte and is masked while it is copied from `buf`.
      // Long text is already in `out`, and is masked there only when the copy found a high byte.
      if (!is_long || CopyFindingNonAscii<false>(buf, out, buflen)) {
        ForceAscii(is_long ? out : buf, out, buflen);
      }
      return ExternOneByteString::New(isolate, out, buflen, error);
    }

    case LATIN1:
      return ExternOneByteString::NewFromCopy(isolate, buf, buflen, error);

    case UTF8: {
      // Invalid sequences do not fail: the engine decodes them as U+FFFD. An empty result is
      // reported as a string that is too long.
      MaybeLocal<String> str =
          String::NewFromUtf8(isolate, buf, NewStringType::kNormal, static_cast<int>(buflen));
      if (str.IsEmpty()) {
        *error = StringTooLong(isolate);
        return MaybeLocal<Value>();
      }
      return str.ToLocalChecked();
    }

    case BASE64: {
      const size_t dlen = base64_encoded_size(buflen);
      char* dst = UncheckedMalloc<char>(dlen);
      if (dst == nullptr) {
        *error = AllocationFailed(isolate);
        return MaybeLocal<Value>();
      }
      const size_t written = base64_encode(buf, buflen, dst, dlen);
      // The string is made with dlen characters, so a shorter result would expose bytes that were
      // never written.
      CHECK_EQ(written, dlen);
      return ExternOneByteString::New(isolate, dst, dlen, error);
    }

    case HEX: {
      const size_t dlen = buflen * 2;
      char* dst = UncheckedMalloc<char>(dlen);
      if (dst == nullptr) {
        *error = AllocationFailed(isolate);
        return MaybeLocal<Value>();
      }
      HexEncode(buf, buflen, dst);
      return ExternOneByteString::New(isolate, dst, dlen, error);
    }

    case UCS2: {
      // An odd last byte is dropped: 5 bytes give 2 units.
      const size_t str_len = buflen / 2;
      if (reinterpret_cast<uintptr_t>(buf) % 2 == 0) {
        return ExternTwoByteString::NewFromCopy(isolate, reinterpret_cast<const uint16_t*>(buf),
                                                str_len, error);
      }
      uint16_t* dst = UncheckedMalloc<uint16_t>(str_len);
      // A single byte at an odd address gives no units, and malloc may return null for that size.
      // This is not a failure; New then returns the empty string.
      if (str_len > 0 && dst == nullptr) {
        *error = AllocationFailed(isolate);
        return MaybeLocal<Value>();
      }
      if (str_len > 0) memcpy(dst, buf, str_len * 2);
      return ExternTwoByteString::New(isolate, dst, str_len, error);
    }

    default:
      CHECK(0 && "unknown encoding");
      return MaybeLocal<Value>();
  }
}

// Here buflen counts 16-bit units, not bytes, and `buf` must be aligned for them. Empty text is
// left to NewFromCopy.
MaybeLocal<Value> StringBytes::Encode(Isolate* isolate, const uint16_t* buf, size_t buflen,
                                      Local<Value>* error) {
  CHECK_NE(error, nullptr);
  *error = Local<Value>();
  if (buflen > kMaxBufferLength) {
    *error = BufferTooLarge(isolate);
    return MaybeLocal<Value>();
  }
  return ExternTwoByteString::NewFromCopy(isolate, buf, buflen, error);
}

MaybeLocal<Value> StringBytes::Encode(Isolate* isolate, const char* nul_terminated,
                                      enum encoding enc, Local<Value>* error) {
  return Encode(isolate, nul_terminated, strlen(nul_terminated), enc, error);
}

// ---------------------------------------------------------------------------
// Addon wrappers.

Local<Value> Encode(Isolate* isolate, const char* buf, size_t len, enum encoding encoding) {
  // Two-byte text has the overload below, which takes aligned units, so UCS2 here is treated as a
  // caller's mistake and ends the process.
  CHECK_NE(encoding, UCS2);
  Local<Value> error;
  // ToLocalChecked ends the process on an empty result, so these two wrappers never return a
  // failure and the error value goes no further.
  return StringBytes::Encode(isolate, buf, len, encoding, &error).ToLocalChecked();
}

Local<Value> Encode(Isolate* isolate, const uint16_t* buf, size_t len) {
  Local<Value> error;
  return StringBytes::Encode(isolate, buf, len, &error).ToLocalChecked();
}

// Returns -1 when the value cannot be turned into a string; the exception from that conversion is
// then pending.
ssize_t DecodeBytes(Isolate* isolate, Local<Value> val, enum encoding encoding) {
  HandleScope scope(isolate);
  size_t size;
  if (!StringBytes::Size(isolate, val, encoding).To(&size)) return -1;
  return static_cast<ssize_t>(size);
}

ssize_t DecodeWrite(Isolate* isolate, char* buf, size_t buflen, Local<Value> val,
                    enum encoding encoding) {
  // Write CHECKs that the value is a string, so unlike DecodeBytes this accepts no Buffer and no
  // value that would need converting.
  return static_cast<ssize_t>(StringBytes::Write(isolate, buf, buflen, val, encoding, nullptr));
}

}  // namespace zelk

// Read by post-mortem debuggers from the executable's exported symbols.
extern "C" __attribute__((visibility("default"), used))
const uintptr_t zelkdbg_offset_ExternalString__data__uintptr_t =
    zelk::ExternOneByteString::DataOffset();
