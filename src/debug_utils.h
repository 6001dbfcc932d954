// Native symbol lookup for backtraces and the check that a closed loop is empty.
#ifndef SRC_DEBUG_UTILS_H_
#define SRC_DEBUG_UTILS_H_

#include <cstdio>
#include <memory>
#include <string>

#include "uv.h"

namespace zelk {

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

#endif  // SRC_DEBUG_UTILS_H_
