// ZELK_DEBUG_NATIVE category matching, and the errno and signal name tables.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

#include "core/debug_utils.h"
#include "errors/errors.h"

namespace {

using zelk::DebugCategory;
using zelk::EnabledDebugList;

// Checks how a comma-separated list switches debug categories on and off, and how errno and signal
// numbers map to names. CountEnabled asks for every value below CATEGORY_COUNT, which is the end
// marker and not a category, and adds 1 for each enabled one.
int CountEnabled(const EnabledDebugList& list) {
  int n = 0;
  for (int i = 0; i < static_cast<int>(DebugCategory::CATEGORY_COUNT); i++) {
    n += list.enabled(static_cast<DebugCategory>(i));
  }
  return n;
}

TEST(DebugCategories, FortyTwoInProviderOrder) {
  EXPECT_EQ(static_cast<int>(DebugCategory::CATEGORY_COUNT), 42);
  EXPECT_EQ(static_cast<int>(DebugCategory::INSPECTORJSBINDING), 40);
  EXPECT_EQ(static_cast<int>(DebugCategory::INSPECTOR_SERVER), 41);
}

TEST(DebugCategories, SubstringMatchingIgnoresCase) {
  // An empty piece before a comma matches every category, so "," and ",zlib" give 42. An empty
  // value gives 0, and a trailing comma adds nothing.
  struct Case {
    const char* value;
    int enabled;
  } cases[] = {
      {"", 0},        {"HTTP2", 4}, {"tcp", 3},    {"TcpWrap", 1},     {",", 42},
      {"nomatch", 0}, {"zlib,", 1}, {",zlib", 42}, {"worker,ZLIB", 2},
  };
  for (const Case& c : cases) {
    // A new list for each case, because Parse changes a list's existing state.
    EnabledDebugList list;
    list.Parse(c.value, true);
    EXPECT_EQ(CountEnabled(list), c.enabled) << c.value;
  }

  EnabledDebugList list;
  list.Parse("HTTP2", true);
  EXPECT_TRUE(list.enabled(DebugCategory::HTTP2SESSION));
  EXPECT_TRUE(list.enabled(DebugCategory::HTTP2SETTINGS));
  EXPECT_FALSE(list.enabled(DebugCategory::HTTPPARSER));
  // Parsing with false switches off only what matches: 4 - 1 = 3.
  list.Parse("http2ping", false);
  EXPECT_FALSE(list.enabled(DebugCategory::HTTP2PING));
  EXPECT_EQ(CountEnabled(list), 3);
}

TEST(ErrnoNames, SymbolicNames) {
  EXPECT_STREQ(zelk::errno_string(ENOENT), "ENOENT");
  // On Linux EAGAIN and ENOTSUP share their numbers with EWOULDBLOCK and EOPNOTSUPP; these lines
  // fix which name is given.
  EXPECT_STREQ(zelk::errno_string(EAGAIN), "EAGAIN");
  EXPECT_STREQ(zelk::errno_string(ENOTSUP), "ENOTSUP");
  EXPECT_STREQ(zelk::errno_string(EDQUOT), "EDQUOT");
  EXPECT_STREQ(zelk::errno_string(ETIME), "ETIME");
  // A valid errno without a name here gives an empty string, not null, just like an unknown
  // number.
  EXPECT_STREQ(zelk::errno_string(E2BIG), "");
  EXPECT_STREQ(zelk::errno_string(0), "");
  EXPECT_STREQ(zelk::errno_string(-1), "");
  EXPECT_STREQ(zelk::errno_string(100000), "");
}

TEST(SignalNames, SymbolicNames) {
  EXPECT_STREQ(zelk::signo_string(SIGTERM), "SIGTERM");
  EXPECT_STREQ(zelk::signo_string(SIGBUS), "SIGBUS");
  EXPECT_STREQ(zelk::signo_string(SIGUSR2), "SIGUSR2");
  EXPECT_STREQ(zelk::signo_string(SIGCHLD), "SIGCHLD");
  EXPECT_STREQ(zelk::signo_string(0), "");
  EXPECT_STREQ(zelk::signo_string(64), "");
#ifdef SIGSTKFLT
  EXPECT_STREQ(zelk::signo_string(SIGSTKFLT), "");
#endif
}

}  // namespace
