'use strict';
// HTTPS: a server answering curl --cacert and this runtime's client, ALPN's default, the
// agent's keys and its cache of TLS sessions (offered again, bounded, evicted on error), TLS
// failures as 'clientError', URL checks, and a debug log that keeps secrets out.
const {
  assert, pki, listen, close, once, until, writeFile, run,
} = require('../tls/tls-fixture');
const { execFile, spawn } = require('child_process');
const fs = require('fs');
const https = require('https');
const tls = require('tls');
const { URL } = require('url');

const p = pki();
const caFile = writeFile('ca.pem', p.ca.cert);
const serverOptions = { key: p.rsa.key, cert: p.rsa.chain };

// An HTTPS server answering every request with its method and path; resolves with
// [server, port, log of { reused, alpn }].
async function helloServer(options = serverOptions) {
  const log = [];
  const server = https.createServer(options, (req, res) => {
    log.push({ reused: req.socket.isSessionReused(), alpn: req.socket.alpnProtocol });
    res.end(`${req.method} ${req.url}`);
  });
  const [, port] = await listen(server);
  return [server, port, log];
}

function get(options) {
  return new Promise((resolve, reject) => {
    https.get(options, (res) => {
      let body = '';
      res.on('data', (d) => {
        body += d;
      });
      res.on('end', () => resolve({ status: res.statusCode, body }));
    }).on('error', reject);
  });
}

function curl(args) {
  return new Promise((resolve) => {
    execFile('curl', ['-sS', '--max-time', '10', ...args], (err, stdout, stderr) => {
      resolve({ code: err ? err.code : 0, stdout, stderr });
    });
  });
}

