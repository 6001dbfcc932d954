// The native HTTP/2 binding: a session drives one nghttp2 session over a connected stream, its
// streams are themselves native streams, and pings and SETTINGS frames travel as small wrappers
// until the peer acknowledges them.
#ifndef SRC_HTTP2_HTTP2_H_
#define SRC_HTTP2_HTTP2_H_

#include <nghttp2/nghttp2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <queue>
#include <string>
#include <vector>

#include "core/async_wrap-inl.h"
#include "core/env-inl.h"
#include "core/util.h"
#include "http2/http2_state.h"
#include "net/stream_base.h"
#include "v8.h"

namespace zelk {
namespace http2 {

constexpr uint64_t kDefaultMaxSessionMemory = 10000000;
constexpr uint32_t kDefaultMaxHeaderListPairs = 128;
constexpr uint32_t kDefaultMaxPings = 10;
constexpr uint32_t kDefaultMaxSettings = 10;
constexpr uint32_t kDefaultPeerMaxConcurrentStreams = 100;
// The largest header list a stream accepts whatever the local setting says.
constexpr uint32_t kMaxMaxHeaderListSize = 16777215;
// What RFC 7540 section 6.5.2 counts for each header field beyond its name and value.
constexpr size_t kHeaderFieldOverhead = 32;

// The two sides of a session; the values script uses.
enum nghttp2_session_type {
  NGHTTP2_SESSION_SERVER,
  NGHTTP2_SESSION_CLIENT,
};

enum nghttp2_session_state_flags {
  SESSION_STATE_NONE = 0x0,
  SESSION_STATE_HAS_SCOPE = 0x1,
  SESSION_STATE_WRITE_SCHEDULED = 0x2,
  SESSION_STATE_CLOSED = 0x4,
  SESSION_STATE_CLOSING = 0x8,
  SESSION_STATE_SENDING = 0x10,
};

enum nghttp2_stream_flags {
  STREAM_FLAG_NONE = 0x0,
  STREAM_FLAG_WRITE_ENDED = 0x1,
  STREAM_FLAG_READING = 0x2,
  STREAM_FLAG_READ_PAUSED = 0x4,
  STREAM_FLAG_CLOSED = 0x8,
  STREAM_FLAG_DESTROYED = 0x10,
  STREAM_FLAG_WANTS_TRAILERS = 0x20,
};

enum nghttp2_stream_options {
  STREAM_OPTION_EMPTY_PAYLOAD = 0x1,
  STREAM_OPTION_GET_TRAILERS = 0x2,
};

enum padding_strategy_type {
  PADDING_STRATEGY_NONE,
  PADDING_STRATEGY_ALIGNED,
  PADDING_STRATEGY_MAX,
  PADDING_STRATEGY_CALLBACK,
};

class Http2Session;
class Http2Stream;

// One piece of an outgoing write: the request rides on the last piece of its write only. In a
// socket write, a piece of a stream's DATA names that stream; copied frame bytes name none and
// have no base until the write is built (their bytes sit in the session's storage).
struct nghttp2_stream_write {
  WriteWrap* req_wrap = nullptr;
  uv_buf_t buf;
  const Http2Stream* stream = nullptr;

  explicit nghttp2_stream_write(uv_buf_t buf_) : buf(buf_) {}
  nghttp2_stream_write(WriteWrap* req, uv_buf_t buf_) : req_wrap(req), buf(buf_) {}
};

// First in, first out, over a vector: nothing is allocated until the first push, and the
// storage is kept once the queue has drained.
template <typename T>
class WriteQueue {
 public:
  bool empty() const { return head_ == items_.size(); }
  size_t size() const { return items_.size() - head_; }
  T& front() { return items_[head_]; }
  template <typename... Args>
  void emplace(Args&&... args) {
    items_.emplace_back(std::forward<Args>(args)...);
  }
  void pop() {
    if (++head_ == items_.size()) {
      items_.clear();
      head_ = 0;
    }
  }

