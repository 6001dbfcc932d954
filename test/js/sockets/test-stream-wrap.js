// _stream_wrap (JSStreamWrap): a net.Socket over a script Duplex, through its JSStream handle.
// Over a PassThrough (what is written comes back as data), over streams that fail or carry
// text, and over a real net.Socket connected to a server on 127.0.0.1.
'use strict';
const assert = require('assert');
const net = require('net');
const { Duplex, PassThrough } = require('stream');
const StreamWrap = require('_stream_wrap');
const { JSStream } = process.binding('js_stream');
const {
  WriteWrap, ShutdownWrap, streamBaseState, kLastWriteWasAsync,
} = process.binding('stream_wrap');
const uv = process.binding('uv');

const pending = new Set();
function step(name) {
  pending.add(name);
  return () => pending.delete(name);
}
process.on('exit', () => assert.deepStrictEqual([...pending], []));

// A Duplex that records its writes and answers each with `answer(chunk, cb)`.
function recorder(answer) {
  const writes = [];
  const stream = new Duplex({
    read() {},
    write(chunk, enc, cb) {
      writes.push(chunk.toString());
      answer(chunk, cb);
    },
  });
  return { stream, writes };
}

assert.strictEqual(StreamWrap.StreamWrap, StreamWrap);
assert.strictEqual(require('internal/wrap_js_stream'), StreamWrap);

{
  // What goes in comes back out of the PassThrough; a corked batch of three writes reaches the
  // wrapped stream as three writes of one native request; end() ends the wrapped stream.
  const done = step('passthrough');
  const inner = new PassThrough();
  const writes = [];
  const write = inner.write;
  inner.write = function(chunk, cb) {
    writes.push(chunk.toString());
    return write.call(this, chunk, cb);
  };
  const wrap = new StreamWrap(inner);
  assert.strictEqual(wrap.stream, inner);
  let echoed = '';
  wrap.on('data', (d) => { echoed += d; });
  wrap.on('end', () => {
    assert.strictEqual(echoed, 'hello abc');
    assert.deepStrictEqual(writes, ['hello ', 'a', 'b', 'c']);
    assert.strictEqual(wrap.bytesWritten, 9);
    done();
  });
  wrap.write('hello ', () => {
    wrap.cork();
    wrap.write('a');
    wrap.write(Buffer.from('b'));
    wrap.write('c');
    wrap.uncork();
    wrap.end();
  });
}

{
  // A stream that carries text, or objects, cannot be wrapped: 'error' and no more data.
  const done = step('text and objects');
  const text = new PassThrough();
  text.setEncoding('utf8');
  const objects = new PassThrough({ objectMode: true });
  let errors = 0;
  for (const inner of [text, objects]) {
    const wrap = new StreamWrap(inner);
    wrap.on('data', () => assert.fail('data from a stream of text'));
    wrap.on('error', (err) => {
      assert.strictEqual(err.code, 'ERR_STREAM_WRAP');
      assert.strictEqual(err.message, 'Stream has StringDecoder set or is in objectMode');
      assert.strictEqual(inner.listenerCount('data'), 0);
      if (++errors === 2) done();
    });
    inner.write(inner === objects ? { an: 'object' } : 'text');
  }
}

{
  // A failed write completes the native write with the libuv code of the error's code, or
  // EPIPE without one; the wrapped stream's own errors come out of the wrapper.
  const done = step('write failures');
  const cases = [['ECONNRESET', 'ECONNRESET'], [undefined, 'EPIPE'], ['NOT_A_CODE', 'EPIPE']];
  let seen = 0;
  for (const [code, expected] of cases) {
    const { stream } = recorder((chunk, cb) => {
      const err = new Error('refused');
      err.code = code;
      cb(err);
    });
    // The wrapped stream's failure is its own 'error' too, which the wrapper passes on.
    const wrap = new StreamWrap(stream);
    const got = [];
    wrap.on('error', (err) => {
      got.push(err.code);
      if (got.length < 2) return;
      assert.deepStrictEqual(got.sort(), [code, expected].sort());
      if (++seen === cases.length) done();
    });
    wrap.write('x');
  }
}

