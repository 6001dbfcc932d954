// Script strings as bytes and bytes as script strings, in each of the runtime's encodings.
#ifndef SRC_BUFFER_STRING_BYTES_H_
#define SRC_BUFFER_STRING_BYTES_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "core/util.h"
#include "v8.h"
#include "zelk.h"

namespace zelk {

class Environment;

// The encodings and their addon entry points (ParseEncoding, Encode, DecodeBytes,
// DecodeWrite) are declared in zelk.h.

// Values of hex digits (either case); 255 (as -1) for other bytes.
extern const int8_t (&unhex_table)[256];

class StringBytes {
 public:
  // Holds a string written in an encoding; used where a native call needs bytes.
  class InlineDecoder : public MaybeStackBuffer<char> {
   public:
    bool Decode(Environment* env, v8::Local<v8::String> string, v8::Local<v8::Value> encoding,
                enum encoding default_encoding);
    size_t size() const { return length(); }
  };

  // False only for hex text of odd length.
  static bool IsValidString(v8::Local<v8::String> string, enum encoding enc);

  // A cheap upper bound of the bytes Write may produce.
  static v8::Maybe<size_t> StorageSize(v8::Isolate* isolate, v8::Local<v8::Value> val,
                                       enum encoding enc);
  // The exact byte count (base64: the decoded-size estimate).
  static v8::Maybe<size_t> Size(v8::Isolate* isolate, v8::Local<v8::Value> val, enum encoding enc);

  // Writes the string `val` into at most `buflen` bytes; returns the bytes written.
  static size_t Write(v8::Isolate* isolate, char* buf, size_t buflen, v8::Local<v8::Value> val,
                      enum encoding enc, int* chars_written = nullptr);

  // Copies a one-byte string of ASCII text (which is its own UTF-8) into `buf`, which has room
  // for its length, in one pass; false, `buf` partly written, for any other string.
  static bool WriteAscii(v8::Isolate* isolate, char* buf, v8::Local<v8::String> str);

  // Bytes decoded as a string (a Buffer copy for BUFFER). On failure the result is empty and
  // `*error` holds the error to throw; nothing is thrown here.
  static v8::MaybeLocal<v8::Value> Encode(v8::Isolate* isolate, const char* buf, size_t buflen,
                                          enum encoding enc, v8::Local<v8::Value>* error);
  static v8::MaybeLocal<v8::Value> Encode(v8::Isolate* isolate, const uint16_t* buf, size_t buflen,
                                          v8::Local<v8::Value>* error);
  static v8::MaybeLocal<v8::Value> Encode(v8::Isolate* isolate, const char* nul_terminated,
                                          enum encoding enc, v8::Local<v8::Value>* error);

 private:
  static size_t WriteUCS2(v8::Isolate* isolate, char* buf, size_t buflen, v8::Local<v8::String> str,
                          int flags, size_t* chars_written);
};

}  // namespace zelk

#endif  // SRC_BUFFER_STRING_BYTES_H_
