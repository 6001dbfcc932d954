// Http2Session: one nghttp2 session over one connected native stream. Every byte read goes to
// nghttp2, whose callbacks become streams, header blocks and calls of the session's script
// callbacks; whatever nghttp2 has to send leaves in one socket write per batch, DATA payloads
// straight from the writers' buffers.
//
// States. A session's flags_ (http2.h) combine:
//   HAS_SCOPE         an Http2Scope is open on the session (the outermost one only).
//   WRITE_SCHEDULED   a native immediate is queued that will call SendPendingData.
//   SENDING           one socket write of gathered frames is under way.
//   CLOSING, CLOSED   Close has begun; CLOSED once its last frames went out. IsDestroyed() is
//                     CLOSED, or no nghttp2 session.
// Transitions and their triggers:
//   - Http2Scope opens (a read, a submission from script) while neither HAS_SCOPE nor
//     WRITE_SCHEDULED is set: HAS_SCOPE; when it closes, HAS_SCOPE goes and MaybeScheduleWrite
//     sets WRITE_SCHEDULED if nghttp2 has anything to send.
//   - SendPendingData (the immediate, the end of each read, Close, a stream's RST_STREAM):
//     clears WRITE_SCHEDULED, then sets SENDING unless already set; ClearOutgoing (the write
//     done at once, or OnStreamAfterWrite) clears it, sends the RST_STREAMs that waited for the
//     write, and OnStreamAfterWrite schedules the next batch.
//   - Close (script's destroy()): CLOSING, read stop, then either GOAWAY sent by terminating the
//     nghttp2 session, or (the socket already gone) the session off the socket's listener
//     stack; then CLOSED.
// Destruction order:
//   1. Close, as above; pings and SETTINGS still unanswered are detached from the session and
//      answered as not acknowledged on a later turn.
//   2. A stream's destroy() marks it destroyed and frees it on a later turn (FinishDestroy), or,
//      with bytes in the socket write under way, leaves it for the collector, its queued writes
//      completing with UV_ECANCELED once that write is done.
//   3. The session object is weak: when collected, ~Http2Session detaches every stream still
//      listed (their session() is null from then on), deletes the pings and SETTINGS a session
//      that was never closed still holds, frees the nghttp2 session and its read buffer, and
//      leaves the socket's listener stack (~StreamListener).
// Invariants:
//   1. No session is destroyed under an Http2Scope: the scope holds the session's object, and the
//      destructor checks that HAS_SCOPE is clear.
//   2. At most one socket write of the session is out at a time (SENDING); a SendPendingData
//      meanwhile gathers nothing, and what nghttp2 has to send (an RST_STREAM too, which must
//      follow the data before it) waits for that write to finish.
//   3. WRITE_SCHEDULED stands for exactly one queued immediate; that immediate sends nothing when
//      the flag was cleared meanwhile (a send came first) or the nghttp2 session is gone.
//   4. Close runs once. After it SendPendingData sends nothing, and nothing script calls submits
//      a GOAWAY.
//   5. A ping or SETTINGS frame is answered at most once, never through a session that is gone:
//      it is detached before a deferred answer.
//   6. The nghttp2 session lives as long as the session object, so nghttp2's callbacks never see
//      a freed session; every block nghttp2 took through the session's allocator is back when it
//      is freed (checked).
//   7. DATA handed to script is a slice of one ArrayBuffer per read: the session's read buffer
//      given away (a new one is made for the next read) or a copy of the read.
#include <algorithm>
#include <cstring>

#include "buffer/buffer.h"
#include "core/callback_scope.h"
#include "http2/http2.h"

namespace zelk {
namespace http2 {

using v8::ArrayBuffer;
using v8::Boolean;
using v8::Context;
using v8::External;
using v8::FunctionCallbackInfo;
using v8::HandleScope;
using v8::Integer;
using v8::Isolate;
using v8::Local;
using v8::Number;
using v8::Object;
using v8::String;
using v8::Uint32Array;
using v8::Undefined;
using v8::Value;

namespace {

// Made with the first session: nghttp2 is opened on first use, which a table made while the
// executable starts would defeat.
nghttp2_session_callbacks* SavedCallbacks(bool with_padding) {
  static const Http2Session::Callbacks saved[2] = {Http2Session::Callbacks(false),
                                                   Http2Session::Callbacks(true)};
  return saved[with_padding ? 1 : 0].callbacks;
}

// What nghttp2 reports when the peer's first bytes are no HTTP/2 preface.
constexpr char kBadPrefaceMessage[] =
    "Remote peer returned unexpected data while we expected SETTINGS frame.  Perhaps, peer does "
    "not support HTTP/2 properly.";

// The padding bytes of padded DATA frames.
const char kZeroPadding[256] = {};

// The memory a peer must leave free for a new stream to be admitted.
constexpr uint64_t kNewStreamMemory = 768;

// Each block nghttp2 takes through the session starts with a word holding its full size.
constexpr size_t kSizeWord = sizeof(size_t);

int32_t GetFrameID(const nghttp2_frame* frame) {
  return frame->hd.type == NGHTTP2_PUSH_PROMISE ? frame->push_promise.promised_stream_id
                                                : frame->hd.stream_id;
}

// The category of a block that opens a stream: a pushed request for PUSH_PROMISE.
nghttp2_headers_category GetFrameCategory(const nghttp2_frame* frame) {
  return frame->hd.type == NGHTTP2_PUSH_PROMISE ? NGHTTP2_HCAT_REQUEST : frame->headers.cat;
}

// The library's code for a connection error nghttp2 found on its own.
int LibraryCodeOf(uint32_t error_code) {
  switch (error_code) {
    case NGHTTP2_FLOW_CONTROL_ERROR:
      return NGHTTP2_ERR_FLOW_CONTROL;
    case NGHTTP2_FRAME_SIZE_ERROR:
      return NGHTTP2_ERR_FRAME_SIZE_ERROR;
    case NGHTTP2_COMPRESSION_ERROR:
      return NGHTTP2_ERR_HEADER_COMP;
    case NGHTTP2_SETTINGS_TIMEOUT:
      return NGHTTP2_ERR_SETTINGS_EXPECTED;
    case NGHTTP2_ENHANCE_YOUR_CALM:
      return NGHTTP2_ERR_FLOODED;
    default:
      return NGHTTP2_ERR_PROTO;
  }
}

// The aligned strategy: pad so that the whole frame is a multiple of 8 bytes.
ssize_t AlignedPadding(size_t frame_length, size_t max_payload_length) {
  const size_t remainder = (frame_length + 9) % 8;
  if (remainder == 0) return frame_length;
  return std::min(frame_length + 8 - remainder, max_payload_length);
}

}  // namespace

Http2Session::Callbacks::Callbacks(bool with_padding) {
  CHECK_EQ(nghttp2_session_callbacks_new(&callbacks), 0);
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, OnBeginHeadersCallback);
  nghttp2_session_callbacks_set_on_header_callback2(callbacks, OnHeaderCallback);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, OnFrameReceive);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, OnStreamClose);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, OnDataChunkReceived);
  nghttp2_session_callbacks_set_on_frame_not_send_callback(callbacks, OnFrameNotSent);
  nghttp2_session_callbacks_set_on_invalid_header_callback2(callbacks, OnInvalidHeader);
  nghttp2_session_callbacks_set_error_callback2(callbacks, OnNghttpError);
  nghttp2_session_callbacks_set_send_data_callback(callbacks, OnSendData);
  nghttp2_session_callbacks_set_on_invalid_frame_recv_callback(callbacks, OnInvalidFrame);
  nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, OnFrameSent);
  if (with_padding) {
    nghttp2_session_callbacks_set_select_padding_callback(callbacks, OnSelectPadding);
  }
}

