'use strict';
// TLS servers and clients of this runtime together: SNI through added contexts and through an
// SNI callback (late, twice, wrong), OCSP stapling, ALPN choices, renegotiation the server
// starts to ask for a client certificate, handshake time-outs and clients that leave early,
// and the argument checks of servers and sockets.
const {
  assert, pki, listen, close, once, until, tryConnect, run,
} = require('./tls-fixture');
const net = require('net');
const tls = require('tls');

const p = pki();

// A server whose secure connections and client errors are recorded.
async function recordingServer(options, setup) {
  const record = { sockets: [], clientErrors: [] };
  const server = tls.createServer(options, (socket) => {
    record.sockets.push({
      servername: socket.servername,
      alpn: socket.alpnProtocol,
      keyInfo: socket.getEphemeralKeyInfo(),
      socket,
    });
    socket.on('error', () => {});
    socket.on('data', (d) => socket.write(`echo:${d}`));
  });
  server.on('tlsClientError', (err) => record.clientErrors.push(err));
  if (setup) setup(server);
  const [, port] = await listen(server);
  return [server, port, record];
}

const trust = { ca: p.ca.cert };

run([
  ['SNI: added contexts by pattern, an SNI callback that answers late, twice or wrongly',
   async () => {
     const [server, port, record] = await recordingServer({ key: p.rsa.key, cert: p.rsa.chain });
     server.addContext('other.test', { key: p.other.key, cert: p.other.chain });
     assert.throws(() => server.addContext('', {}), { code: 'ERR_TLS_REQUIRED_SERVER_NAME' });
     let result = await tryConnect(Object.assign({ port, servername: 'other.test' }, trust));
     assert.strictEqual(result.authorized, true);
     assert.strictEqual(record.sockets[0].servername, 'other.test');
     // The default certificate for names no context matches.
     result = await tryConnect(Object.assign({ port, servername: 'localhost' }, trust));
     assert.strictEqual(result.authorized, true);
     await close(server);

     const other = tls.createSecureContext({ key: p.other.key, cert: p.other.chain });
     for (const [callback, expect] of [
       [(name, cb) => setTimeout(cb, 20, null, other), { authorized: true }],
       [(name, cb) => cb(null), { error: 'ERR_TLS_CERT_ALTNAME_INVALID' }],
       [(name, cb) => { cb(null, other); cb(null, other); }, { clientError: 'Callback called multiple times' }],
       [(name, cb) => cb(new Error('no context')), { clientError: 'no context' }],
       [(name, cb) => cb(null, {}), { clientError: 'Invalid SNI context' }],
     ]) {
       const [s, sPort, rec] = await recordingServer({
         key: p.rsa.key, cert: p.rsa.chain, SNICallback: callback,
       });
       const r = await tryConnect(Object.assign({ port: sPort, servername: 'other.test' }, trust));
       if (expect.authorized) assert.strictEqual(r.authorized, true);
       if (expect.error) assert.strictEqual(r.error.code, expect.error);
       if (expect.clientError) {
         assert.strictEqual(r.echo, undefined);
         await until(() => rec.clientErrors.length === 1);
         assert.strictEqual(rec.clientErrors[0].message, expect.clientError);
       }
       await close(s);
     }
   }],

  ['OCSP stapling between two peers of this runtime', async () => {
    const [server, port] = await recordingServer({ key: p.rsa.key, cert: p.rsa.chain }, (s) => {
      s.on('OCSPRequest', (cert, issuer, cb) => cb(null, Buffer.from('stapled bytes')));
    });
    const responses = [];
    const socket = tls.connect({ port, host: '127.0.0.1', servername: 'localhost', ca: p.ca.cert,
                                 requestOCSP: true });
    socket.on('OCSPResponse', (r) => responses.push(r));
    await once(socket, 'secureConnect');
    assert.deepStrictEqual(responses, [Buffer.from('stapled bytes')]);
    socket.destroy();
    await close(server);

    // A server with nothing to staple: the client hears that nothing came.
    const [plain, plainPort] = await recordingServer({ key: p.rsa.key, cert: p.rsa.chain });
    const nothing = [];
    const asking = tls.connect({ port: plainPort, host: '127.0.0.1', servername: 'localhost',
                                 ca: p.ca.cert, requestOCSP: true });
    asking.on('OCSPResponse', (r) => nothing.push(r));
    await once(asking, 'secureConnect');
    assert.deepStrictEqual(nothing, [null]);
    asking.destroy();
    await close(plain);
  }],

  ['ALPN: the first of the server\'s protocols the client offers, or none', async () => {
    const [server, port, record] = await recordingServer({
      key: p.ec.key, cert: p.ec.chain, ALPNProtocols: ['h2', 'http/1.1'],
    });
    const cases = [
      [['http/1.1'], 'http/1.1'],
      [['http/1.1', 'h2'], 'h2'],
      [Buffer.from('\x08http/1.1'), 'http/1.1'],
      [['spdy/3'], false],
    ];
    for (const [offer, expected] of cases) {
      const socket = tls.connect(Object.assign({ port, host: '127.0.0.1', servername: 'localhost',
                                                 ALPNProtocols: offer }, trust));
      await once(socket, 'secureConnect');
      assert.strictEqual(socket.alpnProtocol, expected);
      socket.destroy();
    }
    assert.deepStrictEqual(record.sockets.map((s) => s.alpn), cases.map((c) => c[1]));
    // OpenSSL refuses a list with an empty name.
    assert.throws(() => tls.connect({ port, ALPNProtocols: ['', 'h2'] }),
                  { name: 'TypeError', message: 'Invalid ALPN protocol list' });
    await close(server);
  }],

  ['a server renegotiates to ask for the client\'s certificate', async () => {
    const [server, port, record] = await recordingServer({ key: p.ec.key, cert: p.ec.chain, ca: p.ca.cert });
    const socket = tls.connect({ port, host: '127.0.0.1', servername: 'localhost', ca: p.ca.cert,
                                 key: p.client.key, cert: p.client.cert + p.inter.cert });
    await once(socket, 'secureConnect');
    await until(() => record.sockets.length === 1);
    const serverSide = record.sockets[0].socket;
    assert.deepStrictEqual(serverSide.getPeerCertificate(), {});
    await new Promise((resolve, reject) => {
      serverSide.renegotiate({ requestCert: true, rejectUnauthorized: false },
                             (err) => (err ? reject(err) : resolve()));
    });
    assert.strictEqual(serverSide.getPeerCertificate().subject.CN, 'Zelk Test Client');
    // Data still flows both ways.
    socket.write('after');
    assert.strictEqual(String((await once(socket, 'data'))[0]), 'echo:after');
    socket.destroy();
    await close(server);
  }],

  ['handshake time-outs, clients that leave early, and the server\'s option checks', async () => {
    const [server, port, record] = await recordingServer({
      key: p.ec.key, cert: p.ec.chain, handshakeTimeout: 50,
    });
    const silent = net.connect(port, '127.0.0.1');
    await once(silent, 'close');
    assert.strictEqual(record.clientErrors[0].code, 'ERR_TLS_HANDSHAKE_TIMEOUT');
    const leaving = net.connect(port, '127.0.0.1', () => leaving.end());
    await until(() => record.clientErrors.length === 2);
    assert.strictEqual(record.clientErrors[1].code, 'ECONNRESET');
    assert.strictEqual(record.clientErrors[1].message, 'socket hang up');
    // A client whose server left before the handshake.
    const raw = net.createServer((s) => s.resume().end());
    const [, rawPort] = await listen(raw);
    const early = await tryConnect({ port: rawPort });
    assert.strictEqual(early.error.code, 'ECONNRESET');
    assert(/before secure TLS connection was established/.test(early.error.message));
    assert.strictEqual(early.error.port, rawPort);
    await close(raw);
    await close(server);

    assert.throws(() => tls.createServer('options'), { code: 'ERR_INVALID_ARG_TYPE' });
    assert.throws(() => tls.createServer({ key: p.ec.key, cert: p.ec.cert, handshakeTimeout: 'x' }),
                  { code: 'ERR_INVALID_ARG_TYPE', message: /options\.handshakeTimeout/ });
  }],

  ['socket methods: server names, fragments, key facts on each side', async () => {
    const [server, port, record] = await recordingServer({ key: p.ec.key, cert: p.ec.chain });
    const socket = tls.connect(Object.assign({ port, host: '127.0.0.1', servername: 'localhost' }, trust));
    await once(socket, 'secureConnect');
    await until(() => record.sockets.length === 1);
    const serverSide = record.sockets[0].socket;
    assert.strictEqual(record.sockets[0].keyInfo, null);
    assert.throws(() => serverSide.setServername('x'), { code: 'ERR_TLS_SNI_FROM_SERVER' });
    assert.throws(() => socket.setServername(5), { code: 'ERR_INVALID_ARG_TYPE' });
    // The name travels in the ClientHello: once that is sent, a new one changes nothing.
    socket.setServername('late.test');
    assert.throws(() => socket.setMaxSendFragment('512'), { code: 'ERR_INVALID_ARG_TYPE' });
    assert.strictEqual(socket.setMaxSendFragment(512), true);
    assert.strictEqual(socket.setMaxSendFragment(100), false);
    // Small fragments still carry everything.
    const big = 'z'.repeat(5000);
    socket.write(big);
    let got = '';
    // The server answers each piece it reads.
    while (got.replace(/echo:/g, '').length < big.length) got += String((await once(socket, 'data'))[0]);
    assert.strictEqual(got.replace(/echo:/g, ''), big);
    socket.destroy();
    await once(socket, 'close');
    assert.strictEqual(socket.getPeerCertificate(), null);
    assert.strictEqual(socket.getFinished(), undefined);
    assert.strictEqual(socket.getCipher(), null);
    await close(server);
  }],
]);
