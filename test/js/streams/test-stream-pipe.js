// pipe() and unpipe(): back-pressure, several destinations, ending the destination, errors on
// it; and the legacy Stream pipe.
'use strict';
const { Readable, Writable, Stream } = require('stream');
const EventEmitter = require('events');
const { check } = require('../common/check');
const { watch, showArg, runCases } = require('./events-log');

// A destination that refuses every write (mark 1) and acknowledges it when `release` is called.
function slowSink(log, name) {
  const pending = [];
  const w = new Writable({
    highWaterMark: 1,
    write(chunk, enc, cb) {
      log.push(`${name}:write(${chunk})`);
      pending.push(cb);
    },
  });
  w.release = () => {
    log.push(`${name}:release`);
    pending.shift()();
  };
  watch(w, ['drain', 'finish', 'pipe', 'unpipe', 'error'], log, name, showArg);
  return w;
}

runCases([
  {
    name: 'a destination that refuses a write pauses the source until it drains',
    expect: 'w:pipe resume w:write(a) pause w:release w:drain w:write(b) pause end w:release ' +
            'w:finish w:unpipe',
    run(log) {
      const r = new Readable({ read() {} });
      watch(r, ['pause', 'resume', 'end'], log);
      const w = slowSink(log, 'w');
      r.pipe(w);
      r.push('a');
      r.push('b');
      r.push(null);
      setTimeout(() => w.release(), 1);
      setTimeout(() => w.release(), 2);
    },
  },
  {
    name: 'two destinations that both refuse: the source resumes only when both drained',
    expect: 'x:write(a) pause y:write(a) x:release x:drain still-paused y:release y:drain ' +
            'x:write(b) pause y:write(b)',
    run(log) {
      const r = new Readable({ read() {} });
      watch(r, ['pause'], log);
      const x = slowSink([], 'x');
      const y = slowSink([], 'y');
      watch(x, ['drain'], log, 'x');
      watch(y, ['drain'], log, 'y');
      for (const [s, n] of [[x, 'x'], [y, 'y']]) {
        const write = s._write;
        s._write = function(c, e, cb) { log.push(`${n}:write(${c})`); return write.call(this, c, e, cb); };
        const release = s.release;
        s.release = () => { log.push(`${n}:release`); release(); };
      }
      r.pipe(x);
      r.pipe(y);
      r.push('a');
      r.push('b');
      setTimeout(() => { x.release(); log.push(r.isPaused() ? 'still-paused' : 'flowing'); }, 1);
      setTimeout(() => y.release(), 2);
    },
  },
  {
    name: 'unpipe of the one destination: unpipe event, the source stops flowing',
    expect: 'w:pipe w:unpipe flowing:false pipes:0',
    run(log) {
      const r = new Readable({ read() {} });
      const w = slowSink(log, 'w');
      r.pipe(w);
      r.unpipe(w);
      log.push('flowing:' + r.readableFlowing, 'pipes:' + r._readableState.pipesCount);
    },
  },
  {
    name: 'unpipe of one of two destinations leaves the other and the flowing state',
    expect: 'x:pipe y:pipe x:unpipe pipes:1 single:true y:write(a)',
    run(log) {
      const r = new Readable({ read() {} });
      const x = slowSink(log, 'x');
      const y = slowSink(log, 'y');
      r.pipe(x);
      r.pipe(y);
      r.unpipe(x);
      r.unpipe({});
      log.push('pipes:' + r._readableState.pipesCount, 'single:' + (r._readableState.pipes === y));
      r.push('a');
    },
  },
  {
    name: 'unpipe() without a destination removes all',
    expect: 'x:pipe y:pipe x:unpipe y:unpipe pipes:0',
    run(log) {
      const r = new Readable({ read() {} });
      r.pipe(slowSink(log, 'x'));
      r.pipe(slowSink(log, 'y'));
      r.unpipe();
      log.push('pipes:' + r._readableState.pipesCount);
    },
  },
  {
    name: 'end: false leaves the destination open; the source end only unpipes',
    expect: 'w:pipe w:write(a) w:unpipe',
    run(log) {
      const r = new Readable({ read() {} });
      const w = slowSink(log, 'w');
      r.pipe(w, { end: false });
      r.push('a');
      r.push(null);
    },
  },
  {
    name: 'pipe() after the source ended ends the destination on the next tick',
    expect: 'end w:pipe piped w:finish w:unpipe',
    run(log) {
      const r = new Readable({ read() {} });
      watch(r, ['end'], log);
      r.resume();
      r.push(null);
      r.on('end', () => {
        process.nextTick(() => {
          r.pipe(slowSink(log, 'w'));
          log.push('piped');
        });
      });
    },
  },
  {
    name: 'an error on the destination unpipes and reaches its own listeners',
    expect: 'w:pipe w:error(bad) w:unpipe handled(bad) pipes:0',
    run(log) {
      const r = new Readable({ read() {} });
      const w = slowSink(log, 'w');
      w.on('error', (e) => log.push(`handled(${e.message})`));
      r.pipe(w);
      w.emit('error', new Error('bad'));
      log.push('pipes:' + r._readableState.pipesCount);
    },
  },
  {
    name: 'a destination that closes is unpiped',
    expect: 'w:pipe w:unpipe pipes:0',
    run(log) {
      const r = new Readable({ read() {} });
      const w = slowSink(log, 'w');
      r.pipe(w);
      w.emit('close');
      log.push('pipes:' + r._readableState.pipesCount);
    },
  },
  {
    name: 'unpipe while awaiting drain does not leave the source paused for good',
    expect: 'awaitDrain:1 awaitDrain:0 flowing:true',
    run(log) {
      const r = new Readable({ read() {} });
      const x = slowSink([], 'x');
      const y = slowSink([], 'y');
      r.pipe(x);
      r.pipe(y);
      r.push('a');
      setTimeout(() => {
        x.release();
        log.push('awaitDrain:' + r._readableState.awaitDrain);
        r.unpipe(y);
        log.push('awaitDrain:' + r._readableState.awaitDrain, 'flowing:' + r.readableFlowing);
      }, 1);
    },
  },
]);

