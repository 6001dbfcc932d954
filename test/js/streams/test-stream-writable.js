// Writable: order of write callbacks, drain, prefinish, finish, error and close; queueing,
// corking and batching; the errors of the write path.
'use strict';
const { Buffer } = require('buffer');
const { Writable } = require('stream');
const { check, checkThrows } = require('../common/check');
const { watch, showArg, runCases } = require('./events-log');

const kEvents = ['drain', 'prefinish', 'finish', 'error', 'close'];

// A writable whose _write completes at once (sync) or on a later timer turn (async), logging
// each chunk it is handed.
function make(log, opts = {}) {
  const w = new Writable(Object.assign({
    write(chunk, enc, cb) {
      log.push(`_write(${chunk},${enc})`);
      if (opts.fail) return opts.async ? setTimeout(cb, 1, new Error('boom')) : cb(new Error('boom'));
      if (opts.async) setTimeout(cb, 1);
      else cb();
    }
  }, opts.options));
  watch(w, kEvents, log, '', showArg);
  return w;
}
const cb = (log, name) => (err) => log.push(`cb:${name}${err ? '(' + (err.code || err.message) + ')' : ''}`);

runCases([
  {
    name: 'synchronous _write: prefinish inside end(), the callback on the next tick, then finish',
    expect: '_write(a,buffer) returned:true prefinish cb:a finish cb:end',
    run(log) {
      const w = make(log);
      log.push('returned:' + w.write('a', cb(log, 'a')));
      w.end(cb(log, 'end'));
    },
  },
  {
    name: 'asynchronous _write: writes queue behind the one in flight',
    expect: '_write(a,buffer) _write(b,buffer) cb:a _write(c,buffer) cb:b cb:c prefinish finish cb:end',
    run(log) {
      const w = make(log, { async: true });
      w.write('a', cb(log, 'a'));
      w.write('b', cb(log, 'b'));
      w.write('c', cb(log, 'c'));
      w.end(cb(log, 'end'));
    },
  },
  {
    name: 'drain comes before the callback of the write that emptied the stream',
    expect: 'returned:true returned:false _write(ab,buffer) _write(cd,buffer) cb:1 drain cb:2',
    run(log) {
      const w = make(log, { async: true, options: { highWaterMark: 3 } });
      w.cork();
      log.push('returned:' + w.write('ab', cb(log, 1)));
      log.push('returned:' + w.write('cd', cb(log, 2)));
      w.uncork();
    },
  },
  {
    name: 'highWaterMark 0: every write returns false and drain follows each',
    expect: '_write(x,buffer) returned:false drain cb:x _write(y,buffer) returned:false drain cb:y',
    run(log) {
      const w = make(log, { options: { highWaterMark: 0 } });
      log.push('returned:' + w.write('x', cb(log, 'x')));
      w.once('drain', () => {
        process.nextTick(() => log.push('returned:' + w.write('y', cb(log, 'y'))));
      });
    },
  },
  {
    name: 'cork, two writes, uncork with _writev: one batch of two records',
    expect: '_writev(a,b allBuffers:true) prefinish cb:a cb:b finish',
    run(log) {
      const w = new Writable({
        write() { log.push('unexpected _write'); },
        writev(chunks, done) {
          log.push(`_writev(${chunks.map((c) => String(c.chunk)).join()} allBuffers:${chunks.allBuffers})`);
          done();
        },
      });
      watch(w, kEvents, log, '', showArg);
      w.cork();
      w.write('a', cb(log, 'a'));
      w.write('b', cb(log, 'b'));
      w.uncork();
      w.end();
    },
  },
  {
    name: 'writes queued behind one in flight go to _writev as one batch, batch after batch',
    expect: '_write(a) _writev(b,c,d) cb:a _writev(e,f) cb:b cb:c cb:d cb:e cb:f prefinish finish',
    run(log) {
      const w = new Writable({
        write(chunk, enc, done) { log.push(`_write(${chunk})`); setTimeout(done, 1); },
        writev(chunks, done) {
          log.push(`_writev(${chunks.map((c) => String(c.chunk)).join()})`);
          setTimeout(done, 1);
        },
      });
      watch(w, kEvents, log, '', showArg);
      for (const c of 'abcd') w.write(c, cb(log, c));
      setTimeout(() => { for (const c of 'ef') w.write(c, cb(log, c)); w.end(); }, 1);
    },
  },
  {
    name: 'cork without _writev: the queue is written one by one, in order',
    expect: '_write(a,buffer) _write(b,buffer) cb:a cb:b',
    run(log) {
      const w = make(log);
      w.cork();
      w.write('a', cb(log, 'a'));
      w.write('b', cb(log, 'b'));
      w.uncork();
    },
  },
  {
    name: 'two corks need two uncorks, one end() uncorks fully',
    expect: 'after-1st-uncork:2 _write(a,buffer) _write(b,buffer) prefinish finish',
    run(log) {
      const w = make(log);
      w.cork();
      w.cork();
      w.write('a');
      w.write('b');
      w.uncork();
      log.push('after-1st-uncork:' + w._writableState.bufferedRequestCount);
      w.end();
    },
  },
  {
    name: 'decodeStrings false passes the string and its encoding, counting code units',
    expect: 'length:5 _write(héllo,utf8)',
    run(log) {
      const w = make(log, { options: { decodeStrings: false, highWaterMark: 100 } });
      w.cork();
      w.write('héllo');
      log.push('length:' + w.writableLength);
      w.uncork();
    },
  },
  {
    name: 'setDefaultEncoding applies to later string writes',
    expect: '_write(abc,hex)',
    run(log) {
      const w = make(log, { options: { decodeStrings: false } });
      w.setDefaultEncoding('HEX');
      w.write('abc');
    },
  },
  {
    name: 'a Uint8Array chunk is handed on as a Buffer',
    expect: 'isBuffer:true',
    run(log) {
      const w = new Writable({ write(chunk, enc, done) { log.push('isBuffer:' + Buffer.isBuffer(chunk)); done(); } });
      w.write(new Uint8Array([65, 66]));
    },
  },
  {
    name: 'end with a final chunk and an encoding: written first, then the ending',
    expect: '_write(hi,buffer) returned prefinish finish cb:end writable:false',
    run(log) {
      const w = make(log, { async: true });
      w.end('6869', 'hex', cb(log, 'end'));
      log.push('returned');
      w.on('finish', () => process.nextTick(() => log.push('writable:' + w.writable)));
    },
  },
  {
    name: 'end(cb) twice: the second callback is never called',
    expect: 'prefinish finish cb:first',
    run(log) {
      const w = make(log);
      w.end(cb(log, 'first'));
      w.end(cb(log, 'second'));
    },
  },
  {
    name: 'end() with writes in flight: finish after the last callback, end callback as a listener',
    expect: '_write(a,buffer) cb:a prefinish finish cb:end',
    run(log) {
      const w = make(log, { async: true });
      w.write('a', cb(log, 'a'));
      w.end(cb(log, 'end'));
    },
  },
  {
    name: '_final on the next tick; prefinish only after its callback, finish right after',
    expect: 'end-returned _final final-done prefinish finish',
    run(log) {
      const w = make(log);
      w._final = (done) => {
        log.push('_final');
        setTimeout(() => { log.push('final-done'); done(); }, 1);
      };
      w.end();
      log.push('end-returned');
    },
  },
  {
    name: 'a _final that fails: error, then prefinish, then finish',
    expect: 'error(bad final) prefinish finish',
    run(log) {
      const w = make(log);
      w._final = (done) => done(new Error('bad final'));
      w.end();
    },
  },
  {
    name: 'objectMode counts objects and accepts undefined',
    expect: '_write(1,utf8) returned:true returned:false _write(undefined,utf8)',
    run(log) {
      const w = new Writable({
        objectMode: true,
        highWaterMark: 2,
        write(chunk, enc, done) { log.push(`_write(${chunk},${enc})`); setTimeout(done, 1); },
      });
      log.push('returned:' + w.write(1));
      log.push('returned:' + w.write(undefined));
    },
  },
]);

