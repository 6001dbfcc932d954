'use strict';
// An h2c server against a raw peer writing hand-made frames: malformed input ends the session
// with ERR_HTTP2_ERROR after nghttp2's GOAWAY, unsolicited acknowledgements give -505, and
// streams over the pair, length and memory limits are reset with ENHANCE_YOUR_CALM while the
// connection stays up.
const {
  assert, run, serve, close, once, until, FRAME, PREFACE, frame, settingsFrame, headerBlock,
  requestHeaders, rawPeer, openRaw, ofType,
} = require('./h2-fixture');

const ACK = 1;
const END_HEADERS = 4;
const END_STREAM = 1;

function goawayCode(f) {
  return f.payload.readUInt32BE(4);
}

function rstCode(f) {
  return f.payload.readUInt32BE(0);
}

// A server whose streams answer "ok" unless told otherwise; sessionError events are kept.
async function okServer(options = {}, onStream) {
  const [server, port] = await serve(options, onStream || ((stream) => {
    stream.on('error', () => {});
    stream.respond();
    stream.end('ok');
  }));
  const errors = [];
  server.on('sessionError', (err) => errors.push(err));
  return [server, port, errors];
}

// The connection is alive when a PING is acknowledged.
async function assertAlive(peer) {
  const pings = peer.frames.filter(ofType(FRAME.PING)).length;
  peer.send(frame(FRAME.PING, 0, 0, Buffer.from('alivealv')));
  await peer.until((frames) => frames.filter(ofType(FRAME.PING)).length > pings, 'ping ack');
}

