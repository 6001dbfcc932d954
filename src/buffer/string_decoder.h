// The native half of string_decoder: a view of the 7-byte state Buffer that script allocates,
// holding back the bytes of a character (or base64 group) that a chunk ends inside.
#ifndef SRC_BUFFER_STRING_DECODER_H_
#define SRC_BUFFER_STRING_DECODER_H_

#include <cstddef>
#include <cstdint>

#include "buffer/string_bytes.h"
#include "v8.h"

namespace zelk {

class StringDecoder {
 public:
  // Byte positions in the state, shared with script.
  enum Fields {
    kIncompleteCharactersStart = 0,
    kIncompleteCharactersEnd = 4,
    kMissingBytes = 4,
    kBufferedBytes = 5,
    kEncodingField = 6,
    kNumFields = 7
  };

  StringDecoder() = delete;

  // The state at `bytes`, which must be kNumFields long.
  static StringDecoder* FromState(char* bytes) { return reinterpret_cast<StringDecoder*>(bytes); }

  enum encoding Encoding() const { return static_cast<enum encoding>(state_[kEncodingField]); }
  unsigned BufferedBytes() const { return state_[kBufferedBytes]; }
  unsigned MissingBytes() const { return state_[kMissingBytes]; }

  // The text of `*nread` bytes at `data` joined to what earlier chunks held back; the bytes
  // of a character the chunk ends inside are kept for the next call.
  v8::MaybeLocal<v8::String> DecodeData(v8::Isolate* isolate, const char* data, size_t* nread);
  // The text of whatever is held back (an unfinished character as U+FFFD), which is cleared.
  v8::MaybeLocal<v8::String> FlushData(v8::Isolate* isolate);

 private:
  uint8_t* IncompleteCharacterBuffer() { return state_ + kIncompleteCharactersStart; }
  // Fills the held character from the head of the chunk (`*data`, `*nread` move past what
  // it takes); once complete, its text is `*prefix`. False when that text threw.
  bool TakeHeldCharacter(v8::Isolate* isolate, const uint8_t** data, size_t* nread,
                         v8::Local<v8::String>* prefix);
  // Holds the bytes of a character that the end of the chunk leaves unfinished, and leaves
  // them out of `*nread`.
  void HoldIncompleteEnd(const uint8_t* data, size_t* nread);

  uint8_t state_[kNumFields];
};

}  // namespace zelk

#endif  // SRC_BUFFER_STRING_DECODER_H_
