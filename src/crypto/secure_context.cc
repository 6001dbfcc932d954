// The SecureContext binding class: one OpenSSL TLS context filled from script, and its
// session-ticket callbacks.
#include "crypto/secure_context.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/params.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <string>

#include "buffer/buffer.h"
#include "core/base_object-inl.h"
#include "core/env-inl.h"
#include "crypto/crypto-inl.h"
#include "crypto/engine.h"
#include "crypto/keys.h"
#include "crypto/root_store.h"
#include "errors/errors.h"
#include "tls/tls_state.h"
#include "tls/zelk_bio.h"
#include "zelk.h"

namespace zelk {
namespace crypto {

using v8::Array;
using v8::Context;
using v8::FunctionCallbackInfo;
using v8::FunctionTemplate;
using v8::HandleScope;
using v8::Int32;
using v8::Integer;
using v8::Isolate;
using v8::Local;
using v8::MaybeLocal;
using v8::Object;
using v8::String;
using v8::Value;

namespace {

using PKCS12Pointer = DeleteFnPtr<PKCS12, PKCS12_free>;
using X509StoreCtxPointer = DeleteFnPtr<X509_STORE_CTX, X509_STORE_CTX_free>;

// Session caching is the script's: OpenSSL keeps no session list of its own.
constexpr long kSessionCacheMode =
    SSL_SESS_CACHE_SERVER | SSL_SESS_CACHE_NO_AUTO_CLEAR | SSL_SESS_CACHE_NO_INTERNAL;

// One row of the name table that Init searches: the generic OpenSSL method to create the context
// with, and the single protocol version to pin it to. "TLSv1_1_server_method" gives
// TLS_server_method with both the lowest and highest version set to TLS 1.1.
struct MethodChoice {
  const char* name;
  const SSL_METHOD* (*method)();
  int version;
};

// Methods by name; a version of 0 leaves the protocol open (up to TLS 1.2).
const MethodChoice kMethods[] = {
    {"SSLv23_method", TLS_method, 0},
    {"SSLv23_server_method", TLS_server_method, 0},
    {"SSLv23_client_method", TLS_client_method, 0},
    {"TLSv1_method", TLS_method, TLS1_VERSION},
    {"TLSv1_server_method", TLS_server_method, TLS1_VERSION},
    {"TLSv1_client_method", TLS_client_method, TLS1_VERSION},
    {"TLSv1_1_method", TLS_method, TLS1_1_VERSION},
    {"TLSv1_1_server_method", TLS_server_method, TLS1_1_VERSION},
    {"TLSv1_1_client_method", TLS_client_method, TLS1_1_VERSION},
    {"TLSv1_2_method", TLS_method, TLS1_2_VERSION},
    {"TLSv1_2_server_method", TLS_server_method, TLS1_2_VERSION},
    {"TLSv1_2_client_method", TLS_client_method, TLS1_2_VERSION},
};

// strncmp stops at the end of a shorter text, so a name shorter than the prefix is simply unequal.
bool StartsWith(const char* text, const char* prefix) {
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

// The last queued error was the end of the PEM input: that is no failure.
bool IsEndOfPEMInput() {
  // Peeking leaves the queue as it was, so on a real failure the caller can still report the
  // error. An empty queue yields 0, which does not belong to the PEM library and so counts as a
  // failure.
  const unsigned long err = ERR_peek_last_error();
  return ERR_GET_LIB(err) == ERR_LIB_PEM && ERR_GET_REASON(err) == PEM_R_NO_START_LINE;
}

// The error constructor is passed as a function pointer, so one helper serves each coded error. It
// only leaves an exception pending; callers must return straight after it.
void ThrowErrorWithCode(Environment* env, Local<Value> (*make)(Isolate*, const char*),
                        const char* message) {
  env->isolate()->ThrowException(make(env->isolate(), message));
}

// Keys the HMAC of a session ticket (SHA-256).
bool SetTicketHmacKey(EVP_MAC_CTX* hctx, const unsigned char* key, size_t length) {
  // The parameter constructor wants a mutable char pointer, hence an array and not a literal. The
  // length of 0 passed with it below makes OpenSSL measure the string itself.
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_MAC_PARAM_KEY, const_cast<unsigned char*>(key),
                                        length),
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_end(),
  };
  return EVP_MAC_CTX_set_params(hctx, params) == 1;
}

// Keys the AES-128-CBC cipher of a session ticket for encryption or decryption.
bool SetTicketCipher(EVP_CIPHER_CTX* ectx, const unsigned char* key, const unsigned char* iv,
                     int enc) {
  // `enc` is OpenSSL's own flag: non-zero while a ticket is being issued, 0 while one from a
  // client is being read. Both directions use the same key and a 16-byte IV.
  return enc ? EVP_EncryptInit_ex(ectx, EVP_aes_128_cbc(), nullptr, key, iv) == 1
             : EVP_DecryptInit_ex(ectx, EVP_aes_128_cbc(), nullptr, key, iv) == 1;
}

// A 16-byte buffer element of the script callback's answer, or null.
const unsigned char* TicketBytes(Environment* env, Local<Array> answer, int index) {
  // Get can fail when reading the element throws; that, a value that is not a buffer and a wrong
  // length all give null, which TicketKeyCallback turns into -1.
  Local<Value> value;
  if (!answer->Get(env->context(), index).ToLocal(&value) || !Buffer::HasInstance(value) ||
      Buffer::Length(value) != 16) {
    return nullptr;
  }
  // This points into the script's buffer without copying, so it may be used only while that buffer
  // is alive and its memory is in place.
  return reinterpret_cast<const unsigned char*>(Buffer::Data(value));
}

}  // namespace

// Strings are read as UTF-8 and buffers as raw bytes. Any other type gives null without an
// exception, and the caller decides what that means: SetKey, SetCert, AddCACert, AddCRL and
// SetDHParam just return, while LoadPKCS12 throws.
BIOPointer LoadBIO(Environment* env, Local<Value> value) {
  HandleScope scope(env->isolate());
  if (value->IsString()) {
    const Utf8Value text(env->isolate(), value);
    return BIOPointer(ZelkBIO::NewFixed(*text, text.length()));
  }
  if (Buffer::HasInstance(value)) {
    return BIOPointer(ZelkBIO::NewFixed(Buffer::Data(value), Buffer::Length(value)));
  }
  return BIOPointer();
}

// Searches only the context's trusted store, so the lookup context is set up with neither a target
// certificate nor a chain. get1_issuer hands over a reference, which the returned pointer owns;
// null means that no issuer was found or the lookup could not be set up.
X509Pointer LookupIssuer(SSL_CTX* ctx, X509* cert) {
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  X509StoreCtxPointer store_ctx(X509_STORE_CTX_new());
  X509* issuer = nullptr;
  if (store_ctx && X509_STORE_CTX_init(store_ctx.get(), store, nullptr, nullptr) == 1 &&
      X509_STORE_CTX_get1_issuer(&issuer, store_ctx.get(), cert) == 1) {
    return X509Pointer(issuer);
  }
  return X509Pointer();
}

// A false result means an exception is already pending, so the caller must return at once. The
// count is tested before the type: without `at_least`, two arguments raise the missing-arguments
// error even if the first one is right. With it, extra arguments are ignored.
bool CheckArgument(Environment* env, const FunctionCallbackInfo<Value>& args, const char* missing,
                   Expected expected, const char* wrong, bool at_least) {
  Isolate* isolate = env->isolate();
  if (at_least ? args.Length() < 1 : args.Length() != 1) {
    isolate->ThrowException(ERR_MISSING_ARGS(isolate, missing));
    return false;
  }
  const bool right = expected == Expected::kAnything ||
                     (expected == Expected::kString && args[0]->IsString()) ||
                     (expected == Expected::kBuffer && Buffer::HasInstance(args[0]));
  if (!right) isolate->ThrowException(ERR_INVALID_ARG_TYPE(isolate, wrong));
  return right;
}

int VerifyCallback(int preverify_ok, X509_STORE_CTX* ctx) {
  return 1;
}

// ---------------------------------------------------------------------------
// Life

SecureContext::SecureContext(Environment* env, Local<Object> wrap) : BaseObject(env, wrap) {
  // The native object does not keep its script wrapper alive; when the wrapper is collected, the
  // destructor gives back the OpenSSL context through Reset.
  MakeWeak();
}

SecureContext::~SecureContext() {
  Reset();
}

// Shared by the destructor, Close and a repeated Init. It may run any number of times: the test of
// ctx_ makes sure the external memory is given back once for each context that Init created. The
// ticket keys are not touched.
void SecureContext::Reset() {
  if (ctx_) {
    // Connections still holding the OpenSSL context must not find this object through it.
    SSL_CTX_set_app_data(ctx_.get(), nullptr);
    // This drops only this object's reference; connections hold their own, so the OpenSSL context
    // can live on. The app data has to be cleared before it, while ctx_ still points at the
    // context.
    ctx_.reset();
    // Balances the positive adjustment in Init. If the two amounts differed, V8's view of external
    // memory would drift with each context.
    env()->isolate()->AdjustAmountOfExternalAllocatedMemory(-kExternalSize);
  }
  cert_.reset();
  issuer_.reset();
}

void SecureContext::Initialize(Environment* env, Local<Object> target) {
  Local<FunctionTemplate> t = env->NewFunctionTemplate(New);
  // The internal field is where the native object is attached to its wrapper; the methods find it
  // there when they unwrap args.Holder().
  t->InstanceTemplate()->SetInternalFieldCount(1);

  env->SetProtoMethod(t, "init", Init);
  env->SetProtoMethod(t, "setKey", SetKey);
  env->SetProtoMethod(t, "setCert", SetCert);
  env->SetProtoMethod(t, "addCACert", AddCACert);
  env->SetProtoMethod(t, "addCRL", AddCRL);
  env->SetProtoMethod(t, "addRootCerts", AddRootCerts);
  env->SetProtoMethod(t, "setCiphers", SetCiphers);
  env->SetProtoMethod(t, "setECDHCurve", SetECDHCurve);
  env->SetProtoMethod(t, "setDHParam", SetDHParam);
  env->SetProtoMethod(t, "setOptions", SetOptions);
  env->SetProtoMethod(t, "setSessionIdContext", SetSessionIdContext);
  env->SetProtoMethod(t, "setSessionTimeout", SetSessionTimeout);
  env->SetProtoMethod(t, "close", Close);
  env->SetProtoMethod(t, "loadPKCS12", LoadPKCS12);
  env->SetProtoMethod(t, "setClientCertEngine", SetClientCertEngine);
  env->SetProtoMethod(t, "getTicketKeys", GetTicketKeys);
  env->SetProtoMethod(t, "setTicketKeys", SetTicketKeys);
  env->SetProtoMethod(t, "setFreeListLength", SetFreeListLength);
  env->SetProtoMethod(t, "enableTicketKeyCallback", EnableTicketKeyCallback);
  // Both getters come from one template and only read state, so they are registered as free of
  // side effects, which lets V8's debugger evaluate them eagerly.
  env->SetProtoMethodNoSideEffect(t, "getCertificate", GetCertificate<false>);
  env->SetProtoMethodNoSideEffect(t, "getIssuer", GetCertificate<true>);

  // These constants sit on the constructor, not on instances. Script uses them to place the
  // elements of its ticket-key answer, and TicketKeyCallback reads the array by the same indices,
  // so they are made read-only.
  const auto constant = static_cast<v8::PropertyAttribute>(v8::ReadOnly | v8::DontDelete);
  auto set_constant = [&](const char* name, int value) {
    t->Set(Latin1Internalized(env->isolate(), name), Integer::New(env->isolate(), value), constant);
  };
  set_constant("kTicketKeyReturnIndex", kTicketKeyReturnIndex);
  set_constant("kTicketKeyHMACIndex", kTicketKeyHMACIndex);
  set_constant("kTicketKeyAESIndex", kTicketKeyAESIndex);
  set_constant("kTicketKeyNameIndex", kTicketKeyNameIndex);
  set_constant("kTicketKeyIVIndex", kTicketKeyIVIndex);

  InstallClass(env, target, "SecureContext", t);
  TlsState::Get(env)->secure_context_constructor_template.Reset(env->isolate(), t);
}

void SecureContext::New(const FunctionCallbackInfo<Value>& args) {
  // Nothing here stores the pointer: the new object attaches itself to args.This() and its
  // lifetime follows that wrapper.
  new SecureContext(Environment::GetCurrent(args), args.This());
}

// ---------------------------------------------------------------------------
// Protocol

void SecureContext::Init(const FunctionCallbackInfo<Value>& args) {
  // The method name is resolved in full before anything is changed, so a call with a bad name
  // throws and leaves an existing context as it was. The other setters do nothing until this has
  // created ctx_.
  SecureContext* sc;
  ASSIGN_OR_RETURN_UNWRAP(&sc, args.Holder());
  Environment* env = sc->env();

  // These defaults hold when the call does not have exactly one string argument: both client and
  // server roles, with the version left open.
  const SSL_METHOD* method = TLS_method();
  int version = 0;
  if (args.Length() == 1 && args[0]->IsString()) {
    const Utf8Value name(env->isolate(), args[0]);
    // The two old protocol families are caught by prefix before the table lookup, to give a
    // clearer message than "Unknown method".
    if (StartsWith(*name, "SSLv2_")) return ThrowError(env->isolate(), "SSLv2 methods disabled");
    if (StartsWith(*name, "SSLv3_")) return ThrowError(env->isolate(), "SSLv3 methods disabled");
    const MethodChoice* choice = nullptr;
    for (const MethodChoice& m : kMethods) {
      if (strcmp(*name, m.name) == 0) choice = &m;
    }
    if (choice == nullptr) return ThrowError(env->isolate(), "Unknown method");
    method = choice->method();
    version = choice->version;
  }

  // A second init starts afresh: the previous context, certificate and issuer go before the new
  // context is made.
  sc->Reset();
  ClearErrorOnReturn clear_error_on_return;
  SSL_CTX* ctx = SSL_CTX_new(method);
  if (ctx == nullptr) {
    return ThrowCryptoError(env, ERR_get_error(), "Failed to create the TLS context");
  }
  sc->ctx_.reset(ctx);
  // Tells V8 about memory it cannot see, so that garbage collection takes the contexts into
  // account. Reset takes the same amount off again.
  env->isolate()->AdjustAmountOfExternalAllocatedMemory(kExternalSize);
  // The ticket callbacks receive only an SSL and find their SecureContext through this pointer. It
  // holds no reference, which is why Reset has to null it.
  SSL_CTX_set_app_data(ctx, sc);

  SSL_CTX_set_options(ctx, SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3);
  // OpenSSL 3.0 refuses a client's renegotiation by default; the TLS server limits it itself.
  SSL_CTX_set_options(ctx, SSL_OP_ALLOW_CLIENT_RENEGOTIATION);
  SSL_CTX_set_session_cache_mode(ctx, kSessionCacheMode);
  // TLS 1.2 is the highest version: sessions, tickets, renegotiation and the ClientHello
  // parser all work in its terms.
  SSL_CTX_set_min_proto_version(ctx, version);
  // With version 0 the lowest version above is 0, OpenSSL's "lowest supported", and the highest is
  // TLS 1.2. With "TLSv1_2_method" both are TLS 1.2, so nothing else is negotiated.
  SSL_CTX_set_max_proto_version(ctx, version == 0 ? TLS1_2_VERSION : version);

  // Each init draws new keys, so tickets from another context, or from before a restart, are not
  // recognised unless script installs common keys with setTicketKeys. That call must therefore
  // come after init, which would overwrite them.
  if (RAND_bytes(sc->ticket_key_name_, sizeof(sc->ticket_key_name_)) != 1 ||
      RAND_bytes(sc->ticket_key_hmac_, sizeof(sc->ticket_key_hmac_)) != 1 ||
      RAND_bytes(sc->ticket_key_aes_, sizeof(sc->ticket_key_aes_)) != 1) {
    return ThrowError(env->isolate(), "Error generating ticket keys");
  }
  // The default callback, which uses the three keys just drawn; EnableTicketKeyCallback puts the
  // script's callback in its place.
  SSL_CTX_set_tlsext_ticket_key_evp_cb(ctx, TicketCompatibilityCallback);
}

// ---------------------------------------------------------------------------
// Own key and certificates

void SecureContext::SetKey(const FunctionCallbackInfo<Value>& args) {
  // Arguments are checked before ctx_, so misuse throws even on a closed context, while a correct
  // call on one is silently ignored. The other PEM setters keep the same order.
  SecureContext* sc;
  ASSIGN_OR_RETURN_UNWRAP(&sc, args.Holder());
  Environment* env = sc->env();
  const int len = args.Length();
  if (len < 1) {
    return ThrowErrorWithCode(env, ERR_MISSING_ARGS, "Private key argument is mandatory");
  }
  if (len > 2) return ThrowError(env->isolate(), "Only private key and pass phrase are expected");
  if (len == 2 && !args[1]->IsUndefined() && !args[1]->IsNull() && !args[1]->IsString()) {
    return ThrowErrorWithCode(env, ERR_INVALID_ARG_TYPE, "Pass phrase must be a string");
  }
  if (sc->ctx_ == nullptr) return;

  ClearErrorOnReturn clear_error_on_return;
  BIOPointer bio = LoadBIO(env, args[0]);
  if (!bio) return;
  // Null and undefined both mean no passphrase. A missing args[1] reads as undefined and is still
  // converted on the next line, so that text may be used only when this flag is true.
  const bool has_passphrase = len == 2 && args[1]->IsString();
  const Utf8Value passphrase(env->isolate(), args[1]);
  // The callback is given even without a passphrase: it then reports 0 and an encrypted key fails
  // to load. With no callback at all, OpenSSL would fall back to prompting on the terminal.
  EVPKeyPointer key(
      PEM_read_bio_PrivateKey(bio.get(), nullptr, PasswordCallback,
                              has_passphrase ? const_cast<char*>(*passphrase) : nullptr));
  if (!key) return ThrowCryptoError(env, ERR_get_error(), "PEM_read_bio_PrivateKey");
  // The context takes its own reference, so `key` is still freed on return. OpenSSL also refuses a
  // key that does not belong to a certificate already set.
  if (SSL_CTX_use_PrivateKey(sc->ctx_.get(), key.get()) != 1) {
    return ThrowCryptoError(env, ERR_get_error(), "SSL_CTX_use_PrivateKey");
  }
}

// Installs the leaf and its chain, and fills cert_ and issuer_ for the getters. Returns 1 or 0 in
// OpenSSL's manner. Despite the rvalue reference the leaf is not moved from: the caller's pointer
// still owns it, and OpenSSL adds its own reference. On 0 the context may already have been
// changed.
int SecureContext::UseCertificateChain(X509Pointer&& leaf, STACK_OF(X509) * extras) {
  SSL_CTX* ctx = ctx_.get();
  if (SSL_CTX_use_certificate(ctx, leaf.get()) != 1) return 0;
  // Chain certificates belong to the context's current certificate, which the call above selected,
  // so the clearing must follow it. Without it, a second certificate would be sent with the first
  // one's chain.
  SSL_CTX_clear_chain_certs(ctx);
  X509* issuer = nullptr;
  // `extras` may be null, as for a PKCS#12 file without extra certificates: sk_X509_num then
  // returns -1 and the loop does not run.
  for (int i = 0; i < sk_X509_num(extras); i++) {
    X509* ca = sk_X509_value(extras, i);
    // add1 takes a reference of its own, so the caller stays free to release the whole stack.
    if (SSL_CTX_add1_chain_cert(ctx, ca) != 1) return 0;
    // The first certificate that issued the leaf wins. For a leaf issued by A, itself issued by B,
    // the extras A and B give A as issuer, while both go into the chain.
    if (issuer == nullptr && X509_check_issued(ca, leaf.get()) == X509_V_OK) issuer = ca;
  }
  if (issuer != nullptr) {
    // `issuer` is only borrowed from the stack, which the caller frees, so issuer_ needs a copy of
    // its own.
    issuer_.reset(X509_dup(issuer));
    if (!issuer_) return 0;
  } else {
    // The trusted store may know it; a leaf whose issuer is nowhere is still usable.
    issuer_ = LookupIssuer(ctx, leaf.get());
  }
  cert_.reset(X509_dup(leaf.get()));
  return cert_ ? 1 : 0;
}

void SecureContext::SetCert(const FunctionCallbackInfo<Value>& args) {
  SecureContext* sc;
  ASSIGN_OR_RETURN_UNWRAP(&sc, args.Holder());
  Environment* env = sc->env();
  if (!CheckArgument(env, args, "Certificate argument is mandatory")) return;
  if (sc->ctx_ == nullptr) return;
  ClearErrorOnReturn clear_error_on_return;
  BIOPointer bio = LoadBIO(env, args[0]);
  if (!bio) return;

  // Forgotten before parsing, so that after a failed load the getters answer null and not with the
  // previous certificate.
  sc->cert_.reset();
  sc->issuer_.reset();
  // IsEndOfPEMInput judges the last queued error, so errors left by earlier work must not be there
  // to be mistaken for this input's.
  ERR_clear_error();
  // The first certificate in the input is the leaf; the AUX reader also accepts OpenSSL's "TRUSTED
  // CERTIFICATE" form.
  X509Pointer leaf(PEM_read_bio_X509_AUX(bio.get(), nullptr, NoPasswordCallback, nullptr));
  int ok = 0;
  if (leaf) {
    X509StackPointer extras(sk_X509_new_null());
    ok = extras ? 1 : 0;
    while (ok) {
      X509Pointer extra(PEM_read_bio_X509(bio.get(), nullptr, NoPasswordCallback, nullptr));
      // A failed read ends the loop both at the end of the input and at a damaged certificate; the
      // check after the loop tells them apart. With a leaf and two CAs, the third read here fails
      // and `extras` holds two.
      if (!extra) break;
      // A successful push passes ownership to the stack, hence the release below. After a failed
      // push `extra` still owns the certificate and frees it.
      if (!sk_X509_push(extras.get(), extra.get()))
        ok = 0;
      else
        extra.release();
    }
    if (ok && IsEndOfPEMInput()) {
      // Drops the harmless end-of-input error. ERR_get_error returns the oldest entry, so a later
      // failure would otherwise be reported as a missing begin line.
      ERR_clear_error();
      ok = sc->UseCertificateChain(std::move(leaf), extras.get());
    } else {
      ok = 0;
    }
  }
  if (!ok) {
    // UseCertificateChain can fail after it has set issuer_, so both are cleared again.
    sc->cert_.reset();
    sc->issuer_.reset();
    return ThrowCryptoError(env, ERR_get_error(), "SSL_CTX_use_certificate_chain");
  }
}

// ---------------------------------------------------------------------------
// Trust

X509_STORE* SecureContext::OwnCertStore() {
  // Every change to the trusted certificates or CRLs goes through here. A context on the shared
  // store is first moved to a new one, since an addition to the shared store would reach every
  // other context that uses it. The pointer returned is borrowed from the context.
  X509_STORE* store = SSL_CTX_get_cert_store(ctx_.get());
  if (IsSharedRootCertStore(store)) {
    store = NewRootCertStore();
    // The context takes over the new store and drops its reference to the shared one; freeing
    // `store` here would be a double free.
    SSL_CTX_set_cert_store(ctx_.get(), store);
  }
  return store;
}

void SecureContext::AddCACert(const FunctionCallbackInfo<Value>& args) {
  SecureContext* sc;
  ASSIGN_OR_RETURN_UNWRAP(&sc, args.Holder());
  Environment* env = sc->env();
  if (!CheckArgument(env, args, "CA certificate argument is mandatory")) return;
  if (sc->ctx_ == nullptr) return;
  ClearErrorOnReturn clear_error_on_return;
  BIOPointer bio = LoadBIO(env, args[0]);
  if (!bio) return;
  // One argument may hold several certificates; the loop ends at the first read that yields none,
  // and those added before it stay.
  while (X509* cert = PEM_read_bio_X509_AUX(bio.get(), nullptr, NoPasswordCallback, nullptr)) {
    // Asking for the store on each pass is cheap: after the first pass it is no longer the shared
    // one and comes back unchanged. The store takes its own reference, so the certificate is freed
    // below.
    X509_STORE_add_cert(sc->OwnCertStore(), cert);
    // A server sends these names when it asks for a client certificate, to show which issuers it
    // accepts.
    SSL_CTX_add_client_CA(sc->ctx_.get(), cert);
    X509_free(cert);
  }
}

void SecureContext::AddCRL(const FunctionCallbackInfo<Value>& args) {
  SecureContext* sc;
  ASSIGN_OR_RETURN_UNWRAP(&sc, args.Holder());
  Environment* env = sc->env();
  if (!CheckArgument(env, args, "CRL argument is mandatory")) return;
  if (sc->ctx_ == nullptr) return;
  ClearErrorOnReturn clear_error_on_return;
  BIOPointer bio = LoadBIO(env, args[0]);
  if (!bio) return;
  X509_CRL* crl = PEM_read_bio_X509_CRL(bio.get(), nullptr, NoPasswordCallback, nullptr);
  if (crl == nullptr) return ThrowError(env->isolate(), "Failed to parse CRL");
  X509_STORE* store = sc->OwnCertStore();
  X509_STORE_add_crl(store, crl);
  // CRL_CHECK_ALL extends the check from the leaf to the whole chain. From then on verification
  // fails for a chain if any certificate to be checked has no CRL available from its issuer.
  X509_STORE_set_flags(store, X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
  X509_CRL_free(crl);
}

void SecureContext::AddRootCerts(const FunctionCallbackInfo<Value>& args) {
  // This replaces the whole store, so CA certificates and CRLs added earlier are dropped with the
  // old one. Roots must be added first, and addCACert or addCRL called after.
  SecureContext* sc;
  ASSIGN_OR_RETURN_UNWRAP(&sc, args.Holder());
  if (sc->ctx_ == nullptr) return;
  ClearErrorOnReturn clear_error_on_return;
  // The context takes the reference acquired for it.
  SSL_CTX_set_cert_store(sc->ctx_.get(), AcquireSharedRootCertStore(sc->env()));
}

// ---------------------------------------------------------------------------
// Ciphers and key exchange

void SecureContext::SetCiphers(const FunctionCallbackInfo<Value>& args) {
  SecureContext* sc;
  ASSIGN_OR_RETURN_UNWRAP(&sc, args.Holder());
  Environment* env = sc->env();
  if (!CheckArgument(env, args, "Ciphers argument is mandatory", Expected::kString,
                     "Ciphers must be a string")) {
    return;
  }
  if (sc->ctx_ == nullptr) return;
  ClearErrorOnReturn clear_error_on_return;
  // This list governs cipher suites up to TLS 1.2, which is also the highest version Init allows.
  const Utf8Value ciphers(env->isolate(), args[0]);
  // A list that selects nothing would leave a context that can make no connection.
  if (SSL_CTX_set_cipher_list(sc->ctx_.get(), *ciphers) != 1) {
    return ThrowCryptoError(env, ERR_get_error(), "Failed to set ciphers");
  }
}

void SecureContext::SetECDHCurve(const FunctionCallbackInfo<Value>& args) {
  SecureContext* sc;
  ASSIGN_OR_RETURN_UNWRAP(&sc, args.Holder());
  Environment* env = sc->env();
  if (!CheckArgument(env, args, "ECDH curve name argument is mandatory", Expected::kString,
                     "ECDH curve name must be a string")) {
    return;
  }
  if (sc->ctx_ == nullptr) return;
  ClearErrorOnReturn clear_error_on_return;
  const Utf8Value curves(env->isolate(), args[0]);
  // "auto" keeps OpenSSL's default groups. Any other text is a colon-separated list in order of
  // preference, such as "X25519:P-256".
  if (strcmp(*curves, "auto") == 0) return;
  if (SSL_CTX_set1_curves_list(sc->ctx_.get(), *curves) != 1) {
    return ThrowError(env->isolate(), "Failed to set ECDH curve");
  }
}

void SecureContext::SetDHParam(const FunctionCallbackInfo<Value>& args) {
  SecureContext* sc;
  ASSIGN_OR_RETURN_UNWRAP(&sc, args.Holder());
  Environment* env = sc->env();
  if (!CheckArgument(env, args, "DH argument is mandatory")) return;
  if (sc->ctx_ == nullptr) return;
  ClearErrorOnReturn clear_error_on_return;
  BIOPointer bio = LoadBIO(env, args[0]);
  if (!bio) return;
  EVPKeyPointer dh(PEM_read_bio_Parameters(bio.get(), nullptr));
  // Unreadable parameters leave the context without finite-field DHE.
  if (!dh || !EVP_PKEY_is_a(dh.get(), "DH")) return;

  // Three outcomes by size: 768 bits throws, 1024 bits is installed but returns a warning, and
  // 2048 bits is installed and returns undefined.
  const int size = EVP_PKEY_get_bits(dh.get());
  if (size < 1024) {
    return ThrowErrorWithCode(env, ERR_INVALID_ARG_VALUE, "DH parameter is less than 1024 bits");
  }
  if (size < 2048) {
    // The warning is a return value and not an exception, so the code goes on to install the
    // parameters.
    args.GetReturnValue().Set(Latin1String(env->isolate(), "DH parameter is less than 2048 bits"));
  }
  // The context owns the parameters once they are set.
  if (SSL_CTX_set0_tmp_dh_pkey(sc->ctx_.get(), dh.get()) != 1) {
    return ThrowTypeError(env->isolate(), "Error setting temp DH parameter");
  }
  // Released only after success: when the call above fails, ownership has not passed and `dh` must
  // still free the parameters.
  dh.release();
}

// ---------------------------------------------------------------------------
// Options and sessions

void SecureContext::SetOptions(const FunctionCallbackInfo<Value>& args) {
  SecureContext* sc;
  ASSIGN_OR_RETURN_UNWRAP(&sc, args.Holder());
  Environment* env = sc->env();
  int64_t value;
  // The value is read as 64 bits wide because OpenSSL's option flags do not all fit in 32.
  if (args.Length() != 1 || !args[0]->IntegerValue(env->context()).To(&value)) {
    return ThrowErrorWithCode(env, ERR_INVALID_ARG_TYPE, "Options must be an integer value");
  }
  if (sc->ctx_ == nullptr) return;
  // The bits are added to those already set, so this cannot switch off an option that Init turned
  // on.
  SSL_CTX_set_options(sc->ctx_.get(), static_cast<uint64_t>(value));
}

void SecureContext::SetSessionIdContext(const FunctionCallbackInfo<Value>& args) {
  SecureContext* sc;
  ASSIGN_OR_RETURN_UNWRAP(&sc, args.Holder());
  Environment* env = sc->env();
  if (!CheckArgument(env, args, "Session ID context argument is mandatory", Expected::kString,
                     "Session ID context must be a string")) {
    return;
  }
  if (sc->ctx_ == nullptr) return;
  const Utf8Value context(env->isolate(), args[0]);
  // OpenSSL accepts at most 32 bytes, counted in UTF-8: a context of 33 ASCII characters ends in
  // the error path below.
  if (SSL_CTX_set_session_id_context(sc->ctx_.get(),
                                     reinterpret_cast<const unsigned char*>(*context),
                                     static_cast<unsigned int>(context.length())) == 1) {
    return;
  }
  // The message is every error OpenSSL queued.
  BIOPointer bio(BIO_new(BIO_s_mem()));
  if (!bio) {
    ERR_clear_error();
    return ThrowTypeError(env->isolate(), "SSL_CTX_set_session_id_context error");
  }
  // Printing also empties the error queue, which is why this method needs no ClearErrorOnReturn.
  ERR_print_errors(bio.get());
  BUF_MEM* mem;
  // `mem` still belongs to the BIO and its text has no terminating NUL, so it is converted by
  // length while `bio` is alive.
  BIO_get_mem_ptr(bio.get(), &mem);
  env->isolate()->ThrowException(v8::Exception::TypeError(
      Utf8String(env->isolate(), mem->data, static_cast<int>(mem->length))));
}

void SecureContext::SetSessionTimeout(const FunctionCallbackInfo<Value>& args) {
  SecureContext* sc;
  ASSIGN_OR_RETURN_UNWRAP(&sc, args.Holder());
  Environment* env = sc->env();
  if (args.Length() != 1 || !args[0]->IsInt32()) {
    return ThrowErrorWithCode(env, ERR_INVALID_ARG_TYPE,
                              "Session timeout must be a 32-bit integer");
  }
  if (sc->ctx_ == nullptr) return;
  // OpenSSL counts this timeout in seconds.
  SSL_CTX_set_timeout(sc->ctx_.get(), args[0].As<Int32>()->Value());
}

void SecureContext::Close(const FunctionCallbackInfo<Value>& args) {
  SecureContext* sc;
  ASSIGN_OR_RETURN_UNWRAP(&sc, args.Holder());
  // Closing twice does no harm. Later setter calls find ctx_ null and return quietly, while
  // connections already made keep the OpenSSL context by their own references.
  sc->Reset();
}

// ---------------------------------------------------------------------------
// PKCS#12 and engines

void SecureContext::LoadPKCS12(const FunctionCallbackInfo<Value>& args) {
  SecureContext* sc;
  ASSIGN_OR_RETURN_UNWRAP(&sc, args.Holder());
  Environment* env = sc->env();
  if (args.Length() < 1) {
    return ThrowErrorWithCode(env, ERR_MISSING_ARGS, "PFX certificate argument is mandatory");
  }
  BIOPointer in = LoadBIO(env, args[0]);
  if (!in) return ThrowError(env->isolate(), "Unable to load BIO");
  std::string passphrase;
  const bool has_passphrase = args.Length() >= 2;
  if (has_passphrase) {
    if (!Buffer::HasInstance(args[1])) {
      return ThrowErrorWithCode(env, ERR_INVALID_ARG_TYPE, "Pass phrase must be a buffer");
    }
    // PKCS12_parse wants NUL-terminated text, which a buffer does not guarantee; the string
    // supplies the terminator. A NUL inside the buffer would end the passphrase early.
    passphrase.assign(Buffer::Data(args[1]), Buffer::Length(args[1]));
  }
  if (sc->ctx_ == nullptr) return;
  ClearErrorOnReturn clear_error_on_return;

  sc->cert_.reset();
  sc->issuer_.reset();
  PKCS12Pointer p12(d2i_PKCS12_bio(in.get(), nullptr));
  // All three start as null because a failed or skipped parse may not set them, and because
  // PKCS12_parse would append to a stack it was given.
  EVP_PKEY* raw_key = nullptr;
  X509* raw_cert = nullptr;
  STACK_OF(X509)* raw_extras = nullptr;
  int ok = p12 && PKCS12_parse(p12.get(), has_passphrase ? passphrase.c_str() : nullptr, &raw_key,
                               &raw_cert, &raw_extras) == 1;
  // The raw results are given owners before `ok` is looked at, so every path below frees them.
  EVPKeyPointer key(raw_key);
  X509Pointer cert(raw_cert);
  X509StackPointer extras(raw_extras);
  // A file that parses but holds no certificate is a failure too, as the chain needs a leaf.
  if (ok && cert)
    ok = sc->UseCertificateChain(std::move(cert), extras.get());
  else
    ok = 0;
  // The key goes in after the certificate, so OpenSSL can compare the two and refuse a key that
  // does not match.
  if (ok) ok = SSL_CTX_use_PrivateKey(sc->ctx_.get(), key.get()) == 1;
  if (!ok) {
    // The queue may be empty, for instance when the file holds no certificate; the reason is then
    // null and the general message is used.
    const char* reason = ERR_reason_error_string(ERR_get_error());
    return ThrowError(env->isolate(),
                      reason != nullptr ? reason : "Unable to load PFX certificate");
  }
  // The extra certificates have already been added to the chain that is sent; here they also
  // become trusted CAs and acceptable client issuers.
  for (int i = 0; i < sk_X509_num(extras.get()); i++) {
    X509* ca = sk_X509_value(extras.get(), i);
    X509_STORE_add_cert(sc->OwnCertStore(), ca);
    SSL_CTX_add_client_CA(sc->ctx_.get(), ca);
  }
}

void SecureContext::SetClientCertEngine(const FunctionCallbackInfo<Value>& args) {
  SecureContext* sc;
  ASSIGN_OR_RETURN_UNWRAP(&sc, args.Holder());
  Environment* env = sc->env();
  // These checks abort the process instead of throwing, so the calling script has to validate the
  // argument beforehand.
  CHECK_EQ(args.Length(), 1);
  CHECK(args[0]->IsString());
  MarkPopErrorOnReturn mark_pop_error_on_return;
  if (sc->client_cert_engine_provided_) {
    return ThrowError(env->isolate(), "Multiple calls to SetClientCertEngine are not allowed");
  }
  if (sc->ctx_ == nullptr) return;
  const Utf8Value id(env->isolate(), args[0]);
  std::string message;
  // The result has three cases: 0 is a failure described in `message`, a negative value is one
  // described by OpenSSL's error queue, and a positive value is success.
  const int result = UseClientCertEngine(sc->ctx_.get(), *id, &message);
  if (result == 0) return ThrowError(env->isolate(), message.c_str());
  if (result < 0) return ThrowCryptoError(env, ERR_get_error());
  // Set only after success, so a failed attempt may be repeated.
  sc->client_cert_engine_provided_ = true;
}

// ---------------------------------------------------------------------------
// Ticket keys

void SecureContext::GetTicketKeys(const FunctionCallbackInfo<Value>& args) {
  SecureContext* sc;
  ASSIGN_OR_RETURN_UNWRAP(&sc, args.Holder());
  Local<Object> buffer;
  // The 48 bytes are the name at 0 to 15, the HMAC key at 16 to 31 and the AES key at 32 to 47.
  // SetTicketKeys reads the same layout, so the result can be handed to another context to share
  // tickets.
  if (!Buffer::New(sc->env(), 48).ToLocal(&buffer)) return;
  char* data = Buffer::Data(buffer);
  memcpy(data, sc->ticket_key_name_, 16);
  memcpy(data + 16, sc->ticket_key_hmac_, 16);
  memcpy(data + 32, sc->ticket_key_aes_, 16);
  args.GetReturnValue().Set(buffer);
}

void SecureContext::SetTicketKeys(const FunctionCallbackInfo<Value>& args) {
  SecureContext* sc;
  ASSIGN_OR_RETURN_UNWRAP(&sc, args.Holder());
  Environment* env = sc->env();
  if (!CheckArgument(env, args, "Ticket keys argument is mandatory", Expected::kBuffer,
                     "Ticket keys must be a buffer", true)) {
    return;
  }
  // The exact length is required before copying, since the three copies below read 48 bytes
  // without further checks.
  if (Buffer::Length(args[0]) != 48) {
    return ThrowErrorWithCode(env, ERR_INVALID_ARG_VALUE, "Ticket keys length must be 48 bytes");
  }
  const char* data = Buffer::Data(args[0]);
  memcpy(sc->ticket_key_name_, data, 16);
  memcpy(sc->ticket_key_hmac_, data + 16, 16);
  memcpy(sc->ticket_key_aes_, data + 32, 16);
  args.GetReturnValue().Set(true);
}

void SecureContext::SetFreeListLength(const FunctionCallbackInfo<Value>& args) {}

void SecureContext::EnableTicketKeyCallback(const FunctionCallbackInfo<Value>& args) {
  SecureContext* sc;
  ASSIGN_OR_RETURN_UNWRAP(&sc, args.Holder());
  if (sc->ctx_ == nullptr) return;
  // From here on script supplies the keys for each ticket, and those kept in this object are no
  // longer consulted. Another init brings back the default callback.
  SSL_CTX_set_tlsext_ticket_key_evp_cb(sc->ctx_.get(), TicketKeyCallback);
}

// Serves tickets from this object's own keys. By OpenSSL's convention 1 means the ciphers are
// ready, 0 that the ticket is not recognised, and -1 an error. The key name travels in the clear
// with the ticket and shows which keys made it.
int SecureContext::TicketCompatibilityCallback(SSL* ssl, unsigned char* name, unsigned char* iv,
                                               EVP_CIPHER_CTX* ectx, EVP_MAC_CTX* hctx, int enc) {
  SecureContext* sc = static_cast<SecureContext*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
  // Null once the SecureContext has been reset while the connection lived on: its keys can no
  // longer be reached.
  if (sc == nullptr) return -1;
  if (enc) {
    memcpy(name, sc->ticket_key_name_, sizeof(sc->ticket_key_name_));
    // Every ticket gets a new random IV, written into OpenSSL's buffer so that it is sent along
    // with the ticket.
    if (RAND_bytes(iv, 16) != 1 || !SetTicketCipher(ectx, sc->ticket_key_aes_, iv, 1)) return -1;
  } else {
    // A ticket made with other keys: a full handshake follows.
    if (memcmp(name, sc->ticket_key_name_, sizeof(sc->ticket_key_name_)) != 0) return 0;
    if (!SetTicketCipher(ectx, sc->ticket_key_aes_, iv, 0)) return -1;
  }
  // Both directions end here: the same HMAC key authenticates a new ticket and checks a returned
  // one.
  return SetTicketHmacKey(hctx, sc->ticket_key_hmac_, sizeof(sc->ticket_key_hmac_)) ? 1 : -1;
}

// Asks script for the keys of one ticket: it passes the name, the IV and the direction to the
// wrapper's callback, then reads an array laid out by the kTicketKey indices. An exception, an
// answer that is not an array or an element of the wrong kind gives -1.
int SecureContext::TicketKeyCallback(SSL* ssl, unsigned char* name, unsigned char* iv,
                                     EVP_CIPHER_CTX* ectx, EVP_MAC_CTX* hctx, int enc) {
  SecureContext* sc = static_cast<SecureContext*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
  if (sc == nullptr) return -1;
  Environment* env = sc->env();
  // OpenSSL calls this from inside a handshake, so it opens its own handle scope and enters the
  // environment's context before touching V8.
  HandleScope handle_scope(env->isolate());
  Context::Scope context_scope(env->context());

  Local<Object> name_buffer;
  Local<Object> iv_buffer;
  // Script receives copies, so it cannot write into OpenSSL's buffers, nor hold on to them after
  // the call.
  if (!Buffer::Copy(env, reinterpret_cast<const char*>(name), 16).ToLocal(&name_buffer) ||
      !Buffer::Copy(env, reinterpret_cast<const char*>(iv), 16).ToLocal(&iv_buffer)) {
    return -1;
  }
  Local<Value> argv[] = {name_buffer, iv_buffer, v8::Boolean::New(env->isolate(), enc != 0)};
  Local<Value> ret;
  if (!MakeCallback(env->isolate(), sc->object(), env->ticketkeycallback_string(), arraysize(argv),
                    argv, {0, 0})
           .ToLocal(&ret) ||
      !ret->IsArray()) {
    return -1;
  }
  Local<Array> answer = ret.As<Array>();

  Local<Value> return_value;
  int result;
  if (!answer->Get(env->context(), kTicketKeyReturnIndex).ToLocal(&return_value) ||
      !return_value->Int32Value(env->context()).To(&result)) {
    return -1;
  }
  // Only a negative answer ends here. With 0 the remaining elements are still read, so even "not
  // recognised" needs a valid AES key and HMAC key, or it becomes -1.
  if (result < 0) return result;

  const unsigned char* aes = TicketBytes(env, answer, kTicketKeyAESIndex);
  if (aes == nullptr) return -1;
  // When issuing, script chooses the name and IV. They are copied out before the cipher is set up
  // below, because it must be keyed with the same IV that the ticket carries. When reading, both
  // came with the ticket.
  if (enc) {
    const unsigned char* new_name = TicketBytes(env, answer, kTicketKeyNameIndex);
    const unsigned char* new_iv = TicketBytes(env, answer, kTicketKeyIVIndex);
    if (new_name == nullptr || new_iv == nullptr) return -1;
    memcpy(name, new_name, 16);
    memcpy(iv, new_iv, 16);
  }
  Local<Value> hmac;
  // Unlike the other elements, the HMAC key may have any length.
  if (!answer->Get(env->context(), kTicketKeyHMACIndex).ToLocal(&hmac) ||
      !Buffer::HasInstance(hmac) ||
      !SetTicketHmacKey(hctx, reinterpret_cast<const unsigned char*>(Buffer::Data(hmac)),
                        Buffer::Length(hmac)) ||
      !SetTicketCipher(ectx, aes, iv, enc)) {
    return -1;
  }
  // The script's number goes back unchanged, so it can also use OpenSSL's 2 when reading: accept
  // the ticket, but issue a fresh one.
  return result;
}

// ---------------------------------------------------------------------------
// Own certificate and issuer

template <bool issuer>
void SecureContext::GetCertificate(const FunctionCallbackInfo<Value>& args) {
  SecureContext* sc;
  ASSIGN_OR_RETURN_UNWRAP(&sc, args.Holder());
  // Reads the copies kept by this object and not ctx_, so no context is needed; before a
  // certificate is set, and after close, the answer is null.
  X509* cert = issuer ? sc->issuer_.get() : sc->cert_.get();
  if (cert == nullptr) return args.GetReturnValue().SetNull();
  // The first i2d_X509 call, with no output, only measures the DER form; the second one writes it
  // into a buffer of exactly that size.
  const int size = i2d_X509(cert, nullptr);
  if (size <= 0) return args.GetReturnValue().SetNull();
  Local<Object> buffer;
  if (!Buffer::New(sc->env(), size).ToLocal(&buffer)) return;
  unsigned char* out = reinterpret_cast<unsigned char*>(Buffer::Data(buffer));
  // i2d_X509 moves `out` past the bytes it writes, so the pointer is a throwaway variable and
  // `buffer` is what gets returned.
  i2d_X509(cert, &out);
  args.GetReturnValue().Set(buffer);
}

}  // namespace crypto
}  // namespace zelk
