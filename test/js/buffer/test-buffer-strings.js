// Buffers and text: every encoding both ways, the toString range rules, write's argument forms
// and bounds, and the encoding names each accepts.
'use strict';
const assert = require('assert');
const { Buffer } = require('buffer');

const bytes = (b) => Array.from(b);
const hex = (b) => Buffer.from(b).toString('hex');

// ---- long text, made outside the pool: plain ASCII, other text and lone surrogates ----
{
  const half = Buffer.poolSize >>> 1;
  for (const [unit, enc, bytesPerUnit] of [['a', undefined, 1], ['\u00e9', 'UTF-8', 2],
                                            ['\u20ac', 'utf8', 3], ['\ud800', 'utf8', 3]]) {
    const text = unit.repeat(half);
    const b = Buffer.from(text, enc);
    assert.strictEqual(b.length, half * bytesPerUnit, `${escape(unit)} x ${half}`);
    assert.strictEqual(b.toString(), unit === '\ud800' ? '\ufffd'.repeat(half) : text);
  }
  assert.throws(() => Buffer.from('a'.repeat(half), 'nope'), { code: 'ERR_UNKNOWN_ENCODING' });
  // Two-byte text of each mix of forms, pairs and lone surrogates among them, cut at each place
  // of a repeat: its bytes exactly, in an ArrayBuffer of its own size.
  const utf8 = (text) => {
    const out = [];
    for (const c of text) {
      let p = c.codePointAt(0);
      if (p >= 0xd800 && p <= 0xdfff) p = 0xfffd;
      if (p < 0x80) out.push(p);
      else if (p < 0x800) out.push(0xc0 | (p >> 6), 0x80 | (p & 63));
      else if (p < 0x10000) out.push(0xe0 | (p >> 12), 0x80 | ((p >> 6) & 63), 0x80 | (p & 63));
      else out.push(0xf0 | (p >> 18), 0x80 | ((p >> 12) & 63), 0x80 | ((p >> 6) & 63), 0x80 | (p & 63));
    }
    return Buffer.from(out);
  };
  for (const piece of ['caf\u00e9 \u20ac ', '\u65e5\u672c', '\u{1f600}a', 'a\ud800', '\udc00\u00e9',
                       'x'.repeat(15) + '\u0100', '\uffff\u0800\u07ff\u0080']) {
    for (const cut of [0, 1, 2, 3]) {
      const text = piece.repeat(Math.ceil(half / piece.length) + 1).slice(cut);
      const b = Buffer.from(text);
      assert.ok(b.equals(utf8(text)), `${escape(piece)} from ${cut}`);
      assert.strictEqual(b.length, Buffer.byteLength(text), `${escape(piece)} from ${cut}`);
      assert.strictEqual(b.buffer.byteLength, b.length, `${escape(piece)} from ${cut}`);
    }
  }
  // One-byte text that is ASCII but for one character, at the start, at block ends and at the
  // end: two bytes for it.
  const long = 3 * half;
  for (const at of [0, 63, 64, half - 1, half, half + 64, long - 1]) {
    const text = 'a'.repeat(at) + '\u00e9' + 'a'.repeat(long - at - 1);
    const b = Buffer.from(text);
    assert.strictEqual(b.length, long + 1, `at ${at}`);
    assert.strictEqual(b.toString(), text, `at ${at}`);
  }
}

