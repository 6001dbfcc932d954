// The bindings built into the runtime, registered once at start-up in this order.
#include "binding/binding.h"

// Each binding's source defines its `_register_<name>`.
#define ZELK_BUILTIN_BINDINGS(V) \
  V(async_wrap)                  \
  V(buffer)                      \
  V(cares_wrap)                  \
  V(config)                      \
  V(contextify)                  \
  V(domain)                      \
  V(fs)                          \
  V(fs_event_wrap)               \
  V(heap_utils)                  \
  V(http2)                       \
  V(http_parser)                 \
  V(inspector)                   \
  V(js_stream)                   \
  V(messaging)                   \
  V(module_wrap)                 \
  V(options)                     \
  V(os)                          \
  V(performance)                 \
  V(pipe_wrap)                   \
  V(process_wrap)                \
  V(serdes)                      \
  V(signal_wrap)                 \
  V(spawn_sync)                  \
  V(stream_pipe)                 \
  V(stream_wrap)                 \
  V(string_decoder)              \
  V(symbols)                     \
  V(tcp_wrap)                    \
  V(timer_wrap)                  \
  V(trace_events)                \
  V(tty_wrap)                    \
  V(types)                       \
  V(udp_wrap)                    \
  V(url)                         \
  V(util)                        \
  V(uv)                          \
  V(v8)                          \
  V(worker)                      \
  V(zlib)                        \
  V(crypto)                      \
  V(tls_wrap)                    \
  V(icu)

namespace zelk {

#define V(modname) void _register_##modname();
ZELK_BUILTIN_BINDINGS(V)
#undef V

void RegisterBuiltinModules() {
  // A record is pushed on its list by linking it in front, so a second pass would make it
  // its own successor.
  static bool registered = false;
  if (registered) return;
  registered = true;
#define V(modname) _register_##modname();
  ZELK_BUILTIN_BINDINGS(V)
#undef V
}

}  // namespace zelk
