// transcode, which the module offers only with ICU: argument checks, encoding names passed to
// the icu binding, and ICU failures turned into errors.
'use strict';

// The shell has no ICU: a small icu binding converting between the four encodings it knows.
if (typeof harness !== 'undefined') {
  process.binding('config').hasIntl = true;
  const kinds = { 'utf8': 'utf8', 'utf16le': 'ucs2', 'latin1': 'latin1', 'ascii': 'ascii' };
  const icu = process.binding('icu');
  icu.icuErrName = (code) => (code === 1 ? 'U_ILLEGAL_ARGUMENT_ERROR' : `U_ERROR_${code}`);
  icu.transcode = (source, from, to) => {
    icu.lastNames = [from, to];
    const { Buffer } = require('buffer');
    if (!(from in kinds) || !(to in kinds)) return 1;
    let text = Buffer.from(source.buffer, source.byteOffset, source.length).toString(kinds[from]);
    if (to === 'latin1' || to === 'ascii') {
      const top = to === 'latin1' ? 0xff : 0x7f;
      text = text.replace(/[^]/gu, (ch) => (ch.codePointAt(0) > top ? '?' : ch));
    }
    return Buffer.from(text, kinds[to]);
  };
}

const assert = require('assert');
const { Buffer, transcode } = require('buffer');

assert.strictEqual(typeof transcode, 'function');

assert.strictEqual(transcode(Buffer.from('€'), 'utf8', 'latin1').toString('latin1'), '?');
assert.strictEqual(transcode(Buffer.from('é'), 'UTF-8', 'ucs2').toString('hex'), 'e900');
assert.strictEqual(transcode(Buffer.from('AB', 'ucs2'), 'utf16le', 'utf8').toString(), 'AB');
if (typeof harness !== 'undefined') {
  transcode(Buffer.from('a'), 'UCS-2', 'Binary');
  assert.deepStrictEqual(process.binding('icu').lastNames, ['utf16le', 'latin1'],
                         'known names are normalised');
}

const empty = transcode(new Uint8Array(0), 'utf8', 'ucs2');
assert.ok(empty instanceof Buffer);
assert.strictEqual(empty.length, 0);

for (const [from, to] of [['base64', 'utf8'], ['utf8', 'hex']]) {
  assert.throws(() => transcode(Buffer.from('aGk='), from, to), (err) => {
    assert.strictEqual(err.constructor, Error);
    assert.strictEqual(err.message, 'Unable to transcode Buffer [U_ILLEGAL_ARGUMENT_ERROR]');
    assert.strictEqual(err.code, 'U_ILLEGAL_ARGUMENT_ERROR');
    assert.strictEqual(err.errno, 1);
    return true;
  }, `${from} to ${to}`);
}

assert.throws(() => transcode('abc', 'utf8', 'ucs2'), {
  code: 'ERR_INVALID_ARG_TYPE',
  message: 'The "source" argument must be one of type Buffer or Uint8Array. Received type string',
});
