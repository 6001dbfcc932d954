// Shared arrays: native writes seen by script and back, views into a root, copies and moves.
#include "core/aliased_buffer.h"
#include "env_fixture.h"

namespace {

using AliasedBufferTest = EnvironmentTest;

TEST_F(AliasedBufferTest, OwningArrayIsZeroFilledAndShared) {
  zelk::AliasedBuffer<uint32_t, v8::Uint32Array> buffer(isolate_, 4);
  for (size_t i = 0; i < 4; i++) EXPECT_EQ(buffer[i], 0u);

  buffer[1] = 7;
  // The element ends as 0 + 5 - 2 = 3, so each compound operator has to read the stored value and
  // write the result back.
  buffer[2] += 5;
  buffer[2] -= 2;
  v8::Local<v8::Uint32Array> array = buffer.GetJSArray();
  EXPECT_EQ(array->Length(), 4u);
  EXPECT_EQ(array->Get(context(), 1).ToLocalChecked()->Uint32Value(context()).FromJust(), 7u);
  EXPECT_EQ(array->Get(context(), 2).ToLocalChecked()->Uint32Value(context()).FromJust(), 3u);

  // A write from script is seen natively.
  ASSERT_TRUE(context()
                  ->Global()
                  ->Set(context(),
                        v8::String::NewFromUtf8(isolate_, "shared", v8::NewStringType::kNormal)
                            .ToLocalChecked(),
                        array)
                  .FromJust());
  Run("shared[3] = 42");
  EXPECT_EQ(buffer[3], 42u);
}

TEST_F(AliasedBufferTest, ViewsShareTheRootsMemory) {
  // The 72 bytes hold six doubles in bytes 0 to 47 and six 32-bit words in bytes 48 to 71. The two
  // views fill the root without overlapping, and 48 is a multiple of both element sizes.
  zelk::AliasedBuffer<uint8_t, v8::Uint8Array> root(isolate_, 72);
  zelk::AliasedBuffer<double, v8::Float64Array> doubles(isolate_, 0, 6, root);
  zelk::AliasedBuffer<uint32_t, v8::Uint32Array> words(isolate_, 48, 6, root);
  doubles[0] = 1.5;
  words[0] = 0x01020304;
  EXPECT_EQ(root[48], 0x04);  // little-endian
  double read;
  // Copying the bytes out reads the double without accessing the uint8_t array through a pointer
  // of another type.
  memcpy(&read, root.GetNativeBuffer(), sizeof(read));
  EXPECT_EQ(read, 1.5);
  EXPECT_EQ(words.GetJSArray()->ByteOffset(), 48u);
  // Comparing the handles checks identity: both arrays must be backed by the same ArrayBuffer
  // object, not by equal ones.
  EXPECT_TRUE(words.GetJSArray()->Buffer() == root.GetArrayBuffer());
}

TEST_F(AliasedBufferTest, MisplacedViewsAreAssertions) {
  zelk::AliasedBuffer<uint8_t, v8::Uint8Array> root(isolate_, 16);
  // Only the alignment is wrong here: 2 & 3 is 2, while the 8 bytes asked for would fit in the 14
  // left. The extra parentheses keep the commas of the template arguments from splitting the
  // macro's arguments.
  EXPECT_DEATH((zelk::AliasedBuffer<uint32_t, v8::Uint32Array>(isolate_, 2, 2, root)),
               "Assertion `\\(byte_offset & \\(sizeof\\(NativeT\\) - 1\\)\\) == \\(0\\)'");
  // Offset 8 is aligned for a double, but two doubles need 16 bytes and only 16 - 8 = 8 are left.
  EXPECT_DEATH((zelk::AliasedBuffer<double, v8::Float64Array>(isolate_, 8, 2, root)),
               "Assertion `\\(sizeof\\(NativeT\\) \\* count\\) <= \\(ab->ByteLength\\(\\) - "
               "byte_offset\\)'");
  EXPECT_DEATH((zelk::AliasedBuffer<double, v8::Float64Array>(isolate_, 0)),
               "Assertion `\\(count\\) > \\(0\\)'");
}

TEST_F(AliasedBufferTest, CopiesAndMoves) {
  zelk::AliasedBuffer<double, v8::Float64Array> original(isolate_, 3);
  original[0] = 1;
  {
    // A copy is a second view; destroying it frees nothing.
    zelk::AliasedBuffer<double, v8::Float64Array> copy(original);
    // Written through the copy and read back through the original once the copy is gone, which
    // shows that the memory is shared and outlives the copy.
    copy[1] = 2;
    EXPECT_EQ(copy.GetNativeBuffer(), original.GetNativeBuffer());
  }
  EXPECT_EQ(original[1], 2);

  // The target already owns an array of one element, so the move has to replace it: the length
  // goes from 1 to 3.
  zelk::AliasedBuffer<double, v8::Float64Array> target(isolate_, 1);
  // Taken before the move, because afterwards the original returns a null pointer.
  const double* memory = original.GetNativeBuffer();
  target = std::move(original);
  EXPECT_EQ(target.GetNativeBuffer(), memory);
  EXPECT_EQ(target.Length(), 3u);
  EXPECT_EQ(target[0], 1);
  // The moved-from instance lets go of the memory; only `target` frees it (ASan checks).
  EXPECT_EQ(original.GetNativeBuffer(), nullptr);
}

}  // namespace
