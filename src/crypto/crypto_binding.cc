// The crypto binding: OpenSSL's one-time set-up (configuration file, providers, engines), the
// installation of every class and function, and the small functions of no class: the name
// lists, the constant-time comparison and the signed public keys with challenge (SPKAC).
#include <openssl/conf.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <uv.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "binding/binding.h"
#include "buffer/buffer.h"
#include "core/base_object-inl.h"
#include "core/env-inl.h"
#include "core/internals.h"
#include "crypto/cipher.h"
#include "crypto/crypto-inl.h"
#include "crypto/dh.h"
#include "crypto/ecdh.h"
#include "crypto/engine.h"
#include "crypto/hash.h"
#include "crypto/jobs.h"
#include "crypto/secure_context.h"
#include "crypto/sign.h"
#include "options/options.h"
#include "tls/zelk_bio.h"

namespace zelk {
namespace crypto {

using v8::Array;
using v8::Context;
using v8::FunctionCallbackInfo;
using v8::Local;
using v8::Object;
using v8::Value;

namespace {

using NetscapeSPKIPointer = DeleteFnPtr<NETSCAPE_SPKI, NETSCAPE_SPKI_free>;

// ---------------------------------------------------------------------------
// Set-up

void LoadConfigurationFile(const std::string& path) {
  OPENSSL_load_builtin_modules();
  LoadBuiltinEngines();
  ERR_clear_error();
  CONF_modules_load_file(path.c_str(), nullptr, CONF_MFLAGS_DEFAULT_SECTION);
  // A broken file leaves OpenSSL's defaults; start-up goes on.
  if (const unsigned long err = ERR_get_error()) {
    char text[256];
    ERR_error_string_n(err, text, sizeof(text));
    fprintf(stderr, "openssl config failed: %s\n", text);
  }
  ERR_clear_error();
}

// The providers loaded at set-up, kept for the life of the process.
OSSL_PROVIDER* default_provider = nullptr;
OSSL_PROVIDER* legacy_provider = nullptr;

// Runs at exit, before OpenSSL's own clean-up (registered earlier, so run later): a provider
// still loaded then is never torn down, and the legacy module's child library context with it.
void UnloadProviders() {
  if (legacy_provider != nullptr) OSSL_PROVIDER_unload(legacy_provider);
  if (default_provider != nullptr) OSSL_PROVIDER_unload(default_provider);
  legacy_provider = nullptr;
  default_provider = nullptr;
}

void LoadProviders() {
  // Loading any provider ends OpenSSL's implicit use of "default": it is loaded as well.
  default_provider = OSSL_PROVIDER_load(nullptr, "default");
  // The old algorithms (MD4, Whirlpool, DES, RC4, Blowfish, CAST, IDEA, SEED, RC2) live in
  // the legacy module, when it is installed.
  {
    MarkPopErrorOnReturn mark_pop_error_on_return;
    legacy_provider = OSSL_PROVIDER_load(nullptr, "legacy");
  }
  atexit(UnloadProviders);
}

void InitCryptoOnce() {
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);

  std::string config_path;
  {
    std::lock_guard<std::mutex> lock(per_process_opts_mutex);
    config_path = per_process_opts->openssl_config;
  }
  if (!config_path.empty()) LoadConfigurationFile(config_path);
  LoadProviders();

  OPENSSL_init_ssl(0, nullptr);
  OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
  // TLS never compresses.
  sk_SSL_COMP_zero(SSL_COMP_get_compression_methods());
  LoadBuiltinEngines();
  ZelkBIO::CreateMethod();
  ERR_clear_error();
}

// ---------------------------------------------------------------------------
// Name lists

// Appends one-byte names to a script array.
class NameList {
 public:
  explicit NameList(Environment* env) : env_(env), array_(Array::New(env->isolate())) {}
  void Append(const char* name) {
    array_->Set(env_->context(), index_++, Utf8Internalized(env_->isolate(), name)).Check();
  }
  Local<Array> array() const { return array_; }