// The pipe's error handler goes first, also on an emitter without prependListener.
{
  const r = new Readable({ read() {} });
  const dest = new EventEmitter();
  dest.prependListener = undefined;
  dest.write = () => true;
  dest.end = () => {};
  const order = [];
  dest.on('error', () => order.push(`own:${r._readableState.pipesCount}`));
  r.pipe(dest);
  dest.emit('error', new Error('x'));
  check(order.join(), 'own:0', 'unpiped before the own listener ran');
}

// An error on a destination with no other listener is raised again.
{
  const r = new Readable({ read() {} });
  const w = new Writable({ write(c, e, cb) { cb(); } });
  r.pipe(w);
  let caught;
  try {
    w.emit('error', new Error('unhandled'));
  } catch (e) {
    caught = e.message;
  }
  check(caught, 'unhandled', 'rethrown');
  check(r._readableState.pipesCount, 0, 'unpiped');
}

// The standard output streams are never ended by a pipe.
{
  for (const stream of [process.stdout, process.stderr]) {
    const r = new Readable({ read() {} });
    let ended = false;
    r.on('end', () => { ended = true; });
    r.pipe(stream);
    r.push(null);
    process.on('exit', () => {
      check(ended && r._readableState.pipesCount, 0, 'unpiped at the end');
      check(stream._writableState.ended, false, 'standard stream not ended');
    });
  }
}

// The legacy pipe of Stream: pause on a refused write, resume on drain, end on end.
runCases([
  {
    name: 'legacy pipe',
    expect: 'write(a) pause drain resume write(b) end() ',
    run(log) {
      const src = new Stream();
      src.readable = true;
      src.pause = () => log.push('pause');
      src.resume = () => log.push('resume');
      const dest = new EventEmitter();
      dest.writable = true;
      let refuse = true;
      dest.write = (c) => { log.push(`write(${c})`); const r = !refuse; refuse = false; return r; };
      dest.end = () => log.push('end()');
      src.pipe(dest);
      src.emit('data', 'a');
      log.push('drain');
      dest.emit('drain');
      src.emit('data', 'b');
      src.emit('end');
      src.emit('close');
      log.push('');
    },
  },
  {
    name: 'legacy pipe: close destroys the destination when the source did not end',
    expect: 'destroy()',
    run(log) {
      const src = new Stream();
      const dest = new EventEmitter();
      dest.end = () => log.push('end()');
      dest.destroy = () => log.push('destroy()');
      src.pipe(dest);
      src.emit('close');
      src.emit('end');
    },
  },
]);

// The stream module is the legacy Stream carrying the classes and utilities.
{
  const stream = require('stream');
  check(stream, Stream, 'the module is Stream itself');
  check(stream.Stream, stream, 'and names itself');
  check(new stream.Readable() instanceof stream, true, 'a Readable is a Stream');
  check(new stream.Writable() instanceof EventEmitter, true, 'streams are emitters');
  for (const [id, name] of [['_stream_readable', 'Readable'], ['_stream_writable', 'Writable'],
                            ['_stream_duplex', 'Duplex'], ['_stream_transform', 'Transform'],
                            ['_stream_passthrough', 'PassThrough']]) {
    check(require(id), stream[name], id);
  }
  check(stream.pipeline, require('internal/streams/pipeline'), 'pipeline');
  check(stream.finished, require('internal/streams/end-of-stream'), 'finished');
  check(stream._isUint8Array(new Uint8Array(1)), true, 'Uint8Array test');
  check(stream._isUint8Array([]), false, 'not an array');
  const bytes = new Uint8Array([1, 2, 3]);
  const view = stream._uint8ArrayToBuffer(bytes.subarray(1));
  check(require('buffer').Buffer.isBuffer(view), true, 'a Buffer');
  view[0] = 9;
  check(bytes[1], 9, 'over the same memory');
}
