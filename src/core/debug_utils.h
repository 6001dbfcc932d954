// Native symbol lookup for backtraces and the check that a closed loop is empty.
#ifndef SRC_CORE_DEBUG_UTILS_H_
#define SRC_CORE_DEBUG_UTILS_H_

#include <cstdio>
#include <memory>
#include <string>

#include "uv.h"

namespace zelk {

// The kinds of asynchronous resource, in provider order.
#define ZELK_ASYNC_PROVIDER_TYPES(V) \
  V(NONE)                            \
  V(DNSCHANNEL)                      \
  V(FILEHANDLE)                      \
  V(FILEHANDLECLOSEREQ)              \
  V(FSEVENTWRAP)                     \
  V(FSREQWRAP)                       \
  V(FSREQPROMISE)                    \
  V(GETADDRINFOREQWRAP)              \
  V(GETNAMEINFOREQWRAP)              \
  V(HTTP2SESSION)                    \
  V(HTTP2STREAM)                     \
  V(HTTP2PING)                       \
  V(HTTP2SETTINGS)                   \
  V(HTTPPARSER)                      \
  V(JSSTREAM)                        \
  V(MESSAGEPORT)                     \
  V(PIPECONNECTWRAP)                 \
  V(PIPESERVERWRAP)                  \
  V(PIPEWRAP)                        \
  V(PROCESSWRAP)                     \
  V(PROMISE)                         \
  V(QUERYWRAP)                       \
  V(SHUTDOWNWRAP)                    \
  V(SIGNALWRAP)                      \
  V(STATWATCHER)                     \
  V(STREAMPIPE)                      \
  V(TCPCONNECTWRAP)                  \
  V(TCPSERVERWRAP)                   \
  V(TCPWRAP)                         \
  V(TIMERWRAP)                       \
  V(TTYWRAP)                         \
  V(UDPSENDWRAP)                     \
  V(UDPWRAP)                         \
  V(WORKER)                          \
  V(WRITEWRAP)                       \
  V(ZLIB)                            \
  V(PBKDF2REQUEST)                   \
  V(RANDOMBYTESREQUEST)              \
  V(SCRYPTREQUEST)                   \
  V(TLSWRAP)                         \
  V(INSPECTORJSBINDING)

// Native debug output is switched on per category: one per async provider, then the rest.
#define ZELK_DEBUG_CATEGORY_NAMES(V) \
  ZELK_ASYNC_PROVIDER_TYPES(V)       \
  V(INSPECTOR_SERVER)

enum class DebugCategory {
#define V(name) name,
  ZELK_DEBUG_CATEGORY_NAMES(V)
#undef V
      CATEGORY_COUNT
};

// Which debug categories are on; selected by ZELK_DEBUG_NATIVE.
class EnabledDebugList {
 public:
  bool enabled(DebugCategory category) const { return enabled_[static_cast<int>(category)]; }
  void set_enabled(DebugCategory category, bool enabled) {
    enabled_[static_cast<int>(category)] = enabled;
  }
  // Every category whose lower-case name contains an item of the comma-separated list
  // (compared in lower case) is set to `enabled`.
  void Parse(const std::string& categories, bool enabled);

 private:
  bool enabled_[static_cast<int>(DebugCategory::CATEGORY_COUNT)] = {};
};

class NativeSymbolDebuggingContext {
 public:
  static std::unique_ptr<NativeSymbolDebuggingContext> New();

  class SymbolInfo {
   public:
    std::string name;
    std::string filename;

    // The name, followed by " [file]" when the image is known.
    std::string Display() const;
  };

  virtual ~NativeSymbolDebuggingContext() = default;
  virtual SymbolInfo LookupSymbol(void* address) { return {}; }
  virtual bool IsMapped(void* address) { return false; }
  virtual int GetStackTrace(void** frames, int count) { return 0; }
};

// Closes `loop`; when handles remain, lists them and aborts.
void CheckedUvLoopClose(uv_loop_t* loop);

}  // namespace zelk

// For use from a debugger.
extern "C" void __DumpBacktrace(FILE* fp);

#endif  // SRC_CORE_DEBUG_UTILS_H_
