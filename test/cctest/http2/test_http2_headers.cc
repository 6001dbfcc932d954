// Outgoing HTTP/2 header lists: the packed "name NUL value NUL ..." string of a submission as
// one nghttp2 name/value array, inline up to its stack size, and the lists that disagree with
// their announced pair count.
#include <string>

#include "core/engine_environment.h"
#include "http2/http2.h"
#include "net/streams_fixture.h"

namespace {

const ::testing::Environment* const engine_environment =
    ::testing::AddGlobalTestEnvironment(new EngineEnvironment());

using zelk::http2::Headers;

class Http2HeadersTest : public BindingTest {
 protected:
  // The script's header array: [text, count].
  v8::Local<v8::Array> List(const std::string& text, uint32_t count) {
    v8::Local<v8::Array> list = v8::Array::New(isolate_);
    v8::Local<v8::String> string =
        v8::String::NewFromOneByte(isolate_, reinterpret_cast<const uint8_t*>(text.data()),
                                   v8::NewStringType::kNormal, static_cast<int>(text.size()))
            .ToLocalChecked();
    list->Set(context(), 0, string).Check();
    list->Set(context(), 1, v8::Integer::NewFromUnsigned(isolate_, count)).Check();
    return list;
  }

  static std::string Pair(const Headers& headers, size_t i) {
    const nghttp2_nv& nv = (*headers)[i];
    return std::string(reinterpret_cast<const char*>(nv.name), nv.namelen) + "=" +
           std::string(reinterpret_cast<const char*>(nv.value), nv.valuelen);
  }
};

TEST_F(Http2HeadersTest, PairsPointIntoOneCopyOfTheText) {
  Headers headers(isolate_, context(),
                  List(std::string(":status\0"
                                   "200\0"
                                   "x-a\0\0",
                                   17),
                       2));
  ASSERT_EQ(headers.length(), 2u);
  EXPECT_EQ(Pair(headers, 0), ":status=200");
  EXPECT_EQ(Pair(headers, 1), "x-a=");
  EXPECT_EQ((*headers)[1].flags, NGHTTP2_NV_FLAG_NONE);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(*headers) % alignof(nghttp2_nv), 0u);
}

TEST_F(Http2HeadersTest, NoPairsGiveAnEmptyList) {
  Headers headers(isolate_, context(), List("", 0));
  EXPECT_EQ(headers.length(), 0u);
}

TEST_F(Http2HeadersTest, StaysOnTheStackUpToItsSizeWithTheSameEntries) {
  // One pair: its entry and the text, 7 bytes of room for alignment, fill the stack exactly.
  const size_t text_size = Headers::kStackSize - 7 - sizeof(nghttp2_nv);
  for (size_t extra : {0, 1}) {
    const std::string value(text_size + extra - 3, 'v');
    const std::string text = std::string("x\0", 2) + value + std::string("\0", 1);
    Headers headers(isolate_, context(), List(text, 1));
    EXPECT_EQ(headers.on_stack(), extra == 0);
    ASSERT_EQ(headers.length(), 1u);
    EXPECT_EQ(Pair(headers, 0), "x=" + value);
  }
}

TEST_F(Http2HeadersTest, MorePairsThanAnnouncedBecomeOnePairNghttp2Refuses) {
  // A NUL inside a value splits it into one pair too many.
  Headers headers(isolate_, context(), List(std::string("x\0a\0b\0c\0", 8), 1));
  ASSERT_EQ(headers.length(), 1u);
  EXPECT_EQ(Pair(headers, 0), std::string("\0=\0", 3));
  EXPECT_EQ(nghttp2_check_header_name((*headers)[0].name, (*headers)[0].namelen), 0);
}

TEST_F(Http2HeadersTest, FewerPairsThanAnnouncedPassOnlyThosePresent) {
  Headers headers(isolate_, context(), List(std::string("x\0a\0", 4), 3));
  ASSERT_EQ(headers.length(), 1u);
  EXPECT_EQ(Pair(headers, 0), "x=a");
}

}  // namespace
