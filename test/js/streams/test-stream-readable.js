// Readable: buffering against the high-water mark, flowing and paused reading, readable events,
// unshift, decoding, the end, and the errors of the push path.
'use strict';
const { Buffer } = require('buffer');
const { Readable } = require('stream');
const { check } = require('../common/check');
const { watch, showArg, runCases } = require('./events-log');

const kEvents = ['readable', 'data', 'end', 'error', 'close', 'pause', 'resume'];

// A readable that pushes the given chunks one per _read call, synchronously or on a later timer
// turn, then the end.
function source(log, chunks, opts = {}) {
  const queue = chunks.slice();
  const r = new Readable(Object.assign({
    read(n) {
      log.push(`_read(${n})`);
      const next = () => this.push(queue.length ? queue.shift() : null);
      if (opts.async) setTimeout(next, 1);
      else next();
    }
  }, opts.options));
  if (opts.watch !== false) watch(r, kEvents, log, '', showArg);
  if (opts.flowing) r.on('data', () => {});
  return r;
}

runCases([
  {
    name: 'flowing with an asynchronous source: data per chunk, readable at the end, end next tick',
    expect: '_read(16384) resume data(a) _read(16384) data(b) _read(16384) readable end',
    run(log) {
      source(log, ['a', 'b'], { async: true, flowing: true });
    },
  },
  {
    // Each read() of the flow loop clears emittedReadable, so each synchronous push schedules
    // a readable event of its own.
    name: 'flowing with a synchronous source',
    expect: '_read(16384) resume _read(16384) data(a) _read(16384) data(b) readable readable readable end',
    run(log) {
      source(log, ['a', 'b'], { flowing: true });
    },
  },
  {
    name: 'paused reading through readable events',
    expect: '_read(16384) readable _read(16384) read:a read:null readable _read(16384) read:b ' +
            'read:null readable read:null end',
    run(log) {
      const r = source(log, ['a', 'b'], { watch: false, async: true });
      watch(r, ['end', 'error'], log);
      r.on('readable', () => {
        log.push('readable');
        let chunk;
        do {
          chunk = r.read();
          log.push('read:' + (chunk === null ? 'null' : String(chunk)));
        } while (chunk !== null);
      });
    },
  },
  {
    name: 'read(n) waits until n bytes are buffered',
    expect: 'read(10):null read(10):0123456789 rest:01',
    run(log) {
      const r = new Readable({ read() {} });
      r.push('01234');
      log.push('read(10):' + r.read(10));
      r.push('5678901');
      log.push('read(10):' + r.read(10));
      log.push('rest:' + r.read());
    },
  },
  {
    name: 'read(0) returns no data',
    expect: '_read:16384 read(0):null',
    run(log) {
      const r = new Readable({ read(n) { log.push('_read:' + n); } });
      log.push('read(0):' + r.read(0));
    },
  },
  {
    name: 'mark 0: push returns true only when the chunk went straight to data',
    expect: 'buffered:false flowing:true',
    run(log) {
      const r = new Readable({ highWaterMark: 0, read() {} });
      log.push('buffered:' + r.push('x'));
      r.read();
      r.on('data', () => {});
      process.nextTick(() => process.nextTick(() => log.push('flowing:' + r.push('y'))));
    },
  },
  {
    name: 'unshift after readable delays the end until the chunk is read',
    expect: 'readable read:ab unshift readable read:b end',
    run(log) {
      const r = new Readable({ read() {} });
      watch(r, ['end'], log);
      r.push('ab');
      r.push(null);
      let first = true;
      r.on('readable', () => {
        log.push('readable');
        const chunk = r.read();
        if (chunk === null) return;
        log.push('read:' + chunk);
        if (first) {
          first = false;
          log.push('unshift');
          r.unshift(chunk.slice(1));
        }
      });
    },
  },
  {
    name: 'setEncoding("hex"): a pushed Buffer comes out hex, a hex string stays a string',
    expect: 'data(4142) data(ff)',
    run(log) {
      const r = new Readable({ read() {} });
      r.setEncoding('hex');
      watch(r, ['data'], log, '', showArg);
      r.resume();
      r.push(Buffer.from('AB'));
      r.push('ff', 'hex');
      r.push(null);
    },
  },
  {
    name: 'setEncoding("utf8"): a character split over two chunks arrives whole',
    expect: 'data(a) data(€b) end',
    run(log) {
      const r = new Readable({ read() {} });
      r.setEncoding('utf8');
      watch(r, ['data', 'end'], log, '', showArg);
      r.resume();
      r.push(Buffer.from([0x61, 0xe2, 0x82]));
      r.push(Buffer.from([0xac, 0x62]));
      r.push(null);
    },
  },
  {
    name: 'pause and resume',
    expect: 'resume data(a) pause paused:true resume data(b) end',
    run(log) {
      const r = new Readable({ read() {} });
      watch(r, ['data', 'end', 'pause', 'resume'], log, '', showArg);
      r.once('data', () => {
        r.pause();
        log.push('paused:' + r.isPaused());
      });
      r.push('a');
      setTimeout(() => {
        r.push('b');
        r.push(null);
        setTimeout(() => r.resume(), 1);
      }, 1);
    },
  },
  {
    name: 'a data listener after pause() does not resume',
    expect: 'pause flowing:false',
    run(log) {
      const r = new Readable({ read() {} });
      watch(r, ['pause', 'resume'], log);
      r.pause();
      r.on('data', () => log.push('data'));
      r.push('x');
      setTimeout(() => log.push('flowing:' + r.readableFlowing), 1);
    },
  },
  {
    name: 'a readable listener keeps data listeners from flowing; removing it resumes',
    expect: 'readable flowing:false resume data(x)',
    run(log) {
      const r = new Readable({ read() {} });
      const onReadable = () => log.push('readable');
      r.on('readable', onReadable);
      watch(r, ['data', 'resume'], log, '', showArg);
      r.on('data', () => {});
      r.push('x');
      setTimeout(() => {
        log.push('flowing:' + r.readableFlowing);
        r.removeListener('readable', onReadable);
      }, 1);
    },
  },
  {
    name: 'object mode: 0, false and "" are chunks, undefined is counted',
    expect: 'data(0) data(false) data() data(undefined) length:0 end',
    run(log) {
      const r = new Readable({ objectMode: true, read() {} });
      for (const v of [0, false, '', undefined]) r.push(v);
      r.push(null);
      check(r.readableLength, 4, 'four objects buffered');
      watch(r, ['data'], log, '', (ev, v) => String(v));
      r.resume();
      r.on('end', () => log.push('length:' + r.readableLength, 'end'));
    },
  },
  {
    name: 'a push inside _read is buffered, not emitted from within it',
    expect: 'pushed data(x) end',
    run(log) {
      let done = false;
      const r = new Readable({
        read() {
          if (done) return this.push(null);
          done = true;
          this.push('x');
          log.push('pushed');
        }
      });
      watch(r, ['data', 'end'], log, '', showArg);
      r.resume();
    },
  },
]);

