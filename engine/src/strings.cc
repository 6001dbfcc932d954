// Strings: creation from UTF-8/Latin-1/UTF-16 and external resources, and fast copies out.
#include <js/CharacterEncoding.h>
#include <js/MemoryFunctions.h>
#include <js/String.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "api_internal.h"
#include "utf8.h"
#include "zelk-engine-strings.h"

namespace v8 {
namespace internal {
namespace {

// Backs the string API with SpiderMonkey strings: it builds them from UTF-8, Latin-1, UTF-16 or
// caller-owned external resources, and copies their characters out again. Creation checks the
// length, returns the shared empty string for empty copied or adopted input, and passes the
// engine's result through Finish, which turns a failure into an empty handle. Readers first
// linearize the string, then branch on Latin-1 or two-byte storage while garbage collection is
// ruled out. External resources end differently: a finalizer only queues them under a mutex, and
// DisposeExternalStrings later empties that queue and disposes of them.
JSLinearString* Linear(JSContext* cx, JSString* str) {
  return JS_EnsureLinearString(cx, str);
}

// Pending Dispose calls: string finalizers may run off the main thread.
std::mutex g_dispose_mutex;
// Guarded by g_dispose_mutex. A resource enters once, when its string is finalized, and leaves
// when DisposeExternalStrings swaps the queue out.
std::vector<String::ExternalStringResourceBase*> g_dispose_queue;

// One instance belongs to one external string. It is heap-allocated by the creating function and
// deletes itself in finalize, so nothing may touch it after the string dies.
struct ExternalCallbacks final : JSExternalStringCallbacks {
  ExternalCallbacks(IsolateImpl* isolate, String::ExternalStringResourceBase* resource,
                    bool one_byte, char16_t* owned)
      : isolate(isolate), resource(resource), one_byte(one_byte), owned(owned) {}
  void finalize(char16_t*) const override {
    // Null for a two-byte resource, where free does nothing; the resource's own characters are not
    // freed here.
    free(owned);
    {
      std::lock_guard<std::mutex> lock(g_dispose_mutex);
      g_dispose_queue.push_back(resource);
      // Set under the same lock as the push, so a raised flag and a filled queue can't be seen out
      // of step by DisposeExternalStrings.
      g_external_dispose_pending = true;
    }
    // The isolate outlives its strings: the last ones die while it is disposed.
    isolate->safe_point_work.store(true, std::memory_order_relaxed);
    // Has to come last, since the lines above still read resource and isolate from this object.
    delete this;
  }
  size_t sizeOfBuffer(const char16_t*, mozilla::MallocSizeOf) const override { return 0; }

