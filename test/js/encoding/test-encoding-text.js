// TextEncoder and TextDecoder: UTF-8 and UTF-16LE both ways, streaming, byte-order marks,
// argument and receiver checks, the property shape and inspection.
'use strict';
const assert = require('assert');
const util = require('util');
const { TextDecoder, TextEncoder } = require('internal/encoding');
const { hasIntl } = process.binding('config');

const u8 = (...b) => new Uint8Array(b);

// ---- encoding ----
{
  const enc = new TextEncoder();
  assert.strictEqual(enc.encoding, 'utf-8');
  const cases = [
    [[], []],
    [[''], []],
    [['a€'], [0x61, 0xe2, 0x82, 0xac]],
    [['\ud800'], [0xef, 0xbf, 0xbd]],
    [['\ud83d\ude00'], [0xf0, 0x9f, 0x98, 0x80]],
    [[12], [0x31, 0x32]],
    [[null], [0x6e, 0x75, 0x6c, 0x6c]],
    [[undefined], []],
  ];
  for (const [args, expect] of cases) {
    const out = enc.encode(...args);
    assert.strictEqual(Object.getPrototypeOf(out), Uint8Array.prototype, 'a plain Uint8Array');
    assert.deepStrictEqual(Array.from(out), expect, JSON.stringify(args));
  }
}

// ---- decoding ----
{
  const d = new TextDecoder();
  assert.strictEqual(d.fatal, false);
  assert.strictEqual(d.ignoreBOM, false);
  assert.strictEqual(d.decode(), '');
  assert.strictEqual(d.decode(u8(0x61, 0xe2, 0x82, 0xac)), 'a€');
  assert.strictEqual(d.decode(u8(0xff, 0x61)), '\ufffda');
  assert.strictEqual(d.decode(u8(0x61, 0x62).buffer), 'ab', 'an ArrayBuffer');
  assert.strictEqual(d.decode(new DataView(u8(0x78, 0x61, 0x62).buffer, 1)), 'ab', 'a DataView');
  assert.strictEqual(d.decode(new Uint16Array([0x6261])), 'ab', 'any view is its bytes');
  assert.strictEqual(d.decode(u8(0x61), null), 'a', 'options may be null');

  // A character split between chunks waits for its end while streaming.
  assert.strictEqual(d.decode(u8(0xe2, 0x82), { stream: true }), '');
  assert.strictEqual(d.decode(u8(0xac)), '€');
  assert.strictEqual(d.decode(u8(0xe2, 0x82)), '\ufffd', 'a flush ends the incomplete one');
  assert.strictEqual(d.decode(u8(0x41)), 'A', 'and the decoder starts over');

  // The byte-order mark goes once per stream, unless it is to be kept.
  assert.strictEqual(d.decode(u8(0xef, 0xbb, 0xbf, 0x41)), 'A');
  assert.strictEqual(d.decode(u8(0xef, 0xbb, 0xbf, 0x41), { stream: true }), 'A');
  assert.strictEqual(d.decode(u8(0xef, 0xbb, 0xbf, 0x42)), '\ufeffB', 'only at the start');
  assert.strictEqual(d.decode(u8(0xef, 0xbb, 0xbf, 0x43)), 'C', 'a new stream after a flush');
  const keep = new TextDecoder('utf-8', { ignoreBOM: true });
  assert.strictEqual(keep.ignoreBOM, true);
  assert.strictEqual(keep.decode(u8(0xef, 0xbb, 0xbf, 0x41)), '\ufeffA');

  const le = new TextDecoder('utf-16le');
  assert.strictEqual(le.decode(u8(0xff, 0xfe, 0x41, 0, 0x42, 0)), 'AB');
  assert.strictEqual(le.decode(u8(0x3d, 0xd8), { stream: true }), '');
  assert.strictEqual(le.decode(u8(0x00, 0xde)), '😀');
  assert.strictEqual(le.decode(u8(0x41), { stream: true }), '');
  assert.strictEqual(le.decode(u8(0x00)), 'A');
  const keepLE = new TextDecoder('utf-16le', { ignoreBOM: 1 });
  assert.strictEqual(keepLE.decode(u8(0xff, 0xfe)), '\ufeff');
}

