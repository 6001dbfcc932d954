// The request side of the fs binding: request wrappers, completion routines and the stat
// record.
#include "fs/fs_req.h"

#include <cstring>

#include "core/async_wrap-inl.h"
#include "core/callback_scope.h"
#include "core/env-inl.h"
#include "core/req_wrap-inl.h"
#include "errors/errors.h"
#include "fs/file_handle.h"

namespace zelk {
namespace fs {

using v8::Array;
using v8::ArrayBuffer;
using v8::BigUint64Array;
using v8::Context;
using v8::EscapableHandleScope;
using v8::Float64Array;
using v8::FunctionCallbackInfo;
using v8::HandleScope;
using v8::Integer;
using v8::Isolate;
using v8::Local;
using v8::MaybeLocal;
using v8::Null;
using v8::Object;
using v8::Promise;
using v8::String;
using v8::Uint8Array;
using v8::Undefined;
using v8::Value;

// The encoder hands back its error as a value; it is thrown here so that callers see one kind of
// failure, an empty result with an exception pending. ResolveText and AfterScanDirCommon catch it
// with a TryCatch to pass it on to the request.
MaybeLocal<Value> EncodeResult(Environment* env, const char* data, size_t length,
                               enum encoding encoding) {
  Local<Value> error;
  MaybeLocal<Value> result = StringBytes::Encode(env->isolate(), data, length, encoding, &error);
  if (result.IsEmpty() && !error.IsEmpty()) env->isolate()->ThrowException(error);
  return result;
}

namespace {
// Milliseconds from seconds and nanoseconds, both read as unsigned 64-bit.
double TimeMs(const uv_timespec_t& t) {
  // For example, 2 s and 500000 ns give 2 * 1000 + 500000 / 1000000 = 2000.5 ms.
  return static_cast<double>(static_cast<uint64_t>(t.tv_sec)) * 1000 +
         static_cast<double>(static_cast<uint64_t>(t.tv_nsec)) / 1000000;
}

template <typename NativeT>
NativeT StatTime(const uv_timespec_t& t) {
  // The integer form drops the fraction: 2000.5 ms becomes 2000 in a BigUint64Array and stays
  // 2000.5 in a Float64Array.
  return static_cast<NativeT>(TimeMs(t));
}
}  // namespace

// The position of a field is its meaning to script, so the order below must not change on its own.
// Values are written into the given array in place, and that same array is returned, so a later
// fill at the same offset replaces them. An offset of 14 places a second record at indexes 14 to
// 27, right after the first.
template <typename NativeT, typename V8T>
Local<V8T> FillStatsArray(AliasedBuffer<NativeT, V8T>* array, const uv_stat_t* s, size_t offset) {
  const NativeT fields[kFsStatsFieldsLength] = {
      static_cast<NativeT>(s->st_dev),     static_cast<NativeT>(s->st_mode),
      static_cast<NativeT>(s->st_nlink),   static_cast<NativeT>(s->st_uid),
      static_cast<NativeT>(s->st_gid),     static_cast<NativeT>(s->st_rdev),
      static_cast<NativeT>(s->st_blksize), static_cast<NativeT>(s->st_ino),
      static_cast<NativeT>(s->st_size),    static_cast<NativeT>(s->st_blocks),
      StatTime<NativeT>(s->st_atim),       StatTime<NativeT>(s->st_mtim),
      StatTime<NativeT>(s->st_ctim),       StatTime<NativeT>(s->st_birthtim)};
  for (size_t i = 0; i < kFsStatsFieldsLength; i++) array->SetValue(offset + i, fields[i]);
  return array->GetJSArray();
}

// The template's body is in this source file, so the two forms that other files may link against
// are instantiated here.
template Local<Float64Array> FillStatsArray(AliasedBuffer<double, Float64Array>*, const uv_stat_t*,
                                            size_t);
template Local<BigUint64Array> FillStatsArray(AliasedBuffer<uint64_t, BigUint64Array>*,
                                              const uv_stat_t*, size_t);

// The syscall name is kept as a pointer and must outlive the request, while data is copied and may
// be released after the call.
void FSReqBase::Init(const char* syscall, const char* data, size_t len, enum encoding encoding) {
  syscall_ = syscall;
  encoding_ = encoding;
  // Without data has_data_ stays false, and data() then answers null even though the buffer object
  // exists.
  if (data == nullptr) return;
  CHECK(!has_data_);
  // One byte more than the text for the terminator: 5 characters need 6 bytes. The source itself
  // need not be terminated, since len alone bounds the copy.
  buffer_.AllocateSufficientStorage(len + 1);
  buffer_.SetLengthAndZeroTerminate(len);
  memcpy(*buffer_, data, len);
  has_data_ = true;
}

// ---------------------------------------------------------------------------

void FSReqWrap::Reject(Local<Value> reject) {
  MakeCallback(v8::Local<v8::Name>(env()->oncomplete_string()), 1, &reject);
}

void FSReqWrap::Resolve(Local<Value> value) {
  Local<Value> argv[2] = {Null(env()->isolate()), value};
  // An operation without a result calls oncomplete(null); otherwise the call is oncomplete(null,
  // value).
  MakeCallback(v8::Local<v8::Name>(env()->oncomplete_string()), value->IsUndefined() ? 1 : 2, argv);
}

void FSReqWrap::ResolveStat(const uv_stat_t* stat) {
  if (use_bigint()) {
    // The array belongs to the Environment and is shared by callback requests, so its numbers hold
    // only until the next stat is written there.
    Resolve(FillStatsArray(env()->fs_stats_field_bigint_array(), stat));
  } else {
    Resolve(FillStatsArray(env()->fs_stats_field_array(), stat));
  }
}

void FSReqWrap::SetReturnValue(const FunctionCallbackInfo<Value>& args) {
  args.GetReturnValue().SetUndefined();
}

// ---------------------------------------------------------------------------

template <typename NativeT, typename V8T>
FSReqPromise<NativeT, V8T>::FSReqPromise(Environment* env, bool use_bigint)
    : FSReqBase(env,
                env->fs_promise_request_template()->NewInstance(env->context()).ToLocalChecked(),
                AsyncWrap::PROVIDER_FSREQPROMISE, use_bigint),
      stats_field_array_(env->isolate(), kFsStatsFieldsLength) {
  // The resolver is kept as a property of the request's object; Settle and SetReturnValue both
  // read it back from there.
  Local<Promise::Resolver> resolver = Promise::Resolver::New(env->context()).ToLocalChecked();
  object()->Set(env->context(), env->promise_string(), resolver).Check();
}

template <typename NativeT, typename V8T>
FSReqPromise<NativeT, V8T>::~FSReqPromise() {
  // A request torn down before its completion ran (the Environment going away) must not
  // take the process with it: its promise is rejected while script can still run.
  if (finished_ || !env()->can_call_into_js()) return;
  HandleScope handle_scope(env()->isolate());
  Context::Scope context_scope(env()->context());
  // This passes through Settle like an ordinary rejection. The syscall name is null if Init never
  // ran, hence the substitute.
  Reject(UVException(env()->isolate(), UV_ECANCELED, syscall() != nullptr ? syscall() : "fs"));
}

template <typename NativeT, typename V8T>
void FSReqPromise<NativeT, V8T>::Settle(Local<Value> value, bool resolve) {
  // Set before the early return, so the destructor does not try to settle the promise a second
  // time.
  finished_ = true;
  // While the Environment is torn down no script can observe the promise any more.
  if (!env()->can_call_into_js()) return;
  HandleScope scope(env()->isolate());
  InternalCallbackScope callback_scope(this);
  Local<Value> stored = object()->Get(env()->context(), env()->promise_string()).ToLocalChecked();
  Local<Promise::Resolver> resolver = stored.As<Promise::Resolver>();
  if (resolve) {
    resolver->Resolve(env()->context(), value).Check();
  } else {
    resolver->Reject(env()->context(), value).Check();
  }
}

template <typename NativeT, typename V8T>
void FSReqPromise<NativeT, V8T>::Reject(Local<Value> reject) {
  Settle(reject, false);
}

template <typename NativeT, typename V8T>
void FSReqPromise<NativeT, V8T>::Resolve(Local<Value> value) {
  Settle(value, true);
}

template <typename NativeT, typename V8T>
void FSReqPromise<NativeT, V8T>::ResolveStat(const uv_stat_t* stat) {
  // Each promise request fills its own array, so stats in flight together cannot overwrite one
  // another's results.
  Resolve(FillStatsArray(&stats_field_array_, stat));
}

template <typename NativeT, typename V8T>
void FSReqPromise<NativeT, V8T>::SetReturnValue(const FunctionCallbackInfo<Value>& args) {
  Local<Value> stored = object()->Get(env()->context(), env()->promise_string()).ToLocalChecked();
  // Script receives the promise, while the resolver stays with the request.
  args.GetReturnValue().Set(stored.As<Promise::Resolver>()->GetPromise());
}

template class FSReqPromise<double, Float64Array>;
template class FSReqPromise<uint64_t, BigUint64Array>;

// For an object, use_bigint is not consulted, because the existing wrapper carries its own
// setting. A promise request created here is deleted by the FSReqAfterScope of its completion.
FSReqBase* GetReqWrap(Environment* env, Local<Value> value, bool use_bigint) {
  if (value->IsObject()) {
    Local<Object> object = value.As<Object>();
    CHECK_GE(object->InternalFieldCount(), 1);
    return BaseObject::FromJSObject<FSReqBase>(object);
  }
  if (value->StrictEquals(env->fs_use_promises_symbol())) {
    // The element type and the flag must agree: the flag is what use_bigint() reports, while the
    // type decides which array ResolveStat fills.
    if (use_bigint) return new FSReqPromise<uint64_t, BigUint64Array>(env, true);
    return new FSReqPromise<double, Float64Array>(env, false);
  }
  return nullptr;
}

// ---------------------------------------------------------------------------

FSReqAfterScope::FSReqAfterScope(FSReqBase* wrap, uv_fs_t* req)
    : wrap_(wrap),
      req_(req),
      handle_scope_(wrap->env()->isolate()),
      context_scope_(wrap->env()->context()) {
  // The scope cleans up and deletes through the wrapper, so the finished request must be the
  // wrapper's own.
  CHECK_EQ(wrap_->req(), req);
}

FSReqAfterScope::~FSReqAfterScope() {
  // Cleanup comes first because the request is reached through the wrapper. It also frees the path
  // and result memory, so completions must have finished reading them. The handle and context
  // scopes are members and close only after this body, so the wrapper's destructor still runs
  // inside them.
  uv_fs_req_cleanup(wrap_->req());
  delete wrap_;
}

void FSReqAfterScope::Reject(uv_fs_t* req) {
  // The negative result is the libuv code, for example UV_ENOENT. data() adds the destination of a
  // two-path operation and is null for the others.
  wrap_->Reject(UVException(wrap_->env()->isolate(), static_cast<int>(req->result),
                            wrap_->syscall(), nullptr, req->path, wrap_->data()));
}

namespace {
// Opens the after-scope; on a failed request rejects and answers false.
#define AFTER_SCOPE_OR_RETURN(req)                \
  FSReqBase* req_wrap = FSReqBase::from_req(req); \
  FSReqAfterScope after(req_wrap, req);           \
  if ((req)->result < 0) {                        \
    after.Reject(req);                            \
    return;                                       \
  }                                               \
  Environment* env = req_wrap->env();             \
  static_cast<void>(env)

// Encoding can fail although the file operation succeeded; the exception then becomes the
// request's rejection instead of escaping into the event loop.
void ResolveText(FSReqBase* req_wrap, const char* text) {
  Environment* env = req_wrap->env();
  v8::TryCatch try_catch(env->isolate());
  Local<Value> value;
  if (!EncodeResult(env, text, strlen(text), req_wrap->encoding()).ToLocal(&value)) {
    Local<Value> error = try_catch.Exception();
    // Cleared before Reject, which runs script or settles a promise and should not start with a
    // caught exception still held.
    try_catch.Reset();
    req_wrap->Reject(error);
    return;
  }
  req_wrap->Resolve(value);
}
}  // namespace

void AfterNoArgs(uv_fs_t* req) {
  AFTER_SCOPE_OR_RETURN(req);
  req_wrap->Resolve(Undefined(env->isolate()));
}

void AfterStat(uv_fs_t* req) {
  AFTER_SCOPE_OR_RETURN(req);
  // statbuf is part of the request, so it has to be copied into the array before the after-scope
  // ends.
  req_wrap->ResolveStat(&req->statbuf);
}

void AfterInteger(uv_fs_t* req) {
  AFTER_SCOPE_OR_RETURN(req);
  // Never negative here, since the macro has already rejected such results.
  req_wrap->Resolve(Integer::New(env->isolate(), static_cast<int32_t>(req->result)));
}

void AfterOpenFileHandle(uv_fs_t* req) {
  AFTER_SCOPE_OR_RETURN(req);
  // The result of a successful open is the descriptor; script gets the FileHandle object wrapping
  // it, not the number.
  FileHandle* handle = FileHandle::New(env, static_cast<int>(req->result));
  if (handle != nullptr) req_wrap->Resolve(handle->object());
}

void AfterStringPath(uv_fs_t* req) {
  AFTER_SCOPE_OR_RETURN(req);
  ResolveText(req_wrap, req->path);
}

void AfterStringPtr(uv_fs_t* req) {
  AFTER_SCOPE_OR_RETURN(req);
  // libuv owns this text and frees it in the cleanup, so it is encoded while the after-scope is
  // still open.
  ResolveText(req_wrap, static_cast<const char*>(req->ptr));
}

namespace {
void AfterScanDirCommon(uv_fs_t* req, bool with_types) {
  AFTER_SCOPE_OR_RETURN(req);
  v8::TryCatch try_catch(env->isolate());
  int err = 0;
  Local<Value> result;
  // Three outcomes: a value resolves, a nonzero err is a libuv failure reported with syscall and
  // path, and an empty value with err still 0 means that an exception was thrown.
  if (CollectDirEntries(env, req, req_wrap->encoding(), with_types, &err).ToLocal(&result)) {
    req_wrap->Resolve(result);
  } else if (err != 0) {
    req_wrap->Reject(UVException(env->isolate(), err, req_wrap->syscall(), nullptr, req->path));
  } else {
    Local<Value> error = try_catch.Exception();
    try_catch.Reset();
    req_wrap->Reject(error);
  }
}

// Appends `count` values with one call of the Environment's push function when it has
// one, else one by one.
bool AppendValues(Environment* env, Local<Array> array, Local<Value>* values, int count) {
  // The final flush of CollectDirEntries may have nothing left to add.
  if (count == 0) return true;
  Local<v8::Function> push = env->push_values_to_array_function();
  // The array is passed as the receiver and the values as arguments; an empty result means the
  // call threw.
  if (!push.IsEmpty()) return !push->Call(env->context(), array, count, values).IsEmpty();
  // Read once before the loop, because each Set lengthens the array. With 8 elements present, 3
  // values go to indexes 8, 9 and 10.
  const uint32_t base = array->Length();
  for (int i = 0; i < count; i++) {
    if (array->Set(env->context(), base + i, values[i]).IsNothing()) return false;
  }
  return true;
}
}  // namespace

void AfterScanDir(uv_fs_t* req) {
  AfterScanDirCommon(req, false);
}

void AfterScanDirWithTypes(uv_fs_t* req) {
  AfterScanDirCommon(req, true);
}

// Entries are gathered in batches to save calls into script: 19 entries are appended as 8, 8 and a
// final 3. Failure is told apart by err, which is written only for a libuv code and left untouched
// when an exception is pending.
MaybeLocal<Value> CollectDirEntries(Environment* env, uv_fs_t* req, enum encoding encoding,
                                    bool with_types, int* err) {
  constexpr int kBatch = 8;
  Isolate* isolate = env->isolate();
  EscapableHandleScope scope(isolate);
  Local<Array> names = Array::New(isolate, 0);
  Local<Array> types = Array::New(isolate, 0);
  Local<Value> name_batch[kBatch];
  Local<Value> type_batch[kBatch];
  int pending = 0;
  for (;;) {
    uv_dirent_t ent;
    const int r = uv_fs_scandir_next(req, &ent);
    // The normal end of the listing, not an error.
    if (r == UV_EOF) break;
    if (r != 0) {
      *err = r;
      return MaybeLocal<Value>();
    }
    if (!EncodeResult(env, ent.name, strlen(ent.name), encoding).ToLocal(&name_batch[pending]))
      return MaybeLocal<Value>();
    // Recorded for each entry but appended only when types were asked for.
    type_batch[pending] = Integer::New(isolate, ent.type);
    if (++pending == kBatch) {
      if (!AppendValues(env, names, name_batch, pending)) return MaybeLocal<Value>();
      if (with_types && !AppendValues(env, types, type_batch, pending)) return MaybeLocal<Value>();
      // Reset only after both arrays have taken the batch, which keeps the type at index i matched
      // to the name at index i.
      pending = 0;
    }
  }
  // Adds the remaining 0 to 7 entries that did not fill a batch.
  if (!AppendValues(env, names, name_batch, pending)) return MaybeLocal<Value>();
  // Handles made in this function end with its scope, so the result has to be escaped to reach the
  // caller.
  if (!with_types) return scope.Escape(names);
  if (!AppendValues(env, types, type_batch, pending)) return MaybeLocal<Value>();
  Local<Value> both[2] = {names, types};
  return scope.Escape(Array::New(isolate, both, 2));
}

}  // namespace fs
}  // namespace zelk