Http2Session::Callbacks::~Callbacks() {
  nghttp2_session_callbacks_del(callbacks);
}

// Scopes

Http2Scope::Http2Scope(Http2Stream* stream) : Http2Scope(stream->session()) {}

Http2Scope::Http2Scope(Http2Session* session) {
  if (session == nullptr) return;
  if (session->flags_ & (SESSION_STATE_HAS_SCOPE | SESSION_STATE_WRITE_SCHEDULED)) return;
  session->flags_ |= SESSION_STATE_HAS_SCOPE;
  session_ = session;
  // The session must outlive the scope even if script drops it meanwhile.
  session_handle_ = session->object();
  CHECK(!session_handle_.IsEmpty());
}

Http2Scope::~Http2Scope() {
  if (session_ == nullptr) return;
  session_->flags_ &= ~SESSION_STATE_HAS_SCOPE;
  session_->MaybeScheduleWrite();
}

// Options

Http2Options::Http2Options(Environment* env) {
  CHECK_EQ(nghttp2_option_new(&options_), 0);
  // Streams and the session give window back themselves, as their readers consume.
  nghttp2_option_set_no_auto_window_update(options_, 1);
  nghttp2_option_set_builtin_recv_extension_type(options_, NGHTTP2_ALTSVC);
  // nghttp2 would keep every closed stream for its priority tree as long as the local
  // SETTINGS_MAX_CONCURRENT_STREAMS allows, which unset means without end: at about 260 bytes
  // each, charged to the session's memory, a long-lived session would refuse new streams once
  // some tens of thousands had come and gone.
  nghttp2_option_set_no_closed_streams(options_, 1);

  AliasedBuffer<uint32_t, Uint32Array>& buffer = env->http2_state()->options_buffer;
  const uint32_t flags = buffer[IDX_OPTIONS_FLAGS];
  auto has = [flags](int index) { return (flags & (1u << index)) != 0; };

  if (has(IDX_OPTIONS_MAX_DEFLATE_DYNAMIC_TABLE_SIZE)) {
    nghttp2_option_set_max_deflate_dynamic_table_size(
        options_, buffer[IDX_OPTIONS_MAX_DEFLATE_DYNAMIC_TABLE_SIZE]);
  }
  if (has(IDX_OPTIONS_MAX_RESERVED_REMOTE_STREAMS)) {
    nghttp2_option_set_max_reserved_remote_streams(options_,
                                                   buffer[IDX_OPTIONS_MAX_RESERVED_REMOTE_STREAMS]);
  }
  if (has(IDX_OPTIONS_MAX_SEND_HEADER_BLOCK_LENGTH)) {
    nghttp2_option_set_max_send_header_block_length(
        options_, buffer[IDX_OPTIONS_MAX_SEND_HEADER_BLOCK_LENGTH]);
  }
  // Until the peer's SETTINGS arrive, nghttp2 would assume no limit at all.
  nghttp2_option_set_peer_max_concurrent_streams(options_, kDefaultPeerMaxConcurrentStreams);
  if (has(IDX_OPTIONS_PEER_MAX_CONCURRENT_STREAMS)) {
    nghttp2_option_set_peer_max_concurrent_streams(options_,
                                                   buffer[IDX_OPTIONS_PEER_MAX_CONCURRENT_STREAMS]);
  }
  if (has(IDX_OPTIONS_PADDING_STRATEGY)) {
    padding_strategy_ = static_cast<padding_strategy_type>(
        static_cast<uint32_t>(buffer[IDX_OPTIONS_PADDING_STRATEGY]));
  }
  if (has(IDX_OPTIONS_MAX_HEADER_LIST_PAIRS)) {
    max_header_pairs_ = buffer[IDX_OPTIONS_MAX_HEADER_LIST_PAIRS];
  }
  if (has(IDX_OPTIONS_MAX_OUTSTANDING_PINGS)) {
    max_outstanding_pings_ = buffer[IDX_OPTIONS_MAX_OUTSTANDING_PINGS];
  }
  if (has(IDX_OPTIONS_MAX_OUTSTANDING_SETTINGS)) {
    max_outstanding_settings_ = buffer[IDX_OPTIONS_MAX_OUTSTANDING_SETTINGS];
  }
  // Megabytes of 10^6 bytes.
  if (has(IDX_OPTIONS_MAX_SESSION_MEMORY)) {
    max_session_memory_ = static_cast<uint64_t>(buffer[IDX_OPTIONS_MAX_SESSION_MEMORY]) * 1000000;
  }
}

// Construction

Http2Session::Http2Session(Environment* env, Local<Object> wrap, nghttp2_session_type type)
    : AsyncWrap(env, wrap, AsyncWrap::PROVIDER_HTTP2SESSION), session_type_(type) {
  MakeWeak();
  statistics_.start_time = uv_hrtime();

  Http2Options opts(env);
  max_session_memory_ = opts.max_session_memory();
  const uint32_t pairs = opts.max_header_pairs();
  // A server needs room for the four pseudo-headers of a request.
  max_header_pairs_ = type == NGHTTP2_SESSION_SERVER ? std::max(pairs, 4u) : std::max(pairs, 1u);
  max_outstanding_pings_ = opts.max_outstanding_pings();
  max_outstanding_settings_ = opts.max_outstanding_settings();
  padding_strategy_ = opts.padding_strategy();

  const bool with_padding = padding_strategy_ != PADDING_STRATEGY_NONE;
  nghttp2_session_callbacks* callbacks = SavedCallbacks(with_padding);
  nghttp2_mem allocator = MakeAllocator();
  auto create =
      type == NGHTTP2_SESSION_SERVER ? nghttp2_session_server_new3 : nghttp2_session_client_new3;
  CHECK_EQ(create(&session_, callbacks, this, *opts, &allocator), 0);

  outgoing_storage_.reserve(4096);
  outgoing_buffers_.reserve(32);
  UpdateExternalMemory();
}