 private:
  Environment* const env_;
  Local<Array> array_;
  uint32_t index_ = 0;
};

// Only names whose algorithm a provider implements are listed, so every listed name works.
void AppendCipherName(const EVP_CIPHER* unused, const char* from, const char* to, void* arg) {
  if (from == nullptr) return;
  MarkPopErrorOnReturn mark_pop_error_on_return;
  const EVP_CIPHER* cipher = EVP_get_cipherbyname(from);
  if (cipher == nullptr) return;
  EVP_CIPHER* fetched = EVP_CIPHER_fetch(nullptr, EVP_CIPHER_get0_name(cipher), nullptr);
  if (fetched == nullptr) return;
  EVP_CIPHER_free(fetched);
  static_cast<NameList*>(arg)->Append(from);
}

void AppendDigestName(const EVP_MD* unused, const char* from, const char* to, void* arg) {
  if (from == nullptr) return;
  MarkPopErrorOnReturn mark_pop_error_on_return;
  const EVP_MD* md = EVP_get_digestbyname(from);
  if (md == nullptr) return;
  EVP_MD* fetched = EVP_MD_fetch(nullptr, EVP_MD_get0_name(md), nullptr);
  if (fetched == nullptr) return;
  EVP_MD_free(fetched);
  static_cast<NameList*>(arg)->Append(from);
}

void GetCiphers(const FunctionCallbackInfo<Value>& args) {
  NameList names(Environment::GetCurrent(args));
  EVP_CIPHER_do_all_sorted(AppendCipherName, &names);
  args.GetReturnValue().Set(names.array());
}

void GetHashes(const FunctionCallbackInfo<Value>& args) {
  NameList names(Environment::GetCurrent(args));
  EVP_MD_do_all_sorted(AppendDigestName, &names);
  args.GetReturnValue().Set(names.array());
}

// The cipher suites a fresh TLS connection would offer, in OpenSSL's order: contexts go up
// to TLS 1.2, so no TLS 1.3 suite is among them.
void GetSSLCiphers(const FunctionCallbackInfo<Value>& args) {
  ClearErrorOnReturn clear_error_on_return;
  SSLCtxPointer ctx(SSL_CTX_new(TLS_method()));
  CHECK(ctx);
  CHECK_EQ(SSL_CTX_set_max_proto_version(ctx.get(), TLS1_2_VERSION), 1);
  SSLPointer ssl(SSL_new(ctx.get()));
  CHECK(ssl);
  NameList names(Environment::GetCurrent(args));
  STACK_OF(SSL_CIPHER)* ciphers = SSL_get1_supported_ciphers(ssl.get());
  for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); i++) {
    names.Append(SSL_CIPHER_get_name(sk_SSL_CIPHER_value(ciphers, i)));
  }
  sk_SSL_CIPHER_free(ciphers);
  args.GetReturnValue().Set(names.array());
}

void GetCurves(const FunctionCallbackInfo<Value>& args) {
  NameList names(Environment::GetCurrent(args));
  const size_t count = EC_get_builtin_curves(nullptr, 0);
  if (count > 0) {
    std::vector<EC_builtin_curve> curves(count);
    if (EC_get_builtin_curves(curves.data(), count) == count) {
      for (const EC_builtin_curve& curve : curves) names.Append(OBJ_nid2sn(curve.nid));
    }
  }
  args.GetReturnValue().Set(names.array());
}

// ---------------------------------------------------------------------------
// Comparison and SPKAC

void TimingSafeEqual(const FunctionCallbackInfo<Value>& args) {
  CHECK(args[0]->IsArrayBufferView());
  CHECK(args[1]->IsArrayBufferView());
  const size_t length = Buffer::Length(args[0]);
  CHECK_EQ(length, Buffer::Length(args[1]));
  args.GetReturnValue().Set(
      length == 0 || CRYPTO_memcmp(Buffer::Data(args[0]), Buffer::Data(args[1]), length) == 0);
}

// The decoded SPKAC of a view of base64 text; null for an empty or undecodable one.
NetscapeSPKIPointer DecodeSpkac(Local<Value> view) {
  CHECK(view->IsArrayBufferView());
  const size_t length = Buffer::Length(view);
  if (length == 0 || length > static_cast<size_t>(INT_MAX)) return NetscapeSPKIPointer();
  const char* data = Buffer::Data(view);
  CHECK_NOT_NULL(data);
  return NetscapeSPKIPointer(NETSCAPE_SPKI_b64_decode(data, static_cast<int>(length)));
}

