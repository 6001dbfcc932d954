'use strict';
// Bad input from peers and applications: malformed requests and responses, peers that go
// away early, pipelined requests from a client that reads nothing, and application values
// refused before anything reaches the wire.
const { assert, http, net, once, serve, close, raw, exchange, count, fetch, delay, run } =
  require('./http-fixture');

const badRequest = 'HTTP/1.1 400 Bad Request\r\n\r\n';

// [what, request bytes, http_parser's error name]
const malformed = [
  ['method', 'GOT / HTTP/1.1\r\n\r\n', 'HPE_INVALID_METHOD'],
  ['version', 'GET / HTTP/9.x\r\n\r\n', 'HPE_INVALID_VERSION'],
  ['header token', 'GET / HTTP/1.1\r\nBad(Name: x\r\n\r\n', 'HPE_INVALID_HEADER_TOKEN'],
  ['chunk size', 'POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n',
   'HPE_INVALID_CHUNK_SIZE'],
  ['content length', 'POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n',
   'HPE_INVALID_CONTENT_LENGTH'],
  ['length and chunked together',
   'POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\nabc',
   'HPE_UNEXPECTED_CONTENT_LENGTH'],
  ['transfer coding not ending in chunked',
   'POST / HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n',
   'HPE_INVALID_TRANSFER_ENCODING'],
  ['head over 80 KiB', `GET / HTTP/1.1\r\nX: ${'a'.repeat(81920)}\r\n\r\n`,
   'HPE_HEADER_OVERFLOW'],
];

