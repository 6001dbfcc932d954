'use strict';
// flush() of every kind, flushes merged while the stream waits for 'drain', and params()
// in the middle of a stream.
const assert = require('assert');
const zlib = require('zlib');
const { Z_NO_FLUSH, Z_PARTIAL_FLUSH, Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_FINISH, Z_BLOCK } =
  zlib.constants;

const first = Buffer.from('the first part of the stream; '.repeat(50));
const second = Buffer.from('and what follows it. '.repeat(50));
const steps = [];
// A callback that never comes ends the process early, with nothing pending.
let finished = false;
process.on('exit', () => assert(finished, `${steps.length} steps left`));
const next = () => steps.length && steps.shift()();

// After each kind of flush the output so far decodes to what was written (Z_NO_FLUSH and
// Z_BLOCK promise less, so only the whole stream is checked for them).
for (const kind of [Z_NO_FLUSH, Z_BLOCK, Z_PARTIAL_FLUSH, Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_FINISH]) {
  steps.push(() => {
    const deflate = zlib.createDeflate();
    const out = [];
    deflate.on('data', (c) => out.push(c));
    deflate.write(first);
    deflate.flush(kind, () => {
      const sofar = Buffer.concat(out);
      if (kind === Z_SYNC_FLUSH || kind === Z_FULL_FLUSH || kind === Z_FINISH) {
        const seen = zlib.inflateSync(sofar, { finishFlush: Z_SYNC_FLUSH });
        assert(seen.equals(first), `flush kind ${kind}`);
      }
      if (kind === Z_FINISH) return next();  // the stream ended there
      deflate.end(second);
      deflate.on('end', () => {
        assert(zlib.inflateSync(Buffer.concat(out)).equals(Buffer.concat([first, second])));
        next();
      });
    });
  });
}

// flush() with no kind is Z_FULL_FLUSH; flushes without callbacks that wait for 'drain'
// become one, of the strongest kind.
steps.push(() => {
  const deflate = zlib.createDeflate({ highWaterMark: 16 });
  const kinds = [];
  const write = deflate._handle.write;
  deflate._handle.write = function(flush, ...rest) {
    if (rest[2] === 0) kinds.push(flush);  // empty chunks are the flushes
    return write.call(this, flush, ...rest);
  };
  deflate.resume();
  deflate.write(Buffer.alloc(1000));
  assert(deflate._writableState.needDrain);
  deflate.flush(Z_PARTIAL_FLUSH);
  deflate.flush(Z_FULL_FLUSH);
  deflate.flush(Z_SYNC_FLUSH);
  deflate.once('drain', () => setImmediate(() => {
    deflate.flush(() => {
      assert.deepStrictEqual(kinds, [Z_FULL_FLUSH, Z_FULL_FLUSH]);
      // After end() the callback comes on the next tick, and nothing is written.
      deflate.end();
      let sameTick = true;
      deflate.flush(() => {
        assert(!sameTick);
        assert.deepStrictEqual(kinds, [Z_FULL_FLUSH, Z_FULL_FLUSH, Z_FINISH]);
        next();
      });
      sameTick = false;
    });
  }));
});

// An undefined kind (what an unset constant gives) is Z_FULL_FLUSH as well, and the callback
// after it still comes.
steps.push(() => {
  const deflate = zlib.createDeflate();
  const out = [];
  deflate.on('data', (c) => out.push(c));
  deflate.write(first);
  deflate.flush(undefined, () => {
    const seen = zlib.inflateSync(Buffer.concat(out), { finishFlush: Z_SYNC_FLUSH });
    assert(seen.equals(first));
    deflate.end();
    next();
  });
});

// params(): new parameters take effect mid-stream after the data so far is flushed; the
// same parameters flush nothing and call back on the next tick.
steps.push(() => {
  const deflate = zlib.createDeflate({ level: 1 });
  const out = [];
  deflate.on('data', (c) => out.push(c));
  deflate.write(first);
  let flushed = 0;
  const flush = deflate.flush;
  deflate.flush = function(...args) {
    flushed++;
    return flush.apply(this, args);
  };
  let sameTick = true;
  deflate.params(1, zlib.constants.Z_DEFAULT_STRATEGY, () => {
    assert(!sameTick);
    assert.strictEqual(flushed, 0);
    deflate.params(9, zlib.constants.Z_FILTERED, () => {
      assert.strictEqual(flushed, 1);
      assert.strictEqual(deflate._level, 9);
      deflate.end(second);
    });
  });
  sameTick = false;
  deflate.on('end', () => {
    assert(zlib.inflateSync(Buffer.concat(out)).equals(Buffer.concat([first, second])));
    next();
  });
});

// Gzip streams keep their parameters: params() changes nothing there and raises nothing.
steps.push(() => {
  const gzip = zlib.createGzip();
  const out = [];
  gzip.on('data', (c) => out.push(c));
  gzip.write(first);
  gzip.params(9, zlib.constants.Z_HUFFMAN_ONLY, () => {
    gzip.end(second);
  });
  gzip.on('end', () => {
    assert(zlib.gunzipSync(Buffer.concat(out)).equals(Buffer.concat([first, second])));
    finished = true;
  });
});

next();
