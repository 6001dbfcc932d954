#include "tls/tls_wrap.h"

#include <openssl/err.h>

#include <algorithm>
#include <cstring>

#include "binding/binding.h"
#include "buffer/buffer.h"
#include "core/async_wrap-inl.h"
#include "core/env-inl.h"
#include "crypto/crypto-inl.h"
#include "net/stream_base-inl.h"
#include "tls/tls_state.h"
#include "tls/zelk_bio.h"

namespace zelk {
namespace crypto {

using v8::Context;
using v8::Exception;
using v8::External;
using v8::Function;
using v8::FunctionCallbackInfo;
using v8::FunctionTemplate;
using v8::HandleScope;
using v8::Isolate;
using v8::Local;
using v8::Object;
using v8::String;
using v8::Value;

TLSWrap::TLSWrap(Environment* env, Local<Object> obj, Kind kind, StreamBase* stream,
                 SecureContext* sc)
    : AsyncWrap(env, obj, AsyncWrap::PROVIDER_TLSWRAP),
      SSLWrap<TLSWrap>(env, sc, kind),
      StreamBase(env),
      sc_(sc) {
  MakeWeak();
  CHECK_NOT_NULL(sc_);
  SSL_CTX_sess_set_get_cb(sc_->ctx(), GetSessionCallback);
  SSL_CTX_sess_set_new_cb(sc_->ctx(), NewSessionCallback);
  stream->PushStreamListener(this);
  InitSSL();
}

TLSWrap::~TLSWrap() {
  if (in_flight_out_ != nullptr) BIO_free(in_flight_out_);
  sc_ = nullptr;
}

void TLSWrap::InitSSL() {
  enc_in_ = ZelkBIO::New(env());
  enc_out_ = ZelkBIO::New(env());
  CHECK(enc_in_ != nullptr && enc_out_ != nullptr);
  // The connection owns both BIOs from here on.
  SSL_set_bio(ssl_.get(), enc_in_, enc_out_);

  // OpenSSL never refuses a peer on verification: script reads the result and decides.
  SSL_set_verify(ssl_.get(), SSL_VERIFY_NONE, VerifyCallback);
  // Idle connections give their record buffers back.
  SSL_set_mode(ssl_.get(), SSL_get_mode(ssl_.get()) | SSL_MODE_RELEASE_BUFFERS);
  SSL_set_app_data(ssl_.get(), this);
  SSL_set_info_callback(ssl_.get(), SSLInfoCallback);
  if (is_server()) SSL_CTX_set_tlsext_servername_callback(sc_->ctx(), SelectSNIContextCallback);
  ConfigureSecureContext(sc_);
  SSL_set_cert_cb(ssl_.get(), SSLCertCallback, this);

  if (is_server()) {
    SSL_set_accept_state(ssl_.get());
  } else if (is_client()) {
    ZelkBIO::FromBIO(enc_in_)->set_initial(kInitialClientBufferLength);
    SSL_set_connect_state(ssl_.get());
  } else {
    CHECK(false && "unknown TLS connection kind");
  }
}

// ---------------------------------------------------------------------------
// The binding

void TLSWrap::Wrap(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  CHECK_EQ(args.Length(), 3);
  CHECK(args[0]->IsExternal());
  CHECK(args[1]->IsObject());
  CHECK(args[2]->IsBoolean());

  Local<External> stream_obj = args[0].As<External>();
  StreamBase* stream = static_cast<StreamBase*>(stream_obj->Value());
  CHECK_NOT_NULL(stream);
  SecureContext* sc;
  ASSIGN_OR_RETURN_UNWRAP(&sc, args[1].As<Object>());
  // A context closed by script can make no connection.
  if (sc->ctx() == nullptr) return ThrowError(env->isolate(), "The secure context is closed");
  const Kind kind = args[2]->IsTrue() ? kServer : kClient;

  Local<Object> object;
  Local<Function> constructor =
      TlsState::Get(env)->tls_wrap_constructor_function.Get(env->isolate());
  if (!constructor->NewInstance(env->context()).ToLocal(&object)) return;
  TLSWrap* wrap = new TLSWrap(env, object, kind, stream, sc);
  args.GetReturnValue().Set(wrap->object());
}

void TLSWrap::Receive(const FunctionCallbackInfo<Value>& args) {
  TLSWrap* wrap;
  ASSIGN_OR_RETURN_UNWRAP(&wrap, args.Holder());
  CHECK(Buffer::HasInstance(args[0]));
  // Kept whole, since script may run (and drop the buffer) while it is fed.
  const std::string bytes(Buffer::Data(args[0]), Buffer::Length(args[0]));
  const char* data = bytes.data();
  size_t len = bytes.size();
  while (len > 0 && wrap->IsAlive() && !wrap->IsClosing()) {
    uv_buf_t buf = wrap->OnStreamAlloc(len);
    const size_t copy = std::min(len, static_cast<size_t>(buf.len));
    memcpy(buf.base, data, copy);
    buf.len = copy;
    wrap->OnStreamRead(static_cast<ssize_t>(copy), buf);
    data += copy;
    len -= copy;
  }
}

void TLSWrap::Start(const FunctionCallbackInfo<Value>& args) {
  TLSWrap* wrap;
  ASSIGN_OR_RETURN_UNWRAP(&wrap, args.Holder());
  CHECK(!wrap->started_);
  CHECK(wrap->is_client());
  wrap->started_ = true;
  // Reading drives OpenSSL to write the ClientHello.
  wrap->ClearOut();
  wrap->EncOut();
}

void TLSWrap::SetVerifyMode(const FunctionCallbackInfo<Value>& args) {
  TLSWrap* wrap;
  ASSIGN_OR_RETURN_UNWRAP(&wrap, args.Holder());
  CHECK_EQ(args.Length(), 2);
  CHECK(args[0]->IsBoolean());
  CHECK(args[1]->IsBoolean());
  CHECK(wrap->ssl_);
  int mode = SSL_VERIFY_NONE;
  // The mode only decides whether a server asks for a certificate and whether OpenSSL refuses
  // a client that sends none; the verification result is script's to read.
  if (wrap->is_server() && args[0]->IsTrue()) {
    mode = SSL_VERIFY_PEER;
    if (args[1]->IsTrue()) mode |= SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
  }
  SSL_set_verify(wrap->ssl_.get(), mode, VerifyCallback);
}

void TLSWrap::EnableSessionCallbacks(const FunctionCallbackInfo<Value>& args) {
  TLSWrap* wrap;
  ASSIGN_OR_RETURN_UNWRAP(&wrap, args.Holder());
  CHECK(wrap->ssl_);
  wrap->session_callbacks_ = true;
  ZelkBIO::FromBIO(wrap->enc_in_)->set_initial(ZelkBIO::kThroughputBufferLength);
  wrap->hello_parser_.Start(SSLWrap<TLSWrap>::OnClientHello, OnClientHelloParseEnd, wrap);
}

void TLSWrap::DestroySSL(const FunctionCallbackInfo<Value>& args) {
  TLSWrap* wrap;
  ASSIGN_OR_RETURN_UNWRAP(&wrap, args.Holder());
  wrap->write_callback_scheduled_ = true;
  wrap->InvokeQueued(UV_ECANCELED, "Canceled because of SSL destruction");
  wrap->pending_cleartext_input_.clear();
  if (wrap->write_in_progress_ && wrap->in_flight_out_ == nullptr && wrap->enc_out_ != nullptr) {
    // The underlying stream may still be writing the output's bytes: they stay until then.
    BIO_up_ref(wrap->enc_out_);
    wrap->in_flight_out_ = wrap->enc_out_;
  }
  wrap->SSLWrap<TLSWrap>::DestroySSL();
  wrap->enc_in_ = nullptr;
  wrap->enc_out_ = nullptr;
  if (wrap->stream_ != nullptr && wrap->in_flight_out_ == nullptr) {
    wrap->stream_->RemoveStreamListener(wrap);
  }
}

void TLSWrap::EnableCertCb(const FunctionCallbackInfo<Value>& args) {
  TLSWrap* wrap;
  ASSIGN_OR_RETURN_UNWRAP(&wrap, args.Holder());
  wrap->WaitForCertCb(CycleCallback, wrap);
}

void TLSWrap::GetServername(const FunctionCallbackInfo<Value>& args) {
  TLSWrap* wrap;
  ASSIGN_OR_RETURN_UNWRAP(&wrap, args.Holder());
  CHECK(wrap->ssl_);
  const char* servername = SSL_get_servername(wrap->ssl_.get(), TLSEXT_NAMETYPE_host_name);
  if (servername == nullptr) return args.GetReturnValue().Set(false);
  args.GetReturnValue().Set(Latin1String(args.GetIsolate(), servername));
}

void TLSWrap::SetServername(const FunctionCallbackInfo<Value>& args) {
  TLSWrap* wrap;
  ASSIGN_OR_RETURN_UNWRAP(&wrap, args.Holder());
  CHECK_EQ(args.Length(), 1);
  CHECK(args[0]->IsString());
  CHECK(wrap->is_client());
  // The name travels in the ClientHello: once that is sent, a new one changes nothing.
  if (wrap->started_ || !wrap->ssl_) return;
  ClearErrorOnReturn clear_error_on_return;
  const Utf8Value servername(args.GetIsolate(), args[0]);
  SSL_set_tlsext_host_name(wrap->ssl_.get(), *servername);
}

void TLSWrap::GetWriteQueueSize(const FunctionCallbackInfo<Value>& args) {
  TLSWrap* wrap;
  ASSIGN_OR_RETURN_UNWRAP(&wrap, args.This(), args.GetReturnValue().Set(0));
  if (wrap->enc_out_ == nullptr) return args.GetReturnValue().Set(0);
  const size_t size = BIO_pending(wrap->enc_out_);
  args.GetReturnValue().Set(static_cast<double>(size));
}

void TLSWrap::Initialize(Local<Object> target, Local<Value> unused, Local<Context> context,
                         void* priv) {
  Environment* env = Environment::GetCurrent(context);
  Isolate* isolate = env->isolate();
  env->SetMethod(target, "wrap", Wrap);

  Local<FunctionTemplate> t = BaseObject::MakeLazilyInitializedJSTemplate(env);
  Local<String> class_name = Latin1Internalized(isolate, "TLSWrap");
  t->SetClassName(class_name);
  t->InstanceTemplate()->SetInternalFieldCount(1);

  Local<FunctionTemplate> get_write_queue_size = env->NewFunctionTemplate(
      GetWriteQueueSize, v8::Signature::New(isolate, t), v8::ConstructorBehavior::kThrow,
      v8::SideEffectType::kHasNoSideEffect);
  t->PrototypeTemplate()->SetAccessorProperty(
      env->write_queue_size_string(), get_write_queue_size, Local<FunctionTemplate>(),
      static_cast<v8::PropertyAttribute>(v8::ReadOnly | v8::DontDelete));

  AsyncWrap::AddWrapMethods(env, t, AsyncWrap::kFlagHasReset);
  env->SetProtoMethod(t, "receive", Receive);
  env->SetProtoMethod(t, "start", Start);
  env->SetProtoMethod(t, "setVerifyMode", SetVerifyMode);
  env->SetProtoMethod(t, "enableSessionCallbacks", EnableSessionCallbacks);
  env->SetProtoMethod(t, "destroySSL", DestroySSL);
  env->SetProtoMethod(t, "enableCertCb", EnableCertCb);

  StreamBase::AddMethods<TLSWrap>(env, t);
  SSLWrap<TLSWrap>::AddMethods(env, t);

  env->SetProtoMethod(t, "getServername", GetServername);
  env->SetProtoMethod(t, "setServername", SetServername);

  Local<Function> constructor = t->GetFunction(context).ToLocalChecked();
  TlsState::Get(env)->tls_wrap_constructor_function.Reset(env->isolate(), constructor);
  target->Set(context, class_name, constructor).Check();
}

// ---------------------------------------------------------------------------
// The cycle

void TLSWrap::Cycle() {
  // A request from a callback into script runs one more round instead of nesting.
  if (cycle_depth_++ > 0) return;
  HandleScope handle_scope(env()->isolate());
  // The object stays alive while its native side works, whatever script drops meanwhile.
  Local<Object> self = object();
  for (; cycle_depth_ > 0; cycle_depth_--) {
    ClearIn();
    ClearOut();
    EncOut();
  }
  USE(self);
}

void TLSWrap::CycleCallback(void* arg) {
  static_cast<TLSWrap*>(arg)->Cycle();
}

void TLSWrap::OnClientHelloParseEnd(void* arg) {
  static_cast<TLSWrap*>(arg)->Cycle();
}

Local<Value> TLSWrap::GetSSLError(int status, int* err, std::string* error_str) {
  if (!ssl_) return Local<Value>();
  *err = SSL_get_error(ssl_.get(), status);
  switch (*err) {
    case SSL_ERROR_NONE:
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
    case SSL_ERROR_WANT_X509_LOOKUP:
      return Local<Value>();
    case SSL_ERROR_ZERO_RETURN:
      return env()->zero_return_string();
    case SSL_ERROR_SSL:
    case SSL_ERROR_SYSCALL: {
      Isolate* isolate = env()->isolate();
      BIOPointer bio(BIO_new(BIO_s_mem()));
      CHECK(bio);
      ERR_print_errors(bio.get());
      BUF_MEM* mem;
      BIO_get_mem_ptr(bio.get(), &mem);
      Local<String> message = Utf8String(isolate, mem->data, static_cast<int>(mem->length));
      if (error_str != nullptr) error_str->assign(mem->data, mem->length);
      return Exception::Error(message);
    }
    default:
      CHECK(false && "unexpected OpenSSL error kind");
      return Local<Value>();
  }
}

size_t TLSWrap::WriteCleartext(const uv_buf_t* bufs, size_t count, int* written) {
  *written = 0;
  for (size_t i = 0; i < count; i++) {
    if (bufs[i].len == 0) continue;
    *written = SSL_write(ssl_.get(), bufs[i].base, static_cast<int>(bufs[i].len));
    if (*written <= 0) return i;
    // Without partial writes OpenSSL takes a buffer whole or not at all.
    CHECK_EQ(static_cast<size_t>(*written), bufs[i].len);
  }
  return count;
}

void TLSWrap::ClearIn() {
  if (!hello_parser_.IsEnded() || !ssl_) return;
  if (pending_cleartext_input_.empty()) return;
  std::vector<uv_buf_t> buffers;
  buffers.swap(pending_cleartext_input_);

  MarkPopErrorOnReturn mark_pop_error_on_return;
  int written;
  const size_t i = WriteCleartext(buffers.data(), buffers.size(), &written);
  if (i == buffers.size()) return;

  HandleScope handle_scope(env()->isolate());
  int err;
  std::string error_str;
  Local<Value> arg = GetSSLError(written, &err, &error_str);
  if (!arg.IsEmpty()) {
    write_callback_scheduled_ = true;
    InvokeQueued(UV_EPROTO, error_str.c_str());
  } else {
    // OpenSSL wants more of the handshake first: the rest waits.
    pending_cleartext_input_.insert(pending_cleartext_input_.end(), buffers.begin() + i,
                                    buffers.end());
  }
}

void TLSWrap::ClearOut() {
  if (!hello_parser_.IsEnded() || eof_ || !ssl_) return;
  Environment* env = this->env();
  HandleScope handle_scope(env->isolate());
  Context::Scope context_scope(env->context());
  MarkPopErrorOnReturn mark_pop_error_on_return;

  char out[kClearOutChunkSize];
  int read;
  for (;;) {
    read = SSL_read(ssl_.get(), out, sizeof(out));
    if (read <= 0) break;
    char* current = out;
    // `read` stays the last result for the classification below.
    for (size_t left = static_cast<size_t>(read); left > 0;) {
      uv_buf_t buf = NotifyAlloc(left);
      const size_t avail = std::min(left, static_cast<size_t>(buf.len));
      memcpy(buf.base, current, avail);
      NotifyRead(static_cast<ssize_t>(avail), buf);
      // Script may have destroyed the connection while it read.
      if (!ssl_) return;
      left -= avail;
      current += avail;
    }
    // With no record left to decrypt another SSL_read could only ask for more input, at the
    // cost of a pass through OpenSSL's record layer on every read of the socket.
    if (NothingLeftToRead()) break;
  }

  // Classified before script runs, which may use OpenSSL's error queue itself.
  int err = SSL_ERROR_NONE;
  Local<Value> arg = GetSSLError(read, &err, nullptr);
  // OpenSSL marks a fatal alert as a received shutdown too; only a close notification ends
  // the stream, a failure is reported as what it is.
  const bool failed = err == SSL_ERROR_SSL || err == SSL_ERROR_SYSCALL;
  if (!eof_ && !failed && (SSL_get_shutdown(ssl_.get()) & SSL_RECEIVED_SHUTDOWN)) {
    eof_ = true;
    NotifyRead(UV_EOF, uv_buf_init(nullptr, 0));
    if (!ssl_) return;
  }

  // The peer's close after the end was reported is no error.
  if (err == SSL_ERROR_ZERO_RETURN && eof_) return;
  if (arg.IsEmpty()) return;
  // Alerts OpenSSL queued reach the peer before script hears of the failure.
  EncOut();
  Local<Value> argv[] = {arg};
  MakeCallback(env->onerror_string().As<v8::Name>(), arraysize(argv), argv).IsEmpty();
}

bool TLSWrap::NothingLeftToRead() const {
  return ZelkBIO::FromBIO(enc_in_)->Length() == 0 && SSL_has_pending(ssl_.get()) == 0;
}

void TLSWrap::EncOut() {
  if (!hello_parser_.IsEnded()) return;
  if (write_size_ != 0) return;
  // The server's last flight waits until script stored the new session.
  if (is_awaiting_new_session()) return;
  if (established_ && current_write_ != nullptr) write_callback_scheduled_ = true;
  if (!ssl_) return;

  if (BIO_pending(enc_out_) == 0) {
    if (pending_cleartext_input_.empty()) InvokeQueued(0);
    return;
  }

  char* data[kSimultaneousBufferCount];
  size_t size[kSimultaneousBufferCount];
  uv_buf_t buf[kSimultaneousBufferCount];
  size_t count = kSimultaneousBufferCount;
  write_size_ = ZelkBIO::FromBIO(enc_out_)->PeekMultiple(data, size, &count);
  CHECK(write_size_ != 0 && count != 0);
  for (size_t i = 0; i < count; i++) buf[i] = uv_buf_init(data[i], size[i]);

  const WriteOutcome res = underlying_stream()->Write(buf, count);
  if (res.status != 0) {
    InvokeQueued(res.status);
    return;
  }
  write_in_progress_ = true;
  if (!res.is_async) ScheduleAfterWrite();
}

void TLSWrap::ScheduleAfterWrite() {
  HandleScope handle_scope(env()->isolate());
  env()->SetImmediate(
      [](Environment* env, void* data) {
        static_cast<TLSWrap*>(data)->OnStreamAfterWrite(nullptr, 0);
      },
      this, object());
}

void TLSWrap::OnStreamAfterWrite(WriteWrap* req_wrap, int status) {
  if (current_empty_write_ != nullptr) {
    WriteWrap* current = current_empty_write_;
    current_empty_write_ = nullptr;
    current->Complete(status);
    return;
  }

  write_in_progress_ = false;
  if (!ssl_) {
    // The connection went while the underlying stream still wrote its last bytes.
    if (in_flight_out_ != nullptr) {
      BIO_free(in_flight_out_);
      in_flight_out_ = nullptr;
      write_size_ = 0;
      if (stream_ != nullptr) stream_->RemoveStreamListener(this);
    }
    status = UV_ECANCELED;
  }

  if (status != 0) {
    // Errors after the close notification are expected.
    if (shutdown_) return;
    InvokeQueued(status);
    return;
  }

  // The written bytes leave the output buffer.
  ZelkBIO::FromBIO(enc_out_)->Read(nullptr, write_size_);
  // More cleartext may go in before the next encrypted write.
  ClearIn();
  write_size_ = 0;
  EncOut();
}

bool TLSWrap::InvokeQueued(int status, const char* error_str) {
  if (!write_callback_scheduled_) return false;
  if (current_write_ != nullptr) {
    WriteWrap* w = current_write_;
    current_write_ = nullptr;
    if (error_str != nullptr && *error_str != '\0') {
      HandleScope handle_scope(env()->isolate());
      Local<Object> req = w->object();
      USE(req->Set(env()->context(), env()->error_string(),
                   Utf8String(env()->isolate(), error_str)));
    }
    w->Complete(status);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Reading

uv_buf_t TLSWrap::OnStreamAlloc(size_t suggested_size) {
  // Still listening after destroySSL only until a last write is done: such reads are refused.
  if (!ssl_) return StreamListener::OnStreamAlloc(suggested_size);
  size_t size = suggested_size;
  char* base = ZelkBIO::FromBIO(enc_in_)->PeekWritable(&size);
  return uv_buf_init(base, static_cast<unsigned int>(size));
}

void TLSWrap::OnStreamRead(ssize_t nread, const uv_buf_t& buf) {
  HandleScope handle_scope(env()->isolate());
  Local<Object> self = object();
  USE(self);

  if (nread < 0) {
    // Only a block made after destroySSL is the listener's own to free.
    if (!ssl_) free(buf.base);
    // What OpenSSL already decrypted goes first.
    ClearOut();
    if (nread == UV_EOF) {
      if (eof_) return;
      eof_ = true;
    }
    NotifyRead(nread, uv_buf_init(nullptr, 0));
    return;
  }

  if (!ssl_) {
    free(buf.base);
    NotifyRead(UV_EPROTO, uv_buf_init(nullptr, 0));
    return;
  }

  ZelkBIO* enc_in = ZelkBIO::FromBIO(enc_in_);
  enc_in->Commit(static_cast<size_t>(nread));

  if (!hello_parser_.IsEnded()) {
    size_t avail = 0;
    const char* data = enc_in->Peek(&avail);
    if (avail < enc_in->Length()) {
      // The record continues in the next buffer: the parser sees it whole, up to the largest
      // record there is.
      hello_record_.resize(std::min(enc_in->Length(), ClientHelloParser::kMaxRecordLength));
      avail = enc_in->PeekCopy(hello_record_.data(), hello_record_.size());
      data = hello_record_.data();
    }
    hello_parser_.Parse(reinterpret_cast<const uint8_t*>(data), avail);
    return;
  }

  Cycle();
}

// ---------------------------------------------------------------------------
// Writing

int TLSWrap::DoWrite(WriteWrap* w, uv_buf_t* bufs, size_t count, uv_stream_t* send_handle) {
  CHECK_NULL(send_handle);
  if (!ssl_) {
    ClearError();
    error_ = "Write after DestroySSL";
    return UV_EPROTO;
  }

  bool empty = true;
  for (size_t i = 0; i < count; i++) {
    if (bufs[i].len > 0) {
      empty = false;
      break;
    }
  }

  if (empty) {
    ClearOut();
    if (!ssl_) return UV_EPROTO;
    if (BIO_pending(enc_out_) == 0) {
      // Nothing to encrypt: the write passes through, moving the stream machinery.
      CHECK_NULL(current_empty_write_);
      current_empty_write_ = w;
      const WriteOutcome res = underlying_stream()->Write(bufs, count);
      if (!res.is_async) ScheduleAfterWrite();
      return 0;
    }
    CHECK_NULL(current_write_);
    current_write_ = w;
    EncOut();
    return 0;
  }

  CHECK_NULL(current_write_);
  current_write_ = w;

  MarkPopErrorOnReturn mark_pop_error_on_return;
  int written;
  const size_t i = WriteCleartext(bufs, count, &written);
  if (i != count) {
    HandleScope handle_scope(env()->isolate());
    int err;
    std::string error_str;
    Local<Value> arg = GetSSLError(written, &err, &error_str);
    if (!arg.IsEmpty()) {
      current_write_ = nullptr;
      error_ = error_str;
      return UV_EPROTO;
    }
    // The handshake is not done yet: the rest goes in once OpenSSL can take it.
    pending_cleartext_input_.insert(pending_cleartext_input_.end(), bufs + i, bufs + count);
  }

  EncOut();
  return 0;
}

ShutdownWrap* TLSWrap::CreateShutdownWrap(Local<Object> req_wrap_object) {
  return underlying_stream()->CreateShutdownWrap(req_wrap_object);
}

int TLSWrap::DoShutdown(ShutdownWrap* req_wrap) {
  MarkPopErrorOnReturn mark_pop_error_on_return;
  if (ssl_ && SSL_shutdown(ssl_.get()) == 0) SSL_shutdown(ssl_.get());
  shutdown_ = true;
  EncOut();
  return underlying_stream()->DoShutdown(req_wrap);
}

// ---------------------------------------------------------------------------
// Handshake notifications and server names

void TLSWrap::SSLInfoCallback(const SSL* ssl, int where, int ret) {
  if (!(where & (SSL_CB_HANDSHAKE_START | SSL_CB_HANDSHAKE_DONE))) return;
  TLSWrap* c = static_cast<TLSWrap*>(SSL_get_app_data(ssl));
  Environment* env = c->env();
  HandleScope handle_scope(env->isolate());
  Context::Scope context_scope(env->context());
  Local<Object> object = c->object();

  if (where & SSL_CB_HANDSHAKE_START) {
    Local<Value> callback;
    if (object->Get(env->context(), env->onhandshakestart_string()).ToLocal(&callback) &&
        callback->IsFunction()) {
      Local<Value> argv[] = {env->GetNow()};
      c->MakeCallback(callback.As<Function>(), arraysize(argv), argv).IsEmpty();
    }
  }
  // A server that asks for a renegotiation finishes a "handshake" of its request alone; the
  // handshake it asked for is still to come.
  if ((where & SSL_CB_HANDSHAKE_DONE) && !(c->is_server() && SSL_renegotiate_pending(ssl))) {
    c->established_ = true;
    Local<Value> callback;
    if (object->Get(env->context(), env->onhandshakedone_string()).ToLocal(&callback) &&
        callback->IsFunction()) {
      c->MakeCallback(callback.As<Function>(), 0, nullptr).IsEmpty();
    }
  }
}

int TLSWrap::SelectSNIContextCallback(SSL* s, int* ad, void* arg) {
  TLSWrap* p = static_cast<TLSWrap*>(SSL_get_app_data(s));
  Environment* env = p->env();
  const char* servername = SSL_get_servername(s, TLSEXT_NAMETYPE_host_name);
  if (servername == nullptr) return SSL_TLSEXT_ERR_OK;

  HandleScope handle_scope(env->isolate());
  Context::Scope context_scope(env->context());
  Local<Object> object = p->object();
  Local<Value> ctx;
  if (!object->Get(env->context(), env->sni_context_string()).ToLocal(&ctx) || !ctx->IsObject()) {
    return SSL_TLSEXT_ERR_NOACK;
  }
  if (!TlsState::Get(env)
           ->secure_context_constructor_template.Get(env->isolate())
           ->HasInstance(ctx)) {
    Local<Value> argv[] = {Exception::TypeError(env->sni_context_err_string())};
    p->MakeCallback(env->onerror_string().As<v8::Name>(), arraysize(argv), argv).IsEmpty();
    return SSL_TLSEXT_ERR_NOACK;
  }
  SecureContext* sc;
  ASSIGN_OR_RETURN_UNWRAP(&sc, ctx.As<Object>(), SSL_TLSEXT_ERR_NOACK);
  if (sc->ctx() == nullptr) return SSL_TLSEXT_ERR_NOACK;
  p->sni_context_.Reset(env->isolate(), ctx.As<Object>());
  p->SetSNIContext(sc);
  return SSL_TLSEXT_ERR_OK;
}

// ---------------------------------------------------------------------------
// Forwarding to the underlying stream

int TLSWrap::GetFD() {
  return stream_ == nullptr ? -1 : underlying_stream()->GetFD();
}

bool TLSWrap::IsAlive() {
  return ssl_ && stream_ != nullptr && underlying_stream()->IsAlive();
}

bool TLSWrap::IsClosing() {
  return stream_ == nullptr || underlying_stream()->IsClosing();
}

bool TLSWrap::IsIPCPipe() {
  return stream_ != nullptr && underlying_stream()->IsIPCPipe();
}

int TLSWrap::ReadStart() {
  return stream_ == nullptr ? 0 : stream_->ReadStart();
}

int TLSWrap::ReadStop() {
  return stream_ == nullptr ? 0 : stream_->ReadStop();
}

const char* TLSWrap::Error() const {
  return error_.empty() ? nullptr : error_.c_str();
}

void TLSWrap::ClearError() {
  error_.clear();
}

void TLSWrap::MemoryInfo(MemoryTracker* tracker) const {
  tracker->TrackThis(this, sizeof(*this));
  if (!error_.empty()) tracker->TrackFieldWithSize("error", error_.size());
  tracker->TrackFieldWithSize("pending_cleartext_input",
                              pending_cleartext_input_.size() * sizeof(uv_buf_t));
  if (enc_in_ != nullptr) tracker->Track(ZelkBIO::FromBIO(enc_in_), "enc_in");
  if (enc_out_ != nullptr) tracker->Track(ZelkBIO::FromBIO(enc_out_), "enc_out");
}

}  // namespace crypto

ZELK_BUILTIN_MODULE_CONTEXT_AWARE(tls_wrap, crypto::TLSWrap::Initialize)

}  // namespace zelk