 private:
  std::vector<T> items_;
  size_t head_ = 0;
};

// A received header held by its stream until the block is complete; one reference on each
// buffer belongs to the stream.
struct nghttp2_header {
  nghttp2_rcbuf* name = nullptr;
  nghttp2_rcbuf* value = nullptr;
  uint8_t flags = 0;
};

// Prints a debug line of the wrapper under its provider's category, formatting nothing when
// the category is off.
template <typename... Args>
inline void Debug(AsyncWrap* wrap, const char* format, Args&&... args) {
  if (!wrap->env()->debug_enabled(static_cast<DebugCategory>(wrap->provider_type()))) return;
  UnconditionalAsyncWrapDebug(wrap, format, std::forward<Args>(args)...);
}

// Calls the wrapper's script callback of that name when it is a function.
inline void CallScript(AsyncWrap* wrap, v8::Local<v8::Name> name, size_t argc,
                       v8::Local<v8::Value>* argv) {
  wrap->MakeCallback(name, static_cast<int>(argc), argv).IsEmpty();
}

// Everything a native operation submits inside a scope leaves in one write when the outermost
// scope closes.
class Http2Scope {
 public:
  explicit Http2Scope(Http2Stream* stream);
  explicit Http2Scope(Http2Session* session);
  ~Http2Scope();
  Http2Scope(const Http2Scope&) = delete;
  Http2Scope& operator=(const Http2Scope&) = delete;

 private:
  Http2Session* session_ = nullptr;
  v8::Local<v8::Object> session_handle_;
};

// The options a new session reads from the options words; lives on the stack until the nghttp2
// session exists.
class Http2Options {
 public:
  explicit Http2Options(Environment* env);
  ~Http2Options() { nghttp2_option_del(options_); }
  Http2Options(const Http2Options&) = delete;
  Http2Options& operator=(const Http2Options&) = delete;

  nghttp2_option* operator*() const { return options_; }
  uint64_t max_session_memory() const { return max_session_memory_; }
  uint32_t max_header_pairs() const { return max_header_pairs_; }
  padding_strategy_type padding_strategy() const { return padding_strategy_; }
  uint64_t max_outstanding_pings() const { return max_outstanding_pings_; }
  uint64_t max_outstanding_settings() const { return max_outstanding_settings_; }

 private:
  nghttp2_option* options_;
  uint64_t max_session_memory_ = kDefaultMaxSessionMemory;
  uint32_t max_header_pairs_ = kDefaultMaxHeaderListPairs;
  padding_strategy_type padding_strategy_ = PADDING_STRATEGY_NONE;
  uint64_t max_outstanding_pings_ = kDefaultMaxPings;
  uint64_t max_outstanding_settings_ = kDefaultMaxSettings;
};

class Http2Priority {
 public:
  Http2Priority(Environment* env, v8::Local<v8::Value> parent, v8::Local<v8::Value> weight,
                v8::Local<v8::Value> exclusive);
  nghttp2_priority_spec* operator*() { return &spec_; }

 private:
  nghttp2_priority_spec spec_;
};

// An outgoing header list: the packed "name NUL value NUL ..." string of a script call as one
// nghttp2 name/value array that points into a single copy of the string.
class Headers {
 public:
  Headers(v8::Isolate* isolate, v8::Local<v8::Context> context, v8::Local<v8::Array> headers);
  Headers(const Headers&) = delete;
  Headers& operator=(const Headers&) = delete;

  const nghttp2_nv* operator*() const {
    return reinterpret_cast<const nghttp2_nv*>(*buf_ + alignment_offset_);
  }
  size_t length() const { return count_; }
  // Whether the list fitted in the inline storage.
  bool on_stack() const { return !buf_.IsAllocated(); }

  // Stack room of the list's one buffer, entries and text together.
  static constexpr size_t kStackSize = 3000;

