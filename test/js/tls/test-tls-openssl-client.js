'use strict';
// A TLS client of this runtime against openssl s_server: TLS 1.2 as the highest version,
// data both ways, the handshake's facts (cipher, finished messages, ticket, key exchange),
// ALPN and SNI, a server that insists on a client certificate, stapled OCSP responses,
// client-initiated renegotiation, and DH parameters below the client's minimum.
const {
  assert, openssl, pki, sServer, once, writeFile, run,
} = require('./tls-fixture');
const fs = require('fs');
const tls = require('tls');
// OpenSSL's option that makes SSL_renegotiate refuse (not among the crypto constants).
const SSL_OP_NO_RENEGOTIATION = 0x40000000;

const p = pki();
const files = {};
for (const name of ['ca', 'inter', 'rsa', 'ec', 'other', 'client']) {
  files[`${name}.key`] = writeFile(`${name}.key`, p[name].key);
  files[`${name}.crt`] = writeFile(`${name}.crt`, p[name].cert);
}
files['rsa.chain'] = writeFile('rsa.chain', p.rsa.chain);
files['other.chain'] = writeFile('other.chain', p.other.chain);

// s_server with the RSA leaf and chain, reversing each line it reads.
function reverser(args = []) {
  return sServer(['-key', files['rsa.key'], '-cert', files['rsa.crt'], '-cert_chain', files['inter.crt'],
                  '-rev', ...args]);
}

// Connects and resolves with the socket once secure (or with the error that ended it).
function connect(port, options) {
  return new Promise((resolve, reject) => {
    const socket = tls.connect(Object.assign({ port, host: '127.0.0.1', servername: 'localhost',
                                               ca: p.ca.cert }, options), () => resolve(socket));
    socket.once('error', reject);
  });
}

async function exchange(socket, text) {
  socket.write(`${text}\n`);
  let got = '';
  while (!got.includes('\n')) got += String((await once(socket, 'data'))[0]);
  return got.trim();
}

