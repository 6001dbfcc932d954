// Small buffers, the set parser and the assertion report.
#include <gtest/gtest.h>

#include "core/debug_utils.h"
#include "core/util.h"

// Outside the anonymous namespace so that its symbol is exported and named in the backtrace.
__attribute__((noinline)) void FailingFunction(int value) {
  // The report quotes the macro's arguments as source text, so a call with 1 prints `(value) ==
  // (2)` and not the number passed.
  CHECK_EQ(value, 2);
}

namespace {

using zelk::MaybeStackBuffer;
using SmallBuffer = MaybeStackBuffer<char, 4>;

TEST(MaybeStackBuffer, StartsInlineEmptyAndZeroTerminated) {
  MaybeStackBuffer<char> buf;
  EXPECT_EQ(buf.length(), 0u);
  // 1024 is the default inline capacity, counted in elements.
  EXPECT_EQ(buf.capacity(), 1024u);
  EXPECT_FALSE(buf.IsAllocated());
  EXPECT_FALSE(buf.IsInvalidated());
  EXPECT_EQ((*buf)[0], '\0');
}

TEST(MaybeStackBuffer, GrowsToTheHeapKeepingItsContents) {
  MaybeStackBuffer<uint16_t, 8> buf;
  // Four elements fit the eight held inline, so no heap block is made.
  buf.AllocateSufficientStorage(4);
  for (uint16_t i = 0; i < 4; i++) buf[i] = 100 + i;
  EXPECT_FALSE(buf.IsAllocated());

  // Twenty exceed the inline eight: the contents move to a heap block, and both capacity and
  // length become exactly 20.
  buf.AllocateSufficientStorage(20);
  EXPECT_TRUE(buf.IsAllocated());
  EXPECT_EQ(buf.capacity(), 20u);
  EXPECT_EQ(buf.length(), 20u);
  for (uint16_t i = 0; i < 4; i++) EXPECT_EQ(buf[i], 100 + i);

  // Asking for less only changes the length; the heap block stays.
  buf.AllocateSufficientStorage(3);
  EXPECT_TRUE(buf.IsAllocated());
  EXPECT_EQ(buf.capacity(), 20u);
  EXPECT_EQ(buf.length(), 3u);

  // 19 is the largest length allowed with a capacity of 20, because the terminator needs the last
  // slot, index 19.
  buf.SetLengthAndZeroTerminate(19);
  EXPECT_EQ(buf.out()[19], 0);
}

TEST(MaybeStackBuffer, InvalidatedBufferIsNull) {
  MaybeStackBuffer<char> buf;
  buf.Invalidate();
  EXPECT_TRUE(buf.IsInvalidated());
  EXPECT_EQ(*buf, nullptr);
  EXPECT_EQ(buf.length(), 0u);
  EXPECT_EQ(buf.capacity(), 0u);
}

TEST(MaybeStackBufferDeathTest, MisuseIsAnAssertion) {
  // With an inline capacity of 4, a length of 4 would need a fifth slot for the terminator, so 4 +
  // 1 <= 4 fails.
  EXPECT_DEATH(
      {
        SmallBuffer buf;
        buf.SetLengthAndZeroTerminate(4);
      },
      "Assertion `\\(length \\+ 1\\) <= \\(capacity\\(\\)\\)' failed");
  EXPECT_DEATH(
      {
        SmallBuffer buf;
        buf.Invalidate();
        buf.AllocateSufficientStorage(2);
      },
      "Assertion `!IsInvalidated\\(\\)' failed");
  // Ten elements force a heap block. Invalidate refuses such a buffer, since dropping the pointer
  // would leak the block.
  EXPECT_DEATH(
      {
        SmallBuffer buf;
        buf.AllocateSufficientStorage(10);
        buf.Invalidate();
      },
      "Assertion `!IsAllocated\\(\\)' failed");
}

TEST(Allocation, OverflowIsAnAssertion) {
  EXPECT_EQ(zelk::MultiplyWithOverflowCheck<size_t>(6, 7), 42u);
  // SIZE_MAX / 2 elements of 8 bytes wrap around to SIZE_MAX - 7. Dividing that by one factor no
  // longer gives the other, which is how the overflow is noticed.
  EXPECT_DEATH(zelk::UncheckedRealloc<uint64_t>(nullptr, SIZE_MAX / 2),
               "Assertion `\\(b\\) == \\(ret / a\\)'");
  // Null is the proper result for zero elements, so callers must not take it for a failed
  // allocation.
  EXPECT_EQ(zelk::UncheckedRealloc<char>(zelk::Malloc<char>(8), 0), nullptr);
}

TEST(ParseCommaSeparatedSet, Pieces) {
  using Set = std::set<std::string>;
  // An empty string gives an empty set, yet an empty piece beside a comma is kept: "a," gives ""
  // and "a". Repeated pieces collapse into one.
  struct Case {
    const char* in;
    Set out;
  } cases[] = {
      {"", {}},          {"a", {"a"}},          {"b,a", {"a", "b"}}, {"a,,b", {"", "a", "b"}},
      {"a,", {"", "a"}}, {"x,y,x", {"x", "y"}},
  };
  for (const Case& c : cases) EXPECT_EQ(zelk::ParseCommaSeparatedSet(c.in), c.out) << c.in;
}

TEST(ToLower, OnlyAsciiLetters) {
  // '@' and '[' sit just outside 'A' to 'Z' in ASCII, so they catch a range that is off by one.
  // The last two bytes are a UTF-8 capital letter that must pass through unchanged.
  EXPECT_EQ(zelk::ToLower("HTTP2Session-Z@[\xc3\x89"), "http2session-z@[\xc3\x89");
}

TEST(ProcessName, TitleThenPidInBrackets) {
  std::string name = zelk::GetHumanReadableProcessName();
  std::string pid = "[" + std::to_string(uv_os_getpid()) + "]";
  // Guards the index arithmetic below: a name no longer than the bracketed pid would make the
  // unsigned subtraction wrap.
  ASSERT_GT(name.size(), pid.size());
  EXPECT_EQ(name.substr(name.size() - pid.size()), pid);
  EXPECT_NE(name[name.size() - pid.size() - 1], ' ');
}

TEST(AssertDeathTest, RecordFormatAndBacktrace) {
  // file:line:function: Assertion `condition' failed, then numbered frames with symbol names.
  EXPECT_DEATH(FailingFunction(1),
               "\\[[0-9]+\\]: (\\.\\./)?test/cctest/test_util.cc:[0-9]+:void "
               "FailingFunction\\(int\\): Assertion `\\(value\\) == \\(2\\)' "
               "failed\\.\n(.|\n)* 1: 0x[0-9a-f]+ (.|\n)*FailingFunction");
}

TEST(AssertDeathTest, NoFunctionMeansNoEmptyField) {
  // The fields are file, line, condition and function. An empty function must also drop its
  // separator, leaving "12: Assertion".
  static const char* const record[4] = {"src/x.cc", "12", "a == b", ""};
  EXPECT_DEATH(zelk::Assert(&record), "\\]: src/x.cc:12: Assertion `a == b' failed\\.\n");
}

TEST(FatalErrorDeathTest, Texts) {
  EXPECT_DEATH(zelk::FatalError("v8::Where", "what happened"),
               "FATAL ERROR: v8::Where what happened\n");
  // A null location leaves out both the text and the space after it.
  EXPECT_DEATH(zelk::FatalError(nullptr, "no location"), "FATAL ERROR: no location\n");
}

TEST(CheckedUvLoopCloseDeathTest, ListsOpenHandles) {
  EXPECT_DEATH(
      {
        uv_loop_t loop;
        uv_loop_init(&loop);
        static uv_timer_t timer;
        uv_timer_init(&loop, &timer);
        zelk::CheckedUvLoopClose(&loop);
      },
      "uv loop at \\[0x[0-9a-f]+\\] has active handles\n\\[0x[0-9a-f]+\\] timer\n\tClose "
      "callback: (.|\n)*Assertion");
}

TEST(CheckedUvLoopClose, EmptyLoopCloses) {
  uv_loop_t loop;
  ASSERT_EQ(uv_loop_init(&loop), 0);
  zelk::CheckedUvLoopClose(&loop);
}

}  // namespace
