// The "buffer" binding and the native Buffer interface, driven from script.
#include <cstring>
#include <string>

#include "binding_fixture.h"
#include "buffer/buffer.h"

using v8::Local;
using v8::Value;

namespace {

// Runs script against the "buffer" binding and compares each result, as text, with an expected
// string, then calls the C++ Buffer functions directly. SetUp leaves three globals that the
// scripts share: B, which turns text into a byte array, proto, the prototype given to
// setupBufferJS, and holder, which receives zeroFill. The last tests hand caller-owned memory to a
// Buffer and count the release callbacks, once after garbage collection and once at Environment
// teardown.
class BufferBindingTest : public BindingTest {
 protected:
  void SetUp() override {
    BindingTest::SetUp();
    Load("buffer", "binding");
    // B looks proto up when it is called, not when it is defined, so proto may be assigned after
    // it. Each character becomes one byte, its code modulo 256, so B suits only text up to U+00FF.
    Run("function B(text) { const u = new Uint8Array([...text].map(c => c.charCodeAt(0)));"
        "  Object.setPrototypeOf(u, proto); return u; }"
        "var proto = Object.create(Uint8Array.prototype); var holder = {};"
        "binding.setupBufferJS(proto, holder);");
  }
};

TEST_F(BufferBindingTest, CopyCompareAndFill) {
  // The overlapping copy moves 'abcd' two places up within 'abcdef' and must give 'ababcd'; a
  // plain forward byte loop would reread bytes it had just written and give 'ababab'. For fill, -1
  // means the pattern came out empty (as 'zz' does in hex) and -2 that the range runs backwards. A
  // number is cut to its low byte, so 257 fills with 1, and a two-byte pattern may be cut short at
  // the end of a five-byte range.
  const EvalCase cases[] = {
      {"binding.copy(B('abcde'), B('xy'), 2)", "0"},
      {"binding.copy(B('abcde'), B('xy'), 0, 10, 20)", "throws ERR_INDEX_OUT_OF_RANGE"},
      {"binding.copy(B('abcde'), B('xy'), 0, 10)", "0"},
      {"binding.copy(B('abc'), B('xy'), -1)", "throws ERR_INDEX_OUT_OF_RANGE"},
      {"var u = B('abcdef'); binding.copy(u.subarray(0, 4), u.subarray(2), 0);"
       "String.fromCharCode(...u)",
       "ababcd"},
      {"binding.compare(B('ab'), B('abc'))", "-1"},
      {"binding.compare(B('b'), B('abc'))", "1"},
      {"binding.compare(B(''), B(''))", "0"},
      {"var f = B('xxxxx'); binding.fill(f, 'ab', 0, 5); String.fromCharCode(...f)", "ababa"},
      {"binding.fill(B('xxxxx'), 'zz', 0, 5, 'hex')", "-1"},
      {"binding.fill(B('xxxxx'), B(''), 0, 5)", "-1"},
      {"binding.fill(B('xxxxx'), 'a', 3, 2)", "-2"},
      {"var g = B('xxx'); binding.fill(g, 257, 0, 3); g.join()", "1,1,1"},
      {"var h = B('xxxxxxx'); binding.fill(h, '\\u0101', 1, 6, 'ucs2'); h.join()",
       "120,1,1,1,1,1,120"},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.source), c.expected) << c.source;
}