run([
  ['TLS 1.2 with a server that offers more; the handshake\'s facts; data both ways', async () => {
    const [server, port] = await reverser();
    const socket = await connect(port, {});
    assert.strictEqual(socket.authorized, true);
    assert.strictEqual(socket.getProtocol(), 'TLSv1.2');
    assert.deepStrictEqual(socket.getCipher(),
                           { name: 'ECDHE-RSA-AES128-GCM-SHA256', version: 'TLSv1/SSLv3' });
    // TLS 1.2 finished messages hold 12 bytes of verify data; the two sides differ.
    assert.strictEqual(socket.getFinished().length, 12);
    assert.strictEqual(socket.getPeerFinished().length, 12);
    assert.notDeepStrictEqual(socket.getFinished(), socket.getPeerFinished());
    assert(socket.getTLSTicket().length > 0);
    assert(socket.getSession().length > 0);
    assert.deepStrictEqual(socket.getEphemeralKeyInfo(), { type: 'ECDH', name: 'X25519', size: 253 });
    assert.strictEqual(await exchange(socket, 'olleh'), 'hello');
    assert.strictEqual(await exchange(socket, 'x'.repeat(4000) + 'y'), 'y' + 'x'.repeat(4000));
    socket.destroy();
    await server.stop();

    const [limited, limitedPort] = await reverser();
    const p256 = await connect(limitedPort, { ecdhCurve: 'prime256v1' });
    assert.deepStrictEqual(p256.getEphemeralKeyInfo(), { type: 'ECDH', name: 'prime256v1', size: 256 });
    p256.destroy();
    await limited.stop();

    const [only13, only13Port] = await reverser(['-tls1_3']);
    await assert.rejects(connect(only13Port, {}), /version/);
    await only13.stop();
  }],

  ['ALPN and the server name the client sends', async () => {
    const [server, port] = await reverser(['-alpn', 'h2,http/1.1']);
    const socket = await connect(port, { ALPNProtocols: ['http/1.1'] });
    assert.strictEqual(socket.alpnProtocol, 'http/1.1');
    socket.destroy();
    await server.stop();

    // s_server answers a name it knows with its second certificate.
    const [named, namedPort] = await reverser(['-servername', 'other.test', '-key2', files['other.key'],
                                               '-cert2', files['other.crt']]);
    const other = await connect(namedPort, { servername: 'other.test', rejectUnauthorized: false });
    assert.strictEqual(other.getPeerCertificate().subject.CN, 'other.test');
    assert.strictEqual(other.alpnProtocol, false);
    other.destroy();
    await named.stop();
  }],

  ['a server that insists on a client certificate', async () => {
    const [server, port] = await reverser(['-Verify', '2', '-CAfile', files['ca.crt']]);
    const socket = await connect(port, { key: p.client.key, cert: p.client.cert + p.inter.cert });
    assert.strictEqual(await exchange(socket, 'cba'), 'abc');
    socket.destroy();
    await server.stop();

    const [strict, strictPort] = await reverser(['-Verify', '2', '-CAfile', files['ca.crt']]);
    await assert.rejects(connect(strictPort, {}), /alert|certificate/);
    await strict.stop();
  }],

  ['a stapled OCSP response reaches a client that asked for one', async () => {
    fs.writeFileSync('ocsp-index.txt', 'V\t301231235959Z\t\t64\tunknown\t/CN=localhost\n');
    openssl(['ocsp', '-issuer', files['inter.crt'], '-cert', files['rsa.crt'],
             '-reqout', 'ocsp-req.der', '-no_nonce']);
    openssl(['ocsp', '-index', 'ocsp-index.txt', '-rsigner', files['inter.crt'],
             '-rkey', files['inter.key'], '-CA', files['inter.crt'], '-reqin', 'ocsp-req.der',
             '-respout', 'ocsp-resp.der']);
    const [server, port] = await reverser(['-status_file', 'ocsp-resp.der']);
    const responses = [];
    const socket = tls.connect({ port, host: '127.0.0.1', servername: 'localhost', ca: p.ca.cert,
                                 requestOCSP: true });
    socket.on('OCSPResponse', (response) => responses.push(response));
    await once(socket, 'secureConnect');
    assert.deepStrictEqual(responses, [fs.readFileSync('ocsp-resp.der')]);
    socket.destroy();
    await server.stop();

    // Not asked, none comes.
    const [plain, plainPort] = await reverser(['-status_file', 'ocsp-resp.der']);
    const quiet = await connect(plainPort, {});
    quiet.on('OCSPResponse', () => assert.fail('no OCSP response was asked for'));
    await exchange(quiet, 'a');
    quiet.destroy();
    await plain.stop();
  }],

  ['client renegotiation against a server that allows it, and a context that forbids it',
   async () => {
     const [server, port] = await reverser(['-client_renegotiation']);
     const socket = await connect(port, {});
     const before = socket.getFinished();
     await new Promise((resolve, reject) => {
       assert.strictEqual(socket.renegotiate({}, (err) => (err ? reject(err) : resolve())), true);
     });
     assert.notDeepStrictEqual(socket.getFinished(), before);
     assert.strictEqual(await exchange(socket, 'dlrow'), 'world');
     socket.destroy();
     await server.stop();

     const [other, otherPort] = await reverser(['-client_renegotiation']);
     const refusing = await connect(otherPort, { secureOptions: SSL_OP_NO_RENEGOTIATION });
     const err = await new Promise((resolve) => {
       assert.strictEqual(refusing.renegotiate({}, resolve), false);
     });
     assert.strictEqual(err.code, 'ERR_TLS_RENEGOTIATE');
     refusing.destroy();
     await other.stop();
   }],

  ['DH parameters below the client\'s minimum end the connection with that minimum named',
   async () => {
     // Made once and kept beside the test: finding a safe prime can take many seconds.
     const dh1024 = require('path').join(__dirname, 'dh1024.pem');
     const cipher = 'DHE-RSA-AES128-GCM-SHA256:@SECLEVEL=0';
     for (const [minDHSize, expected] of [[2048, 2048], [1536, 1536]]) {
       const [server, port] = await reverser(['-dhparam', dh1024, '-cipher', cipher]);
       const err = await connect(port, { ciphers: cipher, minDHSize }).then(
         () => assert.fail('connected'), (e) => e);
       assert.strictEqual(err.code, 'ERR_TLS_DH_PARAM_SIZE');
       assert.strictEqual(err.message, `DH parameter size 1024 is less than ${expected}`);
       await server.stop();
     }
     const [server, port] = await reverser(['-dhparam', dh1024, '-cipher', cipher]);
     const socket = await connect(port, { ciphers: cipher, minDHSize: 1024 });
     assert.deepStrictEqual(socket.getEphemeralKeyInfo(), { type: 'DH', size: 1024 });
     socket.destroy();
     await server.stop();
     assert.throws(() => tls.connect({ port, minDHSize: 0 }), /options\.minDHSize is not a positive number: 0/);
     assert.throws(() => tls.connect({ port, minDHSize: '1' }), /options\.minDHSize is not a number: 1/);
   }],
]);
