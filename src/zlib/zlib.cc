// The "zlib" binding: the class Zlib, whose instances each own one zlib stream, a compressor
// or a decompressor in one of seven modes. A write runs on libuv's thread pool (or on the
// calling thread for writeSync) straight between the caller's input and output views; while
// it runs, the pool thread alone touches the stream, and every other operation on it (close,
// reset, a change of parameters) waits until the write returns.
//
// A write that fills its output is followed by the stream's owner with another one over the
// rest of the input, into a fresh block of the owner's chunk size. When the owner gives that
// size (element 2 of its write-result array), the pool thread goes on with those writes into
// blocks of its own, and each one the owner then asks for with exactly those arguments is
// answered from them (copied into the owner's block) without another trip to the pool: the
// owner sees the same results, callbacks and output, a chunk at a time, as if each had run
// there. A reset, a change of parameters or a close in between drops what was done ahead,
// which a reset makes void anyway.
#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "binding/binding.h"
#include "buffer/buffer.h"
#include "core/async_wrap-inl.h"
#include "core/env-inl.h"
#include "core/threadpool_work.h"
#include "core/util.h"

namespace zelk {
namespace {

using v8::Context;
using v8::Function;
using v8::FunctionCallbackInfo;
using v8::FunctionTemplate;
using v8::Global;
using v8::HandleScope;
using v8::Int32;
using v8::Integer;
using v8::Local;
using v8::Object;
using v8::String;
using v8::Uint32Array;
using v8::Value;

enum Mode : int32_t { NONE, DEFLATE, INFLATE, GZIP, GUNZIP, DEFLATERAW, INFLATERAW, UNZIP };

constexpr uint32_t kMinWindowBits = 8;
constexpr uint32_t kMaxWindowBits = 15;
constexpr uint8_t kGzipMagic1 = 0x1f;
constexpr uint8_t kGzipMagic2 = 0x8b;
// Output done ahead by one trip to the pool, at most.
constexpr size_t kAheadBytes = 256 << 10;

bool Compresses(Mode mode) {
  return mode == DEFLATE || mode == GZIP || mode == DEFLATERAW;
}

bool Decompresses(Mode mode) {
  return mode == INFLATE || mode == GUNZIP || mode == INFLATERAW || mode == UNZIP;
}

// offset and length lie within a view of `size` bytes.
bool IsWithinBounds(size_t offset, size_t length, size_t size) {
  return offset <= size && length <= size - offset;
}

class ZCtx : public AsyncWrap, public ThreadPoolWork {
 public:
  ZCtx(Environment* env, Local<Object> wrap, Mode mode)
      : AsyncWrap(env, wrap, AsyncWrap::PROVIDER_ZLIB), ThreadPoolWork(env), mode_(mode) {
    MakeWeak();
  }

  // Writes hold the object strongly, so none is in progress here. An object that never got
  // to init has no stream to end.
  ~ZCtx() override {
    CHECK_EQ(false, write_in_progress_ && "write in progress");
    if (init_done_) Close();
    CHECK_EQ(zlib_memory_, 0);
    CHECK_EQ(unreported_allocations_.load(), 0);
  }

  Environment* env() const { return AsyncWrap::env(); }

  void MemoryInfo(MemoryTracker* tracker) const override {
    tracker->TrackThis(this, sizeof(*this));
    if (!dictionary_.empty()) tracker->TrackFieldWithSize("dictionary", dictionary_.size());
    const size_t zlib_memory =
        static_cast<size_t>(zlib_memory_ + unreported_allocations_.load(std::memory_order_relaxed));
    if (zlib_memory != 0) tracker->TrackFieldWithSize("zlib memory", zlib_memory);
    if (ahead_blocks_) tracker->TrackFieldWithSize("ahead blocks", kAheadBytes);
  }
  std::string MemoryInfoName() const override { return "ZCtx"; }