TEST_F(BufferBindingTest, Searches) {
  // Results are byte offsets from the start of the view, also for ucs2, where 'bc' is found at
  // byte 2, not unit 1. The subarray(1) case puts the two-byte units at another alignment. An
  // empty needle gives the start clamped to 0..length, so 100 becomes 5. A start before the
  // beginning finds nothing backward but searches from 0 forward, and -1 counts from the end.
  // Numbers are compared by low byte: 256 matches a 0.
  const EvalCase cases[] = {
      {"binding.indexOfString(B('abcde'), '', 100, 'utf8', true)", "5"},
      {"binding.indexOfString(B('abcde'), '', -100, 'utf8', true)", "0"},
      {"binding.indexOfString(B('aXa'), 'a', -100, 'utf8', false)", "-1"},
      {"binding.indexOfString(B('aXa'), 'a', -100, 'utf8', true)", "0"},
      {"binding.indexOfString(B('aXaXa'), 'a', 3, 'utf8', false)", "2"},
      {"binding.indexOfString(B('abcabc'), 'ca', 0, 'latin1', true)", "2"},
      {"binding.indexOfString(B('a\\0b\\0c\\0'), 'bc', 0, 'ucs2', true)", "2"},
      {"binding.indexOfString(B('xa\\0b\\0').subarray(1), 'b', 0, 'ucs2', true)", "2"},
      {"binding.indexOfBuffer(B('abcde'), B('z\\0'), 0, 'ucs2', true)", "-1"},
      {"binding.indexOfBuffer(B('abcde'), B('cd'), 0, 'utf8', true)", "2"},
      {"binding.indexOfNumber(new Uint8Array(1), 256, 0, true)", "0"},
      {"binding.indexOfNumber(B('abcb'), 98, -1, false)", "3"},
      {"binding.indexOfNumber(B('abcb'), 98, 2, false)", "1"},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.source), c.expected) << c.source;
}

TEST_F(BufferBindingTest, SliceAndWriteMethods) {
  // A slice may run backwards and be empty, but an end past the view throws. Writes return the
  // bytes stored and keep characters whole: two 2-byte characters into 3 bytes store one, and the
  // third byte stays 120. Hex stops at the first bad pair, so 'abz1' stores only 0xab, which is
  // 171. A lone surrogate counts as the three bytes of U+FFFD, hence 2 + 3 = 5.
  const EvalCase cases[] = {
      {"B('abcde').utf8Slice(0, 10)", "throws ERR_INDEX_OUT_OF_RANGE"},
      {"B('abcde').utf8Slice(4, 2)", ""},
      {"B('abcde').hexSlice(1, 3)", "6263"},
      {"B('hi').base64Slice()", "aGk="},
      {"var w = B('xxxx'); [w.hexWrite('abz1', 0), w[0]].join()", "1,171"},
      {"B('xx').utf8Write('a', 3)", "throws ERR_BUFFER_OUT_OF_BOUNDS"},
      {"B('xx').utf8Write(1, 0)", "throws ERR_INVALID_ARG_TYPE"},
      {"proto.utf8Slice.call({}, 0, 1)", "throws ERR_INVALID_ARG_TYPE"},
      {"var v = B('xxx'); [v.utf8Write('\\u00e9\\u00e9', 0), v.join()].join(';')", "2;195,169,120"},
      {"binding.encodeUtf8String('\\ud800').join()", "239,191,189"},
      {"Object.getPrototypeOf(binding.encodeUtf8String('a')) === Uint8Array.prototype", "true"},
      {"var c = binding.createFromString('aGk', 'base64'); [c.length, c.latin1Slice(),"
       " Object.getPrototypeOf(c) === proto].join()",
       "2,hi,true"},
      {"binding.createFromString('zz', 'hex').length", "0"},
      {"binding.byteLengthUtf8('\\u00e9\\ud800')", "5"},
      {"var s = B('abcd'); binding.swap16(s); String.fromCharCode(...s)", "badc"},
      {"[binding.kMaxLength, binding.kStringMaxLength].join()", "2147483647,1073741799"},
      {"holder.zeroFill instanceof Uint32Array && holder.zeroFill.length", "1"},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.source), c.expected) << c.source;
}