run([
  ['malformed requests reach clientError with the parse error and the bytes read', async () => {
    // Some errors come after a valid head: those requests reach the server first.
    const [server, port] = await serve(() => {});
    for (const [what, bytes, code] of malformed) {
      const errorSeen = once(server, 'clientError');
      const conn = raw(port);
      conn.send(bytes);
      const [err, socket] = await errorSeen;
      assert.strictEqual(err.message, 'Parse Error', what);
      assert.strictEqual(err.code, code, what);
      assert(Number.isInteger(err.bytesParsed) && err.bytesParsed < bytes.length, what);
      // The bytes of the read that failed, and how far into them the parser got.
      assert(Buffer.isBuffer(err.rawPacket) && err.rawPacket.length >= err.bytesParsed, what);
      assert(bytes.includes(err.rawPacket.toString('latin1')), what);
      socket.destroy();
      await conn.ended;
    }
    await close(server);
  }],

  ['without a listener the peer gets a bare 400 and the end, and others go on', async () => {
    // Requests whose bodies turn out bad are left unanswered: their answer is the 400.
    const [server, port] = await serve((req, res) => {
      if (req.url !== '/') res.end(`fine ${req.url}`);
    });
    const healthy = raw(port);
    healthy.send('GET /before HTTP/1.1\r\n\r\n');
    await healthy.until((t) => t.endsWith('fine /before'));
    for (const [what, bytes] of malformed) {
      assert.strictEqual(await exchange(port, bytes), badRequest, what);
    }
    healthy.send('GET /after HTTP/1.1\r\nConnection: close\r\n\r\n');
    const text = await healthy.ended;
    assert(text.endsWith('fine /after'), text);
    await close(server);
  }],

  ['a pipelined bad request never sends its 400 ahead of or inside an earlier answer', async () => {
    let later;
    const [server, port] = await serve((req, res) => {
      if (req.url === '/now') return res.end('answered');
      res.write('part of the answer ');
      later = res;
    });
    // The earlier answer is complete: the 400 follows it.
    const done = await exchange(port, 'GET /now HTTP/1.1\r\n\r\nGOT / HTTP/1.1\r\n\r\n');
    assert(/^HTTP\/1.1 200 OK\r\n[^]*\r\n\r\nanswered/.test(done), done);
    assert(done.endsWith(`answered${badRequest}`), done);
    // The earlier answer is still being written: no 400 at all, the connection is dropped.
    const conn = raw(port);
    conn.send('GET /slow HTTP/1.1\r\n\r\nGOT / HTTP/1.1\r\n\r\n');
    const text = await conn.ended;
    assert(!/400/.test(text), text);
    assert(later.socket === null || later.socket.destroyed);
    await close(server);
  }],

  ['2,000 pipelined requests from a client that reads nothing stop the server reading', async () => {
    const body = Buffer.alloc(16384, 'b');
    let handled = 0;
    let serverSocket;
    const [server, port] = await serve((req, res) => {
      handled++;
      serverSocket = req.socket;
      res.end(body);
    });
    const client = net.connect(port, '127.0.0.1');
    client.pause();
    const request = `GET / HTTP/1.1\r\nX-Pad: ${'p'.repeat(1000)}\r\n\r\n`;
    for (let i = 0; i < 2000; i++) client.write(request);

    // Wait until the server has stopped reading and makes no more progress: its socket paused
    // through five looks in a row with no request handled in between. (A slow start under load
    // is not taken for the stop.)
    let last = -1;
    for (let i = 0, still = 0; i < 1500 && still < 5; i++) {
      await delay(20);
      still = serverSocket !== undefined && serverSocket._paused && handled === last ? still + 1 : 0;
      last = handled;
    }
    assert(handled < 2000, `${handled} handled while the client read nothing`);
    assert.strictEqual(serverSocket._paused, true);
    assert(serverSocket.writableLength < 8 * 1024 * 1024,
           `${serverSocket.writableLength} bytes waiting`);

    // Reading again lets every request through, in order.
    // Heads are counted across chunk boundaries: what may be the start of one is carried over.
    const head = 'HTTP/1.1 200 OK';
    let heads = 0;
    let carried = '';
    client.on('data', (d) => {
      const text = carried + d.toString('latin1');
      heads += count(text, head);
      carried = text.slice(-(head.length - 1));
    });
    client.resume();
    while (handled < 2000 || heads < 2000) await delay(20);
    client.destroy();
    await close(server);
  }],

  ['a malformed response fails the request with the parse error', async () => {
    const junk = net.createServer((socket) => {
      socket.on('data', () => socket.write('HTTP/1.1 200 OK\r\nBad(Header: 1\r\n\r\n'));
      socket.on('error', () => {});
    });
    junk.listen(0, '127.0.0.1');
    await once(junk, 'listening');
    const req = http.get({ port: junk.address().port, host: '127.0.0.1' });
    const errors = [];
    req.on('error', (e) => errors.push(e));
    req.on('response', () => assert.fail('no response'));
    await once(req, 'close');
    assert.strictEqual(errors.length, 1);
    assert.strictEqual(errors[0].code, 'HPE_INVALID_HEADER_TOKEN');
    assert(req.socket.destroyed);
    await close(junk);
  }],

  ['a peer that goes away before answering is one "socket hang up"', async () => {
    for (const behaviour of ['destroy', 'end after reading']) {
      const peer = net.createServer((socket) => {
        socket.on('error', () => {});
        if (behaviour === 'destroy') socket.destroy();
        else socket.once('data', () => socket.end());
      });
      peer.listen(0, '127.0.0.1');
      await once(peer, 'listening');
      const req = http.get({ port: peer.address().port, host: '127.0.0.1' });
      const errors = [];
      req.on('error', (e) => errors.push(`${e.message} ${e.code}`));
      await once(req, 'close');
      await delay(20);
      assert.deepStrictEqual(errors, ['socket hang up ECONNRESET'], behaviour);
      await close(peer);
    }
  }],

  ['a body cut short marks the response aborted', async () => {
    const peer = net.createServer((socket) => {
      socket.once('data', () => {
        socket.end('HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc');
      });
    });
    peer.listen(0, '127.0.0.1');
    await once(peer, 'listening');
    const req = http.get({ port: peer.address().port, host: '127.0.0.1' });
    const [res] = await once(req, 'response');
    const events = [];
    let body = '';
    res.on('data', (d) => body += d);
    res.on('aborted', () => events.push('aborted'));
    res.on('end', () => events.push('end'));
    await once(res, 'close');
    assert.deepStrictEqual(events, ['aborted', 'end']);
    assert.strictEqual(res.aborted, true);
    assert.strictEqual(body, 'abc');
    await close(peer);
  }],

  ['application values are refused before anything reaches the wire', async () => {
    let connections = 0;
    const afterEnd = [];
    const [server, port] = await serve((req, res) => {
      res.setHeader('X-Ok', 'yes');
      const table = [
        [() => res.setHeader('Bad Name', 'x'), 'ERR_INVALID_HTTP_TOKEN',
         'Header name must be a valid HTTP token ["Bad Name"]'],
        [() => res.setHeader('X-Split', 'a\r\nInjected: yes'), 'ERR_INVALID_CHAR',
         'Invalid character in header content ["X-Split"]'],
        [() => res.setHeader('X-Undefined', undefined), 'ERR_HTTP_INVALID_HEADER_VALUE'],
        [() => res.addTrailers({ 'X-T': 'a\nb' }), 'ERR_INVALID_CHAR'],
        [() => res.addTrailers({ '': 'a' }), 'ERR_INVALID_HTTP_TOKEN'],
        [() => res.getHeader(1), 'ERR_INVALID_ARG_TYPE'],
        // Last: a write stores the head before it looks at its chunk.
        [() => res.write({}), 'ERR_INVALID_ARG_TYPE'],
      ];
      for (const [fn, code, message] of table) {
        assert.throws(fn, (e) => e.code === code && (!message || e.message === message), code);
      }
      res.end('ok');
      assert.throws(() => res.setHeader('X-Late', '1'), { code: 'ERR_HTTP_HEADERS_SENT' });
      assert.throws(() => res.removeHeader('X-Ok'), { code: 'ERR_HTTP_HEADERS_SENT' });
      assert.strictEqual(res.write('more', (e) => afterEnd.push(`cb ${e.code}`)), true);
      res.on('error', (e) => afterEnd.push(`error ${e.message}`));
      assert.deepStrictEqual(afterEnd, []);
    });
    server.on('connection', () => connections++);
    const text = await exchange(port, 'GET / HTTP/1.1\r\nConnection: close\r\n\r\n');
    assert(/\r\nX-Ok: yes\r\n/.test(text) && text.endsWith('\r\n2\r\nok\r\n0\r\n\r\n'), text);
    assert(!/Injected|X-Split|X-Undefined|more/.test(text), text);
    assert.deepStrictEqual(afterEnd, ['error write after end', 'cb ERR_STREAM_WRITE_AFTER_END']);

    // A Trailer header without chunked coding fails as the head is stored.
    const trailer = new http.OutgoingMessage();
    trailer.useChunkedEncodingByDefault = false;
    assert.throws(() => trailer._storeHeader('GET / HTTP/1.1\r\n', { Trailer: 'X' }),
                  { code: 'ERR_HTTP_TRAILER_INVALID' });

    // Client requests: each is refused before a connection is made.
    const requests = [
      [{ path: '/a b' }, 'ERR_UNESCAPED_CHARACTERS', 'Request path contains unescaped characters'],
      [{ path: '/\u0100' }, 'ERR_UNESCAPED_CHARACTERS'],
      [{ path: '/a\r\nX: y' }, 'ERR_UNESCAPED_CHARACTERS'],
      [{ method: 'GET /' }, 'ERR_INVALID_HTTP_TOKEN', 'Method must be a valid HTTP token ["GET /"]'],
      [{ method: 5 }, 'ERR_INVALID_ARG_TYPE'],
      [{ host: 5 }, 'ERR_INVALID_ARG_TYPE'],
      [{ agent: {} }, 'ERR_INVALID_ARG_TYPE'],
      [{ protocol: 'https:' }, 'ERR_INVALID_PROTOCOL',
       'Protocol "https:" not supported. Expected "http:"'],
      [{ headers: { 'X-Bad': 'a\rb' } }, 'ERR_INVALID_CHAR'],
    ];
    for (const [options, code, message] of requests) {
      assert.throws(() => http.request(Object.assign({ port, host: '127.0.0.1' }, options)),
                    (e) => e.code === code && (!message || e.message === message), code);
    }
    assert.throws(() => http.get('/no/host'), { code: 'ERR_INVALID_DOMAIN_NAME' });
    await delay(50);
    assert.strictEqual(connections, 1);
    await close(server);
  }],
], 30000);
