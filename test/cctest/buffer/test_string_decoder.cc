// The "string_decoder" binding over its 7-byte state: characters split across chunks come
// out whole, broken ones as one U+FFFD, and a flush gives what is held.
#include "binding_fixture.h"

namespace {

// Feeds byte chunks to the "string_decoder" binding and checks the text that comes out of each
// one, together with what stays behind. All memory between calls is a small byte array owned by
// script: the chunks helper writes the encoding's index into it, passes the same array to every
// decode and flush, and finally reads the held and missing counts from it.
class StringDecoderTest : public BindingTest {
 protected:
  void SetUp() override {
    BindingTest::SetUp();
    Load("string_decoder", "sd");
    // chunks(encoding, ...chunks): each chunk's result (null chunk: a flush) as code points,
    // then the held and missing counts.
    Run("function codes(s) { return [...s].map(c => c.codePointAt(0).toString(16)).join(' '); }"
        "function chunks(enc, ...list) {"
        "  const state = new Uint8Array(sd.kSize);"
        "  state[sd.kEncodingField] = sd.encodings.indexOf(enc);"
        "  const out = list.map(c => codes(c === null ? sd.flush(state)"
        "                                               : sd.decode(state, new Uint8Array(c))));"
        "  return out.join('|') + ' held ' + state[sd.kBufferedBytes] + '/' +"
        "      state[sd.kMissingBytes];"
        "}");
  }
};

TEST_F(StringDecoderTest, HoldsCharactersSplitAcrossChunks) {
  // "held 1/2" means one byte kept and two still missing, as after 0xe2, which starts a three-byte
  // character. In UTF-16 a high surrogate waits for its partner, and a flush gives it out alone
  // but drops half a unit. Base64 works in threes: of 1, 2, 3, 4 the first three become "AQID",
  // and the flush turns the last into "BA==". Hex, latin1 and ascii hold nothing.
  const EvalCase cases[] = {
      {"chunks('utf8', [0xe2])", " held 1/2"},
      {"chunks('utf8', [0xe2], [0x82, 0xac])", "|20ac held 0/0"},
      {"chunks('utf8', [0xe2, 0x82], [0xac, 0x41, 0xf0, 0x9f])", "|20ac 41 held 2/2"},
      {"chunks('utf8', [0xe2], [0x41])", "|fffd 41 held 0/0"},
      {"chunks('utf8', [0xf0], [0x9f, 0x41])", "|fffd 41 held 0/0"},
      {"chunks('utf8', [0xe2, 0x82], null)", "|fffd held 0/0"},
      {"chunks('utf8', [0x82])", "fffd held 0/0"},
      {"chunks('utf8', [0x41, 0x80, 0x80, 0x80, 0x80])", "41 fffd fffd fffd fffd held 0/0"},
      {"chunks('utf8', [0x41, 0xc3, 0xa9])", "41 e9 held 0/0"},
      {"chunks('utf8', [0xff])", "fffd held 0/0"},
      {"chunks('utf8', [0xf0, 0x9f, 0x98], [], [0x80])", "||1f600 held 0/0"},
      {"chunks('utf16le', [0x3d, 0xd8], [0x00, 0xde])", "|1f600 held 0/0"},
      {"chunks('utf16le', [0x3d, 0xd8], null)", "|d83d held 0/0"},
      {"chunks('utf16le', [0x41], [0x00, 0x42, 0x00])", "|41 42 held 0/0"},
      {"chunks('utf16le', [0x41], null)", "| held 0/0"},
      {"chunks('utf16le', [0x3d, 0xd8], [0x00], null)", "||d83d held 0/0"},
      {"chunks('base64', [1, 2, 3, 4], null)", "41 51 49 44|42 41 3d 3d held 0/0"},
      {"chunks('base64', [1], [2, 3])", "|41 51 49 44 held 0/0"},
      {"chunks('base64', [1, 2])", " held 2/1"},
      {"chunks('hex', [0xab], null)", "61 62| held 0/0"},
      {"chunks('latin1', [0xe9, 0xe2], null)", "e9 e2| held 0/0"},
      {"chunks('ascii', [0xe9])", "69 held 0/0"},
      {"var s = new Uint8Array(7); s[6] = 1;"
       "codes(sd.decode(s, new DataView(new Uint8Array([0xc3, 0xa9]).buffer)))",
       "e9"},
      {"sd.encodings.join() + ',' + sd.kSize + ',' + sd.kNumFields",
       "ascii,utf8,base64,utf16le,latin1,hex,buffer,7,7"},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.source), c.expected) << c.source;
}

TEST_F(StringDecoderTest, StateOutsideTheEncodingsIsAnAssertion) {
  ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
  // Index 6 is "buffer" in the encodings list, yet decode accepts no such state and aborts.
  // EXPECT_DEATH runs the statement in a child process and matches its error output.
  EXPECT_DEATH(Run("var s = new Uint8Array(7); s[6] = 6; sd.decode(s, new Uint8Array(1))"),
               "Encoding\\(\\) == ASCII");
}

}  // namespace