run([
  ['malformed input ends the session after nghttp2 GOAWAY, with the nghttp2 code', async () => {
    const [server, port, errors] = await okServer();
    const cases = [
      // [what, bytes after the preface (or instead of it), GOAWAY code, errno]
      ['HTTP/1 bytes', Buffer.from('GET / HTTP/1.1\r\nHost: a\r\n\r\n'), 2, -903],
      ['a PING of seven bytes', frame(FRAME.PING, 0, 0, Buffer.alloc(7)), 6, -522],
      ['a request on an even stream id', frame(FRAME.HEADERS, END_HEADERS | END_STREAM, 2,
                                               headerBlock(requestHeaders())), 1, -505],
      ['a window update past 2^31 - 1', frame(FRAME.WINDOW_UPDATE, 0, 0,
                                              Buffer.from([0x7f, 0xff, 0xff, 0xff])), 3, -524],
    ];
    for (const [what, bytes, code, errno] of cases) {
      const before = errors.length;
      const peer = rawPeer(port);
      peer.send(what === 'HTTP/1 bytes' ? bytes :
        Buffer.concat([PREFACE, settingsFrame(), settingsFrame([], ACK), bytes]));
      const frames = await peer.closed;
      const goaway = frames.find(ofType(FRAME.GOAWAY));
      assert(goaway, `${what}: no GOAWAY`);
      assert.strictEqual(goawayCode(goaway), what === 'HTTP/1 bytes' ? 2 : code, what);
      await until(() => errors.length > before, `${what}: session error`);
      const err = errors[before];
      assert.strictEqual(err.code, 'ERR_HTTP2_ERROR', what);
      assert.strictEqual(err.name, 'Error [ERR_HTTP2_ERROR]', what);
      assert.strictEqual(err.errno, errno, what);
    }
    await close(server);
  }],

  ['acknowledgements of a PING or SETTINGS never sent give -505', async () => {
    const [server, port, errors] = await okServer();
    for (const bytes of [frame(FRAME.PING, ACK, 0, Buffer.alloc(8)), settingsFrame([], ACK)]) {
      const before = errors.length;
      const peer = openRaw(port);
      // The server's SETTINGS is acknowledged first, so this acknowledgement is one too many.
      await peer.until((frames) => frames.some((f) => f.type === FRAME.SETTINGS && f.flags === ACK));
      peer.send(bytes);
      await peer.closed;
      await until(() => errors.length > before, 'session error');
      assert.strictEqual(errors[before].errno, -505);
      assert.strictEqual(errors[before].message, 'Protocol error');
    }
    await close(server);
  }],

  ['a header block over the pair or length limit resets that stream only', async () => {
    const limits = [
      // A server never counts fewer than 4 pairs: 2 becomes 4, and 5 pairs are too many.
      [{ maxHeaderListPairs: 2 }, requestHeaders('/', [['x-a', '1']])],
      [{ settings: { maxHeaderListSize: 200 } }, requestHeaders('/', [['x-big', 'v'.repeat(200)]])],
    ];
    for (const [options, tooMany] of limits) {
      const [server, port, errors] = await okServer(options);
      const peer = openRaw(port);
      await peer.until((frames) => frames.some((f) => f.type === FRAME.SETTINGS && f.flags === ACK));
      peer.send(frame(FRAME.HEADERS, END_HEADERS | END_STREAM, 1, headerBlock(tooMany)));
      peer.send(frame(FRAME.HEADERS, END_HEADERS | END_STREAM, 3, headerBlock(requestHeaders())));
      const frames = await peer.until((f) => f.some(ofType(FRAME.RST_STREAM, 1)) &&
                                             f.some(ofType(FRAME.DATA, 3)), 'rst and answer');
      assert.strictEqual(rstCode(frames.find(ofType(FRAME.RST_STREAM, 1))), 11);
      assert.strictEqual(frames.find(ofType(FRAME.DATA, 3)).payload.toString(), 'ok');
      await assertAlive(peer);
      assert.strictEqual(errors.length, 0);
      peer.socket.destroy();
      await close(server);
    }
  }],

  ['streams are refused while queued writes hold the session memory', async () => {
    // Writes the peer's window of 0 keeps queued count against 1,000,000 bytes.
    const [server, port, errors] = await okServer({ maxSessionMemory: 1 }, (stream) => {
      stream.on('error', () => {});
      stream.respond();
      stream.write(Buffer.alloc(1500000));
    });
    const streams = [];
    server.on('stream', (stream) => streams.push(stream));
    const peer = openRaw(port, [[4, 0]]);
    peer.send(frame(FRAME.HEADERS, END_HEADERS | END_STREAM, 1, headerBlock(requestHeaders())));
    await peer.until((f) => f.some(ofType(FRAME.HEADERS, 1)), 'first response');
    peer.send(frame(FRAME.HEADERS, END_HEADERS | END_STREAM, 3, headerBlock(requestHeaders())));
    const frames = await peer.until((f) => f.some(ofType(FRAME.RST_STREAM, 3)), 'refusal');
    assert.strictEqual(rstCode(frames.find(ofType(FRAME.RST_STREAM, 3))), 11);
    await assertAlive(peer);
    assert.strictEqual(streams.length, 1);
    assert.strictEqual(errors.length, 0);
    peer.socket.destroy();
    await close(server);
  }],

  ['streams beyond the concurrency limit: refused alone before the peer acknowledged it', async () => {
    // nghttp2 refuses such a stream itself; once the peer has acknowledged the limit, going past
    // it is a connection error of nghttp2's.
    const [server, port, errors] = await okServer({ settings: { maxConcurrentStreams: 1 } },
                                                  (stream) => stream.on('error', () => {}));
    const peer = rawPeer(port);
    peer.send(Buffer.concat([PREFACE, settingsFrame()]));
    peer.send(frame(FRAME.HEADERS, END_HEADERS | END_STREAM, 1, headerBlock(requestHeaders())));
    peer.send(frame(FRAME.HEADERS, END_HEADERS | END_STREAM, 3, headerBlock(requestHeaders())));
    const frames = await peer.until((f) => f.some(ofType(FRAME.RST_STREAM, 3)), 'refusal');
    assert.strictEqual(rstCode(frames.find(ofType(FRAME.RST_STREAM, 3))), 7);
    assert(!frames.some(ofType(FRAME.RST_STREAM, 1)));
    await assertAlive(peer);
    peer.socket.destroy();

    const acked = openRaw(port);
    await acked.until((f) => f.some((x) => x.type === FRAME.SETTINGS && x.flags === ACK));
    acked.send(frame(FRAME.HEADERS, END_HEADERS | END_STREAM, 1, headerBlock(requestHeaders())));
    acked.send(frame(FRAME.HEADERS, END_HEADERS | END_STREAM, 3, headerBlock(requestHeaders())));
    const after = await acked.closed;
    assert.strictEqual(goawayCode(after.find(ofType(FRAME.GOAWAY))), 1);
    await until(() => errors.length === 1, 'session error');
    assert.strictEqual(errors[0].errno, -505);
    await close(server);
  }],

  ['header fields nghttp2 1.52 refuses: blank-edged values dropped, upper-case names reset', async () => {
    const seen = [];
    const [server, port] = await okServer({}, (stream, headers) => {
      seen.push(headers);
      stream.on('error', () => {});
      stream.respond();
      stream.end('ok');
    });
    const peer = openRaw(port);
    peer.send(frame(FRAME.HEADERS, END_HEADERS | END_STREAM, 1,
                    headerBlock(requestHeaders('/', [['x-pad', ' v '], ['x-fine', 'v']]))));
    peer.send(frame(FRAME.HEADERS, END_HEADERS | END_STREAM, 3,
                    headerBlock(requestHeaders('/', [['X-Upper', 'v']]))));
    const frames = await peer.until((f) => f.some(ofType(FRAME.DATA, 1)) &&
                                           f.some(ofType(FRAME.RST_STREAM, 3)), 'answers');
    assert.strictEqual(rstCode(frames.find(ofType(FRAME.RST_STREAM, 3))), 1);
    assert.strictEqual(seen.length, 1);
    assert.strictEqual(seen[0]['x-pad'], undefined);
    assert.strictEqual(seen[0]['x-fine'], 'v');
    peer.socket.destroy();
    await close(server);
  }],

  ['padding strategies: aligned, the maximum, and a callback clamped to the frame', async () => {
    const { constants } = require('./h2-fixture').http2;
    const calls = [];
    const strategies = [
      // [options, DATA frame length of an 8-byte body]; nghttp2's most is 256 bytes of padding.
      [{ paddingStrategy: constants.PADDING_STRATEGY_ALIGNED }, 15],
      [{ paddingStrategy: constants.PADDING_STRATEGY_MAX }, 264],
      [{ paddingStrategy: constants.PADDING_STRATEGY_CALLBACK,
         selectPadding: (length, max) => { calls.push([length, max]); return 0; } }, 8],
      [{ paddingStrategy: constants.PADDING_STRATEGY_CALLBACK,
         selectPadding: (length, max) => 1e6 }, 264],
    ];
    for (const [options, expected] of strategies) {
      const [server, port] = await okServer(options, (stream) => {
        stream.respond();
        stream.end('12345678');
      });
      const peer = openRaw(port);
      peer.send(frame(FRAME.HEADERS, END_HEADERS | END_STREAM, 1, headerBlock(requestHeaders())));
      const frames = await peer.until((f) => f.some(ofType(FRAME.DATA, 1)), 'data');
      const data = frames.find(ofType(FRAME.DATA, 1));
      assert.strictEqual(data.payload.length, expected, `${JSON.stringify(options)}: ${data.payload.length}`);
      if (expected !== 8) {
        assert.strictEqual(data.flags & 8, 8);
        assert.strictEqual(data.payload.slice(1, 9).toString(), '12345678');
      } else {
        assert.strictEqual(data.payload.toString(), '12345678');
      }
      peer.socket.destroy();
      await close(server);
    }
    assert(calls.some(([length, max]) => length === 8 && max === 264), JSON.stringify(calls));
  }],

  ['a client against a server that does not speak HTTP/2 gets -505', async () => {
    const { net, http2 } = require('./h2-fixture');
    const server = net.createServer((socket) => {
      socket.on('error', () => {});
      socket.resume();
      socket.end('HTTP/1.1 400 Bad Request\r\n\r\n');
    });
    server.listen(0, '127.0.0.1');
    await once(server, 'listening');
    const client = http2.connect(`http://127.0.0.1:${server.address().port}`);
    const [err] = await once(client, 'error');
    assert.strictEqual(err.code, 'ERR_HTTP2_ERROR');
    assert.strictEqual(err.errno, -505);
    await close(server);
  }],
]);
