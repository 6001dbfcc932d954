// UTF-8 encoding of the engine's Latin-1 and UTF-16 string storage, fast on ASCII runs.
// Lone surrogates encode as U+FFFD; output stops before a character that does not fit.
#ifndef ZELK_ENGINE_UTF8_H_
#define ZELK_ENGINE_UTF8_H_

#include <cstddef>
#include <cstdint>

namespace v8 {
namespace internal {

// Length of the leading run of ASCII characters.
size_t AsciiPrefix(const uint8_t* chars, size_t length);
size_t AsciiPrefix(const char16_t* chars, size_t length);
bool IsAscii(const char* data, size_t length);
// Copies `length` bytes to `out` and tells whether they were all ASCII, in one pass; on false,
// `out` holds only part of them.
bool CopyAscii(const char* data, size_t length, char* out);

// Latin-1 characters as UTF-16 code units.
void WidenLatin1(const uint8_t* chars, size_t length, char16_t* out);

// Length (1 to 3) of a character the end of `data` cuts short: a lead byte and the right
// continuation bytes, too few of them. 0 when the text ends otherwise.
size_t TruncatedUtf8Tail(const char* data, size_t length);

// Well-formed UTF-8 as UTF-16 (`out` has room for `length` units); false at an ill-formed
// sequence, which the caller decodes with replacement characters instead.
bool DecodeUtf8(const char* data, size_t length, char16_t* out, size_t* out_length);

// Bytes needed for the whole text.
size_t Utf8Length(const uint8_t* chars, size_t length);
size_t Utf8Length(const char16_t* chars, size_t length);

// Encodes into out[0, capacity); returns the bytes written and sets *consumed to the number of
// code units encoded.
size_t EncodeUtf8(const uint8_t* chars, size_t length, char* out, size_t capacity,
                  size_t* consumed);
size_t EncodeUtf8(const char16_t* chars, size_t length, char* out, size_t capacity,
                  size_t* consumed);

}  // namespace internal
}  // namespace v8

#endif  // ZELK_ENGINE_UTF8_H_