// ---- fatal ----
if (hasIntl) {
  const fatal = new TextDecoder('utf-8', { fatal: true });
  assert.strictEqual(fatal.fatal, true);
  assert.throws(() => fatal.decode(u8(0xff)), {
    code: 'ERR_ENCODING_INVALID_ENCODED_DATA',
    name: 'TypeError [ERR_ENCODING_INVALID_ENCODED_DATA]',
    message: 'The encoded data was not valid for encoding utf-8',
  });
} else {
  assert.throws(() => new TextDecoder('utf-8', { fatal: true }), {
    code: 'ERR_NO_ICU',
    name: 'TypeError [ERR_NO_ICU]',
    message: '"fatal" option is not supported on Zelk.js compiled without ICU',
  });
  assert.strictEqual(new TextDecoder('utf-8', { fatal: 0 }).fatal, false);
}

// ---- argument and receiver checks ----
{
  for (const options of [5, 'x', true]) {
    assert.throws(() => new TextDecoder('utf-8', options), {
      code: 'ERR_INVALID_ARG_TYPE',
      message: `The "options" argument must be of type Object. Received type ${typeof options}`,
    });
    assert.throws(() => new TextDecoder().decode(u8(), options), { code: 'ERR_INVALID_ARG_TYPE' });
  }
  for (const input of ['ab', 5, null, {}, [1]]) {
    assert.throws(() => new TextDecoder().decode(input), {
      code: 'ERR_INVALID_ARG_TYPE',
      message: 'The "input" argument must be one of type ArrayBuffer or ArrayBufferView. ' +
               `Received type ${typeof input}`,
    }, String(input));
  }

  const invalidThis = (type) => ({
    code: 'ERR_INVALID_THIS', message: `Value of "this" must be of type ${type}`,
  });
  const decoderThis = invalidThis('TextDecoder');
  const encoderThis = invalidThis('TextEncoder');
  const dproto = TextDecoder.prototype;
  const eproto = TextEncoder.prototype;
  const getter = (proto, name) => Object.getOwnPropertyDescriptor(proto, name).get;
  for (const receiver of [{}, null, undefined, new TextEncoder()]) {
    assert.throws(() => dproto.decode.call(receiver, u8()), decoderThis);
    for (const name of ['encoding', 'fatal', 'ignoreBOM']) {
      assert.throws(() => getter(dproto, name).call(receiver), decoderThis, name);
    }
  }
  for (const receiver of [{}, null, new TextDecoder()]) {
    assert.throws(() => eproto.encode.call(receiver, 'a'), encoderThis);
    assert.throws(() => getter(eproto, 'encoding').call(receiver), encoderThis);
  }
}

// ---- property shape and inspection ----
{
  const enumerable = (proto, name) => Object.getOwnPropertyDescriptor(proto, name).enumerable;
  for (const name of ['encode', 'encoding']) {
    assert.strictEqual(enumerable(TextEncoder.prototype, name), true, name);
  }
  for (const name of ['decode', 'encoding', 'fatal', 'ignoreBOM']) {
    assert.strictEqual(enumerable(TextDecoder.prototype, name), true, name);
  }
  const { customInspectSymbol } = require('internal/util');
  assert.strictEqual(enumerable(TextDecoder.prototype, customInspectSymbol), false);
  assert.strictEqual(enumerable(TextEncoder.prototype, customInspectSymbol), false);
  for (const [Class, tag] of [[TextEncoder, 'TextEncoder'], [TextDecoder, 'TextDecoder']]) {
    const desc = Object.getOwnPropertyDescriptor(Class.prototype, Symbol.toStringTag);
    assert.strictEqual(desc.value, tag);
    assert.strictEqual(desc.configurable, true);
    assert.strictEqual(Object.prototype.toString.call(new Class()), `[object ${tag}]`);
  }

  assert.strictEqual(util.inspect(new TextEncoder()), "TextEncoder { encoding: 'utf-8' }");
  assert.strictEqual(util.inspect(new TextDecoder('utf-16')),
                     "TextDecoder { encoding: 'utf-16le', fatal: false, ignoreBOM: false }");
  const stylize = (text, style) => `${style}:${text}`;
  for (const Class of [TextEncoder, TextDecoder]) {
    assert.strictEqual(new Class()[customInspectSymbol](-1, { stylize }), 'special:[Object]');
  }
  assert.strictEqual(util.inspect({ a: { d: new TextDecoder() } }, { depth: 1 }),
                     '{ a: { d: [Object] } }');
  const shown = util.inspect(new TextDecoder(), { showHidden: true });
  assert.ok(/\[Symbol\(flags\)\]: 0/.test(shown), shown);
  assert.ok(/\[Symbol\(handle\)\]/.test(shown), shown);
  class MyDecoder extends TextDecoder {}
  assert.ok(util.inspect(new MyDecoder()).startsWith('MyDecoder {'));
}
