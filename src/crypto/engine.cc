// OpenSSL engines by id or by shared-library path. This source may call OpenSSL's deprecated
// functions: 3.0 offers engines nowhere else.
#include "crypto/engine.h"

#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <string>

#include "core/env-inl.h"
#include "crypto/crypto.h"

namespace zelk {
namespace crypto {

using v8::FunctionCallbackInfo;
using v8::Value;

namespace {

// The engine of that id, else the one the dynamic engine loads from that path; null when
// neither exists, with `message` (when given) saying why: OpenSSL's first error, or that no
// engine of that id was found.
ENGINE* LoadEngineById(const char* id, std::string* message) {
  MarkPopErrorOnReturn mark_pop_error_on_return;
  ENGINE* engine = ENGINE_by_id(id);
  if (engine != nullptr) return engine;
  engine = ENGINE_by_id("dynamic");
  if (engine != nullptr) {
    if (ENGINE_ctrl_cmd_string(engine, "SO_PATH", id, 0) &&
        ENGINE_ctrl_cmd_string(engine, "LOAD", nullptr, 0)) {
      return engine;
    }
    ENGINE_free(engine);
  }
  if (message != nullptr) {
    if (const unsigned long err = ERR_get_error()) {
      char text[1024];
      ERR_error_string_n(err, text, sizeof(text));
      *message = text;
    } else {
      *message = std::string("Engine \"") + id + "\" was not found";
    }
  }
  return nullptr;
}

}  // namespace

void LoadBuiltinEngines() {
  ERR_load_ENGINE_strings();
  ENGINE_load_builtin_engines();
}

void SetEngine(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  CHECK(args.Length() >= 2 && args[0]->IsString());
  uint32_t flags;
  if (!args[1]->Uint32Value(env->context()).To(&flags)) return;
  ClearErrorOnReturn clear_error_on_return;
  const Utf8Value engine_id(env->isolate(), args[0]);

  ENGINE* engine = LoadEngineById(*engine_id, nullptr);
  if (engine == nullptr) {
    const unsigned long err = ERR_get_error();
    if (err != 0) return ThrowCryptoError(env, err);
    return args.GetReturnValue().Set(false);
  }
  const int ok = ENGINE_set_default(engine, flags);
  ENGINE_free(engine);
  if (ok == 0) return ThrowCryptoError(env, ERR_get_error());
  args.GetReturnValue().Set(true);
}

int UseClientCertEngine(SSL_CTX* ctx, const char* id, std::string* message) {
  ENGINE* engine = LoadEngineById(id, message);
  if (engine == nullptr) return 0;
  const int ok = SSL_CTX_set_client_cert_engine(ctx, engine);
  ENGINE_free(engine);
  return ok == 1 ? 1 : -1;
}

}  // namespace crypto
}  // namespace zelk
