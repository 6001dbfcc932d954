// finished (end of stream) and pipeline: one callback per stream, premature close, legacy
// streams, and destroying every stream of a pipeline on the first error.
'use strict';
const { Readable, Writable, PassThrough, Transform, pipeline, finished } = require('stream');
const EventEmitter = require('events');
const { check, checkThrows } = require('../common/check');
const { runCases } = require('./events-log');

const code = (err) => (err ? err.code || err.message : 'ok');

function readable(chunks) {
  const queue = chunks.slice();
  return new Readable({ read() { this.push(queue.length ? queue.shift() : null); } });
}

function sink(log) {
  return new Writable({ write(c, e, cb) { log.push(`write(${c})`); cb(); } });
}

runCases([
  {
    name: 'finished on a readable that ends and then closes: once, without error',
    expect: 'cb(ok) this:true',
    run(log) {
      const r = readable(['a']);
      finished(r, function(err) { log.push(`cb(${code(err)})`, 'this:' + (this === r)); });
      r.resume();
      r.on('end', () => r.emit('close'));
    },
  },
  {
    name: 'finished on a writable',
    expect: 'write(a) cb(ok)',
    run(log) {
      const w = sink(log);
      finished(w, (err) => log.push(`cb(${code(err)})`));
      w.end('a');
    },
  },
  {
    name: 'finished on a duplex waits for both sides',
    expect: 'finish end cb(ok)',
    run(log) {
      const p = new PassThrough();
      p.on('finish', () => log.push('finish'));
      p.on('end', () => log.push('end'));
      finished(p, (err) => log.push(`cb(${code(err)})`));
      p.end('x');
      setTimeout(() => p.resume(), 1);
    },
  },
  {
    name: 'close before the end is a premature close',
    expect: 'cb(ERR_STREAM_PREMATURE_CLOSE)',
    run(log) {
      const r = new Readable({ read() {} });
      finished(r, (err) => log.push(`cb(${code(err)})`));
      r.destroy();
    },
  },
  {
    name: 'an error reaches the callback, unless error: false',
    expect: 'cb(bad)',
    run(log) {
      const r = new Readable({ read() {} });
      finished(r, (err) => log.push(`cb(${code(err)})`));
      const r2 = new Readable({ read() {} });
      r2.on('error', () => {});
      finished(r2, { error: false }, (err) => log.push(`unexpected(${code(err)})`));
      r.emit('error', new Error('bad'));
      r2.emit('error', new Error('ignored'));
    },
  },
  {
    name: 'the returned function removes the listeners',
    expect: 'removed',
    run(log) {
      const r = readable([]);
      const cleanup = finished(r, () => log.push('unexpected'));
      cleanup();
      r.resume();
      log.push('removed');
    },
  },
  {
    name: 'a legacy writable is done when it stops being writable and ends or closes',
    expect: 'cb(ok)',
    run(log) {
      const old = new EventEmitter();
      old.writable = true;
      finished(old, { readable: false }, (err) => log.push(`cb(${code(err)})`));
      old.emit('end');
      old.writable = false;
      old.emit('close');
    },
  },
  {
    name: 'an outgoing request is done on its req finishing',
    expect: 'cb(ok)',
    run(log) {
      const request = new EventEmitter();
      request.setHeader = () => {};
      request.abort = () => {};
      finished(request, { readable: false, writable: true }, (err) => log.push(`cb(${code(err)})`));
      request.req = new EventEmitter();
      request.emit('request');
      request.req.emit('finish');
    },
  },
]);

runCases([
  {
    name: 'pipeline through a transform: the callback once, without error',
    expect: 'write(A) write(B) cb(ok)',
    run(log) {
      const upper = new Transform({ transform(c, e, cb) { cb(null, String(c).toUpperCase()); } });
      const last = pipeline(readable(['a', 'b']), upper, sink(log), (err) => log.push(`cb(${code(err)})`));
      check(last instanceof Writable, true, 'returns the last stream');
    },
  },
  {
    name: 'pipeline where the middle stream fails: all destroyed, the callback once with that error',
    expect: 'cb(middle) destroyed:true,true,true',
    run(log) {
      const a = new Readable({ read() {} });
      const b = new PassThrough();
      const c = sink([]);
      pipeline([a, b, c], (err) => {
        log.push(`cb(${code(err)})`);
        process.nextTick(() => log.push('destroyed:' + [a.destroyed, b.destroyed, c.destroyed]));
      });
      b.destroy(new Error('middle'));
    },
  },
  {
    name: 'a stream without destroy is told through its handler',
    expect: 'cb(first)',
    run(log) {
      const a = new Readable({ read() {} });
      const b = sink([]);
      b.destroy = undefined;
      pipeline(a, b, (err) => log.push(`cb(${code(err)})`));
      a.destroy(new Error('first'));
    },
  },
]);

// Without a callback an error is thrown; fewer than two streams are refused.
{
  checkThrows(() => pipeline(new PassThrough()), 'ERR_MISSING_ARGS', 'one stream');
  checkThrows(() => pipeline([new PassThrough()], () => {}), 'ERR_MISSING_ARGS', 'one in an array');

  const a = new Readable({ read() {} });
  const b = new PassThrough();
  pipeline(a, b);
  let thrown;
  process.once('uncaughtException', (e) => { thrown = e.message; });
  a.destroy(new Error('nobody listens'));
  process.on('exit', () => check(thrown, 'nobody listens', 'thrown without a callback'));
}