  IsolateImpl* isolate;
  String::ExternalStringResourceBase* resource;
  bool one_byte;
  char16_t* owned;  // widened copy of a one-byte resource
};

// Returns null for a string that is not external. The cast relies on external strings carrying
// ExternalCallbacks, as both creators below arrange; one made with another callback type would be
// misread here.
const ExternalCallbacks* ExternalOf(JSString* str) {
  const JSExternalStringCallbacks* callbacks = nullptr;
  const char16_t* chars = nullptr;
  if (!JS::IsExternalString(str, &callbacks, &chars)) return nullptr;
  return static_cast<const ExternalCallbacks*>(callbacks);
}

}  // namespace

std::atomic<bool> g_external_dispose_pending{false};

void DisposeExternalStrings() {
  std::vector<String::ExternalStringResourceBase*> queue;
  {
    std::lock_guard<std::mutex> lock(g_dispose_mutex);
    // Swapping keeps the lock short and lets Dispose run outside it. The mutex is not recursive,
    // so a Dispose that led to another finalize on this thread would deadlock if the lock were
    // still held.
    queue.swap(g_dispose_queue);
    // Cleared together with the swap: a resource queued afterwards raises the flag again and is
    // picked up by the next call.
    g_external_dispose_pending = false;
  }
  for (String::ExternalStringResourceBase* r : queue) HandleAccess::Dispose(r);
}

namespace {

// UTF-16 of UTF-8 text, bad sequences replaced. SpiderMonkey gives each byte of a character
// cut short by the end of the text its own U+FFFD; V8 gives the character one, as it does
// anywhere else, so that tail is replaced before decoding.
JS::UniqueTwoByteChars LossyUtf8ToTwoByte(JSContext* cx, const char* data, size_t length,
                                          size_t* out_length) {
  // Declared outside the branch because data may point into it until the decoding below is done.
  std::string patched;
  // For the three bytes 61 E2 82 the tail is 2: the "a" is kept, three replacement bytes are
  // appended, and the four patched bytes decode to two units, "a" and one U+FFFD.
  if (size_t tail = TruncatedUtf8Tail(data, length)) {
    patched.reserve(length - tail + 3);
    patched.assign(data, length - tail).append("\xEF\xBF\xBD");
    data = patched.data();
    length = patched.size();
  }
  JS::TwoByteCharsZ chars = JS::LossyUTF8CharsToNewTwoByteCharsZ(cx, JS::UTF8Chars(data, length),
                                                                 out_length, js::MallocArena);
  // Null when the decoder ran out of memory, so callers test the pointer before they use
  // out_length.
  return JS::UniqueTwoByteChars(chars.get());
}

}  // namespace

// Longer ASCII text is checked while it is copied into the string's own buffer; shorter
// non-ASCII text is decoded on the stack, and the engine copies it into the string (inline in
// the string itself for short ones, as Latin-1 when it fits).
constexpr size_t kCopyCheckedLength = 256;

// Makes a string through `make(units, count)` from UTF-16 decoded on the stack; null when the
// text is too long for that or not well-formed.
template <typename Make>
JSString* FromStackDecoded(const char* data, size_t length, bool* decoded, Make make) {
  // Enough for any accepted input, because UTF-8 never yields more UTF-16 units than it has bytes:
  // one to three bytes give one unit, four bytes give two.
  char16_t units[kCopyCheckedLength];
  size_t count = 0;
  *decoded = length <= kCopyCheckedLength && DecodeUtf8(data, length, units, &count);
  // Null has two meanings, told apart by *decoded: false means the text was not handled and
  // another route is needed, true means that make itself failed.
  return *decoded ? make(units, count) : nullptr;
}

// Longer well-formed text is decoded into a buffer the new string then owns; null in *units
// when the text is not well-formed (or memory ran out).
JS::UniqueTwoByteChars DecodeToOwned(JSContext* cx, const char* data, size_t length,
                                     size_t* count) {
  // One unit per input byte is the upper bound, plus one for the terminator: 300 bytes reserve 301
  // units.
  JS::UniqueTwoByteChars units(
      static_cast<char16_t*>(JS_string_malloc(cx, (length + 1) * sizeof(char16_t))));
  if (!units || !DecodeUtf8(data, length, units.get(), count)) return nullptr;
  units[*count] = 0;
  // Text of mostly three-byte characters leaves most of the buffer unused.
  if (*count < length / 2) {
    // 900 bytes of three-byte characters decode to 300 units; 300 is below 450, so the buffer
    // shrinks from 901 units to 301.
    void* smaller = JS_string_realloc(cx, units.get(), (length + 1) * sizeof(char16_t),
                                      (*count + 1) * sizeof(char16_t));
    // A failed shrink leaves the larger buffer valid and in use. After a successful one the old
    // pointer is dead, so it is released rather than freed before the new one is stored.
    if (smaller != nullptr) {
      (void)units.release();
      units.reset(static_cast<char16_t*>(smaller));
    }
  }
  return units;
}

// Tries the cheapest route first: ASCII as Latin-1, then strict decoding, then lossy decoding.
// Returns null on failure and leaves clearing any pending exception to the caller, which Finish
// does.
JSString* NewStringFromUtf8(JSContext* cx, const char* data, size_t length) {
  bool decoded = false;
  if (length >= kCopyCheckedLength) {
    JS::UniqueLatin1Chars chars(static_cast<JS::Latin1Char*>(JS_string_malloc(cx, length + 1)));
    if (!chars) return nullptr;
    // Checking and copying in one pass saves a second walk over long text. When a non-ASCII byte
    // turns up, the partial copy is thrown away and decoding starts again from data.
    if (CopyAscii(data, length, reinterpret_cast<char*>(chars.get()))) {
      chars[length] = 0;
      return JS_NewLatin1String(cx, std::move(chars), length);
    }
    // Gives the Latin-1 buffer back before the UTF-16 one, about twice its size, is allocated.
    chars.reset();
    size_t count = 0;
    // A null here is not final: the lossy decoder below gets the same text next.
    if (JS::UniqueTwoByteChars units = DecodeToOwned(cx, data, length, &count))
      return JS_NewUCString(cx, std::move(units), count);
  } else if (IsAscii(data, length)) {
    return JS_NewStringCopyN(cx, data, length);
  } else {
    JSString* str = FromStackDecoded(data, length, &decoded, [cx](const char16_t* u, size_t n) {
      return JS_NewUCStringCopyN(cx, u, n);
    });
    // Returns even a null str, because the text was well-formed and only making the string failed;
    // decoding it again would not help.
    if (decoded) return str;
  }
  size_t out_length = 0;
  JS::UniqueTwoByteChars owned = LossyUtf8ToTwoByte(cx, data, length, &out_length);
  if (!owned) return nullptr;
  return JS_NewUCString(cx, std::move(owned), out_length);
}

// Same steps as NewStringFromUtf8 but without the owned buffers, since the text is only looked up
// or copied into an atom. Non-ASCII text above 256 bytes goes straight to the lossy decoder, which
// leaves well-formed text unchanged.
JSString* AtomizeUtf8(JSContext* cx, const char* data, size_t length) {
  if (IsAscii(data, length)) return JS_AtomizeStringN(cx, data, length);
  bool decoded = false;
  JSString* str = FromStackDecoded(data, length, &decoded, [cx](const char16_t* u, size_t n) {
    return JS_AtomizeUCStringN(cx, u, n);
  });
  if (decoded) return str;
  size_t out_length = 0;
  JS::UniqueTwoByteChars owned = LossyUtf8ToTwoByte(cx, data, length, &out_length);
  if (!owned) return nullptr;
  // The atom does not take over the buffer; owned frees it on return.
  return JS_AtomizeUCStringN(cx, owned.get(), out_length);
}

// Works in two passes, one to measure and one to encode, so the result is allocated once at its
// exact size. If the string can't be linearized the result is empty.
std::string ToUtf8(JSContext* cx, JSString* str) {
  JSLinearString* linear = Linear(cx, str);
  if (linear == nullptr) return std::string();
  size_t length = JS::GetLinearStringLength(linear);
  // The character pointers below point into engine memory that a collection could move or free, so
  // no call that may collect belongs in this scope.
  JS::AutoCheckCannotGC nogc;
  std::string out;
  size_t consumed = 0;
  if (JS::LinearStringHasLatin1Chars(linear)) {
    const JS::Latin1Char* chars = JS::GetLatin1LinearStringChars(nogc, linear);
    out.resize(Utf8Length(chars, length));
    EncodeUtf8(chars, length, &out[0], out.size(), &consumed);
  } else {
    const char16_t* chars = JS::GetTwoByteLinearStringChars(nogc, linear);
    out.resize(Utf8Length(chars, length));
    EncodeUtf8(chars, length, &out[0], out.size(), &consumed);
  }
  return out;
}

}  // namespace internal

using internal::CurrentIsolate;
using internal::IsolateImpl;
using internal::StringOf;

namespace {

JSContext* Cx() {
  return CurrentIsolate()->cx;
}

// Common exit of the creating functions. It clears the engine's exception, so callers learn of a
// failure from the empty handle alone and no stale exception reaches later script.
MaybeLocal<String> Finish(IsolateImpl* isolate, JSString* str) {
  if (str == nullptr) {
    JS_ClearPendingException(isolate->cx);
    return MaybeLocal<String>();
  }
  return internal::FromJS<String>(isolate, str);
}

// Compares as size_t, before any length is narrowed to int, so lengths beyond the int range are
// still rejected.
bool TooLong(size_t length) {
  return length > static_cast<size_t>(String::kMaxLength);
}

}  // namespace

MaybeLocal<String> String::NewFromUtf8(Isolate* isolate, const char* data, NewStringType type,
                                       int length) {
  IsolateImpl* impl = internal::Impl(isolate);
  // A negative length means null-terminated input; an explicit length may span embedded zeros. The
  // limit that follows counts bytes, not characters.
  size_t n = length < 0 ? strlen(data) : static_cast<size_t>(length);
  if (TooLong(n)) return MaybeLocal<String>();
  if (n == 0) return Empty(isolate);
  internal::AnyRealmScope realm(impl);
  JSContext* cx = impl->cx;
  if (type == NewStringType::kInternalized) return Finish(impl, internal::AtomizeUtf8(cx, data, n));
  return Finish(impl, internal::NewStringFromUtf8(cx, data, n));
}

MaybeLocal<String> String::NewFromOneByte(Isolate* isolate, const uint8_t* data, NewStringType type,
                                          int length) {
  IsolateImpl* impl = internal::Impl(isolate);
  size_t n = length < 0 ? strlen(reinterpret_cast<const char*>(data)) : static_cast<size_t>(length);
  if (TooLong(n)) return MaybeLocal<String>();
  if (n == 0) return Empty(isolate);
  internal::AnyRealmScope realm(impl);
  const char* chars = reinterpret_cast<const char*>(data);
  JSString* str = type == NewStringType::kInternalized ? JS_AtomizeStringN(impl->cx, chars, n)
                                                       : JS_NewStringCopyN(impl->cx, chars, n);
  return Finish(impl, str);
}

namespace zelk_ext {

// Takes ownership of data, which must come from malloc, on each path: it is freed when empty or
// too long and otherwise handed to the engine. The caller must not use or free it after the call,
// even when the result is empty.
MaybeLocal<String> NewStringAdoptingLatin1(Isolate* isolate, char* data, size_t length) {
  IsolateImpl* impl = internal::Impl(isolate);
  if (TooLong(length) || length == 0) {
    free(data);
    return length == 0 ? String::Empty(isolate) : MaybeLocal<String>();
  }
  internal::AnyRealmScope realm(impl);
  // The engine's allocator is malloc in this build: the chars become the string's own.
  JS::UniqueLatin1Chars chars(reinterpret_cast<JS::Latin1Char*>(data));
  return Finish(impl, JS_NewLatin1String(impl->cx, std::move(chars), length));
}

// Lends the characters to read without copying. Exactly one of its two pointers is non-null, which
// tells the encoding; length counts characters, and no terminator is promised.
bool ReadStringChars(Isolate* isolate, Local<String> string,
                     size_t (*read)(const uint8_t* latin1, const uint16_t* two_byte, size_t length,
                                    void* data),
                     void* data, size_t* result) {
  IsolateImpl* impl = internal::Impl(isolate);
  internal::AnyRealmScope realm(impl);
  JSLinearString* linear = internal::Linear(impl->cx, StringOf(*string));
  if (linear == nullptr) {
    JS_ClearPendingException(impl->cx);
    return false;
  }
  // Holds while read runs, so the callback must not allocate in the engine, run script or keep the
  // pointer for later.
  JS::AutoCheckCannotGC nogc;
  const size_t length = JS::GetLinearStringLength(linear);
  if (JS::LinearStringHasLatin1Chars(linear)) {
    *result = read(JS::GetLatin1LinearStringChars(nogc, linear), nullptr, length, data);
  } else {
    const char16_t* chars = JS::GetTwoByteLinearStringChars(nogc, linear);
    *result = read(nullptr, reinterpret_cast<const uint16_t*>(chars), length, data);
  }
  return true;
}

}  // namespace zelk_ext

MaybeLocal<String> String::NewFromTwoByte(Isolate* isolate, const uint16_t* data,
                                          NewStringType type, int length) {
  IsolateImpl* impl = internal::Impl(isolate);
  size_t n = 0;
  if (length < 0) {
    while (data[n] != 0) n++;
  } else {
    n = static_cast<size_t>(length);
  }
  if (TooLong(n)) return MaybeLocal<String>();
  if (n == 0) return Empty(isolate);
  internal::AnyRealmScope realm(impl);
  const char16_t* chars = reinterpret_cast<const char16_t*>(data);
  JSString* str = type == NewStringType::kInternalized ? JS_AtomizeUCStringN(impl->cx, chars, n)
                                                       : JS_NewUCStringCopyN(impl->cx, chars, n);
  return Finish(impl, str);
}

// Wraps the isolate's permanent root slot, so it allocates nothing and the other creators can
// return it without a failure check.
Local<String> String::Empty(Isolate* isolate) {
  return internal::HandleAccess::Make<String>(
      &internal::Impl(isolate)->roots[internal::kEmptyStringRoot]);
}

Local<String> String::Concat(Local<String> left, Local<String> right) {
  IsolateImpl* impl = CurrentIsolate();
  JSString* a = StringOf(*left);
  JSString* b = StringOf(*right);
  // The sum is taken in size_t, so two strings near the limit can't overflow before the check.
  if (TooLong(JS::GetStringLength(a) + JS::GetStringLength(b))) return Local<String>();
  internal::AnyRealmScope realm(impl);
  // Concatenation may allocate and so collect; the roots keep both inputs alive and their pointers
  // current.
  JS::RootedString ra(impl->cx, a), rb(impl->cx, b);
  JSString* str = JS_ConcatStrings(impl->cx, ra, rb);
  Local<String> result;
  // ToLocal leaves result empty when Finish reports a failure, which is how the caller sees it.
  Finish(impl, str).ToLocal(&result);
  return result;
}

// The string reads the resource's memory directly, so that memory must stay put and unchanged
// until the resource is disposed of.
MaybeLocal<String> String::NewExternalTwoByte(Isolate* isolate, ExternalStringResource* resource) {
  IsolateImpl* impl = internal::Impl(isolate);
  if (TooLong(resource->length())) return MaybeLocal<String>();
  internal::AnyRealmScope realm(impl);
  auto* callbacks = new internal::ExternalCallbacks(impl, resource, false, nullptr);
  JSString* str = JS_NewExternalString(
      impl->cx, reinterpret_cast<const char16_t*>(resource->data()), resource->length(), callbacks);
  // No string exists, so finalize will never run and the callbacks are deleted here. The resource
  // is not queued and stays with the caller.
  if (str == nullptr) delete callbacks;
  return Finish(impl, str);
}

MaybeLocal<String> String::NewExternalOneByte(Isolate* isolate,
                                              ExternalOneByteStringResource* resource) {
  IsolateImpl* impl = internal::Impl(isolate);
  size_t n = resource->length();
  if (TooLong(n)) return MaybeLocal<String>();
  internal::AnyRealmScope realm(impl);
  // The engine's external strings are two-byte: keep a widened copy beside the resource.
  char16_t* wide = static_cast<char16_t*>(malloc((n + 1) * sizeof(char16_t)));
  if (wide == nullptr) return MaybeLocal<String>();
  // The engine reads only this copy. The resource is still kept, so that
  // GetExternalOneByteStringResource can return it and it can be disposed of with the string.
  internal::WidenLatin1(reinterpret_cast<const uint8_t*>(resource->data()), n, wide);
  wide[n] = 0;
  auto* callbacks = new internal::ExternalCallbacks(impl, resource, true, wide);
  JSString* str = JS_NewExternalString(impl->cx, wide, n, callbacks);
  // Undoes both allocations by hand, as finalize would have done; the resource itself is left to
  // the caller.
  if (str == nullptr) {
    free(wide);
    delete callbacks;
  }
  return Finish(impl, str);
}

bool String::IsExternal() const {
  return internal::ExternalOf(StringOf(this)) != nullptr;
}

// Reports the resource's encoding, not the engine's storage, which is two-byte for external
// strings of both kinds.
bool String::IsExternalOneByte() const {
  const internal::ExternalCallbacks* e = internal::ExternalOf(StringOf(this));
  return e != nullptr && e->one_byte;
}

String::ExternalStringResourceBase* String::GetExternalStringResourceBase(
    Encoding* encoding_out) const {
  const internal::ExternalCallbacks* e = internal::ExternalOf(StringOf(this));
  if (e == nullptr) {
    *encoding_out = UNKNOWN_ENCODING;
    return nullptr;
  }
  *encoding_out = e->one_byte ? ONE_BYTE_ENCODING : TWO_BYTE_ENCODING;
  return e->resource;
}

String::ExternalStringResource* String::GetExternalStringResource() const {
  const internal::ExternalCallbacks* e = internal::ExternalOf(StringOf(this));
  // The flag is what makes the downcast valid: a one-byte resource is a different class and must
  // not pass.
  if (e == nullptr || e->one_byte) return nullptr;
  return static_cast<ExternalStringResource*>(e->resource);
}

const String::ExternalOneByteStringResource* String::GetExternalOneByteStringResource() const {
  const internal::ExternalCallbacks* e = internal::ExternalOf(StringOf(this));
  if (e == nullptr || !e->one_byte) return nullptr;
  return static_cast<ExternalOneByteStringResource*>(e->resource);
}

int String::Length() const {
  return static_cast<int>(JS::GetStringLength(StringOf(this)));
}

// Tells how the string is stored, not what it contains: a string over a one-byte resource answers
// false, while ContainsOnlyOneByte scans its characters and answers true.
bool String::IsOneByte() const {
  return JS::StringHasLatin1Chars(StringOf(this));
}

bool String::ContainsOnlyOneByte() const {
  JSString* str = StringOf(this);
  if (JS::StringHasLatin1Chars(str)) return true;
  JSLinearString* linear = internal::Linear(Cx(), str);
  if (linear == nullptr) return false;
  size_t length = JS::GetLinearStringLength(linear);
  JS::AutoCheckCannotGC nogc;
  const char16_t* chars = JS::GetTwoByteLinearStringChars(nogc, linear);
  // U+00E9 passes, U+20AC ends the scan with false. Latin-1 storage was answered above without a
  // scan.
  for (size_t i = 0; i < length; i++)
    if (chars[i] > 0xFF) return false;
  return true;
}

int String::Utf8Length() const {
  JSLinearString* linear = internal::Linear(Cx(), StringOf(this));
  if (linear == nullptr) return 0;
  size_t length = JS::GetLinearStringLength(linear);
  JS::AutoCheckCannotGC nogc;
  if (JS::LinearStringHasLatin1Chars(linear))
    return static_cast<int>(
        internal::Utf8Length(JS::GetLatin1LinearStringChars(nogc, linear), length));
  return static_cast<int>(
      internal::Utf8Length(JS::GetTwoByteLinearStringChars(nogc, linear), length));
}

// Returns the bytes written including the terminator, if there was room for one; nchars_ref
// receives the string's characters consumed, without it.
int String::WriteUtf8(char* buffer, int capacity, int* nchars_ref, int options) const {
  JSLinearString* linear = internal::Linear(Cx(), StringOf(this));
  size_t length = linear == nullptr ? 0 : JS::GetLinearStringLength(linear);
  // Without a capacity the caller promises room for everything (as V8 assumes).
  size_t cap = capacity < 0 ? (length * 3 + 1) : static_cast<size_t>(capacity);
  size_t written_bytes = 0, chars_written = 0;
  if (linear != nullptr) {
    JS::AutoCheckCannotGC nogc;
    if (JS::LinearStringHasLatin1Chars(linear))
      written_bytes = internal::EncodeUtf8(JS::GetLatin1LinearStringChars(nogc, linear), length,
                                           buffer, cap, &chars_written);
    else
      written_bytes = internal::EncodeUtf8(JS::GetTwoByteLinearStringChars(nogc, linear), length,
                                           buffer, cap, &chars_written);
  }
  char* out = buffer + written_bytes;
  char* const end = buffer + cap;
  if (nchars_ref != nullptr) *nchars_ref = static_cast<int>(chars_written);
  int written = static_cast<int>(out - buffer);
  // "abc" with capacity 4 gets a terminator and returns 4; with capacity 3 it fills the buffer and
  // returns 3 unterminated.
  if (!(options & NO_NULL_TERMINATION) && out < end) {
    *out = '\0';
    written++;
  }
  return written;
}

namespace {

// Shared by Write and WriteOneByte: copies [start, start + length) through `store`.
template <typename Store>
int CopyOut(JSString* str, int start, int length, int options, bool* terminate, Store store) {
  JSLinearString* linear = internal::Linear(Cx(), str);
  // Leaves *terminate as the caller set it, false, so nothing at all is written to the buffer.
  if (linear == nullptr) return 0;
  int total = static_cast<int>(JS::GetLinearStringLength(linear));
  if (start < 0) start = 0;
  if (start > total) start = total;
  int end = length < 0 ? total : std::min(total, start + length);
  // With 10 characters, start 4 and length 3 give end 7 and count 3, which fills the request, so
  // no terminator follows. Length 20 gives end 10 and count 6, which leaves room for one.
  int count = end - start;
  JS::AutoCheckCannotGC nogc;
  if (JS::LinearStringHasLatin1Chars(linear))
    store(JS::GetLatin1LinearStringChars(nogc, linear) + start, count);
  else
    store(JS::GetTwoByteLinearStringChars(nogc, linear) + start, count);
  *terminate = !(options & String::NO_NULL_TERMINATION) && (length < 0 || count < length);
  return count;
}

}  // namespace

// Returns the characters copied without the terminator, unlike WriteUtf8.
int String::Write(uint16_t* buffer, int start, int length, int options) const {
  bool terminate = false;
  // The buffer may be unaligned: go through bytes.
  char* out = reinterpret_cast<char*>(buffer);
  int count =
      CopyOut(StringOf(this), start, length, options, &terminate, [out](const auto* chars, int n) {
        using Char = std::remove_cv_t<std::remove_pointer_t<decltype(chars)>>;
        // An ordinary if, so both branches must compile for both character types even though only
        // one can run for each.
        if (sizeof(Char) == 2) {
          memcpy(out, chars, static_cast<size_t>(n) * 2);
        } else {
          for (int i = 0; i < n; i++) {
            uint16_t c = chars[i];
            memcpy(out + 2 * i, &c, 2);
          }
        }
      });
  if (terminate) memset(out + 2 * count, 0, 2);
  return count;
}

int String::WriteOneByte(uint8_t* buffer, int start, int length, int options) const {
  bool terminate = false;
  int count = CopyOut(StringOf(this), start, length, options, &terminate,
                      [buffer](const auto* chars, int n) {
                        using Char = std::remove_cv_t<std::remove_pointer_t<decltype(chars)>>;
                        if (sizeof(Char) == 1) {
                          memcpy(buffer, chars, static_cast<size_t>(n));
                        } else {
                          // Keeps the low eight bits only: U+20AC is written as AC. Use
                          // ContainsOnlyOneByte first where that matters.
                          for (int i = 0; i < n; i++) buffer[i] = static_cast<uint8_t>(chars[i]);
                        }
                      });
  if (terminate) buffer[count] = 0;
  return count;
}

bool String::StringEquals(Local<String> other) {
  IsolateImpl* impl = CurrentIsolate();
  JSString* a = StringOf(this);
  JSString* b = StringOf(*other);
  if (a == b) return true;
  internal::AnyRealmScope realm(impl);
  int32_t result = 0;
  // A comparison that fails counts as unequal, and its exception is cleared because a bool can't
  // report it.
  if (!JS_CompareStrings(impl->cx, a, b, &result)) {
    JS_ClearPendingException(impl->cx);
    return false;
  }
  return result == 0;
}

// Hashes the text of a string or the description of a symbol, so equal strings agree however they
// are stored. Different symbols with one description share a hash, so a match still needs an
// identity check.
int Name::GetIdentityHash() {
  JS::Value v = internal::ToJS(this);
  uint32_t hash = 2166136261u;
  JSString* str = v.isString() ? v.toString() : nullptr;
  if (v.isSymbol()) str = JS::GetSymbolDescription(JS::RootedSymbol(Cx(), v.toSymbol()));
  if (str != nullptr) {
    JSLinearString* linear = internal::Linear(Cx(), str);
    if (linear != nullptr) {
      size_t length = JS::GetLinearStringLength(linear);
      for (size_t i = 0; i < length; i++)
        hash = (hash ^ JS::GetLinearStringCharAt(linear, i)) * 16777619u;
    }
  }
  // Moves a symbol away from the string that has the same text as its description.
  if (v.isSymbol()) hash ^= 0x5bd1e995u;
  hash &= 0x3fffffff;
  // The mask leaves 30 bits and zero becomes 1, so the result is always positive and never zero.
  return hash == 0 ? 1 : static_cast<int>(hash);
}

// ----- Copies of any value as a C string -----

namespace {

// Strings pass through untouched. Other values go through ToString, which may run script and may
// throw, as it does for a symbol; null then means failure, already passed to HandleApiFailure.
JSString* ConvertToString(IsolateImpl* impl, Local<v8::Value> obj) {
  if (obj.IsEmpty()) return nullptr;
  JS::Value v = internal::ToJS(obj);
  if (v.isString()) return v.toString();
  internal::AnyRealmScope realm(impl);
  JSString* str = JS::ToString(impl->cx, internal::HandleOf(obj));
  if (str == nullptr) internal::HandleApiFailure(impl);
  return str;
}

}  // namespace

// On failure str_ stays null and length_ 0, so callers must check for null before they use the
// text.
String::Utf8Value::Utf8Value(Isolate* isolate, Local<v8::Value> obj) : str_(nullptr), length_(0) {
  IsolateImpl* impl = internal::Impl(isolate);
  HandleScope scope(isolate);
  JSString* s = ConvertToString(impl, obj);
  if (s == nullptr) return;
  // The handle keeps the string alive while the two calls below linearize it and read it.
  Local<String> str = internal::FromJS<String>(impl, s);
  int length = str->Utf8Length();
  str_ = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
  // The extra byte makes room for the terminator, which WriteUtf8 counts and the subtraction
  // removes. For U+00E9 the length is 2, three bytes are written and length_ ends as 2.
  length_ = str->WriteUtf8(str_, length + 1, nullptr, 0) - 1;
}

String::Utf8Value::Utf8Value(Local<v8::Value> obj)
    : Utf8Value(internal::ToApi(CurrentIsolate()), obj) {}

String::Utf8Value::~Utf8Value() {
  free(str_);
}

String::Value::Value(Isolate* isolate, Local<v8::Value> obj) : str_(nullptr), length_(0) {
  IsolateImpl* impl = internal::Impl(isolate);
  HandleScope scope(isolate);
  JSString* s = ConvertToString(impl, obj);
  if (s == nullptr) return;
  Local<String> str = internal::FromJS<String>(impl, s);
  length_ = str->Length();
  str_ = static_cast<uint16_t*>(malloc((static_cast<size_t>(length_) + 1) * sizeof(uint16_t)));
  // Asking for one more than the length makes CopyOut add the terminator: for "hi" the request is
  // 3, the count 2, and 2 < 3.
  str->Write(str_, 0, length_ + 1, 0);
}

String::Value::Value(Local<v8::Value> obj) : Value(internal::ToApi(CurrentIsolate()), obj) {}

String::Value::~Value() {
  free(str_);
}

}  // namespace v8
