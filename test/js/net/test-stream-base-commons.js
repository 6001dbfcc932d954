'use strict';
// The shared write and read glue between script streams and native stream handles: the writer
// chosen per encoding, synchronous and later completions, dispatch failures, writev chunk
// lists, and what each kind of read result does to the owner.
const assert = require('assert');
const { Buffer } = require('buffer');
const { owner_symbol } = require('internal/async_hooks').symbols;
const {
  createWriteWrap, writeGeneric, writevGeneric, onStreamRead, kMaybeDestroy, kUpdateTimer,
} = require('internal/stream_base_commons');
const { streamBaseState, kBytesWritten, kLastWriteWasAsync } = process.binding('stream_wrap');

const UV_EOF = -4095;
const UV_EPIPE = -32;
const UV_ECONNRESET = -104;

// A handle whose writers log what they were given and answer with a preset status, finishing
// synchronously unless `async` is set; like native writers they report the bytes taken
// (`bytes`, else 5) and whether the write completes later, on the request and in the shared
// state.
function makeHandle(opts = {}) {
  const log = [];
  const handle = { log, reading: true };
  const report = (req) => {
    req.bytes = streamBaseState[kBytesWritten] = opts.bytes === undefined ? 5 : opts.bytes;
    req.async = !!opts.async;
    streamBaseState[kLastWriteWasAsync] = opts.async ? 1 : 0;
  };
  const writer = (name) => function(req, data) {
    log.push([name, data]);
    if (opts.error) req.error = opts.error;
    report(req);
    return opts.status || 0;
  };
  for (const name of ['writeBuffer', 'writeLatin1String', 'writeUtf8String', 'writeAsciiString',
                      'writeUcs2String']) {
    handle[name] = writer(name);
  }
  handle.writev = function(req, chunks, allBuffers) {
    log.push(['writev', chunks.slice(), allBuffers]);
    report(req);
    return opts.status || 0;
  };
  handle.readStop = () => { log.push(['readStop']); return opts.readStopStatus || 0; };
  return handle;
}

// An owner with the members the glue uses, logging each call.
function makeOwner(opts = {}) {
  const log = [];
  const owner = {
    log,
    destroyed: false,
    _readableState: { endEmitted: !!opts.endEmitted },
    push(chunk) { log.push(chunk === null ? 'push(null)' : `push(${chunk})`); return !opts.full; },
    read(n) { log.push(`read(${n})`); },
    on(ev, fn) { log.push(`on(${ev})`); assert.strictEqual(fn, owner[kMaybeDestroy]); },
    destroy(err, cb) {
      log.push(`destroy(${err ? err.message : ''})`);
      owner.destroyed = true;
      owner.lastError = err;
      if (cb) cb(err);
    },
    [kUpdateTimer]() { log.push('timer'); },
  };
  if (opts.maybeDestroy) owner[kMaybeDestroy] = () => log.push('maybeDestroy');
  return owner;
}

// createWriteWrap sets the handle, the completion, async = false and bytes = 0.
{
  const handle = makeHandle();
  const done = () => {};
  const req = createWriteWrap(handle, done);
  assert.strictEqual(req.handle, handle);
  assert.strictEqual(req.oncomplete, done);
  assert.strictEqual(req.async, false);
  assert.deepStrictEqual(Object.keys(req), ['handle', 'oncomplete', 'async', 'bytes']);
}

