'use strict';
// Corrupt, truncated and foreign input, and preset dictionaries: an 'error' with the engine's
// message, errno and code, the stream closed; the one-call forms report or throw the same.
const assert = require('assert');
const zlib = require('zlib');

const text = Buffer.from('Some text to compress, again and again. '.repeat(3000));
const deflated = zlib.deflateSync(text);
const gzipped = zlib.gzipSync(text);
const corrupt = Buffer.from(deflated);
corrupt[10] ^= 0xff;
const dictionary = Buffer.from('again and again. Some text to compress, ');
const withDictionary = zlib.deflateSync(text, { dictionary });

const cases = [
  // [what, function, input, options, message, code]
  ['not zlib data', 'inflateSync', Buffer.from('plain words'), {}, 'incorrect header check',
   'Z_DATA_ERROR'],
  ['a flipped byte', 'inflateSync', corrupt, {}, null, 'Z_DATA_ERROR'],
  ['deflate data to gunzip', 'gunzipSync', deflated, {}, 'incorrect header check',
   'Z_DATA_ERROR'],
  ['a cut stream', 'gunzipSync', gzipped.slice(0, gzipped.length >> 1), {},
   'unexpected end of file', 'Z_BUF_ERROR'],
  ['garbage after the member', 'gunzipSync', Buffer.concat([gzipped, Buffer.from('junk')]), {},
   'incorrect header check', 'Z_DATA_ERROR'],
  ['no dictionary', 'inflateSync', withDictionary, {}, 'Missing dictionary', 'Z_NEED_DICT'],
  ['the wrong dictionary', 'inflateSync', withDictionary, { dictionary: Buffer.from('other') },
   'Bad dictionary', 'Z_NEED_DICT'],
];

let pending = 0;
for (const [what, fn, input, options, message, code] of cases) {
  const check = (err) => {
    assert(err instanceof Error, what);
    if (message) assert.strictEqual(err.message, message, what);
    assert.strictEqual(err.code, code, what);
    assert.strictEqual(err.errno, zlib.codes[code], what);
    return true;
  };
  assert.throws(() => zlib[fn](input, options), check, what);
  pending++;
  zlib[fn.replace('Sync', '')](input, options, (err, result) => {
    check(err);
    assert.strictEqual(result, undefined);
    pending--;
  });
  // The stream form: an 'error', no more output, and the binding closed.
  pending++;
  const stream = zlib[`create${fn[0].toUpperCase()}${fn.slice(1).replace('Sync', '')}`](options);
  stream.on('error', (err) => {
    check(err);
    assert.strictEqual(stream._closed, true);
    stream.close();  // harmless a second time
    pending--;
  });
  stream.resume();
  stream.end(input);
}

// The right dictionary reads; a raw stream takes its dictionary at once.
assert(zlib.inflateSync(withDictionary, { dictionary }).equals(text));
const raw = zlib.deflateRawSync(text, { dictionary });
assert(zlib.inflateRawSync(raw, { dictionary }).equals(text));

// With finishFlush Z_SYNC_FLUSH, a cut stream gives what it holds instead of an error.
const partial = zlib.inflateSync(deflated.slice(0, deflated.length >> 1),
                                 { finishFlush: zlib.constants.Z_SYNC_FLUSH });
assert(partial.length > 0 && partial.equals(text.slice(0, partial.length)));

// Zero filler after the last gzip member is left unread, not an error.
const { buffer, engine } = zlib.gunzipSync(Buffer.concat([gzipped, Buffer.alloc(50)]),
                                           { info: true });
assert(buffer.equals(text));
assert.strictEqual(engine.bytesWritten, gzipped.length);

process.on('exit', () => assert.strictEqual(pending, 0));
