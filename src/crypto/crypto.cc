// OpenSSL's error queue turned into script errors, and the entropy source that the engine
// (and any other caller of random bytes) draws from.
#include "crypto/crypto.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <algorithm>

#include "core/env-inl.h"
#include "core/util.h"

namespace zelk {
namespace crypto {

using v8::Array;
using v8::Exception;
using v8::HandleScope;
using v8::Isolate;
using v8::Local;
using v8::MaybeLocal;
using v8::Object;
using v8::String;
using v8::Value;

namespace {

std::string& ExtraRootCertsFile() {
  static std::string* file = new std::string();
  return *file;
}

}  // namespace

void UseExtraCaCerts(const std::string& file) {
  ExtraRootCertsFile() = file;
}

const std::string& extra_root_certs_file() {
  return ExtraRootCertsFile();
}

void CheckEntropy() {
  for (;;) {
    const int status = RAND_status();
    CHECK_GE(status, 0);
    if (status == 1) return;
    // Polling that makes no progress would loop for ever: take what the generator has.
    if (RAND_poll() == 0) return;
  }
}

bool EntropySource(unsigned char* buffer, size_t length) {
  CheckEntropy();
  // 0 means the bytes are not fully random: that is a failure too, not a weaker success.
  return RAND_bytes(buffer, static_cast<int>(length)) == 1;
}

void CryptoErrorVector::Capture() {
  clear();
  while (const unsigned long err = ERR_get_error()) {
    char line[256];
    ERR_error_string_n(err, line, sizeof(line));
    push_back(line);
  }
  // The queue gives the oldest error first.
  std::reverse(begin(), end());
}

MaybeLocal<Value> CryptoErrorVector::ToException(Environment* env, Local<String> message) const {
  Isolate* isolate = env->isolate();
  if (message.IsEmpty()) {
    CryptoErrorVector copy(*this);
    if (copy.empty()) copy.push_back("no error");
    const std::string& oldest = copy.back();
    message = Utf8String(isolate, oldest.data(), static_cast<int>(oldest.size()));
    copy.pop_back();
    return copy.ToException(env, message);
  }

  Local<Value> exception_value = Exception::Error(message);
  CHECK(!exception_value.IsEmpty());
  if (!empty()) {
    CHECK(exception_value->IsObject());
    Local<Object> exception = exception_value.As<Object>();
    Local<Array> stack = Array::New(isolate, static_cast<int>(size()));
    for (size_t i = 0; i < size(); i++) {
      const std::string& line = (*this)[i];
      Local<String> text = Utf8String(isolate, line.data(), static_cast<int>(line.size()));
      if (stack->Set(env->context(), static_cast<uint32_t>(i), text).IsNothing()) {
        return MaybeLocal<Value>();
      }
    }
    if (exception->Set(env->context(), env->openssl_error_stack(), stack).IsNothing()) {
      return MaybeLocal<Value>();
    }
  }
  return exception_value;
}

void ThrowError(Isolate* isolate, const char* message) {
  isolate->ThrowException(Exception::Error(Utf8String(isolate, message)));
}

void ThrowTypeError(Isolate* isolate, const char* message) {
  isolate->ThrowException(Exception::TypeError(Utf8String(isolate, message)));
}

void ThrowCryptoError(Environment* env, unsigned long err, const char* message) {
  char message_buffer[128] = {0};
  if (err != 0 || message == nullptr) {
    ERR_error_string_n(err, message_buffer, sizeof(message_buffer));
    message = message_buffer;
  }
  HandleScope scope(env->isolate());
  Local<String> exception_string = Utf8String(env->isolate(), message);
  CryptoErrorVector errors;
  errors.Capture();
  Local<Value> exception;
  if (!errors.ToException(env, exception_string).ToLocal(&exception)) return;
  env->isolate()->ThrowException(exception);
}

}  // namespace crypto
}  // namespace zelk