Http2Session::~Http2Session() {
  CHECK_EQ(flags_ & SESSION_STATE_HAS_SCOPE, 0);
  Debug(this, "freeing nghttp2 session");
  for (const auto& entry : streams_) entry.second->DetachFromSession();
  for (Http2Stream* stream : streams_to_delete_) stream->DetachFromSession();
  // A session collected without being closed leaves its pings and settings unanswered.
  while (!outstanding_pings_.empty()) {
    delete outstanding_pings_.front();
    outstanding_pings_.pop();
  }
  while (!outstanding_settings_.empty()) {
    delete outstanding_settings_.front();
    outstanding_settings_.pop();
  }
  nghttp2_session_del(session_);
  session_ = nullptr;
  CHECK_EQ(current_nghttp2_memory_, 0);
  free(read_buffer_);
  env()->isolate()->AdjustAmountOfExternalAllocatedMemory(-reported_external_memory_);
}

void Http2Session::UpdateExternalMemory() {
  const int64_t held = static_cast<int64_t>(
      sizeof(*this) + current_nghttp2_memory_ + read_buffer_size_ + outgoing_storage_.capacity() +
      outgoing_buffers_.capacity() * sizeof(nghttp2_stream_write));
  const int64_t change = held - reported_external_memory_;
  if (change == 0) return;
  reported_external_memory_ = held;
  env()->isolate()->AdjustAmountOfExternalAllocatedMemory(change);
}

void Http2Session::ReleaseBuffers() {
  // nghttp2 may still be parsing the read buffer, and the socket may still be writing the
  // outgoing ones: those wait for the end of that read or write.
  if (read_buffer_ != nullptr && stream_buf_.base != read_buffer_) {
    free(read_buffer_);
    read_buffer_ = nullptr;
    read_buffer_size_ = 0;
  }
  if (!(flags_ & SESSION_STATE_SENDING)) {
    std::vector<uint8_t>().swap(outgoing_storage_);
    std::vector<nghttp2_stream_write>().swap(outgoing_buffers_);
  }
  UpdateExternalMemory();
}

const char* Http2Session::TypeName() const {
  switch (session_type_) {
    case NGHTTP2_SESSION_SERVER:
      return "server";
    case NGHTTP2_SESSION_CLIENT:
      return "client";
    default:
      UNREACHABLE();
  }
}

std::string Http2Session::diagnostic_name() const {
  return std::string("Http2Session ") + TypeName() + " (" +
         std::to_string(static_cast<int64_t>(get_async_id())) + ")";
}

void Http2Session::MemoryInfo(MemoryTracker* tracker) const {
  tracker->TrackThis(this, sizeof(*this));
  for (const auto& entry : streams_) tracker->Track(entry.second, "streams");
  for (const nghttp2_stream_write& write : outgoing_buffers_) {
    tracker->TrackFieldWithSize("buf", write.buf.len);
  }
  if (!outgoing_storage_.empty()) {
    tracker->TrackFieldWithSize("outgoing_storage", outgoing_storage_.capacity());
  }
  if (!pending_rst_streams_.empty()) {
    tracker->TrackFieldWithSize("pending_rst_streams",
                                pending_rst_streams_.capacity() * sizeof(int32_t));
  }
}

// Allocator

void* Http2Session::H2Realloc(void* ptr, size_t size, void* user_data) {
  Http2Session* session = static_cast<Http2Session*>(user_data);
  char* block = ptr == nullptr ? nullptr : static_cast<char*>(ptr) - kSizeWord;
  size_t previous_size = 0;
  if (block != nullptr) memcpy(&previous_size, block, kSizeWord);
  const size_t full_size = size == 0 ? 0 : size + kSizeWord;
  CHECK_GE(session->current_nghttp2_memory_, previous_size);

  char* result = UncheckedRealloc(block, full_size);
  if (result == nullptr) {
    // A free succeeded; a failed allocation leaves the old block as it was.
    if (full_size == 0) session->current_nghttp2_memory_ -= previous_size;
    return nullptr;
  }
  session->current_nghttp2_memory_ += full_size;
  session->current_nghttp2_memory_ -= previous_size;
  memcpy(result, &full_size, kSizeWord);
  return result + kSizeWord;
}

void* Http2Session::H2Malloc(size_t size, void* user_data) {
  return H2Realloc(nullptr, size, user_data);
}

void Http2Session::H2Free(void* ptr, void* user_data) {
  if (ptr == nullptr) return;
  CHECK_NULL(H2Realloc(ptr, 0, user_data));
}

void* Http2Session::H2Calloc(size_t nmemb, size_t size, void* user_data) {
  const size_t total = MultiplyWithOverflowCheck(nmemb, size);
  void* mem = H2Malloc(total, user_data);
  if (mem != nullptr) memset(mem, 0, total);
  return mem;
}

nghttp2_mem Http2Session::MakeAllocator() {
  return {this, H2Malloc, H2Free, H2Calloc, H2Realloc};
}

// Streams

Http2Stream* Http2Session::FindStream(int32_t id) {
  auto it = streams_.find(id);
  return it != streams_.end() ? it->second : nullptr;
}

void Http2Session::AddStream(Http2Stream* stream) {
  CHECK_GE(++statistics_.stream_count, 0);
  streams_[stream->id()] = stream;
  statistics_.max_concurrent_streams =
      std::max<uint64_t>(statistics_.max_concurrent_streams, streams_.size());
  IncrementCurrentSessionMemory(sizeof(*stream));
}

void Http2Session::RemoveStream(Http2Stream* stream) {
  auto it = streams_.find(stream->id());
  if (it == streams_.end() || it->second != stream) return;
  streams_.erase(it);
  DecrementCurrentSessionMemory(sizeof(*stream));
}

bool Http2Session::CanAddStream() {
  const uint32_t max_concurrent =
      nghttp2_session_get_local_settings(session_, NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS);
  return streams_.size() < max_concurrent && IsAvailableSessionMemory(kNewStreamMemory);
}

void Http2Session::ForgetStreamToDelete(Http2Stream* stream) {
  streams_to_delete_.erase(
      std::remove(streams_to_delete_.begin(), streams_to_delete_.end(), stream),
      streams_to_delete_.end());
}

bool Http2Session::HasPendingRstStream(int32_t id) const {
  return std::find(pending_rst_streams_.begin(), pending_rst_streams_.end(), id) !=
         pending_rst_streams_.end();
}

bool Http2Session::HasWritesOnSocketForStream(const Http2Stream* stream) const {
  for (const nghttp2_stream_write& write : outgoing_buffers_) {
    if (write.stream == stream) return true;
  }
  return false;
}

