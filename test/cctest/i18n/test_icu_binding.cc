// The "icu" binding: display width, versions, IDNA, transcoding and TextDecoder's converters.
#include <unicode/uchar.h>
#include <unicode/uvernum.h>

#include <string>

#include "buffer/binding_fixture.h"

namespace {

// Cases are pairs of JavaScript source and expected text: Eval runs the source against the loaded
// binding and the result is compared as a string, so a boolean reads "true" and an exception reads
// "throws ...". The helper functions defined in SetUp turn binary results into such strings, and a
// case that needs a converter across several calls keeps it in a variable of its own.
class IcuBindingTest : public BindingTest {
 protected:
  // The base fixture is set up first, because Load and Run work on what it prepares. The helpers
  // look up `icu` only when called, so it has to be loaded before a case runs. A failed transcode
  // or decode returns a number instead of a buffer; bytes and text show it as "status n" rather
  // than reading it as data. In run, bit 1 of the flags is added for the last chunk alone, which
  // makes that call the flush.
  void SetUp() override {
    BindingTest::SetUp();
    Load("icu", "icu");
    // bytes(view) lists a result's bytes; text(buffer) reads UTF-16LE units; run(label, flags,
    // ...chunks) decodes chunks (arrays of bytes) with one converter, flushing after the last.
    Run("function bytes(b) { return typeof b === 'number' ? 'status ' + b : Array.from(b).join(); }"
        "function text(b) {"
        "  if (typeof b === 'number') return 'status ' + b;"
        "  return String.fromCharCode(...new Uint16Array(b.buffer, b.byteOffset, b.length / 2));"
        "}"
        "function run(label, flags, ...chunks) {"
        "  const c = icu.getConverter(label, flags);"
        "  return chunks.map((bs, i) => text(icu.decode(c, new Uint8Array(bs),"
        "      flags | (i === chunks.length - 1 ? 1 : 0)))).join('|');"
        "}"
        "function codes(s) {"
        "  return [...s].map(c => c === '|' ? c : c.codePointAt(0).toString(16)).join(' ');"
        "}");
  }
};

TEST_F(IcuBindingTest, StringWidth) {
  // The second argument makes ambiguous characters wide, but only as a real `true`: U+00A1 stays 1
  // when given the number 1. The third argument stops joined emoji from counting as one: the
  // family is 2 columns as a sequence, and 2 + 0 + 2 = 4 when its parts are added up. A number is
  // taken as a code point, so 0x41 is one column, while other values are converted to a string
  // first. Controls, combining marks and a lone skin tone modifier take no column.
  const EvalCase cases[] = {
      {"icu.getStringWidth('a\\u0301')", "1"},
      {"icu.getStringWidth('\\u4e00')", "2"},
      {"icu.getStringWidth('\\t\\x1b')", "0"},
      {"icu.getStringWidth(0x1f469)", "2"},
      {"icu.getStringWidth('')", "0"},
      {"typeof icu.getStringWidth()", "undefined"},
      {"var family = '\\u{1f469}\\u200d\\u{1f467}';"
       "icu.getStringWidth(family) + ',' + icu.getStringWidth(family, false, true)",
       "2,4"},
      {"icu.getStringWidth('\\u00ad') + ',' + icu.getStringWidth('\\u00ad', true)", "1,2"},
      {"icu.getStringWidth('\\u00a1', 1) + ',' + icu.getStringWidth('\\u00a1', true)", "1,2"},
      {"icu.getStringWidth('\\u{1f1e6}') + ',' + icu.getStringWidth('\\u{1f3fb}')", "2,0"},
      {"icu.getStringWidth('\\ud83d') + ',' + icu.getStringWidth('ab\\u{1f600}')", "1,4"},
      {"icu.getStringWidth(0x41) + ',' + icu.getStringWidth(0x0c)", "1,0"},
      {"icu.getStringWidth({ toString() { return '\\u4e00\\u4e00'; } })", "4"},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.source), c.expected) << c.source;
}

