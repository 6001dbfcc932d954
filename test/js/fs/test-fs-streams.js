'use strict';
// File streams on real files: ranges of a read stream, the shared pool, event orders,
// errors, write positions, vectored writes, closing, and the synchronous write stream.
const assert = require('assert');
const path = require('path');
const fs = require('fs');
const SyncWriteStream = require('internal/fs/sync_write_stream');
const { openFds, populate, record, series, stopRecording } = require('./fixture');

const fdsAtStart = openFds();
const s = populate('s', { a: 'x', digits: '0123456789', big: Buffer.alloc(70000, 7), dir: {} });
const p = (name) => path.join(s, name);
const text = (name) => fs.readFileSync(p(name), 'latin1');

function logEvents(stream, log, names = ['open', 'ready', 'data', 'end', 'finish', 'error', 'close']) {
  for (const name of names) {
    stream.on(name, (arg) => {
      if (name === 'data') log.push(`data:${arg}`);
      else if (name === 'error') log.push(`error:${arg.code}`);
      else log.push(name);
    });
  }
  return log;
}

// Calls `fn` after a pause in which an event that should not come would have come (the checks
// of what did come wait for the events themselves: a busy machine may take longer).
const later = (fn) => setTimeout(fn, 50);

// The classes under all their names, made with or without new.
function classes(next) {
  assert.strictEqual(fs.ReadStream, fs.FileReadStream);
  assert.strictEqual(fs.WriteStream, fs.FileWriteStream);
  const r = fs.ReadStream(p('a'));
  assert(r instanceof fs.ReadStream);
  assert.strictEqual(r.readableHighWaterMark, 65536);
  const w = fs.createWriteStream(p('b'));
  assert(w instanceof fs.WriteStream);
  r.on('close', () => w.end(next));
  r.resume();
}

// A range: start 2 to end 4 gives bytes 2, 3 and 4; the events come in order and the
// descriptor is closed at the end.
function range(next) {
  const log = [];
  const rs = fs.createReadStream(p('digits'), { start: 2, end: 4 });
  logEvents(rs, log);
  rs.on('close', () => {
    assert.deepStrictEqual(log, ['open', 'ready', 'data:234', 'end', 'close']);
    assert.strictEqual(rs.bytesRead, 3);
    assert.strictEqual(rs.closed, true);
    assert.strictEqual(rs.fd, null);
    assert.deepStrictEqual(openFds(), fdsAtStart);
    next();
  });
}

// Without a range the whole file, in chunks of at most the high-water mark.
function wholeFile(next) {
  const chunks = [];
  fs.createReadStream(p('big')).on('data', (c) => chunks.push(c.length)).on('end', () => {
    // The pool is shared: the first chunk is what the earlier streams left of it.
    assert.strictEqual(chunks.length, 2);
    assert.strictEqual(chunks[0] + chunks[1], 70000);
    assert(chunks[0] <= 65536 && chunks[0] > 65000, `${chunks}`);
    // end alone is inclusive too.
    const head = [];
    fs.createReadStream(p('digits'), { end: 1 }).on('data', (c) => head.push(c.toString()))
      .on('end', () => {
        assert.deepStrictEqual(head, ['01']);
        next();
      });
  });
}

// Range checks, before anything reaches the binding.
function rangeChecks() {
  record();
  const cases = [
    [{ start: 5, end: 4 }, 'ERR_OUT_OF_RANGE',
     'The value of "start" is out of range. It must be <= "end". Received {start: 5, end: 4}'],
    [{ end: NaN }, 'ERR_INVALID_ARG_TYPE',
     'The "end" argument must be of type number. Received type number'],
    [{ start: 1, end: NaN }, 'ERR_INVALID_ARG_TYPE',
     'The "end" argument must be of type number. Received type number'],
    [{ start: '1' }, 'ERR_INVALID_ARG_TYPE',
     'The "start" argument must be of type number. Received type string'],
    [{ start: 0, end: '3' }, 'ERR_INVALID_ARG_TYPE',
     'The "end" argument must be of type number. Received type string'],
  ];
  for (const [options, code, message] of cases) {
    assert.throws(() => fs.createReadStream(p('x'), options), { code, message });
  }
  assert.throws(() => fs.createWriteStream(p('x'), { start: '1' }), { code: 'ERR_INVALID_ARG_TYPE' });
  assert.throws(() => fs.createWriteStream(p('x'), { start: -1 }), {
    code: 'ERR_OUT_OF_RANGE',
    message: 'The value of "start" is out of range. It must be >= 0. Received {start: -1}',
  });
  assert.deepStrictEqual(stopRecording(), []);
}

