// TextDecoder over ICU converters: streaming and flushing, the byte-order mark, failures
// turned into errors, and the encodings beyond UTF-8 and UTF-16LE.
'use strict';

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
    assert.strictEqual(err.errno, 12, 'U_ILLEGAL_CHAR_FOUND');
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
  assert.strictEqual(new TextDecoder('utf-16be').decode(u8(0, 0x41, 0xd8, 0x3d, 0xde, 0)),
                     'A\u{1f600}');
  assert.strictEqual(new TextDecoder('shift_jis').decode(u8(0x82, 0xa0)), '\u3042');
}

// Held bytes may complete into more text than the chunk that ends them, and a flush of
// nothing may still owe a replacement character; a mark split across chunks is still dropped.
{
  const d = new TextDecoder();
  assert.strictEqual(d.decode(u8(0xf0, 0x9f, 0x98), { stream: true }), '');
  assert.strictEqual(d.decode(u8(0x80)), '\u{1f600}');
  assert.strictEqual(d.decode(u8(0xe2), { stream: true }), '');
  assert.strictEqual(d.decode(), '\ufffd');
  assert.strictEqual(d.decode(u8(0xef), { stream: true }), '');
  assert.strictEqual(d.decode(u8(0xbb, 0xbf, 0x41)), 'A');
  assert.strictEqual(d.decode(u8(0xff, 0xfe, 0x41)), '\ufffd\ufffdA', 'not its own mark');
  const w = new TextDecoder('utf-16le');
  assert.strictEqual(w.decode(u8(0xff, 0xfe, 0x41, 0)), 'A');
  assert.strictEqual(w.decode(u8(0x41)), '\ufffd');
}

// Only an unshared ArrayBuffer is taken as input besides views.
if (typeof SharedArrayBuffer === 'function') {
  assert.throws(() => new TextDecoder().decode(new SharedArrayBuffer(2)), {
    code: 'ERR_INVALID_ARG_TYPE',
  });
}
assert.strictEqual(new TextDecoder().decode(u8(0x61).buffer), 'a');