// The writer per encoding name; the match is exact, so other spellings go through a Buffer.
{
  const table = [
    ['buffer', 'writeBuffer'], ['latin1', 'writeLatin1String'], ['binary', 'writeLatin1String'],
    ['utf8', 'writeUtf8String'], ['utf-8', 'writeUtf8String'], ['ascii', 'writeAsciiString'],
    ['ucs2', 'writeUcs2String'], ['ucs-2', 'writeUcs2String'], ['utf16le', 'writeUcs2String'],
    ['utf-16le', 'writeUcs2String'], ['UTF8', 'writeBuffer'], ['hex', 'writeBuffer'],
  ];
  for (const [encoding, writer] of table) {
    const handle = makeHandle();
    const data = encoding === 'hex' ? '6869' : 'hi';
    writeGeneric(makeOwner(), createWriteWrap(handle), data, encoding, () => {});
    assert.strictEqual(handle.log[0][0], writer, encoding);
    if (writer === 'writeBuffer' && encoding !== 'buffer') {
      assert.ok(Buffer.isBuffer(handle.log[0][1]), encoding);
      assert.strictEqual(handle.log[0][1].toString('latin1'), 'hi', encoding);
    } else {
      assert.strictEqual(handle.log[0][1], data, encoding);
    }
  }
}

// A synchronous write calls back before writeGeneric returns and leaves req.callback unset;
// a later one keeps the callback on the request for the owner's completion.
{
  const order = [];
  const req = createWriteWrap(makeHandle());
  writeGeneric(makeOwner(), req, 'x', 'utf8', () => order.push('cb'));
  order.push('returned');
  assert.deepStrictEqual(order, ['cb', 'returned']);
  assert.strictEqual('callback' in req, false);

  const later = createWriteWrap(makeHandle({ async: true }));
  const cb = () => { throw new Error('must not run now'); };
  writeGeneric(makeOwner(), later, 'x', 'utf8', cb);
  assert.strictEqual(later.callback, cb);
}

// The request carries what the writer reported: a write callback that writes again does not
// change it.
{
  const table = [[{}, false, 5], [{ async: true, bytes: 7 }, true, 7], [{ bytes: 0 }, false, 0]];
  for (const [opts, async, bytes] of table) {
    const req = createWriteWrap(makeHandle(opts));
    const again = makeHandle({ async: !opts.async, bytes: 99 });
    writeGeneric(makeOwner(), req, 'x', 'latin1',
                 () => writeGeneric(makeOwner(), createWriteWrap(again), 'y', 'latin1', () => {}));
    assert.deepStrictEqual([req.async, req.bytes], [async, bytes], JSON.stringify(opts));
    const vreq = createWriteWrap(makeHandle(opts));
    const chunks = [{ chunk: Buffer.from('v'), encoding: 'buffer' }];
    chunks.allBuffers = true;
    writevGeneric(makeOwner(), vreq, chunks, () => {});
    assert.deepStrictEqual([vreq.async, vreq.bytes], [async, bytes], JSON.stringify(opts));
  }
}

// A failed dispatch destroys the owner with a "write" error that carries the stream's error
// text, and the write callback sees that error.
{
  const owner = makeOwner();
  const req = createWriteWrap(makeHandle({ status: UV_EPIPE, error: 'peer gone' }));
  let seen;
  writeGeneric(owner, req, 'x', 'utf8', (err) => { seen = err; });
  assert.strictEqual(seen, owner.lastError);
  assert.strictEqual(seen.message, 'write EPIPE peer gone');
  assert.strictEqual(seen.code, 'EPIPE');
  assert.strictEqual(seen.errno, 'EPIPE');
  assert.strictEqual(seen.syscall, 'write');

  const plain = makeOwner();
  writeGeneric(plain, createWriteWrap(makeHandle({ status: UV_EPIPE })), 'x', 'utf8', () => {});
  assert.strictEqual(plain.lastError.message, 'write EPIPE');
}

