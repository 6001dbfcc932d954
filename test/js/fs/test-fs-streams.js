'use strict';
// File streams: ranges of a read stream, the shared pool, event orders, errors, write
// positions, vectored writes, closing, and the synchronous write stream.
const assert = require('assert');
const { Buffer } = require('buffer');
const fs = require('fs');
const { memfs } = process.binding('fs');
const SyncWriteStream = require('internal/fs/sync_write_stream');
memfs.hostFallback = false;
const run = () => harness.runLoop();

function record(stream, log, names = ['open', 'ready', 'data', 'end', 'finish', 'error', 'close']) {
  for (const name of names) {
    stream.on(name, (arg) => log.push(name === 'data' ? `data:${arg}` : name === 'error' ? `error:${arg.code}` : name));
  }
  return log;
}

// The classes under all their names, made with or without new.
{
  assert.strictEqual(fs.ReadStream, fs.FileReadStream);
  assert.strictEqual(fs.WriteStream, fs.FileWriteStream);
  memfs.reset({ '/s/a': 'x' });
  const r = fs.ReadStream('/s/a');
  assert(r instanceof fs.ReadStream);
  assert.strictEqual(r.readableHighWaterMark, 65536);
  assert(fs.createWriteStream('/s/b') instanceof fs.WriteStream);
  run();
}

// A range: start 2 to end 4 gives bytes 2, 3 and 4; the events come in order and the
// descriptor is closed at the end.
{
  memfs.reset({ '/s/digits': '0123456789' });
  const log = [];
  const rs = fs.createReadStream('/s/digits', { start: 2, end: 4, encoding: 'latin1' });
  record(rs, log);
  run();
  assert.deepStrictEqual(log, ['open', 'ready', 'data:234', 'end', 'close']);
  assert.strictEqual(rs.bytesRead, 3);
  assert.strictEqual(rs.closed, true);
  assert.strictEqual(rs.fd, null);
  assert.deepStrictEqual(memfs.openFds(), []);

  // Without a range the whole file, in chunks of at most the high-water mark.
  memfs.reset({ '/s/big': Buffer.alloc(70000, 7) });
  const chunks = [];
  fs.createReadStream('/s/big').on('data', (c) => chunks.push(c.length));
  run();
  // The pool is shared: the first chunk is what the earlier streams left of it.
  assert.strictEqual(chunks.length, 2);
  assert.strictEqual(chunks[0] + chunks[1], 70000);
  assert(chunks[0] <= 65536 && chunks[0] > 65000, `${chunks}`);
  // end alone is inclusive too.
  memfs.reset({ '/s/digits': '0123456789' });
  const head = [];
  fs.createReadStream('/s/digits', { end: 1 }).on('data', (c) => head.push(c.toString()));
  run();
  assert.deepStrictEqual(head, ['01']);
}

// Range checks.
{
  memfs.calls.length = 0;
  const cases = [
    [{ start: 5, end: 4 }, 'ERR_OUT_OF_RANGE',
     'The value of "start" is out of range. It must be <= "end". Received {start: 5, end: 4}'],
    [{ end: NaN }, 'ERR_INVALID_ARG_TYPE', 'The "end" argument must be of type number. Received type number'],
    [{ start: 1, end: NaN }, 'ERR_INVALID_ARG_TYPE', 'The "end" argument must be of type number. Received type number'],
    [{ start: '1' }, 'ERR_INVALID_ARG_TYPE', 'The "start" argument must be of type number. Received type string'],
    [{ start: 0, end: '3' }, 'ERR_INVALID_ARG_TYPE', 'The "end" argument must be of type number. Received type string'],
  ];
  for (const [options, code, message] of cases) {
    assert.throws(() => fs.createReadStream('/s/x', options), { code, message });
  }
  assert.throws(() => fs.createWriteStream('/s/x', { start: '1' }), { code: 'ERR_INVALID_ARG_TYPE' });
  assert.throws(() => fs.createWriteStream('/s/x', { start: -1 }), {
    code: 'ERR_OUT_OF_RANGE',
    message: 'The value of "start" is out of range. It must be >= 0. Received {start: -1}',
  });
  assert.deepStrictEqual(memfs.calls, []);
}

// A missing file: 'error', and no 'close' (the destroy waits for an 'open' that never comes).
{
  memfs.reset({ '/s': {} });
  const log = [];
  record(fs.createReadStream('/s/none'), log);
  run();
  assert.deepStrictEqual(log, ['error:ENOENT']);
  const wlog = [];
  record(fs.createWriteStream('/s/no/such'), wlog);
  run();
  assert.deepStrictEqual(wlog, ['error:ENOENT']);
}

// A read error destroys the stream (closing the descriptor) and is emitted.
{
  memfs.reset({ '/s/dir': {} });
  const fd = fs.openSync('/s/dir', 'r');
  const log = [];
  record(fs.createReadStream(null, { fd }), log);
  run();
  assert.deepStrictEqual(log, ['error:EISDIR', 'close']);
  assert.deepStrictEqual(memfs.openFds(), []);
}

// A given descriptor: no 'open', reading from its position; autoClose false leaves it open.
{
  memfs.reset({ '/s/t': 'abcdef' });
  const fd = fs.openSync('/s/t', 'r');
  fs.readSync(fd, Buffer.alloc(2), 0, 2);
  const log = [];
  const rs = record(fs.createReadStream('ignored', { fd, autoClose: false, encoding: 'utf8' }), log);
  run();
  assert.deepStrictEqual(log, ['data:cdef', 'end']);
  assert.deepStrictEqual(memfs.openFds(), [fd]);
  fs.closeSync(fd);
  assert.strictEqual(rs, log);
}

