// Http2Stream: one stream of a session as a native stream. Script writes its body with the
// stream write methods and reads the peer's DATA through `onread`; the stream submits its own
// frames, hands its queued buffers to nghttp2 as DATA without copying them, and returns
// flow-control window to the peer only while script is reading.
#include <algorithm>

#include "buffer/buffer.h"
#include "core/callback_scope.h"
#include "http2/http2.h"

namespace zelk {
namespace http2 {

using v8::Array;
using v8::Context;
using v8::FunctionCallbackInfo;
using v8::HandleScope;
using v8::Isolate;
using v8::Local;
using v8::Object;
using v8::Uint8Array;
using v8::Value;

namespace {

// The base of empty writes, so that no queued piece is taken for copied frame bytes.
char kEmptyWrite[1];

// What a deferred stream asks its writer for: what the peer's windows let go out now, within
// these bounds. Each answer costs a stream pipe a read of its source (one trip to the thread
// pool for a file), so a wide window is best filled in few large reads; a narrow one never gets
// more than the least queued beyond it.
constexpr size_t kMinWantsWriteSize = 65536;
constexpr size_t kMaxWantsWriteSize = 1 << 20;

// Takes the smaller of the two windows, raises it to at least 64 KiB, caps it at 1 MiB, and
// returns no less than length. With a stream window of 200000, a session window of 100000 and a
// length of 16384 the answer is 100000; with both windows at 0 it is 65536.
size_t WantsWriteSize(nghttp2_session* session, int32_t id, size_t length) {
  const int32_t stream_window = nghttp2_session_get_stream_remote_window_size(session, id);
  const int32_t session_window = nghttp2_session_get_remote_window_size(session);
  // The clamp to 0 comes before the cast: nghttp2 reports -1 for a stream it does not know, which
  // as a size_t would be a huge window and always yield the 1 MiB cap.
  const size_t window = static_cast<size_t>(std::max(0, std::min(stream_window, session_window)));
  return std::max(length, std::min(std::max(window, kMinWantsWriteSize), kMaxWantsWriteSize));
}

}  // namespace

// Reads the three script values in argument order and packs them into the nghttp2 priority spec.
// FromJust aborts the process if a conversion throws, so script has to pass plain numbers and a
// boolean.
Http2Priority::Http2Priority(Environment* env, Local<Value> parent, Local<Value> weight,
                             Local<Value> exclusive) {
  Local<Context> context = env->context();
  const int32_t parent_id = parent->Int32Value(context).FromJust();
  const int32_t weight_value = weight->Int32Value(context).FromJust();
  const bool exclusive_value = exclusive->BooleanValue(context).FromJust();
  if (env->debug_enabled(DebugCategory::HTTP2STREAM)) {
    fprintf(stderr, "Http2Priority: parent: %d, weight: %d, exclusive: %d\n", parent_id,
            weight_value, exclusive_value);
  }
  nghttp2_priority_spec_init(&spec_, parent_id, weight_value, exclusive_value ? 1 : 0);
}

// Listener

uv_buf_t Http2StreamListener::OnStreamAlloc(size_t suggested_size) {
  // No memory: the data is the session's read buffer itself.
  return uv_buf_init(nullptr, 0);
}

// Turns received bytes into a script buffer without copying: the slice is a view into the
// session's read ArrayBuffer, found from how far buf.base lies past the start of that buffer. An
// end or an error carries no bytes and goes to the listener that was there before this one.
void Http2StreamListener::OnStreamRead(ssize_t nread, const uv_buf_t& buf) {
  Http2Stream* stream = static_cast<Http2Stream*>(stream_);
  if (nread < 0) {
    previous_listener_->OnStreamRead(nread, uv_buf_init(nullptr, 0));
    return;
  }
  Http2Session* session = stream->session();
  Environment* env = stream->env();
  HandleScope handle_scope(env->isolate());
  Context::Scope context_scope(env->context());
  CHECK_NOT_NULL(session);
  // The offset below is plain pointer subtraction, which means something only if the bytes lie
  // inside the session's read buffer. Data that starts 9 bytes into the buffer gives a slice at
  // offset 9.
  CHECK(session->ReadBufferContains(buf.base, nread));
  Local<v8::ArrayBuffer> ab = session->ReadArrayBuffer();
  const size_t offset = buf.base - session->ReadBufferBase();
  Local<Uint8Array> slice = Uint8Array::New(ab, offset, nread);
  // Gives the plain Uint8Array the prototype of the environment's buffers, so that script can use
  // the slice as a Buffer.
  USE(slice->SetPrototype(env->context(), env->buffer_prototype_object()));
  stream->CallJSOnreadMethod(nread, slice).IsEmpty();
}

// Construction and teardown

Http2Stream::Http2Stream(Http2Session* session, Local<Object> obj, int32_t id,
                         nghttp2_headers_category category, int options)
    : AsyncWrap(session->env(), obj, AsyncWrap::PROVIDER_HTTP2STREAM),
      StreamBase(session->env()),
      session_(session),
      id_(id),
      current_headers_category_(category) {
  MakeWeak();
  statistics_.start_time = uv_hrtime();

  max_header_pairs_ = session->max_header_pairs();
  // A session limit of 0 stands for the default, not for a stream that accepts no headers.
  if (max_header_pairs_ == 0) max_header_pairs_ = kDefaultMaxHeaderListPairs;
  // The limit is read once, here: a local SETTINGS change that takes effect later does not alter
  // it for a stream that already exists.
  max_header_length_ =
      std::min(nghttp2_session_get_local_settings(**session, NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE),
               kMaxMaxHeaderListSize);

  if (options & STREAM_OPTION_GET_TRAILERS) flags_ |= STREAM_FLAG_WANTS_TRAILERS;
  PushStreamListener(&stream_listener_);
  // With no body to come the writable side ends at once, and SubmitResponse later adds the
  // empty-payload option itself because the stream is no longer writable.
  if (options & STREAM_OPTION_EMPTY_PAYLOAD) Shutdown();
  session->AddStream(this);
  env()->isolate()->AdjustAmountOfExternalAllocatedMemory(sizeof(*this));
}

// Makes the script object from the shared template first, then the native stream around it.
// Returns nullptr when V8 cannot create the object, in which case no Http2Stream exists and
// nothing was added to the session.
Http2Stream* Http2Stream::New(Http2Session* session, int32_t id, nghttp2_headers_category category,
                              int options) {
  Environment* env = session->env();
  Local<Object> obj;
  if (!env->http2_state()
           ->stream_template.Get(env->isolate())
           ->NewInstance(env->context())
           .ToLocal(&obj))
    return nullptr;
  return new Http2Stream(session, obj, id, category, options);
}

// Drops the header references AddHeader took and takes the stream out of both places where the
// session may still hold it: its streams and its list of streams to delete. FinishDestroy gets
// here directly, or through the session once a socket write is done.
Http2Stream::~Http2Stream() {
  for (const nghttp2_header& header : current_headers_) {
    nghttp2_rcbuf_decref(header.name);
    nghttp2_rcbuf_decref(header.value);
  }
  if (session_ != nullptr) {
    Debug(this, "tearing down stream");
    session_->RemoveStream(this);
    session_->ForgetStreamToDelete(this);
    session_ = nullptr;
  }
  // Balances the amount the constructor reported to V8. The cast comes before the minus because
  // sizeof is unsigned, and negating it where size_t has 32 bits would give a large positive
  // number.
  env()->isolate()->AdjustAmountOfExternalAllocatedMemory(-static_cast<int64_t>(sizeof(*this)));
}

// The async id is cast to an integer so that it prints without decimals: stream 3 with async id 17
// reads "HttpStream 3 (17) [...]", with the session's own name, or "no session", in the brackets.
std::string Http2Stream::diagnostic_name() const {
  return "HttpStream " + std::to_string(id_) + " (" +
         std::to_string(static_cast<int64_t>(get_async_id())) + ") [" +
         (session_ != nullptr ? session_->diagnostic_name() : std::string("no session")) + "]";
}

void Http2Stream::MemoryInfo(MemoryTracker* tracker) const {
  tracker->TrackThis(this, sizeof(*this));
  tracker->TrackFieldWithSize("current_headers",
                              current_headers_.capacity() * sizeof(nghttp2_header));
  // Counts the queue's entries only. The bytes they point to belong to the writers and are not
  // part of this figure.
  tracker->TrackFieldWithSize("queue", queue_.size() * sizeof(nghttp2_stream_write));
}

// Looks the stream up by id on each call instead of keeping a pointer, since nghttp2 frees its
// stream objects on its own schedule. Callers must expect nullptr, both when the session is gone
// and when nghttp2 no longer knows the id.
nghttp2_stream* Http2Stream::operator*() {
  if (session_ == nullptr) return nullptr;
  return nghttp2_session_find_stream(**session_, id_);
}

// Only records the state and the code. It sends no frame and frees nothing; Destroy and
// FinishDestroy do the teardown.
void Http2Stream::Close(int32_t code) {
  CHECK(!IsDestroyed());
  flags_ |= STREAM_FLAG_CLOSED;
  code_ = code;
  Debug(this, "closed with code %d", code);
}

// First half of the teardown, harmless to repeat: it marks the stream destroyed and closes its
// statistics, and leaves the queue and the deletion to FinishDestroy on a later turn, so callers
// further up the stack can still touch the stream when this returns.
void Http2Stream::Destroy() {
  if (IsDestroyed()) return;
  // A waiting RST_STREAM has to be submitted before the destroyed flag is set, because
  // FlushRstStream does nothing on a destroyed stream and the peer would not get the reset.
  if (session_ != nullptr && session_->HasPendingRstStream(id_)) FlushRstStream();
  flags_ |= STREAM_FLAG_DESTROYED;
  Debug(this, "destroying stream");

  env()->SetImmediate(FinishDestroy, this, object());

  statistics_.end_time = uv_hrtime();
  if (session_ != nullptr) {
    Http2Session::Statistics& totals = session_->statistics();
    // Keeps the divisor below at 1 or more, so that a stream count of 0 cannot cause an integer
    // division by zero.
    const int32_t count = std::max(totals.stream_count, 1);
    totals.stream_average_duration =
        static_cast<double>((statistics_.end_time - statistics_.start_time) /
                            static_cast<uint64_t>(count)) /
        1e6;
  }
  EmitStatistics();
}

// Second half of the teardown, run from the immediate that Destroy sets. It cancels the writes
// still queued, then deletes the stream, or hands both jobs to the session while one of its socket
// writes still involves this stream.
void Http2Stream::FinishDestroy(Environment* env, void* data) {
  Http2Stream* stream = static_cast<Http2Stream*>(data);
  HandleScope handle_scope(env->isolate());
  Http2Session* session = stream->session_;
  // A socket write under way may still read the front buffer: its request waits for it.
  const bool on_socket = session != nullptr && session->HasWritesOnSocketForStream(stream);
  while (!stream->queue_.empty()) {
    WriteWrap* req = stream->queue_.front().req_wrap;
    // The entry leaves the queue before its request completes, so whatever the completion runs
    // does not find it there. Entries without a request are the earlier buffers of a write with
    // several.
    stream->queue_.pop();
    if (req == nullptr) continue;
    if (on_socket) {
      session->CancelAfterWrite(req);
    } else {
      req->Complete(UV_ECANCELED);
    }
  }
  stream->available_outbound_length_ = 0;
  // The write under way still names the stream, and completing its requests reaches it.
  if (on_socket) {
    session->DeleteAfterWrite(stream);
    return;
  }
  delete stream;
}

// Receiving

void Http2Stream::StartHeaders(nghttp2_headers_category category) {
  // A stream can receive more than one header block, for example informational headers, the final
  // ones and trailers. Each block starts from an empty list and a length of 0, so the limits in
  // AddHeader apply per block.
  CHECK(!IsDestroyed());
  Debug(this, "starting headers, category: %d", category);
  current_headers_length_ = 0;
  for (const nghttp2_header& header : current_headers_) {
    nghttp2_rcbuf_decref(header.name);
    nghttp2_rcbuf_decref(header.value);
  }
  current_headers_.clear();
  current_headers_category_ = category;
}

// Returns false, having stored nothing and taken no reference, when the header would exceed the
// session's memory, the pair limit or the length limit. A block that comes out exactly at the
// length limit is still accepted.
bool Http2Stream::AddHeader(nghttp2_rcbuf* name, nghttp2_rcbuf* value, uint8_t flags) {
  CHECK(!IsDestroyed());
  if (statistics_.first_header == 0) statistics_.first_header = uv_hrtime();
  const size_t length = nghttp2_rcbuf_get_buf(name).len + nghttp2_rcbuf_get_buf(value).len;
  // Besides the bytes, each header costs its entry and the strings script will get.
  if (session_ == nullptr || !session_->IsAvailableSessionMemory(length + 480) ||
      current_headers_.size() >= max_header_pairs_ ||
      current_headers_length_ + length + kHeaderFieldOverhead > max_header_length_) {
    return false;
  }
  // nghttp2 drops its own references after the header callback, so the stream takes one on each
  // buffer to keep it. StartHeaders and the destructor release those still in the list.
  nghttp2_rcbuf_incref(name);
  nghttp2_rcbuf_incref(value);
  current_headers_.push_back({name, value, flags});
  current_headers_length_ += length + kHeaderFieldOverhead;
  return true;
}

// Passes DATA on in as many pieces as the listener's memory requires. A listener that offers 10000
// bytes for 16384 gets pieces of 10000 and 6384; one that offers none, like Http2StreamListener,
// gets everything at once as a pointer to the received bytes.
void Http2Stream::ReceiveData(const uint8_t* data, size_t len) {
  statistics_.received_bytes += len;
  if (statistics_.first_byte == 0) statistics_.first_byte = uv_hrtime();
  while (len > 0) {
    uv_buf_t buf = NotifyAlloc(len);
    size_t piece = len;
    if (buf.base == nullptr) {
      buf = uv_buf_init(reinterpret_cast<char*>(const_cast<uint8_t*>(data)),
                        static_cast<unsigned int>(len));
    } else {
      piece = std::min<size_t>(buf.len, len);
      memcpy(buf.base, data, piece);
    }
    data += piece;
    len -= piece;
    NotifyRead(static_cast<ssize_t>(piece), buf);
    // A paused reader keeps its window closed: the peer stops sending on this stream.
    if (session_ == nullptr) return;
    // Asked after NotifyRead, not before, because the listener may have paused the stream while it
    // handled this very piece. In that case the bytes are only counted, and ReadStart gives them
    // back to the window.
    if (IsReading()) {
      nghttp2_session_consume_stream(**session_, id_, piece);
    } else {
      inbound_consumed_data_while_paused_ += piece;
    }
  }
}

void Http2Stream::ReceiveEnd() {
  NotifyRead(UV_EOF, uv_buf_init(nullptr, 0));
}

// Starts or resumes reading and returns the window held back in the meantime. If three pieces of
// 16384 bytes came in while paused, one call consumes 49152.
int Http2Stream::ReadStart() {
  Http2Scope h2scope(this);
  CHECK(!IsDestroyed());
  flags_ |= STREAM_FLAG_READING;
  flags_ &= ~STREAM_FLAG_READ_PAUSED;
  Debug(this, "reading starting");
  if (session_ != nullptr) {
    nghttp2_session_consume_stream(**session_, id_, inbound_consumed_data_while_paused_);
  }
  // Without this reset the next ReadStart would return the same bytes to the peer's window a
  // second time.
  inbound_consumed_data_while_paused_ = 0;
  return 0;
}

// Sets the paused flag and leaves the reading flag as it is. DATA that still arrives is delivered
// to the listener all the same; what stops is the return of window, which in time stops the peer.
int Http2Stream::ReadStop() {
  CHECK(!IsDestroyed());
  if (!IsReading()) return 0;
  flags_ |= STREAM_FLAG_READ_PAUSED;
  Debug(this, "reading stopped");
  return 0;
}

// Writing

int Http2Stream::DoWrite(WriteWrap* req_wrap, uv_buf_t* bufs, size_t nbufs,
                         uv_stream_t* send_handle) {
  CHECK_NULL(send_handle);
  Http2Scope h2scope(this);
  // The failure reaches the writer through the request, with UV_EOF, while the return value stays
  // 0. A caller that looks only at the return value takes the write as accepted.
  if (!IsWritable() || IsDestroyed() || session_ == nullptr) {
    // Completed on the next turn: the caller still holds the request when this returns.
    env()->SetImmediate(
        [](Environment* env, void* data) {
          HandleScope handle_scope(env->isolate());
          static_cast<WriteWrap*>(data)->Complete(UV_EOF);
        },
        req_wrap, req_wrap->GetAsyncWrap()->object());
    return 0;
  }
  Debug(this, "queuing %d buffers to send", static_cast<int>(nbufs));
  // A write without buffers still gets an entry, so its request completes in turn, after the
  // writes queued before it.
  if (nbufs == 0) queue_.emplace(req_wrap, uv_buf_init(kEmptyWrite, 0));
  for (size_t i = 0; i < nbufs; i++) {
    uv_buf_t buf = bufs[i];
    if (buf.base == nullptr) buf.base = kEmptyWrite;
    // Only the last buffer carries the request: three buffers are queued with null, null and
    // req_wrap, so the write completes once its final piece is done. The bytes are not copied and
    // must stay valid until then.
    queue_.emplace(i == nbufs - 1 ? req_wrap : nullptr, buf);
    available_outbound_length_ += buf.len;
    session_->IncrementCurrentSessionMemory(buf.len);
  }
  // Wakes the stream if OnRead had deferred it. When nothing is deferred nghttp2 answers with
  // another error, which is normal here; only running out of memory is fatal.
  CHECK_NE(nghttp2_session_resume_data(**session_, id_), NGHTTP2_ERR_NOMEM);
  return 0;
}

// Ends the writable side without dropping anything: OnRead reports the end of the data only once
// the queue is empty, so writes queued earlier still go out first.
int Http2Stream::DoShutdown(ShutdownWrap* req_wrap) {
  if (IsDestroyed()) return UV_EPIPE;
  {
    Http2Scope h2scope(this);
    flags_ |= STREAM_FLAG_WRITE_ENDED;
    // nghttp2 asks once more, so that the end of the stream goes out.
    if (session_ != nullptr) {
      CHECK_NE(nghttp2_session_resume_data(**session_, id_), NGHTTP2_ERR_NOMEM);
    }
    Debug(this, "writable side shutdown");
  }
  req_wrap->Complete(0);
  return 0;
}

Http2Stream::Provider::Provider(Http2Stream* stream, int options) {
  CHECK(!stream->IsDestroyed());
  provider_.source.ptr = stream;
  provider_.read_callback = OnRead;
  empty_ = options & STREAM_OPTION_EMPTY_PAYLOAD;
}

Http2Stream::Provider::Provider(int options) {
  // A request's stream does not exist yet: it is found by the frame's id.
  provider_.source.ptr = nullptr;
  provider_.read_callback = OnRead;
  empty_ = options & STREAM_OPTION_EMPTY_PAYLOAD;
}

// nghttp2 calls this when it can build a DATA frame of up to length bytes. It answers with a byte
// count, with the end of the data, or with a deferral that lasts until DoWrite or DoShutdown
// resumes the stream.
ssize_t Http2Stream::Provider::OnRead(nghttp2_session* handle, int32_t id, uint8_t* buf,
                                      size_t length, uint32_t* flags, nghttp2_data_source* source,
                                      void* user_data) {
  Http2Session* session = static_cast<Http2Session*>(user_data);
  Debug(session, "reading outbound data for stream %d", id);
  // Found by id: a stream deleted since its data was submitted is no longer in the map.
  Http2Stream* stream = session->FindStream(id);
  // This error makes nghttp2 reset the one stream; the session and its other streams carry on.
  if (stream == nullptr) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  CHECK_EQ(id, stream->id());
  if (stream->statistics_.first_byte_sent == 0) stream->statistics_.first_byte_sent = uv_hrtime();

  for (;;) {
    size_t amount = 0;
    while (!stream->queue_.empty()) {
      Debug(session, "stream %d has pending outbound data", id);
      nghttp2_stream_write& front = stream->queue_.front();
      if (front.buf.len == 0) {
        // An empty write completes as soon as nghttp2 reaches it.
        WriteWrap* req = front.req_wrap;
        stream->queue_.pop();
        if (req != nullptr) req->Complete(0);
        continue;
      }
      // available_outbound_length_ counts the queued bytes not yet promised to a frame; the
      // buffers themselves stay in the queue here. With 30000 bytes queued and a length of 16384,
      // the first call promises 16384 and the next one 13616.
      amount = std::min(stream->available_outbound_length_, length);
      if (amount > 0) {
        Debug(session, "sending %d bytes for data frame on stream %d", static_cast<int>(amount),
              id);
        *flags |= NGHTTP2_DATA_FLAG_NO_COPY;
        stream->available_outbound_length_ -= amount;
        session->DecrementCurrentSessionMemory(amount);
      }
      break;
    }

    // The amount is 0 on this path, since it is set only while a non-empty buffer is at the front
    // of the queue. The end of the data therefore goes out in a DATA frame of its own, after the
    // last bytes.
    if (stream->queue_.empty() && !stream->IsWritable()) {
      Debug(session, "no more data for stream %d", id);
      *flags |= NGHTTP2_DATA_FLAG_EOF;
      if (stream->HasTrailers()) {
        // The last DATA frame leaves the stream open for the trailers.
        *flags |= NGHTTP2_DATA_FLAG_NO_END_STREAM;
        stream->OnTrailers();
      }
      stream->statistics_.sent_bytes += amount;
      return static_cast<ssize_t>(amount);
    }
    if (amount > 0) {
      stream->statistics_.sent_bytes += amount;
      return static_cast<ssize_t>(amount);
    }

    Debug(session, "deferring stream %d", id);
    // A stream pipe feeding this stream answers by writing more, or by shutting it.
    stream->NotifyWantsWrite(WantsWriteSize(handle, id, length));
    // The listener may have written or shut the stream inside the call above. The resume in
    // DoWrite or DoShutdown has no effect then, because the stream is not deferred yet, so
    // returning the deferral now would leave that data waiting. The loop looks at the queue again
    // instead.
    if (stream->available_outbound_length_ > 0 || !stream->IsWritable()) continue;
    return NGHTTP2_ERR_DEFERRED;
  }
}

// Submissions

int Http2Stream::SubmitResponse(const nghttp2_nv* nva, size_t len, int options) {
  CHECK(!IsDestroyed());
  Http2Scope h2scope(this);
  Debug(this, "submitting response");
  if (options & STREAM_OPTION_GET_TRAILERS) flags_ |= STREAM_FLAG_WANTS_TRAILERS;
  // A writable side that has already ended has no body to offer, so the response goes out as one
  // without a payload whatever script passed.
  if (!IsWritable()) options |= STREAM_OPTION_EMPTY_PAYLOAD;
  Provider provider(this, options);
  const int ret = nghttp2_submit_response(**session_, id_, nva, len, *provider);
  // Running out of memory aborts here, as in the other submissions. Other nghttp2 errors are
  // returned as negative numbers for script to handle.
  CHECK_NE(ret, NGHTTP2_ERR_NOMEM);
  return ret;
}

// Sent without the END_STREAM flag, so the stream stays open for the final response.
int Http2Stream::SubmitInfo(const nghttp2_nv* nva, size_t len) {
  CHECK(!IsDestroyed());
  Http2Scope h2scope(this);
  Debug(this, "sending %d informational headers", static_cast<int>(len));
  const int ret =
      nghttp2_submit_headers(**session_, NGHTTP2_FLAG_NONE, id_, nullptr, nva, len, nullptr);
  CHECK_NE(ret, NGHTTP2_ERR_NOMEM);
  return ret;
}

// Ends a stream whose last DATA frame was sent with NO_END_STREAM. Script calls for it after
// OnTrailers, even when it has no trailers, because otherwise nothing would close this side of the
// stream.
int Http2Stream::SubmitTrailers(const nghttp2_nv* nva, size_t len) {
  CHECK(!IsDestroyed());
  Http2Scope h2scope(this);
  Debug(this, "sending %d trailers", static_cast<int>(len));
  int ret;
  if (len == 0) {
    // No empty HEADERS frame: an empty DATA frame ends the stream instead.
    Provider provider(this, 0);
    ret = nghttp2_submit_data(**session_, NGHTTP2_FLAG_END_STREAM, id_, *provider);
  } else {
    ret = nghttp2_submit_trailer(**session_, id_, nva, len);
  }
  CHECK_NE(ret, NGHTTP2_ERR_NOMEM);
  return ret;
}

void Http2Stream::OnTrailers() {
  Debug(this, "let javascript know we are ready for trailers");
  CHECK(!IsDestroyed());
  Isolate* isolate = env()->isolate();
  HandleScope handle_scope(isolate);
  Context::Scope context_scope(env()->context());
  // Cleared before script runs. When SubmitTrailers sends an empty DATA frame, OnRead is asked
  // once more, and with the flag still set it would ask script for trailers again and leave the
  // stream open.
  flags_ &= ~STREAM_FLAG_WANTS_TRAILERS;
  CallScript(this, env()->ontrailers_string(), 0, nullptr);
}

// When silent, only the local dependency tree changes and the peer is not told; otherwise a
// PRIORITY frame is submitted.
int Http2Stream::SubmitPriority(nghttp2_priority_spec* prispec, bool silent) {
  CHECK(!IsDestroyed());
  Http2Scope h2scope(this);
  Debug(this, "sending priority spec");
  const int ret = silent ? nghttp2_session_change_stream_priority(**session_, id_, prispec)
                         : nghttp2_submit_priority(**session_, NGHTTP2_FLAG_NONE, id_, prispec);
  CHECK_NE(ret, NGHTTP2_ERR_NOMEM);
  return ret;
}

// The code is stored first because the frame may be submitted much later, and FlushRstStream reads
// it from code_. The session must still exist, which Unwrap ensures for calls from script.
void Http2Stream::SubmitRstStream(const uint32_t code) {
  CHECK(!IsDestroyed());
  code_ = code;
  // nghttp2 would put the RST_STREAM before data already queued: the data goes first, and
  // while a write is under way the RST_STREAM waits for it.
  if (session_->SendPendingData()) {
    session_->AddPendingRstStream(id_);
    return;
  }
  FlushRstStream();
}

// Called at once, or later for a reset that had to wait. By then the stream may be destroyed or
// its session gone, and there is nothing left to submit.
void Http2Stream::FlushRstStream() {
  if (IsDestroyed() || session_ == nullptr) return;
  Http2Scope h2scope(this);
  CHECK_EQ(nghttp2_submit_rst_stream(**session_, NGHTTP2_FLAG_NONE, id_, code_), 0);
}

Http2Stream* Http2Stream::SubmitPushPromise(const nghttp2_nv* nva, size_t len, int32_t* ret,
                                            int options) {
  CHECK(!IsDestroyed());
  Http2Scope h2scope(this);
  Debug(this, "sending push promise");
  *ret = nghttp2_submit_push_promise(**session_, NGHTTP2_FLAG_NONE, id_, nva, len, nullptr);
  CHECK_NE(*ret, NGHTTP2_ERR_NOMEM);
  // A positive result is the id of the promised stream and becomes the id of the new Http2Stream;
  // a negative one is an nghttp2 error, left in *ret for the caller.
  if (*ret <= 0) return nullptr;
  return Http2Stream::New(session_, *ret, NGHTTP2_HCAT_HEADERS, options);
}

// Script methods. A stream whose session is gone answers nothing.

namespace {

// Returns nullptr also when the session is gone, so callers may use the session without a check.
// GetID, Destroy and RefreshState unwrap for themselves because they work without one.
Http2Stream* Unwrap(const FunctionCallbackInfo<Value>& args) {
  Http2Stream* stream;
  ASSIGN_OR_RETURN_UNWRAP(&stream, args.Holder(), nullptr);
  if (stream->session() == nullptr) return nullptr;
  return stream;
}

}  // namespace

void Http2Stream::GetID(const FunctionCallbackInfo<Value>& args) {
  Http2Stream* stream;
  ASSIGN_OR_RETURN_UNWRAP(&stream, args.Holder());
  args.GetReturnValue().Set(stream->id());
}

void Http2Stream::Destroy(const FunctionCallbackInfo<Value>& args) {
  Http2Stream* stream;
  ASSIGN_OR_RETURN_UNWRAP(&stream, args.Holder());
  Debug(stream, "destroying stream");
  stream->Destroy();
}

// Script calls this when it is ready for data; going through ReadStart also returns the window
// held back so far. The stream must not be destroyed yet, since ReadStart checks for that.
void Http2Stream::FlushData(const FunctionCallbackInfo<Value>& args) {
  Http2Stream* stream = Unwrap(args);
  if (stream == nullptr) return;
  stream->ReadStart();
  Debug(stream, "data flushed to js");
}

void Http2Stream::Priority(const FunctionCallbackInfo<Value>& args) {
  Http2Stream* stream = Unwrap(args);
  if (stream == nullptr) return;
  Environment* env = stream->env();
  Http2Priority priority(env, args[0], args[1], args[2]);
  const bool silent = args[3]->BooleanValue(env->context()).FromJust();
  // A stream nghttp2 already closed refuses the change; that is no failure of the caller's.
  args.GetReturnValue().Set(stream->SubmitPriority(*priority, silent));
  Debug(stream, "priority submitted");
}

// Script gets the new stream's object on success and a number when no stream was made, and has to
// tell the two apart by type.
void Http2Stream::PushPromise(const FunctionCallbackInfo<Value>& args) {
  Http2Stream* parent = Unwrap(args);
  if (parent == nullptr) return;
  Environment* env = parent->env();
  Local<Context> context = env->context();
  CHECK(args[0]->IsArray());
  const int options = args[1]->Int32Value(context).FromJust();
  Headers list(env->isolate(), context, args[0].As<Array>());
  Debug(parent, "creating push promise");
  int32_t ret = 0;
  Http2Stream* stream = parent->SubmitPushPromise(*list, list.length(), &ret, options);
  if (stream == nullptr) {
    Debug(parent, "failed to create push stream: %d", ret);
    return args.GetReturnValue().Set(ret);
  }
  Debug(parent, "push stream %d created", stream->id());
  args.GetReturnValue().Set(stream->object());
}

void Http2Stream::Info(const FunctionCallbackInfo<Value>& args) {
  Http2Stream* stream = Unwrap(args);
  if (stream == nullptr) return;
  Environment* env = stream->env();
  CHECK(args[0]->IsArray());
  Headers list(env->isolate(), env->context(), args[0].As<Array>());
  args.GetReturnValue().Set(stream->SubmitInfo(*list, list.length()));
  Debug(stream, "%d informational headers sent", static_cast<int>(list.length()));
}

void Http2Stream::Trailers(const FunctionCallbackInfo<Value>& args) {
  Http2Stream* stream = Unwrap(args);
  if (stream == nullptr) return;
  Environment* env = stream->env();
  CHECK(args[0]->IsArray());
  Headers list(env->isolate(), env->context(), args[0].As<Array>());
  args.GetReturnValue().Set(stream->SubmitTrailers(*list, list.length()));
  Debug(stream, "%d trailing headers sent", static_cast<int>(list.length()));
}

void Http2Stream::Respond(const FunctionCallbackInfo<Value>& args) {
  Http2Stream* stream = Unwrap(args);
  if (stream == nullptr) return;
  Environment* env = stream->env();
  Local<Context> context = env->context();
  CHECK(args[0]->IsArray());
  const int options = args[1]->Int32Value(context).FromJust();
  Headers list(env->isolate(), context, args[0].As<Array>());
  args.GetReturnValue().Set(stream->SubmitResponse(*list, list.length(), options));
  Debug(stream, "response submitted");
}

void Http2Stream::RstStream(const FunctionCallbackInfo<Value>& args) {
  Http2Stream* stream = Unwrap(args);
  if (stream == nullptr) return;
  const uint32_t code = args[0]->Uint32Value(stream->env()->context()).FromJust();
  Debug(stream, "sending rst_stream with code %d", code);
  stream->SubmitRstStream(code);
}

// Writes the snapshot into the one buffer that all streams of the Environment share, so script
// must read it before it refreshes another stream.
void Http2Stream::RefreshState(const FunctionCallbackInfo<Value>& args) {
  Http2Stream* stream;
  ASSIGN_OR_RETURN_UNWRAP(&stream, args.Holder());
  Debug(stream, "refreshing state");
  AliasedBuffer<double, v8::Float64Array>& buffer =
      stream->env()->http2_state()->stream_state_buffer;
  nghttp2_stream* str = **stream;
  if (str == nullptr) {
    buffer[IDX_STREAM_STATE] = NGHTTP2_STREAM_STATE_IDLE;
    // Zeroes the remaining words, so that script does not read values left by the stream refreshed
    // before.
    for (int i = IDX_STREAM_STATE_WEIGHT; i < IDX_STREAM_STATE_COUNT; i++) buffer[i] = 0;
    return;
  }
  // Needs no null check: the lookup above finds a stream only when the session exists.
  nghttp2_session* s = **stream->session();
  buffer[IDX_STREAM_STATE] = nghttp2_stream_get_state(str);
  buffer[IDX_STREAM_STATE_WEIGHT] = nghttp2_stream_get_weight(str);
  buffer[IDX_STREAM_STATE_SUM_DEPENDENCY_WEIGHT] = nghttp2_stream_get_sum_dependency_weight(str);
  buffer[IDX_STREAM_STATE_LOCAL_CLOSE] = nghttp2_session_get_stream_local_close(s, stream->id());
  buffer[IDX_STREAM_STATE_REMOTE_CLOSE] = nghttp2_session_get_stream_remote_close(s, stream->id());
  buffer[IDX_STREAM_STATE_LOCAL_WINDOW_SIZE] =
      nghttp2_session_get_stream_local_window_size(s, stream->id());
}

}  // namespace http2
}  // namespace zelk
