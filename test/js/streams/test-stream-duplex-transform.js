// Duplex, Transform and PassThrough: per-side options, half-open ending, the flush step,
// back-pressure through a transform and its errors; the in-memory duplex pair and the lazy
// transform.
'use strict';
const { Buffer } = require('buffer');
const { Duplex, Transform, PassThrough, Writable, Readable } = require('stream');
const { check, checkThrows } = require('../common/check');
const { watch, showArg, runCases } = require('./events-log');

// Options of one side, and a duplex counts as a Writable.
{
  const d = new Duplex({ readableObjectMode: true });
  check(d.readableHighWaterMark, 16, 'readable side counts objects');
  check(d.writableHighWaterMark, 16384, 'writable side counts bytes');
  check(d._writableState.objectMode, false, 'writable side not in object mode');
  check(d instanceof Writable, true, 'a duplex is a Writable');
  check(d instanceof Readable, true, 'and a Readable');
  check(new Transform() instanceof Writable, true, 'a transform too');
  check(Object.create(Writable.prototype) instanceof Transform, false, 'only Writable widens instanceof');
  check(Duplex() instanceof Duplex, true, 'callable without new');

  const e1 = checkThrows(() => new Duplex({ highWaterMark: -1 }), 'ERR_INVALID_OPT_VALUE', 'duplex');
  check(/"readableHighWaterMark"/.test(e1.message), true, 'the readable side is built first');
  const e2 = checkThrows(() => new Duplex({ writableHighWaterMark: 1.5 }), 'ERR_INVALID_OPT_VALUE', 'w');
  check(/"writableHighWaterMark"/.test(e2.message), true, 'names the writable key');

  const d2 = new Duplex({ readable: false, writable: false });
  check(d2.readable, false, 'readable false');
  check(d2.writable, false, 'writable false');
  check(d2.destroyed, false, 'not destroyed');
  d2.destroyed = true;
  check(d2._readableState.destroyed && d2._writableState.destroyed, true, 'sets both sides');
  d2._readableState.destroyed = false;
  check(d2.destroyed, false, 'destroyed only when both are');
}

