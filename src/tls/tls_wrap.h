// TLSWrap: TLS over another native stream. It listens to the underlying stream's encrypted
// bytes, feeds them through OpenSSL and emits the cleartext from its own stream side; what
// script writes to it leaves encrypted on the underlying stream. The binding "tls_wrap".
#ifndef SRC_TLS_TLS_WRAP_H_
#define SRC_TLS_TLS_WRAP_H_

#include <openssl/ssl.h>

#include <string>
#include <vector>

#include "core/async_wrap.h"
#include "crypto/secure_context.h"
#include "net/stream_base.h"
#include "tls/ssl_wrap.h"
#include "v8.h"

namespace zelk {
namespace crypto {

class TLSWrap : public AsyncWrap,
                public SSLWrap<TLSWrap>,
                public StreamBase,
                public StreamListener {
 public:
  // Cleartext is taken from OpenSSL in chunks of this size.
  static constexpr size_t kClearOutChunkSize = 16384;
  // Encrypted regions handed to one write of the underlying stream.
  static constexpr size_t kSimultaneousBufferCount = 10;
  // The encrypted input of a client starts at this size; a server reading ClientHellos for
  // script starts at the throughput size, so that a whole record usually fits the first buffer.
  static constexpr size_t kInitialClientBufferLength = 4096;

  ~TLSWrap() override;

  static void Initialize(v8::Local<v8::Object> target, v8::Local<v8::Value> unused,
                         v8::Local<v8::Context> context, void* priv);

  // StreamBase
  int GetFD() override;
  bool IsAlive() override;
  bool IsClosing() override;
  bool IsIPCPipe() override;
  int ReadStart() override;
  int ReadStop() override;
  ShutdownWrap* CreateShutdownWrap(v8::Local<v8::Object> req_wrap_object) override;
  int DoShutdown(ShutdownWrap* req_wrap) override;
  int DoWrite(WriteWrap* w, uv_buf_t* bufs, size_t count, uv_stream_t* send_handle) override;
  const char* Error() const override;
  void ClearError() override;
  AsyncWrap* GetAsyncWrap() override { return this; }

  // StreamListener, on the underlying stream
  uv_buf_t OnStreamAlloc(size_t suggested_size) override;
  void OnStreamRead(ssize_t nread, const uv_buf_t& buf) override;
  void OnStreamAfterWrite(WriteWrap* w, int status) override;

  void MemoryInfo(MemoryTracker* tracker) const override;
  std::string MemoryInfoName() const override { return "TLSWrap"; }

 private:
  friend class SSLWrap<TLSWrap>;

  TLSWrap(Environment* env, v8::Local<v8::Object> obj, Kind kind, StreamBase* stream,
          SecureContext* sc);

  StreamBase* underlying_stream() const { return static_cast<StreamBase*>(stream_); }

  void InitSSL();
  // The one driver of progress: cleartext in, cleartext out, encrypted out, again while a
  // callback into script asked for another round.
  void Cycle();
  void ClearIn();
  // SSL_writes the buffers in order; the index of the first that OpenSSL did not take (count
  // when it took them all), with the result of that write in *written.
  size_t WriteCleartext(const uv_buf_t* bufs, size_t count, int* written);
  void ClearOut();
  // OpenSSL holds no received bytes, decrypted or not, and the encrypted input is empty.
  bool NothingLeftToRead() const;
  void EncOut();
  // Completes the current write when its completion is due.
  bool InvokeQueued(int status, const char* error_str = nullptr);
  // Queues the after-write step for the next loop turn: writes always finish asynchronously.
  void ScheduleAfterWrite();
  // The error of an OpenSSL call's result: empty for none, "ZERO_RETURN" for the peer's close,
  // else an Error holding OpenSSL's printed queue (also copied to `error_str` when given).
  v8::Local<v8::Value> GetSSLError(int status, int* err, std::string* error_str);

  static void OnClientHelloParseEnd(void* arg);
  static void CycleCallback(void* arg);
  static void SSLInfoCallback(const SSL* ssl_, int where, int ret);
  static int SelectSNIContextCallback(SSL* s, int* ad, void* arg);

  // Script methods
  static void Wrap(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void Receive(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void Start(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void SetVerifyMode(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void EnableSessionCallbacks(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void DestroySSL(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void EnableCertCb(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void GetServername(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void SetServername(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void GetWriteQueueSize(const v8::FunctionCallbackInfo<v8::Value>& args);

  SecureContext* sc_;
  BIO* enc_in_ = nullptr;
  BIO* enc_out_ = nullptr;
  std::vector<uv_buf_t> pending_cleartext_input_;
  size_t write_size_ = 0;
  WriteWrap* current_write_ = nullptr;
  WriteWrap* current_empty_write_ = nullptr;
  bool write_callback_scheduled_ = false;
  bool started_ = false;
  bool established_ = false;
  bool shutdown_ = false;
  std::string error_;
  int cycle_depth_ = 0;
  bool eof_ = false;
  // An encrypted write of the underlying stream is not finished yet.
  bool write_in_progress_ = false;
  // The output BIO is kept while the underlying stream may still be writing from it.
  BIO* in_flight_out_ = nullptr;
  // A ClientHello spread over several input buffers, gathered for the parser.
  std::vector<char> hello_record_;
};

}  // namespace crypto
}  // namespace zelk

#endif  // SRC_TLS_TLS_WRAP_H_