// writev: all-buffer entries are replaced by their chunks in the caller's array; mixed entries
// become [chunk, encoding] pairs; only a dispatched writev keeps its chunks on the request.
{
  const a = Buffer.from('a');
  const b = Buffer.from('b');
  const data = [{ chunk: a, encoding: 'buffer' }, { chunk: b, encoding: 'buffer' }];
  data.allBuffers = true;
  const handle = makeHandle({ async: true });
  const req = createWriteWrap(handle);
  writevGeneric(makeOwner(), req, data, () => {});
  assert.strictEqual(data[0], a);
  assert.strictEqual(data[1], b);
  assert.strictEqual(req._chunks, data);
  assert.deepStrictEqual(handle.log[0], ['writev', [a, b], true]);

  const mixed = [{ chunk: 'x', encoding: 'latin1' }, { chunk: b, encoding: 'buffer' }];
  mixed.allBuffers = false;
  const handle2 = makeHandle();
  writevGeneric(makeOwner(), createWriteWrap(handle2), mixed, () => {});
  assert.deepStrictEqual(handle2.log[0], ['writev', ['x', 'latin1', b, 'buffer'], false]);

  const failed = createWriteWrap(makeHandle({ status: UV_EPIPE }));
  const owner = makeOwner();
  writevGeneric(owner, failed, mixed, () => {});
  assert.strictEqual('_chunks' in failed, false);
  assert.deepStrictEqual(owner.log, ['destroy(write EPIPE)']);
}

// Reads, case by case: [read result, owner options, handle options, expected owner log,
// expected handle log, handle.reading afterwards].
{
  const data = Buffer.from('data');
  const cases = [
    ['zero bytes only refresh the timer', 0, {}, {}, ['timer'], [], true],
    ['data is pushed', data, {}, {}, ['timer', 'push(data)'], [], true],
    ['a full buffer stops reading', data, { full: true }, {}, ['timer', 'push(data)'],
     [['readStop']], false],
    ['a failing readStop destroys', data, { full: true }, { readStopStatus: UV_EPIPE },
     ['timer', 'push(data)', 'destroy(read EPIPE)'], [['readStop']], false],
    ['a destroyed owner drops the data', data, { destroyed: true }, {}, ['timer'], [], true],
    ['an error destroys', UV_ECONNRESET, {}, {}, ['timer', 'destroy(read ECONNRESET)'], [], true],
    ['EOF before end pushes the end', UV_EOF, {}, {}, ['timer', 'push(null)', 'read(0)'], [], true],
    ['EOF before end with kMaybeDestroy waits for end', UV_EOF, { maybeDestroy: true }, {},
     ['timer', 'on(end)', 'push(null)', 'read(0)'], [], true],
    ['EOF after end calls kMaybeDestroy at once', UV_EOF, { maybeDestroy: true, endEmitted: true },
     {}, ['timer', 'maybeDestroy'], [], true],
    ['EOF after end without kMaybeDestroy does nothing', UV_EOF, { endEmitted: true }, {},
     ['timer'], [], true],
  ];
  for (const [name, result, ownerOpts, handleOpts, ownerLog, handleLog, reading] of cases) {
    const owner = makeOwner(ownerOpts);
    if (ownerOpts.destroyed) owner.destroyed = true;
    const handle = makeHandle(handleOpts);
    handle[owner_symbol] = owner;
    if (typeof result === 'number') onStreamRead.call(handle, result, undefined);
    else onStreamRead.call(handle, result.length, result);
    assert.deepStrictEqual(owner.log, ownerLog, name);
    assert.deepStrictEqual(handle.log, handleLog, name);
    assert.strictEqual(handle.reading, reading, name);
  }
}

// A real duplex owner: EOF ends the readable side, and 'end' comes out.
{
  const { Duplex } = require('stream');
  const owner = new Duplex({ read() {}, write(c, e, cb) { cb(); } });
  owner[kUpdateTimer] = () => {};
  const handle = makeHandle();
  handle[owner_symbol] = owner;
  const events = [];
  owner.on('data', (chunk) => events.push(`data:${chunk}`));
  owner.on('end', () => events.push('end'));
  onStreamRead.call(handle, 2, Buffer.from('hi'));
  onStreamRead.call(handle, UV_EOF);
  process.on('exit', () => assert.deepStrictEqual(events, ['data:hi', 'end']));
}