 private:
  size_t count_ = 0;
  size_t alignment_offset_ = 0;
  MaybeStackBuffer<char, kStackSize> buf_;
};

// Hands reads to the stream's script object as slices of the session's read buffer.
class Http2StreamListener : public StreamListener {
 public:
  uv_buf_t OnStreamAlloc(size_t suggested_size) override;
  void OnStreamRead(ssize_t nread, const uv_buf_t& buf) override;
};

class Http2Stream : public AsyncWrap, public StreamBase {
 public:
  Http2Stream(Http2Session* session, v8::Local<v8::Object> obj, int32_t id,
              nghttp2_headers_category category = NGHTTP2_HCAT_HEADERS, int options = 0);
  ~Http2Stream() override;

  // A new stream with a script object of its own; null when the object cannot be made.
  static Http2Stream* New(Http2Session* session, int32_t id, nghttp2_headers_category category,
                          int options = 0);

  nghttp2_stream* operator*();
  Http2Session* session() { return session_; }
  const Http2Session* session() const { return session_; }
  void DetachFromSession() { session_ = nullptr; }

  void EmitStatistics();

  // Submissions: each asserts the stream is live and leaves in the session's next write.
  int SubmitResponse(const nghttp2_nv* nva, size_t len, int options);
  int SubmitInfo(const nghttp2_nv* nva, size_t len);
  int SubmitTrailers(const nghttp2_nv* nva, size_t len);
  void OnTrailers();
  int SubmitPriority(nghttp2_priority_spec* prispec, bool silent = false);
  void SubmitRstStream(const uint32_t code);
  void FlushRstStream();
  Http2Stream* SubmitPushPromise(const nghttp2_nv* nva, size_t len, int32_t* ret, int options = 0);

  void Close(int32_t code);
  void Destroy();

  // Header collection for the block being received.
  void StartHeaders(nghttp2_headers_category category);
  bool AddHeader(nghttp2_rcbuf* name, nghttp2_rcbuf* value, uint8_t flags);
  std::vector<nghttp2_header> move_headers() { return std::move(current_headers_); }
  nghttp2_headers_category headers_category() const { return current_headers_category_; }
  void set_has_trailers() { flags_ |= STREAM_FLAG_WANTS_TRAILERS; }

  // A DATA payload for this stream, a piece of the session's read buffer.
  void ReceiveData(const uint8_t* data, size_t len);
  // The peer ended its side: script sees the end of the readable side.
  void ReceiveEnd();

  bool IsDestroyed() const { return flags_ & STREAM_FLAG_DESTROYED; }
  bool IsWritable() const { return !(flags_ & STREAM_FLAG_WRITE_ENDED); }
  bool IsPaused() const { return flags_ & STREAM_FLAG_READ_PAUSED; }
  bool IsClosed() const { return flags_ & STREAM_FLAG_CLOSED; }
  bool HasTrailers() const { return flags_ & STREAM_FLAG_WANTS_TRAILERS; }
  bool IsReading() const {
    return (flags_ & STREAM_FLAG_READING) && !(flags_ & STREAM_FLAG_READ_PAUSED);
  }

  int32_t id() const { return id_; }
  uint32_t code() const { return code_; }
  bool HasWritesQueued() const { return !queue_.empty(); }

  // StreamBase
  bool IsAlive() override { return true; }
  bool IsClosing() override { return false; }
  AsyncWrap* GetAsyncWrap() override { return this; }
  int ReadStart() override;
  int ReadStop() override;
  int DoShutdown(ShutdownWrap* req_wrap) override;
  int DoWrite(WriteWrap* w, uv_buf_t* bufs, size_t count, uv_stream_t* send_handle) override;
  bool HasWantsWrite() const override { return true; }

  void MemoryInfo(MemoryTracker* tracker) const override;
  std::string MemoryInfoName() const override { return "Http2Stream"; }
  std::string diagnostic_name() const override;

