// Work that may be slow: random bytes, PBKDF2 and scrypt. A job runs on the calling thread
// when no wrap object is given, else on libuv's thread pool, reporting to the wrap object's
// ondone on the loop thread.
#ifndef SRC_CRYPTO_JOBS_H_
#define SRC_CRYPTO_JOBS_H_

#include <memory>

#include "core/async_wrap.h"
#include "core/threadpool_work.h"
#include "crypto/crypto.h"

namespace zelk {
namespace crypto {

class CryptoJob : public ThreadPoolWork {
 public:
  explicit CryptoJob(Environment* env) : ThreadPoolWork(env) {}

  // Hands the job to the pool with the native part of the script wrap object, which the job
  // then owns; the job deletes itself after its completion.
  static void Run(std::unique_ptr<CryptoJob> job, v8::Local<v8::Value> wrap);

  void AfterThreadPoolWork(int status) final;
  // The value ondone receives, made on the loop thread (also the synchronous result).
  virtual v8::Local<v8::Value> ToResult() const = 0;

 private:
  std::unique_ptr<AsyncWrap> async_wrap_;
};

// The binding functions randomBytes(buffer, offset, size, wrap), pbkdf2(keybuf, password,
// salt, iterations, digest, wrap) and scrypt(keybuf, password, salt, N, r, p, maxmem, wrap).
void RandomBytes(const v8::FunctionCallbackInfo<v8::Value>& args);
void PBKDF2(const v8::FunctionCallbackInfo<v8::Value>& args);
void Scrypt(const v8::FunctionCallbackInfo<v8::Value>& args);

}  // namespace crypto
}  // namespace zelk

#endif  // SRC_CRYPTO_JOBS_H_
