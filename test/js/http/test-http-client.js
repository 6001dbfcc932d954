'use strict';
// The client and its agent: the request line and Host header, agents that keep or close
// connections, informational and duplicate responses, abort, time-outs, upgrade and CONNECT.
const { assert, http, net, once, serve, close, fetch, delay, run } = require('./http-fixture');

// A raw server that answers each connection's first bytes with `reply` (a string, or a function
// of the request text), recording what it received.
async function rawServer(reply) {
  const received = [];
  const server = net.createServer((socket) => {
    socket.on('error', () => {});
    socket.once('data', (d) => {
      received.push(d.toString('latin1'));
      socket.write(typeof reply === 'function' ? reply(d.toString('latin1'), socket) : reply);
    });
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return { server, port: server.address().port, received };
}

// An agent whose connections all go to 127.0.0.1:port, whatever the request names.
function redirectingAgent(port, options) {
  const agent = new http.Agent(options);
  agent.createConnection = () => net.createConnection(port, '127.0.0.1');
  return agent;
}

run([
  ['the request line and the Host header: default port left out, IPv6 in brackets', async () => {
    const { server, port, received } = await rawServer(
      'HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
    const agent = redirectingAgent(port);
    const cases = [
      [['http://example.test/path?q=1', { agent }], 'GET /path?q=1 HTTP/1.1', 'example.test'],
      [[{ agent, host: '::1', port: 8080, method: 'patch', path: '/p' }], 'PATCH /p HTTP/1.1',
       '[::1]:8080'],
      [[{ agent, host: 'h', auth: 'user:pw', setHost: false }], 'GET / HTTP/1.1', undefined],
    ];
    for (const [args, line, host] of cases) {
      const req = http.get(...args);
      const [res] = await once(req, 'response');
      res.resume();
      await once(res, 'end');
      const text = received[received.length - 1];
      assert.strictEqual(text.split('\r\n')[0], line);
      const m = /\r\nHost: ([^\r]*)\r\n/.exec(text);
      assert.strictEqual(m ? m[1] : undefined, host, text);
    }
    assert(/\r\nAuthorization: Basic dXNlcjpwdw==\r\n/.test(received[2]), received[2]);
    await new Promise((resolve) => server.close(resolve));
  }],

  ['maxSockets 1: a kept-alive connection serves both requests, a closed one does not', async () => {
    // [agent keepAlive, server closes, same socket]
    for (const [keepAlive, closes, same] of [[true, false, true], [false, false, true],
                                             [false, true, false]]) {
      const ports = [];
      const [server, port] = await serve((req, res) => {
        ports.push(req.socket.remotePort);
        if (closes) res.setHeader('Connection', 'close');
        res.end(req.url);
      });
      const agent = new http.Agent({ keepAlive, maxSockets: 1 });
      const answers = await Promise.all(['/a', '/b'].map((path) =>
        fetch({ agent, port, host: '127.0.0.1', path })));
      assert.deepStrictEqual(answers.map((a) => a.body), ['/a', '/b']);
      assert.strictEqual(ports.length, 2);
      const what = `keepAlive ${keepAlive}, server closes ${closes}`;
      assert.strictEqual(ports[0] === ports[1], same, what);
      await delay(10);
      // Only a keep-alive agent parks the idle socket, unreferenced, until it is destroyed.
      const name = `127.0.0.1:${port}:`;
      const idle = agent.freeSockets[name] ? agent.freeSockets[name].length : 0;
      assert.strictEqual(idle, keepAlive ? 1 : 0, what);
      assert.strictEqual(agent.sockets[name], undefined, what);
      agent.destroy();
      await close(server);
    }
  }],

  ['agent false gets a fresh closing agent; a default request keeps nothing alive', async () => {
    const heads = [];
    const [server, port] = await serve((req, res) => {
      heads.push(req.headers.connection);
      res.end();
    });
    const { req } = await fetch({ port, host: '127.0.0.1', agent: false });
    assert.notStrictEqual(req.agent, http.globalAgent);
    assert(req.agent instanceof http.Agent);
    await fetch({ port, host: '127.0.0.1' });
    const keeping = new http.Agent({ keepAlive: true });
    await fetch({ port, host: '127.0.0.1', agent: keeping });
    assert.deepStrictEqual(heads, ['close', 'close', 'keep-alive']);
    keeping.destroy();
    await close(server);
  }],

  ['informational answers come before the response, which is emitted once', async () => {
    const { server, port } = await rawServer(
      'HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: x\r\n\r\n' +
      'HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok');
    const events = [];
    const req = http.get({ port, host: '127.0.0.1' });
    req.on('continue', () => events.push('continue'));
    req.on('information', (info) => events.push(`information ${info.statusCode}`));
    req.on('response', (res) => {
      events.push(`response ${res.statusCode}`);
      res.resume();
      res.on('end', () => {
        events.push('end');
        req.socket.destroy();
      });
    });
    await once(req, 'close');
    assert.deepStrictEqual(events, ['continue', 'information 100', 'information 103',
                                    'response 200', 'end']);
    await new Promise((resolve) => server.close(resolve));
  }],

  ['a second final response on the socket destroys it', async () => {
    const { server, port } = await rawServer(
      'HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\naHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nb');
    const agent = new http.Agent({ keepAlive: true });
    const req = http.get({ port, host: '127.0.0.1', agent });
    let responses = 0;
    req.on('response', (res) => {
      responses++;
      res.resume();
    });
    req.on('error', () => {});
    const [socket] = await once(req, 'socket');
    await once(socket, 'close');
    assert.strictEqual(responses, 1);
    agent.destroy();
    await new Promise((resolve) => server.close(resolve));
  }],

  ['abort() before a socket: abort, never a response', async () => {
    let connections = 0;
    const [server, port] = await serve((req, res) => res.end('no'));
    server.on('connection', () => connections++);
    const events = [];
    const req = http.get({ port, host: '127.0.0.1' }, () => events.push('response'));
    req.on('abort', () => events.push('abort'));
    req.on('error', (e) => events.push(`error ${e.code}`));
    req.abort();
    req.abort();
    assert.strictEqual(typeof req.aborted, 'number');
    await once(req, 'abort');
    await delay(50);
    assert.deepStrictEqual(events.slice(0, 1), ['abort']);
    assert(!events.includes('response'));
    assert(connections <= 1);
    await close(server);
  }],

  ['setTimeout on a request: the socket idles, the request hears it', async () => {
    const [server, port] = await serve(() => {});
    const req = http.get({ port, host: '127.0.0.1' });
    req.on('error', () => {});
    let fired = 0;
    req.setTimeout(50, () => {
      fired++;
      req.abort();
    });
    await once(req, 'close');
    assert.strictEqual(fired, 1);
    const bad = http.get({ port, host: '127.0.0.1' });
    bad.on('error', () => {});
    assert.throws(() => bad.setTimeout(-1), { code: 'ERR_OUT_OF_RANGE' });
    bad.abort();
    await close(server);
  }],

  ['upgrade and CONNECT responses hand the socket to the application', async () => {
    const { server, port } = await rawServer((text) => (text.startsWith('CONNECT') ?
      'HTTP/1.1 200 Connection Established\r\n\r\ntunnel bytes' :
      'HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: x\r\n\r\nnew protocol'));
    const seen = [];
    for (const [method, event] of [['GET', 'upgrade'], ['CONNECT', 'connect']]) {
      const req = http.request({ port, host: '127.0.0.1', method, path: 'h:1',
                                 headers: { Connection: 'Upgrade', Upgrade: 'x' } });
      req.on(event, (res, socket, head) => {
        seen.push(`${event} ${res.statusCode} ${head}`);
        socket.destroy();
      });
      req.end();
      await once(req, 'close');
    }
    assert.deepStrictEqual(seen, ['upgrade 101 new protocol', 'connect 200 tunnel bytes']);
    await new Promise((resolve) => server.close(resolve));
  }],

  ['bodies both ways, HEAD and Expect: 100-continue through the client', async () => {
    const [server, port] = await serve((req, res) => {
      let body = '';
      req.on('data', (d) => body += d);
      req.on('end', () => res.end(`${req.method} ${req.headers['transfer-encoding']} ${body}`));
    });
    const posted = await fetch({ port, host: '127.0.0.1', method: 'POST' }, 'payload');
    assert.strictEqual(posted.body, 'POST undefined payload');
    const head = await fetch({ port, host: '127.0.0.1', method: 'HEAD' });
    assert.strictEqual(head.body, '');
    assert.strictEqual(head.res.statusCode, 200);

    const req = http.request({ port, host: '127.0.0.1', method: 'PUT',
                               headers: { Expect: '100-continue' } });
    const events = [];
    req.on('continue', () => {
      events.push('continue');
      req.write('a');
      req.end('b');
    });
    const [res] = await once(req, 'response');
    let body = '';
    res.on('data', (d) => body += d);
    await once(res, 'end');
    assert.deepStrictEqual([events, body], [['continue'], 'PUT chunked ab']);
    await close(server);
  }],
]);