// The error paths: what is emitted at once, what the callback gets on the next tick, and what
// write() returns.
runCases([
  {
    name: 'write after end',
    expect: 'prefinish finish error(ERR_STREAM_WRITE_AFTER_END) returned:false cb:late(ERR_STREAM_WRITE_AFTER_END)',
    run(log) {
      const w = make(log);
      w.end();
      log.push('returned:' + w.write('late', cb(log, 'late')));
    },
  },
  {
    name: 'write(null), also in object mode',
    expect: 'error(ERR_STREAM_NULL_VALUES) returned:false cb:null(ERR_STREAM_NULL_VALUES)',
    run(log) {
      const w = make(log, { options: { objectMode: true } });
      log.push('returned:' + w.write(null, cb(log, 'null')));
    },
  },
  {
    name: 'a number outside object mode',
    expect: 'error(ERR_INVALID_ARG_TYPE) returned:false cb:num(ERR_INVALID_ARG_TYPE)',
    run(log) {
      const w = make(log);
      log.push('returned:' + w.write(42, cb(log, 'num')));
    },
  },
  {
    name: 'a synchronous _write error: error before write() returns, callback on the next tick',
    expect: '_write(a,buffer) error(boom) returned:false cb:a(boom) errorEmitted:true',
    run(log) {
      const w = make(log, { fail: true, options: { highWaterMark: 1 } });
      log.push('returned:' + w.write('a', cb(log, 'a')));
      process.nextTick(() => process.nextTick(() => log.push('errorEmitted:' + w._writableState.errorEmitted)));
    },
  },
  {
    name: 'an asynchronous _write error: callback, then error; the queue stays',
    expect: '_write(a,buffer) cb:a(boom) error(boom) queued:1',
    run(log) {
      const w = make(log, { fail: true, async: true });
      w.write('a', cb(log, 'a'));
      w.write('b', cb(log, 'b'));
      w.end();
      setTimeout(() => log.push('queued:' + w._writableState.bufferedRequestCount), 5);
    },
  },
  {
    name: '_write not provided: the completion fails synchronously',
    expect: 'error(ERR_METHOD_NOT_IMPLEMENTED) cb:a(ERR_METHOD_NOT_IMPLEMENTED)',
    run(log) {
      const w = new Writable();
      watch(w, kEvents, log, '', showArg);
      w.write('a', cb(log, 'a'));
    },
  },
  {
    name: 'write on a destroyed stream',
    expect: 'error(ERR_STREAM_DESTROYED) close cb:a(ERR_STREAM_DESTROYED)',
    run(log) {
      const w = make(log);
      w.destroy();
      w.write('a', cb(log, 'a'));
    },
  },
]);

