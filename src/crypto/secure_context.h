// SecureContext: the binding class over one OpenSSL TLS context (protocol versions, own
// certificate chain and key, trusted store, CRLs, ciphers, key-exchange parameters, session
// settings and ticket keys), shared by every TLS connection made from it.
#ifndef SRC_CRYPTO_SECURE_CONTEXT_H_
#define SRC_CRYPTO_SECURE_CONTEXT_H_

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <string>

#include "core/base_object.h"
#include "crypto/crypto.h"

namespace zelk {
namespace crypto {

using SSLCtxPointer = DeleteFnPtr<SSL_CTX, SSL_CTX_free>;
using SSLPointer = DeleteFnPtr<SSL, SSL_free>;
using SSLSessionPointer = DeleteFnPtr<SSL_SESSION, SSL_SESSION_free>;

// A list of certificates that owns them.
inline void FreeX509Stack(STACK_OF(X509) * stack) {
  sk_X509_pop_free(stack, X509_free);
}
using X509StackPointer = DeleteFnPtr<STACK_OF(X509), FreeX509Stack>;

// A read-only BIO over a string's UTF-8 bytes or a view's bytes; null for anything else (the
// callers then return without effect) or when it cannot be made.
BIOPointer LoadBIO(Environment* env, v8::Local<v8::Value> value);

// The issuer of `cert` in the context's certificate store, or null.
X509Pointer LookupIssuer(SSL_CTX* ctx, X509* cert);

// What the argument of a binding method must be.
enum class Expected { kAnything, kString, kBuffer };

// The checks of a method with one argument: ERR_MISSING_ARGS with `missing` unless there is
// exactly one (at least one with `at_least`), then ERR_INVALID_ARG_TYPE with `wrong` unless it
// is what is expected. True when the method may go on.
bool CheckArgument(Environment* env, const v8::FunctionCallbackInfo<v8::Value>& args,
                   const char* missing, Expected expected = Expected::kAnything,
                   const char* wrong = nullptr, bool at_least = false);

// OpenSSL's certificate verification callback on every connection: it accepts, so that a
// handshake never fails on verification; script reads the result afterwards and decides.
int VerifyCallback(int preverify_ok, X509_STORE_CTX* ctx);

class SecureContext final : public BaseObject {
 public:
  // Indexes into the array a script ticket callback returns.
  static constexpr int kTicketKeyReturnIndex = 0;
  static constexpr int kTicketKeyHMACIndex = 1;
  static constexpr int kTicketKeyAESIndex = 2;
  static constexpr int kTicketKeyNameIndex = 3;
  static constexpr int kTicketKeyIVIndex = 4;

  // What a TLS context is reported to cost the engine's heap while it lives.
  static constexpr int64_t kExternalSize = 872;

  ~SecureContext() override;

  static void Initialize(Environment* env, v8::Local<v8::Object> target);

  // Null before init and after close.
  SSL_CTX* ctx() const { return ctx_.get(); }

  void MemoryInfo(MemoryTracker* tracker) const override {
    tracker->TrackThis(this, sizeof(*this));
  }
  std::string MemoryInfoName() const override { return "SecureContext"; }

 private:
  SecureContext(Environment* env, v8::Local<v8::Object> wrap);

  // Frees the TLS context and the two certificates.
  void Reset();
  // Gives the context a store of its own before it takes certificates or CRLs, when it still
  // uses the shared one.
  X509_STORE* OwnCertStore();
  // Installs `leaf` and `extras` as the context's chain, keeping a copy of the leaf and its
  // issuer; 0 on failure with OpenSSL's error queued.
  int UseCertificateChain(X509Pointer&& leaf, STACK_OF(X509) * extras);

  static void New(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void Init(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void SetKey(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void SetCert(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void AddCACert(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void AddCRL(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void AddRootCerts(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void SetCiphers(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void SetECDHCurve(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void SetDHParam(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void SetOptions(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void SetSessionIdContext(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void SetSessionTimeout(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void Close(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void LoadPKCS12(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void SetClientCertEngine(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void GetTicketKeys(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void SetTicketKeys(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void SetFreeListLength(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void EnableTicketKeyCallback(const v8::FunctionCallbackInfo<v8::Value>& args);
  template <bool issuer>
  static void GetCertificate(const v8::FunctionCallbackInfo<v8::Value>& args);

  // OpenSSL's session-ticket callbacks: the keys of the context, or the script's choice.
  static int TicketCompatibilityCallback(SSL* ssl, unsigned char* name, unsigned char* iv,
                                         EVP_CIPHER_CTX* ectx, EVP_MAC_CTX* hctx, int enc);
  static int TicketKeyCallback(SSL* ssl, unsigned char* name, unsigned char* iv,
                               EVP_CIPHER_CTX* ectx, EVP_MAC_CTX* hctx, int enc);

  SSLCtxPointer ctx_;
  X509Pointer cert_;
  X509Pointer issuer_;
  bool client_cert_engine_provided_ = false;
  unsigned char ticket_key_name_[16];
  unsigned char ticket_key_aes_[16];
  unsigned char ticket_key_hmac_[16];
};

}  // namespace crypto
}  // namespace zelk

#endif  // SRC_CRYPTO_SECURE_CONTEXT_H_