  // The data source handed to nghttp2 for this stream's DATA frames.
  struct Provider {
    Provider(Http2Stream* stream, int options);
    explicit Provider(int options);
    nghttp2_data_provider* operator*() { return !empty_ ? &provider_ : nullptr; }

    // nghttp2 asks for up to `length` bytes of DATA for stream `id`.
    static ssize_t OnRead(nghttp2_session* session, int32_t id, uint8_t* buf, size_t length,
                          uint32_t* flags, nghttp2_data_source* source, void* user_data);

   private:
    nghttp2_data_provider provider_;
    bool empty_ = false;
  };

  struct Statistics {
    uint64_t start_time = 0;
    uint64_t end_time = 0;
    uint64_t first_header = 0;
    uint64_t first_byte = 0;
    uint64_t first_byte_sent = 0;
    uint64_t sent_bytes = 0;
    uint64_t received_bytes = 0;
  };
  const Statistics& statistics() const { return statistics_; }

  // Script methods.
  static void GetID(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void Destroy(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void FlushData(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void Priority(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void PushPromise(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void RefreshState(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void Info(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void Trailers(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void Respond(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void RstStream(const v8::FunctionCallbackInfo<v8::Value>& args);

 private:
  // Completes the queued writes of a destroyed stream and deletes it once no socket write
  // carries its data.
  static void FinishDestroy(Environment* env, void* data);

  Statistics statistics_;
  Http2Session* session_;
  int32_t id_;
  uint32_t code_ = NGHTTP2_NO_ERROR;
  uint32_t max_header_pairs_;
  uint32_t max_header_length_;
  nghttp2_headers_category current_headers_category_;
  size_t current_headers_length_ = 0;
  std::vector<nghttp2_header> current_headers_;
  size_t inbound_consumed_data_while_paused_ = 0;
  WriteQueue<nghttp2_stream_write> queue_;
  size_t available_outbound_length_ = 0;
  int flags_ = STREAM_FLAG_NONE;
  Http2StreamListener stream_listener_;

  friend class Http2Session;
};

class Http2Session : public AsyncWrap, public StreamListener {
 public:
  Http2Session(Environment* env, v8::Local<v8::Object> wrap, nghttp2_session_type type);
  ~Http2Session() override;

  class Http2Ping;
  class Http2Settings;

  struct Statistics {
    uint64_t start_time = 0;
    uint64_t end_time = 0;
    uint64_t ping_rtt = 0;
    uint64_t data_sent = 0;
    uint64_t data_received = 0;
    uint32_t frame_count = 0;
    uint32_t frame_sent = 0;
    int32_t stream_count = 0;
    uint64_t max_concurrent_streams = 0;
    double stream_average_duration = 0;
  };

  nghttp2_session* operator*() { return session_; }
  nghttp2_session_type type() const { return session_type_; }
  uint32_t max_header_pairs() const { return max_header_pairs_; }
  const Statistics& statistics() const { return statistics_; }
  Statistics& statistics() { return statistics_; }
  const char* TypeName() const;

  bool IsDestroyed() const { return (flags_ & SESSION_STATE_CLOSED) || session_ == nullptr; }
  bool HasScope() const { return flags_ & SESSION_STATE_HAS_SCOPE; }
  bool IsWriteScheduled() const { return flags_ & SESSION_STATE_WRITE_SCHEDULED; }
  void set_flag(int flag, bool on) { flags_ = on ? (flags_ | flag) : (flags_ & ~flag); }

  void Close(uint32_t code = NGHTTP2_NO_ERROR, bool socket_closed = false);
  void Consume(StreamBase* stream);
  void Goaway(uint32_t code, int32_t last_stream_id, const uint8_t* data, size_t len);
  void AltSvc(int32_t id, const uint8_t* origin, size_t origin_len, const uint8_t* value,
              size_t value_len);

  // Streams.
  Http2Stream* FindStream(int32_t id);
  void AddStream(Http2Stream* stream);
  void RemoveStream(Http2Stream* stream);
  bool CanAddStream();
  Http2Stream* SubmitRequest(nghttp2_priority_spec* prispec, const nghttp2_nv* nva, size_t len,
                             int32_t* ret, int options = 0);
  void AddPendingRstStream(int32_t id) { pending_rst_streams_.push_back(id); }
  bool HasPendingRstStream(int32_t id) const;
  // Whether a socket write under way carries data of this stream.
  bool HasWritesOnSocketForStream(const Http2Stream* stream) const;
  // Writes of a destroyed stream whose bytes may still be read by the socket write under way:
  // they complete with UV_ECANCELED once it is done.
  void CancelAfterWrite(WriteWrap* req) { cancelled_writes_.push_back(req); }
  // A destroyed stream whose data the socket write under way still carries: deleted once that
  // write is done, since it holds a place among the session's streams until then.
  void DeleteAfterWrite(Http2Stream* stream) { streams_to_delete_.push_back(stream); }
  void ForgetStreamToDelete(Http2Stream* stream);

  // Writing.
  void MaybeScheduleWrite();
  void MaybeStopReading();
  // Gathers what nghttp2 has to send into one socket write; true when one is already under way.
  bool SendPendingData();
  void CopyDataIntoOutgoing(const uint8_t* src, size_t src_length);
  void ClearOutgoing(int status);

  // Memory.
  bool IsAvailableSessionMemory(uint64_t amount) const {
    return current_session_memory_ + current_nghttp2_memory_ + outgoing_storage_.size() + amount <=
           max_session_memory_;
  }
  void IncrementCurrentSessionMemory(uint64_t amount) { current_session_memory_ += amount; }
  void DecrementCurrentSessionMemory(uint64_t amount) {
    CHECK_LE(amount, current_session_memory_);
    current_session_memory_ -= amount;
  }

  // Received DATA is sliced out of this buffer, which script owns once it is an ArrayBuffer.
  bool ReadBufferContains(const char* base, size_t len) const {
    return stream_buf_.base != nullptr && base >= stream_buf_.base &&
           base + len <= stream_buf_.base + stream_buf_.len;
  }
  // The read buffer as an ArrayBuffer that owns it, made on first use during a read.
  v8::Local<v8::ArrayBuffer> ReadArrayBuffer();
  const char* ReadBufferBase() const { return stream_buf_.base; }

  // Outstanding pings and settings.
  Http2Ping* PopPing();
  bool AddPing(Http2Ping* ping);
  Http2Settings* PopSettings();
  bool AddSettings(Http2Settings* settings);

  void EmitStatistics();

  // Tells the engine what the session holds outside its heap (nghttp2's state, the read and
  // write buffers) whenever that may have changed, so that the collector, which sees only the
  // small script object, learns what collecting a dropped session would give back.
  void UpdateExternalMemory();
  // A closed session reads and writes nothing more: its buffers go now, not with the session.
  void ReleaseBuffers();

  // StreamListener
  uv_buf_t OnStreamAlloc(size_t suggested_size) override;
  void OnStreamRead(ssize_t nread, const uv_buf_t& buf) override;
  void OnStreamAfterWrite(WriteWrap* w, int status) override;

  void MemoryInfo(MemoryTracker* tracker) const override;
  std::string MemoryInfoName() const override { return "Http2Session"; }
  std::string diagnostic_name() const override;

  // Script methods.
  static void New(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void Consume(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void Destroy(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void Settings(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void Request(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void SetNextStreamID(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void Goaway(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void UpdateChunksSent(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void RefreshState(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void Ping(const v8::FunctionCallbackInfo<v8::Value>& args);
  static void AltSvc(const v8::FunctionCallbackInfo<v8::Value>& args);
  template <uint32_t (*get_setting)(nghttp2_session*, nghttp2_settings_id)>
  static void RefreshSettings(const v8::FunctionCallbackInfo<v8::Value>& args);

  // The two process-wide callback tables, without and with the padding callback.
  struct Callbacks {
    explicit Callbacks(bool with_padding);
    ~Callbacks();
    nghttp2_session_callbacks* callbacks;
  };

 private:
  // nghttp2 callbacks.
  static int OnBeginHeadersCallback(nghttp2_session* session, const nghttp2_frame* frame,
                                    void* user_data);
  static int OnHeaderCallback(nghttp2_session* session, const nghttp2_frame* frame,
                              nghttp2_rcbuf* name, nghttp2_rcbuf* value, uint8_t flags,
                              void* user_data);
  static int OnFrameReceive(nghttp2_session* session, const nghttp2_frame* frame, void* user_data);
  static int OnFrameNotSent(nghttp2_session* session, const nghttp2_frame* frame, int error_code,
                            void* user_data);
  static int OnFrameSent(nghttp2_session* session, const nghttp2_frame* frame, void* user_data);
  static int OnStreamClose(nghttp2_session* session, int32_t id, uint32_t code, void* user_data);
  static int OnInvalidHeader(nghttp2_session* session, const nghttp2_frame* frame,
                             nghttp2_rcbuf* name, nghttp2_rcbuf* value, uint8_t flags,
                             void* user_data);
  static int OnDataChunkReceived(nghttp2_session* session, uint8_t flags, int32_t id,
                                 const uint8_t* data, size_t len, void* user_data);
  static ssize_t OnSelectPadding(nghttp2_session* session, const nghttp2_frame* frame,
                                 size_t maxPayloadLen, void* user_data);
  static int OnNghttpError(nghttp2_session* session, int lib_error_code, const char* message,
                           size_t len, void* user_data);
  static int OnSendData(nghttp2_session* session, nghttp2_frame* frame, const uint8_t* framehd,
                        size_t length, nghttp2_data_source* source, void* user_data);
  static int OnInvalidFrame(nghttp2_session* session, const nghttp2_frame* frame,
                            int lib_error_code, void* user_data);

  // The allocator through which nghttp2 takes its memory, counted against the session.
  static void* H2Malloc(size_t size, void* user_data);
  static void H2Free(void* ptr, void* user_data);
  static void* H2Calloc(size_t nmemb, size_t size, void* user_data);
  static void* H2Realloc(void* ptr, size_t size, void* user_data);
  nghttp2_mem MakeAllocator();

  // Frame handlers, run when a complete frame has arrived.
  void HandleDataFrame(const nghttp2_frame* frame);
  void HandleHeadersFrame(const nghttp2_frame* frame);
  void HandlePriorityFrame(const nghttp2_frame* frame);
  void HandleSettingsFrame(const nghttp2_frame* frame);
  void HandlePingFrame(const nghttp2_frame* frame);
  void HandleGoawayFrame(const nghttp2_frame* frame);
  void HandleAltSvcFrame(const nghttp2_frame* frame);

  // Feeds a read to nghttp2; nghttp2's negative code on a fatal error.
  ssize_t Write(const uv_buf_t* bufs, size_t nbufs);
  ssize_t OnCallbackPadding(size_t frame_length, size_t max_payload_length);
  // Calls the script callback "error" with an nghttp2 code.
  void ReportError(int code);
  // The session's stream pointer as the stream layer knows it.
  StreamBase* socket() { return static_cast<StreamBase*>(stream_); }

  Statistics statistics_;
  nghttp2_session* session_ = nullptr;
  nghttp2_session_type session_type_;
  uint32_t max_header_pairs_ = kDefaultMaxHeaderListPairs;
  uint64_t max_session_memory_ = kDefaultMaxSessionMemory;
  uint64_t current_session_memory_ = 0;
  uint64_t current_nghttp2_memory_ = 0;
  // What the engine was last told the session holds.
  int64_t reported_external_memory_ = 0;
  std::map<int32_t, Http2Stream*> streams_;
  int flags_ = SESSION_STATE_NONE;
  padding_strategy_type padding_strategy_ = PADDING_STRATEGY_NONE;
  uint32_t chunks_sent_since_last_write_ = 0;
  // A frame nghttp2 refused while reading, and the code of the connection error it became once
  // nghttp2's own GOAWAY went out: script hears of it after that GOAWAY was written.
  int invalid_frame_code_ = 0;
  int connection_error_code_ = 0;
  // Whether script submitted a GOAWAY of its own.
  bool goaway_submitted_ = false;

  // The read being processed, and its ArrayBuffer once DATA made one. Reads land in one
  // buffer the session keeps while no ArrayBuffer took it.
  uv_buf_t stream_buf_ = uv_buf_init(nullptr, 0);
  v8::Global<v8::ArrayBuffer> stream_buf_ab_;
  char* read_buffer_ = nullptr;
  size_t read_buffer_size_ = 0;
  // What the ArrayBuffer of this read holds: the read buffer itself or a copy of the read.
  char* stream_buf_ab_data_ = nullptr;

  uint64_t max_outstanding_pings_ = kDefaultMaxPings;
  std::queue<Http2Ping*> outstanding_pings_;
  uint64_t max_outstanding_settings_ = kDefaultMaxSettings;
  std::queue<Http2Settings*> outstanding_settings_;

  std::vector<nghttp2_stream_write> outgoing_buffers_;
  std::vector<uint8_t> outgoing_storage_;
  std::vector<int32_t> pending_rst_streams_;
  std::vector<WriteWrap*> cancelled_writes_;
  std::vector<Http2Stream*> streams_to_delete_;

  friend class Http2Scope;
};

class Http2Session::Http2Ping : public AsyncWrap {
 public:
  Http2Ping(Http2Session* session, v8::Local<v8::Object> obj);

  void MemoryInfo(MemoryTracker* tracker) const override;
  std::string MemoryInfoName() const override { return "Http2Ping"; }

  void Send(const uint8_t* payload);
  // Reports the round trip to "ondone" and deletes the ping.
  void Done(bool ack, const uint8_t* payload = nullptr);
  void DetachFromSession() { session_ = nullptr; }

 private:
  Http2Session* session_;
  uint64_t start_time_;
};

class Http2Session::Http2Settings : public AsyncWrap {
 public:
  Http2Settings(Environment* env, Http2Session* session, v8::Local<v8::Object> obj,
                uint64_t start_time = uv_hrtime());

  void MemoryInfo(MemoryTracker* tracker) const override;
  std::string MemoryInfoName() const override { return "Http2Settings"; }

  void Send();
  // Reports the outcome to "ondone" and deletes the object.
  void Done(bool ack);
  void DetachFromSession() { session_ = nullptr; }

  // The SETTINGS payload of the entries, or empty when packing fails.
  v8::MaybeLocal<v8::Value> Pack();

  // Writes the settings in effect on one side into the settings words.
  static void Update(Environment* env, Http2Session* session,
                     uint32_t (*get_setting)(nghttp2_session*, nghttp2_settings_id));
  // Writes the defaults into the settings words.
  static void RefreshDefaults(Environment* env);

 private:
  void Init();

  Http2Session* session_;
  uint64_t start_time_;
  size_t count_ = 0;
  nghttp2_settings_entry entries_[IDX_SETTINGS_FLAGS];
};

// Received names and values as script strings; static-table names come from the isolate's cache.
v8::Local<v8::String> HeaderNameString(Environment* env, nghttp2_rcbuf* buf);
v8::Local<v8::String> HeaderValueString(Environment* env, nghttp2_rcbuf* buf);

}  // namespace http2
}  // namespace zelk

#endif  // SRC_HTTP2_HTTP2_H_
