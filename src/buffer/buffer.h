// Buffers as native code sees them: any ArrayBufferView is one; Buffers made here are
// Uint8Arrays with the script Buffer prototype. Addons use this header with zelk.h; the
// executable exports these functions.
#ifndef SRC_BUFFER_BUFFER_H_
#define SRC_BUFFER_BUFFER_H_

#include <cstddef>

#include "v8.h"
#include "zelk.h"

namespace zelk {

class Environment;

namespace Buffer {

static constexpr size_t kMaxLength = v8::TypedArray::kMaxLength;

typedef void (*FreeCallback)(char* data, void* hint);

bool HasInstance(v8::Local<v8::Value> val);
bool HasInstance(v8::Local<v8::Object> val);
char* Data(v8::Local<v8::Value> val);
char* Data(v8::Local<v8::Object> val);
size_t Length(v8::Local<v8::Value> val);
size_t Length(v8::Local<v8::Object> val);

// A new Buffer of `length` bytes (zero-filled only with --zero-fill-buffers).
v8::MaybeLocal<v8::Object> New(Environment* env, size_t length);
v8::MaybeLocal<v8::Object> New(v8::Isolate* isolate, size_t length);
// Takes ownership of malloc'ed `data`.
v8::MaybeLocal<v8::Object> New(Environment* env, char* data, size_t length);
v8::MaybeLocal<v8::Object> New(v8::Isolate* isolate, char* data, size_t length);
// Over memory that stays the caller's; `callback(data, hint)` runs once after collection.
v8::MaybeLocal<v8::Object> New(Environment* env, char* data, size_t length, FreeCallback callback,
                               void* hint);
v8::MaybeLocal<v8::Object> New(v8::Isolate* isolate, char* data, size_t length,
                               FreeCallback callback, void* hint);
v8::MaybeLocal<v8::Object> Copy(Environment* env, const char* data, size_t length);
v8::MaybeLocal<v8::Object> Copy(v8::Isolate* isolate, const char* data, size_t length);
// A copy like Copy's whose memory the engine frees at the first minor collection that finds it
// unreachable, as it does for buffers script makes: a chunk that script drops at once then
// costs no full collection, and its memory is soon used again while still in the caches.
v8::MaybeLocal<v8::Object> CopyShortLived(Environment* env, const char* data, size_t length);
// An empty Buffer of the same kind for native code to fill, over `length` bytes longer than
// MaxInlineViewBytes; empty when the buffer module has not set up its maker yet.
v8::MaybeLocal<v8::Uint8Array> NewShortLivedToFill(Environment* env, size_t length);
// The string encoded in `enc`.
v8::MaybeLocal<v8::Object> New(v8::Isolate* isolate, v8::Local<v8::String> string,
                               enum encoding enc = UTF8);

}  // namespace Buffer
}  // namespace zelk

#endif  // SRC_BUFFER_BUFFER_H_
