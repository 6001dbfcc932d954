'use strict';
// HTTP/1-style handlers on an HTTP/2 server: request and response objects, expectations,
// CONNECT, the header and status checks, trailers, pushes and the shared proxy socket.
const { assert, http2, run, close, connect, fetch, once, until } = require('./h2-fixture');

async function compatServer(handler) {
  const server = http2.createServer(handler);
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return [server, server.address().port];
}

run([
  ['request and response objects; body, headers, trailers after a write', async () => {
    let closed;
    const [server, port] = await compatServer((req, res) => {
      assert.strictEqual(req.httpVersion, '2.0');
      assert.strictEqual(req.method, 'POST');
      assert.strictEqual(req.url, '/path?q');
      assert.strictEqual(req.headers['x-in'], 'a');
      assert.strictEqual(req.rawHeaders.length % 2, 0);
      assert.strictEqual(req.socket, res.socket);
      assert.throws(() => req.socket.write, { code: 'ERR_HTTP2_NO_SOCKET_MANIPULATION' });
      assert.strictEqual(req.socket.remoteAddress, '127.0.0.1');
      assert.throws(() => { req.method = ' '; }, { code: 'ERR_INVALID_ARG_VALUE' });
      let body = '';
      req.setEncoding('utf8');
      req.on('data', (d) => { body += d; });
      req.on('end', () => {
        res.setHeader('X-Out', 'b');
        assert.strictEqual(res.getHeader('x-out'), 'b');
        assert.deepStrictEqual(res.getHeaderNames(), ['x-out']);
        res.setTrailer('x-trailer', 't');
        res.write(body.toUpperCase());
        assert.throws(() => res.setHeader('x', 'y'), { code: 'ERR_HTTP2_HEADERS_SENT' });
        res.end('!', () => { closed = res.finished; });
      });
    });
    const client = connect(port);
    const res = await fetch(client, { ':method': 'POST', ':path': '/path?q', 'x-in': 'a' }, 'hi');
    assert.strictEqual(res.headers[':status'], 200);
    assert.strictEqual(res.headers['x-out'], 'b');
    assert.strictEqual(res.body.toString(), 'HI!');
    assert.strictEqual(res.trailers['x-trailer'], 't');
    await until(() => closed !== undefined, 'end callback');
    assert.strictEqual(closed, true);
    client.close();
    await close(server);
  }],

  ['end() as the first call: the head ends the stream and stored trailers are not sent', async () => {
    const [server, port] = await compatServer((req, res) => {
      res.setTrailer('x-never', '1');
      res.statusCode = 202;
      res.end();
      assert.strictEqual(res.end(), false);
    });
    const client = connect(port);
    const res = await fetch(client, { ':path': '/' });
    assert.strictEqual(res.headers[':status'], 202);
    assert.strictEqual(res.body.length, 0);
    assert.strictEqual(res.trailers, undefined);
    client.close();
    await close(server);
  }],

  ['status and header checks, and a response after the stream closed', async () => {
    let afterClose;
    const [server, port] = await compatServer((req, res) => {
      for (const [fn, code] of [
        [() => { res.statusCode = 150; }, 'ERR_HTTP2_INFO_STATUS_NOT_ALLOWED'],
        [() => { res.statusCode = 600; }, 'ERR_HTTP2_STATUS_INVALID'],
        [() => res.setHeader(':status', 200), 'ERR_HTTP2_PSEUDOHEADER_NOT_ALLOWED'],
        [() => res.setHeader('x-null', null), 'ERR_HTTP2_INVALID_HEADER_VALUE'],
        [() => res.setHeader('', 'v'), 'ERR_INVALID_HTTP_TOKEN'],
        [() => res.setHeader(1, 'v'), 'ERR_INVALID_ARG_TYPE'],
        [() => res.createPushResponse({}, 'x'), 'ERR_INVALID_CALLBACK'],
      ]) {
        assert.throws(fn, { code }, code);
      }
      assert.strictEqual(res.statusMessage, '');
      assert.strictEqual(res.statusMessage, '');
      if (req.url === '/600') {
        // The setter's checks are passed by; respond() refuses the code.
        assert.throws(() => res.writeHead(600), { code: 'ERR_HTTP2_STATUS_INVALID' });
        res.stream.close();
        return;
      }
      res.on('close', () => {
        afterClose = [res.socket, res.end(), (() => {
          try {
            res.write('x');
          } catch (err) {
            return err.code;
          }
        })()];
      });
      res.end('ok');
    });
    const warnings = [];
    process.on('warning', (w) => warnings.push(w.name));
    const client = connect(port);
    const res = await fetch(client, { ':path': '/' });
    assert.strictEqual(res.body.toString(), 'ok');
    await until(() => afterClose !== undefined, 'close');
    assert.deepStrictEqual(afterClose, [undefined, false, 'ERR_HTTP2_INVALID_STREAM']);
    const closed = client.request({ ':path': '/600' });
    closed.on('error', () => {});
    closed.resume();
    await once(closed, 'close');
    // The status-message warning comes once per process.
    await until(() => warnings.length > 0, 'warning');
    assert.deepStrictEqual(warnings, ['UnsupportedWarning']);
    client.close();
    await close(server);
  }],

  ['expectations: 100-continue, others answered 417; CONNECT answered 405', async () => {
    const seen = [];
    const [server, port] = await compatServer((req, res) => {
      seen.push(req.url);
      res.end('body');
    });
    const client = connect(port);
    const continued = await fetch(client, { ':method': 'POST', ':path': '/c', expect: '100-continue' }, 'x');
    assert.strictEqual(continued.infos[0][':status'], 100);
    assert.strictEqual(continued.body.toString(), 'body');
    const other = await fetch(client, { ':path': '/e', expect: 'something' });
    assert.strictEqual(other.headers[':status'], 417);
    const req = client.request({ ':method': 'CONNECT', ':authority': 'example.org:443' });
    const [headers] = await once(req, 'response');
    assert.strictEqual(headers[':status'], 405);
    assert.deepStrictEqual(seen, ['/c']);
    // The tunnel's own side is still open.
    client.destroy();
    await close(server);
  }],

  ['pushes from a response', async () => {
    const [server, port] = await compatServer((req, res) => {
      res.createPushResponse({ ':path': '/style.css' }, (err, push) => {
        assert.ifError(err);
        push.setHeader('content-type', 'text/css');
        push.end('css');
        res.end('html');
      });
    });
    const client = connect(port);
    const pushed = new Promise((resolve) => client.on('stream', (stream, headers) => {
      let body = '';
      stream.on('data', (d) => { body += d; });
      stream.on('end', () => resolve([headers[':path'], body]));
    }));
    const res = await fetch(client, { ':path': '/' });
    assert.strictEqual(res.body.toString(), 'html');
    assert.deepStrictEqual(await pushed, ['/style.css', 'css']);
    client.close();
    await close(server);
  }],
]);