run([
  ['curl --cacert reaches the server over HTTP/1.1, chosen by ALPN', async () => {
    const [server, port, log] = await helloServer();
    const url = `https://localhost:${port}/hello?x=1`;
    const result = await curl(['--cacert', caFile, '--resolve', `localhost:${port}:127.0.0.1`, url]);
    assert.strictEqual(result.code, 0, result.stderr);
    assert.strictEqual(result.stdout, 'GET /hello?x=1');
    assert.deepStrictEqual(log[0], { reused: false, alpn: 'http/1.1' });
    // Without the CA, curl refuses the server.
    const refused = await curl(['--resolve', `localhost:${port}:127.0.0.1`, url]);
    assert.notStrictEqual(refused.code, 0);
    // A client that offers h2 first still gets HTTP/1.1.
    const socket = tls.connect({ port, host: '127.0.0.1', servername: 'localhost', ca: p.ca.cert,
                                 ALPNProtocols: ['h2', 'http/1.1'] });
    await once(socket, 'secureConnect');
    assert.strictEqual(socket.alpnProtocol, 'http/1.1');
    socket.destroy();
    await close(server);
  }],

  ['the agent offers a destination its last session, and keys destinations by TLS options',
   async () => {
     const [server, port, log] = await helloServer();
     const agent = new https.Agent();
     const options = { host: '127.0.0.1', servername: 'localhost', port, ca: p.ca.cert, agent };
     assert.deepStrictEqual(await get(Object.assign({ path: '/a' }, options)),
                            { status: 200, body: 'GET /a' });
     await get(Object.assign({ path: '/b' }, options));
     assert.deepStrictEqual(log.map((l) => l.reused), [false, true]);
     const key = agent.getName(Object.assign({}, options, { port }));
     assert.deepStrictEqual(agent._sessionCache.list, [key]);
     assert(Buffer.isBuffer(agent._sessionCache.map[key]));
     // Other TLS options make another destination, with no session to offer yet.
     await get(Object.assign({}, options, { path: '/c', ciphers: 'ECDHE-RSA-AES128-GCM-SHA256' }));
     assert.strictEqual(log[2].reused, false);
     assert.strictEqual(agent._sessionCache.list.length, 2);

     assert.strictEqual(agent.getName({ host: 'h', port: 1, ca: 'C', rejectUnauthorized: false,
                                        servername: 's', secureOptions: 0 }),
                        'h:1::C::::::false:s::::::0:');
     assert.strictEqual(agent.getName({ host: 'h', port: 1, servername: 'h' }), 'h:1::::::::::::::::');
     await close(server);
   }],

  ['the session cache is bounded, and a connection that fails evicts its session', async () => {
    const [a, portA] = await helloServer();
    const [b, portB] = await helloServer();
    const agent = new https.Agent({ maxCachedSessions: 1 });
    const common = { host: '127.0.0.1', servername: 'localhost', ca: p.ca.cert, agent };
    await get(Object.assign({ port: portA }, common));
    await get(Object.assign({ port: portB }, common));
    assert.strictEqual(agent._sessionCache.list.length, 1);
    assert(agent._sessionCache.list[0].includes(`:${portB}:`));

    const none = new https.Agent({ maxCachedSessions: 0 });
    await get(Object.assign({}, common, { port: portA, agent: none }));
    assert.deepStrictEqual(none._sessionCache.list, []);

    const key = agent._sessionCache.list[0];
    const socket = agent.createConnection({ port: portB, host: '127.0.0.1', servername: 'localhost',
                                            ca: p.ca.cert, _agentKey: key });
    await once(socket, 'secureConnect');
    socket.on('error', () => {});
    socket.destroy(new Error('gone wrong'));
    await once(socket, 'close');
    assert.deepStrictEqual(agent._sessionCache.list, []);
    await close(a);
    await close(b);
  }],

  ['TLS failures reach clientError, or end the connection without a listener', async () => {
    const [server, port] = await helloServer(Object.assign({ ciphers: 'ECDHE-RSA-AES256-GCM-SHA384' },
                                                           serverOptions));
    const attempt = () => new Promise((resolve) => {
      const socket = tls.connect({ port, host: '127.0.0.1', ciphers: 'ECDHE-RSA-AES128-GCM-SHA256',
                                   rejectUnauthorized: false });
      socket.on('error', resolve);
    });
    await attempt();
    const reports = [];
    server.on('clientError', (err, conn) => {
      reports.push([err.message, conn instanceof tls.TLSSocket]);
      conn.destroy();
    });
    await attempt();
    await until(() => reports.length === 1);
    assert(/no shared cipher/.test(reports[0][0]), reports[0][0]);
    assert.strictEqual(reports[0][1], true);
    await close(server);
  }],

  ['request URLs: a path is no destination; URL objects and option objects are', async () => {
    assert.throws(() => https.request('/only/a/path'), { code: 'ERR_INVALID_DOMAIN_NAME' });
    const [server, port] = await helloServer();
    const url = new URL(`https://127.0.0.1:${port}/from-url`);
    const fromUrl = await new Promise((resolve, reject) => {
      https.get(url, { servername: 'localhost', ca: p.ca.cert }, (res) => {
        let body = '';
        res.on('data', (d) => {
          body += d;
        });
        res.on('end', () => resolve(body));
      }).on('error', reject);
    });
    assert.strictEqual(fromUrl, 'GET /from-url');
    assert.strictEqual(https.globalAgent.defaultPort, 443);
    assert.strictEqual(https.globalAgent.protocol, 'https:');
    await close(server);
  }],

  ['the http, https and tls debug logs show no key material', async () => {
    const [server, port] = await helloServer();
    // A client certificate and its key, given to the agent, make its connection key hold both.
    // The first request's socket goes back to the agent ('free'); once the agent dropped it, the
    // second request offers the first one's session again, which the log reports by that key.
    fs.writeFileSync('client.js', `
      const https = require('https');
      const agent = new https.Agent({ keepAlive: true, passphrase: 'top-secret-passphrase',
        key: ${JSON.stringify(p.rsa.key)}, cert: ${JSON.stringify(p.rsa.chain)} });
      const options = { host: '127.0.0.1', port: ${port}, servername: 'localhost', agent,
                        ca: ${JSON.stringify(p.ca.cert)} };
      https.get(options, (res) => {
        res.socket.once('close', () => {
          https.get(options, (again) => again.resume().on('end', () => agent.destroy()));
        });
        res.resume().on('end', () => setImmediate(() => agent.destroy()));
      });
    `);
    const child = spawn(process.execPath, ['client.js'], {
      env: Object.assign({}, process.env, { ZELK_DEBUG: 'https,tls,http' }),
    });
    let stderr = '';
    child.stderr.on('data', (d) => {
      stderr += d;
    });
    await once(child, 'exit');
    for (const line of ['HTTP', 'HTTPS', 'TLS']) {
      assert(new RegExp(`^${line} \\d+: `, 'm').test(stderr), `no ${line} line in ${stderr}`);
    }
    assert(/reuse session for "127\.0\.0\.1:\d+::\[redacted\]"/.test(stderr), stderr);
    assert(/agent\.on\(free\) 127\.0\.0\.1:\d+::\[redacted\]/.test(stderr), stderr);
    assert(/passphrase: '\[redacted\]'/.test(stderr), stderr);
    const keyBody = p.rsa.key.split('\n')[1];
    for (const secret of ['top-secret-passphrase', 'PRIVATE KEY', 'CERTIFICATE', keyBody]) {
      assert(!stderr.includes(secret), `${secret} in ${stderr}`);
    }
    await close(server);
  }],
]);