runCases([
  {
    name: 'allowHalfOpen false: a write in the same tick as end still goes out, a later one fails',
    expect: 'end write(same-tick) finish error(ERR_STREAM_WRITE_AFTER_END)',
    run(log) {
      const d = new Duplex({
        allowHalfOpen: false,
        read() {},
        write(chunk, enc, cb) { log.push(`write(${chunk})`); cb(); },
      });
      watch(d, ['end', 'finish', 'error'], log, '', showArg);
      d.resume();
      d.push(null);
      d.on('end', () => {
        d.write('same-tick');
        process.nextTick(() => process.nextTick(() => d.write('too-late')));
      });
    },
  },
  {
    name: 'allowHalfOpen true: the writable side stays open after end',
    expect: 'end writable:true',
    run(log) {
      const d = new Duplex({ read() {}, write(c, e, cb) { cb(); } });
      watch(d, ['end', 'finish'], log);
      d.resume();
      d.push(null);
      setTimeout(() => log.push('writable:' + d.writable), 1);
    },
  },
  {
    name: 'transform: each chunk transformed when written, flush before the end',
    expect: 'transform(a) data(A) transform(b) data(B) prefinish flush finish data(!) end',
    run(log) {
      const t = new Transform({
        transform(chunk, enc, cb) { log.push(`transform(${chunk})`); cb(null, String(chunk).toUpperCase()); },
        flush(cb) { log.push('flush'); setTimeout(() => cb(null, '!'), 1); },
      });
      watch(t, ['data', 'end', 'prefinish', 'finish', 'error'], log, '', showArg);
      t.resume();
      t.write('a');
      t.write('b');
      t.end();
    },
  },
  {
    name: 'transform without flush: prefinish at end(), finish, then end',
    expect: 'prefinish data(x) finish end',
    run(log) {
      const t = new PassThrough();
      watch(t, ['data', 'end', 'prefinish', 'finish'], log, '', showArg);
      t.end('x');
      t.resume();
    },
  },
  {
    name: 'transform callback called twice',
    expect: 'error(ERR_MULTIPLE_CALLBACK)',
    run(log) {
      const t = new Transform({ transform(c, e, cb) { cb(); cb(); } });
      watch(t, ['error'], log, '', showArg);
      t.write('a');
    },
  },
  {
    name: '_transform not implemented: the write fails',
    expect: 'error(ERR_METHOD_NOT_IMPLEMENTED) cb(ERR_METHOD_NOT_IMPLEMENTED)',
    run(log) {
      const t = new Transform();
      watch(t, ['error'], log, '', showArg);
      t.write('a', (err) => log.push(`cb(${err.code})`));
    },
  },
  {
    name: 'a flush that fails: error, the readable side does not end',
    expect: 'finish error(no flush)',
    run(log) {
      const t = new Transform({
        transform(c, e, cb) { cb(null, c); },
        flush(cb) { setTimeout(() => cb(new Error('no flush')), 1); },
      });
      watch(t, ['end', 'finish', 'error'], log, '', showArg);
      t.resume();
      t.end('x');
    },
  },
  {
    name: 'a flush that completes while a transform is still running throws',
    expect: 'threw:ERR_TRANSFORM_ALREADY_TRANSFORMING',
    run(log) {
      const t = new Transform({
        transform(c, e, cb) { cb(); },
        flush(cb) {
          this._transformState.transforming = true;
          try { cb(); } catch (e) { log.push('threw:' + e.code); }
        },
      });
      t.end('x');
    },
  },
  {
    name: 'a flush that completes with written data left throws',
    expect: 'threw:ERR_TRANSFORM_WITH_LENGTH_0',
    run(log) {
      const t = new Transform({
        transform(c, e, cb) { cb(); },
        flush(cb) {
          this._writableState.length = 1;
          try { cb(); } catch (e) { log.push('threw:' + e.code); }
          this._writableState.length = 0;
        },
      });
      t.end('x');
    },
  },
  {
    name: 'destroy on a transform passes its error on',
    expect: 'error(gone) close',
    run(log) {
      const t = new PassThrough();
      watch(t, ['error', 'close', 'end', 'finish'], log, '', showArg);
      t.destroy(new Error('gone'));
    },
  },
]);

// A PassThrough nobody reads: the first 16 KiB go into its readable side, the next wait on its
// writable side, and the 32,768th one-byte write is the first to return false.
{
  const p = new PassThrough();
  const one = Buffer.from('x');
  let firstFalse = 0;
  for (let i = 1; i <= 40000 && !firstFalse; i++) {
    if (!p.write(one)) firstFalse = i;
  }
  check(firstFalse, 32768, 'first refused write');
  check(p.readableLength, 16384, 'readable side full');
  check(p.writableLength, 16384, 'writable side full');
}

// The in-memory duplex pair: one chunk in flight each way.
{
  const DuplexPair = require('internal/streams/duplexpair');
  const { socket1, socket2 } = new DuplexPair();
  const got = [];
  socket2.on('data', (d) => got.push(String(d)));
  socket2.on('end', () => got.push('end'));
  socket1.write('ping', () => got.push('written'));
  socket1.end(() => got.push('ended'));
  // The other end's read-ahead asks for more before its data listener starts flowing.
  process.on('exit', () => check(got.join(), 'written,ping,end,ended', 'duplex pair'));

  // A write is acknowledged only when the other end's _read asks for more, never at once.
  const other = new DuplexPair();
  let acked = false;
  other.socket1.write('x', () => { acked = true; });
  check(acked, false, 'not acknowledged synchronously');
  check(other.socket2.readableLength, 1, 'waiting on the other end');
}

// The lazy transform builds its state on first use.
{
  const LazyTransform = require('internal/streams/lazy_transform');
  const lt = new LazyTransform({ defaultEncoding: 'latin1' });
  check(Object.getOwnPropertyNames(lt).includes('_readableState'), false, 'no state yet');
  check(lt.writable && lt.readable, true, 'both sides open');
  const ws = lt._writableState;
  check(ws.decodeStrings, false, 'strings stay strings');
  check(ws.defaultEncoding, 'latin1', 'the given default encoding');
  check(Object.getOwnPropertyNames(lt).includes('_transformState'), true, 'built');
}
