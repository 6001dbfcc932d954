// The fs binding's requests: the callback and promise request wrappers, the after-scope
// that every completion opens, and the stat record shared with script.
#ifndef SRC_FS_FS_REQ_H_
#define SRC_FS_FS_REQ_H_

#include "buffer/string_bytes.h"
#include "core/aliased_buffer.h"
#include "core/req_wrap.h"
#include "core/util.h"
#include "uv.h"
#include "v8.h"

namespace zelk {

class Environment;

namespace fs {

// Numbers in one stat record.
constexpr size_t kFsStatsFieldsLength = 14;

// Text or bytes as a script value in `encoding`; empty with a pending exception on failure.
v8::MaybeLocal<v8::Value> EncodeResult(Environment* env, const char* data, size_t length,
                                       enum encoding encoding);

// Writes the 14 fields of `s` at `offset`; the array's script typed array.
template <typename NativeT, typename V8T>
v8::Local<V8T> FillStatsArray(AliasedBuffer<NativeT, V8T>* array, const uv_stat_t* s,
                              size_t offset = 0);

// An asynchronous request of either kind.
class FSReqBase : public ReqWrap<uv_fs_t> {
 public:
  FSReqBase(Environment* env, v8::Local<v8::Object> object, AsyncWrap::ProviderType type,
            bool use_bigint)
      : ReqWrap(env, object, type), use_bigint_(use_bigint) {}

  // Stores the syscall name and, for two-path operations, the destination for errors.
  void Init(const char* syscall, const char* data, size_t len, enum encoding encoding);

  virtual void Reject(v8::Local<v8::Value> reject) = 0;
  virtual void Resolve(v8::Local<v8::Value> value) = 0;
  virtual void ResolveStat(const uv_stat_t* stat) = 0;
  virtual void SetReturnValue(const v8::FunctionCallbackInfo<v8::Value>& args) = 0;

  const char* syscall() const { return syscall_; }
  const char* data() const { return has_data_ ? buffer_.out() : nullptr; }
  enum encoding encoding() const { return encoding_; }
  bool use_bigint() const { return use_bigint_; }
  // Holds the encoded text of an asynchronous string write.
  MaybeStackBuffer<char, 64>* buffer() { return &buffer_; }

  static FSReqBase* from_req(uv_fs_t* req) {
    return static_cast<FSReqBase*>(ReqWrap<uv_fs_t>::from_req(req));
  }

 protected:
  // The text kept for an error or a write, when it outgrew the object.
  void TrackBuffer(MemoryTracker* tracker) const {
    tracker->TrackFieldWithSize("buffer", buffer_.IsAllocated() ? buffer_.capacity() : 0);
  }

 private:
  const char* syscall_ = nullptr;
  enum encoding encoding_ = UTF8;
  bool has_data_ = false;
  MaybeStackBuffer<char, 64> buffer_;
  const bool use_bigint_;
};

// The callback-style request: completions call the object's `oncomplete`.
class FSReqWrap final : public FSReqBase {
 public:
  FSReqWrap(Environment* env, v8::Local<v8::Object> object, bool use_bigint)
      : FSReqBase(env, object, AsyncWrap::PROVIDER_FSREQWRAP, use_bigint) {}

  void Reject(v8::Local<v8::Value> reject) override;
  void Resolve(v8::Local<v8::Value> value) override;
  void ResolveStat(const uv_stat_t* stat) override;
  void SetReturnValue(const v8::FunctionCallbackInfo<v8::Value>& args) override;

  void MemoryInfo(MemoryTracker* tracker) const override {
    tracker->TrackOwnSize(this);
    TrackBuffer(tracker);
  }
  std::string MemoryInfoName() const override { return "FSReqWrap"; }
};

// The promise request: settles the promise stored on its object.
template <typename NativeT, typename V8T>
class FSReqPromise final : public FSReqBase {
 public:
  explicit FSReqPromise(Environment* env, bool use_bigint);
  ~FSReqPromise() override;

  void Reject(v8::Local<v8::Value> reject) override;
  void Resolve(v8::Local<v8::Value> value) override;
  void ResolveStat(const uv_stat_t* stat) override;
  void SetReturnValue(const v8::FunctionCallbackInfo<v8::Value>& args) override;

  void MemoryInfo(MemoryTracker* tracker) const override {
    tracker->TrackOwnSize(this);
    TrackBuffer(tracker);
    tracker->TrackField("stats_field_array", stats_field_array_);
  }
  std::string MemoryInfoName() const override { return "FSReqPromise"; }

 private:
  void Settle(v8::Local<v8::Value> value, bool resolve);

  bool finished_ = false;
  AliasedBuffer<NativeT, V8T> stats_field_array_;
};

// Opened first by every completion: owns the wrapper and deletes it on leaving, after
// libuv's request resources are released.
class FSReqAfterScope {
 public:
  FSReqAfterScope(FSReqBase* wrap, uv_fs_t* req);
  ~FSReqAfterScope();
  FSReqAfterScope(const FSReqAfterScope&) = delete;
  FSReqAfterScope& operator=(const FSReqAfterScope&) = delete;

  // Rejects with the libuv error of the request's result.
  void Reject(uv_fs_t* req);

 private:
  FSReqBase* wrap_;
  uv_fs_t* req_;
  v8::HandleScope handle_scope_;
  v8::Context::Scope context_scope_;
};

// The request chosen by the value in the request position: the unwrapped FSReqWrap of an
// object, a new promise request for the use-promises symbol, otherwise none (synchronous).
FSReqBase* GetReqWrap(Environment* env, v8::Local<v8::Value> value, bool use_bigint = false);

// Completion routines.
void AfterNoArgs(uv_fs_t* req);
void AfterStat(uv_fs_t* req);
void AfterInteger(uv_fs_t* req);
void AfterOpenFileHandle(uv_fs_t* req);
void AfterStringPath(uv_fs_t* req);
void AfterStringPtr(uv_fs_t* req);
void AfterScanDir(uv_fs_t* req);
void AfterScanDirWithTypes(uv_fs_t* req);

// The entries of a finished scandir request: [names] or [names, types]; empty with
// `*err` set (a libuv code) or an exception pending on failure.
v8::MaybeLocal<v8::Value> CollectDirEntries(Environment* env, uv_fs_t* req, enum encoding encoding,
                                            bool with_types, int* err);

}  // namespace fs
}  // namespace zelk

#endif  // SRC_FS_FS_REQ_H_