Http2Stream* Http2Session::SubmitRequest(nghttp2_priority_spec* prispec, const nghttp2_nv* nva,
                                         size_t len, int32_t* ret, int options) {
  Debug(this, "submitting request");
  Http2Scope h2scope(this);
  Http2Stream::Provider provider(options);
  *ret = nghttp2_submit_request(session_, prispec, nva, len, *provider, nullptr);
  CHECK_NE(*ret, NGHTTP2_ERR_NOMEM);
  if (*ret <= 0) return nullptr;
  return Http2Stream::New(this, *ret, NGHTTP2_HCAT_HEADERS, options);
}

// Writing

void Http2Session::MaybeScheduleWrite() {
  if (session_ == nullptr || (flags_ & SESSION_STATE_WRITE_SCHEDULED)) return;
  if (!nghttp2_session_want_write(session_)) return;
  HandleScope handle_scope(env()->isolate());
  Debug(this, "scheduling write");
  flags_ |= SESSION_STATE_WRITE_SCHEDULED;
  env()->SetImmediate(
      [](Environment* env, void* data) {
        Http2Session* session = static_cast<Http2Session*>(data);
        if (session->session_ == nullptr || !(session->flags_ & SESSION_STATE_WRITE_SCHEDULED)) {
          return;
        }
        HandleScope handle_scope(env->isolate());
        InternalCallbackScope callback_scope(session);
        session->SendPendingData();
      },
      this, object());
}

void Http2Session::MaybeStopReading() {
  if (stream_ == nullptr) return;
  const int want_read = nghttp2_session_want_read(session_);
  Debug(this, "wants read? %d", want_read);
  if (want_read == 0) stream_->ReadStop();
}

void Http2Session::CopyDataIntoOutgoing(const uint8_t* src, size_t src_length) {
  outgoing_storage_.insert(outgoing_storage_.end(), src, src + src_length);
  // The base is found when the write is built: the storage may move while it grows.
  outgoing_buffers_.emplace_back(uv_buf_init(nullptr, static_cast<unsigned int>(src_length)));
}

bool Http2Session::SendPendingData() {
  Debug(this, "sending pending data");
  if (IsDestroyed()) return false;
  flags_ &= ~SESSION_STATE_WRITE_SCHEDULED;
  if (flags_ & SESSION_STATE_SENDING) return true;
  flags_ |= SESSION_STATE_SENDING;
  CHECK(outgoing_buffers_.empty());
  CHECK(outgoing_storage_.empty());

  const uint8_t* src;
  ssize_t src_length;
  while ((src_length = nghttp2_session_mem_send(session_, &src)) > 0) {
    Debug(this, "nghttp2 has %d bytes to send", static_cast<int>(src_length));
    CopyDataIntoOutgoing(src, static_cast<size_t>(src_length));
  }
  CHECK_NE(src_length, NGHTTP2_ERR_NOMEM);

  if (stream_ == nullptr) {
    ClearOutgoing(UV_ECANCELED);
    return false;
  }
  const size_t count = outgoing_buffers_.size();
  if (count == 0) {
    ClearOutgoing(0);
    return false;
  }

  MaybeStackBuffer<uv_buf_t, 32> bufs(count);
  size_t offset = 0;
  size_t i = 0;
  for (const nghttp2_stream_write& write : outgoing_buffers_) {
    statistics_.data_sent += write.buf.len;
    if (write.buf.base == nullptr) {
      bufs[i++] =
          uv_buf_init(reinterpret_cast<char*>(outgoing_storage_.data()) + offset, write.buf.len);
      offset += write.buf.len;
    } else {
      bufs[i++] = write.buf;
    }
  }

  chunks_sent_since_last_write_++;
  const WriteOutcome res = socket()->Write(*bufs, count);
  if (!res.is_async) ClearOutgoing(res.status);
  MaybeStopReading();
  if (connection_error_code_ != 0) {
    const int code = connection_error_code_;
    connection_error_code_ = 0;
    ReportError(code);
  }
  UpdateExternalMemory();
  return false;
}

void Http2Session::ClearOutgoing(int status) {
  CHECK(flags_ & SESSION_STATE_SENDING);
  flags_ &= ~SESSION_STATE_SENDING;

  if (!outgoing_buffers_.empty()) {
    outgoing_storage_.clear();
    std::vector<nghttp2_stream_write> written;
    written.swap(outgoing_buffers_);
    for (const nghttp2_stream_write& write : written) {
      if (write.req_wrap != nullptr) write.req_wrap->Complete(status);
    }
    // Keep the reserved room for the next batch.
    if (outgoing_buffers_.empty()) {
      written.clear();
      outgoing_buffers_.swap(written);
    }
  }

  if (!cancelled_writes_.empty()) {
    std::vector<WriteWrap*> cancelled;
    cancelled.swap(cancelled_writes_);
    for (WriteWrap* req : cancelled) req->Complete(UV_ECANCELED);
  }
  if (!streams_to_delete_.empty()) {
    std::vector<Http2Stream*> finished;
    finished.swap(streams_to_delete_);
    for (Http2Stream* stream : finished) delete stream;
  }

  // RST_STREAMs asked for while the write was under way go after the data it carried.
  if (!pending_rst_streams_.empty()) {
    std::vector<int32_t> pending;
    pending.swap(pending_rst_streams_);
    SendPendingData();
    for (int32_t id : pending) {
      Http2Stream* stream = FindStream(id);
      if (stream != nullptr) stream->FlushRstStream();
    }
  }
  if (IsDestroyed() && !(flags_ & SESSION_STATE_SENDING)) ReleaseBuffers();
}

void Http2Session::OnStreamAfterWrite(WriteWrap* w, int status) {
  Debug(this, "write finished with status %d", status);
  HandleScope handle_scope(env()->isolate());
  ClearOutgoing(status);
  if (!(flags_ & SESSION_STATE_WRITE_SCHEDULED)) MaybeScheduleWrite();
}

// Receiving

uv_buf_t Http2Session::OnStreamAlloc(size_t suggested_size) {
  if (read_buffer_ == nullptr || read_buffer_size_ < suggested_size) {
    free(read_buffer_);
    read_buffer_ = Malloc<char>(suggested_size);
    read_buffer_size_ = suggested_size;
  }
  return uv_buf_init(read_buffer_, static_cast<unsigned int>(read_buffer_size_));
}

Local<ArrayBuffer> Http2Session::ReadArrayBuffer() {
  Isolate* isolate = env()->isolate();
  if (!stream_buf_ab_.IsEmpty()) return Local<ArrayBuffer>::New(isolate, stream_buf_ab_);
  // The engine owns what becomes the ArrayBuffer and frees it with the last slice. A read that
  // fills most of the buffer hands the buffer itself over; a smaller one is copied, so that
  // a few bytes of DATA do not hold a whole read buffer.
  char* data;
  if (stream_buf_.base == read_buffer_ && stream_buf_.len >= read_buffer_size_ / 2) {
    data = read_buffer_;
    read_buffer_ = nullptr;
    read_buffer_size_ = 0;
  } else {
    data = Malloc<char>(stream_buf_.len);
    memcpy(data, stream_buf_.base, stream_buf_.len);
  }
  Local<ArrayBuffer> ab =
      ArrayBuffer::New(isolate, data, stream_buf_.len, v8::ArrayBufferCreationMode::kInternalized);
  stream_buf_ab_.Reset(isolate, ab);
  stream_buf_ab_data_ = data;
  return ab;
}