// A missing file: 'error', and no 'close' (the destroy waits for an 'open' that never comes).
function missing(next) {
  const rs = fs.createReadStream(p('none'));
  const log = logEvents(rs, []);
  const ws = fs.createWriteStream(p('no/such'));
  const wlog = logEvents(ws, []);
  let errors = 0;
  const onError = () => {
    if (++errors < 2) return;
    later(() => {
      assert.deepStrictEqual(log, ['error:ENOENT']);
      assert.deepStrictEqual(wlog, ['error:ENOENT']);
      next();
    });
  };
  rs.on('error', onError);
  ws.on('error', onError);
}

// A read error destroys the stream (closing the descriptor) and is emitted.
function readError(next) {
  const fd = fs.openSync(p('dir'), 'r');
  const rs = fs.createReadStream(null, { fd });
  const log = logEvents(rs, []);
  rs.on('close', () => {
    assert.deepStrictEqual(log, ['error:EISDIR', 'close']);
    assert.deepStrictEqual(openFds(), fdsAtStart);
    next();
  });
}

// A given descriptor: no 'open', reading from its position; autoClose false leaves it open.
function givenDescriptor(next) {
  fs.writeFileSync(p('t'), 'abcdef');
  const fd = fs.openSync(p('t'), 'r');
  fs.readSync(fd, Buffer.alloc(2), 0, 2);
  const rs = fs.createReadStream('ignored', { fd, autoClose: false });
  const log = logEvents(rs, []);
  rs.on('end', () => later(() => {
    assert.deepStrictEqual(log, ['data:cdef', 'end']);
    assert(openFds().includes(fd));
    fs.closeSync(fd);
    next();
  }));
}

// Reads share a pool: small streams take slices of one buffer.
function sharedPool(next) {
  fs.writeFileSync(p('p'), 'one');
  fs.writeFileSync(p('q'), 'two');
  const got = [];
  fs.createReadStream(p('p')).on('data', (c) => got.push(c)).on('close', () => {
    fs.createReadStream(p('q')).on('data', (c) => got.push(c)).on('close', () => {
      assert.deepStrictEqual(got.map(String), ['one', 'two']);
      assert.strictEqual(got[0].buffer, got[1].buffer);
      assert.strictEqual(got[1].byteOffset, got[0].byteOffset + 3);
      next();
    });
  });
}

// Two reads in flight at once: the first reserves the free space, so the second takes a new
// pool. Both files are open already, so that both reads start in the same turn (after two
// opens, one read could end before the other began).
function poolsInFlight(next) {
  const both = {};
  let closes = 0;
  const done = () => {
    if (++closes < 2) return;
    assert.deepStrictEqual([String(both.p), String(both.q)], ['one', 'two']);
    assert.notStrictEqual(both.p.buffer, both.q.buffer);
    next();
  };
  fs.createReadStream(null, { fd: fs.openSync(p('p'), 'r') })
    .on('data', (c) => { both.p = c; }).on('close', done);
  fs.createReadStream(null, { fd: fs.openSync(p('q'), 'r') })
    .on('data', (c) => { both.q = c; }).on('close', done);
}

// close(cb) on a read stream destroys it; the callback gets the outcome.
function closeReadStream(next) {
  const rs = fs.createReadStream(p('a'));
  const log = logEvents(rs, [], ['open', 'close']);
  rs.close((err) => log.push(`cb:${err}`));
  rs.on('close', () => {
    assert.deepStrictEqual(log, ['open', 'cb:null', 'close']);
    assert.deepStrictEqual(openFds(), fdsAtStart);
    next();
  });
}

// A write stream with a start writes there and on after it, even with 'r+'.
function writePositions(next) {
  fs.writeFileSync(p('w'), '..................');
  const ws = fs.createWriteStream(p('w'), { flags: 'r+', start: 10 });
  const log = logEvents(ws, []);
  ws.write('ab');
  ws.write(Buffer.from('cd'));
  ws.end('e');
  ws.on('close', () => {
    assert.strictEqual(text('w'), '..........abcde...');
    assert.deepStrictEqual(log, ['open', 'ready', 'finish', 'close']);
    assert.strictEqual(ws.bytesWritten, 5);
    assert.deepStrictEqual(openFds(), fdsAtStart);
    next();
  });
}