TEST_F(IcuBindingTest, VersionsNamesAndIdna) {
  // The expected values are macros from the ICU headers this test is compiled with, so it also
  // fails when the binding runs on an ICU other than the one those headers describe.
  EXPECT_EQ(Eval("icu.getVersion('icu')"), U_ICU_VERSION);
  EXPECT_EQ(Eval("icu.getVersion('unicode')"), U_UNICODE_VERSION);
  // The cldr and tz versions come with the ICU data, so only their form is checked. An invalid
  // Punycode label throws unless the second argument is true; then the result comes back with
  // U+FFFD marking the error. A label over the 63-byte DNS limit is no error here: 64 letters and
  // ".com" give 68.
  const EvalCase cases[] = {
      {"icu.getVersion()", "icu,unicode,cldr,tz"},
      {"/^\\d+\\.\\d+$/.test(icu.getVersion('cldr'))", "true"},
      {"/^\\d{4}[a-z]$/.test(icu.getVersion('tz'))", "true"},
      {"typeof icu.getVersion('foo')", "undefined"},
      {"icu.icuErrName(1) + ',' + icu.icuErrName(0)", "U_ILLEGAL_ARGUMENT_ERROR,U_ZERO_ERROR"},
      {"icu.toUnicode('xn--mnchen-3ya.de')", "m\xC3\xBCnchen.de"},
      {"icu.toASCII('m\xC3\xBCnchen.de')", "xn--mnchen-3ya.de"},
      {"icu.toASCII('xn--a')", "throws Cannot convert name to ASCII"},
      {"icu.toASCII('xn--a', true)", "xn--a\xEF\xBF\xBD"},
      {"icu.toASCII('a'.repeat(64) + '.com').length", "68"},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.source), c.expected) << c.source;
}

TEST_F(IcuBindingTest, Transcode) {
  // A character the target lacks becomes '?' (63), but ill-formed UTF-8 input is an error status,
  // not a replacement. For ucs2 input an odd last byte is ignored: 61 00 62 gives just "a". An
  // unsupported encoding on either side gives status 1, U_ILLEGAL_ARGUMENT_ERROR. The long inputs
  // check the size and the last element, since a wrong length or a lost tail would show there:
  // 3000 bytes of 0xE9 become 6000 bytes ending in 169.
  const EvalCase cases[] = {
      {"bytes(icu.transcode(new Uint8Array([0xe2, 0x82, 0xac]), 'utf8', 'latin1'))", "63"},
      {"bytes(icu.transcode(new Uint8Array([0x61, 0xe2, 0x82, 0xac]), 'utf8', 'ucs2'))",
       "97,0,172,32"},
      {"bytes(icu.transcode(new Uint8Array([0x61, 0, 0x62]), 'ucs2', 'utf8'))", "97"},
      {"bytes(icu.transcode(new Uint8Array([0x61, 0, 0xac, 0x20]), 'utf16le', 'latin1'))", "97,63"},
      {"bytes(icu.transcode(new Uint8Array([0xe9]), 'latin1', 'utf8'))", "195,169"},
      {"bytes(icu.transcode(new Uint8Array([0xe9, 0x41]), 'binary', 'ucs2'))", "233,0,65,0"},
      {"bytes(icu.transcode(new Uint8Array([0x41]), 'ascii', 'utf16le'))", "65,0"},
      {"bytes(icu.transcode(new Uint8Array([0xe9]), 'latin1', 'ascii'))", "63"},
      {"bytes(icu.transcode(new Uint8Array([0x41]), 'base64', 'utf8'))", "status 1"},
      {"bytes(icu.transcode(new Uint8Array([0x41]), 'utf8', 'hex'))", "status 1"},
      {"icu.icuErrName(icu.transcode(new Uint8Array([0xff]), 'utf8', 'ucs2'))",
       "U_INVALID_CHAR_FOUND"},
      // Past the inline storage: the heap block becomes the Buffer.
      {"var big = new Uint8Array(3000).fill(0xe9);"
       "var u = icu.transcode(big, 'latin1', 'utf8'); u.length + ',' + u[0] + ',' + u[5999]",
       "6000,195,169"},
      {"var w = icu.transcode(new Uint8Array(3000).fill(0x41), 'utf8', 'ucs2');"
       "w.length + ',' + text(w).slice(-2)",
       "6000,AA"},
      {"var units = new Uint8Array(new Uint16Array(1500).fill(0x41).buffer);"
       "var e = icu.transcode(units, 'ucs2', 'utf8');"
       "e.length + ',' + e[1499]",
       "1500,65"},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.source), c.expected) << c.source;
}