// destroy(): close on the next tick, error and close, emitClose false, a second destroy.
runCases([
  {
    name: 'destroy() without error',
    expect: 'destroyed:true close',
    run(log) {
      const w = make(log);
      w.destroy();
      log.push('destroyed:' + w.destroyed);
    },
  },
  {
    name: 'destroy(err) without callback: error then close, both later; a second destroy(err) adds nothing',
    expect: 'returned error(first) close',
    run(log) {
      const w = make(log);
      w.destroy(new Error('first'));
      w.destroy(new Error('second'));
      log.push('returned');
    },
  },
  {
    name: 'destroy(err, cb): cb at once with the error, close later, no error event',
    expect: 'cb:destroy(e) returned close',
    run(log) {
      const w = make(log);
      w.destroy(new Error('e'), cb(log, 'destroy'));
      log.push('returned');
    },
  },
  {
    name: 'emitClose false: no close',
    expect: 'returned',
    run(log) {
      const w = make(log, { options: { emitClose: false } });
      w.destroy();
      log.push('returned');
    },
  },
  {
    name: '_undestroy returns the stream to open',
    expect: 'close _write(again,buffer)',
    run(log) {
      const w = make(log);
      w.destroy();
      process.nextTick(() => process.nextTick(() => { w._undestroy(); w.write('again'); }));
    },
  },
]);

// Errors thrown at once.
{
  for (const hwm of [-1, 1.5, 'x']) {
    const e = checkThrows(() => new Writable({ highWaterMark: hwm }), 'ERR_INVALID_OPT_VALUE', `hwm ${hwm}`);
    check(/"highWaterMark"/.test(e.message), true, 'names highWaterMark');
  }
  check(new Writable({ highWaterMark: 0 }).writableHighWaterMark, 0, 'a mark of 0 is valid');
  check(new Writable().writableHighWaterMark, 16384, 'default mark');
  check(new Writable({ objectMode: true }).writableHighWaterMark, 16, 'default object mark');
  checkThrows(() => new Writable().setDefaultEncoding('nope'), 'ERR_UNKNOWN_ENCODING', 'encoding');

  const w = new Writable({ write(chunk, enc, done) { done(); checkThrows(done, 'ERR_MULTIPLE_CALLBACK', 'twice'); } });
  w.write('a');

  const errs = [];
  const w2 = new Writable();
  w2.on('error', (e) => errs.push(e.code));
  w2.pipe();
  check(errs.join(), 'ERR_STREAM_CANNOT_PIPE', 'a writable is no pipe source');

  check(Writable({}) instanceof Writable, true, 'callable without new');
}

// The queued records: getBuffer, and the deprecated buffer accessor that warns once.
{
  const warnings = [];
  process.on('warning', (w) => warnings.push(w));
  const w = new Writable({ write() {} });
  w.write('a');
  w.write('b');
  w.write('c');
  check(w._writableState.getBuffer().map((r) => String(r.chunk)).join(), 'b,c', 'getBuffer');
  check(w.writableBuffer.length, 2, 'writableBuffer');
  check(w._writableState.buffer.length, 2, 'deprecated buffer');
  check(w._writableState.buffer.length, 2, 'deprecated buffer again');
  setImmediate(() => {
    const dep = warnings.filter((x) => x.name === 'DeprecationWarning');
    check(dep.length, 1, 'one deprecation warning');
    check(dep[0].message, '_writableState.buffer is deprecated. Use _writableState.getBuffer instead.', 'text');
  });
}
