'use strict';
// A TLS server of this runtime against openssl s_client: ALPN, SNI with added contexts,
// stapled OCSP responses, sessions resumed by id through script and by ticket, saved sessions,
// client certificates, client renegotiation and its limit, fixed protocol versions and TLS 1.2
// as the highest version.
const {
  assert, openssl, pki, listen, close, once, until, sClient, writeFile, run,
} = require('./tls-fixture');
const fs = require('fs');
const tls = require('tls');

const p = pki();
const caFile = writeFile('ca.pem', p.ca.cert);

// Runs s_client against the port until it printed `until` (after the handshake by default),
// then closes its input; resolves with what it printed.
async function sClientRun(port, args, until = /Verify return code/) {
  const client = sClient(port, args);
  await client.until(until);
  client.child.stdin.end();
  await client.exited;
  return client.output();
}

// A server whose connections are collected; resolves with [server, port, sockets].
async function collectingServer(options) {
  const sockets = [];
  const server = tls.createServer(options, (socket) => {
    sockets.push(socket);
    // Read while the connection is there.
    socket.reused = socket.isSessionReused();
    socket.peer = socket.getPeerCertificate(true);
    socket.protocol = socket.getProtocol();
    socket.on('error', (err) => {
      socket.lastError = err;
      socket.destroy();
    });
  });
  server.on('tlsClientError', (err, socket) => {
    sockets.push(socket);
    socket.clientError = err;
  });
  const [, port] = await listen(server);
  return [server, port, sockets];
}