TEST_F(IcuBindingTest, ConvertersKeepStateBetweenChunks) {
  // Flag 4 keeps the byte-order mark and flag 2 makes bad input an error. A flush ends the stream:
  // with one converter the first mark is dropped, the second, still in the same stream, comes out
  // as feff, and the third is dropped again because the second call flushed. A fatal error leaves
  // the converter usable for new input. The long case cuts 6000 bytes inside a character: 1499
  // characters, then 1501, and the separator make 3001.
  const EvalCase cases[] = {
      {"run('utf-8', 0, [0xef, 0xbb, 0xbf, 0x41])", "A"},
      {"codes(run('utf-8', 4, [0xef, 0xbb, 0xbf, 0x41]))", "feff 41"},
      {"var c = icu.getConverter('utf-8', 0);"
       "codes(text(icu.decode(c, new Uint8Array([0xef, 0xbb, 0xbf, 0x41]), 0)) + '|' +"
       "  text(icu.decode(c, new Uint8Array([0xef, 0xbb, 0xbf, 0x42]), 1)) + '|' +"
       "  text(icu.decode(c, new Uint8Array([0xef, 0xbb, 0xbf, 0x43]), 1)))",
       "41 | feff 42 | 43"},
      {"run('utf-16le', 0, [0xff, 0xfe, 0x41, 0])", "A"},
      {"run('utf-8', 0, [0xe2], [0x82, 0xac])", "|\xE2\x82\xAC"},
      {"codes(run('windows-1252', 0, [0x80, 0x41]))", "20ac 41"},
      {"typeof icu.getConverter('no-such-encoding', 0)", "undefined"},
      {"icu.hasConverter('utf-8') + ',' + icu.hasConverter('no-such-encoding')", "true,false"},
      {"var f = icu.getConverter('utf-8', 2);"
       "icu.icuErrName(icu.decode(f, new Uint8Array([0xff]), 1)) + ',' +"
       "  text(icu.decode(f, new Uint8Array([0x41]), 1))",
       "U_ILLEGAL_CHAR_FOUND,A"},
      {"codes(run('utf-8', 0, [0xff, 0x41]))", "fffd 41"},
      {"var long = []; for (let i = 0; i < 3000; i++) long.push(0xc3, 0xa9);"
       "var t = run('utf-8', 0, long.slice(0, 2999), long.slice(2999));"
       "t.length + ',' + /^[\\u00e9]+\\|[\\u00e9]+$/.test(t)",
       "3001,true"},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.source), c.expected) << c.source;
}

// Held bytes can give more text than the chunk that completes them, and a flush of nothing
// can still give a replacement character: neither may fail.
TEST_F(IcuBindingTest, OutputMakesRoomForHeldBytes) {
  // An output buffer sized from the new chunk alone would be too small: the single byte 80
  // completes U+1F600, which takes two UTF-16 units, and an empty flush after E2 still yields one
  // fffd. In the last case flag 2 is set, yet the cut character is no error, because a sequence is
  // judged incomplete only at the flush.
  const EvalCase cases[] = {
      {"codes(run('utf-8', 0, [0xf0, 0x9f, 0x98], [0x80]))", "| 1f600"},
      {"codes(run('utf-8', 0, [0xe2], []))", "| fffd"},
      {"codes(run('utf-16le', 0, [0x3d, 0xd8, 0x00], [0xde]))", "| 1f600"},
      {"codes(run('utf-16le', 0, [0x41], []))", "| fffd"},
      {"codes(run('utf-8', 2, [0xf0, 0x9f], [0x98, 0x80], []))", "| 1f600 |"},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.source), c.expected) << c.source;
}

// Only the stream's own byte-order mark is dropped, even when it arrives in pieces.
TEST_F(IcuBindingTest, ByteOrderMarkOfTheDecodersOwnEncodingOnly) {
  // The bytes of another encoding's mark are ordinary input: FF FE is two invalid bytes in UTF-8,
  // and EF BB BF 41 is the units BBEF and 41BF in UTF-16LE. An empty first chunk does not use up
  // the start of the stream, so a mark in the next one is still dropped.
  const EvalCase cases[] = {
      {"codes(run('utf-8', 0, [0xff, 0xfe, 0x41]))", "fffd fffd 41"},
      {"codes(run('utf-16le', 0, [0xef, 0xbb, 0xbf, 0x41]))", "bbef 41bf"},
      {"run('utf-8', 0, [0xef], [0xbb, 0xbf, 0x41])", "|A"},
      {"run('utf-8', 0, [], [0xef, 0xbb, 0xbf, 0x41])", "|A"},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.source), c.expected) << c.source;
}

}  // namespace
