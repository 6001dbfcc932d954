// Making, reading and coercing script values.
#include <algorithm>
#include <cmath>
#include <limits>

#include "zapi/environment.h"
#include "zelk-engine-reads.h"

using v8::Array;
using v8::BigInt;
using v8::Boolean;
using v8::Context;
using v8::Integer;
using v8::Isolate;
using v8::Local;
using v8::MaybeLocal;
using v8::NewStringType;
using v8::Number;
using v8::Object;
using v8::String;
using v8::Symbol;
using v8::Value;
using zelk::zapi::Clear;
using zelk::zapi::JsValue;
using zelk::zapi::Record;
using zelk::zapi::V8Value;

namespace {

// Converts between C data and script values for an addon: it creates primitives, strings and
// containers, reads values back into C types, and applies script's own coercions. The exported
// functions are mostly thin; shared templates check the arguments, run a conversion passed as a
// lambda or function pointer, and store the result and status. Readers are strict and reject a
// value of the wrong type, while the coerce functions convert it and may run script to do so.
// Sizes arrive as size_t but the engine counts in int, so kMaxCount bounds them before they are
// narrowed.
constexpr size_t kMaxCount = static_cast<size_t>(std::numeric_limits<int>::max());

// A text length for the engine: -1 for zero-terminated text, else the count, which must fit
// the engine's int (a larger one would wrap to a negative count, read as "up to a zero").
bool EngineLength(size_t length, int* out) {
  // The marker for zero-terminated text is tested before the range check, so it is not mistaken
  // for an oversized count.
  if (length == ZAPI_AUTO_LENGTH) {
    *out = -1;
    return true;
  }
  // With a 32-bit int, 2147483647 passes and 2147483648 is refused.
  if (length > kMaxCount) return false;
  *out = static_cast<int>(length);
  return true;
}

// The three string creators differ only in make, which receives the checked length as an int, or
// -1 for zero-terminated text. The length counts Char units: bytes for Latin-1 and UTF-8, 16-bit
// units for UTF-16.
template <typename Char, typename Make>
zapi_status CreateString(zapi_env env, const Char* str, size_t length, zapi_value* result,
                         Make make) {
  ZAPI_LIGHT_FRAME(env);
  ZAPI_REQUIRE(env, result);
  ZAPI_EXPECT(env, str != nullptr || length == 0, zapi_invalid_arg);
  int engine_length;
  ZAPI_EXPECT(env, EngineLength(length, &engine_length), zapi_invalid_arg);
  // Only a zero length gets here with a null pointer, so make is not called with null text.
  if (str == nullptr) {
    *result = JsValue(String::Empty(env->isolate));
    return Clear(env);
  }
  Local<String> string;
  // The engine returns an empty handle when the text exceeds its maximum string length.
  ZAPI_TO_LOCAL(env, string, make(env->isolate, str, engine_length), zapi_generic_failure);
  *result = JsValue(string);
  return Clear(env);
}

// Callers build the value before this runs, so a null result is reported only after the value
// exists; the unused handle is left to the enclosing handle scope.
template <typename T>
zapi_status Store(zapi_env env, zapi_value* result, Local<T> value) {
  ZAPI_LIGHT_FRAME(env);
  ZAPI_REQUIRE(env, result);
  *result = JsValue(value);
  return Clear(env);
}

// ECMAScript ToUint32 of a number that is not already an integer of that range.
uint32_t DoubleToUint32(double d) {
  // The remainder of an infinity or NaN is NaN, and casting that to an integer is undefined
  // behaviour.
  if (!std::isfinite(d)) return 0;
  constexpr double kTwo32 = 4294967296.0;
  // The fraction goes first, then whole multiples of 2^32: 4294967298.7 becomes 4294967298 and
  // then 2.
  double m = std::fmod(std::trunc(d), kTwo32);
  // fmod keeps the sign of its first operand, so a negative input needs one step up: -1.5
  // truncates to -1 and ends as 4294967295.
  if (m < 0) m += kTwo32;
  return static_cast<uint32_t>(m);
}

// Truncation toward zero, saturating at the ends of the range; NaN and infinities give 0.
int64_t DoubleToInt64(double d) {
  if (!std::isfinite(d)) return 0;
  // The literal is not representable as a double and rounds up to 2^63, so the comparison catches
  // exactly the values the cast below could not hold. The largest double that passes is
  // 9223372036854774784.
  if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  // -2^63 is exact as a double, so equality gives the same minimum the cast would.
  if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

// The number getters: a number, converted; anything else is not converted.
template <typename T, typename Convert>
zapi_status ReadNumber(zapi_env env, zapi_value value, T* result, Convert convert) {
  ZAPI_LIGHT_FRAME(env);
  ZAPI_REQUIRE(env, value);
  ZAPI_REQUIRE(env, result);
  double number;
  // The string "5" or a Number wrapper object fails here rather than being coerced, so no script
  // runs; zapi_coerce_to_number is the converting route.
  ZAPI_EXPECT(env, v8::zelk_ext::NumberValueIfNumber(V8Value(value), &number),
              zapi_number_expected);
  *result = convert(number);
  return Clear(env);
}

// The 64-bit BigInt getters: the low 64 bits, and whether the value fit.
template <typename T>
zapi_status ReadBigInt(zapi_env env, zapi_value value, T* result, bool* lossless,
                       T (BigInt::*read)(bool*) const) {
  ZAPI_LIGHT_FRAME(env);
  ZAPI_REQUIRE(env, value);
  ZAPI_REQUIRE(env, result);
  ZAPI_REQUIRE(env, lossless);
  Local<Value> v = V8Value(value);
  // The check must come before the As cast below, which does not convert. A plain number such as 5
  // is refused. Out-of-range BigInts succeed with lossless false: 2^64 + 5 read as unsigned gives
  // 5, and -1 gives 2^64 - 1.
  ZAPI_EXPECT(env, v->IsBigInt(), zapi_bigint_expected);
  *result = ((*v.As<BigInt>())->*read)(lossless);
  return Clear(env);
}

// The string readers: with no buffer, the length in units (result required); with one, at
// most bufsize - 1 units and a zero after them (nothing into a buffer of size 0).
template <typename Char, typename Length, typename Write>
zapi_status ReadString(zapi_env env, zapi_value value, Char* buf, size_t bufsize, size_t* result,
                       Length length, Write write) {
  ZAPI_LIGHT_FRAME(env);
  ZAPI_REQUIRE(env, value);
  Local<Value> v = V8Value(value);
  ZAPI_EXPECT(env, v->IsString(), zapi_string_expected);
  // With neither a buffer nor a result there would be nowhere to put an answer.
  ZAPI_EXPECT(env, buf != nullptr || result != nullptr, zapi_invalid_arg);
  Local<String> string = v.As<String>();
  size_t copied = 0;
  // bufsize is ignored in this mode. The length excludes the terminating zero, so a caller sizing
  // a buffer from it must add one.
  if (buf == nullptr) {
    copied = static_cast<size_t>(length(string));
  } else if (bufsize > 0) {
    // One unit is kept back for the zero. Reading "hello" as Latin-1 with bufsize 4 gives room 3,
    // so "hel" is written, the zero goes to buf[3] and the result is 3. A bufsize of 1 gives room
    // 0 and an empty string.
    const int room = static_cast<int>(std::min(bufsize - 1, kMaxCount));
    copied = static_cast<size_t>(write(string, buf, room));
    // copied is at most room, which is at most bufsize - 1, so this index stays inside the buffer.
    buf[copied] = 0;
  }
  // Optional when a buffer is given. The count is what was written, not the full length, so
  // truncation is not reported as an error; a buffer of size 0 yields 0.
  if (result != nullptr) *result = copied;
  return Clear(env);
}

// The failure status has two jobs: it is what a failed conversion reports, and it selects the
// branch below. A new conversion that can throw must therefore not use zapi_object_expected, or it
// would skip the full-frame handling of the exception.
template <typename Convert>
zapi_status Coerce(zapi_env env, zapi_value value, zapi_value* result, zapi_status failure,
                   Convert convert) {
  ZAPI_FULL_FRAME(env);
  ZAPI_REQUIRE(env, value);
  ZAPI_REQUIRE(env, result);
  Local<Context> context = env->isolate->GetCurrentContext();
  Local<Value> converted;
  // ToObject fails only on null and undefined, which is the caller's error; the other
  // conversions fail when the script they run (valueOf, toString) throws.
  if (failure == zapi_object_expected) {
    ZAPI_TO_LOCAL(env, converted, convert(V8Value(value), context), failure);
  } else {
    ZAPI_FULL_TO_LOCAL(converted, convert(V8Value(value), context), failure);
  }
  *result = JsValue(converted);
  ZAPI_FULL_FRAME_END(env);
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------
// Making values

zapi_status zapi_create_object(zapi_env env, zapi_value* result) {
  ZAPI_LIGHT_FRAME(env);
  return Store(env, result, Object::New(env->isolate));
}

zapi_status zapi_create_array(zapi_env env, zapi_value* result) {
  ZAPI_LIGHT_FRAME(env);
  return Store(env, result, Array::New(env->isolate));
}

zapi_status zapi_create_array_with_length(zapi_env env, size_t length, zapi_value* result) {
  ZAPI_LIGHT_FRAME(env);
  // Taken as a signed 32-bit count; a negative one makes an empty array.
  const int count = static_cast<int>(static_cast<uint32_t>(length));
  // Only the low 32 bits of the length count: 4294967299 makes an array of length 3, while
  // 2147483648 turns negative and makes an empty one.
  return Store(env, result, Array::New(env->isolate, count < 0 ? 0 : count));
}

zapi_status zapi_create_string_latin1(zapi_env env, const char* str, size_t length,
                                      zapi_value* result) {
  return CreateString(env, str, length, result, [](Isolate* isolate, const char* s, int n) {
    // Internalized strings with equal text share one object in the engine, which suits property
    // names. Each input byte becomes one character, code 0 to 255.
    return String::NewFromOneByte(isolate, reinterpret_cast<const uint8_t*>(s),
                                  NewStringType::kInternalized, n);
  });
}

zapi_status zapi_create_string_utf8(zapi_env env, const char* str, size_t length,
                                    zapi_value* result) {
  return CreateString(env, str, length, result, [](Isolate* isolate, const char* s, int n) {
    // Here n counts bytes, so "é" needs a length of 2.
    return String::NewFromUtf8(isolate, s, NewStringType::kInternalized, n);
  });
}

zapi_status zapi_create_string_utf16(zapi_env env, const char16_t* str, size_t length,
                                     zapi_value* result) {
  return CreateString(env, str, length, result, [](Isolate* isolate, const char16_t* s, int n) {
    // Here n counts 16-bit units, so a character outside the basic plane needs 2.
    return String::NewFromTwoByte(isolate, reinterpret_cast<const uint16_t*>(s),
                                  NewStringType::kInternalized, n);
  });
}

zapi_status zapi_create_double(zapi_env env, double value, zapi_value* result) {
  ZAPI_LIGHT_FRAME(env);
  return Store(env, result, Number::New(env->isolate, value));
}

zapi_status zapi_create_int32(zapi_env env, int32_t value, zapi_value* result) {
  ZAPI_LIGHT_FRAME(env);
  return Store(env, result, Integer::New(env->isolate, value));
}

zapi_status zapi_create_uint32(zapi_env env, uint32_t value, zapi_value* result) {
  ZAPI_LIGHT_FRAME(env);
  // The unsigned constructor keeps 4294967295 positive, where the signed one would take the same
  // bits as -1.
  return Store(env, result, Integer::NewFromUnsigned(env->isolate, value));
}

zapi_status zapi_create_int64(zapi_env env, int64_t value, zapi_value* result) {
  ZAPI_LIGHT_FRAME(env);
  // A script number is a double, exact for integers up to 2^53 in magnitude: 9007199254740993 is
  // stored as 9007199254740992. zapi_create_bigint_int64 keeps all 64 bits.
  return Store(env, result, Number::New(env->isolate, static_cast<double>(value)));
}

zapi_status zapi_create_bigint_int64(zapi_env env, int64_t value, zapi_value* result) {
  ZAPI_LIGHT_FRAME(env);
  return Store(env, result, BigInt::New(env->isolate, value));
}

zapi_status zapi_create_bigint_uint64(zapi_env env, uint64_t value, zapi_value* result) {
  ZAPI_LIGHT_FRAME(env);
  return Store(env, result, BigInt::NewFromUnsigned(env->isolate, value));
}

// The words run from least to most significant, and a nonzero sign_bit makes the value negative:
// sign_bit 1 with words {5, 1} gives -(2^64 + 5). The words pointer is required even when
// word_count is 0.
zapi_status zapi_create_bigint_words(zapi_env env, int sign_bit, size_t word_count,
                                     const uint64_t* words, zapi_value* result) {
  ZAPI_FULL_FRAME(env);
  ZAPI_REQUIRE(env, words);
  ZAPI_REQUIRE(env, result);
  Isolate* isolate = env->isolate;
  Local<Context> context = isolate->GetCurrentContext();
  // Checked before the cast to int below, which could otherwise turn a huge count negative. The
  // error is thrown as a script exception, and the frame's end returns from the function here.
  if (word_count > kMaxCount) {
    isolate->ThrowException(
        v8::Exception::RangeError(zelk::Latin1String(isolate, "Maximum BigInt size exceeded")));
    ZAPI_FULL_FRAME_END(env);
  }
  Local<BigInt> bigint;
  MaybeLocal<BigInt> made =
      BigInt::NewFromWords(context, sign_bit, static_cast<int>(word_count), words);
  // A count that fits an int may still exceed the engine's BigInt limit; made is then empty and
  // the failure is reported here.
  ZAPI_FULL_TO_LOCAL(bigint, made, zapi_generic_failure);
  *result = JsValue(bigint);
  ZAPI_FULL_FRAME_END(env);
}

zapi_status zapi_get_boolean(zapi_env env, bool value, zapi_value* result) {
  ZAPI_LIGHT_FRAME(env);
  return Store(env, result, Boolean::New(env->isolate, value));
}

zapi_status zapi_create_symbol(zapi_env env, zapi_value description, zapi_value* result) {
  ZAPI_LIGHT_FRAME(env);
  ZAPI_REQUIRE(env, result);
  // Stays empty when description is null, which makes a symbol without a description.
  Local<String> name;
  if (description != nullptr) {
    Local<Value> d = V8Value(description);
    // A non-string description is refused, whereas script's Symbol() would convert it.
    ZAPI_EXPECT(env, d->IsString(), zapi_string_expected);
    name = d.As<String>();
  }
  *result = JsValue(Symbol::New(env->isolate, name));
  return Clear(env);
}

zapi_status zapi_get_undefined(zapi_env env, zapi_value* result) {
  ZAPI_LIGHT_FRAME(env);
  return Store(env, result, v8::Undefined(env->isolate));
}

zapi_status zapi_get_null(zapi_env env, zapi_value* result) {
  ZAPI_LIGHT_FRAME(env);
  return Store(env, result, v8::Null(env->isolate));
}

zapi_status zapi_get_global(zapi_env env, zapi_value* result) {
  ZAPI_LIGHT_FRAME(env);
  return Store(env, result, env->isolate->GetCurrentContext()->Global());
}

// ---------------------------------------------------------------------------
// Reading values

zapi_status zapi_typeof(zapi_env env, zapi_value value, zapi_valuetype* result) {
  ZAPI_LIGHT_FRAME(env);
  ZAPI_REQUIRE(env, value);
  ZAPI_REQUIRE(env, result);
  Local<Value> v = V8Value(value);
  // The order matters: functions are objects too, so the function and external tests must precede
  // IsObject. Arrays and wrapper objects such as new Number(1) report zapi_object. Null is not an
  // object to V8, so it reaches its own branch, unlike script's typeof.
  if (v->IsNumber()) {
    *result = zapi_number;
  } else if (v->IsBigInt()) {
    *result = zapi_bigint;
  } else if (v->IsString()) {
    *result = zapi_string;
  } else if (v->IsFunction()) {
    *result = zapi_function;
  } else if (v->IsExternal()) {
    *result = zapi_external;
  } else if (v->IsObject()) {
    *result = zapi_object;
  } else if (v->IsBoolean()) {
    *result = zapi_boolean;
  } else if (v->IsUndefined()) {
    *result = zapi_undefined;
  } else if (v->IsSymbol()) {
    *result = zapi_symbol;
  } else if (v->IsNull()) {
    *result = zapi_null;
  } else {
    return Record(env, zapi_invalid_arg);
  }
  return Clear(env);
}

zapi_status zapi_get_value_double(zapi_env env, zapi_value value, double* result) {
  return ReadNumber(env, value, result, [](double d) { return d; });
}

zapi_status zapi_get_value_int32(zapi_env env, zapi_value value, int32_t* result) {
  // Wraps modulo 2^32 and reinterprets the bits as signed: 2147483648 reads as -2147483648 and
  // 4294967295 as -1.
  return ReadNumber(env, value, result,
                    [](double d) { return static_cast<int32_t>(DoubleToUint32(d)); });
}

zapi_status zapi_get_value_uint32(zapi_env env, zapi_value value, uint32_t* result) {
  return ReadNumber(env, value, result, DoubleToUint32);
}

zapi_status zapi_get_value_int64(zapi_env env, zapi_value value, int64_t* result) {
  // Saturates where the 32-bit getters wrap: 1e19 gives the int64 maximum.
  return ReadNumber(env, value, result, DoubleToInt64);
}

zapi_status zapi_get_value_bigint_int64(zapi_env env, zapi_value value, int64_t* result,
                                        bool* lossless) {
  return ReadBigInt(env, value, result, lossless, &BigInt::Int64Value);
}

zapi_status zapi_get_value_bigint_uint64(zapi_env env, zapi_value value, uint64_t* result,
                                         bool* lossless) {
  return ReadBigInt(env, value, result, lossless, &BigInt::Uint64Value);
}

// Works in two modes. With sign_bit and words both null it only reports the number of words
// needed; with both given, word_count carries the capacity in and the number of words received
// out.
zapi_status zapi_get_value_bigint_words(zapi_env env, zapi_value value, int* sign_bit,
                                        size_t* word_count, uint64_t* words) {
  ZAPI_LIGHT_FRAME(env);
  ZAPI_REQUIRE(env, value);
  ZAPI_REQUIRE(env, word_count);
  Local<Value> v = V8Value(value);
  ZAPI_EXPECT(env, v->IsBigInt(), zapi_bigint_expected);
  Local<BigInt> bigint = v.As<BigInt>();
  if (sign_bit == nullptr && words == nullptr) {
    *word_count = static_cast<size_t>(bigint->WordCount());
    return Clear(env);
  }
  // Giving just one of the two pointers is an error, not a partial read.
  ZAPI_EXPECT(env, sign_bit != nullptr && words != nullptr, zapi_invalid_arg);
  const int capacity = static_cast<int>(std::min(*word_count, kMaxCount));
  // A separate variable, because ToWordsArray overwrites it with the words needed. For a
  // three-word value and capacity 2, two words are written, count becomes 3, and the caller gets
  // 2; with capacity 4 it gets 3.
  int count = capacity;
  bigint->ToWordsArray(sign_bit, &count, words);
  // The engine reports the words needed; the caller learns how many it received.
  *word_count = static_cast<size_t>(std::min(count, capacity));
  return Clear(env);
}

zapi_status zapi_get_value_bool(zapi_env env, zapi_value value, bool* result) {
  ZAPI_LIGHT_FRAME(env);
  ZAPI_REQUIRE(env, value);
  ZAPI_REQUIRE(env, result);
  Local<Value> v = V8Value(value);
  // No truthiness is applied: 0 or an empty string is refused here, while zapi_coerce_to_bool
  // accepts it.
  ZAPI_EXPECT(env, v->IsBoolean(), zapi_boolean_expected);
  *result = v.As<Boolean>()->Value();
  return Clear(env);
}

zapi_status zapi_get_value_string_latin1(zapi_env env, zapi_value value, char* buf, size_t bufsize,
                                         size_t* result) {
  return ReadString(
      env, value, buf, bufsize, result, [](Local<String> s) { return s->Length(); },
      [](Local<String> s, char* out, int room) {
        // The engine is told not to add a zero, since ReadString reserves the space and writes it
        // itself.
        return s->WriteOneByte(reinterpret_cast<uint8_t*>(out), 0, room,
                               String::NO_NULL_TERMINATION);
      });
}

zapi_status zapi_get_value_string_utf8(zapi_env env, zapi_value value, char* buf, size_t bufsize,
                                       size_t* result) {
  // Whole characters only; lone surrogates become U+FFFD, three bytes as counted.
  return ReadString(
      env, value, buf, bufsize, result, [](Local<String> s) { return s->Utf8Length(); },
      [](Local<String> s, char* out, int room) {
        // A character that does not fit whole is left out, so fewer than bufsize - 1 bytes may be
        // written even when text was cut: "aé" with bufsize 3 has room 2, writes "a" and reports
        // 1.
        return s->WriteUtf8(out, room, nullptr,
                            String::REPLACE_INVALID_UTF8 | String::NO_NULL_TERMINATION);
      });
}

zapi_status zapi_get_value_string_utf16(zapi_env env, zapi_value value, char16_t* buf,
                                        size_t bufsize, size_t* result) {
  return ReadString(
      env, value, buf, bufsize, result, [](Local<String> s) { return s->Length(); },
      [](Local<String> s, char16_t* out, int room) {
        // bufsize and the result count 16-bit units, not bytes, and a cut can fall between the two
        // halves of a surrogate pair.
        return s->Write(reinterpret_cast<uint16_t*>(out), 0, room, String::NO_NULL_TERMINATION);
      });
}

// ---------------------------------------------------------------------------
// Coercion (may run script: valueOf, toString)

zapi_status zapi_coerce_to_object(zapi_env env, zapi_value value, zapi_value* result) {
  // Primitives are wrapped, so 5 becomes a Number object; an object comes back as itself.
  return Coerce(env, value, result, zapi_object_expected,
                [](Local<Value> v, Local<Context> context) { return v->ToObject(context); });
}

zapi_status zapi_coerce_to_bool(zapi_env env, zapi_value value, zapi_value* result) {
  // ToBoolean runs no script: objects are true, while 0, NaN, the empty string, null and undefined
  // are false.
  return Coerce(env, value, result, zapi_boolean_expected,
                [](Local<Value> v, Local<Context> context) { return v->ToBoolean(context); });
}

zapi_status zapi_coerce_to_number(zapi_env env, zapi_value value, zapi_value* result) {
  // Text that is not a number succeeds with NaN; a symbol or a BigInt throws a TypeError.
  return Coerce(env, value, result, zapi_number_expected,
                [](Local<Value> v, Local<Context> context) { return v->ToNumber(context); });
}

zapi_status zapi_coerce_to_string(zapi_env env, zapi_value value, zapi_value* result) {
  // Null becomes "null", but a symbol throws a TypeError.
  return Coerce(env, value, result, zapi_string_expected,
                [](Local<Value> v, Local<Context> context) { return v->ToString(context); });
}

}  // extern "C"
