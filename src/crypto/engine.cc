// OpenSSL engines by id or by shared-library path. This source may call OpenSSL's deprecated
// functions: 3.0 offers engines nowhere else.
#include "crypto/engine.h"

#include <openssl/engine.h>
#include <openssl/err.h>

#include "core/env-inl.h"
#include "crypto/crypto.h"

namespace zelk {
namespace crypto {

using v8::FunctionCallbackInfo;
using v8::Value;

namespace {

// The engine of that id, else the one the dynamic engine loads from that path.
ENGINE* LoadEngineById(const char* id) {
  MarkPopErrorOnReturn mark_pop_error_on_return;
  ENGINE* engine = ENGINE_by_id(id);
  if (engine != nullptr) return engine;
  engine = ENGINE_by_id("dynamic");
  if (engine == nullptr) return nullptr;
  if (!ENGINE_ctrl_cmd_string(engine, "SO_PATH", id, 0) ||
      !ENGINE_ctrl_cmd_string(engine, "LOAD", nullptr, 0)) {
    ENGINE_free(engine);
    return nullptr;
  }
  return engine;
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

  ENGINE* engine = LoadEngineById(*engine_id);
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

}  // namespace crypto
}  // namespace zelk