void Http2Session::OnStreamRead(ssize_t nread, const uv_buf_t& buf) {
  Isolate* isolate = env()->isolate();
  HandleScope handle_scope(isolate);
  Context::Scope context_scope(env()->context());
  // Script may drop the session while its callbacks run.
  Local<Object> keep_alive = object();
  USE(keep_alive);
  Http2Scope h2scope(this);
  CHECK_NOT_NULL(stream_);
  Debug(this, "receiving %d bytes", static_cast<int>(nread));
  CHECK(stream_buf_ab_.IsEmpty());

  if (nread <= 0) {
    // Reads land in the session's own buffer; anything else is the caller's to free.
    if (buf.base != read_buffer_) free(buf.base);
    if (nread < 0) previous_listener_->OnStreamRead(nread, uv_buf_init(nullptr, 0));
    return;
  }

  IncrementCurrentSessionMemory(buf.len);
  stream_buf_ = uv_buf_init(buf.base, static_cast<unsigned int>(nread));
  statistics_.data_received += nread;

  const ssize_t ret = Write(&stream_buf_, 1);
  if (ret < 0) {
    Debug(this, "fatal error receiving data: %d", static_cast<int>(ret));
    ReportError(static_cast<int>(ret));
  } else {
    MaybeStopReading();
  }

  DecrementCurrentSessionMemory(buf.len);
  if (buf.base != read_buffer_ && buf.base != stream_buf_ab_data_) free(buf.base);
  stream_buf_ab_.Reset();
  stream_buf_ab_data_ = nullptr;
  stream_buf_ = uv_buf_init(nullptr, 0);
  // Script may have closed the session while nghttp2 was still parsing this read.
  if (IsDestroyed()) {
    ReleaseBuffers();
  } else {
    UpdateExternalMemory();
  }
}

ssize_t Http2Session::Write(const uv_buf_t* bufs, size_t nbufs) {
  size_t total = 0;
  for (size_t n = 0; n < nbufs; n++) {
    Debug(this, "receiving %d bytes [wants data? %d]", static_cast<int>(bufs[n].len),
          nghttp2_session_want_read(session_));
    const ssize_t ret = nghttp2_session_mem_recv(
        session_, reinterpret_cast<const uint8_t*>(bufs[n].base), bufs[n].len);
    CHECK_NE(ret, NGHTTP2_ERR_NOMEM);
    if (ret < 0) return ret;
    total += ret;
  }
  // Answers nghttp2 queued while parsing (SETTINGS and PING acknowledgements, WINDOW_UPDATE,
  // RST_STREAM) leave at once.
  if (!IsDestroyed()) SendPendingData();
  return static_cast<ssize_t>(total);
}

void Http2Session::ReportError(int code) {
  Isolate* isolate = env()->isolate();
  HandleScope handle_scope(isolate);
  Context::Scope context_scope(env()->context());
  Local<Value> arg = Integer::New(isolate, code);
  CallScript(this, env()->error_string(), 1, &arg);
}

// nghttp2 callbacks

int Http2Session::OnBeginHeadersCallback(nghttp2_session* handle, const nghttp2_frame* frame,
                                         void* user_data) {
  Http2Session* session = static_cast<Http2Session*>(user_data);
  const int32_t id = GetFrameID(frame);
  Debug(session, "beginning headers for stream %d", id);
  Http2Stream* stream = session->FindStream(id);
  if (stream != nullptr) {
    if (!stream->IsDestroyed()) stream->StartHeaders(frame->headers.cat);
    return 0;
  }
  if (!session->CanAddStream()) {
    // Refused: too many streams, or too little memory left for another.
    nghttp2_submit_rst_stream(handle, NGHTTP2_FLAG_NONE, id, NGHTTP2_ENHANCE_YOUR_CALM);
    return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  }
  // The new stream's object lives in the read's handle scope until script holds it.
  if (Http2Stream::New(session, id, GetFrameCategory(frame)) == nullptr) {
    return NGHTTP2_ERR_CALLBACK_FAILURE;
  }
  return 0;
}

int Http2Session::OnHeaderCallback(nghttp2_session* handle, const nghttp2_frame* frame,
                                   nghttp2_rcbuf* name, nghttp2_rcbuf* value, uint8_t flags,
                                   void* user_data) {
  Http2Session* session = static_cast<Http2Session*>(user_data);
  Http2Stream* stream = session->FindStream(GetFrameID(frame));
  if (stream == nullptr) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  if (stream->IsDestroyed()) return 0;
  if (!stream->AddHeader(name, value, flags)) {
    // Over the pair, length or memory limit: this stream only is reset.
    nghttp2_submit_rst_stream(handle, NGHTTP2_FLAG_NONE, stream->id(), NGHTTP2_ENHANCE_YOUR_CALM);
    return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  }
  return 0;
}

int Http2Session::OnFrameReceive(nghttp2_session* handle, const nghttp2_frame* frame,
                                 void* user_data) {
  Http2Session* session = static_cast<Http2Session*>(user_data);
  session->statistics_.frame_count++;
  Debug(session, "complete frame received: type: %d", frame->hd.type);
  switch (frame->hd.type) {
    case NGHTTP2_DATA:
      session->HandleDataFrame(frame);
      break;
    case NGHTTP2_PUSH_PROMISE:
    case NGHTTP2_HEADERS:
      session->HandleHeadersFrame(frame);
      break;
    case NGHTTP2_PRIORITY:
      session->HandlePriorityFrame(frame);
      break;
    case NGHTTP2_SETTINGS:
      session->HandleSettingsFrame(frame);
      break;
    case NGHTTP2_PING:
      session->HandlePingFrame(frame);
      break;
    case NGHTTP2_GOAWAY:
      session->HandleGoawayFrame(frame);
      break;
    case NGHTTP2_ALTSVC:
      session->HandleAltSvcFrame(frame);
      break;
    default:
      break;
  }
  return 0;
}