  static void New(const FunctionCallbackInfo<Value>& args);
  static void Init(const FunctionCallbackInfo<Value>& args);
  template <bool async>
  static void Write(const FunctionCallbackInfo<Value>& args);
  static void Params(const FunctionCallbackInfo<Value>& args);
  static void Reset(const FunctionCallbackInfo<Value>& args);
  static void Close(const FunctionCallbackInfo<Value>& args);

  void DoThreadPoolWork() override;
  void AfterThreadPoolWork(int status) override;

 private:
  // Reports what zlib allocated and freed since the last report, once per binding operation,
  // on the loop thread.
  class AllocScope {
   public:
    explicit AllocScope(ZCtx* ctx) : ctx_(ctx) {}
    ~AllocScope() { ctx_->ReportMemory(); }
    AllocScope(const AllocScope&) = delete;
    void operator=(const AllocScope&) = delete;

   private:
    ZCtx* ctx_;
  };

  bool InitStream(int level, int window_bits, int mem_level, int strategy,
                  Local<Uint32Array> write_result, Local<Value> write_callback,
                  std::vector<Bytef> dictionary);
  // True when the write went to the thread pool.
  bool StartWrite(bool async, uint32_t flush, Bytef* in, uint32_t in_len, Bytef* out,
                  uint32_t out_len);
  // Each false when it failed, after reporting it.
  bool SetDictionary();
  bool SetParams(int level, int strategy);
  bool ResetStream();
  void Close();
  // What one write left: its status and the output space and input left.
  struct Result {
    int err;
    uInt avail_out;
    uInt avail_in;
    const Bytef* next_in;
  };
  Result CurrentResult() const { return {err_, strm_.avail_out, strm_.avail_in, strm_.next_in}; }
  void RunZlib();
  void WriteAhead();
  void ReleaseAheadBlocksIfIdle();
  bool AcceptAhead(uint32_t flush, Bytef* in, uint32_t in_len, Bytef* out, uint32_t out_len);
  bool CompleteWrite(const Result& result, bool live);
  bool CheckError(const Result& result);
  void Error(const char* message);
  bool RunDeferred(bool live);
  void UpdateWriteResult(const Result& result);
  void ReportMemory();
  void Ref();
  void Unref();

  static void* AllocForZlib(void* data, uInt items, uInt size);
  static void FreeForZlib(void* data, void* pointer);

  std::vector<Bytef> dictionary_;
  int err_ = Z_OK;
  int flush_ = Z_NO_FLUSH;
  bool init_done_ = false;
  int level_ = 0;
  int mem_level_ = 0;
  Mode mode_;
  int strategy_ = 0;
  z_stream strm_{};
  int window_bits_ = 0;
  bool write_in_progress_ = false;
  bool pending_close_ = false;
  // A reset or a change of parameters asked for during a write, run when it returns.
  bool pending_reset_ = false;
  bool pending_params_ = false;
  int pending_level_ = 0;
  int pending_strategy_ = 0;
  uint32_t refs_ = 0;
  uint32_t gzip_id_bytes_read_ = 0;
  // [output space left, input left] go to elements 0 and 1 of this array after each write.
  Global<Uint32Array> write_result_;
  Global<Value> write_js_callback_;
  std::atomic<int64_t> unreported_allocations_{0};
  int64_t zlib_memory_ = 0;

