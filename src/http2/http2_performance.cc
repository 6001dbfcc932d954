// Statistics of finished sessions and streams for performance observers of the "http2" type:
// the figures are copied when the session closes or the stream is destroyed, and on the next
// turn written into the shared statistics words, from which the observers' dispatcher reads
// them while it is notified.
#include <memory>

#include "diagnostics/performance.h"
#include "http2/http2.h"

namespace zelk {
namespace http2 {

namespace {

// The "http2" slot of the observer counts.
constexpr size_t kHttp2ObserverSlot = 5;

bool HasHttp2Observers(Environment* env) {
  return env->performance_state()->observers[kHttp2ObserverSlot] > 0;
}

// Milliseconds from `start` to `moment`; 0 when the moment never came.
double Since(uint64_t start, uint64_t moment) {
  return moment == 0 ? 0 : static_cast<double>(moment - start) / 1e6;
}

struct SessionFigures {
  Environment* env;
  nghttp2_session_type type;
  Http2Session::Statistics statistics;
};

struct StreamFigures {
  Environment* env;
  int32_t id;
  Http2Stream::Statistics statistics;
};

void WriteSessionFigures(Environment* env, void* data) {
  std::unique_ptr<SessionFigures> figures(static_cast<SessionFigures*>(data));
  if (!HasHttp2Observers(env)) return;
  const Http2Session::Statistics& s = figures->statistics;
  AliasedBuffer<double, v8::Float64Array>& buffer = env->http2_state()->session_stats_buffer;
  buffer[IDX_SESSION_STATS_TYPE] = figures->type;
  buffer[IDX_SESSION_STATS_PINGRTT] = static_cast<double>(s.ping_rtt) / 1e6;
  buffer[IDX_SESSION_STATS_FRAMESRECEIVED] = s.frame_count;
  buffer[IDX_SESSION_STATS_FRAMESSENT] = s.frame_sent;
  buffer[IDX_SESSION_STATS_STREAMCOUNT] = s.stream_count;
  buffer[IDX_SESSION_STATS_STREAMAVERAGEDURATION] = s.stream_average_duration;
  buffer[IDX_SESSION_STATS_DATA_SENT] = static_cast<double>(s.data_sent);
  buffer[IDX_SESSION_STATS_DATA_RECEIVED] = static_cast<double>(s.data_received);
  buffer[IDX_SESSION_STATS_MAX_CONCURRENT_STREAMS] = static_cast<double>(s.max_concurrent_streams);
}

void WriteStreamFigures(Environment* env, void* data) {
  std::unique_ptr<StreamFigures> figures(static_cast<StreamFigures*>(data));
  if (!HasHttp2Observers(env)) return;
  const Http2Stream::Statistics& s = figures->statistics;
  AliasedBuffer<double, v8::Float64Array>& buffer = env->http2_state()->stream_stats_buffer;
  buffer[IDX_STREAM_STATS_ID] = figures->id;
  buffer[IDX_STREAM_STATS_TIMETOFIRSTBYTE] = Since(s.start_time, s.first_byte);
  buffer[IDX_STREAM_STATS_TIMETOFIRSTHEADER] = Since(s.start_time, s.first_header);
  buffer[IDX_STREAM_STATS_TIMETOFIRSTBYTESENT] = Since(s.start_time, s.first_byte_sent);
  buffer[IDX_STREAM_STATS_SENTBYTES] = static_cast<double>(s.sent_bytes);
  buffer[IDX_STREAM_STATS_RECEIVEDBYTES] = static_cast<double>(s.received_bytes);
}

}  // namespace

void Http2Session::EmitStatistics() {
  if (!HasHttp2Observers(env())) return;
  env()->SetImmediate(WriteSessionFigures, new SessionFigures{env(), session_type_, statistics_});
}

void Http2Stream::EmitStatistics() {
  if (!HasHttp2Observers(env())) return;
  env()->SetImmediate(WriteStreamFigures, new StreamFigures{env(), id_, statistics_});
}

}  // namespace http2
}  // namespace zelk