int Http2Session::OnFrameNotSent(nghttp2_session* handle, const nghttp2_frame* frame,
                                 int error_code, void* user_data) {
  Http2Session* session = static_cast<Http2Session*>(user_data);
  Debug(session, "frame type %d was not sent, code: %d", frame->hd.type, error_code);
  // Frames of streams and sessions that are going away anyway are no news.
  if (error_code == NGHTTP2_ERR_SESSION_CLOSING || error_code == NGHTTP2_ERR_STREAM_CLOSED ||
      error_code == NGHTTP2_ERR_STREAM_CLOSING) {
    return 0;
  }
  Environment* env = session->env();
  Isolate* isolate = env->isolate();
  HandleScope handle_scope(isolate);
  Context::Scope context_scope(env->context());
  Local<Value> argv[] = {Integer::New(isolate, frame->hd.stream_id),
                         Integer::New(isolate, frame->hd.type), Integer::New(isolate, error_code)};
  CallScript(session, env->onframeerror_string(), arraysize(argv), argv);
  return 0;
}

int Http2Session::OnFrameSent(nghttp2_session* handle, const nghttp2_frame* frame,
                              void* user_data) {
  Http2Session* session = static_cast<Http2Session*>(user_data);
  session->statistics_.frame_sent++;
  // nghttp2 ended the connection over input it refused: a GOAWAY with an error that script did
  // not ask for.
  if (frame->hd.type == NGHTTP2_GOAWAY && frame->goaway.error_code != NGHTTP2_NO_ERROR &&
      !session->goaway_submitted_ && !(session->flags_ & SESSION_STATE_CLOSING)) {
    session->connection_error_code_ = session->invalid_frame_code_ != 0
                                          ? session->invalid_frame_code_
                                          : LibraryCodeOf(frame->goaway.error_code);
    session->invalid_frame_code_ = 0;
  }
  return 0;
}

int Http2Session::OnStreamClose(nghttp2_session* handle, int32_t id, uint32_t code,
                                void* user_data) {
  Http2Session* session = static_cast<Http2Session*>(user_data);
  Environment* env = session->env();
  Isolate* isolate = env->isolate();
  HandleScope handle_scope(isolate);
  Local<Context> context = env->context();
  Context::Scope context_scope(context);
  Debug(session, "stream %d closed with code: %d", id, code);
  Http2Stream* stream = session->FindStream(id);
  if (stream == nullptr || stream->IsDestroyed()) return 0;
  stream->Close(code);
  Local<Value> fn;
  if (stream->object()->Get(context, env->onstreamclose_string()).ToLocal(&fn) &&
      fn->IsFunction()) {
    Local<Value> arg = Integer::NewFromUnsigned(isolate, code);
    stream->MakeCallback(fn.As<v8::Function>(), 1, &arg).IsEmpty();
  } else {
    // Script never saw the stream.
    stream->Destroy();
  }
  return 0;
}

int Http2Session::OnInvalidHeader(nghttp2_session* session, const nghttp2_frame* frame,
                                  nghttp2_rcbuf* name, nghttp2_rcbuf* value, uint8_t flags,
                                  void* user_data) {
  // The field is dropped and the stream goes on.
  return 0;
}

int Http2Session::OnDataChunkReceived(nghttp2_session* handle, uint8_t flags, int32_t id,
                                      const uint8_t* data, size_t len, void* user_data) {
  Http2Session* session = static_cast<Http2Session*>(user_data);
  Debug(session, "buffering data chunk for stream %d, size: %d, flags: %d", id,
        static_cast<int>(len), flags);
  // The connection's window comes back at once; each stream holds back its own while its
  // reader is paused.
  CHECK_EQ(nghttp2_session_consume_connection(handle, len), 0);
  Http2Stream* stream = session->FindStream(id);
  if (stream == nullptr || stream->IsDestroyed()) return 0;
  stream->ReceiveData(data, len);
  return 0;
}

ssize_t Http2Session::OnSelectPadding(nghttp2_session* handle, const nghttp2_frame* frame,
                                      size_t max_payload_length, void* user_data) {
  Http2Session* session = static_cast<Http2Session*>(user_data);
  const size_t frame_length = frame->hd.length;
  switch (session->padding_strategy_) {
    case PADDING_STRATEGY_ALIGNED:
      Debug(session, "using frame size padding: %d", static_cast<int>(frame_length));
      return AlignedPadding(frame_length, max_payload_length);
    case PADDING_STRATEGY_MAX:
      Debug(session, "using max frame size padding: %d", static_cast<int>(max_payload_length));
      return static_cast<ssize_t>(max_payload_length);
    case PADDING_STRATEGY_CALLBACK:
      return session->OnCallbackPadding(frame_length, max_payload_length);
    default:
      return static_cast<ssize_t>(frame_length);
  }
}

ssize_t Http2Session::OnCallbackPadding(size_t frame_length, size_t max_payload_length) {
  if (frame_length == 0) return 0;
  Debug(this, "using callback to determine padding");
  Isolate* isolate = env()->isolate();
  HandleScope handle_scope(isolate);
  Context::Scope context_scope(env()->context());
  AliasedBuffer<uint32_t, Uint32Array>& buffer = env()->http2_state()->padding_buffer;
  buffer[PADDING_BUF_FRAME_LENGTH] = static_cast<uint32_t>(frame_length);
  buffer[PADDING_BUF_MAX_PAYLOAD_LENGTH] = static_cast<uint32_t>(max_payload_length);
  buffer[PADDING_BUF_RETURN_VALUE] = static_cast<uint32_t>(frame_length);
  CallScript(this, env()->ongetpadding_string(), 0, nullptr);
  size_t chosen = buffer[PADDING_BUF_RETURN_VALUE];
  chosen = std::max(std::min(chosen, max_payload_length), frame_length);
  Debug(this, "using padding size %d", static_cast<int>(chosen));
  return static_cast<ssize_t>(chosen);
}

int Http2Session::OnNghttpError(nghttp2_session* handle, int lib_error_code, const char* message,
                                size_t len, void* user_data) {
  Http2Session* session = static_cast<Http2Session*>(user_data);
  Debug(session, "Error '%.*s'", static_cast<int>(len), message);
  if (len == sizeof(kBadPrefaceMessage) - 1 && memcmp(message, kBadPrefaceMessage, len) == 0) {
    session->ReportError(NGHTTP2_ERR_PROTO);
  }
  return 0;
}