// Chunks queued while a write is in flight go out in one vectored write: one fs.write for
// the first chunk, and the other three without it.
function vectored(next) {
  const ws = fs.createWriteStream(p('v'));
  const write = fs.write;
  let writes = 0;
  fs.write = function(...args) {
    writes++;
    return Reflect.apply(write, this, args);
  };
  ws.on('open', () => {
    ws.write('1');
    ws.write('2');
    ws.write('3');
    ws.end('4');
  });
  ws.on('close', () => {
    fs.write = write;
    assert.strictEqual(text('v'), '1234');
    assert.strictEqual(writes, 1);
    assert.strictEqual(ws.bytesWritten, 4);
    next();
  });
}

// A non-Buffer in object mode: 'error' with ERR_INVALID_ARG_TYPE, the write's callback not
// called.
function objectMode(next) {
  const ws = fs.createWriteStream(p('o'), { objectMode: true });
  let err;
  let called = false;
  ws.on('error', (e) => {
    err = e;
    later(() => {
      assert.strictEqual(err.code, 'ERR_INVALID_ARG_TYPE');
      assert.strictEqual(err.message,
                         'The "data" argument must be of type Buffer. Received type object');
      assert.strictEqual(called, false);
      ws.on('close', next);
      ws.destroy();
    });
  });
  ws.write({ not: 'a buffer' }, () => { called = true; });
}

// close(cb): ends the stream and calls back on 'close'; on a closed stream on the next tick.
function closeWriteStream(next) {
  const ws = fs.createWriteStream(p('c'));
  const log = [];
  ws.write('x');
  ws.close(() => {
    log.push('first');
    assert.strictEqual(ws.closed, true);
    ws.close(() => log.push('again'));
    assert.deepStrictEqual(log, ['first']);
    process.nextTick(() => {
      assert.deepStrictEqual(log, ['first', 'again']);
      assert.strictEqual(text('c'), 'x');
      next();
    });
  });
}

// Without autoClose, end() leaves the descriptor open; close() closes it after 'finish'.
function withoutAutoClose(next) {
  const open = fs.createWriteStream(p('open'), { autoClose: false });
  open.end('z', () => {
    assert(openFds().includes(open.fd));
    fs.closeSync(open.fd);
    const keep = fs.createWriteStream(p('k'), { autoClose: false });
    keep.write('y');
    keep.close((err) => {
      assert.strictEqual(err, undefined);
      assert.deepStrictEqual(openFds(), fdsAtStart);
      assert.strictEqual(text('k'), 'y');
      assert.strictEqual(fs.WriteStream.prototype.destroySoon, fs.WriteStream.prototype.end);
      next();
    });
  });
}

// SyncWriteStream: each write reaches the file at once; autoClose false never closes.
function syncWriteStream() {
  const fd = fs.openSync(p('out'), 'w');
  const out = new SyncWriteStream(fd, { autoClose: false });
  assert.strictEqual(out.readable, false);
  out.write('line 1\n');
  assert.strictEqual(text('out'), 'line 1\n');
  out.write(Buffer.from('line 2\n'));
  assert.strictEqual(text('out'), 'line 1\nline 2\n');
  let closed = 0;
  out.on('close', () => closed++);
  assert.strictEqual(out.destroy(), true);
  assert.strictEqual(closed, 1);
  assert.strictEqual(out.fd, null);
  assert(openFds().includes(fd));

  const own = new SyncWriteStream(fd);
  assert.strictEqual(own.autoClose, true);
  own.destroySoon();
  assert.deepStrictEqual(openFds(), fdsAtStart);
  assert.strictEqual(own._destroy(), undefined);
}

const sync = (fn) => (next) => {
  fn();
  next();
};
series(classes, range, wholeFile, sync(rangeChecks), missing, readError, givenDescriptor,
       sharedPool, poolsInFlight, closeReadStream, writePositions, vectored, objectMode,
       closeWriteStream, withoutAutoClose, sync(syncWriteStream));
