// Assertion reports, fatal errors and the process-level helpers of util.h.
#include "core/util.h"

#include <cstdarg>
#include <sstream>

#include "uv.h"
#include "zelk-engine-abort.h"

namespace zelk {

void PrintErrorString(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  vfprintf(stderr, format, ap);
  va_end(ap);
}

// The flush comes before RaiseAbort because a process killed by SIGABRT does not write out its
// stdio buffers.
void Abort() {
  DumpBacktrace(stderr);
  fflush(stderr);
  RaiseAbort();
}

void RaiseAbort() {
  v8::zelk_ext::Abort();
}

// The entries are read in the order ZELK_ASSERT_AT stores them: file, line as text, condition or
// message, function.
void Assert(const char* const (*record)[4]) {
  const char* const file = (*record)[0];
  const char* const line = (*record)[1];
  const char* const condition = (*record)[2];
  const char* const function = (*record)[3];

  char name[1024];
  GetHumanReadableProcessName(&name);

  fprintf(stderr, "%s: %s:%s:%s%s Assertion `%s' failed.\n", name, file, line, function,
          *function ? ":" : "", condition);
  fflush(stderr);
  Abort();
}

void OnFatalError(const char* location, const char* message) {
  if (location != nullptr) {
    PrintErrorString("FATAL ERROR: %s %s\n", location, message);
  } else {
    PrintErrorString("FATAL ERROR: %s\n", message);
  }
  fflush(stderr);
  Abort();
}

void FatalError(const char* location, const char* message) {
  OnFatalError(location, message);
}

void GetHumanReadableProcessName(char (*name)[1024]) {
  // The preset title stands when uv_get_process_title fails. The result is cut at 1023 characters,
  // so a very long title can lose the pid.
  char title[1024] = "Zelk.js";
  uv_get_process_title(title, sizeof(title));
  snprintf(*name, sizeof(*name), "%s[%d]", title, uv_os_getpid());
}

std::string GetHumanReadableProcessName() {
  char name[1024];
  GetHumanReadableProcessName(&name);
  return name;
}

// Duplicates collapse and the pieces come out sorted: "b,,a" gives "", "a" and "b". Empty input
// gives an empty set, not a set holding one empty string.
std::set<std::string> ParseCommaSeparatedSet(const std::string& in) {
  std::set<std::string> out;
  if (in.empty()) return out;
  std::istringstream in_stream(in);
  // Reading the last piece hits the end of the stream and stops the loop. In "a," the comma is
  // consumed while the stream is still good, so one more pass adds the empty trailing piece.
  while (in_stream.good()) {
    std::string item;
    std::getline(in_stream, item, ',');
    out.emplace(std::move(item));
  }
  return out;
}

std::string ToLower(const std::string& in) {
  std::string out(in);
  for (char& c : out) {
    // Comparing ranges instead of calling tolower keeps the result independent of the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return out;
}

}  // namespace zelk
