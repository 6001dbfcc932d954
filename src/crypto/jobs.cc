// Random bytes, PBKDF2 and scrypt as jobs. OpenSSL's error queue is per thread: a job on the
// pool captures its errors there and turns them into an Error on the loop thread.
#include "crypto/jobs.h"

#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <climits>
#include <string>
#include <vector>

#include "buffer/buffer.h"
#include "core/async_wrap-inl.h"
#include "core/base_object-inl.h"
#include "crypto/crypto-inl.h"

namespace zelk {
namespace crypto {

using v8::Context;
using v8::FunctionCallbackInfo;
using v8::HandleScope;
using v8::Local;
using v8::Object;
using v8::Uint32;
using v8::Value;

namespace {

// A copy of a view's bytes that is wiped before it is freed.
class SecretBytes {
 public:
  explicit SecretBytes(Local<Value> view)
      : bytes_(Buffer::Data(view), Buffer::Data(view) + Buffer::Length(view)) {}
  ~SecretBytes() { Wipe(); }
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;

  // Never null, so that OpenSSL sees an empty input rather than a missing one.
  const unsigned char* data() const {
    static const unsigned char kEmpty[1] = {0};
    return bytes_.empty() ? kEmpty : bytes_.data();
  }
  int length() const { return static_cast<int>(bytes_.size()); }
  void Wipe() {
    if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
    bytes_.clear();
  }

 private:
  std::vector<unsigned char> bytes_;
};

// The output range of a job: bytes of the caller's view, kept alive by the script while the
// job runs.
struct Output {
  unsigned char* data;
  uint32_t size;
};

Output ViewOutput(Local<Value> view) {
  CHECK(view->IsArrayBufferView());
  const size_t length = Buffer::Length(view);
  CHECK_LE(length, UINT32_MAX);
  return {reinterpret_cast<unsigned char*>(Buffer::Data(view)), static_cast<uint32_t>(length)};
}

// The Error the captured lines make, or undefined when the work succeeded.
Local<Value> ErrorOrUndefined(Environment* env, bool failed, const CryptoErrorVector& errors) {
  if (!failed) return v8::Undefined(env->isolate());
  Local<Value> exception;
  if (!errors.ToException(env).ToLocal(&exception)) return v8::Undefined(env->isolate());
  return exception;
}

// Runs the job on the pool when a wrap object is given, else here; the synchronous result.
void Start(const FunctionCallbackInfo<Value>& args, std::unique_ptr<CryptoJob> job,
           Local<Value> wrap) {
  if (wrap->IsObject()) return CryptoJob::Run(std::move(job), wrap);
  Environment::GetCurrent(args)->PrintSyncTrace();
  job->DoThreadPoolWork();
  args.GetReturnValue().Set(job->ToResult());
}

class RandomBytesJob final : public CryptoJob {
 public:
  RandomBytesJob(Environment* env, unsigned char* data, uint32_t size)
      : CryptoJob(env), out_data_(data), out_size_(size) {}

  void DoThreadPoolWork() override {
    if (out_size_ == 0) return;
    CheckEntropy();
    // Sizes reach at most the largest view, 2^31 - 1 bytes.
    if (RAND_bytes(out_data_, static_cast<int>(out_size_)) != 1) {
      // 0 (bytes not random) fails as -1 (not supported) does.
      failed_ = true;
      captured_errors_.Capture();
    }
  }

  Local<Value> ToResult() const override {
    return ErrorOrUndefined(env(), failed_, captured_errors_);
  }

 private:
  unsigned char* const out_data_;
  const uint32_t out_size_;
  CryptoErrorVector captured_errors_;
  bool failed_ = false;
};

class PBKDF2Job final : public CryptoJob {
 public:
  PBKDF2Job(Environment* env, Output out, Local<Value> password, Local<Value> salt,
            uint32_t iterations, const EVP_MD* digest)
      : CryptoJob(env),
        out_(out),
        password_bytes_(password),
        salt_bytes_(salt),
        iterations_(iterations),
        digest_(digest) {}

  void DoThreadPoolWork() override {
    // OpenSSL counts iterations in an int; more than it can count is a failure, not a wrap.
    succeeded_ = iterations_ <= INT_MAX &&
                 PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password_bytes_.data()),
                                   password_bytes_.length(), salt_bytes_.data(),
                                   salt_bytes_.length(), static_cast<int>(iterations_), digest_,
                                   static_cast<int>(out_.size), out_.data) != 0;
    ERR_clear_error();
    password_bytes_.Wipe();
    salt_bytes_.Wipe();
  }

  Local<Value> ToResult() const override { return v8::Boolean::New(env()->isolate(), succeeded_); }

 private:
  const Output out_;
  SecretBytes password_bytes_;
  SecretBytes salt_bytes_;
  const uint32_t iterations_;
  const EVP_MD* const digest_;
  bool succeeded_ = false;
};

class ScryptJob final : public CryptoJob {
 public:
  ScryptJob(Environment* env, Output out, Local<Value> password, Local<Value> salt, uint32_t n,
            uint32_t r, uint32_t p, uint32_t maxmem)
      : CryptoJob(env),
        out_(out),
        password_bytes_(password),
        salt_bytes_(salt),
        scrypt_n_(n),
        scrypt_r_(r),
        scrypt_p_(p),
        maxmem_(maxmem) {}

