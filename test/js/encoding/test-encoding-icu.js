// TextDecoder over ICU converters: the flags each call passes, converters ICU lacks, failures
// turned into errors, and the encodings beyond UTF-8 and UTF-16LE.
'use strict';

// The shell has no ICU: converters for UTF-8, UTF-16LE and windows-1252 that keep partial
// input between calls like ICU's do, recording the flags they are given.
const standIn = typeof harness !== 'undefined';
if (standIn) {
  process.binding('config').hasIntl = true;
  const icu = process.binding('icu');
  const known = { 'utf-8': 'utf8', 'utf-16le': 'utf16le', 'windows-1252': 'latin1' };
  icu.calls = [];
  icu.hasConverter = (name) => name in known || name === 'utf-16be';
  icu.getConverter = (name, flags) => {
    icu.calls.push(['getConverter', name, flags]);
    if (!(name in known)) return undefined;
    const { StringDecoder } = require('string_decoder');
    return { name, flags, decoder: new StringDecoder(known[name]), bomSeen: false };
  };
  icu.decode = (handle, view, flags) => {
    icu.calls.push(['decode', flags]);
    const { Buffer } = require('buffer');
    let bytes = Buffer.from(view.buffer, view.byteOffset, view.byteLength);
    if (!handle.bomSeen && !(handle.flags & 4) && handle.name === 'utf-8' &&
        bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf) {
      bytes = bytes.slice(3);
    }
    handle.bomSeen = true;
    let text = flags & 1 ? handle.decoder.end(bytes) : handle.decoder.write(bytes);
    if (flags & 1) handle.bomSeen = false;
    if (handle.name === 'windows-1252') text = text.replace(/\u0080/g, '€');
    if ((handle.flags & 2) && text.includes('\ufffd')) return 10;
    return Buffer.from(text, 'ucs2');
  };
}

const assert = require('assert');
const { TextDecoder, hasTextDecoder } = require('internal/encoding');
const u8 = (...b) => new Uint8Array(b);

// Every call's flags: flush unless streaming, none with null options.
{
  const d = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });
  assert.strictEqual(d.fatal, true);
  assert.strictEqual(d.ignoreBOM, true);
  assert.strictEqual(d.decode(u8(0xe2, 0x82), { stream: true }), '');
  assert.strictEqual(d.decode(u8(0xac)), '€');
  assert.strictEqual(d.decode(u8(0xef, 0xbb, 0xbf, 0x41)), '\ufeffA');
  assert.strictEqual(d.decode(u8(0x42), null), 'B');
  if (standIn) {
    const calls = process.binding('icu').calls.splice(0);
    assert.deepStrictEqual(calls, [['getConverter', 'utf-8', 6], ['decode', 0], ['decode', 1],
                                   ['decode', 1], ['decode', 0]]);
  }
  assert.strictEqual(new TextDecoder('utf-8', null).fatal, false, 'null options set no flag');
  assert.strictEqual(new TextDecoder().decode(u8(0xef, 0xbb, 0xbf, 0x41)), 'A');
}

// Invalid input with fatal: the converter's status becomes the error's errno.
{
  const d = new TextDecoder('utf8', { fatal: true });
  assert.throws(() => d.decode(u8(0x61, 0xff)), (err) => {
    assert.strictEqual(err.code, 'ERR_ENCODING_INVALID_ENCODED_DATA');
    assert.strictEqual(err.message, 'The encoded data was not valid for encoding utf-8');
    assert.strictEqual(typeof err.errno, 'number');
    if (standIn) assert.strictEqual(err.errno, 10);
    return err instanceof TypeError;
  });
  assert.strictEqual(new TextDecoder().decode(u8(0x61, 0xff)), 'a\ufffd', 'replaced otherwise');
}

// Encodings beyond the two that a StringDecoder knows.
{
  const d = new TextDecoder('latin1');
  assert.strictEqual(d.encoding, 'windows-1252');
  assert.strictEqual(d.decode(u8(0x80, 0xe9)), '€é');
  assert.strictEqual(hasTextDecoder('utf-16be'), true);
  assert.strictEqual(hasTextDecoder('nope'), false);
  if (standIn) {
    assert.throws(() => new TextDecoder('iso-2022-jp'), {
      code: 'ERR_ENCODING_NOT_SUPPORTED',
      message: 'The "iso-2022-jp" encoding is not supported',
    }, 'a label whose converter ICU cannot open');
  }
}

// Only an unshared ArrayBuffer is taken as input besides views.
if (typeof SharedArrayBuffer === 'function') {
  assert.throws(() => new TextDecoder().decode(new SharedArrayBuffer(2)), {
    code: 'ERR_INVALID_ARG_TYPE',
  });
}
assert.strictEqual(new TextDecoder().decode(u8(0x61).buffer), 'a');
