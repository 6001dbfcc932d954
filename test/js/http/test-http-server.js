'use strict';
// The HTTP/1 server from the wire: pipelined and kept-alive requests, framing of HEAD, 204 and
// 304 answers and of HTTP/1.0 clients, chunked bodies with trailers, 100-continue and other
// expectations, header limits, and sockets taken back from the native parser.
const { assert, http, serve, close, raw, exchange, count, run } = require('./http-fixture');

// The responses in a raw reply, each as { head, body } (bodies framed by Content-Length).
function splitResponses(text) {
  const out = [];
  while (text.length > 0) {
    const end = text.indexOf('\r\n\r\n');
    assert(end !== -1, `no head end in ${JSON.stringify(text)}`);
    const head = text.slice(0, end);
    const m = /content-length: (\d+)/i.exec(head);
    const length = m ? Number(m[1]) : 0;
    out.push({ head, body: text.substr(end + 4, length) });
    text = text.slice(end + 4 + length);
  }
  return out;
}

run([
  ['pipelined requests are answered in order, the later answer waiting for the earlier', async () => {
    const pending = [];
    const [server, port] = await serve((req, res) => pending.push([req, res]));
    const conn = raw(port);
    conn.send('GET /first HTTP/1.1\r\nHost: a\r\n\r\nGET /second HTTP/1.1\r\nHost: a\r\n\r\n');
    await new Promise((resolve) => {
      (function poll() {
        if (pending.length === 2) resolve(); else setTimeout(poll, 2);
      })();
    });
    assert.deepStrictEqual(pending.map(([req]) => req.url), ['/first', '/second']);
    // The second answer is written first, yet it leaves after the first.
    pending[1][1].end('two');
    pending[0][1].end('one');
    const text = await conn.until((t) => count(t, 'HTTP/1.1 200 OK') === 2 && t.endsWith('two'));
    assert.deepStrictEqual(splitResponses(text).map((r) => r.body), ['one', 'two']);
    assert(/Connection: keep-alive/.test(text));
    conn.socket.destroy();
    await close(server);
  }],

  ['a kept-alive idle connection closes after 5 s unless the server listens for timeouts', async () => {
    const [server, port] = await serve((req, res) => res.end('x'));
    assert.strictEqual(server.keepAliveTimeout, 5000);
    assert.strictEqual(server.timeout, 120000);
    const conn = raw(port);
    conn.send('GET / HTTP/1.1\r\n\r\n');
    await conn.until((t) => t.endsWith('x'));
    const start = Date.now();
    await conn.ended;
    const idle = Date.now() - start;
    assert(idle >= 4900 && idle < 9000, `closed after ${idle} ms`);

    // With a 'timeout' listener the server decides; a new request disarms the time-out.
    server.keepAliveTimeout = 50;
    const timedOut = [];
    server.on('timeout', (socket) => {
      timedOut.push(socket.remotePort);
      socket.destroy();
    });
    const second = raw(port);
    second.send('GET / HTTP/1.1\r\n\r\n');
    await second.until((t) => t.endsWith('x'));
    await second.ended;
    assert.strictEqual(timedOut.length, 1);
    await close(server);
  }],

  ['HEAD, 204 and 304 answers carry no body; a chunked 204 closes the connection', async () => {
    const [server, port] = await serve((req, res) => {
      if (req.url === '/head') return res.end('ignored body');
      if (req.url === '/304') {
        res.writeHead(304);
        return res.end();
      }
      res.writeHead(204, { 'Transfer-Encoding': 'chunked' });
      res.end();
    });
    const head = await exchange(port, 'HEAD /head HTTP/1.1\r\nConnection: close\r\n\r\n');
    assert(/^HTTP\/1.1 200 OK\r\n/.test(head) && head.endsWith('\r\n\r\n'), head);
    assert(!/ignored/.test(head));
    const notModified = await exchange(port, 'GET /304 HTTP/1.1\r\nConnection: close\r\n\r\n');
    assert(/^HTTP\/1.1 304 Not Modified\r\n/.test(notModified), notModified);
    assert(!/Transfer-Encoding|Content-Length/.test(notModified), notModified);
    // The 204 closes even though the client did not ask it to.
    const noContent = await exchange(port, 'GET /204 HTTP/1.1\r\n\r\n');
    assert(/^HTTP\/1.1 204 No Content\r\n/.test(noContent), noContent);
    assert(/Connection: close/.test(noContent) && noContent.endsWith('\r\n\r\n'), noContent);
    await close(server);
  }],

  ['HTTP/1.0 clients get Connection: close and no chunking unless their TE asks for it', async () => {
    const [server, port] = await serve((req, res) => {
      res.write('a');
      res.end('b');
    });
    const plain = await exchange(port, 'GET / HTTP/1.0\r\n\r\n');
    assert(/Connection: close/.test(plain) && !/chunked/.test(plain), plain);
    assert(plain.endsWith('\r\n\r\nab'), plain);
    const te = await exchange(port, 'GET / HTTP/1.0\r\nTE: chunked\r\n\r\n');
    assert(/Transfer-Encoding: chunked/.test(te), te);
    assert(te.endsWith('1\r\na\r\n1\r\nb\r\n0\r\n\r\n'), te);
    await close(server);
  }],

  ['chunked request bodies arrive with their trailers; responses send trailers', async () => {
    let seen;
    const [server, port] = await serve((req, res) => {
      let body = '';
      req.setEncoding('latin1');
      req.on('data', (d) => body += d);
      req.on('end', () => {
        seen = { body, trailers: req.trailers, raw: req.rawTrailers };
        res.writeHead(200, { 'Trailer': 'X-Sum' });
        res.write('data');
        res.addTrailers({ 'X-Sum': '42' });
        res.end();
      });
    });
    const text = await exchange(port,
                                'POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n' +
                                'Connection: close\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n' +
                                'X-Check: yes\r\nx-check: again\r\n\r\n');
    assert.deepStrictEqual(seen, {
      body: 'abcde',
      trailers: { 'x-check': 'yes, again' },
      raw: ['X-Check', 'yes', 'x-check', 'again'],
    });
    assert(text.endsWith('4\r\ndata\r\n0\r\nX-Sum: 42\r\n\r\n'), text);
    await close(server);
  }],

  ['Expect: 100-continue is answered before the request runs, unless the server checks', async () => {
    const [server, port] = await serve((req, res) => {
      let body = '';
      req.on('data', (d) => body += d);
      req.on('end', () => res.end(`got ${body}`));
    });
    const conn = raw(port);
    conn.send('POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n');
    await conn.until((t) => t === 'HTTP/1.1 100 Continue\r\n\r\n');
    conn.send('hi');
    await conn.until((t) => t.endsWith('got hi'));
    conn.socket.destroy();

    // A checkContinue listener decides; one that answers without 100 loses keep-alive.
    server.once('checkContinue', (req, res) => res.writeHead(403).end());
    const refused = await exchange(port,
                                   'POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n');
    assert(/^HTTP\/1.1 403 Forbidden\r\n/.test(refused) && /Connection: close/.test(refused),
           refused);
    assert(!/100 Continue/.test(refused));

    // Other expectations: 417 without a checkExpectation listener, the listener's answer with.
    const other = await exchange(port,
                                 'GET / HTTP/1.1\r\nExpect: something\r\nConnection: close\r\n\r\n');
    assert(/^HTTP\/1.1 417 Expectation Failed\r\n/.test(other), other);
    server.once('checkExpectation', (req, res) => res.end('checked'));
    const checked = await exchange(port,
                                   'GET / HTTP/1.1\r\nExpect: something\r\nConnection: close\r\n\r\n');
    assert(checked.endsWith('checked'), checked);
    await close(server);
  }],

  ['upgrade and CONNECT hand the socket over with the bytes after the head', async () => {
    const [server, port] = await serve((req, res) => res.end(`normal ${req.url}`));
    // No 'upgrade' listener: a normal request.
    const normal = await exchange(port,
                                  'GET /u HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: x\r\n' +
                                  'Content-Length: 0\r\nConnection: close\r\n\r\n');
    assert(normal.endsWith('normal /u'), normal);
    // No 'connect' listener: the socket is destroyed.
    const refused = await exchange(port, 'CONNECT a:1 HTTP/1.1\r\n\r\n');
    assert.strictEqual(refused, '');

    const events = [];
    server.on('upgrade', (req, socket, head) => {
      events.push(`upgrade ${req.headers.upgrade} ${head}`);
      socket.end('raw from server');
    });
    server.on('connect', (req, socket, head) => {
      events.push(`connect ${req.url} ${head}`);
      socket.end('tunnel');
    });
    const upgraded = await exchange(port,
                                    'GET / HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: x\r\n\r\nfirst');
    assert.strictEqual(upgraded, 'raw from server');
    const tunnel = await exchange(port, 'CONNECT host:443 HTTP/1.1\r\n\r\nhello');
    assert.strictEqual(tunnel, 'tunnel');
    assert.deepStrictEqual(events, ['upgrade x first', 'connect host:443 hello']);
    await close(server);
  }],

  ['long heads arrive whole; maxHeadersCount files only the first lines', async () => {
    const heads = [];
    const [server, port] = await serve((req, res) => {
      heads.push(Object.keys(req.headers).length);
      res.end();
    });
    let lines = '';
    for (let i = 0; i < 40; i++) lines += `X-H${i}: ${i}\r\n`;
    await exchange(port, `GET / HTTP/1.1\r\n${lines}Connection: close\r\n\r\n`);
    server.maxHeadersCount = 10;
    await exchange(port, `GET / HTTP/1.1\r\n${lines}Connection: close\r\n\r\n`);
    assert.deepStrictEqual(heads, [41, 10]);
    await close(server);
  }],

  ['rawHeaders keep every pair in order across the parser\'s batches of 32 lines', async () => {
    const seen = [];
    const [server, port] = await serve((req, res) => {
      req.resume();
      req.on('end', () => {
        seen.push([req.rawHeaders, req.rawTrailers]);
        res.end();
      });
    });
    server.maxHeadersCount = 0;
    // Repeated names, empty values and odd characters among them.
    const pairs = (n) => Array.from({ length: n }, (_, i) =>
      [i % 7 === 3 ? 'Set-Cookie' : `X-H${i}`, i % 5 === 2 ? '' : `v${i} \x80;q=${i}`]);
    const cases = [0, 1, 30, 31, 32, 33, 63, 64, 65, 200];
    for (const n of cases) {
      const head = pairs(n).map(([k, v]) => `${k}: ${v}\r\n`).join('');
      const trailer = pairs(n % 40).map(([k, v]) => `T${k}: ${v}\r\n`).join('');
      const request = `POST / HTTP/1.1\r\n${head}Transfer-Encoding: chunked\r\n` +
                      `Connection: close\r\n\r\n1\r\nx\r\n0\r\n${trailer}\r\n`;
      // In one segment, and in segments that cut names and values apart.
      await exchange(port, request);
      const conn = raw(port);
      for (let i = 0; i < request.length; i += 7) conn.send(request.slice(i, i + 7));
      await conn.ended;
    }
    assert.strictEqual(seen.length, 2 * cases.length);
    seen.forEach(([headers, trailers], i) => {
      const n = cases[i >> 1];
      const want = pairs(n).flat().concat(['Transfer-Encoding', 'chunked', 'Connection', 'close']);
      assert.deepStrictEqual(headers, want, `${n} headers`);
      assert.deepStrictEqual(trailers, pairs(n % 40).flatMap(([k, v]) => [`T${k}`, v]));
    });
    await close(server);
  }],

  ['a data listener on the socket takes it from the native parser; parsing goes on', async () => {
    const seen = [];
    const [server, port] = await serve((req, res) => {
      if (req.url === '/take') {
        const parser = req.socket.parser;
        seen.push(parser._consumed);
        req.socket.on('data', () => {});
        seen.push(parser._consumed);
      } else {
        seen.push(req.url);
      }
      res.end(req.url);
    });
    const conn = raw(port);
    conn.send('GET /take HTTP/1.1\r\n\r\n');
    await conn.until((t) => t.endsWith('/take'));
    conn.send('GET /after HTTP/1.1\r\nConnection: close\r\n\r\n');
    const text = await conn.ended;
    assert(text.endsWith('/after'), text);
    assert.deepStrictEqual(seen, [true, false, '/after']);
    await close(server);
  }],

  ['createServer forms, the status table and bad status codes', async () => {
    assert(http.Server() instanceof http.Server);
    const listener = () => {};
    assert.strictEqual(http.createServer(listener).listeners('request')[0], listener);
    assert.strictEqual(http.createServer(null, listener).listeners('request')[0], listener);
    assert.strictEqual(Object.keys(http.STATUS_CODES).length, 63);
    assert.strictEqual(http.STATUS_CODES[418], 'I\'m a Teapot');
    assert.strictEqual(http.METHODS.length, 34);
    assert.deepStrictEqual(http.METHODS, http.METHODS.slice().sort());

    const errors = [];
    const [server, port] = await serve((req, res) => {
      for (const code of [99, 1000, 'abc']) {
        try {
          res.writeHead(code);
        } catch (e) {
          errors.push(`${e.code} ${e.message}`);
        }
      }
      try {
        res.writeHead(200, 'bad\r\nreason');
      } catch (e) {
        errors.push(e.code);
      }
      res.statusMessage = undefined;
      res.writeHead(299, { 'X-A': 'b' });
      try {
        res.writeHead(200);
      } catch (e) {
        errors.push(e.code);
      }
      res.end();
    });
    const text = await exchange(port, 'GET / HTTP/1.1\r\nConnection: close\r\n\r\n');
    assert(/^HTTP\/1.1 299 unknown\r\nX-A: b\r\n/.test(text), text);
    assert.deepStrictEqual(errors, [
      'ERR_HTTP_INVALID_STATUS_CODE Invalid status code: 99',
      'ERR_HTTP_INVALID_STATUS_CODE Invalid status code: 1000',
      'ERR_HTTP_INVALID_STATUS_CODE Invalid status code: abc',
      'ERR_INVALID_CHAR',
      'ERR_HTTP_HEADERS_SENT',
    ]);
    await close(server);
  }],
], 20000);
