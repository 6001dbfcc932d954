// The "buffer" binding behind lib/buffer.js: string encoding and decoding into Buffers,
// copies, comparisons, fills, searches, byte swaps, and the set-up of the script Buffer
// prototype.
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "binding/binding.h"
#include "buffer/buffer.h"
#include "buffer/string_bytes.h"
#include "buffer/string_search.h"
#include "core/env-inl.h"
#include "core/internals.h"
#include "core/util.h"
#include "errors/errors.h"

namespace zelk {

using v8::ArrayBuffer;
using v8::ArrayBufferCreationMode;
using v8::Context;
using v8::FunctionCallbackInfo;
using v8::Integer;
using v8::Isolate;
using v8::Local;
using v8::MaybeLocal;
using v8::Object;
using v8::String;
using v8::Uint32Array;
using v8::Uint8Array;
using v8::Value;

namespace Buffer {

namespace {

// The bytes of a view argument, or a thrown ERR_INVALID_ARG_TYPE.
class BufferArg {
 public:
  // The test runs in the initialiser and the throw in the body, so a bad argument leaves a pending
  // exception, a null pointer and a zero length. A callback has to check ok() and return at once,
  // before it uses the bytes.
  BufferArg(Environment* env, Local<Value> value) : ok_(HasInstance(value)) {
    if (!ok_) {
      Isolate* isolate = env->isolate();
      isolate->ThrowException(ERR_INVALID_ARG_TYPE(isolate, "argument must be a buffer"));
      return;
    }
    // Pointer and length are read once and kept as plain values, with no handle to the view. The
    // callback's own arguments keep the view alive while this object is in use.
    data_ = Data(value);
    length_ = Length(value);
  }
  bool ok() const { return ok_; }
  char* data() const { return data_; }
  size_t length() const { return length_; }