// ---- strings to bytes and back ----
{
  // [text, encoding, bytes as hex, text read back]
  const cases = [
    ['héllo €', 'utf8', '68c3a96c6c6f20e282ac', 'héllo €'],
    ['😀', 'utf-8', 'f09f9880', '😀'],
    ['\ud800x', 'utf8', 'efbfbd78', '\ufffdx'],
    ['AB€', 'ucs2', '41004200ac20', 'AB€'],
    ['A\ud800', 'utf16le', '410000d8', 'A\ud800'],
    ['é€', 'latin1', 'e9ac', 'é¬'],
    ['é€', 'binary', 'e9ac', 'é¬'],
    ['é\u0080A', 'ascii', 'e98041', 'i\u0000A'],
    ['aGk=', 'base64', '6869', 'aGk='],
    ['aGk', 'base64', '6869', 'aGk='],
    ['aG k=', 'base64', '6869', 'aGk='],
    ['a-_b', 'base64', '6befdb', 'a+/b'],
    ['aG=k', 'base64', '68', 'aA=='],
    ['aGkx1', 'base64', '686931', 'aGkx'],
    ['abc', 'hex', 'ab', 'ab'],
    ['12zz34', 'hex', '12', '12'],
    ['zz12', 'hex', '', ''],
    ['ABcd', 'HEX', 'abcd', 'abcd'],
  ];
  for (const [text, enc, expectHex, back] of cases) {
    const b = Buffer.from(text, enc);
    assert.strictEqual(b.toString('hex'), expectHex, `${text} as ${enc}`);
    if (back !== null) assert.strictEqual(b.toString(enc), back, `${text} back from ${enc}`);
  }
  assert.strictEqual(Buffer.from([0x41, 0x00, 0x42]).toString('ucs2'), 'A', 'odd byte dropped');
  assert.strictEqual(Buffer.from([0xe2, 0x82]).toString(), '\ufffd');
  assert.strictEqual(Buffer.from([0xc0, 0x80, 0x41]).toString(), '\ufffd\ufffdA');
  assert.strictEqual(Buffer.from([0xed, 0xa0, 0x80]).toString(), '\ufffd\ufffd\ufffd');
  assert.strictEqual(Buffer.from([1, 2, 3, 4]).toString('base64'), 'AQIDBA==');
  assert.strictEqual(Buffer.from([1, 2, 3, 4, 5]).toString('base64'), 'AQIDBAU=');
}

// ---- hex text long enough for the many-digit steps, a non-digit at every place ----
{
  const digits = '0123456789abcdefABCDEF9f'.repeat(3);
  const decode = (text) => {
    const bytes = [];
    for (let i = 0; i + 1 < text.length && /^[0-9a-f]{2}$/i.test(text.slice(i, i + 2)); i += 2)
      bytes.push(parseInt(text.slice(i, i + 2), 16));
    return bytes;
  };
  for (let bad = 0; bad <= digits.length; bad++) {
    for (const ch of ['g', '/', ':', '@', 'G', '`', '\u00e1']) {
      const text = digits.slice(0, bad) + ch + digits.slice(bad + 1);
      const expected = decode(text);
      assert.deepStrictEqual([...Buffer.from(text, 'hex')], expected, JSON.stringify(text));
      const target = Buffer.alloc(40, 0xaa);
      const written = target.write(text, 'hex');
      assert.strictEqual(written, Math.min(expected.length, 40), JSON.stringify(text));
      assert.ok(target.subarray(written).every((b) => b === 0xaa), 'bytes after it are kept');
    }
  }
  // And back: every byte value, and every length across a few 32-byte steps.
  const digitsOf = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  const every = Buffer.from(Array.from({ length: 256 }, (_, i) => i));
  assert.strictEqual(every.toString('hex'), digitsOf(every));
  for (let length = 0; length <= 100; length++) {
    const bytes = every.subarray(256 - length);
    assert.strictEqual(bytes.toString('hex'), digitsOf(bytes), `${length} bytes`);
  }
}

// ---- base64 text long enough for the many-digit steps, a non-digit at every place: read as
// the same text in a two-byte string (a trailing U+2028 is one more non-digit) reads it ----
{
  const digits = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/-_AZaz09';
  for (let bad = 0; bad <= digits.length; bad++) {
    for (const ch of ['=', '\n', ' ', '*', '\u00e1', '==']) {
      const text = digits.slice(0, bad) + ch + digits.slice(bad + 1);
      const wide = `${text}\u2028`;
      assert.deepStrictEqual(Buffer.from(text, 'base64'), Buffer.from(wide, 'base64'),
                             JSON.stringify(text));
      const target = Buffer.alloc(40, 0xaa);
      const expected = Buffer.alloc(40, 0xaa);
      assert.strictEqual(target.write(text, 'base64'), expected.write(wide, 'base64'));
      assert.deepStrictEqual(target, expected, `${JSON.stringify(text)} written`);
    }
  }
}