int Http2Session::OnSendData(nghttp2_session* handle, nghttp2_frame* frame, const uint8_t* framehd,
                             size_t length, nghttp2_data_source* source, void* user_data) {
  Http2Session* session = static_cast<Http2Session*>(user_data);
  Http2Stream* stream = session->FindStream(frame->hd.stream_id);
  CHECK_NOT_NULL(stream);

  session->CopyDataIntoOutgoing(framehd, 9);
  const size_t padlen = frame->data.padlen;
  if (padlen > 0) {
    CHECK_LE(padlen - 1, 255u);
    const uint8_t pad_length_byte = static_cast<uint8_t>(padlen - 1);
    session->CopyDataIntoOutgoing(&pad_length_byte, 1);
  }

  // The payload moves from the front of the stream's queue without being copied.
  while (length > 0) {
    CHECK(!stream->queue_.empty());
    nghttp2_stream_write& front = stream->queue_.front();
    if (front.buf.len > length) {
      nghttp2_stream_write piece(uv_buf_init(front.buf.base, static_cast<unsigned int>(length)));
      piece.stream = stream;
      session->outgoing_buffers_.push_back(piece);
      front.buf.base += length;
      front.buf.len -= length;
      break;
    }
    length -= front.buf.len;
    front.stream = stream;
    session->outgoing_buffers_.push_back(front);
    stream->queue_.pop();
  }

  if (padlen > 1) {
    session->outgoing_buffers_.emplace_back(
        uv_buf_init(const_cast<char*>(kZeroPadding), static_cast<unsigned int>(padlen - 1)));
  }
  return 0;
}

int Http2Session::OnInvalidFrame(nghttp2_session* handle, const nghttp2_frame* frame,
                                 int lib_error_code, void* user_data) {
  Http2Session* session = static_cast<Http2Session*>(user_data);
  Debug(session, "invalid frame received, code: %d", lib_error_code);
  if (nghttp2_is_fatal(lib_error_code) || lib_error_code == NGHTTP2_ERR_STREAM_CLOSED) {
    session->ReportError(lib_error_code);
  } else {
    // Only a stream's error, unless nghttp2 sends its GOAWAY over it.
    session->invalid_frame_code_ = lib_error_code;
  }
  return 0;
}

// Frame handlers

void Http2Session::HandleDataFrame(const nghttp2_frame* frame) {
  const int32_t id = GetFrameID(frame);
  Debug(this, "handling data frame for stream %d", id);
  Http2Stream* stream = FindStream(id);
  if (stream == nullptr || stream->IsDestroyed()) return;
  if (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) stream->ReceiveEnd();
}

void Http2Session::HandlePriorityFrame(const nghttp2_frame* frame) {
  Isolate* isolate = env()->isolate();
  HandleScope handle_scope(isolate);
  Context::Scope context_scope(env()->context());
  const nghttp2_priority_spec spec = frame->priority.pri_spec;
  const int32_t id = GetFrameID(frame);
  Debug(this, "handle priority frame for stream %d", id);
  Local<Value> argv[] = {Integer::New(isolate, id), Integer::New(isolate, spec.stream_id),
                         Integer::New(isolate, spec.weight),
                         Boolean::New(isolate, spec.exclusive != 0)};
  CallScript(this, env()->onpriority_string(), arraysize(argv), argv);
}

void Http2Session::HandleGoawayFrame(const nghttp2_frame* frame) {
  Isolate* isolate = env()->isolate();
  HandleScope handle_scope(isolate);
  Context::Scope context_scope(env()->context());
  Debug(this, "handling goaway frame");
  const nghttp2_goaway& goaway = frame->goaway;
  Local<Value> argv[] = {Integer::NewFromUnsigned(isolate, goaway.error_code),
                         Integer::New(isolate, goaway.last_stream_id), Undefined(isolate)};
  if (goaway.opaque_data_len > 0) {
    Local<Object> data;
    if (!Buffer::Copy(env(), reinterpret_cast<const char*>(goaway.opaque_data),
                      goaway.opaque_data_len)
             .ToLocal(&data)) {
      return;
    }
    argv[2] = data;
  }
  CallScript(this, env()->ongoawaydata_string(), arraysize(argv), argv);
}

void Http2Session::HandleAltSvcFrame(const nghttp2_frame* frame) {
  Isolate* isolate = env()->isolate();
  HandleScope handle_scope(isolate);
  Context::Scope context_scope(env()->context());
  Debug(this, "handling altsvc frame");
  const auto* altsvc = static_cast<const nghttp2_ext_altsvc*>(frame->ext.payload);
  Local<Value> argv[] = {Integer::New(isolate, GetFrameID(frame)),
                         Latin1String(isolate, reinterpret_cast<const char*>(altsvc->origin),
                                      static_cast<int>(altsvc->origin_len)),
                         Latin1String(isolate, reinterpret_cast<const char*>(altsvc->field_value),
                                      static_cast<int>(altsvc->field_value_len))};
  CallScript(this, env()->onaltsvc_string(), arraysize(argv), argv);
}

// Closing

void Http2Session::Consume(StreamBase* stream) {
  stream->PushStreamListener(this);
  Debug(this, "i/o stream consumed");
}

void Http2Session::Close(uint32_t code, bool socket_closed) {
  Debug(this, "closing session");
  if (flags_ & SESSION_STATE_CLOSING) return;
  flags_ |= SESSION_STATE_CLOSING;

  if (stream_ != nullptr) stream_->ReadStop();
  if (!socket_closed) {
    Debug(this, "terminating session with code %d", code);
    CHECK_EQ(nghttp2_session_terminate_session(session_, code), 0);
    SendPendingData();
  } else if (stream_ != nullptr) {
    stream_->RemoveStreamListener(this);
  }
  flags_ |= SESSION_STATE_CLOSED;

  // Pings and SETTINGS still waiting for the peer are answered as cancelled on the next turn,
  // when the session may be gone already.
  while (!outstanding_pings_.empty()) {
    Http2Ping* ping = PopPing();
    ping->DetachFromSession();
    env()->SetImmediate(
        [](Environment* env, void* data) { static_cast<Http2Ping*>(data)->Done(false); }, ping,
        ping->object());
  }
  while (!outstanding_settings_.empty()) {
    Http2Settings* settings = PopSettings();
    settings->DetachFromSession();
    env()->SetImmediate(
        [](Environment* env, void* data) { static_cast<Http2Settings*>(data)->Done(false); },
        settings, settings->object());
  }

  ReleaseBuffers();
  statistics_.end_time = uv_hrtime();
  EmitStatistics();
}

void Http2Session::Goaway(uint32_t code, int32_t last_stream_id, const uint8_t* data, size_t len) {
  if (IsDestroyed()) return;
  Http2Scope h2scope(this);
  if (last_stream_id <= 0) last_stream_id = nghttp2_session_get_last_proc_stream_id(session_);
  Debug(this, "submitting goaway");
  goaway_submitted_ = true;
  nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE, last_stream_id, code, data, len);
}

void Http2Session::AltSvc(int32_t id, const uint8_t* origin, size_t origin_len,
                          const uint8_t* value, size_t value_len) {
  Http2Scope h2scope(this);
  CHECK_EQ(
      nghttp2_submit_altsvc(session_, NGHTTP2_FLAG_NONE, id, origin, origin_len, value, value_len),
      0);
}

// Script methods

void Http2Session::New(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  CHECK(args.IsConstructCall());
  const int type = args[0]->Int32Value(env->context()).FromJust();
  Http2Session* session =
      new Http2Session(env, args.This(), static_cast<nghttp2_session_type>(type));
  Debug(session, "session created");
}

