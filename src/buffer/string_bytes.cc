#include "buffer/string_bytes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "buffer/base64.h"
#include "buffer/buffer.h"
#include "core/env-inl.h"
#include "core/util.h"
#include "errors/errors.h"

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
static constexpr size_t kMaxBufferLength = 0x7fffffff;

namespace {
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

const int8_t (&unhex_table)[256] = kUnhex.values;

static inline unsigned unhex(uint8_t c) {
  return static_cast<uint8_t>(unhex_table[c]);
}

namespace {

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
    free(const_cast<TypeName*>(data_));
    isolate()->AdjustAmountOfExternalAllocatedMemory(-byte_length());
  }

  const TypeName* data() const override { return data_; }
  size_t length() const override { return length_; }
  int64_t byte_length() const { return static_cast<int64_t>(length() * sizeof(*data())); }

  static MaybeLocal<Value> NewFromCopy(Isolate* isolate, const TypeName* data, size_t length,
                                       Local<Value>* error) {
    if (length == 0) return String::Empty(isolate);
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
    if (length <= kExternalThreshold) {
      MaybeLocal<Value> str = NewSimpleFromCopy(isolate, data, length, error);
      free(data);
      return str;
    }
    ExternString* h_str = new ExternString(isolate, data, length);
    MaybeLocal<String> str = NewExternal(isolate, h_str);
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
  static MaybeLocal<String> NewExternal(Isolate* isolate, ExternString* h_str);
  static MaybeLocal<Value> NewSimpleFromCopy(Isolate* isolate, const TypeName* data, size_t length,
                                             Local<Value>* error);

  Isolate* isolate_;
  const TypeName* data_;
  size_t length_;
};

typedef ExternString<String::ExternalOneByteStringResource, char> ExternOneByteString;
typedef ExternString<String::ExternalStringResource, uint16_t> ExternTwoByteString;

template <>
MaybeLocal<String> ExternOneByteString::NewExternal(Isolate* isolate, ExternOneByteString* h_str) {
  return String::NewExternalOneByte(isolate, h_str);
}

template <>
MaybeLocal<String> ExternTwoByteString::NewExternal(Isolate* isolate, ExternTwoByteString* h_str) {
  return String::NewExternalTwoByte(isolate, h_str);
}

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
  switch (encoding[0]) {
    case 'u':
      if (encoding[1] == 't' && encoding[2] == 'f') {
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
  return default_encoding;
}

enum encoding ParseEncoding(Isolate* isolate, Local<Value> encoding_v,
                            enum encoding default_encoding) {
  CHECK(!encoding_v.IsEmpty());
  if (!encoding_v->IsString()) return default_encoding;
  Utf8Value encoding(isolate, encoding_v);
  if (*encoding == nullptr) return default_encoding;
  return ParseEncoding(*encoding, default_encoding);
}

// ---------------------------------------------------------------------------
// Strings to bytes.

namespace {

// The characters of a string for base64 and hex decoding: an external one-byte string is read
// in place, anything else through a UTF-16 copy.
template <typename Fn>
size_t WithChars(Isolate* isolate, Local<String> str, Fn fn) {
  if (str->IsExternalOneByte()) {
    const String::ExternalOneByteStringResource* ext = str->GetExternalOneByteStringResource();
    return fn(ext->data(), ext->length());
  }
  TwoByteValue value(isolate, str);
  return fn(*value, value.length());
}

template <typename TypeName>
size_t HexDecode(char* buf, size_t len, const TypeName* src, size_t srclen) {
  size_t i;
  for (i = 0; i < len && i * 2 + 1 < srclen; ++i) {
    const unsigned a = unhex(static_cast<uint8_t>(src[i * 2 + 0]));
    const unsigned b = unhex(static_cast<uint8_t>(src[i * 2 + 1]));
    if (a > 15 || b > 15) return i;
    buf[i] = static_cast<char>((a << 4) | b);
  }
  return i;
}

}  // namespace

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
  nchars = str->Write(isolate, aligned_dst, 0, static_cast<int>(max_chars - 1), flags);
  memmove(dst, aligned_dst, nchars * sizeof(*dst));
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

size_t StringBytes::Write(Isolate* isolate, char* buf, size_t buflen, Local<Value> val,
                          enum encoding enc, int* chars_written) {
  HandleScope scope(isolate);
  size_t nbytes;
  int nchars = 0;
  CHECK(val->IsString() == true);
  Local<String> str = val.As<String>();
  const int flags = String::HINT_MANY_WRITES_EXPECTED | String::NO_NULL_TERMINATION |
                    String::REPLACE_INVALID_UTF8;
  const int room = buflen > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(buflen);

  switch (enc) {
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
      nbytes = str->WriteUtf8(isolate, buf, room, &nchars, flags);
      break;

    case UCS2: {
      size_t nchars_ucs2;
      nbytes = WriteUCS2(isolate, buf, buflen, str, flags, &nchars_ucs2);
      nchars = static_cast<int>(nchars_ucs2);
      break;
    }

    case BASE64:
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

bool StringBytes::IsValidString(Local<String> string, enum encoding enc) {
  if (enc == HEX && string->Length() % 2 != 0) return false;
  return true;
}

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
  if (!StringBytes::IsValidString(string, enc)) {
    isolate->ThrowException(v8::Exception::TypeError(Utf8String(isolate, "Bad input string")));
    return false;
  }
  size_t storage;
  if (!StringBytes::StorageSize(isolate, string, enc).To(&storage)) return false;
  AllocateSufficientStorage(storage);
  const size_t length = StringBytes::Write(isolate, out(), storage, string, enc);
  SetLength(length);
  return true;
}

// ---------------------------------------------------------------------------
// Bytes to strings.

namespace {

bool ContainsNonAscii(const char* src, size_t len) {
  size_t i = 0;
  if (len >= 16) {
    // Byte-wise up to an 8-byte boundary, then eight bytes at a time.
    const uintptr_t misalign = reinterpret_cast<uintptr_t>(src) % sizeof(uint64_t);
    const size_t head = misalign == 0 ? 0 : sizeof(uint64_t) - misalign;
    for (; i < head; ++i) {
      if (static_cast<uint8_t>(src[i]) & 0x80) return true;
    }
    for (; i + sizeof(uint64_t) <= len; i += sizeof(uint64_t)) {
      uint64_t word;
      memcpy(&word, src + i, sizeof(word));
      if (word & 0x8080808080808080ull) return true;
    }
  }
  for (; i < len; ++i) {
    if (static_cast<uint8_t>(src[i]) & 0x80) return true;
  }
  return false;
}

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

size_t HexEncode(const char* src, size_t slen, char* dst) {
  static const char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < slen; ++i) {
    const uint8_t c = static_cast<uint8_t>(src[i]);
    dst[i * 2 + 0] = kDigits[c >> 4];
    dst[i * 2 + 1] = kDigits[c & 15];
  }
  return slen * 2;
}

}  // namespace

MaybeLocal<Value> StringBytes::Encode(Isolate* isolate, const char* buf, size_t buflen,
                                      enum encoding enc, Local<Value>* error) {
  CHECK_NE(error, nullptr);
  *error = Local<Value>();
  if (buflen > kMaxBufferLength) {
    *error = BufferTooLarge(isolate);
    return MaybeLocal<Value>();
  }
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

    case ASCII:
      if (ContainsNonAscii(buf, buflen)) {
        char* out = UncheckedMalloc<char>(buflen);
        if (out == nullptr) {
          *error = AllocationFailed(isolate);
          return MaybeLocal<Value>();
        }
        ForceAscii(buf, out, buflen);
        return ExternOneByteString::New(isolate, out, buflen, error);
      }
      return ExternOneByteString::NewFromCopy(isolate, buf, buflen, error);

    case LATIN1:
      return ExternOneByteString::NewFromCopy(isolate, buf, buflen, error);

    case UTF8: {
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
      const size_t str_len = buflen / 2;
      if (reinterpret_cast<uintptr_t>(buf) % 2 == 0) {
        return ExternTwoByteString::NewFromCopy(isolate, reinterpret_cast<const uint16_t*>(buf),
                                                str_len, error);
      }
      uint16_t* dst = UncheckedMalloc<uint16_t>(str_len);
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
  CHECK_NE(encoding, UCS2);
  Local<Value> error;
  return StringBytes::Encode(isolate, buf, len, encoding, &error).ToLocalChecked();
}

Local<Value> Encode(Isolate* isolate, const uint16_t* buf, size_t len) {
  Local<Value> error;
  return StringBytes::Encode(isolate, buf, len, &error).ToLocalChecked();
}

ssize_t DecodeBytes(Isolate* isolate, Local<Value> val, enum encoding encoding) {
  HandleScope scope(isolate);
  size_t size;
  if (!StringBytes::Size(isolate, val, encoding).To(&size)) return -1;
  return static_cast<ssize_t>(size);
}

ssize_t DecodeWrite(Isolate* isolate, char* buf, size_t buflen, Local<Value> val,
                    enum encoding encoding) {
  return static_cast<ssize_t>(StringBytes::Write(isolate, buf, buflen, val, encoding, nullptr));
}

}  // namespace zelk

// Read by post-mortem debuggers from the executable's exported symbols.
extern "C" __attribute__((visibility("default"), used)) const uintptr_t
    zelkdbg_offset_ExternalString__data__uintptr_t = zelk::ExternOneByteString::DataOffset();
