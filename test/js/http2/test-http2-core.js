'use strict';
// Sessions and streams of the http2 module over h2c on 127.0.0.1: requests and responses,
// informational headers, trailers, resets, pushes, GOAWAY both ways, pings, SETTINGS, ALTSVC,
// and the coded errors of application input.
const {
  assert, http2, net, run, serve, close, connect, fetch, once, until,
} = require('./h2-fixture');

const { constants } = http2;

// Runs test(client, server, port); server sessions left open (a GOAWAY alone does not end
// one) are destroyed before the server closes.
async function withServer(onStream, test, clientOptions) {
  const [server, port] = await serve(onStream);
  const sessions = [];
  server.on('session', (session) => sessions.push(session));
  const client = connect(port, clientOptions);
  try {
    await test(client, server, port);
  } finally {
    client.destroy();
    for (const session of sessions) session.destroy();
    await close(server);
  }
}

const ignore = () => {};

run([
  ['requests and responses: bodies both ways, default status, date, GET ends at once', async () => {
    await withServer((stream, headers) => {
      assert.strictEqual(stream.endAfterHeaders, headers[':method'] === 'GET');
      if (headers[':method'] === 'GET') {
        assert.strictEqual(stream.readable, false);
        stream.respond({ 'x-path': headers[':path'] });
        stream.end('got ' + headers[':path']);
        return;
      }
      const chunks = [];
      stream.on('data', (d) => chunks.push(d));
      stream.on('end', () => {
        stream.respond({ ':status': 201 });
        stream.end(Buffer.concat(chunks));
      });
    }, async (client) => {
      const get = await fetch(client, { ':path': '/a?b' });
      assert.strictEqual(get.headers[':status'], 200);
      assert.strictEqual(get.headers['x-path'], '/a?b');
      assert(/GMT$/.test(get.headers.date));
      assert.strictEqual(get.body.toString(), 'got /a?b');
      assert.strictEqual(get.stream.sentHeaders[':authority'], `127.0.0.1:${client.socket.remotePort}`);
      assert.strictEqual(get.stream.sentHeaders[':scheme'], 'http');

      const body = Buffer.alloc(200000, 'x');
      const post = await fetch(client, { ':method': 'POST', ':path': '/' }, body);
      assert.strictEqual(post.headers[':status'], 201);
      assert(post.body.equals(body));
      assert.strictEqual(client.alpnProtocol, 'h2c');
      assert.strictEqual(client.encrypted, false);
      assert.strictEqual(client.originSet, undefined);
      assert.strictEqual(client.type, constants.NGHTTP2_SESSION_CLIENT);
      assert.strictEqual(typeof client.state.localWindowSize, 'number');
    });
  }],

  ['answers without payload: 204, HEAD, endStream; status and info header checks', async () => {
    await withServer((stream, headers) => {
      stream.on('error', ignore);
      switch (headers[':path']) {
        case '/204':
          stream.respond({ ':status': 204 });
          // Nothing of this leaves: the HEADERS frame ended the stream.
          stream.end('ignored');
          return;
        case '/checks':
          for (const [fn, code] of [
            [() => stream.respond({ ':status': 600 }), 'ERR_HTTP2_STATUS_INVALID'],
            [() => stream.respond({ ':status': 199 }), 'ERR_HTTP2_STATUS_INVALID'],
            [() => stream.respondWithFD(0, { ':status': 204 }), 'ERR_HTTP2_PAYLOAD_FORBIDDEN'],
            [() => stream.respondWithFD('x'), 'ERR_INVALID_ARG_TYPE'],
            [() => stream.respondWithFile('/x', {}, { offset: 'a' }), 'ERR_INVALID_OPT_VALUE'],
            [() => stream.additionalHeaders({ ':status': 200 }), 'ERR_HTTP2_INVALID_INFO_STATUS'],
            [() => stream.additionalHeaders({ ':status': 101 }), 'ERR_HTTP2_STATUS_101'],
            [() => stream.respond({ ':path': '/' }), 'ERR_HTTP2_INVALID_PSEUDOHEADER'],
            [() => stream.respond({ 'x-bad': 'a\nb' }), 'ERR_INVALID_CHAR'],
            [() => stream.sendTrailers({}), 'ERR_HTTP2_TRAILERS_NOT_READY'],
          ]) {
            assert.throws(fn, { code }, code);
          }
          assert.strictEqual(stream.headersSent, false);
          stream.additionalHeaders({ ':status': 102, 'x-info': '1' });
          stream.respond({ ':status': 200 }, { endStream: true });
          assert.throws(() => stream.respond(), { code: 'ERR_HTTP2_HEADERS_SENT' });
          assert.throws(() => stream.additionalHeaders({ ':status': 103 }),
                        { code: 'ERR_HTTP2_HEADERS_AFTER_RESPOND' });
          return;
        default:
          stream.respond();
          stream.end('body');
      }
    }, async (client) => {
      client.on('stream', ignore);
      const noContent = await fetch(client, { ':path': '/204' });
      assert.strictEqual(noContent.headers[':status'], 204);
      assert.strictEqual(noContent.body.length, 0);
      const head = await fetch(client, { ':path': '/', ':method': 'HEAD' });
      assert.strictEqual(head.body.length, 0);
      const checks = await fetch(client, { ':path': '/checks' });
      assert.strictEqual(checks.infos.length, 1);
      assert.strictEqual(checks.infos[0][':status'], 102);
      assert.strictEqual(checks.infos[0]['x-info'], '1');
      assert.strictEqual(checks.headers[':status'], 200);
    });
  }],

  ['trailers both ways, and an end without trailers when nobody listens for wantTrailers', async () => {
    await withServer((stream, headers) => {
      if (headers[':path'] === '/none') {
        stream.respond({}, { waitForTrailers: true });
        stream.end('x');
        return;
      }
      let seen;
      stream.on('trailers', (trailers) => { seen = trailers; });
      stream.resume();
      stream.on('end', () => {
        stream.respond({}, { waitForTrailers: true });
        stream.on('wantTrailers', () => {
          assert.throws(() => stream.sendTrailers({ ':status': 200 }),
                        { code: 'ERR_HTTP2_INVALID_PSEUDOHEADER' });
          stream.sendTrailers({ 'x-echo': seen['x-sent'] });
          assert.throws(() => stream.sendTrailers({}), { code: 'ERR_HTTP2_TRAILERS_ALREADY_SENT' });
        });
        stream.end('done');
      });
    }, async (client) => {
      const req = client.request({ ':method': 'POST', ':path': '/' }, { waitForTrailers: true });
      req.on('wantTrailers', () => req.sendTrailers({ 'x-sent': 'abc' }));
      req.end('body');
      const [trailers] = await once(req, 'trailers');
      assert.strictEqual(trailers['x-echo'], 'abc');
      assert.deepStrictEqual(req.sentTrailers, Object.assign(Object.create(null), { 'x-sent': 'abc' }));
      const none = await fetch(client, { ':path': '/none' });
      assert.strictEqual(none.body.toString(), 'x');
      assert.strictEqual(none.trailers, undefined);
    });
  }],

  ['resets: a cancel closes quietly, other codes are stream errors naming the code', async () => {
    await withServer((stream, headers) => {
      stream.on('error', ignore);
      stream.close(Number(headers[':path'].slice(1)));
    }, async (client) => {
      const cancelled = client.request({ ':path': `/${constants.NGHTTP2_CANCEL}` });
      cancelled.on('error', () => assert.fail('no error for a cancel'));
      await once(cancelled, 'close');
      assert.strictEqual(cancelled.rstCode, constants.NGHTTP2_CANCEL);
      const refused = client.request({ ':path': `/${constants.NGHTTP2_REFUSED_STREAM}` });
      const [err] = await once(refused, 'error');
      assert.strictEqual(err.code, 'ERR_HTTP2_STREAM_ERROR');
      assert.strictEqual(err.message, 'Stream closed with error code NGHTTP2_REFUSED_STREAM');
      assert.strictEqual(refused.rstCode, 7);
      assert.throws(() => refused.close('x'), { code: 'ERR_INVALID_ARG_TYPE' });
      const other = client.request({ ':path': '/' });
      assert.throws(() => other.close(-1), { code: 'ERR_OUT_OF_RANGE' });
      assert.throws(() => other.close(0, 'x'), { code: 'ERR_INVALID_CALLBACK' });
      other.on('error', ignore);
      await once(other, 'close');
    });
  }],

  ['pushes: the promise, the pushed response, and no push from a pushed stream', async () => {
    await withServer((stream) => {
      assert(stream.pushAllowed);
      stream.pushStream({ ':path': '/pushed' }, (err, push, headers) => {
        assert.ifError(err);
        assert.strictEqual(headers[':path'], '/pushed');
        assert.throws(() => push.pushStream({}, ignore), { code: 'ERR_HTTP2_NESTED_PUSH' });
        push.respond({ 'x-pushed': 'yes' });
        push.end('pushed body');
        stream.respond();
        stream.end('main');
      });
      assert.throws(() => stream.pushStream({}, {}, 'x'), { code: 'ERR_INVALID_CALLBACK' });
    }, async (client) => {
      const pushed = new Promise((resolve) => {
        client.on('stream', (push, headers) => {
          assert.strictEqual(headers[':path'], '/pushed');
          assert.strictEqual(headers[':authority'], `127.0.0.1:${client.socket.remotePort}`);
          const chunks = [];
          push.on('push', (h) => { push.pushHeaders = h; });
          push.on('data', (d) => chunks.push(d));
          push.on('end', () => resolve([push.pushHeaders, Buffer.concat(chunks).toString()]));
        });
      });
      const main = await fetch(client, { ':path': '/' });
      assert.strictEqual(main.body.toString(), 'main');
      const [headers, body] = await pushed;
      assert.strictEqual(headers['x-pushed'], 'yes');
      assert.strictEqual(body, 'pushed body');
    });

    // A client that refuses pushes.
    await withServer((stream) => {
      assert.strictEqual(stream.pushAllowed, false);
      assert.throws(() => stream.pushStream({}, ignore), { code: 'ERR_HTTP2_PUSH_DISABLED' });
      stream.respond();
      stream.end();
    }, async (client) => {
      await fetch(client, { ':path': '/' });
    }, { settings: { enablePush: false } });
  }],

  ['GOAWAY: code 0 lets open streams finish, another code is a session error', async () => {
    let held;
    await withServer((stream, headers) => {
      stream.on('error', ignore);
      if (headers[':path'] === '/hold') {
        held = stream;
        stream.respond();
        stream.write('start ');
        stream.session.goaway(0, stream.id, Buffer.from('bye'));
        return;
      }
      stream.session.goaway(constants.NGHTTP2_ENHANCE_YOUR_CALM);
    }, async (client, server, port) => {
      const req = client.request({ ':path': '/hold' });
      const chunks = [];
      req.on('data', (d) => chunks.push(d));
      const [code, last, data] = await once(client, 'goaway');
      assert.strictEqual(code, 0);
      assert.strictEqual(last, 1);
      assert.strictEqual(data.toString(), 'bye');
      assert.strictEqual(client.closed, true);
      assert.throws(() => client.request({}), { code: 'ERR_HTTP2_GOAWAY_SESSION' });
      held.end('end');
      await once(client, 'close');
      assert.strictEqual(Buffer.concat(chunks).toString(), 'start end');
      assert.strictEqual(client.goawayCode, 0);

      const other = connect(port);
      other.request({ ':path': '/' }).on('error', ignore);
      const closed = once(other, 'close');
      const [err] = await once(other, 'error');
      assert.strictEqual(err.code, 'ERR_HTTP2_SESSION_ERROR');
      assert.strictEqual(err.message, 'Session closed with error code 11');
      assert.strictEqual(other.goawayCode, 11);
      await closed;
    });

    // The other way: the server session hears the client's GOAWAY.
    await withServer(ignore, async (client, server) => {
      const [session] = await once(server, 'session');
      await once(client, 'connect');
      client.goaway(0, 0, Buffer.from('done'));
      const [code, , data] = await once(session, 'goaway');
      assert.strictEqual(code, 0);
      assert.strictEqual(data.toString(), 'done');
    });
  }],

  ['pings: an echoed payload, a payload of its own, the outstanding limit, cancel at close', async () => {
    await withServer(ignore, async (client) => {
      await once(client, 'connect');
      const payload = Buffer.from('12345678');
      const echoed = await new Promise((resolve, reject) => {
        assert.strictEqual(client.ping(payload, (err, duration, back) => {
          if (err) return reject(err);
          assert(duration >= 0);
          resolve(back);
        }), true);
      });
      assert(echoed.equals(payload));
      const own = await new Promise((resolve) => client.ping((err, d, back) => resolve(back)));
      assert.strictEqual(own.length, 8);
      assert(!own.equals(Buffer.alloc(8)));
      for (const [args, code] of [
        [[Buffer.alloc(7), ignore], 'ERR_HTTP2_PING_LENGTH'],
        [['12345678', ignore], 'ERR_INVALID_ARG_TYPE'],
        [[payload, 'x'], 'ERR_INVALID_CALLBACK'],
      ]) {
        assert.throws(() => client.ping(...args), { code });
      }
    });

    const [server, port] = await serve(ignore);
    const client = connect(port, { maxOutstandingPings: 1 });
    await once(client, 'connect');
    const results = [];
    client.ping((err) => results.push(err));
    assert.strictEqual(client.ping((err) => results.push(err && err.code)), false);
    assert.deepStrictEqual(results, ['ERR_HTTP2_PING_CANCEL']);
    await until(() => results.length === 2, 'first ping');
    assert.strictEqual(results[1], null);
    client.ping((err) => results.push(err && err.code));
    client.destroy();
    await until(() => results.length === 3, 'cancelled ping');
    assert.strictEqual(results[2], 'ERR_HTTP2_PING_CANCEL');
    assert.throws(() => client.ping(ignore), { code: 'ERR_HTTP2_INVALID_SESSION' });
    await close(server);
  }],

  ['SETTINGS: applied on acknowledgement, the outstanding limit, cancelled at close', async () => {
    await withServer(ignore, async (client, server) => {
      await once(client, 'connect');
      await until(() => !client.pendingSettingsAck, 'initial settings');
      assert.strictEqual(client.localSettings.headerTableSize, 4096);
      await new Promise((resolve, reject) => {
        client.settings({ headerTableSize: 1024, enablePush: false }, (err, settings, duration) => {
          if (err) return reject(err);
          assert.strictEqual(settings.headerTableSize, 1024);
          assert.strictEqual(settings.enablePush, false);
          assert(duration >= 0);
          resolve();
        });
        assert.strictEqual(client.pendingSettingsAck, true);
        // Not in effect before the peer acknowledged it.
        assert.strictEqual(client.localSettings.headerTableSize, 4096);
      });
      assert.strictEqual(client.localSettings.headerTableSize, 1024);
      assert.throws(() => client.settings({ maxFrameSize: 1 }),
                    { code: 'ERR_HTTP2_INVALID_SETTING_VALUE' });
      assert.throws(() => client.settings({}, 'x'), { code: 'ERR_INVALID_CALLBACK' });
      assert.throws(() => client.settings('x'), { code: 'ERR_INVALID_ARG_TYPE' });
    });

    // A second SETTINGS before the first acknowledgement is one too many.
    const [server, port] = await serve(ignore);
    const limited = connect(port, { maxOutstandingSettings: 1 });
    limited.settings({ maxConcurrentStreams: 5 });
    const [err] = await once(limited, 'error');
    assert.strictEqual(err.code, 'ERR_HTTP2_MAX_PENDING_SETTINGS_ACK');

    // Closing with SETTINGS outstanding completes them as cancelled.
    const client = connect(port);
    await once(client, 'connect');
    const outcome = new Promise((resolve) => client.settings({ maxConcurrentStreams: 7 }, resolve));
    client.destroy();
    const cancelled = await outcome;
    assert.strictEqual(cancelled.code, 'ERR_HTTP2_SETTINGS_CANCEL');
    await close(server);
  }],

  ['ALTSVC frames for an origin and for a stream, and their checks', async () => {
    await withServer((stream) => {
      const session = stream.session;
      for (const [args, code] of [
        [['h2=":8000"', 'file:///x'], 'ERR_HTTP2_ALTSVC_INVALID_ORIGIN'],
        [['h2=":8000"', 0], 'ERR_OUT_OF_RANGE'],
        [['h2=":8000"', {}], 'ERR_INVALID_ARG_TYPE'],
        [['h2=":8000"', { origin: '' }], 'ERR_HTTP2_ALTSVC_INVALID_ORIGIN'],
        [[1, 'http://a'], 'ERR_INVALID_ARG_TYPE'],
        [['h2="\\x"', 'http://a'], 'ERR_INVALID_CHAR'],
        [['a'.repeat(16382), 'http://a'], 'ERR_HTTP2_ALTSVC_LENGTH'],
      ]) {
        assert.throws(() => session.altsvc(...args), { code }, code);
      }
      session.altsvc('h2=":8000"', 'http://example.org:81/path');
      session.altsvc('h2=":9000"', stream.id);
      stream.respond();
      stream.end();
    }, async (client) => {
      const frames = [];
      client.on('altsvc', (alt, origin, id) => frames.push([alt, origin, id]));
      await fetch(client, { ':path': '/' });
      await until(() => frames.length === 2, 'altsvc frames');
      assert.deepStrictEqual(frames, [['h2=":8000"', 'http://example.org:81', 0],
                                      ['h2=":9000"', '', 1]]);
    });
  }],

  ['application input: request, session and connect checks before anything is sent', async () => {
    await withServer(ignore, async (client) => {
      await once(client, 'connect');
      for (const [fn, code] of [
        [() => client.request({ ':method': 'CONNECT' }), 'ERR_HTTP2_CONNECT_AUTHORITY'],
        [() => client.request({ ':method': 'CONNECT', ':authority': 'a:1', ':path': '/' }),
         'ERR_HTTP2_CONNECT_PATH'],
        [() => client.request({ ':method': 'CONNECT', ':authority': 'a:1', ':scheme': 'http' }),
         'ERR_HTTP2_CONNECT_SCHEME'],
        [() => client.request({ 'x-a': '\u0100' }), 'ERR_INVALID_CHAR'],
        [() => client.request({ connection: 'x' }), 'ERR_HTTP2_INVALID_CONNECTION_HEADERS'],
        [() => client.request({}, { weight: 'a' }), 'ERR_INVALID_OPT_VALUE'],
        [() => client.request({}, { endStream: 1 }), 'ERR_INVALID_OPT_VALUE'],
        [() => client.request('x'), 'ERR_INVALID_ARG_TYPE'],
        [() => client.setNextStreamID(0), 'ERR_OUT_OF_RANGE'],
        [() => client.setNextStreamID('1'), 'ERR_INVALID_ARG_TYPE'],
        [() => client.goaway('x'), 'ERR_INVALID_ARG_TYPE'],
        [() => client.goaway(0, 0, 'x'), 'ERR_INVALID_ARG_TYPE'],
        [() => client.socket.write('x'), 'ERR_HTTP2_NO_SOCKET_MANIPULATION'],
        [() => { client.socket.pause = ignore; }, 'ERR_HTTP2_NO_SOCKET_MANIPULATION'],
        [() => http2.connect('ftp://127.0.0.1'), 'ERR_HTTP2_UNSUPPORTED_PROTOCOL'],
      ]) {
        assert.throws(fn, { code }, code);
      }
      assert.strictEqual(typeof client.socket.remotePort, 'number');
      client.destroy();
      assert.throws(() => client.request({}), { code: 'ERR_HTTP2_INVALID_SESSION' });
    });
    assert.throws(() => http2.connect('ftp://127.0.0.1'), (err) =>
      err.message === 'protocol "ftp:" is unsupported.');
  }],

  ['connect: the default port by protocol and the authority it sends', async () => {
    const [server, port] = await serve((stream, headers) => {
      stream.respond({ 'x-authority': headers[':authority'], 'x-scheme': headers[':scheme'] });
      stream.end();
    });
    for (const [url, authority, scheme] of [['http://localhost', 'localhost:80', 'http'],
                                            ['https://localhost', 'localhost:443', 'https']]) {
      const client = http2.connect(url, { createConnection: () => net.connect(port, '127.0.0.1') });
      const res = await fetch(client, { ':path': '/' });
      assert.strictEqual(res.headers['x-authority'], authority);
      assert.strictEqual(res.headers['x-scheme'], scheme);
      client.close();
    }
    await close(server);
  }],

  ['a received block of nine pairs arrives as one array; timeouts of idle sessions', async () => {
    const [server, port] = await serve((stream, headers, flags, raw) => {
      stream.respond({ 'x-raw': String(raw.length) });
      stream.end();
    });
    const client = connect(port);
    const extra = {};
    for (let i = 0; i < 5; i++) extra[`x-h${i}`] = String(i);
    const res = await fetch(client, Object.assign({ ':path': '/' }, extra));
    assert.strictEqual(res.headers['x-raw'], '18');
    client.setTimeout(30);
    await once(client, 'timeout');
    client.close();
    await close(server);

    const [idle, idlePort] = await serve(ignore);
    idle.setTimeout(30);
    const timedOut = once(idle, 'timeout');
    const quiet = connect(idlePort);
    quiet.on('error', ignore);
    const [session] = await timedOut;
    assert.strictEqual(session.constructor.name, 'ServerHttp2Session');
    quiet.destroy();
    await close(idle);
  }],
]);