void Http2Session::Consume(const FunctionCallbackInfo<Value>& args) {
  Http2Session* session;
  ASSIGN_OR_RETURN_UNWRAP(&session, args.Holder());
  CHECK(args[0]->IsExternal());
  session->Consume(static_cast<StreamBase*>(args[0].As<External>()->Value()));
}

void Http2Session::Destroy(const FunctionCallbackInfo<Value>& args) {
  Http2Session* session;
  ASSIGN_OR_RETURN_UNWRAP(&session, args.Holder());
  Debug(session, "destroying session");
  Local<Context> context = session->env()->context();
  const uint32_t code = args[0]->Uint32Value(context).FromJust();
  session->Close(code, args[1]->IsTrue());
}

void Http2Session::Request(const FunctionCallbackInfo<Value>& args) {
  Http2Session* session;
  ASSIGN_OR_RETURN_UNWRAP(&session, args.Holder());
  Environment* env = session->env();
  Local<Context> context = env->context();
  CHECK(args[0]->IsArray());
  const int options = args[1]->Int32Value(context).FromJust();
  Http2Priority priority(env, args[2], args[3], args[4]);
  Headers list(env->isolate(), context, args[0].As<v8::Array>());
  Debug(session, "request submitted");
  int32_t ret = 0;
  Http2Stream* stream = session->SubmitRequest(*priority, *list, list.length(), &ret, options);
  if (stream == nullptr) {
    Debug(session, "could not submit request: %s", nghttp2_strerror(ret));
    return args.GetReturnValue().Set(ret);
  }
  Debug(session, "request submitted, new stream id %d", stream->id());
  args.GetReturnValue().Set(stream->object());
}

void Http2Session::Goaway(const FunctionCallbackInfo<Value>& args) {
  Http2Session* session;
  ASSIGN_OR_RETURN_UNWRAP(&session, args.Holder());
  Local<Context> context = session->env()->context();
  const uint32_t code = args[0]->Uint32Value(context).FromJust();
  const int32_t last_stream_id = args[1]->Int32Value(context).FromJust();
  const uint8_t* data = nullptr;
  size_t length = 0;
  if (Buffer::HasInstance(args[2])) {
    data = reinterpret_cast<const uint8_t*>(Buffer::Data(args[2]));
    length = Buffer::Length(args[2]);
  }
  session->Goaway(code, last_stream_id, data, length);
}

void Http2Session::SetNextStreamID(const FunctionCallbackInfo<Value>& args) {
  Http2Session* session;
  ASSIGN_OR_RETURN_UNWRAP(&session, args.Holder());
  const int32_t id = args[0]->Int32Value(session->env()->context()).FromJust();
  if (nghttp2_session_set_next_stream_id(session->session_, id) < 0) {
    Debug(session, "failed to set next stream id to %d", id);
    return args.GetReturnValue().Set(false);
  }
  Debug(session, "set next stream id to %d", id);
  args.GetReturnValue().Set(true);
}

void Http2Session::UpdateChunksSent(const FunctionCallbackInfo<Value>& args) {
  Http2Session* session;
  ASSIGN_OR_RETURN_UNWRAP(&session, args.Holder());
  Environment* env = session->env();
  Local<Value> count =
      Integer::NewFromUnsigned(env->isolate(), session->chunks_sent_since_last_write_);
  USE(session->object()->Set(env->context(), env->chunks_sent_since_last_write_string(), count));
  args.GetReturnValue().Set(count);
}

void Http2Session::RefreshState(const FunctionCallbackInfo<Value>& args) {
  Http2Session* session;
  ASSIGN_OR_RETURN_UNWRAP(&session, args.Holder());
  Debug(session, "refreshing state");
  AliasedBuffer<double, v8::Float64Array>& buffer =
      session->env()->http2_state()->session_state_buffer;
  nghttp2_session* s = session->session_;
  buffer[IDX_SESSION_STATE_EFFECTIVE_LOCAL_WINDOW_SIZE] =
      nghttp2_session_get_effective_local_window_size(s);
  buffer[IDX_SESSION_STATE_EFFECTIVE_RECV_DATA_LENGTH] =
      nghttp2_session_get_effective_recv_data_length(s);
  buffer[IDX_SESSION_STATE_NEXT_STREAM_ID] = nghttp2_session_get_next_stream_id(s);
  buffer[IDX_SESSION_STATE_LOCAL_WINDOW_SIZE] = nghttp2_session_get_local_window_size(s);
  buffer[IDX_SESSION_STATE_LAST_PROC_STREAM_ID] = nghttp2_session_get_last_proc_stream_id(s);
  buffer[IDX_SESSION_STATE_REMOTE_WINDOW_SIZE] = nghttp2_session_get_remote_window_size(s);
  buffer[IDX_SESSION_STATE_OUTBOUND_QUEUE_SIZE] =
      static_cast<double>(nghttp2_session_get_outbound_queue_size(s));
  buffer[IDX_SESSION_STATE_HD_DEFLATE_DYNAMIC_TABLE_SIZE] =
      static_cast<double>(nghttp2_session_get_hd_deflate_dynamic_table_size(s));
  buffer[IDX_SESSION_STATE_HD_INFLATE_DYNAMIC_TABLE_SIZE] =
      static_cast<double>(nghttp2_session_get_hd_inflate_dynamic_table_size(s));
}

void Http2Session::AltSvc(const FunctionCallbackInfo<Value>& args) {
  Http2Session* session;
  ASSIGN_OR_RETURN_UNWRAP(&session, args.Holder());
  Environment* env = session->env();
  Isolate* isolate = env->isolate();
  Local<Context> context = env->context();
  const int32_t id = args[0]->Int32Value(context).FromJust();
  Local<String> origin_str;
  Local<String> value_str;
  if (!args[1]->ToString(context).ToLocal(&origin_str) ||
      !args[2]->ToString(context).ToLocal(&value_str)) {
    return;
  }
  const size_t origin_len = origin_str->Length();
  const size_t value_len = value_str->Length();
  CHECK_LE(origin_len + value_len, 16382);
  // Either a connection-wide frame for an origin or one for a stream.
  CHECK((origin_len > 0) != (id != 0));
  MaybeStackBuffer<uint8_t> origin(origin_len);
  MaybeStackBuffer<uint8_t> value(value_len);
  origin_str->WriteOneByte(isolate, *origin, 0, static_cast<int>(origin_len),
                           String::NO_NULL_TERMINATION);
  value_str->WriteOneByte(isolate, *value, 0, static_cast<int>(value_len),
                          String::NO_NULL_TERMINATION);
  session->AltSvc(id, *origin, origin_len, *value, value_len);
}

}  // namespace http2
}  // namespace zelk
