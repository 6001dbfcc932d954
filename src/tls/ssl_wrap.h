// SSLWrap: the part of a TLS connection that owns its OpenSSL connection and answers OpenSSL
// about sessions, certificates, OCSP stapling, ALPN and the server's certificate step, with
// the script methods over them. Instantiated once, for TLSWrap, whose handle it lives on.
#ifndef SRC_TLS_SSL_WRAP_H_
#define SRC_TLS_SSL_WRAP_H_

#include <openssl/ssl.h>

#include "crypto/secure_context.h"
#include "tls/client_hello.h"
#include "v8.h"

namespace zelk {

class Environment;

namespace crypto {

template <class Base>
class SSLWrap {
 public:
  enum Kind { kClient, kServer };

  // What an OpenSSL connection is reported to cost the engine's heap while it lives.
  static constexpr int64_t kExternalSize = 48480;
  // Sessions encoded larger than this are not handed to script.
  static constexpr int kMaxSessionSize = 10 * 1024;

  SSLWrap(Environment* env, SecureContext* sc, Kind kind);
  virtual ~SSLWrap();
  SSLWrap(const SSLWrap&) = delete;
  SSLWrap& operator=(const SSLWrap&) = delete;

  // The 21 script methods, on the class of Base.
  static void AddMethods(Environment* env, v8::Local<v8::FunctionTemplate> t);

  bool is_server() const { return kind_ == kServer; }
  bool is_client() const { return kind_ == kClient; }
  bool is_awaiting_new_session() const { return awaiting_new_session_; }
  bool is_waiting_cert_cb() const { return cert_cb_ != nullptr; }

 protected:
  typedef void (*CertCb)(void* arg);

  // Installs the certificate-status callback on the context's TLS context.
  static void ConfigureSecureContext(SecureContext* sc);

  // Frees the OpenSSL connection (and with it its BIOs).
  void DestroySSL();
  // What certCbDone runs once script finished the certificate step.
  void WaitForCertCb(CertCb cb, void* arg);
  // Moves the connection to another context chosen during the handshake.
  void SetSNIContext(SecureContext* sc);
  // Takes the context's trusted store and client CA names for this connection; 1 on success.
  int SetCACerts(SecureContext* sc);

  // The ClientHello parser's hello callback.
  static void OnClientHello(void* arg, const ClientHelloParser::ClientHello& hello);

  // OpenSSL's callbacks.
  static SSL_SESSION* GetSessionCallback(SSL* s, const unsigned char* key, int len, int* copy);
  static int NewSessionCallback(SSL* s, SSL_SESSION* sess);
  static int SSLCertCallback(SSL* s, void* arg);
  static int TLSExtStatusCallback(SSL* s, void* arg);
  static int SelectALPNCallback(SSL* s, const unsigned char** out, unsigned char* outlen,
                                const unsigned char* in, unsigned int inlen, void* arg);

  Environment* const env_;
  const Kind kind_;
  SSLSessionPointer next_sess_;
  SSLPointer ssl_;
  bool session_callbacks_ = false;
  bool awaiting_new_session_ = false;
  CertCb cert_cb_ = nullptr;
  void* cert_cb_arg_ = nullptr;
  bool cert_cb_running_ = false;
  ClientHelloParser hello_parser_;
  v8::Global<v8::Object> ocsp_response_;
  v8::Global<v8::Object> sni_context_;

 private:
  static void GetPeerCertificate(const v8::FunctionCallbackInfo<v8::Value>& args);
  template <bool peer>
  static void GetFinished(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void GetSession(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void SetSession(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void LoadSession(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void IsSessionReused(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void VerifyError(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void GetCurrentCipher(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void EndParser(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void CertCbDone(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void Renegotiate(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void GetTLSTicket(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void NewSessionDone(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void SetOCSPResponse(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void RequestOCSP(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void GetEphemeralKeyInfo(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void GetProtocol(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void SetMaxSendFragment(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void GetALPNNegotiatedProtocol(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void SetALPNProtocols(const v8::FunctionCallbackInfo<v8::Value>& args);
};

}  // namespace crypto
}  // namespace zelk

#endif  // SRC_TLS_SSL_WRAP_H_