  // Writes done ahead (see the top of the file): `ahead_size_` is the owner's chunk size (0:
  // none are done), `ahead_` the results of the last trip to the pool (its own write first),
  // `ahead_next_` the one the owner's next write must match, `ahead_out_` where a matching
  // write wants its output. `generation_` changes with every reset, change of parameters and
  // close, which make the results void.
  uint32_t ahead_size_ = 0;
  std::unique_ptr<Bytef[]> ahead_blocks_;
  std::vector<Result> ahead_;
  size_t ahead_next_ = 0;
  Bytef* ahead_out_ = nullptr;
  uint64_t ahead_generation_ = 0;
  uint64_t generation_ = 0;
  bool replaying_ = false;
  bool ahead_wanted_ = false;
};

// ----- Script methods -----

void ZCtx::New(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  CHECK(args[0]->IsInt32());
  new ZCtx(env, args.This(), static_cast<Mode>(args[0].As<Int32>()->Value()));
}

// init(windowBits, level, memLevel, strategy, writeResult, writeCallback, dictionary)
void ZCtx::Init(const FunctionCallbackInfo<Value>& args) {
  ZCtx* ctx;
  ASSIGN_OR_RETURN_UNWRAP(&ctx, args.Holder());
  if (args.Length() == 5) {
    fprintf(stderr,
            "WARNING: You are likely using an outdated archive or package-manager package that "
            "is incompatible with this version of zelk.\n"
            "         Upgrade it to a release compatible with zelk 10 or later.\n");
  }
  CHECK(args.Length() == 7 &&
        "init(windowBits, level, memLevel, strategy, writeResult, writeCallback, dictionary)");
  Local<Context> context = ctx->env()->context();
  uint32_t window_bits, mem_level, strategy;
  int32_t level;
  if (!args[0]->Uint32Value(context).To(&window_bits) || !args[1]->Int32Value(context).To(&level) ||
      !args[2]->Uint32Value(context).To(&mem_level) || !args[3]->Uint32Value(context).To(&strategy))
    return;
  const Mode mode = ctx->mode_;
  CHECK((window_bits == 0 && (mode == INFLATE || mode == GUNZIP || mode == UNZIP)) ||
        (window_bits >= kMinWindowBits && window_bits <= kMaxWindowBits && "invalid windowBits"));
  CHECK((level >= Z_DEFAULT_COMPRESSION && level <= Z_BEST_COMPRESSION) &&
        "invalid compression level");
  CHECK((mem_level >= 1 && mem_level <= MAX_MEM_LEVEL) && "invalid memlevel");
  CHECK((strategy == Z_FILTERED || strategy == Z_HUFFMAN_ONLY || strategy == Z_RLE ||
         strategy == Z_FIXED || strategy == Z_DEFAULT_STRATEGY) &&
        "invalid strategy");
  CHECK(args[4]->IsUint32Array());
  Local<Uint32Array> write_result = args[4].As<Uint32Array>();
  CHECK_GE(write_result->Length(), 2);
  if (write_result->Length() >= 3) {
    const uint32_t* state = reinterpret_cast<const uint32_t*>(
        static_cast<char*>(write_result->Buffer()->Data()) + write_result->ByteOffset());
    if (state[2] != 0 && state[2] <= kAheadBytes / 2) ctx->ahead_size_ = state[2];
  }

  std::vector<Bytef> dictionary;
  if (Buffer::HasInstance(args[6])) {
    const Bytef* data = reinterpret_cast<const Bytef*>(Buffer::Data(args[6]));
    dictionary.assign(data, data + Buffer::Length(args[6]));
  }
  args.GetReturnValue().Set(ctx->InitStream(level, static_cast<int>(window_bits),
                                            static_cast<int>(mem_level), static_cast<int>(strategy),
                                            write_result, args[5], std::move(dictionary)));
}

// write(flush, in, in_off, in_len, out, out_off, out_len), and writeSync with the same; true
// when the write went to the thread pool (not answered from work done ahead, nor run at once).
template <bool async>
void ZCtx::Write(const FunctionCallbackInfo<Value>& args) {
  ZCtx* ctx;
  ASSIGN_OR_RETURN_UNWRAP(&ctx, args.Holder());
  Local<Context> context = ctx->env()->context();
  CHECK_EQ(args.Length(), 7);
  CHECK(ctx->init_done_ && "write before init");
  CHECK(ctx->mode_ != NONE && "already finalized");
  CHECK_EQ(false, ctx->write_in_progress_ && "write already in progress");
  CHECK_EQ(false, ctx->pending_close_ && "close is pending");
  CHECK_EQ(false, args[0]->IsUndefined() && "must provide flush value");

  // Every conversion comes before the write takes the stream, so one that throws leaves it
  // as it was.
  uint32_t flush;
  if (!args[0]->Uint32Value(context).To(&flush)) return;
  CHECK((flush == Z_NO_FLUSH || flush == Z_PARTIAL_FLUSH || flush == Z_SYNC_FLUSH ||
         flush == Z_FULL_FLUSH || flush == Z_FINISH || flush == Z_BLOCK) &&
        "Invalid flush value");

  Bytef* in = nullptr;
  uint32_t in_off = 0, in_len = 0;
  if (!args[1]->IsNull()) {
    CHECK(Buffer::HasInstance(args[1]));
    if (!args[2]->Uint32Value(context).To(&in_off) || !args[3]->Uint32Value(context).To(&in_len))
      return;
    CHECK(IsWithinBounds(in_off, in_len, Buffer::Length(args[1])));
    in = reinterpret_cast<Bytef*>(Buffer::Data(args[1]) + in_off);
  }
  CHECK(Buffer::HasInstance(args[4]));
  uint32_t out_off, out_len;
  if (!args[5]->Uint32Value(context).To(&out_off) || !args[6]->Uint32Value(context).To(&out_len))
    return;
  CHECK(IsWithinBounds(out_off, out_len, Buffer::Length(args[4])));
  Bytef* out = reinterpret_cast<Bytef*>(Buffer::Data(args[4]) + out_off);

  args.GetReturnValue().Set(ctx->StartWrite(async, flush, in, in_len, out, out_len));
}

void ZCtx::Params(const FunctionCallbackInfo<Value>& args) {
  CHECK(args.Length() == 2 && "params(level, strategy)");
  ZCtx* ctx;
  ASSIGN_OR_RETURN_UNWRAP(&ctx, args.Holder());
  Local<Context> context = ctx->env()->context();
  int32_t level, strategy;
  if (!args[0]->Int32Value(context).To(&level) || !args[1]->Int32Value(context).To(&strategy))
    return;
  if (ctx->write_in_progress_) {
    ctx->pending_params_ = true;
    ctx->pending_level_ = level;
    ctx->pending_strategy_ = strategy;
    return;
  }
  USE(ctx->SetParams(level, strategy));
}

void ZCtx::Reset(const FunctionCallbackInfo<Value>& args) {
  ZCtx* ctx;
  ASSIGN_OR_RETURN_UNWRAP(&ctx, args.Holder());
  if (ctx->write_in_progress_) {
    ctx->pending_reset_ = true;
    return;
  }
  USE(ctx->ResetStream());
}

void ZCtx::Close(const FunctionCallbackInfo<Value>& args) {
  ZCtx* ctx;
  ASSIGN_OR_RETURN_UNWRAP(&ctx, args.Holder());
  ctx->Close();
}

// ----- The stream -----

bool ZCtx::InitStream(int level, int window_bits, int mem_level, int strategy,
                      Local<Uint32Array> write_result, Local<Value> write_callback,
                      std::vector<Bytef> dictionary) {
  AllocScope alloc_scope(this);
  level_ = level;
  window_bits_ = window_bits;
  mem_level_ = mem_level;
  strategy_ = strategy;
  strm_.zalloc = AllocForZlib;
  strm_.zfree = FreeForZlib;
  strm_.opaque = static_cast<void*>(this);
  flush_ = Z_NO_FLUSH;
  err_ = Z_OK;

  // The window-bits form tells zlib the framing: +16 gzip, +32 detect, negative raw.
  if (mode_ == GZIP || mode_ == GUNZIP) window_bits_ += 16;
  if (mode_ == UNZIP) window_bits_ += 32;
  if (mode_ == DEFLATERAW || mode_ == INFLATERAW) window_bits_ = -window_bits_;

  if (Compresses(mode_)) {
    err_ = deflateInit2(&strm_, level_, Z_DEFLATED, window_bits_, mem_level_, strategy_);
  } else if (Decompresses(mode_)) {
    err_ = inflateInit2(&strm_, window_bits_);
  } else {
    UNREACHABLE();
  }

  dictionary_ = std::move(dictionary);
  write_in_progress_ = false;
  init_done_ = true;
  if (err_ != Z_OK) {
    std::vector<Bytef>().swap(dictionary_);
    mode_ = NONE;
    return false;
  }
  write_result_.Reset(env()->isolate(), write_result);
  write_js_callback_.Reset(env()->isolate(), write_callback);
  USE(SetDictionary());
  return true;
}

bool ZCtx::StartWrite(bool async, uint32_t flush, Bytef* in, uint32_t in_len, Bytef* out,
                      uint32_t out_len) {
  AllocScope alloc_scope(this);
  write_in_progress_ = true;
  Ref();
  if (async && AcceptAhead(flush, in, in_len, out, out_len)) return false;
  ahead_.clear();
  strm_.avail_in = in_len;
  strm_.next_in = in;
  strm_.avail_out = out_len;
  strm_.next_out = out;
  flush_ = static_cast<int>(flush);
  if (pending_params_) {
    pending_params_ = false;
    if (!SetParams(pending_level_, pending_strategy_)) {
      Unref();
      return false;
    }
  }

  if (async) {
    if (ahead_size_ != 0) {
      // The blocks come once a write of this stream has filled its output.
      const size_t blocks = kAheadBytes / ahead_size_;
      if (ahead_wanted_ && !ahead_blocks_) ahead_blocks_.reset(new Bytef[blocks * ahead_size_]);
      ahead_.reserve(blocks + 1);
      ahead_next_ = 0;
      ahead_generation_ = generation_;
    }
    ScheduleWork();
    return true;
  }
  env()->PrintSyncTrace();
  RunZlib();
  const Result result = CurrentResult();
  if (CheckError(result)) {
    UpdateWriteResult(result);
    write_in_progress_ = false;
  }
  Unref();
  return false;
}

// A write the owner asks for during the callback of one done ahead of it, with the arguments
// the pool thread went on with: its result is there already.
bool ZCtx::AcceptAhead(uint32_t flush, Bytef* in, uint32_t in_len, Bytef* out, uint32_t out_len) {
  if (!replaying_ || ahead_next_ >= ahead_.size() || ahead_generation_ != generation_) return false;
  const Result& previous = ahead_[ahead_next_ - 1];
  if (static_cast<int>(flush) != flush_ || out_len != ahead_size_ || in_len != previous.avail_in ||
      (in_len != 0 && in != previous.next_in))
    return false;
  ahead_out_ = out;
  return true;
}

// On a pool thread: the write, then, while each fills its output, the owner's next ones.
void ZCtx::DoThreadPoolWork() {
  RunZlib();
  if (ahead_size_ != 0) WriteAhead();
}

void ZCtx::WriteAhead() {
  const size_t blocks = kAheadBytes / ahead_size_;
  ahead_.push_back(CurrentResult());
  for (size_t i = 0; i < blocks; i++) {
    const bool continues =
        (err_ == Z_OK || err_ == Z_BUF_ERROR || err_ == Z_STREAM_END) && strm_.avail_out == 0;
    if (!continues) break;
    if (!ahead_blocks_) {
      ahead_wanted_ = true;
      break;
    }
    strm_.next_out = ahead_blocks_.get() + i * ahead_size_;
    strm_.avail_out = ahead_size_;
    RunZlib();
    ahead_.push_back(CurrentResult());
  }
}

// Runs on a pool thread for write(), on the loop thread for writeSync(): the zlib stream and
// nothing else.
void ZCtx::RunZlib() {
  if (Compresses(mode_)) {
    err_ = deflate(&strm_, flush_);
    return;
  }
  if (mode_ == UNZIP) {
    // Gzip is told by its two magic bytes, which may arrive in separate writes.
    const Bytef* next = strm_.avail_in > 0 ? strm_.next_in : nullptr;
    uInt left = strm_.avail_in;
    if (next != nullptr && gzip_id_bytes_read_ == 0) {
      if (*next == kGzipMagic1) {
        gzip_id_bytes_read_ = 1;
        next = --left > 0 ? next + 1 : nullptr;
      } else {
        mode_ = INFLATE;
        next = nullptr;
      }
    }
    if (next != nullptr) {
      CHECK(gzip_id_bytes_read_ == 1 && "invalid number of gzip magic number bytes read");
      if (*next == kGzipMagic2) {
        gzip_id_bytes_read_ = 2;
        mode_ = GUNZIP;
      } else {
        mode_ = INFLATE;
      }
    }
  }

  err_ = inflate(&strm_, flush_);
  // A stream made with a preset dictionary asks for it (raw streams got it at init).
  if (mode_ != INFLATERAW && err_ == Z_NEED_DICT && !dictionary_.empty()) {
    err_ = inflateSetDictionary(&strm_, dictionary_.data(), static_cast<uInt>(dictionary_.size()));
    if (err_ == Z_OK) {
      err_ = inflate(&strm_, flush_);
    } else if (err_ == Z_DATA_ERROR) {
      // Not this stream's dictionary: reported as "Bad dictionary", not as bad data.
      err_ = Z_NEED_DICT;
    }
  }
  // More input after a gzip member is another member, unless it is the zero filler some
  // writers pad with.
  while (strm_.avail_in > 0 && mode_ == GUNZIP && err_ == Z_STREAM_END && strm_.next_in[0] != 0) {
    err_ = inflateReset(&strm_);
    if (err_ != Z_OK) break;
    err_ = inflate(&strm_, flush_);
  }
}

void ZCtx::AfterThreadPoolWork(int status) {
  AllocScope alloc_scope(this);
  write_in_progress_ = false;
  if (status == UV_ECANCELED) {
    pending_reset_ = pending_params_ = false;
    Close();
    Unref();
    return;
  }
  CHECK_EQ(status, 0);

  Environment* env = this->env();
  HandleScope handle_scope(env->isolate());
  Context::Scope context_scope(env->context());
  if (ahead_.empty()) {
    CompleteWrite(CurrentResult(), true);
    Unref();
    ReleaseAheadBlocksIfIdle();
    return;
  }
  // This trip's own write, then those done ahead, as long as the owner asks for them.
  // A write the owner starts otherwise belongs to the pool from then on, its results too.
  replaying_ = true;
  for (ahead_next_ = 1;; ahead_next_++) {
    ahead_out_ = nullptr;
    const bool accepted = CompleteWrite(ahead_[ahead_next_ - 1], ahead_next_ == ahead_.size());
    Unref();
    if (!accepted) break;
    const Result& result = ahead_[ahead_next_];
    memcpy(ahead_out_, ahead_blocks_.get() + (ahead_next_ - 1) * ahead_size_,
           ahead_size_ - result.avail_out);
    write_in_progress_ = false;
  }
  replaying_ = false;
  ReleaseAheadBlocksIfIdle();
}

// A stream between chunks holds no blocks: a server may keep many of them open at once, and the
// next chunk that fills its output gets them again (freed large blocks are kept for reuse).
void ZCtx::ReleaseAheadBlocksIfIdle() {
  if (!write_in_progress_ && ahead_blocks_) ahead_blocks_.reset();
}

// The end of one write on the loop thread: its result to the owner, and its callback. True
// when the owner asked, in the callback, for a write done ahead. `live`: the stream is where
// this write left it (no write was done ahead of it).
bool ZCtx::CompleteWrite(const Result& result, bool live) {
  err_ = result.err;
  if (!CheckError(result) || !RunDeferred(live)) return false;
  Result done = result;
  if (live) {
    // A change of parameters just made may have added output.
    done.avail_out = strm_.avail_out;
    done.avail_in = strm_.avail_in;
  }
  UpdateWriteResult(done);
  Local<Value> callback = Local<Value>::New(env()->isolate(), write_js_callback_);
  if (callback->IsFunction()) MakeCallback(callback.As<Function>(), 0, nullptr);
  const bool accepted = ahead_out_ != nullptr;
  if (pending_close_) Close();
  return accepted && mode_ != NONE && ahead_generation_ == generation_;
}

// What was asked for while the write ran, now that the stream is the loop thread's again;
// false when it failed (and was reported). Output a parameter change flushes lands after this
// write's and counts as its output.
bool ZCtx::RunDeferred(bool live) {
  if (pending_reset_) {
    pending_reset_ = false;
    if (!ResetStream()) return false;
  }
  if (pending_params_) {
    // Writes were done ahead of this one: they are void, and the change waits for the owner's
    // next write, whose output space its output then goes to.
    if (!live) {
      generation_++;
      return true;
    }
    pending_params_ = false;
    if (!SetParams(pending_level_, pending_strategy_)) return false;
  }
  return true;
}

void ZCtx::UpdateWriteResult(const Result& result) {
  Local<Uint32Array> array = Local<Uint32Array>::New(env()->isolate(), write_result_);
  uint32_t* state = reinterpret_cast<uint32_t*>(static_cast<char*>(array->Buffer()->Data()) +
                                                array->ByteOffset());
  state[0] = result.avail_out;
  state[1] = result.avail_in;
}

// True when the write succeeded; otherwise the error has been reported.
bool ZCtx::CheckError(const Result& result) {
  switch (result.err) {
    case Z_OK:
    case Z_BUF_ERROR:
      if (result.avail_out != 0 && flush_ == Z_FINISH) {
        Error("unexpected end of file");
        return false;
      }
      return true;
    case Z_STREAM_END:
      return true;
    case Z_NEED_DICT:
      Error(dictionary_.empty() ? "Missing dictionary" : "Bad dictionary");
      return false;
    default:
      Error("Zlib error");
      return false;
  }
}

// Hands the failure to the object's onerror; there is no going on from it.
void ZCtx::Error(const char* message) {
  Environment* env = this->env();
  CHECK_EQ(env->context(), env->isolate()->GetCurrentContext());
  if (strm_.msg != nullptr) message = strm_.msg;
  // A stream closed while its last write ran has nobody left to tell.
  if (!pending_close_) {
    HandleScope scope(env->isolate());
    Local<Value> args[] = {
        Utf8Internalized(env->isolate(), message),
        Integer::New(env->isolate(), err_),
    };
    MakeCallback(env->onerror_string().As<v8::Name>(), static_cast<int>(arraysize(args)), args);
  }
  write_in_progress_ = false;
  pending_reset_ = pending_params_ = false;
  if (pending_close_) Close();
}

bool ZCtx::SetDictionary() {
  if (dictionary_.empty()) return true;
  err_ = Z_OK;
  const uInt length = static_cast<uInt>(dictionary_.size());
  if (mode_ == DEFLATE || mode_ == DEFLATERAW) {
    err_ = deflateSetDictionary(&strm_, dictionary_.data(), length);
  } else if (mode_ == INFLATERAW) {
    err_ = inflateSetDictionary(&strm_, dictionary_.data(), length);
  }
  if (err_ == Z_OK) return true;
  Error("Failed to set dictionary");
  return false;
}

bool ZCtx::SetParams(int level, int strategy) {
  AllocScope alloc_scope(this);
  generation_++;
  err_ = Z_OK;
  if (mode_ == DEFLATE || mode_ == DEFLATERAW) err_ = deflateParams(&strm_, level, strategy);
  if (err_ == Z_OK || err_ == Z_BUF_ERROR) return true;
  Error("Failed to set parameters");
  return false;
}

bool ZCtx::ResetStream() {
  generation_++;
  bool ok;
  {
    AllocScope alloc_scope(this);
    err_ = Z_OK;
    if (Compresses(mode_)) {
      err_ = deflateReset(&strm_);
    } else if (mode_ == INFLATE || mode_ == GUNZIP || mode_ == INFLATERAW) {
      err_ = inflateReset(&strm_);
    }
    ok = err_ == Z_OK;
    if (!ok) Error("Failed to reset stream");
  }
  return SetDictionary() && ok;
}

void ZCtx::Close() {
  if (write_in_progress_) {
    pending_close_ = true;
    return;
  }
  pending_close_ = false;
  generation_++;
  AllocScope alloc_scope(this);
  CHECK(init_done_ && "close before init");
  CHECK_LE(mode_, UNZIP);
  int status = Z_OK;
  if (Compresses(mode_)) {
    status = deflateEnd(&strm_);
  } else if (Decompresses(mode_)) {
    status = inflateEnd(&strm_);
  }
  // deflateEnd says Z_DATA_ERROR for a stream freed before it finished.
  CHECK(status == Z_OK || status == Z_DATA_ERROR);
  mode_ = NONE;
  std::vector<Bytef>().swap(dictionary_);
  ahead_blocks_.reset();
}

// ----- References and memory -----

void ZCtx::Ref() {
  if (++refs_ == 1) persistent().ClearWeak();
}

void ZCtx::Unref() {
  CHECK_GT(refs_, 0);
  if (--refs_ == 0) MakeWeak();
}

// Each block carries its size in front, so that the free hook can count it back; the counter
// is the only thing both threads change.
void* ZCtx::AllocForZlib(void* data, uInt items, uInt size) {
  const size_t real_size =
      MultiplyWithOverflowCheck(static_cast<size_t>(items), static_cast<size_t>(size)) +
      sizeof(size_t);
  char* memory = UncheckedRealloc<char>(nullptr, real_size);
  if (memory == nullptr) return nullptr;
  *reinterpret_cast<size_t*>(memory) = real_size;
  static_cast<ZCtx*>(data)->unreported_allocations_.fetch_add(static_cast<int64_t>(real_size),
                                                              std::memory_order_relaxed);
  return memory + sizeof(size_t);
}

void ZCtx::FreeForZlib(void* data, void* pointer) {
  if (pointer == nullptr) return;
  char* memory = static_cast<char*>(pointer) - sizeof(size_t);
  const size_t real_size = *reinterpret_cast<size_t*>(memory);
  static_cast<ZCtx*>(data)->unreported_allocations_.fetch_sub(static_cast<int64_t>(real_size),
                                                              std::memory_order_relaxed);
  free(memory);
}

void ZCtx::ReportMemory() {
  const int64_t change = unreported_allocations_.exchange(0, std::memory_order_relaxed);
  if (change == 0) return;
  CHECK_IMPLIES(change < 0, -change <= zlib_memory_);
  zlib_memory_ += change;
  env()->isolate()->AdjustAmountOfExternalAllocatedMemory(change);
}

void Initialize(Local<Object> target, Local<Value> unused, Local<Context> context, void* priv) {
  Environment* env = Environment::GetCurrent(context);
  Local<FunctionTemplate> z = env->NewFunctionTemplate(ZCtx::New);
  z->InstanceTemplate()->SetInternalFieldCount(1);
  AsyncWrap::AddWrapMethods(env, z);
  env->SetProtoMethod(z, "write", ZCtx::Write<true>);
  env->SetProtoMethod(z, "writeSync", ZCtx::Write<false>);
  env->SetProtoMethod(z, "init", ZCtx::Init);
  env->SetProtoMethod(z, "close", ZCtx::Close);
  env->SetProtoMethod(z, "params", ZCtx::Params);
  env->SetProtoMethod(z, "reset", ZCtx::Reset);
  Local<String> name = Utf8Internalized(env->isolate(), "Zlib");
  z->SetClassName(name);
  target->Set(context, name, z->GetFunction(context).ToLocalChecked()).Check();
  target
      ->Set(context, Utf8Internalized(env->isolate(), "ZLIB_VERSION"),
            Utf8Internalized(env->isolate(), zlibVersion()))
      .Check();
}

}  // namespace

ZELK_BUILTIN_MODULE_CONTEXT_AWARE(zlib, Initialize)

}  // namespace zelk