// Reads share a pool: small streams take slices of one buffer.
{
  memfs.reset({ '/s/p': 'one', '/s/q': 'two' });
  const got = [];
  fs.createReadStream('/s/p').on('data', (c) => got.push(c));
  run();
  fs.createReadStream('/s/q').on('data', (c) => got.push(c));
  run();
  assert.deepStrictEqual(got.map(String), ['one', 'two']);
  assert.strictEqual(got[0].buffer, got[1].buffer);
  assert.strictEqual(got[1].byteOffset, got[0].byteOffset + 3);

  // Two reads in flight at once: the first reserves the free space, so the second takes a
  // new pool.
  const both = [];
  fs.createReadStream('/s/p').on('data', (c) => both.push(c));
  fs.createReadStream('/s/q').on('data', (c) => both.push(c));
  run();
  assert.deepStrictEqual(both.map(String), ['one', 'two']);
  assert.notStrictEqual(both[0].buffer, both[1].buffer);

}

// close(cb) on a read stream destroys it; the callback gets the outcome.
{
  memfs.reset({ '/s/c': 'data' });
  const rs = fs.createReadStream('/s/c');
  const log = record(rs, [], ['open', 'close']);
  rs.close((err) => log.push(`cb:${err}`));
  run();
  assert.deepStrictEqual(log, ['open', 'cb:null', 'close']);
  assert.deepStrictEqual(memfs.openFds(), []);
}

// A write stream with a start writes there and on after it, even with 'r+'.
{
  memfs.reset({ '/s/w': '..................' });
  const ws = fs.createWriteStream('/s/w', { flags: 'r+', start: 10 });
  const log = record(ws, []);
  ws.write('ab');
  ws.write(Buffer.from('cd'));
  ws.end('e');
  run();
  assert.strictEqual(memfs.text('/s/w'), '..........abcde...');
  assert.deepStrictEqual(log, ['open', 'ready', 'finish', 'close']);
  assert.strictEqual(ws.bytesWritten, 5);
  assert.deepStrictEqual(memfs.openFds(), []);
}

// Chunks queued while a write is in flight go out in one vectored write.
{
  memfs.reset({ '/s': {} });
  const ws = fs.createWriteStream('/s/v', { encoding: 'latin1' });
  ws.on('open', () => {
    ws.write('1');
    ws.write('2');
    ws.write('3');
    ws.end('4');
  });
  run();
  assert.strictEqual(memfs.text('/s/v'), '1234');
  const writes = memfs.calls.filter((c) => c[0].startsWith('write')).map((c) => c[0]);
  assert.deepStrictEqual(writes, ['writeBuffer', 'writeBuffers']);
  assert.strictEqual(ws.bytesWritten, 4);
}

// A non-Buffer in object mode: 'error' with ERR_INVALID_ARG_TYPE, the write's callback not called.
{
  memfs.reset({ '/s': {} });
  const ws = fs.createWriteStream('/s/o', { objectMode: true });
  let err;
  let called = false;
  ws.on('error', (e) => { err = e; });
  ws.write({ not: 'a buffer' }, () => { called = true; });
  run();
  assert.strictEqual(err.code, 'ERR_INVALID_ARG_TYPE');
  assert.strictEqual(err.message, 'The "data" argument must be of type Buffer. Received type object');
  assert.strictEqual(called, false);
  ws.destroy();
  run();
}

// close(cb): ends the stream and calls back on 'close'; on a closed stream on the next tick.
{
  memfs.reset({ '/s': {} });
  const ws = fs.createWriteStream('/s/c');
  const log = [];
  ws.write('x');
  ws.close(() => log.push('first'));
  run();
  assert.deepStrictEqual(log, ['first']);
  assert.strictEqual(ws.closed, true);
  ws.close(() => log.push('again'));
  assert.deepStrictEqual(log, ['first']);
  run();
  assert.deepStrictEqual(log, ['first', 'again']);
  assert.strictEqual(memfs.text('/s/c'), 'x');

  // Without autoClose, end() leaves the descriptor open; close() closes it after 'finish'.
  const open = fs.createWriteStream('/s/open', { autoClose: false });
  open.end('z');
  run();
  assert.strictEqual(memfs.openFds().length, 1);
  fs.closeSync(open.fd);
  const keep = fs.createWriteStream('/s/k', { autoClose: false });
  keep.write('y');
  keep.close((err) => log.push(`keep:${err}`));
  run();
  assert.deepStrictEqual(memfs.openFds(), []);
  assert.strictEqual(log[2], 'keep:undefined');
  assert.strictEqual(fs.WriteStream.prototype.destroySoon, fs.WriteStream.prototype.end);
}

// SyncWriteStream: each write reaches the file at once; autoClose false never closes.
{
  memfs.reset({ '/s/out': '' });
  const fd = fs.openSync('/s/out', 'w');
  const out = new SyncWriteStream(fd, { autoClose: false });
  assert.strictEqual(out.readable, false);
  out.write('line 1\n');
  assert.strictEqual(memfs.text('/s/out'), 'line 1\n');
  out.write(Buffer.from('line 2\n'));
  assert.strictEqual(memfs.text('/s/out'), 'line 1\nline 2\n');
  let closed = 0;
  out.on('close', () => closed++);
  assert.strictEqual(out.destroy(), true);
  assert.strictEqual(closed, 1);
  assert.strictEqual(out.fd, null);
  assert.deepStrictEqual(memfs.openFds(), [fd]);

  const own = new SyncWriteStream(fd);
  assert.strictEqual(own.autoClose, true);
  own.destroySoon();
  assert.deepStrictEqual(memfs.openFds(), []);
  assert.strictEqual(own._destroy(), undefined);
}
