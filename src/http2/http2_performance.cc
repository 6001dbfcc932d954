// Performance entries of finished sessions and streams, for observers of the "http2" type: the
// figures are copied when the session closes or the stream is destroyed; on the next turn they
// are written into the shared statistics words, from which the dispatcher reads them while it is
// notified with the entry.
#include <memory>

#include "diagnostics/performance.h"
#include "http2/http2.h"

namespace zelk {
namespace http2 {

using performance::PerformanceEntry;
using performance::ZELK_PERFORMANCE_ENTRY_TYPE_HTTP2;

namespace {

bool HasHttp2Observers(Environment* env) {
  return env->performance_state()->observers[ZELK_PERFORMANCE_ENTRY_TYPE_HTTP2] > 0;
}

// Milliseconds from `start` to `moment`; 0 when the moment never came.
double Since(uint64_t start, uint64_t moment) {
  return moment == 0 ? 0 : static_cast<double>(moment - start) / 1e6;
}

class Http2SessionPerformanceEntry : public PerformanceEntry {
 public:
  Http2SessionPerformanceEntry(Environment* env, const Http2Session::Statistics& stats,
                               nghttp2_session_type type)
      : PerformanceEntry(env, "Http2Session", "http2", stats.start_time, stats.end_time),
        stats_(stats),
        type_(type) {}

  void WriteFigures() const {
    AliasedBuffer<double, v8::Float64Array>& buffer = env()->http2_state()->session_stats_buffer;
    buffer[IDX_SESSION_STATS_TYPE] = type_;
    buffer[IDX_SESSION_STATS_PINGRTT] = static_cast<double>(stats_.ping_rtt) / 1e6;
    buffer[IDX_SESSION_STATS_FRAMESRECEIVED] = stats_.frame_count;
    buffer[IDX_SESSION_STATS_FRAMESSENT] = stats_.frame_sent;
    buffer[IDX_SESSION_STATS_STREAMCOUNT] = stats_.stream_count;
    buffer[IDX_SESSION_STATS_STREAMAVERAGEDURATION] = stats_.stream_average_duration;
    buffer[IDX_SESSION_STATS_DATA_SENT] = static_cast<double>(stats_.data_sent);
    buffer[IDX_SESSION_STATS_DATA_RECEIVED] = static_cast<double>(stats_.data_received);
    buffer[IDX_SESSION_STATS_MAX_CONCURRENT_STREAMS] =
        static_cast<double>(stats_.max_concurrent_streams);
  }

 private:
  const Http2Session::Statistics stats_;
  const nghttp2_session_type type_;
};

class Http2StreamPerformanceEntry : public PerformanceEntry {
 public:
  Http2StreamPerformanceEntry(Environment* env, int32_t id, const Http2Stream::Statistics& stats)
      : PerformanceEntry(env, "Http2Stream", "http2", stats.start_time, stats.end_time),
        id_(id),
        stats_(stats) {}

  void WriteFigures() const {
    AliasedBuffer<double, v8::Float64Array>& buffer = env()->http2_state()->stream_stats_buffer;
    buffer[IDX_STREAM_STATS_ID] = id_;
    buffer[IDX_STREAM_STATS_TIMETOFIRSTBYTE] = Since(stats_.start_time, stats_.first_byte);
    buffer[IDX_STREAM_STATS_TIMETOFIRSTHEADER] = Since(stats_.start_time, stats_.first_header);
    buffer[IDX_STREAM_STATS_TIMETOFIRSTBYTESENT] = Since(stats_.start_time, stats_.first_byte_sent);
    buffer[IDX_STREAM_STATS_SENTBYTES] = static_cast<double>(stats_.sent_bytes);
    buffer[IDX_STREAM_STATS_RECEIVEDBYTES] = static_cast<double>(stats_.received_bytes);
  }

 private:
  const int32_t id_;
  const Http2Stream::Statistics stats_;
};

// Observers may have gone meanwhile; the figures are written only for a notification.
template <typename Entry>
void NotifyEntry(Environment* env, void* data) {
  std::unique_ptr<Entry> entry(static_cast<Entry*>(data));
  if (!HasHttp2Observers(env)) return;
  v8::HandleScope handle_scope(env->isolate());
  v8::Context::Scope context_scope(env->context());
  v8::Local<v8::Object> object;
  if (!entry->ToObject().ToLocal(&object)) return;
  entry->WriteFigures();
  PerformanceEntry::Notify(env, entry->kind(), object);
}

}  // namespace

void Http2Session::EmitStatistics() {
  if (!HasHttp2Observers(env())) return;
  env()->SetImmediate(NotifyEntry<Http2SessionPerformanceEntry>,
                      new Http2SessionPerformanceEntry(env(), statistics_, session_type_));
}

void Http2Stream::EmitStatistics() {
  if (!HasHttp2Observers(env())) return;
  env()->SetImmediate(NotifyEntry<Http2StreamPerformanceEntry>,
                      new Http2StreamPerformanceEntry(env(), id_, statistics_));
}

}  // namespace http2
}  // namespace zelk