run([
  ['ALPN and SNI: the server\'s choice, its added contexts and their wildcards', async () => {
    const [server, port, sockets] = await collectingServer({
      key: p.rsa.key, cert: p.rsa.chain, ALPNProtocols: ['h2', 'http/1.1'],
    });
    server.addContext('other.test', { key: p.other.key, cert: p.other.chain });
    server.addContext('*.wild.test', { key: p.ec.key, cert: p.ec.chain });

    let out = await sClientRun(port, ['-CAfile', caFile, '-servername', 'other.test',
                                      '-alpn', 'spdy/3,http/1.1']);
    assert(/ALPN protocol: http\/1\.1/.test(out), out);
    assert(/subject=O = Zelk Tests, CN = other\.test/.test(out), out);
    assert(/Verify return code: 0 \(ok\)/.test(out), out);
    assert.strictEqual(sockets[0].servername, 'other.test');
    assert.strictEqual(sockets[0].alpnProtocol, 'http/1.1');

    // Nothing in common: no protocol, and the handshake goes on.
    out = await sClientRun(port, ['-CAfile', caFile, '-servername', 'a.wild.test',
                                  '-alpn', 'gopher']);
    assert(/No ALPN negotiated/.test(out), out);
    assert(/subject=O = Zelk Tests, CN = localhost/.test(out), out);
    assert.strictEqual(sockets[1].alpnProtocol, false);

    // "*" covers one label only: this name gets the default certificate.
    out = await sClientRun(port, ['-CAfile', caFile, '-servername', 'a.b.wild.test']);
    assert(/OU = RSA/.test(out), out);
    await close(server);
  }],

  ['OCSP stapling: the server\'s OCSPRequest listener answers a client that asks', async () => {
    for (const name of ['inter.crt', 'inter.key', 'rsa.crt']) {
      fs.writeFileSync(name, p[name.split('.')[0]][name.endsWith('key') ? 'key' : 'cert']);
    }
    fs.writeFileSync('ocsp-index.txt', 'V\t301231235959Z\t\t64\tunknown\t/CN=localhost\n');
    openssl(['ocsp', '-issuer', 'inter.crt', '-cert', 'rsa.crt', '-reqout', 'ocsp-req.der', '-no_nonce']);
    openssl(['ocsp', '-index', 'ocsp-index.txt', '-rsigner', 'inter.crt', '-rkey', 'inter.key',
             '-CA', 'inter.crt', '-reqin', 'ocsp-req.der', '-respout', 'ocsp-resp.der']);
    const response = fs.readFileSync('ocsp-resp.der');

    const [server, port] = await collectingServer({ key: p.rsa.key, cert: p.rsa.chain });
    const requests = [];
    server.on('OCSPRequest', (cert, issuer, callback) => {
      requests.push([cert, issuer]);
      setImmediate(callback, null, response);
    });
    const out = await sClientRun(port, ['-CAfile', caFile, '-status']);
    assert(/OCSP Response Status: successful/.test(out), out);
    assert.strictEqual(requests.length, 1);
    assert.deepStrictEqual(requests[0][0], openssl(['x509', '-outform', 'DER'], p.rsa.cert));
    assert.deepStrictEqual(requests[0][1], openssl(['x509', '-outform', 'DER'], p.inter.cert));

    // A client that does not ask gets no response and causes no event.
    const plain = await sClientRun(port, ['-CAfile', caFile]);
    assert(!/OCSP Response Status/.test(plain), plain);
    assert.strictEqual(requests.length, 1);
    await close(server);
  }],

  ['sessions: resumed by id through script, by ticket, and from a saved session', async () => {
    const [server, port, sockets] = await collectingServer({ key: p.ec.key, cert: p.ec.chain });
    const store = new Map();
    let lookups = 0;
    server.on('newSession', (id, session, done) => {
      store.set(id.toString('hex'), session);
      setImmediate(done);
    });
    server.on('resumeSession', (id, callback) => {
      lookups++;
      setImmediate(callback, null, store.get(id.toString('hex')) || null);
    });
    // -reconnect connects six times with the first session.
    let out = await sClientRun(port, ['-CAfile', caFile, '-no_ticket', '-reconnect'],
                               /(Reused,[^]*){5}Verify return code/);
    assert.strictEqual((out.match(/^Reused,/gm) || []).length, 5, out);
    assert.strictEqual(store.size, 1);
    assert(lookups >= 5);
    assert.strictEqual(sockets[0].reused, false);
    assert.strictEqual(sockets[5].reused, true);

    // With tickets the session travels with the client; script is not asked.
    out = await sClientRun(port, ['-CAfile', caFile, '-sess_out', 'saved.pem']);
    assert(/^New,/m.test(out), out);
    const before = lookups;
    out = await sClientRun(port, ['-CAfile', caFile, '-sess_in', 'saved.pem']);
    assert(/^Reused,/m.test(out), out);
    assert.strictEqual(lookups, before);
    await close(server);
  }],

  ['client certificates: verified, missing, refused', async () => {
    writeFile('client.crt', p.client.cert);
    writeFile('client.key', p.client.key);
    writeFile('inter.crt', p.inter.cert);
    const [server, port, sockets] = await collectingServer({
      key: p.ec.key, cert: p.ec.chain, ca: p.ca.cert, requestCert: true, rejectUnauthorized: false,
    });
    await sClientRun(port, ['-CAfile', caFile, '-cert', 'client.crt', '-key', 'client.key',
                            '-cert_chain', 'inter.crt']);
    assert.strictEqual(sockets[0].authorized, true);
    assert.strictEqual(sockets[0].peer.subject.CN, 'Zelk Test Client');
    assert.strictEqual(sockets[0].peer.issuerCertificate.subject.CN, 'Zelk Test Intermediate');
    await sClientRun(port, ['-CAfile', caFile]);
    assert.strictEqual(sockets[1].authorized, false);
    assert.strictEqual(sockets[1].authorizationError, 'UNABLE_TO_GET_ISSUER_CERT');
    await close(server);

    // A server that rejects unauthorised clients lets OpenSSL refuse one without a
    // certificate, and ends one whose certificate does not verify.
    const [strict, strictPort, strictSockets] = await collectingServer({
      key: p.ec.key, cert: p.ec.chain, ca: p.ca.cert, requestCert: true,
    });
    writeFile('self.crt', p.self.cert);
    writeFile('self.key', p.self.key);
    const refused = sClient(strictPort, ['-CAfile', caFile]);
    await refused.exited;
    await until(() => strictSockets.length === 1);
    assert(/peer did not return a certificate/.test(strictSockets[0].clientError.message));
    // The handshake completes; the server ends the connection before the application sees it.
    const untrusted = sClient(strictPort, ['-CAfile', caFile, '-cert', 'self.crt', '-key', 'self.key']);
    await untrusted.exited;
    await until(() => strictSockets.length === 2);
    assert.strictEqual(strictSockets[1].clientError.code, 'ECONNRESET');
    assert.strictEqual(strictSockets[1].authorizationError, 'DEPTH_ZERO_SELF_SIGNED_CERT');
    await close(strict);
  }],

  ['client renegotiation: allowed three times a window, refused when disabled', async () => {
    const [server, port, sockets] = await collectingServer({ key: p.ec.key, cert: p.ec.chain });
    server.on('secureConnection', (socket) => {
      socket.secureCount = 1;
      socket.on('secure', () => socket.secureCount++);
    });
    const client = sClient(port, ['-CAfile', caFile, '-tls1_2']);
    await client.until(/Verify return code/);
    await until(() => sockets.length === 1);
    for (let n = 2; n <= 4; n++) {
      client.write('R\n');
      await until(() => sockets[0].secureCount === n);
    }
    // A fourth renegotiation within the window is an attack.
    client.write('R\n');
    await once(sockets[0], 'close');
    assert.strictEqual(sockets[0].lastError.code, 'ERR_TLS_SESSION_ATTACK');
    await client.stop();

    // A window that has passed starts the count again.
    tls.CLIENT_RENEG_WINDOW = 0;
    const second = sClient(port, ['-CAfile', caFile, '-tls1_2']);
    await second.until(/Verify return code/);
    for (let n = 2; n <= 6; n++) {
      second.write('R\n');
      await until(() => sockets[1].secureCount === n);
    }
    assert.strictEqual(sockets[1].lastError, undefined);
    await second.stop();
    tls.CLIENT_RENEG_WINDOW = 600;

    server.on('secureConnection', (socket) => {
      if (sockets.length === 3) socket.disableRenegotiation();
    });
    const third = sClient(port, ['-CAfile', caFile, '-tls1_2']);
    await third.until(/Verify return code/);
    await until(() => sockets.length === 3);
    third.write('R\n');
    await once(sockets[2], 'close');
    assert.strictEqual(sockets[2].lastError.code, 'ERR_TLS_RENEGOTIATION_DISABLED');
    await third.stop();
    await close(server);
  }],

  ['protocol versions: TLS 1.2 at most, a fixed older one with a lowered security level',
   async () => {
     const [server, port, sockets] = await collectingServer({ key: p.ec.key, cert: p.ec.chain });
     let out = await sClientRun(port, ['-CAfile', caFile]);
     assert(/Protocol *: TLSv1\.2/.test(out), out);
     assert.strictEqual(sockets[0].protocol, 'TLSv1.2');
     await close(server);

     const [old, oldPort, oldSockets] = await collectingServer({
       key: p.ec.key, cert: p.ec.chain, secureProtocol: 'TLSv1_1_server_method',
       ciphers: 'DEFAULT:@SECLEVEL=0',
     });
     out = await sClientRun(oldPort, ['-CAfile', caFile, '-tls1_1', '-cipher', 'DEFAULT:@SECLEVEL=0']);
     assert(/Protocol *: TLSv1\.1/.test(out), out);
     assert.strictEqual(oldSockets[0].protocol, 'TLSv1.1');
     const newer = sClient(oldPort, ['-CAfile', caFile, '-tls1_2']);
     await newer.exited;
     await until(() => oldSockets.length === 2);
     assert(/version/.test(oldSockets[1].clientError.message), oldSockets[1].clientError.message);
     await close(old);
   }],
]);