// The error paths.
runCases([
  {
    name: 'push after the end',
    expect: 'error(ERR_STREAM_PUSH_AFTER_EOF) returned:false',
    run(log) {
      const r = new Readable({ read() {} });
      watch(r, ['error'], log, '', showArg);
      r.push(null);
      log.push('returned:' + r.push('late'));
    },
  },
  {
    name: 'unshift after end was emitted',
    expect: 'end error(ERR_STREAM_UNSHIFT_AFTER_END_EVENT)',
    run(log) {
      const r = new Readable({ read() {} });
      watch(r, ['end', 'error'], log, '', showArg);
      r.resume();
      r.push(null);
      r.on('end', () => r.unshift('late'));
    },
  },
  {
    name: 'a number or plain object outside object mode; strings are accepted',
    expect: 'error(ERR_INVALID_ARG_TYPE) error(ERR_INVALID_ARG_TYPE) error(ERR_INVALID_ARG_TYPE) length:1',
    run(log) {
      const r = new Readable({ read() {} });
      watch(r, ['error'], log, '', showArg);
      r.push(42);
      r.push({});
      r.unshift(7);
      r.push('s');
      log.push('length:' + r.readableLength);
    },
  },
  {
    name: 'push on a destroyed stream is dropped',
    expect: 'returned:false length:0 close',
    run(log) {
      const r = new Readable({ read() {} });
      watch(r, ['error', 'close'], log, '', showArg);
      r.destroy();
      log.push('returned:' + r.push('x'), 'length:' + r.readableLength);
    },
  },
  {
    name: '_read not implemented',
    expect: 'error(ERR_METHOD_NOT_IMPLEMENTED)',
    run(log) {
      const r = new Readable();
      watch(r, ['error'], log, '', showArg);
      r.read();
    },
  },
  {
    name: 'destroy(err): error then close, no end',
    expect: 'error(gone) close',
    run(log) {
      const r = source(log, ['a'], { watch: false });
      watch(r, ['error', 'close', 'end'], log, '', showArg);
      r.destroy(new Error('gone'));
    },
  },
]);