TEST_F(BufferBindingTest, NativeInterface) {
  Local<v8::ArrayBuffer> ab = v8::ArrayBuffer::New(isolate_, 16);
  // HasInstance accepts views of other kinds than Uint8Array, but not a bare ArrayBuffer.
  EXPECT_TRUE(zelk::Buffer::HasInstance(v8::Float64Array::New(ab, 0, 2).As<Value>()));
  EXPECT_TRUE(zelk::Buffer::HasInstance(v8::DataView::New(ab, 0, 16).As<Value>()));
  EXPECT_FALSE(zelk::Buffer::HasInstance(ab.As<Value>()));
  Local<v8::Uint8Array> view = v8::Uint8Array::New(ab, 3, 4);
  // Data must include the view's own offset, here 3, and not return the start of the backing
  // store.
  EXPECT_EQ(zelk::Buffer::Data(view.As<Value>()), static_cast<char*>(ab->GetContents().Data()) + 3);
  EXPECT_EQ(zelk::Buffer::Length(view.As<Value>()), 4u);

  EXPECT_EQ(zelk::Buffer::Length(zelk::Buffer::New(env_, 0).ToLocalChecked()), 0u);
  // 0x80000000 is one more than kMaxLength; the result is an empty handle that the caller has to
  // check.
  EXPECT_TRUE(zelk::Buffer::New(env_, size_t{0x80000000}).IsEmpty());
  EXPECT_EQ(zelk::Buffer::Length(zelk::Buffer::Copy(env_, nullptr, 0).ToLocalChecked()), 0u);
  Local<v8::Object> copy = zelk::Buffer::Copy(env_, "abc", 3).ToLocalChecked();
  EXPECT_EQ(std::string(zelk::Buffer::Data(copy), 3), "abc");
  // Buffers made natively get the prototype that script passed to setupBufferJS, so both kinds
  // share their methods.
  Local<Value> proto = context()->Global()->Get(context(), Str("proto")).ToLocalChecked();
  EXPECT_TRUE(copy->GetPrototype()->StrictEquals(proto));
}

// Serves as the hint of the release callback. It counts calls, so that a second release shows as
// 2, and keeps the pointer handed back. It must outlive the Buffer it is registered with.
struct Released {
  int calls = 0;
  char* data = nullptr;

  static void Record(char* data, void* hint) {
    Released* r = static_cast<Released*>(hint);
    r->calls++;
    r->data = data;
  }
};

TEST_F(BufferBindingTest, CallerMemoryIsReleasedOnceAfterCollection) {
  static char storage[8] = "abcdefg";
  Released released;
  {
    // The inner scope drops the only handle to the Buffer; while it was open, no collection could
    // free the object.
    v8::HandleScope scope(isolate_);
    Local<v8::Object> buf =
        zelk::Buffer::New(env_, storage, 7, Released::Record, &released).ToLocalChecked();
    EXPECT_EQ(zelk::Buffer::Data(buf), storage);
  }
  isolate_->LowMemoryNotification();
  isolate_->LowMemoryNotification();
  // Read after both collections, so a release in either one counts and a repeated one would be
  // noticed.
  EXPECT_EQ(released.calls, 1);
  EXPECT_EQ(released.data, storage);
}

// The engine runs no weak callbacks when the isolate goes, so memory of a buffer still
// reachable at the end comes back at Environment teardown, its buffer detached first.
TEST_F(BufferBindingTest, CallerMemoryOfALiveBufferIsReleasedAtTeardown) {
  // Both are static because the Buffer and its callback hold their addresses.
  static char storage[8] = "abcdefg";
  static Released released;
  v8::HandleScope scope(isolate_);
  Local<v8::Object> buf =
      zelk::Buffer::New(env_, storage, 7, Released::Record, &released).ToLocalChecked();
  // The global property keeps the Buffer reachable, so the release checked below can come only
  // from RunCleanup.
  context()->Global()->Set(context(), Str("kept"), buf).FromJust();
  env_->RunCleanup();
  EXPECT_EQ(released.calls, 1);
  EXPECT_EQ(released.data, storage);
  // A length of 0 shows that the buffer was detached, so script still holding it can't reach
  // memory its owner has taken back.
  EXPECT_EQ(buf.As<v8::Uint8Array>()->Buffer()->ByteLength(), 0u);
  delete env_;
  // Cleared so that the fixture is not left with a pointer to the deleted Environment.
  env_ = nullptr;
  // A collection after teardown must not release the same memory again.
  isolate_->LowMemoryNotification();
  EXPECT_EQ(released.calls, 1);
}

}  // namespace
