// StringDecoder: characters and base64 groups are never split between results; encodings,
// argument checks and the legacy accessors.
'use strict';
const { Buffer } = require('buffer');
const { StringDecoder } = require('string_decoder');
const { check, checkThrows } = require('../common/check');

const bytes = (...b) => Buffer.from(b);

// Each case: encoding, chunks written one by one, then end(); the outputs joined by "|".
const cases = [
  ['utf8 character split 1+2', 'utf8', [bytes(0xe2), bytes(0x82, 0xac)], '|€|'],
  ['utf8 broken by an ASCII byte', 'utf8', [bytes(0xe2), bytes(0x41)], '|\ufffdA|'],
  ['utf8 incomplete at the end', 'utf8', [bytes(0xe2, 0x82)], '|\ufffd'],
  ['utf8 lone continuation byte', 'utf8', [bytes(0x82)], '\ufffd|'],
  ['utf8 four bytes split 3+1', 'utf8', [bytes(0xf0, 0x9f, 0x98), bytes(0x80)], '|😀|'],
  ['utf16le surrogate pair split', 'utf16le', [bytes(0x3d, 0xd8), bytes(0x00, 0xde)], '|😀|'],
  ['utf16le lone lead surrogate at the end', 'utf16le', [bytes(0x3d, 0xd8)], '|\ud83d'],
  ['utf16le odd byte', 'ucs2', [bytes(0x41), bytes(0x00, 0x42, 0x00)], '|AB|'],
  ['utf16le odd byte at the end', 'utf-16le', [bytes(0x41)], '|'],
  ['base64 keeps the incomplete group', 'base64', [bytes(1, 2, 3, 4)], 'AQID|BA=='],
  ['hex holds nothing', 'hex', [bytes(0xab), bytes(0xcd)], 'ab|cd|'],
  ['latin1 holds nothing', 'binary', [bytes(0xe9)], 'é|'],
];
for (const [name, enc, chunks, expect] of cases) {
  const d = new StringDecoder(enc);
  const out = chunks.map((c) => d.write(c));
  out.push(d.end());
  check(out.join('|'), expect, name);
}

{
  const d = new StringDecoder('utf8');
  check(d.write(bytes(0xe2)), '', 'held');
  check(d.lastNeed, 2, 'lastNeed');
  check(d.lastTotal, 3, 'lastTotal');
  check(d.lastChar[0], 0xe2, 'lastChar');
  check(d.end(bytes(0x82, 0xac)), '€', 'end with a final chunk');
  check(d.write(bytes(0x61)), 'a', 'reusable after end');
  check(d.write('abc'), 'abc', 'strings pass through');
  check(d.text(bytes(0x78, 0x79, 0x7a), 1), 'yz', 'text from an offset');
}

check(new StringDecoder().encoding, 'utf8', 'default');
check(new StringDecoder('UCS-2').encoding, 'utf16le', 'normalised');
check(new StringDecoder('binary').encoding, 'latin1', 'binary is latin1');
checkThrows(() => new StringDecoder('nope'), 'ERR_UNKNOWN_ENCODING', 'unknown encoding');
checkThrows(() => new StringDecoder('utf8').write(42), 'ERR_INVALID_ARG_TYPE', 'not a view');
check(new StringDecoder('utf8').write(new Uint16Array([0x6968])), 'hi', 'any view');