{
  // A shutdown made while a native write is still current (as a native consumer of the
  // handle may do) ends the wrapped stream only once that write has finished.
  const done = step('shutdown behind a write');
  let release;
  const order = [];
  const { stream } = recorder((chunk, cb) => {
    order.push('write');
    release = cb;
  });
  stream._final = (cb) => {
    order.push('end');
    cb();
  };
  const wrap = new StreamWrap(stream);
  const handle = wrap._handle;
  const req = new WriteWrap();
  req.oncomplete = (status) => order.push(`write done ${status}`);
  const shut = new ShutdownWrap();
  shut.oncomplete = (status) => {
    order.push(`shutdown done ${status}`);
    assert.deepStrictEqual(order, ['write', 'released', 'write done 0', 'end', 'shutdown done 0']);
    done();
  };
  assert.strictEqual(handle.writeLatin1String(req, 'data'), 0);
  assert.strictEqual(streamBaseState[kLastWriteWasAsync], 1);
  assert.strictEqual(handle.shutdown(shut), 0);
  setTimeout(() => {
    assert.deepStrictEqual(order, ['write']);
    order.push('released');
    release();
  }, 20);
}

{
  // A close cancels a write still in flight; data that arrives afterwards is dropped.
  const done = step('close cancels');
  const { stream } = recorder(() => {});
  const wrap = new StreamWrap(stream);
  const handle = wrap._handle;
  const req = new WriteWrap();
  req.oncomplete = (status) => {
    assert.strictEqual(status, uv.UV_ECANCELED);
    stream.push('late');
    setImmediate(done);
  };
  handle.writeLatin1String(req, 'never written');
  wrap.on('data', () => assert.fail('data after close'));
  wrap.destroy();
}

{
  // Reads of the handle reach its listener in one piece, whatever their size.
  const inner = new PassThrough();
  const wrap = new StreamWrap(inner);
  const sizes = [];
  wrap.on('data', (d) => sizes.push(d.length));
  const done = step('large read');
  wrap.on('end', () => {
    assert.deepStrictEqual(sizes, [100000]);
    done();
  });
  inner.end(Buffer.alloc(100000, 1));
}

{
  // A JSStream whose callback is missing or throws: the operation answers EPROTO and the
  // exception is the process's uncaught exception.
  const done = step('callbacks');
  const handle = new JSStream();
  assert.strictEqual(handle.readStart(), uv.UV_EPROTO);
  const thrown = new Error('from onreadstart');
  handle.onreadstart = () => { throw thrown; };
  handle.onreadstop = () => Symbol('not a status');
  const uncaught = [];
  process.on('uncaughtException', function onUncaught(err) {
    uncaught.push(err);
    if (uncaught.length < 2) return;
    process.removeListener('uncaughtException', onUncaught);
    assert.strictEqual(uncaught[0], thrown);
    assert.ok(uncaught[1] instanceof TypeError);
    done();
  });
  assert.strictEqual(handle.readStart(), uv.UV_EPROTO);
  assert.strictEqual(handle.readStop(), uv.UV_EPROTO);
  handle.onreadstart = () => 0;
  assert.strictEqual(handle.readStart(), 0);
}

{
  // Over a real TCP connection: the server echoes what the wrapper writes, and sees its end.
  const done = step('tcp');
  const server = net.createServer((sock) => {
    sock.on('data', (d) => sock.write(d));
    sock.on('end', () => sock.end());
  });
  server.listen({ port: 0, host: '127.0.0.1' }, () => {
    const client = net.connect(server.address().port, '127.0.0.1', () => {
      const wrap = new StreamWrap(client);
      let got = '';
      wrap.on('data', (d) => {
        got += d;
        if (got === 'over tcp') wrap.end();
      });
      wrap.on('end', () => {
        assert.strictEqual(got, 'over tcp');
        server.close(done);
      });
      wrap.write('over ');
      wrap.write(Buffer.from('tcp'));
    });
  });
}