// The high-water mark grows with larger reads, to a power of two, capped at 8 MiB.
{
  const r = new Readable({ read() {} });
  r.read(10);
  check(r.readableHighWaterMark, 16384, 'small read keeps the mark');
  r.read(20000);
  check(r.readableHighWaterMark, 32768, 'next power of two');
  r.read(10 * 1024 * 1024);
  check(r.readableHighWaterMark, 8388608, 'capped');
  check(new Readable({ objectMode: true }).readableHighWaterMark, 16, 'object mark');
  check(Readable() instanceof Readable, true, 'callable without new');
  check(r.setEncoding(null), r, 'setEncoding returns the stream');
  check(r._readableState.encoding, 'utf8', 'normalised encoding');
}

// BufferList: the chunk list taken from the front.
{
  const BufferList = require('internal/streams/buffer_list');
  const list = new BufferList();
  check(list.join(','), '', 'empty join');
  check(list.concat(0).length, 0, 'empty concat');
  list.push(Buffer.from('abc'));
  list.push(Buffer.from('de'));
  list.push(Buffer.from('fgh'));
  check(String(list.consume(1, false)), 'a', 'part of the head');
  check(String(list.consume(2, false)), 'bc', 'the whole head');
  check(String(list.consume(4, false)), 'defg', 'across entries');
  check(list.length, 1, 'one entry left');
  check(String(list.first()), 'h', 'its remainder');
  list.unshift(Buffer.from('x'));
  check(String(list.concat(2)), 'xh', 'concat');
  check(String(list.shift()), 'x', 'shift');
  list.clear();
  check(list.shift(), undefined, 'shift when empty');
  list.push('ab');
  list.push('cd');
  check(list.consume(3, true), 'abc', 'strings');
  check(list.join('-'), 'd', 'join');
  check(require('util').inspect(list), 'BufferList { length: 1 }', 'inspection');
}

// Async iteration: chunks in order, done at the end; an error rejects.
{
  const experimental = [];
  process.on('warning', (w) => { if (w.name === 'ExperimentalWarning') experimental.push(w); });
  const got = [];
  const r = source([], ['a', 'b', 'c'], { async: true, watch: false, options: { objectMode: true } });
  (async () => {
    for await (const chunk of r) got.push(chunk);
    got.push('done');
  })();

  const failing = new Readable({ read() {} });
  const it = failing[Symbol.asyncIterator]();
  check(it.stream, failing, 'iterator stream');
  let rejected;
  it.next().then(() => { rejected = 'resolved'; }, (e) => { rejected = e.message; });
  failing.destroy(new Error('broken'));

  const ended = new Readable({ read() {} });
  const it2 = ended[Symbol.asyncIterator]();
  let returned;
  it2.return().then((rec) => { returned = `${rec.done}:${ended.destroyed}`; });

  process.on('exit', () => {
    check(got.join(), 'a,b,c,done', 'for await');
    check(rejected, 'broken', 'error rejects');
    check(returned, 'true:true', 'return() destroys');
    check(experimental.length, 1, 'one experimental warning');
  });
}

// wrap(): an old-style stream that only emits data and end.
{
  const EventEmitter = require('events');
  const old = new EventEmitter();
  old.pause = () => {};
  old.resume = () => {};
  const got = [];
  const r = new Readable().wrap(old);
  r.on('data', (d) => got.push(String(d)));
  r.on('end', () => got.push('end'));
  old.emit('data', Buffer.from('x'));
  old.emit('data', Buffer.from(''));
  old.emit('end');
  process.on('exit', () => check(got.join(), 'x,end', 'wrapped'));
}

// Falsy object-mode chunks are delivered by the iterator, also to a next() that waited for an
// earlier one.
{
  const got = [];
  const r = new Readable({ objectMode: true, read() {} });
  const it = r[Symbol.asyncIterator]();
  const record = (rec) => got.push(rec.done ? 'done' : JSON.stringify(rec.value));
  it.next().then(record);
  it.next().then(record);
  setTimeout(() => { r.push(0); r.push(''); }, 1);
  setTimeout(() => { r.push(null); it.next().then(record); }, 2);
  process.on('exit', () => check(got.join(), '0,"",done', 'falsy chunks'));
}