// ---- ascii text across the 64-byte steps: a byte above 0x7f at every place loses its top bit ----
{
  for (const length of [63, 64, 65, 130]) {
    for (let high = 0; high < length; high++) {
      const bytes = Buffer.alloc(length, 'a');
      bytes[high] = 0xc1;
      const text = bytes.toString('ascii');
      assert.strictEqual(text, `${'a'.repeat(high)}A${'a'.repeat(length - high - 1)}`);
    }
  }
  // Text over a megabyte is copied once and masked after: plain, and a high byte at each end,
  // in the middle and in the bytes after the last whole 64.
  const length = (1 << 20) + 37;
  const plain = Buffer.alloc(length, 'b');
  assert.strictEqual(plain.toString('ascii'), plain.toString('latin1'));
  for (const high of [0, length >> 1, length - 40, length - 1]) {
    const bytes = Buffer.alloc(length, 'b');
    bytes[high] = 0xc1;
    const text = bytes.toString('ascii');
    assert.strictEqual(text.length, length);
    assert.strictEqual(text.charCodeAt(high), 0x41, `at ${high}`);
    assert.strictEqual(text.replace('A', 'b'), plain.toString('latin1'), `at ${high}`);
  }
}

// ---- toString ranges ----
{
  const b = Buffer.from('abc');
  const cases = [
    [['hex', -5, 100], '616263'],
    [['utf8', 2, 1], ''],
    [['utf8', 1], 'bc'],
    [['utf8', 3], ''],
    [['utf8', 0, 0], ''],
    [['utf8', 0, -1], ''],
    [['utf8', null, 2], 'ab'],
    [['utf8', 1.9, 2.9], 'b'],
    [['utf8', '1', '3'], 'bc'],
    [[undefined, 1], 'bc'],
    [['latin1', 0, 'x'], ''],
  ];
  for (const [args, expect] of cases) {
    assert.strictEqual(b.toString(...args), expect, JSON.stringify(args));
  }
  assert.strictEqual(Buffer.alloc(0).toString('nope'), '', 'an empty buffer reads as empty');
  for (const enc of ['utf8', 'UTF8', 'utf-8', 'Utf-8', 'ucs2', 'UCS-2', 'utf16le', 'UTF-16LE',
                     'latin1', 'Binary', 'ascii', 'ASCII', 'base64', 'Base64', 'hex', 'HEX']) {
    assert.strictEqual(typeof b.toString(enc), 'string', enc);
  }
  for (const enc of ['nope', 'utf16', null, 5, 'buffer']) {
    assert.throws(() => b.toString(enc), {
      code: 'ERR_UNKNOWN_ENCODING', message: `Unknown encoding: ${enc}`,
    }, String(enc));
  }
  assert.strictEqual(b.toLocaleString, b.toString);
}

