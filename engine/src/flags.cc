// Engine flags in V8's spelling: parsed from strings and command lines, kept in one struct.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api_internal.h"

namespace v8 {
namespace internal {
namespace {

// A kBool flag is set by its bare name or cleared by a "no" prefix; kSize and kInt flags need a
// number and are parsed alike, differing only in the type PrintHelp shows.
enum class FlagKind { kBool, kSize, kInt };

struct FlagInfo {
  const char* name;  // with '_' separators
  FlagKind kind;
  const char* help;
};

// A new row also needs its line in Store, which matches by name; without it the flag would be
// recognised and consumed but change nothing.
const FlagInfo kFlags[] = {
    {"abort_on_uncaught_exception", FlagKind::kBool, "abort when an exception is not caught"},
    {"max_old_space_size", FlagKind::kSize, "heap size limit in megabytes"},
    {"stack_trace_limit", FlagKind::kInt, "number of frames in error stacks"},
    {"expose_gc", FlagKind::kBool, "define gc() on every context's global"},
    {"perf_basic_prof", FlagKind::kBool, "accepted for compatibility"},
    {"perf_prof", FlagKind::kBool, "accepted for compatibility"},
    {"prof", FlagKind::kBool, "accepted for compatibility"},
    {"stack_size", FlagKind::kSize, "native stack budget of script in kilobytes"},
    {"harmony", FlagKind::kBool, "accepted; all supported features are on"},
    {"track_heap_objects", FlagKind::kBool, "record allocations for heap snapshots"},
    {"allow_natives_syntax", FlagKind::kBool, "accepted for compatibility"},
};

Flags g_flags;

// "--expose-gc" -> "expose_gc"; "no" prefix handled by the caller.
std::string Normalize(const std::string& name) {
  std::string out = name;
  for (char& c : out)
    if (c == '-') c = '_';
  return out;
}

const FlagInfo* Find(const std::string& name) {
  for (const FlagInfo& f : kFlags)
    if (name == f.name) return &f;
  return nullptr;
}

// `on` matters only to the boolean flags and `number` only to the numeric ones, so callers pass
// any filler for the other.
void Store(const FlagInfo& f, bool on, long long number) {
  std::string n = f.name;
  if (n == "abort_on_uncaught_exception") g_flags.abort_on_uncaught_exception = on;
  if (n == "max_old_space_size") g_flags.max_old_space_size_mb = static_cast<size_t>(number);
  if (n == "stack_trace_limit") g_flags.stack_trace_limit = static_cast<int>(number);
  if (n == "expose_gc") g_flags.expose_gc = on;
  if (n == "perf_basic_prof") g_flags.perf_basic_prof = on;
  if (n == "perf_prof") g_flags.perf_prof = on;
  if (n == "prof") g_flags.prof = on;
  if (n == "stack_size") g_flags.stack_size_kb = static_cast<size_t>(number);
  if (n == "harmony") g_flags.harmony = on;
  if (n == "track_heap_objects") g_flags.track_heap_objects = on;
  if (n == "allow_natives_syntax") g_flags.allow_natives_syntax = on;
}

void PrintHelp() {
  printf("Options:\n");
  for (const FlagInfo& f : kFlags) {
    std::string name = f.name;
    for (char& c : name)
      if (c == '_') c = '-';
    const char* type =
        f.kind == FlagKind::kBool ? "bool" : (f.kind == FlagKind::kSize ? "size_t" : "int");
    printf("  --%s (%s)\n        type: %s\n", name.c_str(), f.help, type);
  }
  fflush(stdout);
}

// The whole text must be a decimal number: "12mb" stops at 'm' and fails, leaving `*out`
// untouched. Empty text is refused first, because strtoll would stop at its terminator and it
// would pass as 0.
bool ParseNumber(const std::string& text, long long* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  long long v = strtoll(text.c_str(), &end, 10);
  if (*end != '\0') return false;
  *out = v;
  return true;
}

// Applies one argument ("--name", "--noname", "--name=value"); `next` is the following
// argument for "--name value". Returns the number of arguments consumed (0: not a flag of ours).
int ApplyArgument(const char* arg, const char* next) {
  if (arg[0] != '-') return 0;
  std::string text = arg + (arg[1] == '-' ? 2 : 1);
  if (text == "help") {
    PrintHelp();
    return 1;
  }
  std::string value;
  bool has_value = false;
  size_t eq = text.find('=');
  if (eq != std::string::npos) {
    value = text.substr(eq + 1);
    text = text.substr(0, eq);
    has_value = true;
  }
  std::string name = Normalize(text);
  bool on = true;
  // Every "harmony_..." name folds into the single harmony flag, so this has to come before the
  // lookup.
  if (name.compare(0, 8, "harmony_") == 0) name = "harmony";
  const FlagInfo* f = Find(name);
  // The full name is looked up first, so a table name that itself began with "no" would win over
  // the negated reading. Both "noexpose_gc" and "no_expose_gc" strip to "expose_gc".
  if (f == nullptr && name.compare(0, 2, "no") == 0) {
    std::string stripped = name.substr(name[2] == '_' ? 3 : 2);
    if (stripped.compare(0, 8, "harmony_") == 0) stripped = "harmony";
    f = Find(stripped);
    on = false;
  }
  if (f == nullptr) return 0;
  if (f->kind == FlagKind::kBool) {
    // A boolean with a value, such as "--prof=1", counts as not ours and stores nothing.
    if (has_value) return 0;
    Store(*f, on, 0);
    return 1;
  }
  long long number = 0;
  if (has_value) {
    if (!ParseNumber(value, &number)) return 0;
    Store(*f, true, number);
    return 1;
  }
  // A numeric flag without a usable number is reported as unrecognised, so the following argument
  // is not swallowed.
  if (next == nullptr || !ParseNumber(next, &number)) return 0;
  Store(*f, true, number);
  return 2;
}

}  // namespace

Flags& GetFlags() {
  return g_flags;
}

}  // namespace internal

void V8::SetFlagsFromString(const char* str, int length) {
  std::string text(str, length < 0 ? strlen(str) : static_cast<size_t>(length));
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isspace(static_cast<unsigned char>(text[i]))) i++;
    size_t start = i;
    while (i < text.size() && !isspace(static_cast<unsigned char>(text[i]))) i++;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  for (size_t w = 0; w < words.size();) {
    // These pointers stay valid because `words` no longer grows once this loop starts.
    const char* next = w + 1 < words.size() ? words[w + 1].c_str() : nullptr;
    int used = internal::ApplyArgument(words[w].c_str(), next);
    // An unrecognised word is skipped silently; stepping by at least one keeps the loop moving.
    w += used > 0 ? used : 1;
  }
}

// Compacts argv in place: `out` never passes `i`, so no unread argument is overwritten. With
// removal, {"app", "--prof", "a.js"} becomes {"app", "a.js", nullptr} and *argc 2; without it each
// entry is copied onto itself. Scanning goes on past arguments that are not flags.
void V8::SetFlagsFromCommandLine(int* argc, char** argv, bool remove_flags) {
  int out = 1;
  for (int i = 1; i < *argc;) {
    const char* next = i + 1 < *argc ? argv[i + 1] : nullptr;
    int used = internal::ApplyArgument(argv[i], next);
    if (used == 0) {
      argv[out++] = argv[i++];
      continue;
    }
    if (!remove_flags)
      for (int k = 0; k < used; k++) argv[out++] = argv[i + k];
    i += used;
  }
  if (remove_flags) {
    // Clears the vacated tail, which needs the old *argc, so the count is updated only afterwards.
    for (int k = out; k < *argc; k++) argv[k] = nullptr;
    *argc = out;
  }
}

}  // namespace v8
