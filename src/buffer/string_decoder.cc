// The "string_decoder" binding: chunks of bytes to strings without splitting a UTF-8 or
// UTF-16 character or a base64 group; the state lives in a Buffer script owns.
#include "buffer/string_decoder.h"

#include <algorithm>
#include <cstring>

#include "binding/binding.h"
#include "buffer/buffer.h"
#include "core/env-inl.h"
#include "core/util.h"

namespace zelk {

using v8::Array;
using v8::Context;
using v8::FunctionCallbackInfo;
using v8::Integer;
using v8::Isolate;
using v8::Local;
using v8::MaybeLocal;
using v8::Object;
using v8::String;
using v8::Value;

namespace {

// Finished bytes as text (for UTF-8 the engine's reading, with U+FFFD for bad sequences); a
// failure throws the encoder's error.
MaybeLocal<String> MakeString(Isolate* isolate, const uint8_t* data, size_t length,
                              enum encoding enc) {
  Local<Value> error;
  Local<Value> value;
  if (!StringBytes::Encode(isolate, reinterpret_cast<const char*>(data), length, enc, &error)
           .ToLocal(&value)) {
    CHECK(!error.IsEmpty());
    isolate->ThrowException(error);
    return MaybeLocal<String>();
  }
  CHECK(value->IsString());
  return value.As<String>();
}

bool IsContinuation(uint8_t c) {
  return (c & 0xC0) == 0x80;
}

// The length of the character a UTF-8 lead byte starts; 0 for anything else.
unsigned Utf8CharacterLength(uint8_t lead) {
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

// How many bytes at the end of `bytes` start a character that needs more. Continuation
// bytes with no lead in the last four, or none at all, are left to the engine to replace.
void Utf8IncompleteEnd(const uint8_t* bytes, size_t n, unsigned* held, unsigned* missing) {
  if ((bytes[n - 1] & 0x80) == 0) return;
  for (unsigned count = 1; count <= 4 && count <= n; ++count) {
    const uint8_t c = bytes[n - count];
    if (IsContinuation(c)) continue;
    const unsigned length = Utf8CharacterLength(c);
    if (length > count) {
      *held = count;
      *missing = length - count;
    }
    return;
  }
}

}  // namespace

bool StringDecoder::TakeHeldCharacter(Isolate* isolate, const uint8_t** data, size_t* nread,
                                      Local<String>* prefix) {
  CHECK_LE(MissingBytes() + BufferedBytes(), kIncompleteCharactersEnd);
  if (Encoding() == UTF8) {
    // A byte that cannot continue the held character ends it: the character becomes one
    // U+FFFD, the continuation bytes before that byte with it.
    const size_t look = std::min<size_t>(MissingBytes(), *nread);
    for (size_t i = 0; i < look; ++i) {
      if (IsContinuation((*data)[i])) continue;
      state_[kMissingBytes] = 0;
      state_[kBufferedBytes] = 1;
      *data += i;
      *nread -= i;
      break;
    }
  }
  const size_t found = std::min<size_t>(MissingBytes(), *nread);
  if (found > 0) memcpy(IncompleteCharacterBuffer() + BufferedBytes(), *data, found);
  *data += found;
  *nread -= found;
  state_[kMissingBytes] -= found;
  state_[kBufferedBytes] += found;
  if (MissingBytes() > 0) return true;
  if (!MakeString(isolate, IncompleteCharacterBuffer(), BufferedBytes(), Encoding())
           .ToLocal(prefix))
    return false;
  state_[kBufferedBytes] = 0;
  return true;
}

void StringDecoder::HoldIncompleteEnd(const uint8_t* data, size_t* nread) {
  const size_t n = *nread;
  unsigned held = 0;
  unsigned missing = 0;
  switch (Encoding()) {
    case UCS2:
      if (n % 2 == 1) {
        held = missing = 1;
      } else if ((data[n - 1] & 0xFC) == 0xD8) {  // The last unit is a lead surrogate.
        held = missing = 2;
      }
      break;
    case BASE64:
      held = n % 3;
      if (held != 0) missing = 3 - held;
      break;
    default:
      Utf8IncompleteEnd(data, n, &held, &missing);
      break;
  }
  if (held > 0) memcpy(IncompleteCharacterBuffer(), data + n - held, held);
  state_[kBufferedBytes] = held;
  state_[kMissingBytes] = missing;
  *nread = n - held;
}

MaybeLocal<String> StringDecoder::DecodeData(Isolate* isolate, const char* chunk, size_t* nread) {
  const enum encoding enc = Encoding();
  const uint8_t* data = reinterpret_cast<const uint8_t*>(chunk);
  size_t length = *nread;
  if (enc != UTF8 && enc != UCS2 && enc != BASE64) {
    CHECK(Encoding() == ASCII || Encoding() == HEX || Encoding() == LATIN1);
    return MakeString(isolate, data, length, enc);
  }

  Local<String> prefix;
  if (MissingBytes() > 0 && !TakeHeldCharacter(isolate, &data, &length, &prefix))
    return MaybeLocal<String>();
  if (length == 0) return prefix.IsEmpty() ? String::Empty(isolate) : prefix;

  HoldIncompleteEnd(data, &length);
  if (length == 0) return prefix.IsEmpty() ? String::Empty(isolate) : prefix;
  Local<String> body;
  if (!MakeString(isolate, data, length, enc).ToLocal(&body)) return MaybeLocal<String>();
  if (prefix.IsEmpty()) return body;
  Local<String> joined = String::Concat(prefix, body);
  if (joined.IsEmpty()) ThrowErrStringTooLong(isolate);
  return joined;
}

MaybeLocal<String> StringDecoder::FlushData(Isolate* isolate) {
  const enum encoding enc = Encoding();
  if (enc == ASCII || enc == HEX || enc == LATIN1) {
    CHECK_EQ(MissingBytes(), 0);
    CHECK_EQ(BufferedBytes(), 0);
  }
  // Half a UTF-16 unit is dropped.
  if (enc == UCS2 && BufferedBytes() % 2 == 1) {
    state_[kMissingBytes]--;
    state_[kBufferedBytes]--;
  }
  if (BufferedBytes() == 0) return String::Empty(isolate);
  MaybeLocal<String> text = MakeString(isolate, IncompleteCharacterBuffer(), BufferedBytes(), enc);
  state_[kMissingBytes] = 0;
  state_[kBufferedBytes] = 0;
  return text;
}

namespace {

StringDecoder* DecoderOf(Local<Value> state) {
  StringDecoder* decoder = StringDecoder::FromState(Buffer::Data(state));
  CHECK_NOT_NULL(decoder);
  return decoder;
}

void Decode(const FunctionCallbackInfo<Value>& args) {
  StringDecoder* decoder = DecoderOf(args[0]);
  CHECK(args[1]->IsArrayBufferView());
  size_t nread = Buffer::Length(args[1]);
  Local<String> text;
  if (decoder->DecodeData(args.GetIsolate(), Buffer::Data(args[1]), &nread).ToLocal(&text))
    args.GetReturnValue().Set(text);
}

void Flush(const FunctionCallbackInfo<Value>& args) {
  Local<String> text;
  if (DecoderOf(args[0])->FlushData(args.GetIsolate()).ToLocal(&text))
    args.GetReturnValue().Set(text);
}

void Initialize(Local<Object> target, Local<Value> unused, Local<Context> context, void* priv) {
  Environment* env = Environment::GetCurrent(context);
  Isolate* isolate = env->isolate();
#define SET_DECODER_CONSTANT(name)                       \
  target                                                 \
      ->Set(context, Latin1Internalized(isolate, #name), \
            Integer::New(isolate, StringDecoder::name))  \
      .FromJust();
  SET_DECODER_CONSTANT(kIncompleteCharactersStart)
  SET_DECODER_CONSTANT(kIncompleteCharactersEnd)
  SET_DECODER_CONSTANT(kMissingBytes)
  SET_DECODER_CONSTANT(kBufferedBytes)
  SET_DECODER_CONSTANT(kEncodingField)
  SET_DECODER_CONSTANT(kNumFields)
#undef SET_DECODER_CONSTANT
  target
      ->Set(context, Latin1Internalized(isolate, "kSize"),
            Integer::New(isolate, StringDecoder::kNumFields))
      .FromJust();

  // Indexed by the encoding numbers of the state's encoding byte.
  const char* const names[] = {"ascii", "utf8", "base64", "utf16le", "latin1", "hex", "buffer"};
  static_assert(
      ASCII == 0 && UTF8 == 1 && BASE64 == 2 && UCS2 == 3 && LATIN1 == 4 && HEX == 5 && BUFFER == 6,
      "the encodings array follows enum encoding");
  Local<Array> encodings = Array::New(isolate, arraysize(names));
  for (uint32_t i = 0; i < arraysize(names); i++)
    encodings->Set(context, i, Latin1Internalized(isolate, names[i])).FromJust();
  target->Set(context, Latin1Internalized(isolate, "encodings"), encodings).FromJust();

  env->SetMethod(target, "decode", Decode);
  env->SetMethod(target, "flush", Flush);
}

}  // namespace

ZELK_MODULE_CONTEXT_AWARE_INTERNAL(string_decoder, Initialize)

}  // namespace zelk