 private:
  bool ok_;
  char* data_ = nullptr;
  size_t length_ = 0;
};

// This only schedules the exception; the calling function keeps running until it returns by
// itself.
void ThrowIndexOutOfRange(Environment* env) {
  env->isolate()->ThrowException(ERR_INDEX_OUT_OF_RANGE(env->isolate(), "Index out of range"));
}

// The array-index rule: undefined takes the default, a number is truncated, a negative one
// throws. False when it threw.
bool ParseArrayIndex(Environment* env, Local<Value> arg, size_t def, size_t* ret) {
  if (arg->IsUndefined()) {
    *ret = def;
    return true;
  }
  int64_t tmp_i;
  // The conversion can run script, such as a valueOf method, and then fails with that exception
  // already pending, so nothing more is thrown here. Truncation comes before the sign test: 3.9
  // gives 3, NaN gives 0, and -0.5 gives 0 instead of a range error.
  if (!arg->IntegerValue(env->context()).To(&tmp_i)) return false;
  if (tmp_i < 0) {
    ThrowIndexOutOfRange(env);
    return false;
  }
  *ret = static_cast<size_t>(tmp_i);
  return true;
}

// Turns bytes [args[0], args[1]) of the receiver into a string. Each encoding has its own
// instance, which SetupBufferJS installs as a method of the prototype, so `this` is the buffer and
// there is no encoding argument to parse.
template <enum encoding encoding>
void StringSlice(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  Isolate* isolate = env->isolate();
  BufferArg buffer(env, args.This());
  if (!buffer.ok()) return;
  // An empty buffer answers before the indexes are looked at, so even a negative start gives an
  // empty string here and not an exception.
  if (buffer.length() == 0) return args.GetReturnValue().SetEmptyString();
  size_t start;
  size_t end;
  if (!ParseArrayIndex(env, args[0], 0, &start)) return;
  if (!ParseArrayIndex(env, args[1], buffer.length(), &end)) return;
  // A reversed range becomes an empty one at start: 6 and 2 in a 10-byte buffer give [6, 6). After
  // this end is at least start, so the single test below covers both, and a start of 12 in 10
  // bytes throws.
  if (end < start) end = start;
  if (end > buffer.length()) return ThrowIndexOutOfRange(env);
  Local<Value> error;
  MaybeLocal<Value> ret =
      StringBytes::Encode(isolate, buffer.data() + start, end - start, encoding, &error);
  // Encode does not throw; it hands back an error value with the empty result, and the throw
  // happens here.
  if (ret.IsEmpty()) {
    CHECK(!error.IsEmpty());
    isolate->ThrowException(error);
    return;
  }
  args.GetReturnValue().Set(ret.ToLocalChecked());
}

// Writes args[0] into the receiver from offset args[1], at most args[2] bytes, and returns the
// number of bytes written. Like StringSlice, it is instantiated for each encoding and called as a
// method of the buffer.
template <enum encoding encoding>
void StringWrite(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  Isolate* isolate = env->isolate();
  BufferArg buffer(env, args.This());
  if (!buffer.ok()) return;
  if (!args[0]->IsString()) {
    isolate->ThrowException(ERR_INVALID_ARG_TYPE(isolate, "argument must be a string"));
    return;
  }
  Local<String> str = args[0].As<String>();
  size_t offset;
  size_t max_length;
  if (!ParseArrayIndex(env, args[1], 0, &offset)) return;
  // This has to come before the subtraction below, which would wrap to a huge size for an offset
  // past the end. An offset equal to the length passes and ends in a result of 0.
  if (offset > buffer.length()) {
    isolate->ThrowException(
        ERR_BUFFER_OUT_OF_BOUNDS(isolate, "\"offset\" is outside of buffer bounds"));
    return;
  }
  if (!ParseArrayIndex(env, args[2], buffer.length() - offset, &max_length)) return;
  // A limit beyond the end is clipped, not refused: offset 4 and limit 20 in a 10-byte buffer
  // leave 6.
  max_length = std::min(buffer.length() - offset, max_length);
  if (max_length == 0) return args.GetReturnValue().Set(0);
  const size_t written =
      StringBytes::Write(isolate, buffer.data() + offset, max_length, str, encoding, nullptr);
  args.GetReturnValue().Set(static_cast<uint32_t>(written));
}

// Uncleared memory of `length` bytes that free() releases. A large block (a whole file that
// readFile fills, say) is aligned to and marked for huge pages: its first touch then faults
// in 2 MiB at a time, where 4 KiB faults cost more than the reads that fill them.
constexpr size_t kHugePageSize = 2u << 20;
char* UncheckedMallocForFill(size_t length) {
  // Blocks under 4 MiB take the ordinary path. From there up, at least two whole huge pages fit,
  // since the block starts on a 2 MiB boundary.
  if (length < 2 * kHugePageSize) return UncheckedMalloc<char>(length);
  void* data = nullptr;
  // The error comes back as the return value and the block through `data`. Memory from
  // posix_memalign is released with free(), so both paths of this function give the same kind of
  // block.
  if (posix_memalign(&data, kHugePageSize, length) != 0) return nullptr;
  // Only whole huge pages are marked: for 5 MiB, the first 4 MiB. The call is advice to the
  // kernel, so its result is not needed and the block is usable whether or not it is taken.
  madvise(data, length - length % kHugePageSize, MADV_HUGEPAGE);
  return static_cast<char*>(data);
}

// createUnsafeArrayBuffer(size): an ArrayBuffer of `size` bytes that are not cleared (unless
// --zero-fill-buffers); a RangeError when the memory cannot be had, as for `new ArrayBuffer`.
void CreateUnsafeArrayBuffer(const FunctionCallbackInfo<Value>& args) {
  Isolate* isolate = args.GetIsolate();
  CHECK(args[0]->IsNumber());
  const double size = args[0].As<v8::Number>()->Value();
  // A failed CHECK ends the process, so the script side must have validated the size already. NaN
  // fails the comparison too, and the upper bound keeps the cast to size_t in range.
  CHECK(size >= 0 && size <= static_cast<double>(kMaxLength));
  const size_t length = static_cast<size_t>(size);
  char* data = nullptr;
  // Length 0 skips the allocators and passes a null pointer on. An allocator may return null for a
  // zero size, which the test below would take for a failure.
  if (length > 0) {
    data = zero_fill_all_buffers ? UncheckedCalloc<char>(length) : UncheckedMallocForFill(length);
    if (data == nullptr) {
      isolate->ThrowException(
          v8::Exception::RangeError(Latin1String(isolate, "Array buffer allocation failed")));
      return;
    }
  }
  // With kInternalized the engine owns the block and releases it with the ArrayBuffer, so nothing
  // here may free it afterwards.
  args.GetReturnValue().Set(
      ArrayBuffer::New(isolate, data, length, ArrayBufferCreationMode::kInternalized));
}

// Called by the script with the prototype to fill in, an object that receives
// createUnsafeArrayBuffer and zeroFill, and an optional function. The first two are CHECKed, so a
// wrong type ends the process instead of throwing.
void SetupBufferJS(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  CHECK(args[0]->IsObject());
  CHECK(args[1]->IsObject());
  Local<Object> proto = args[0].As<Object>();
  env->set_buffer_prototype_object(proto);
  if (args[2]->IsFunction()) env->set_buffer_to_fill_function(args[2].As<v8::Function>());

  env->SetMethodNoSideEffect(proto, "asciiSlice", StringSlice<ASCII>);
  env->SetMethodNoSideEffect(proto, "base64Slice", StringSlice<BASE64>);
  env->SetMethodNoSideEffect(proto, "latin1Slice", StringSlice<LATIN1>);
  env->SetMethodNoSideEffect(proto, "hexSlice", StringSlice<HEX>);
  env->SetMethodNoSideEffect(proto, "ucs2Slice", StringSlice<UCS2>);
  env->SetMethodNoSideEffect(proto, "utf8Slice", StringSlice<UTF8>);

  env->SetMethod(proto, "asciiWrite", StringWrite<ASCII>);
  env->SetMethod(proto, "base64Write", StringWrite<BASE64>);
  env->SetMethod(proto, "latin1Write", StringWrite<LATIN1>);
  env->SetMethod(proto, "hexWrite", StringWrite<HEX>);
  env->SetMethod(proto, "ucs2Write", StringWrite<UCS2>);
  env->SetMethod(proto, "utf8Write", StringWrite<UTF8>);

  // The engine clears every ArrayBuffer that script makes itself: Buffer.allocUnsafe's memory
  // comes from here instead.
  env->SetMethod(args[1].As<Object>(), "createUnsafeArrayBuffer", CreateUnsafeArrayBuffer);

  // When there is no such field, no zeroFill property is set. Otherwise the array lies directly
  // over the native field, so a script write to zeroFill[0] is seen by native code.
  // ArrayBuffer::New without a mode leaves the memory owned by its native holder.
  if (uint32_t* zero_fill_field = env->isolate_data()->zero_fill_field()) {
    Local<ArrayBuffer> array_buffer =
        ArrayBuffer::New(env->isolate(), zero_fill_field, sizeof(*zero_fill_field));
    CHECK(args[1]
              .As<Object>()
              ->Set(env->context(), Latin1Internalized(env->isolate(), "zeroFill"),
                    Uint32Array::New(array_buffer, 0, 1))
              .FromJust());
  }
}

// Makes a new Buffer from a string and an encoding name, with UTF-8 as the default for an unknown
// name. If New fails, the return value is simply left unset.
void CreateFromString(const FunctionCallbackInfo<Value>& args) {
  CHECK(args[0]->IsString());
  CHECK(args[1]->IsString());
  Isolate* isolate = args.GetIsolate();
  const enum encoding enc = ParseEncoding(isolate, args[1], UTF8);
  Local<Object> buf;
  if (New(isolate, args[0].As<String>(), enc).ToLocal(&buf)) args.GetReturnValue().Set(buf);
}

// Counts the encoded bytes without encoding anything: a string holding one "é" gives 2.
void ByteLengthUtf8(const FunctionCallbackInfo<Value>& args) {
  CHECK(args[0]->IsString());
  args.GetReturnValue().Set(args[0].As<String>()->Utf8Length(args.GetIsolate()));
}

// Takes source, target, target start, source start and source end, in that order, and returns the
// number of bytes copied. A range that does not fit is shortened; only a source start past the end
// of the source can throw a range error for large values.
void Copy(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  BufferArg source(env, args[0]);
  if (!source.ok()) return;
  BufferArg target(env, args[1]);
  if (!target.ok()) return;
  size_t target_start;
  size_t source_start;
  size_t source_end;
  if (!ParseArrayIndex(env, args[2], 0, &target_start)) return;
  if (!ParseArrayIndex(env, args[3], 0, &source_start)) return;
  if (!ParseArrayIndex(env, args[4], source.length(), &source_end)) return;
  // The empty cases come before the range error. With a 5-byte source, start 7 and the default end
  // 5 return 0, while start 7 and end 9 go on to throw. The tests also keep the subtractions below
  // from wrapping.
  if (target_start >= target.length() || source_start >= source_end) {
    return args.GetReturnValue().Set(0);
  }
  if (source_start > source.length()) return ThrowIndexOutOfRange(env);
  // The third bound is for a source end past the source: start 2 and end 100 in 5 bytes, with 50
  // bytes of room in the target, copy 3.
  const size_t to_copy =
      std::min(std::min(source_end - source_start, target.length() - target_start),
               source.length() - source_start);
  // Source and target can be views of the same memory with overlapping ranges, so memcpy would not
  // do.
  memmove(target.data() + target_start, source.data() + source_start, to_copy);
  args.GetReturnValue().Set(static_cast<uint32_t>(to_copy));
}

// Reduces memcmp's result, of which only the sign is defined, to -1, 0 or 1. When the common bytes
// are equal the shorter side sorts first: "ab" against "abc" has val 0 and lengths 2 and 3, which
// gives -1.
int NormalizeCompare(int val, size_t a_length, size_t b_length) {
  if (val == 0) {
    if (a_length > b_length) return 1;
    if (a_length < b_length) return -1;
    return 0;
  }
  return val > 0 ? 1 : -1;
}

void Compare(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  BufferArg a(env, args[0]);
  if (!a.ok()) return;
  BufferArg b(env, args[1]);
  if (!b.ok()) return;
  const size_t cmp_length = std::min(a.length(), b.length());
  // With nothing to compare memcmp is not called, as an empty view may have a null pointer. Its
  // bytes compare as unsigned, so 0x80 sorts after 0x7f.
  const int val = cmp_length > 0 ? memcmp(a.data(), b.data(), cmp_length) : 0;
  args.GetReturnValue().Set(NormalizeCompare(val, a.length(), b.length()));
}

// The optional arguments put target before source, for the starts and again for the ends, while
// the result tells how the source range sorts against the target range.
void CompareOffset(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  BufferArg source(env, args[0]);
  if (!source.ok()) return;
  BufferArg target(env, args[1]);
  if (!target.ok()) return;
  size_t target_start;
  size_t source_start;
  size_t source_end;
  size_t target_end;
  if (!ParseArrayIndex(env, args[2], 0, &target_start)) return;
  if (!ParseArrayIndex(env, args[3], 0, &source_start)) return;
  if (!ParseArrayIndex(env, args[4], target.length(), &target_end)) return;
  if (!ParseArrayIndex(env, args[5], source.length(), &source_end)) return;
  if (source_start > source.length()) return ThrowIndexOutOfRange(env);
  if (target_start > target.length()) return ThrowIndexOutOfRange(env);
  // The starts throw when out of range, but an end before its start ends the process, so the
  // script must rule that out first. The subtractions below count on it.
  CHECK_LE(source_start, source_end);
  CHECK_LE(target_start, target_end);
  const size_t to_cmp = std::min(std::min(source_end - source_start, target_end - target_start),
                                 source.length() - source_start);
  const int val =
      to_cmp > 0 ? memcmp(source.data() + source_start, target.data() + target_start, to_cmp) : 0;
  args.GetReturnValue().Set(
      NormalizeCompare(val, source_end - source_start, target_end - target_start));
}

// Repeats the first `pattern` bytes of [start, start + n) over the whole range by doubling.
void RepeatPattern(char* start, size_t pattern, size_t n) {
  // Needs 0 < pattern < n, which Fill ensures with its two early returns: a zero pattern would
  // loop without end. For pattern 3 and n 10, the loop copies 3 bytes to make 6, stops because 6
  // is not below 4, and the last copy adds 4. The pieces copied never overlap, so memcpy is
  // enough.
  size_t in_there = pattern;
  char* ptr = start + pattern;
  while (in_there < n - in_there) {
    memcpy(ptr, start, in_there);
    ptr += in_there;
    in_there *= 2;
  }
  if (in_there < n) memcpy(ptr, start, n - in_there);
}

// Fills [args[2], args[3]) of a buffer with a buffer, a string or a number. The result is a code
// for the script to act on: -2 for a bad range, -1 for a pattern without bytes, and unset on
// success.
void Fill(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  Isolate* isolate = env->isolate();
  Local<Context> ctx = env->context();
  BufferArg buffer(env, args[0]);
  if (!buffer.ok()) return;
  uint32_t start;
  uint32_t end;
  if (!args[2]->Uint32Value(ctx).To(&start)) return;
  if (!args[3]->Uint32Value(ctx).To(&end)) return;
  if (end < start || end > buffer.length()) return args.GetReturnValue().Set(-2);
  const size_t fill_length = end - start;
  char* const dst = buffer.data() + start;
  size_t str_length;

  // The buffer and string branches place at most one copy of the pattern at dst and set
  // str_length; the code after them repeats it. The number branch completes the fill by itself and
  // returns.
  if (HasInstance(args[1])) {
    BufferArg fill(env, args[1]);
    str_length = fill.length();
    // The pattern may be a view of the very bytes being filled.
    memmove(dst, fill.data(), std::min(str_length, fill_length));
  } else if (!args[1]->IsString()) {
    uint32_t val;
    if (!args[1]->Uint32Value(ctx).To(&val)) return;
    // Keeps the low byte, as storing into a byte array does: 257 fills with 1, and -1 with 255.
    const int value = val & 255;
    if (fill_length > 0) memset(dst, value, fill_length);
    return;
  } else {
    Local<String> str = args[1].As<String>();
    const enum encoding enc = ParseEncoding(isolate, args[4], UTF8);
    if (enc == UTF8) {
      // This is the full encoded length, even when only part of it fits. A value at or above
      // fill_length tells the code below that nothing is left to repeat.
      str_length = str->Utf8Length(isolate);
      Utf8Value text(isolate, str);
      memcpy(dst, *text, std::min(str_length, fill_length));
    } else if (enc == UCS2) {
      str_length = str->Length() * sizeof(uint16_t);
      TwoByteValue text(isolate, str);
      memcpy(dst, *text, std::min(str_length, fill_length));
    } else {
      // Here str_length is what was really stored, so a hex string whose first pair is not a hex
      // pair gives 0 and ends in -1.
      str_length = StringBytes::Write(isolate, dst, fill_length, str, enc);
    }
  }

  // The order matters for an empty range: it returns as a success even when the pattern is empty
  // too. Past this line the range has at least one byte and the pattern is shorter than it.
  if (str_length >= fill_length) return;
  if (str_length == 0) return args.GetReturnValue().Set(-1);
  RepeatPattern(dst, str_length, fill_length);
}

// The start of a search from `offset_i64` in `length` bytes for a needle of `needle_length`;
// -1 when nothing can match.
int64_t IndexOfOffset(size_t length, int64_t offset_i64, int64_t needle_length, bool is_forward) {
  const int64_t length_i64 = static_cast<int64_t>(length);
  // In 10 bytes, offset -3 starts at 7. Offset -20 lies before the start: forward gives 0, and
  // backward gives -1 because nothing precedes it.
  if (offset_i64 < 0) {
    if (offset_i64 + length_i64 >= 0) return length_i64 + offset_i64;  // From the end.
    if (is_forward || needle_length == 0) return 0;  // Before the start: search it all.
    return -1;
  }
  if (offset_i64 + needle_length <= length_i64) return offset_i64;
  if (needle_length == 0) return length_i64;  // An empty needle matches at the end.
  // The needle does not fit at this offset. Forward has no later place to look, but backward can
  // still match earlier, so it starts from the last byte: in 10 bytes, offset 9 with a 4-byte
  // needle gives -1 forward and 9 backward.
  return is_forward ? -1 : length_i64 - 1;
}

// Reads a search's common arguments; false when the search cannot match (result -1 set).
struct SearchRange {
  int64_t start;
  size_t haystack_length;
};

bool PrepareSearch(const FunctionCallbackInfo<Value>& args, size_t haystack_length,
                   size_t needle_length, int64_t offset_i64, bool is_forward, SearchRange* range) {
  const int64_t opt_offset =
      IndexOfOffset(haystack_length, offset_i64, static_cast<int64_t>(needle_length), is_forward);
  // For an empty needle the starting offset is itself the answer, so false here means that the
  // result is already set, not that it is -1.
  if (needle_length == 0) {
    args.GetReturnValue().Set(static_cast<double>(opt_offset));
    return false;
  }
  // Set ahead of the tests so that each early return below, and a caller that gives up later,
  // leaves "not found" behind. A completed search overwrites it.
  args.GetReturnValue().Set(-1);
  if (haystack_length == 0 || opt_offset <= -1) return false;
  const size_t offset = static_cast<size_t>(opt_offset);
  // Holds because IndexOfOffset returns at most length - 1 for a needle that is not empty.
  CHECK_LT(offset, haystack_length);
  if (haystack_length < needle_length) return false;
  // A negative offset can leave too little room: -2 in 10 bytes starts at 8, and a 4-byte needle
  // would end at 12. A backward search is let through, since it may match before that point.
  if (is_forward && needle_length + offset > haystack_length) return false;
  range->start = opt_offset;
  range->haystack_length = haystack_length;
  return true;
}

// Searches UTF-16 units; copies a haystack at an odd address so units are read aligned.
// Returns the byte index, -1 for no match, or -2 when a copy could not be allocated.
int64_t SearchUcs2(const char* haystack, size_t haystack_bytes, const uint16_t* needle,
                   size_t needle_units, size_t start, bool is_forward) {
  const size_t units = haystack_bytes / 2;
  MallocedBuffer<uint16_t> copy;
  const uint16_t* subject = reinterpret_cast<const uint16_t*>(haystack);
  if (reinterpret_cast<uintptr_t>(haystack) % sizeof(uint16_t) != 0) {
    uint16_t* block = UncheckedMalloc<uint16_t>(units);
    if (block == nullptr) return -2;
    memcpy(block, haystack, units * 2);
    // From here `copy` owns the block and frees it on return, while `subject` goes on pointing
    // into it.
    copy = MallocedBuffer<uint16_t>(block, units);
    subject = block;
  }
  // Offsets change from bytes to units and back: start byte 5 becomes unit 2, and a match at unit
  // 3 is returned as byte 6. SearchString signals no match with the haystack's length.
  const size_t pos = SearchString(subject, units, needle, needle_units, start / 2, is_forward);
  return pos == units ? -1 : static_cast<int64_t>(pos * 2);
}

void ThrowAllocationFailed(Environment* env) {
  env->isolate()->ThrowException(
      ERR_MEMORY_ALLOCATION_FAILED(env->isolate(), "Failed to allocate memory"));
}

void IndexOfString(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  Isolate* isolate = env->isolate();
  CHECK(args[1]->IsString());
  CHECK(args[2]->IsNumber());
  CHECK(args[4]->IsBoolean());
  const enum encoding enc = ParseEncoding(isolate, args[3], UTF8);
  BufferArg buffer(env, args[0]);
  if (!buffer.ok()) return;
  Local<String> needle = args[1].As<String>();
  const int64_t offset_i64 = args[2].As<Integer>()->Value();
  const bool is_forward = args[4]->IsTrue();

  size_t needle_length;
  if (!StringBytes::Size(isolate, needle, enc).To(&needle_length)) return;
  // A trailing odd byte cannot be part of a UTF-16 unit, so 7 bytes are searched as 6.
  const size_t haystack_length =
      enc == UCS2 ? buffer.length() & ~static_cast<size_t>(1) : buffer.length();
  SearchRange range;
  if (!PrepareSearch(args, haystack_length, needle_length, offset_i64, is_forward, &range)) {
    return;
  }
  const char* haystack = buffer.data();
  const size_t offset = static_cast<size_t>(range.start);
  // An encoding without a branch below keeps this -1.
  int64_t result = -1;

  if (enc == UCS2) {
    TwoByteValue decoded(isolate, needle);
    if (haystack_length < 2 || decoded.length() == 0) return args.GetReturnValue().Set(-1);
    result = SearchUcs2(haystack, haystack_length, *decoded, decoded.length(), offset, is_forward);
  } else if (enc == UTF8) {
    Utf8Value decoded(isolate, needle);
    // Returns with the -1 that PrepareSearch has already set.
    if (*decoded == nullptr) return;
    const size_t pos = SearchString(reinterpret_cast<const uint8_t*>(haystack), haystack_length,
                                    reinterpret_cast<const uint8_t*>(*decoded), decoded.length(),
                                    offset, is_forward);
    result = pos == haystack_length ? -1 : static_cast<int64_t>(pos);
  } else if (enc == LATIN1) {
    uint8_t* decoded = UncheckedMalloc<uint8_t>(needle_length);
    if (decoded == nullptr) return ThrowAllocationFailed(env);
    // Frees the decoded needle on return; the search below still reads it through `decoded`.
    MallocedBuffer<uint8_t> owner(decoded, needle_length);
    needle->WriteOneByte(isolate, decoded, 0, static_cast<int>(needle_length),
                         String::NO_NULL_TERMINATION);
    const size_t pos = SearchString(reinterpret_cast<const uint8_t*>(haystack), haystack_length,
                                    decoded, needle_length, offset, is_forward);
    result = pos == haystack_length ? -1 : static_cast<int64_t>(pos);
  }
  // Only SearchUcs2 gives -2, so it cannot be mistaken for a position or for "not found".
  if (result == -2) return ThrowAllocationFailed(env);
  args.GetReturnValue().Set(static_cast<double>(result));
}

void IndexOfBuffer(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  CHECK(args[1]->IsObject());
  CHECK(args[2]->IsNumber());
  CHECK(args[4]->IsBoolean());
  const enum encoding enc = ParseEncoding(env->isolate(), args[3], UTF8);
  BufferArg haystack(env, args[0]);
  if (!haystack.ok()) return;
  BufferArg needle(env, args[1]);
  if (!needle.ok()) return;
  const int64_t offset_i64 = args[2].As<Integer>()->Value();
  const bool is_forward = args[4]->IsTrue();

  SearchRange range;
  if (!PrepareSearch(args, haystack.length(), needle.length(), offset_i64, is_forward, &range)) {
    return;
  }
  const size_t offset = static_cast<size_t>(range.start);
  int64_t result = -1;
  if (enc == UCS2) {
    if (haystack.length() < 2 || needle.length() < 2) return args.GetReturnValue().Set(-1);
    const size_t units = needle.length() / 2;
    // The needle is copied because its address may be odd and SearchUcs2 reads it as 16-bit units.
    // A 5-byte needle counts as 2 units, and its last byte is ignored.
    MallocedBuffer<uint16_t> aligned(UncheckedMalloc<uint16_t>(units), units);
    if (aligned.data == nullptr) return ThrowAllocationFailed(env);
    memcpy(aligned.data, needle.data(), units * 2);
    result = SearchUcs2(haystack.data(), haystack.length() & ~static_cast<size_t>(1), aligned.data,
                        units, offset, is_forward);
    if (result == -2) return ThrowAllocationFailed(env);
  } else {
    // For the other encodings both sides are already bytes and are compared as they are.
    const size_t pos = SearchString(
        reinterpret_cast<const uint8_t*>(haystack.data()), haystack.length(),
        reinterpret_cast<const uint8_t*>(needle.data()), needle.length(), offset, is_forward);
    result = pos == haystack.length() ? -1 : static_cast<int64_t>(pos);
  }
  args.GetReturnValue().Set(static_cast<double>(result));
}

void IndexOfNumber(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  CHECK(args[1]->IsUint32());
  CHECK(args[2]->IsNumber());
  CHECK(args[3]->IsBoolean());
  BufferArg buffer(env, args[0]);
  if (!buffer.ok()) return;
  const uint32_t needle = args[1].As<v8::Uint32>()->Value();
  const int64_t offset_i64 = args[2].As<Integer>()->Value();
  const bool is_forward = args[3]->IsTrue();
  const int64_t opt_offset = IndexOfOffset(buffer.length(), offset_i64, 1, is_forward);
  // The length needs its own test: a forward search with a negative offset gets 0 from
  // IndexOfOffset even in an empty buffer.
  if (opt_offset <= -1 || buffer.length() == 0) return args.GetReturnValue().Set(-1);
  const size_t offset = static_cast<size_t>(opt_offset);
  CHECK_LT(offset, buffer.length());
  const unsigned char byte = static_cast<unsigned char>(needle & 0xFF);
  const void* ptr;
  if (is_forward) {
    ptr = memchr(buffer.data() + offset, byte, buffer.length() - offset);
  } else {
    // The count is offset + 1 so that the byte at the offset itself is included: offset 4 searches
    // bytes 0 to 4, from the last to the first.
    ptr = memrchr(buffer.data(), byte, offset + 1);
  }
  const char* ptr_char = static_cast<const char*>(ptr);
  args.GetReturnValue().Set(ptr != nullptr ? static_cast<double>(ptr_char - buffer.data()) : -1);
}

// Reverses the bytes of each kSize group in place, so Swap<4> turns 01 02 03 04 into 04 03 02 01,
// and returns the same buffer. A length that is not a multiple of kSize ends the process, so the
// script must check it first.
template <size_t kSize>
void Swap(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  BufferArg buffer(env, args[0]);
  if (!buffer.ok()) return;
  CHECK_EQ(buffer.length() % kSize, 0);
  char* data = buffer.data();
  for (size_t i = 0; i < buffer.length(); i += kSize) {
    std::reverse(data + i, data + i + kSize);
  }
  args.GetReturnValue().Set(args[0]);
}

void EncodeUtf8String(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  Isolate* isolate = env->isolate();
  CHECK_GE(args.Length(), 1);
  CHECK(args[0]->IsString());
  Local<String> str = args[0].As<String>();
  const size_t length = str->Utf8Length(isolate);
  // Asks for at least one byte, so that a null pointer can only mean a failed allocation and never
  // an empty string.
  char* data = UncheckedMalloc<char>(length > 0 ? length : 1);
  if (data == nullptr) return ThrowAllocationFailed(env);
  // The -1 sets no limit on the write, so the block must have the size Utf8Length gave. A lone
  // surrogate is written as U+FFFD, three bytes.
  str->WriteUtf8(isolate, data, -1, nullptr,
                 String::NO_NULL_TERMINATION | String::REPLACE_INVALID_UTF8);
  Local<ArrayBuffer> ab =
      ArrayBuffer::New(isolate, data, length, ArrayBufferCreationMode::kInternalized);
  args.GetReturnValue().Set(Uint8Array::New(ab, 0, length));
}

void Initialize(Local<Object> target, Local<Value> unused, Local<Context> context, void* priv) {
  Environment* env = Environment::GetCurrent(context);
  Isolate* isolate = env->isolate();

  // The functions that change their arguments or the environment (setupBufferJS, copy, fill and
  // the swaps) use SetMethod; the others are registered as free of side effects. A function that
  // starts to write to its arguments has to move to SetMethod.
  env->SetMethod(target, "setupBufferJS", SetupBufferJS);
  env->SetMethodNoSideEffect(target, "createFromString", CreateFromString);
  env->SetMethodNoSideEffect(target, "byteLengthUtf8", ByteLengthUtf8);
  env->SetMethod(target, "copy", Copy);
  env->SetMethodNoSideEffect(target, "compare", Compare);
  env->SetMethodNoSideEffect(target, "compareOffset", CompareOffset);
  env->SetMethod(target, "fill", Fill);
  env->SetMethodNoSideEffect(target, "indexOfBuffer", IndexOfBuffer);
  env->SetMethodNoSideEffect(target, "indexOfNumber", IndexOfNumber);
  env->SetMethodNoSideEffect(target, "indexOfString", IndexOfString);
  env->SetMethod(target, "swap16", Swap<2>);
  env->SetMethod(target, "swap32", Swap<4>);
  env->SetMethod(target, "swap64", Swap<8>);
  env->SetMethodNoSideEffect(target, "encodeUtf8String", EncodeUtf8String);

  target
      ->Set(context, Latin1Internalized(isolate, "kMaxLength"),
            Integer::NewFromUnsigned(isolate, static_cast<uint32_t>(kMaxLength)))
      .FromJust();
  target
      ->Set(context, Latin1Internalized(isolate, "kStringMaxLength"),
            Integer::New(isolate, String::kMaxLength))
      .FromJust();
}

}  // namespace
}  // namespace Buffer

ZELK_BUILTIN_MODULE_CONTEXT_AWARE(buffer, Buffer::Initialize)

}  // namespace zelk
