// The bindings built into the runtime, registered once at start-up in this order. Each row
// names the binding and the file under src/ that defines its record and `_register_<name>`:
// the native side of process.binding(name) or internalBinding(name) is that file. A test
// compares every row with the file its record was compiled from.
#include "binding/binding.h"

// clang-format off
#define ZELK_BUILTIN_BINDINGS(V)                        \
  V(async_wrap,      "core/async_wrap.cc")              \
  V(buffer,          "buffer/buffer_binding.cc")        \
  V(cares_wrap,      "dns/cares_wrap.cc")               \
  V(config,          "binding/config_binding.cc")       \
  V(contextify,      "vm/contextify.cc")                \
  V(domain,          "domain/domain.cc")                \
  V(fs,              "fs/fs_binding.cc")                \
  V(fs_event_wrap,   "fs/fs_event_wrap.cc")             \
  V(heap_utils,      "diagnostics/heap_utils.cc")       \
  V(http2,           "http2/http2_binding.cc")          \
  V(http_parser,     "http/http_parser.cc")             \
  V(inspector,       "inspector/js_api.cc")             \
  V(js_stream,       "net/js_stream.cc")                \
  V(messaging,       "worker/message_port.cc")          \
  V(module_wrap,     "module/module_wrap.cc")           \
  V(options,         "options/options_binding.cc")      \
  V(os,              "os/os.cc")                        \
  V(performance,     "diagnostics/performance.cc")      \
  V(pipe_wrap,       "net/pipe_wrap.cc")                \
  V(process_wrap,    "process/process_wrap.cc")         \
  V(serdes,          "v8/serdes.cc")                    \
  V(signal_wrap,     "process/signal_wrap.cc")          \
  V(spawn_sync,      "process/spawn_sync.cc")           \
  V(stream_pipe,     "net/stream_pipe.cc")              \
  V(stream_wrap,     "net/stream_wrap.cc")              \
  V(string_decoder,  "buffer/string_decoder.cc")        \
  V(symbols,         "start/bootstrap.cc")              \
  V(tcp_wrap,        "net/tcp_wrap.cc")                 \
  V(timer_wrap,      "timers/timer_wrap.cc")            \
  V(trace_events,    "tracing/trace_events_binding.cc") \
  V(tty_wrap,        "net/tty_wrap.cc")                 \
  V(types,           "data/types_binding.cc")           \
  V(udp_wrap,        "udp/udp_wrap.cc")                 \
  V(url,             "url/url_binding.cc")              \
  V(util,            "data/util_binding.cc")            \
  V(uv,              "errors/uv_binding.cc")            \
  V(v8,              "v8/v8.cc")                        \
  V(worker,          "worker/worker.cc")                \
  V(zlib,            "zlib/zlib.cc")                    \
  V(crypto,          "crypto/crypto_binding.cc")        \
  V(tls_wrap,        "tls/tls_wrap.cc")                 \
  V(icu,             "i18n/i18n.cc")                    \
  V(constants,       "data/constants.cc")               \
  V(natives,         "binding/natives.cc")              \
  V(natives_hash,    "binding/natives.cc")              \
  V(code_cache,      "binding/natives.cc")              \
  V(code_cache_hash, "binding/natives.cc")
// clang-format on

namespace zelk {

#define V(modname, file) void _register_##modname();
ZELK_BUILTIN_BINDINGS(V)
#undef V

void RegisterBuiltinModules() {
  // A record is pushed on its list by linking it in front, so a second pass would make it
  // its own successor.
  static bool registered = false;
  if (registered) return;
  registered = true;
#define V(modname, file) _register_##modname();
  ZELK_BUILTIN_BINDINGS(V)
#undef V
}

const std::vector<BuiltinBinding>& BuiltinBindings() {
  static const std::vector<BuiltinBinding> rows = {
#define V(modname, file) {#modname, file},
      ZELK_BUILTIN_BINDINGS(V)
#undef V
  };
  return rows;
}

}  // namespace zelk
