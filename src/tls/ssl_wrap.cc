/*
 * Joins an OpenSSL connection to its script object. On a server the parsed hello goes to script
 * first, a session stored by loadSession then answers OpenSSL's lookup, and the certificate
 * callback can hold the handshake until certCbDone. OpenSSL's callbacks find the wrap in the SSL's
 * app data, and those that reach script open handle and context scopes before calling a named
 * handler. The script methods unwrap their receiver, and most return early once DestroySSL has
 * dropped the connection. The two sides meet in the wrap's waiting flags, stored callback, pending
 * session and OCSP response.
 */
#include "tls/ssl_wrap.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ocsp.h>
#include <openssl/x509v3.h>

#include <cstring>

#include "buffer/buffer.h"
#include "core/async_wrap-inl.h"
#include "core/env-inl.h"
#include "crypto/crypto-inl.h"
#include "crypto/x509_object.h"
#include "errors/errors.h"
#include "tls/tls_state.h"
#include "tls/tls_wrap.h"

namespace zelk {
namespace crypto {

using v8::Context;
using v8::Exception;
using v8::FunctionCallbackInfo;
using v8::FunctionTemplate;
using v8::HandleScope;
using v8::Integer;
using v8::Isolate;
using v8::Local;
using v8::Object;
using v8::String;
using v8::Value;

namespace {

// The names of the verification results 2 to 28; others are known by their message.
const char* VerifyErrorCode(long err) {
  switch (err) {
// Builds the label and the string from one name, so the two cannot drift apart:
// CASE(CERT_HAS_EXPIRED) returns "CERT_HAS_EXPIRED" for X509_V_ERR_CERT_HAS_EXPIRED.
#define CASE(name)        \
  case X509_V_ERR_##name: \
    return #name;
    CASE(UNABLE_TO_GET_ISSUER_CERT)
    CASE(UNABLE_TO_GET_CRL)
    CASE(UNABLE_TO_DECRYPT_CERT_SIGNATURE)
    CASE(UNABLE_TO_DECRYPT_CRL_SIGNATURE)
    CASE(UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY)
    CASE(CERT_SIGNATURE_FAILURE)
    CASE(CRL_SIGNATURE_FAILURE)
    CASE(CERT_NOT_YET_VALID)
    CASE(CERT_HAS_EXPIRED)
    CASE(CRL_NOT_YET_VALID)
    CASE(CRL_HAS_EXPIRED)
    CASE(ERROR_IN_CERT_NOT_BEFORE_FIELD)
    CASE(ERROR_IN_CERT_NOT_AFTER_FIELD)
    CASE(ERROR_IN_CRL_LAST_UPDATE_FIELD)
    CASE(ERROR_IN_CRL_NEXT_UPDATE_FIELD)
    CASE(OUT_OF_MEM)
    CASE(DEPTH_ZERO_SELF_SIGNED_CERT)
    CASE(SELF_SIGNED_CERT_IN_CHAIN)
    CASE(UNABLE_TO_GET_ISSUER_CERT_LOCALLY)
    CASE(UNABLE_TO_VERIFY_LEAF_SIGNATURE)
    CASE(CERT_CHAIN_TOO_LONG)
    CASE(CERT_REVOKED)
    CASE(INVALID_CA)
    CASE(PATH_LENGTH_EXCEEDED)
    CASE(INVALID_PURPOSE)
    CASE(CERT_UNTRUSTED)
    CASE(CERT_REJECTED)
#undef CASE
    default:
      return nullptr;
  }
}

// The short name of the curve of an EC key, as OpenSSL names it.
const char* CurveName(EVP_PKEY* key) {
  char group[80];
  size_t length = 0;
  if (EVP_PKEY_get_group_name(key, group, sizeof(group), &length) != 1) return nullptr;
  int nid = OBJ_sn2nid(group);
  // The group may come under its NIST name. "P-256" is no short name, so the first lookup fails,
  // the second finds the curve, and the result is "prime256v1".
  if (nid == NID_undef) nid = EC_curve_nist2nid(group);
  return nid == NID_undef ? nullptr : OBJ_nid2sn(nid);
}

}  // namespace

template <class Base>
SSLWrap<Base>::SSLWrap(Environment* env, SecureContext* sc, Kind kind)
    : env_(env), kind_(kind), ssl_(SSL_new(sc->ctx())) {
  CHECK(ssl_);
  // Tells the garbage collector about memory outside its heap, so that it weighs connections when
  // it decides to collect. DestroySSL() takes the same amount off again.
  env_->isolate()->AdjustAmountOfExternalAllocatedMemory(kExternalSize);
}

template <class Base>
SSLWrap<Base>::~SSLWrap() {
  DestroySSL();
  ocsp_response_.Reset();
  sni_context_.Reset();
}

// May run before the destructor calls it again: the null test makes the second call do nothing, so
// the external size is subtracted once.
template <class Base>
void SSLWrap<Base>::DestroySSL() {
  if (!ssl_) return;
  env_->isolate()->AdjustAmountOfExternalAllocatedMemory(-kExternalSize);
  ssl_.reset();
}

template <class Base>
void SSLWrap<Base>::AddMethods(Environment* env, Local<FunctionTemplate> t) {
  env->SetProtoMethod(t, "getPeerCertificate", GetPeerCertificate);
  env->SetProtoMethod(t, "getFinished", GetFinished<false>);
  env->SetProtoMethod(t, "getPeerFinished", GetFinished<true>);
  env->SetProtoMethod(t, "getSession", GetSession);
  env->SetProtoMethod(t, "setSession", SetSession);
  env->SetProtoMethod(t, "loadSession", LoadSession);
  env->SetProtoMethod(t, "isSessionReused", IsSessionReused);
  env->SetProtoMethod(t, "verifyError", VerifyError);
  env->SetProtoMethod(t, "getCurrentCipher", GetCurrentCipher);
  env->SetProtoMethod(t, "endParser", EndParser);
  env->SetProtoMethod(t, "certCbDone", CertCbDone);
  env->SetProtoMethod(t, "renegotiate", Renegotiate);
  env->SetProtoMethod(t, "getTLSTicket", GetTLSTicket);
  env->SetProtoMethod(t, "newSessionDone", NewSessionDone);
  env->SetProtoMethod(t, "setOCSPResponse", SetOCSPResponse);
  env->SetProtoMethod(t, "requestOCSP", RequestOCSP);
  env->SetProtoMethod(t, "getEphemeralKeyInfo", GetEphemeralKeyInfo);
  env->SetProtoMethod(t, "getProtocol", GetProtocol);
  env->SetProtoMethod(t, "setMaxSendFragment", SetMaxSendFragment);
  env->SetProtoMethod(t, "getALPNNegotiatedProtocol", GetALPNNegotiatedProtocol);
  env->SetProtoMethod(t, "setALPNProtocols", SetALPNProtocols);
}

template <class Base>
void SSLWrap<Base>::ConfigureSecureContext(SecureContext* sc) {
  // The callback belongs to the SSL_CTX and not to the connection, so a context that a connection
  // switches to needs it too. It finds the wrap through the SSL, hence the null argument.
  SSL_CTX_set_tlsext_status_cb(sc->ctx(), TLSExtStatusCallback);
  SSL_CTX_set_tlsext_status_arg(sc->ctx(), nullptr);
}

// Stores the continuation that CertCbDone() runs after script has finished the certificate step.
// It serves one step, because CertCbDone() clears it before the call.
template <class Base>
void SSLWrap<Base>::WaitForCertCb(CertCb cb, void* arg) {
  cert_cb_ = cb;
  cert_cb_arg_ = arg;
}

template <class Base>
void SSLWrap<Base>::SetSNIContext(SecureContext* sc) {
  ConfigureSecureContext(sc);
  // SSL_set_SSL_CTX returns the context now in use, so any other value means the switch failed.
  CHECK_EQ(SSL_set_SSL_CTX(ssl_.get(), sc->ctx()), sc->ctx());
  SetCACerts(sc);
}

template <class Base>
int SSLWrap<Base>::SetCACerts(SecureContext* sc) {
  // The set1 form takes its own reference to the store, so the context keeps its own. Success is
  // 1, as in OpenSSL's calls, which lets CertCbDone() chain this method with them.
  const int err = SSL_set1_verify_cert_store(ssl_.get(), SSL_CTX_get_cert_store(sc->ctx()));
  if (err != 1) return err;
  // Duplicated because the setter takes ownership: handing over the context's own list would leave
  // it with two owners.
  STACK_OF(X509_NAME)* list = SSL_dup_CA_list(SSL_CTX_get_client_CA_list(sc->ctx()));
  // The connection takes the copy.
  SSL_set_client_CA_list(ssl_.get(), list);
  return 1;
}

// ---------------------------------------------------------------------------
// OpenSSL's callbacks

template <class Base>
void SSLWrap<Base>::OnClientHello(void* arg, const ClientHelloParser::ClientHello& hello) {
  Base* w = static_cast<Base*>(arg);
  Environment* env = w->env();
  Isolate* isolate = env->isolate();
  HandleScope handle_scope(isolate);
  Local<Context> context = env->context();
  Context::Scope context_scope(context);

  Local<Object> hello_object = Object::New(isolate);
  Local<Object> session_id;
  // The parser's pointers are valid only during this call, while script may keep the object, so
  // the bytes are copied.
  if (!Buffer::Copy(env, reinterpret_cast<const char*>(hello.session_id()), hello.session_size())
           .ToLocal(&session_id)) {
    return;
  }
  // The name has no terminator, so its length is passed along. Without a name script sees an empty
  // string, not undefined.
  Local<String> servername =
      hello.servername() == nullptr
          ? String::Empty(isolate)
          : String::NewFromOneByte(isolate, hello.servername(), v8::NewStringType::kNormal,
                                   hello.servername_size())
                .ToLocalChecked();
  if (hello_object->Set(context, env->session_id_string(), session_id).IsNothing() ||
      hello_object->Set(context, env->servername_string(), servername).IsNothing() ||
      hello_object
          ->Set(context, env->tls_ticket_string(), v8::Boolean::New(isolate, hello.has_ticket()))
          .IsNothing() ||
      hello_object
          ->Set(context, env->ocsp_request_string(),
                v8::Boolean::New(isolate, hello.ocsp_request()))
          .IsNothing()) {
    return;
  }
  Local<Value> argv[] = {hello_object};
  w->MakeCallback(env->onclienthello_string().As<v8::Name>(), arraysize(argv), argv).IsEmpty();
}

template <class Base>
SSL_SESSION* SSLWrap<Base>::GetSessionCallback(SSL* s, const unsigned char* key, int len,
                                               int* copy) {
  Base* w = static_cast<Base*>(SSL_get_app_data(s));
  // OpenSSL takes the reference: the session is handed out once.
  *copy = 0;
  // Null when loadSession stored nothing or could not decode its bytes; OpenSSL then finds no
  // session and goes on with a full handshake.
  return w->next_sess_.release();
}

// Returns 0 on every path, which tells OpenSSL that no reference to the session was kept: script
// gets serialized bytes, not the session itself.
template <class Base>
int SSLWrap<Base>::NewSessionCallback(SSL* s, SSL_SESSION* sess) {
  Base* w = static_cast<Base*>(SSL_get_app_data(s));
  Environment* env = w->env();
  HandleScope handle_scope(env->isolate());
  Context::Scope context_scope(env->context());
  if (!w->session_callbacks_) return 0;

  // A null output only measures. The later call writes the bytes and moves its pointer past them,
  // so that pointer no longer marks the start.
  const int size = i2d_SSL_SESSION(sess, nullptr);
  if (size <= 0 || size > kMaxSessionSize) return 0;
  Local<Object> session;
  if (!Buffer::New(env, size).ToLocal(&session)) return 0;
  unsigned char* out = reinterpret_cast<unsigned char*>(Buffer::Data(session));
  memset(out, 0, size);
  i2d_SSL_SESSION(sess, &out);

  unsigned int id_length = 0;
  const unsigned char* id = SSL_SESSION_get_id(sess, &id_length);
  Local<Object> session_id;
  if (!Buffer::Copy(env, reinterpret_cast<const char*>(id), id_length).ToLocal(&session_id)) {
    return 0;
  }
  Local<Value> argv[] = {session_id, session};
  // Raised before the call because script may run newSessionDone inside the handler; raising it
  // afterwards would undo that and leave the wrap waiting.
  w->awaiting_new_session_ = true;
  w->MakeCallback(env->onnewsession_string().As<v8::Name>(), arraysize(argv), argv).IsEmpty();
  return 0;
}

template <class Base>
int SSLWrap<Base>::SSLCertCallback(SSL* s, void* arg) {
  Base* w = static_cast<Base*>(SSL_get_app_data(s));
  // 1 lets the handshake continue with the certificates already set, as for a client or a server
  // with no stored callback.
  if (!w->is_server() || !w->is_waiting_cert_cb()) return 1;
  // Script has not finished the step yet: OpenSSL waits.
  if (w->cert_cb_running_) return -1;

  Environment* env = w->env();
  Isolate* isolate = env->isolate();
  HandleScope handle_scope(isolate);
  Local<Context> context = env->context();
  Context::Scope context_scope(context);
  // Must be set before script runs: CertCbDone() insists on it, and by clearing it inside the
  // handler tells the test at the end that the step is already finished.
  w->cert_cb_running_ = true;

  Local<Object> info = Object::New(isolate);
  const char* servername = SSL_get_servername(s, TLSEXT_NAMETYPE_host_name);
  Local<String> name =
      servername == nullptr ? String::Empty(isolate) : Latin1String(isolate, servername);
  const bool ocsp = SSL_get_tlsext_status_type(s) == TLSEXT_STATUSTYPE_ocsp;
  if (info->Set(context, env->servername_string(), name).IsJust() &&
      info->Set(context, env->ocsp_request_string(), v8::Boolean::New(isolate, ocsp)).IsJust()) {
    Local<Value> argv[] = {info};
    w->MakeCallback(env->oncertcb_string().As<v8::Name>(), arraysize(argv), argv).IsEmpty();
  }
  // certCbDone ran during the call: go on now.
  if (!w->cert_cb_running_) return 1;
  // A negative result suspends the handshake. OpenSSL calls this function again when the handshake
  // is retried, which is why it can be entered while script is still busy.
  return -1;
}

template <class Base>
int SSLWrap<Base>::TLSExtStatusCallback(SSL* s, void* arg) {
  Base* w = static_cast<Base*>(SSL_get_app_data(s));
  Environment* env = w->env();
  HandleScope handle_scope(env->isolate());
  Context::Scope context_scope(env->context());

  // The same callback serves both roles: a client has received a response here, while a server is
  // asked to supply one.
  if (w->is_client()) {
    // Every response is accepted: script decides what it means.
    const unsigned char* response;
    const long length = SSL_get_tlsext_status_ocsp_resp(s, &response);
    Local<Value> arg_value = v8::Null(env->isolate());
    Local<Object> copy;
    if (response != nullptr && length >= 0 &&
        Buffer::Copy(env, reinterpret_cast<const char*>(response), length).ToLocal(&copy)) {
      arg_value = copy;
    }
    Local<Value> argv[] = {arg_value};
    w->MakeCallback(env->onocspresponse_string().As<v8::Name>(), arraysize(argv), argv).IsEmpty();
    return 1;
  }

  // NOACK leaves the response out and lets the handshake go on, so a server without one still
  // serves the client.
  if (w->ocsp_response_.IsEmpty()) return SSL_TLSEXT_ERR_NOACK;
  Local<Object> response = w->ocsp_response_.Get(env->isolate());
  const size_t length = Buffer::Length(response);
  // OpenSSL will free the block with its own allocator, so it must come from there.
  // OPENSSL_malloc(0) gives null, and asking for at least 1 byte keeps an empty response apart
  // from a failed allocation.
  unsigned char* data = static_cast<unsigned char*>(OPENSSL_malloc(length > 0 ? length : 1));
  if (data == nullptr) return SSL_TLSEXT_ERR_NOACK;
  memcpy(data, Buffer::Data(response), length);
  // OpenSSL owns the copy once it took it.
  if (!SSL_set_tlsext_status_ocsp_resp(s, data, static_cast<long>(length))) OPENSSL_free(data);
  // A response serves one request; another needs a new setOCSPResponse call.
  w->ocsp_response_.Reset();
  return SSL_TLSEXT_ERR_OK;
}

template <class Base>
int SSLWrap<Base>::SelectALPNCallback(SSL* s, const unsigned char** out, unsigned char* outlen,
                                      const unsigned char* in, unsigned int inlen, void* arg) {
  Base* w = static_cast<Base*>(SSL_get_app_data(s));
  Environment* env = w->env();
  HandleScope handle_scope(env->isolate());
  Local<Context> context = env->context();
  Context::Scope context_scope(context);

  Local<Value> alpn_buffer;
  // SetALPNProtocols() put the server's list into this private property. A connection without one
  // goes on with no protocol selected.
  if (!w->object()->GetPrivate(context, env->alpn_buffer_private_symbol()).ToLocal(&alpn_buffer) ||
      !Buffer::HasInstance(alpn_buffer)) {
    return SSL_TLSEXT_ERR_NOACK;
  }
  const unsigned char* server = reinterpret_cast<const unsigned char*>(Buffer::Data(alpn_buffer));
  const size_t server_length = Buffer::Length(alpn_buffer);
  if (server_length > UINT_MAX) return SSL_TLSEXT_ERR_NOACK;
  // OpenSSL copies the selection before anything can move the buffer.
  const int status = SSL_select_next_proto(const_cast<unsigned char**>(out), outlen, server,
                                           static_cast<unsigned int>(server_length), in, inlen);
  // The server's order wins: its list h2, http/1.1 against a client's http/1.1, h2 selects h2.
  // Without a common name the output is still filled in, but NOACK makes OpenSSL ignore it.
  return status == OPENSSL_NPN_NEGOTIATED ? SSL_TLSEXT_ERR_OK : SSL_TLSEXT_ERR_NOACK;
}

// ---------------------------------------------------------------------------
// Script methods

template <class Base>
void SSLWrap<Base>::GetPeerCertificate(const FunctionCallbackInfo<Value>& args) {
  Base* w;
  ASSIGN_OR_RETURN_UNWRAP(&w, args.Holder());
  Environment* env = w->env();
  // Script gets an empty object here, where most of the other getters leave undefined once the
  // connection is gone.
  if (!w->ssl_) return args.GetReturnValue().Set(Object::New(env->isolate()));
  Local<Object> result;
  if (GetPeerCertificateObject(env, w->ssl_.get(), w->is_server(), args[0]->IsTrue())
          .ToLocal(&result)) {
    args.GetReturnValue().Set(result);
  }
}

template <class Base>
template <bool peer>
void SSLWrap<Base>::GetFinished(const FunctionCallbackInfo<Value>& args) {
  Base* w;
  ASSIGN_OR_RETURN_UNWRAP(&w, args.Holder());
  if (!w->ssl_) return;
  auto get = peer ? SSL_get_peer_finished : SSL_get_finished;
  // OpenSSL returns the full length however little room it is given, so one byte is enough to
  // measure. For a 12-byte message the first call copies 1 byte and returns 12, and the second
  // fills a block of 12. A null buffer is avoided because it would reach memcpy.
  char dummy[1];
  const size_t length = get(w->ssl_.get(), dummy, sizeof(dummy));
  // Zero means that this side's Finished message has not been exchanged yet; script gets
  // undefined.
  if (length == 0) return;
  char* data = Malloc<char>(length);
  CHECK_EQ(length, get(w->ssl_.get(), data, length));
  Local<Object> buffer;
  if (BufferFromMalloced(w->env(), data, length).ToLocal(&buffer)) {
    args.GetReturnValue().Set(buffer);
  }
}

template <class Base>
void SSLWrap<Base>::GetSession(const FunctionCallbackInfo<Value>& args) {
  Base* w;
  ASSIGN_OR_RETURN_UNWRAP(&w, args.Holder());
  if (!w->ssl_) return;
  SSL_SESSION* sess = SSL_get_session(w->ssl_.get());
  if (sess == nullptr) return;
  const int size = i2d_SSL_SESSION(sess, nullptr);
  CHECK_GT(size, 0);
  char* data = Malloc<char>(size);
  // i2d_SSL_SESSION moves the pointer it is given past the written bytes, so it gets a second one
  // and data keeps the start of the block.
  unsigned char* out = reinterpret_cast<unsigned char*>(data);
  i2d_SSL_SESSION(sess, &out);
  Local<Object> buffer;
  if (BufferFromMalloced(w->env(), data, size).ToLocal(&buffer)) {
    args.GetReturnValue().Set(buffer);
  }
}

template <class Base>
void SSLWrap<Base>::SetSession(const FunctionCallbackInfo<Value>& args) {
  Base* w;
  ASSIGN_OR_RETURN_UNWRAP(&w, args.Holder());
  Environment* env = w->env();
  if (!CheckArgument(env, args, "Session argument is mandatory", Expected::kBuffer,
                     "Session must be a buffer", true)) {
    return;
  }
  if (!w->ssl_) return;
  // OpenSSL's error queue outlives the call, so an entry left by a failed decode could be mistaken
  // for the error of a later operation.
  ClearErrorOnReturn clear_error_on_return;
  const std::string bytes(Buffer::Data(args[0]), Buffer::Length(args[0]));
  const unsigned char* in = reinterpret_cast<const unsigned char*>(bytes.data());
  // An undecodable session is no reason to refuse the connection: a full handshake follows.
  SSLSessionPointer sess(d2i_SSL_SESSION(nullptr, &in, static_cast<long>(bytes.size())));
  if (!sess) return;
  // SSL_set_session takes its own reference, so sess can release its one at the end of the method.
  if (SSL_set_session(w->ssl_.get(), sess.get()) != 1) {
    return ThrowError(env->isolate(), "SSL_set_session error");
  }
}

template <class Base>
void SSLWrap<Base>::LoadSession(const FunctionCallbackInfo<Value>& args) {
  Base* w;
  ASSIGN_OR_RETURN_UNWRAP(&w, args.Holder());
  if (args.Length() < 1 || !Buffer::HasInstance(args[0])) return;
  ClearErrorOnReturn clear_error_on_return;
  const unsigned char* in = reinterpret_cast<const unsigned char*>(Buffer::Data(args[0]));
  // Has to happen before OpenSSL looks the session up through GetSessionCallback(). reset() frees
  // an earlier session that was not handed out, and undecodable bytes store null.
  w->next_sess_.reset(d2i_SSL_SESSION(nullptr, &in, static_cast<long>(Buffer::Length(args[0]))));
}

template <class Base>
void SSLWrap<Base>::IsSessionReused(const FunctionCallbackInfo<Value>& args) {
  Base* w;
  ASSIGN_OR_RETURN_UNWRAP(&w, args.Holder());
  args.GetReturnValue().Set(w->ssl_ && SSL_session_reused(w->ssl_.get()) == 1);
}

template <class Base>
void SSLWrap<Base>::VerifyError(const FunctionCallbackInfo<Value>& args) {
  Base* w;
  ASSIGN_OR_RETURN_UNWRAP(&w, args.Holder());
  Environment* env = w->env();
  if (!w->ssl_) return;
  ClearErrorOnReturn clear_error_on_return;
  // Without a certificate there is nothing its issuer could have been found for.
  long verify_error = X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT;
  // SSL_get_verify_result also says X509_V_OK when the peer sent no certificate, so its answer
  // counts only after one was found. The get1 call adds a reference, which is dropped at once
  // because only its presence matters.
  if (X509* peer = SSL_get1_peer_certificate(w->ssl_.get())) {
    X509_free(peer);
    verify_error = SSL_get_verify_result(w->ssl_.get());
  }
  // Null stands for a verified peer, whereas undefined means that there is no connection to ask
  // about.
  if (verify_error == X509_V_OK) return args.GetReturnValue().SetNull();

  const char* reason = X509_verify_cert_error_string(verify_error);
  const char* code = VerifyErrorCode(verify_error);
  if (code == nullptr) code = reason;
  Isolate* isolate = env->isolate();
  Local<Object> error = Exception::Error(Latin1String(isolate, reason)).As<Object>();
  if (error->Set(env->context(), env->code_string(), Latin1String(isolate, code)).IsNothing()) {
    return;
  }
  // The error is returned and not thrown, which leaves the choice of refusing the peer to script.
  args.GetReturnValue().Set(error);
}

template <class Base>
void SSLWrap<Base>::GetCurrentCipher(const FunctionCallbackInfo<Value>& args) {
  Base* w;
  ASSIGN_OR_RETURN_UNWRAP(&w, args.Holder());
  Environment* env = w->env();
  if (!w->ssl_) return;
  const SSL_CIPHER* cipher = SSL_get_current_cipher(w->ssl_.get());
  if (cipher == nullptr) return;
  Local<Object> info = Object::New(env->isolate());
  // The version here is a fixed text whatever was negotiated; getProtocol gives the connection's
  // actual version.
  if (info->Set(env->context(), env->name_string(),
                Latin1String(env->isolate(), SSL_CIPHER_get_name(cipher)))
          .IsNothing() ||
      info->Set(env->context(), env->version_string(), Latin1String(env->isolate(), "TLSv1/SSLv3"))
          .IsNothing()) {
    return;
  }
  args.GetReturnValue().Set(info);
}

template <class Base>
void SSLWrap<Base>::EndParser(const FunctionCallbackInfo<Value>& args) {
  Base* w;
  ASSIGN_OR_RETURN_UNWRAP(&w, args.Holder());
  // Runs the end callback given to the parser, if there is one. On a parser that has already ended
  // this does nothing.
  w->hello_parser_.End();
}

template <class Base>
void SSLWrap<Base>::CertCbDone(const FunctionCallbackInfo<Value>& args) {
  Base* w;
  ASSIGN_OR_RETURN_UNWRAP(&w, args.Holder());
  Environment* env = w->env();
  Isolate* isolate = env->isolate();
  // Script may call this only while a certificate step is pending, and once for each step; a call
  // at another time aborts the process.
  CHECK(w->is_waiting_cert_cb() && w->cert_cb_running_);
  if (!w->ssl_) return;

  Local<Object> object = w->object();
  Local<Value> ctx;
  // Script leaves its chosen context in this property. A value that is no object, such as
  // undefined, keeps the certificates already in place.
  if (!object->Get(env->context(), env->sni_context_string()).ToLocal(&ctx)) return;
  if (ctx->IsObject()) {
    // Unwrapping reads a raw pointer without knowing its type, so an object not made by the
    // SecureContext constructor is turned away first. It is reported through onerror, and the
    // stored callback does not run.
    if (!TlsState::Get(env)
             ->secure_context_constructor_template.Get(env->isolate())
             ->HasInstance(ctx)) {
      Local<Value> argv[] = {Exception::TypeError(env->sni_context_err_string())};
      w->MakeCallback(env->onerror_string().As<v8::Name>(), arraysize(argv), argv).IsEmpty();
      return;
    }
    SecureContext* sc;
    ASSIGN_OR_RETURN_UNWRAP(&sc, ctx.As<Object>());
    // The strong handle keeps the script object, and with it the native context, from being
    // collected while this connection relies on it.
    w->sni_context_.Reset(isolate, ctx.As<Object>());
    ClearErrorOnReturn clear_error_on_return;
    int ok = sc->ctx() != nullptr;
    if (ok) {
      // The chosen context's certificate, key and chain serve this connection, in place of
      // the first context's: left beside them, a certificate of another key type could still
      // be the one OpenSSL picks.
      STACK_OF(X509)* chain = nullptr;
      ok = SSL_CTX_get0_chain_certs(sc->ctx(), &chain);
      if (ok) SSL_certs_clear(w->ssl_.get());
      // The certificate goes in before the key, so OpenSSL can check that the key matches it. The
      // get0 calls only lend their results, and the connection takes references of its own.
      if (ok) ok = SSL_use_certificate(w->ssl_.get(), SSL_CTX_get0_certificate(sc->ctx()));
      if (ok) ok = SSL_use_PrivateKey(w->ssl_.get(), SSL_CTX_get0_privatekey(sc->ctx()));
      if (ok && chain != nullptr) ok = SSL_set1_chain(w->ssl_.get(), chain);
      if (ok) ok = w->SetCACerts(sc);
    }
    if (!ok) {
      const unsigned long err = ERR_get_error();
      // The queue can be empty although the step failed, as when the SecureContext holds no ctx; a
      // plain error is thrown then.
      if (err == 0) return ThrowError(isolate, "CertCbDone");
      return ThrowCryptoError(env, err);
    }
  }

  // The callback is copied out and the state reset before the call. It may resume the handshake or
  // lead to another WaitForCertCb(), whose values would be wiped if the clearing came last.
  CertCb cb = w->cert_cb_;
  void* cb_arg = w->cert_cb_arg_;
  w->cert_cb_running_ = false;
  w->cert_cb_ = nullptr;
  w->cert_cb_arg_ = nullptr;
  cb(cb_arg);
}

template <class Base>
void SSLWrap<Base>::Renegotiate(const FunctionCallbackInfo<Value>& args) {
  Base* w;
  ASSIGN_OR_RETURN_UNWRAP(&w, args.Holder());
  if (!w->ssl_) return args.GetReturnValue().Set(false);
  ClearErrorOnReturn clear_error_on_return;
  // A server renegotiates for new verification settings: a resumed session would skip the
  // certificates they ask for.
  if (w->is_server()) SSL_set_options(w->ssl_.get(), SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION);
  // SSL_renegotiate only marks a new handshake as wanted, and the exchange takes place during
  // later reads and writes. True therefore means requested, not completed.
  args.GetReturnValue().Set(SSL_renegotiate(w->ssl_.get()) == 1);
}

template <class Base>
void SSLWrap<Base>::GetTLSTicket(const FunctionCallbackInfo<Value>& args) {
  Base* w;
  ASSIGN_OR_RETURN_UNWRAP(&w, args.Holder());
  if (!w->ssl_) return;
  SSL_SESSION* sess = SSL_get_session(w->ssl_.get());
  if (sess == nullptr) return;
  const unsigned char* ticket = nullptr;
  size_t length = 0;
  // The get0 call lends a pointer into the session, which can go away with it, so script gets a
  // copy. A session without a ticket gives undefined.
  SSL_SESSION_get0_ticket(sess, &ticket, &length);
  if (ticket == nullptr) return;
  Local<Object> buffer;
  if (Buffer::Copy(w->env(), reinterpret_cast<const char*>(ticket), length).ToLocal(&buffer)) {
    args.GetReturnValue().Set(buffer);
  }
}

template <class Base>
void SSLWrap<Base>::NewSessionDone(const FunctionCallbackInfo<Value>& args) {
  Base* w;
  ASSIGN_OR_RETURN_UNWRAP(&w, args.Holder());
  // Cleared before Cycle(), so that whatever it runs already sees the wait as over.
  w->awaiting_new_session_ = false;
  w->Cycle();
}

template <class Base>
void SSLWrap<Base>::SetOCSPResponse(const FunctionCallbackInfo<Value>& args) {
  Base* w;
  ASSIGN_OR_RETURN_UNWRAP(&w, args.Holder());
  Environment* env = w->env();
  if (!CheckArgument(env, args, "OCSP response argument is mandatory", Expected::kBuffer,
                     "OCSP response must be a buffer", true)) {
    return;
  }
  // Kept until TLSExtStatusCallback() sends it. The strong handle holds the buffer alive
  // meanwhile, and a second call replaces the first response.
  w->ocsp_response_.Reset(env->isolate(), args[0].As<Object>());
}

template <class Base>
void SSLWrap<Base>::RequestOCSP(const FunctionCallbackInfo<Value>& args) {
  Base* w;
  ASSIGN_OR_RETURN_UNWRAP(&w, args.Holder());
  if (!w->ssl_) return;
  // The request travels in the client's hello, so this has to be called before the handshake
  // starts. The answer arrives in TLSExtStatusCallback().
  SSL_set_tlsext_status_type(w->ssl_.get(), TLSEXT_STATUSTYPE_ocsp);
}

template <class Base>
void SSLWrap<Base>::GetEphemeralKeyInfo(const FunctionCallbackInfo<Value>& args) {
  Base* w;
  ASSIGN_OR_RETURN_UNWRAP(&w, args.Holder());
  Environment* env = w->env();
  Isolate* isolate = env->isolate();
  Local<Context> context = env->context();
  // The connection must still exist here: after DestroySSL() this check aborts instead of
  // returning undefined.
  CHECK(w->ssl_);
  // Null marks a server, while an empty object means a client for which no temporary key of a
  // known kind was found.
  if (w->is_server()) return args.GetReturnValue().SetNull();

  Local<Object> info = Object::New(isolate);
  EVP_PKEY* raw_key = nullptr;
  if (SSL_get_peer_tmp_key(w->ssl_.get(), &raw_key)) {
    // The key comes with a reference that the caller has to release; the smart pointer does so on
    // the early return as well.
    EVPKeyPointer key(raw_key);
    const int bits = EVP_PKEY_get_bits(key.get());
    const char* type = nullptr;
    const char* name = nullptr;
    switch (EVP_PKEY_get_id(key.get())) {
      case EVP_PKEY_DH:
        type = "DH";
        break;
      case EVP_PKEY_EC:
        type = "ECDH";
        name = CurveName(key.get());
        break;
      case EVP_PKEY_X25519:
      case EVP_PKEY_X448:
        type = "ECDH";
        name = OBJ_nid2sn(EVP_PKEY_get_id(key.get()));
        break;
      default:
        break;
    }
    // A P-256 exchange gives type ECDH, name prime256v1 and size 256. A 2048-bit DH key gives its
    // type and size but no name, and an unlisted key type leaves the object empty.
    if (type != nullptr &&
        (info->Set(context, env->type_string(), Latin1String(isolate, type)).IsNothing() ||
         (name != nullptr &&
          info->Set(context, env->name_string(), Latin1String(isolate, name)).IsNothing()) ||
         info->Set(context, env->size_string(), Integer::New(isolate, bits)).IsNothing())) {
      return;
    }
  }
  args.GetReturnValue().Set(info);
}

template <class Base>
void SSLWrap<Base>::GetProtocol(const FunctionCallbackInfo<Value>& args) {
  Base* w;
  ASSIGN_OR_RETURN_UNWRAP(&w, args.Holder());
  if (!w->ssl_) return;
  args.GetReturnValue().Set(Latin1String(args.GetIsolate(), SSL_get_version(w->ssl_.get())));
}

template <class Base>
void SSLWrap<Base>::SetMaxSendFragment(const FunctionCallbackInfo<Value>& args) {
  Base* w;
  ASSIGN_OR_RETURN_UNWRAP(&w, args.Holder());
  // The TLS socket checks the user's value first.
  CHECK(args.Length() >= 1 && args[0]->IsNumber());
  if (!w->ssl_) return args.GetReturnValue().Set(0);
  int32_t size;
  if (!args[0]->Int32Value(w->env()->context()).To(&size)) return;
  ClearErrorOnReturn clear_error_on_return;
  // The result is 1 for accepted and 0 for refused. OpenSSL takes sizes from 512 to 16384, so 100
  // gives 0, and a negative size gives 0 without asking it.
  const long result = size < 0 ? 0 : SSL_set_max_send_fragment(w->ssl_.get(), size);
  args.GetReturnValue().Set(static_cast<int32_t>(result));
}

template <class Base>
void SSLWrap<Base>::GetALPNNegotiatedProtocol(const FunctionCallbackInfo<Value>& args) {
  Base* w;
  ASSIGN_OR_RETURN_UNWRAP(&w, args.Holder());
  const unsigned char* protocol = nullptr;
  unsigned int length = 0;
  // The pointer stays null without a connection or a selected protocol, and script gets false for
  // both. The name is not terminated, so the length marks its end.
  if (w->ssl_) SSL_get0_alpn_selected(w->ssl_.get(), &protocol, &length);
  if (protocol == nullptr || length == 0) return args.GetReturnValue().Set(false);
  args.GetReturnValue().Set(
      String::NewFromOneByte(args.GetIsolate(), protocol, v8::NewStringType::kNormal, length)
          .ToLocalChecked());
}

template <class Base>
void SSLWrap<Base>::SetALPNProtocols(const FunctionCallbackInfo<Value>& args) {
  Base* w;
  ASSIGN_OR_RETURN_UNWRAP(&w, args.Holder());
  Environment* env = w->env();
  if (args.Length() < 1 || !Buffer::HasInstance(args[0])) {
    return ThrowTypeError(env->isolate(), "Must give a Buffer as first argument");
  }
  if (!w->ssl_) return;
  if (w->is_client()) {
    // The list is in wire format, each name led by a length byte: h2 is the byte 2 followed by h
    // and 2. SSL_set_alpn_protos returns 0 for success, the reverse of most OpenSSL calls.
    const unsigned char* protocols = reinterpret_cast<const unsigned char*>(Buffer::Data(args[0]));
    const unsigned int length = static_cast<unsigned int>(Buffer::Length(args[0]));
    // OpenSSL refuses a malformed list (an empty name, a length past the end).
    if (SSL_set_alpn_protos(w->ssl_.get(), protocols, length) != 0) {
      return ThrowTypeError(env->isolate(), "Invalid ALPN protocol list");
    }
  } else {
    // Storing the buffer on the wrap's object keeps it alive until SelectALPNCallback() reads it
    // during the handshake.
    CHECK(w->object()
              ->SetPrivate(env->context(), env->alpn_buffer_private_symbol(), args[0])
              .FromJust());
    // The callback is set on the SSL_CTX, which other connections may share, so the list itself is
    // not passed as its argument. Each connection looks up its own list, and one without a list
    // selects nothing.
    SSL_CTX_set_alpn_select_cb(SSL_get_SSL_CTX(w->ssl_.get()), SelectALPNCallback, nullptr);
  }
}

// The member definitions live in this source file, so other files can link against them only
// because they are instantiated here. Another Base would need its own line.
template class SSLWrap<TLSWrap>;

}  // namespace crypto
}  // namespace zelk