// ---- write ----
{
  // [buffer size, write arguments, result, bytes afterwards]
  const cases = [
    [5, ['abc'], 3, '6162630000'],
    [5, ['abcdefg'], 5, '6162636465'],
    [5, ['abc', 2], 3, '0000616263'],
    [5, ['abc', 3], 2, '0000006162'],
    [5, ['abc', 1, 1], 1, '0061000000'],
    [5, ['6162', 'hex'], 2, '6162000000'],
    [5, ['6162', 1, 'hex'], 2, '0061620000'],
    [5, ['6162', 1, 1, 'hex'], 1, '0061000000'],
    [5, ['abz1', 0, 'hex'], 1, 'ab00000000'],
    [5, ['aGk=', 'base64'], 2, '6869000000'],
    [5, ['€€', 0], 3, 'e282ac0000'],
    [2, ['€'], 0, '0000'],
    [3, ['AB', 0, 'ucs2'], 2, '410000'],
    [5, ['AB', 'UCS-2'], 4, '4100420000'],
    [5, ['é', 'latin1'], 1, 'e900000000'],
    [5, ['é', 'ascii'], 1, 'e900000000'],
    [5, ['', 5], 0, '0000000000'],
    [5, ['abc', null], 3, '6162630000'],
  ];
  for (const [size, args, result, after] of cases) {
    const b = Buffer.alloc(size);
    assert.strictEqual(b.write(...args), result, JSON.stringify(args));
    assert.strictEqual(hex(b), after, JSON.stringify(args));
  }

  // Odd positions: UTF-16 units land unaligned as well.
  const odd = Buffer.alloc(6).slice(1);
  assert.strictEqual(odd.write('AB', 'utf16le'), 4);
  assert.deepStrictEqual(bytes(odd), [0x41, 0, 0x42, 0, 0]);

  const b = Buffer.alloc(5);
  assert.throws(() => b.write('abc', 10), {
    code: 'ERR_BUFFER_OUT_OF_BOUNDS',
    name: 'RangeError [ERR_BUFFER_OUT_OF_BOUNDS]',
    message: 'Attempt to write outside buffer bounds',
  });
  assert.throws(() => b.write('', 10), {
    code: 'ERR_BUFFER_OUT_OF_BOUNDS', message: '"offset" is outside of buffer bounds',
  });
  assert.throws(() => b.write('abc', 'utf8', 1), {
    code: 'ERR_NO_LONGER_SUPPORTED',
    message: 'Buffer.write(string, encoding, offset[, length]) is no longer supported',
  });
  assert.throws(() => b.write('abc', '1'), {
    code: 'ERR_UNKNOWN_ENCODING', message: 'Unknown encoding: 1',
  }, 'a string second argument is the encoding');
  assert.throws(() => b.write('abc', 0, 'nope'), {
    code: 'ERR_UNKNOWN_ENCODING', message: 'Unknown encoding: nope',
  });
  assert.throws(() => b.write(5), {
    code: 'ERR_INVALID_ARG_TYPE', message: 'argument must be a string',
  });
  assert.strictEqual(hex(b), '0000000000', 'failed writes change nothing');
}

// ---- toJSON, inspection ----
{
  assert.deepStrictEqual(Buffer.from([1, 2]).toJSON(), { type: 'Buffer', data: [1, 2] });
  assert.deepStrictEqual(Buffer.alloc(0).toJSON(), { type: 'Buffer', data: [] });
  assert.strictEqual(JSON.stringify(Buffer.from('ab')), '{"type":"Buffer","data":[97,98]}');
  const round = Buffer.from(JSON.parse(JSON.stringify(Buffer.from('xyz'))));
  assert.strictEqual(round.toString(), 'xyz');

  const util = require('util');
  const bufferModule = require('buffer');
  const { customInspectSymbol } = require('internal/util');
  assert.strictEqual(Buffer.prototype[customInspectSymbol], Buffer.prototype.inspect);
  assert.strictEqual(util.inspect(Buffer.from('abc')), '<Buffer 61 62 63>');
  assert.strictEqual(Buffer.alloc(0).inspect(), '<Buffer >');
  assert.strictEqual(Buffer.alloc(51).inspect(),
                     `<Buffer ${new Array(50).fill('00').join(' ')} ... >`);
  assert.strictEqual(Buffer.alloc(50).inspect(), `<Buffer ${new Array(50).fill('00').join(' ')}>`);
  bufferModule.INSPECT_MAX_BYTES = 2;
  try {
    assert.strictEqual(Buffer.from('abc').inspect(), '<Buffer 61 62 ... >');
  } finally {
    bufferModule.INSPECT_MAX_BYTES = 50;
  }
}
