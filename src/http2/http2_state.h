// The block of numbers the HTTP/2 binding shares with its scripts, one per Environment: session
// and stream state snapshots, statistics, the padding callback's words, and the options and
// SETTINGS words a script fills before it creates a session or submits SETTINGS. Both sides
// address it through the index names below.
#ifndef SRC_HTTP2_HTTP2_STATE_H_
#define SRC_HTTP2_HTTP2_STATE_H_

#include <cstddef>
#include <cstdint>

#include "core/aliased_buffer.h"
#include "v8.h"

namespace zelk {
namespace http2 {

enum Http2SessionStateIndex {
  IDX_SESSION_STATE_EFFECTIVE_LOCAL_WINDOW_SIZE,
  IDX_SESSION_STATE_EFFECTIVE_RECV_DATA_LENGTH,
  IDX_SESSION_STATE_NEXT_STREAM_ID,
  IDX_SESSION_STATE_LOCAL_WINDOW_SIZE,
  IDX_SESSION_STATE_LAST_PROC_STREAM_ID,
  IDX_SESSION_STATE_REMOTE_WINDOW_SIZE,
  IDX_SESSION_STATE_OUTBOUND_QUEUE_SIZE,
  IDX_SESSION_STATE_HD_DEFLATE_DYNAMIC_TABLE_SIZE,
  IDX_SESSION_STATE_HD_INFLATE_DYNAMIC_TABLE_SIZE,
  IDX_SESSION_STATE_COUNT
};

enum Http2StreamStateIndex {
  IDX_STREAM_STATE,
  IDX_STREAM_STATE_WEIGHT,
  IDX_STREAM_STATE_SUM_DEPENDENCY_WEIGHT,
  IDX_STREAM_STATE_LOCAL_CLOSE,
  IDX_STREAM_STATE_REMOTE_CLOSE,
  IDX_STREAM_STATE_LOCAL_WINDOW_SIZE,
  IDX_STREAM_STATE_COUNT
};

enum Http2StreamStatisticsIndex {
  IDX_STREAM_STATS_ID,
  IDX_STREAM_STATS_TIMETOFIRSTBYTE,
  IDX_STREAM_STATS_TIMETOFIRSTHEADER,
  IDX_STREAM_STATS_TIMETOFIRSTBYTESENT,
  IDX_STREAM_STATS_SENTBYTES,
  IDX_STREAM_STATS_RECEIVEDBYTES,
  IDX_STREAM_STATS_COUNT
};

enum Http2SessionStatisticsIndex {
  IDX_SESSION_STATS_TYPE,
  IDX_SESSION_STATS_PINGRTT,
  IDX_SESSION_STATS_FRAMESRECEIVED,
  IDX_SESSION_STATS_FRAMESSENT,
  IDX_SESSION_STATS_STREAMCOUNT,
  IDX_SESSION_STATS_STREAMAVERAGEDURATION,
  IDX_SESSION_STATS_DATA_SENT,
  IDX_SESSION_STATS_DATA_RECEIVED,
  IDX_SESSION_STATS_MAX_CONCURRENT_STREAMS,
  IDX_SESSION_STATS_COUNT
};

enum Http2PaddingBufferFields {
  PADDING_BUF_FRAME_LENGTH,
  PADDING_BUF_MAX_PAYLOAD_LENGTH,
  PADDING_BUF_RETURN_VALUE,
  PADDING_BUF_FIELD_COUNT
};

// Word i of the options holds a value when bit i of IDX_OPTIONS_FLAGS is set.
enum Http2OptionsIndex {
  IDX_OPTIONS_MAX_DEFLATE_DYNAMIC_TABLE_SIZE,
  IDX_OPTIONS_MAX_RESERVED_REMOTE_STREAMS,
  IDX_OPTIONS_MAX_SEND_HEADER_BLOCK_LENGTH,
  IDX_OPTIONS_PEER_MAX_CONCURRENT_STREAMS,
  IDX_OPTIONS_PADDING_STRATEGY,
  IDX_OPTIONS_MAX_HEADER_LIST_PAIRS,
  IDX_OPTIONS_MAX_OUTSTANDING_PINGS,
  IDX_OPTIONS_MAX_OUTSTANDING_SETTINGS,
  IDX_OPTIONS_MAX_SESSION_MEMORY,
  IDX_OPTIONS_FLAGS
};

// The same for the settings and IDX_SETTINGS_FLAGS.
enum Http2SettingsIndex {
  IDX_SETTINGS_HEADER_TABLE_SIZE,
  IDX_SETTINGS_ENABLE_PUSH,
  IDX_SETTINGS_INITIAL_WINDOW_SIZE,
  IDX_SETTINGS_MAX_FRAME_SIZE,
  IDX_SETTINGS_MAX_CONCURRENT_STREAMS,
  IDX_SETTINGS_MAX_HEADER_LIST_SIZE,
  IDX_SETTINGS_FLAGS
};

class Http2State {
 public:
  explicit Http2State(v8::Isolate* isolate);

  AliasedBuffer<uint8_t, v8::Uint8Array> root_buffer;
  AliasedBuffer<double, v8::Float64Array> session_state_buffer;
  AliasedBuffer<double, v8::Float64Array> stream_state_buffer;
  AliasedBuffer<double, v8::Float64Array> stream_stats_buffer;
  AliasedBuffer<double, v8::Float64Array> session_stats_buffer;
  AliasedBuffer<uint32_t, v8::Uint32Array> padding_buffer;
  AliasedBuffer<uint32_t, v8::Uint32Array> options_buffer;
  AliasedBuffer<uint32_t, v8::Uint32Array> settings_buffer;

  // The objects native code makes for script: a ping, a SETTINGS exchange, a stream.
  v8::Global<v8::ObjectTemplate> ping_template;
  v8::Global<v8::ObjectTemplate> settings_template;
  v8::Global<v8::ObjectTemplate> stream_template;

 private:
  // The byte layout script relies on.
  struct Layout {
    double session_state[IDX_SESSION_STATE_COUNT];
    double stream_state[IDX_STREAM_STATE_COUNT];
    double stream_stats[IDX_STREAM_STATS_COUNT];
    double session_stats[IDX_SESSION_STATS_COUNT];
    uint32_t padding[PADDING_BUF_FIELD_COUNT];
    uint32_t options[IDX_OPTIONS_FLAGS + 1];
    uint32_t settings[IDX_SETTINGS_FLAGS + 1];
  };
  static_assert(sizeof(Layout) == 320, "the shared block is 320 bytes");
  static_assert(offsetof(Layout, padding) == 240, "padding words at byte 240");
  static_assert(offsetof(Layout, settings) == 292, "settings words at byte 292");
};

}  // namespace http2
}  // namespace zelk

#endif  // SRC_HTTP2_HTTP2_STATE_H_
