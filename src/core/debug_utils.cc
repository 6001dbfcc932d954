// Backtraces with symbol names (the executable exports its symbols) and the
// listing of handles left on a loop that is being closed.
#include "core/debug_utils.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "core/util.h"

namespace zelk {

namespace {

class PosixSymbolDebuggingContext final : public NativeSymbolDebuggingContext {
 public:
  PosixSymbolDebuggingContext() : pagesize_(getpagesize()) {}

  SymbolInfo LookupSymbol(void* address) override {
    Dl_info info;
    SymbolInfo ret;
    if (dladdr(address, &info) == 0) return ret;

    if (info.dli_sname != nullptr) {
      int status = 0;
      char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
      if (status == 0 && demangled != nullptr) {
        ret.name = demangled;
      } else {
        ret.name = info.dli_sname;
      }
      free(demangled);
    }
    if (info.dli_fname != nullptr) ret.filename = info.dli_fname;
    return ret;
  }

  bool IsMapped(void* address) override {
    void* page_aligned =
        reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(address) & ~(pagesize_ - 1));
    return msync(page_aligned, pagesize_, MS_ASYNC) == 0;
  }

  int GetStackTrace(void** frames, int count) override { return backtrace(frames, count); }

 private:
  uintptr_t pagesize_;
};

}  // namespace

void EnabledDebugList::Parse(const std::string& categories, bool enabled) {
  // Made once per process and shared by every Environment, whatever its thread.
  static const std::string* const lower_names = [] {
    static const char* const names[] = {
#define V(name) #name,
        ZELK_DEBUG_CATEGORY_NAMES(V)
#undef V
    };
    auto* lowered = new std::string[arraysize(names)];
    for (size_t i = 0; i < arraysize(names); i++) lowered[i] = ToLower(names[i]);
    return lowered;
  }();

  std::string rest = categories;
  while (!rest.empty()) {
    const std::string::size_type comma = rest.find(',');
    const std::string wanted = ToLower(rest.substr(0, comma));
    for (int i = 0; i < static_cast<int>(DebugCategory::CATEGORY_COUNT); i++) {
      if (lower_names[i].find(wanted) != std::string::npos) enabled_[i] = enabled;
    }
    if (comma == std::string::npos) break;
    rest.erase(0, comma + 1);
  }
}

std::unique_ptr<NativeSymbolDebuggingContext> NativeSymbolDebuggingContext::New() {
  return std::make_unique<PosixSymbolDebuggingContext>();
}

std::string NativeSymbolDebuggingContext::SymbolInfo::Display() const {
  std::string ret = name;
  if (!filename.empty()) {
    ret += " [";
    ret += filename;
    ret += ']';
  }
  return ret;
}

void DumpBacktrace(FILE* fp) {
  auto sym_ctx = NativeSymbolDebuggingContext::New();
  void* frames[256];
  const int size = sym_ctx->GetStackTrace(frames, arraysize(frames));
  // The first frame is this function itself.
  for (int i = 1; i < size; i += 1) {
    void* frame = frames[i];
    // A return address after a call that never returns lies past the end of the caller;
    // the byte before it is still inside.
    NativeSymbolDebuggingContext::SymbolInfo s =
        sym_ctx->LookupSymbol(static_cast<char*>(frame) - 1);
    fprintf(fp, "%2d: %p %s\n", i, frame, s.Display().c_str());
  }
}

namespace {

void PrintHandle(uv_handle_t* handle, void* arg) {
  auto* sym_ctx = static_cast<NativeSymbolDebuggingContext*>(arg);
  void* close_cb = reinterpret_cast<void*>(handle->close_cb);
  fprintf(stderr, "[%p] %s\n", static_cast<void*>(handle),
          uv_handle_type_name(uv_handle_get_type(handle)));
  fprintf(stderr, "\tClose callback: %p %s\n", close_cb,
          sym_ctx->LookupSymbol(close_cb).Display().c_str());
  fprintf(stderr, "\tData: %p %s\n", handle->data,
          sym_ctx->LookupSymbol(handle->data).Display().c_str());

  // For a runtime wrapper the first word is its virtual table, which names the class.
  void* first_field = nullptr;
  if (handle->data != nullptr && sym_ctx->IsMapped(handle->data)) {
    first_field = *static_cast<void**>(handle->data);
  }
  if (first_field != nullptr) {
    fprintf(stderr, "\t(First field): %p %s\n", first_field,
            sym_ctx->LookupSymbol(first_field).Display().c_str());
  }
}

}  // namespace

void CheckedUvLoopClose(uv_loop_t* loop) {
  if (uv_loop_close(loop) == 0) return;

  auto sym_ctx = NativeSymbolDebuggingContext::New();
  fprintf(stderr, "uv loop at [%p] has active handles\n", static_cast<void*>(loop));
  uv_walk(loop, PrintHandle, sym_ctx.get());
  fflush(stderr);
  // The loop still has open handles: nothing can safely free it.
  CHECK(0 && "uv_loop_close() while having open handles");
}

}  // namespace zelk

extern "C" void __DumpBacktrace(FILE* fp) {
  zelk::DumpBacktrace(fp);
}