void VerifySpkac(const FunctionCallbackInfo<Value>& args) {
  ClearErrorOnReturn clear_error_on_return;
  bool verified = false;
  if (NetscapeSPKIPointer spki = DecodeSpkac(args[0])) {
    EVPKeyPointer pkey(NETSCAPE_SPKI_get_pubkey(spki.get()));
    verified = pkey && NETSCAPE_SPKI_verify(spki.get(), pkey.get()) > 0;
  }
  args.GetReturnValue().Set(verified);
}

void ExportPublicKey(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  ClearErrorOnReturn clear_error_on_return;
  args.GetReturnValue().SetEmptyString();
  NetscapeSPKIPointer spki = DecodeSpkac(args[0]);
  if (!spki) return;
  EVPKeyPointer pkey(NETSCAPE_SPKI_get_pubkey(spki.get()));
  BIOPointer bio(BIO_new(BIO_s_mem()));
  if (!pkey || !bio || PEM_write_bio_PUBKEY(bio.get(), pkey.get()) <= 0) return;
  BUF_MEM* pem;
  BIO_get_mem_ptr(bio.get(), &pem);
  Local<Object> buffer;
  if (Buffer::Copy(env, pem->data, pem->length).ToLocal(&buffer)) {
    args.GetReturnValue().Set(buffer);
  }
}

void ExportChallenge(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  ClearErrorOnReturn clear_error_on_return;
  args.GetReturnValue().SetEmptyString();
  NetscapeSPKIPointer spki = DecodeSpkac(args[0]);
  if (!spki) return;
  unsigned char* challenge = nullptr;
  const int length = ASN1_STRING_to_UTF8(&challenge, spki->spkac->challenge);
  if (length < 0) return;
  Local<Object> buffer;
  const bool made =
      Buffer::Copy(env, reinterpret_cast<const char*>(challenge), length).ToLocal(&buffer);
  OPENSSL_free(challenge);
  if (made) args.GetReturnValue().Set(buffer);
}

}  // namespace

void Initialize(Local<Object> target, Local<Value> unused, Local<Context> context, void* priv) {
  static uv_once_t init_once = UV_ONCE_INIT;
  uv_once(&init_once, InitCryptoOnce);

  Environment* env = Environment::GetCurrent(context);
  SecureContext::Initialize(env, target);
  CipherBase::Initialize(env, target);
  InitializeDiffieHellman(env, target);
  ECDH::Initialize(env, target);
  Hmac::Initialize(env, target);
  Hash::Initialize(env, target);
  Sign::Initialize(env, target);
  Verify::Initialize(env, target);

  env->SetMethodNoSideEffect(target, "certVerifySpkac", VerifySpkac);
  env->SetMethodNoSideEffect(target, "certExportPublicKey", ExportPublicKey);
  env->SetMethodNoSideEffect(target, "certExportChallenge", ExportChallenge);
  env->SetMethodNoSideEffect(target, "ECDHConvertKey", ECDHConvertKey);
  env->SetMethod(target, "setEngine", SetEngine);
  env->SetMethod(target, "pbkdf2", PBKDF2);
  env->SetMethod(target, "randomBytes", RandomBytes);
  env->SetMethodNoSideEffect(target, "timingSafeEqual", TimingSafeEqual);
  env->SetMethodNoSideEffect(target, "getSSLCiphers", GetSSLCiphers);
  env->SetMethodNoSideEffect(target, "getCiphers", GetCiphers);
  env->SetMethodNoSideEffect(target, "getHashes", GetHashes);
  env->SetMethodNoSideEffect(target, "getCurves", GetCurves);
  PublicKeyCipher::Initialize(env, target);
  env->SetMethod(target, "scrypt", Scrypt);
}

}  // namespace crypto

ZELK_BUILTIN_MODULE_CONTEXT_AWARE(crypto, crypto::Initialize)

}  // namespace zelk
