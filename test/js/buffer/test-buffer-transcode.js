// transcode over ICU: argument checks, encoding names normalised before the icu binding sees
// them, and ICU failures turned into errors.
'use strict';

const assert = require('assert');
const { Buffer, transcode } = require('buffer');

assert.strictEqual(typeof transcode, 'function');

assert.strictEqual(transcode(Buffer.from('€'), 'utf8', 'latin1').toString('latin1'), '?');
assert.strictEqual(transcode(Buffer.from('é'), 'UTF-8', 'ucs2').toString('hex'), 'e900');
assert.strictEqual(transcode(Buffer.from('AB', 'ucs2'), 'utf16le', 'utf8').toString(), 'AB');
assert.strictEqual(transcode(Buffer.from('a\0\u20ac', 'latin1'), 'UCS-2', 'Binary').toString(),
                   'a', 'known names are normalised; an odd last byte is dropped');
assert.strictEqual(transcode(Buffer.from('\u20ac', 'ucs2'), 'ucs2', 'ascii').toString(), '?');

// An encoding to itself is a copy, an odd last byte of UTF-16 dropped and what a one-byte
// encoding cannot hold replaced (the UTF-16 replacement once aborted the process).
for (const [enc, text, expected] of [
  ['ucs2', 'h\u20ac', 'h\u20ac'], ['utf8', 'h\u20ac', 'h\u20ac'],
  ['latin1', 'h\u00e9', 'h\u00e9'], ['ascii', 'hi', 'hi'],
]) {
  assert.strictEqual(transcode(Buffer.from(text, enc), enc, enc).toString(enc), expected, enc);
}
assert.strictEqual(transcode(Buffer.from('6800d8', 'hex'), 'ucs2', 'ucs2').toString('hex'), '6800');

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