  // Checks the parameters without deriving anything; on failure OpenSSL's lines are kept.
  bool Validate() {
    if (EVP_PBE_scrypt(nullptr, 0, nullptr, 0, scrypt_n_, scrypt_r_, scrypt_p_, maxmem_, nullptr,
                       0) == 1) {
      return true;
    }
    captured_errors_.Capture();
    return false;
  }

  void DoThreadPoolWork() override {
    if (EVP_PBE_scrypt(reinterpret_cast<const char*>(password_bytes_.data()),
                       password_bytes_.length(), salt_bytes_.data(), salt_bytes_.length(),
                       scrypt_n_, scrypt_r_, scrypt_p_, maxmem_, out_.data, out_.size) != 1) {
      failed_ = true;
      captured_errors_.Capture();
    }
  }

  Local<Value> ToResult() const override {
    return ErrorOrUndefined(env(), failed_, captured_errors_);
  }

  const CryptoErrorVector& captured_errors() const { return captured_errors_; }

 private:
  const Output out_;
  SecretBytes password_bytes_;
  SecretBytes salt_bytes_;
  const uint32_t scrypt_n_;
  const uint32_t scrypt_r_;
  const uint32_t scrypt_p_;
  const uint32_t maxmem_;
  CryptoErrorVector captured_errors_;
  bool failed_ = false;
};

}  // namespace

void CryptoJob::Run(std::unique_ptr<CryptoJob> job, Local<Value> wrap) {
  CHECK(wrap->IsObject());
  CHECK(!job->async_wrap_);
  AsyncWrap* async_wrap = BaseObject::FromJSObject<AsyncWrap>(wrap.As<Object>());
  CHECK_NOT_NULL(async_wrap);
  CHECK(!async_wrap->persistent().IsWeak());
  job->async_wrap_.reset(async_wrap);
  job.release()->ScheduleWork();
}

void CryptoJob::AfterThreadPoolWork(int status) {
  std::unique_ptr<CryptoJob> self(this);
  if (status == UV_ECANCELED) return;
  CHECK_EQ(status, 0);
  Environment* env = this->env();
  HandleScope handle_scope(env->isolate());
  Context::Scope context_scope(env->context());
  CHECK(!async_wrap_->persistent().IsWeak());
  Local<Value> result = ToResult();
  Local<Value> ondone;
  if (!async_wrap_->object()->Get(env->context(), env->ondone_string()).ToLocal(&ondone) ||
      !ondone->IsFunction()) {
    return;
  }
  async_wrap_->MakeCallback(ondone.As<v8::Function>(), 1, &result);
}

void RandomBytes(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  CHECK(args[0]->IsArrayBufferView());
  CHECK(args[1]->IsUint32());
  CHECK(args[2]->IsUint32());
  CHECK(args[3]->IsUndefined() || args[3]->IsObject());
  const uint32_t offset = args[1].As<Uint32>()->Value();
  const uint32_t size = args[2].As<Uint32>()->Value();
  CHECK_GE(offset + size, offset);
  CHECK_LE(offset + size, Buffer::Length(args[0]));
  unsigned char* data = reinterpret_cast<unsigned char*>(Buffer::Data(args[0]));
  Start(args, std::make_unique<RandomBytesJob>(env, size == 0 ? nullptr : data + offset, size),
        args[3]);
}

void PBKDF2(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  CHECK(args[0]->IsArrayBufferView());
  CHECK(args[1]->IsArrayBufferView());
  CHECK(args[2]->IsArrayBufferView());
  CHECK(args[3]->IsUint32());
  CHECK(args[4]->IsString());
  CHECK(args[5]->IsUndefined() || args[5]->IsObject());
  const Utf8Value digest_name(env->isolate(), args[4]);
  const EVP_MD* digest = EVP_get_digestbyname(*digest_name);
  if (digest == nullptr) return args.GetReturnValue().Set(-1);
  Start(args,
        std::make_unique<PBKDF2Job>(env, ViewOutput(args[0]), args[1], args[2],
                                    args[3].As<Uint32>()->Value(), digest),
        args[5]);
}

void Scrypt(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  CHECK(args[0]->IsArrayBufferView());
  CHECK(args[1]->IsArrayBufferView());
  CHECK(args[2]->IsArrayBufferView());
  for (int i = 3; i <= 6; i++) CHECK(args[i]->IsUint32());
  CHECK(args[7]->IsUndefined() || args[7]->IsObject());
  auto job = std::make_unique<ScryptJob>(
      env, ViewOutput(args[0]), args[1], args[2], args[3].As<Uint32>()->Value(),
      args[4].As<Uint32>()->Value(), args[5].As<Uint32>()->Value(), args[6].As<Uint32>()->Value());
  if (!job->Validate()) {
    // OpenSSL does not always say why it refuses the parameters.
    if (job->captured_errors().empty()) return args.GetReturnValue().SetNull();
    Local<Value> exception;
    if (job->captured_errors().ToException(env).ToLocal(&exception)) {
      args.GetReturnValue().Set(exception);
    }
    return;
  }
  Start(args, std::move(job), args[7]);
}

}  // namespace crypto
}  // namespace zelk
