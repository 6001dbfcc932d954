// Script values as native text and bytes.
#include "core/util.h"
#include "env_fixture.h"

namespace {

using ValueConversionTest = EnvironmentTest;

v8::Local<v8::String> Str(v8::Isolate* isolate, const std::string& text) {
  return v8::String::NewFromUtf8(isolate, text.c_str(), v8::NewStringType::kNormal,
                                 static_cast<int>(text.size()))
      .ToLocalChecked();
}

TEST_F(ValueConversionTest, Utf8ValueStaysInlineUpTo341Units) {
  zelk::Utf8Value short_value(isolate_, Str(isolate_, std::string(341, 'a')));
  EXPECT_FALSE(short_value.IsAllocated());
  EXPECT_EQ(short_value.length(), 341u);
  EXPECT_EQ(short_value.out()[341], '\0');

  zelk::Utf8Value long_value(isolate_, Str(isolate_, std::string(342, 'a')));
  EXPECT_TRUE(long_value.IsAllocated());
  EXPECT_EQ(long_value.ToString(), std::string(342, 'a'));
}

TEST_F(ValueConversionTest, Utf8ValueConvertsAndReplacesLoneSurrogates) {
  EXPECT_EQ(zelk::Utf8Value(isolate_, Run("'h\\u00e9\\u2713'")).ToString(),
            "h\xc3\xa9\xe2\x9c\x93");
  EXPECT_EQ(zelk::Utf8Value(isolate_, Run("'a\\ud800b'")).ToString(),
            "a\xef\xbf\xbd"
            "b");
  EXPECT_EQ(zelk::Utf8Value(isolate_, v8::Integer::New(isolate_, 42)).ToString(), "42");
  EXPECT_EQ(zelk::Utf8Value(isolate_, v8::Local<v8::Value>()).length(), 0u);

  // A value whose conversion throws leaves an empty text and the exception pending.
  v8::TryCatch try_catch(isolate_);
  zelk::Utf8Value thrown(isolate_, Run("({ toString() { throw new Error('no'); } })"));
  EXPECT_EQ(thrown.length(), 0u);
  EXPECT_STREQ(*thrown, "");
  EXPECT_TRUE(try_catch.HasCaught());
}

TEST_F(ValueConversionTest, TwoByteValueKeepsLoneSurrogates) {
  zelk::TwoByteValue value(isolate_, Run("'a\\ud800b'"));
  ASSERT_EQ(value.length(), 3u);
  EXPECT_EQ(value[0], 'a');
  EXPECT_EQ(value[1], 0xd800);
  EXPECT_EQ(value[2], 'b');
  EXPECT_EQ(value.out()[3], 0);
}

TEST_F(ValueConversionTest, BufferValue) {
  zelk::BufferValue bytes(isolate_, Run("new Uint8Array([104, 0, 105])"));
  ASSERT_EQ(bytes.length(), 3u);
  EXPECT_EQ(std::string(*bytes, 3), std::string("h\0i", 3));
  EXPECT_EQ(zelk::BufferValue(isolate_, Run("'text'")).ToString(), "text");
  EXPECT_STREQ(*zelk::BufferValue(isolate_, Run("''")), "");
  EXPECT_EQ(*zelk::BufferValue(isolate_, Run("42")), nullptr);
  EXPECT_EQ(*zelk::BufferValue(isolate_, Run("({})")), nullptr);
  EXPECT_EQ(*zelk::BufferValue(isolate_, Run("undefined")), nullptr);
}

}  // namespace
