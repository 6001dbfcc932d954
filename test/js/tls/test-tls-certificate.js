'use strict';
// Certificate objects as a client sees the server's: every property beside what the openssl
// command prints for the same certificate, RSA and EC keys, chains linked in issuer order
// (completed from the local store, sent out of order, self-signed), and certificates with
// odd names: separators and quotes inside alternative names (which must not read as further
// names), control and non-ASCII characters, no subject.
const { assert, openssl, pki, echoServer, close, once, run } = require('./tls-fixture');
const fs = require('fs');
const tls = require('tls');

const p = pki();

// The server's certificate chain as the client gets it (detailed, or the leaf alone).
async function peerCertificate(serverOptions, detailed = true, clientOptions = {}) {
  const [server, port] = await echoServer(serverOptions);
  const socket = tls.connect(Object.assign({
    port, host: '127.0.0.1', rejectUnauthorized: false, ca: p.ca.cert,
  }, clientOptions));
  await once(socket, 'secureConnect');
  const cert = socket.getPeerCertificate(detailed);
  socket.destroy();
  await close(server);
  return cert;
}

function x509(pem, ...args) {
  return openssl(['x509', '-noout', ...args], pem).toString().trim();
}

// After "name=" in openssl's line.
function field(line) {
  return line.slice(line.indexOf('=') + 1);
}

// A self-signed EC certificate with this subject (UTF-8) and these extension lines.
function makeCert(name, subject, extensions) {
  fs.writeFileSync(`${name}.cnf`, `[req]\ndistinguished_name = dn\n[dn]\n[e]\n${extensions}\n`);
  fs.writeFileSync('odd.key', p.ec.key);
  openssl(['req', '-config', `${name}.cnf`, '-x509', '-new', '-utf8', '-key', 'odd.key',
           '-subj', subject, '-days', '2', '-out', `${name}.crt`, '-extensions', 'e']);
  return { key: p.ec.key, cert: fs.readFileSync(`${name}.crt`, 'latin1') };
}

// A subjectAltName extension value of DNS names (tag 2) and URIs (tag 6), DER as hex.
function altNamesDER(names) {
  const items = names.map(([tag, text]) => {
    const bytes = Buffer.from(text, 'latin1');
    return Buffer.concat([Buffer.from([0x80 | tag, bytes.length]), bytes]);
  });
  const body = Buffer.concat(items);
  return Buffer.concat([Buffer.from([0x30, body.length]), body]).toString('hex');
}

run([
  ['an RSA certificate: every property beside openssl\'s view of it, and its chain', async () => {
    const cert = await peerCertificate({ key: p.rsa.key, cert: p.rsa.chain });
    assert.deepStrictEqual(Object.assign({}, cert.subject), {
      C: 'AU', ST: 'Some-State', O: 'Zelk Tests', OU: ['Servers', 'RSA'], CN: 'localhost',
    });
    assert.strictEqual(Object.getPrototypeOf(cert.subject), null);
    assert.deepStrictEqual(Object.assign({}, cert.issuer), { O: 'Zelk Tests', CN: 'Zelk Test Intermediate' });
    assert.strictEqual(cert.subjectaltname,
                       'DNS:localhost, IP Address:127.0.0.1, URI:https://service.test/path');
    assert.deepStrictEqual(Object.assign({}, cert.infoAccess), {
      'OCSP - URI': ['http://127.0.0.1/ocsp'],
      'CA Issuers - URI': ['http://127.0.0.1/inter.crt'],
    });
    assert.strictEqual(cert.modulus, field(x509(p.rsa.cert, '-modulus')));
    assert.strictEqual(cert.exponent, '0x10001');
    assert.deepStrictEqual(cert.pubkey, openssl(['pkey', '-pubout', '-outform', 'DER'], p.rsa.key));
    assert.strictEqual(cert.valid_from, field(x509(p.rsa.cert, '-startdate')));
    assert.strictEqual(cert.valid_to, field(x509(p.rsa.cert, '-enddate')));
    assert.strictEqual(cert.fingerprint, field(x509(p.rsa.cert, '-fingerprint', '-sha1')));
    assert.strictEqual(cert.fingerprint256, field(x509(p.rsa.cert, '-fingerprint', '-sha256')));
    assert(/^([0-9A-F]{2}:){19}[0-9A-F]{2}$/.test(cert.fingerprint));
    assert.deepStrictEqual(cert.ext_key_usage, ['1.3.6.1.5.5.7.3.1', '1.3.6.1.5.5.7.3.2']);
    assert.strictEqual(cert.serialNumber, field(x509(p.rsa.cert, '-serial')));
    assert.deepStrictEqual(cert.raw, openssl(['x509', '-outform', 'DER'], p.rsa.cert));

    // The server sent leaf and intermediate; the root comes from the local store and is
    // its own issuer.
    const inter = cert.issuerCertificate;
    assert.strictEqual(inter.subject.CN, 'Zelk Test Intermediate');
    const root = inter.issuerCertificate;
    assert.strictEqual(root.subject.CN, 'Zelk Test Root');
    assert.strictEqual(root.issuerCertificate, root);
  }],

  ['an EC certificate has no RSA key facts; the plain form has no chain', async () => {
    const cert = await peerCertificate({ key: p.ec.key, cert: p.ec.chain }, false);
    for (const name of ['modulus', 'exponent', 'pubkey', 'issuerCertificate']) {
      assert(!(name in cert), name);
    }
    assert.strictEqual(cert.subject.CN, 'localhost');
    // Before a handshake there is no certificate at all.
    const [server, port] = await echoServer({ key: p.ec.key, cert: p.ec.chain });
    const socket = tls.connect({ port, host: '127.0.0.1', rejectUnauthorized: false });
    assert.deepStrictEqual(socket.getPeerCertificate(), {});
    await once(socket, 'secureConnect');
    socket.destroy();
    await close(server);
  }],

  ['chains: a self-signed leaf points at itself; an order the peer mixed is put right', async () => {
    const self = await peerCertificate({ key: p.self.key, cert: p.self.cert });
    assert.strictEqual(self.issuerCertificate, self);

    // root -> inter -> inter2 -> leaf2, sent as leaf2, inter, inter2, without the client
    // trusting anything.
    fs.writeFileSync('chain.ext', '[ca]\nbasicConstraints=critical,CA:TRUE\n' +
                     'keyUsage=critical,keyCertSign\n[leaf]\nbasicConstraints=CA:FALSE\n');
    fs.writeFileSync('inter.key', p.inter.key);
    fs.writeFileSync('inter.crt', p.inter.cert);
    fs.writeFileSync('leaf2.key', p.ec.key);
    openssl(['req', '-new', '-key', 'leaf2.key', '-subj', '/CN=Second Intermediate', '-out', 'i2.csr']);
    openssl(['x509', '-req', '-in', 'i2.csr', '-CA', 'inter.crt', '-CAkey', 'inter.key',
             '-set_serial', '7', '-days', '2', '-out', 'i2.crt', '-extfile', 'chain.ext',
             '-extensions', 'ca']);
    openssl(['req', '-new', '-key', 'leaf2.key', '-subj', '/CN=localhost', '-out', 'l2.csr']);
    openssl(['x509', '-req', '-in', 'l2.csr', '-CA', 'i2.crt', '-CAkey', 'leaf2.key',
             '-set_serial', '8', '-days', '2', '-out', 'l2.crt', '-extfile', 'chain.ext',
             '-extensions', 'leaf']);
    const mixed = fs.readFileSync('l2.crt', 'latin1') + p.inter.cert + fs.readFileSync('i2.crt', 'latin1');
    const cert = await peerCertificate({ key: p.ec.key, cert: mixed }, true, { ca: p.self.cert });
    const names = [];
    for (let c = cert; names.length < 6; c = c.issuerCertificate) {
      names.push(c.subject.CN);
      if (!c.issuerCertificate || c.issuerCertificate === c) break;
    }
    assert.deepStrictEqual(names, ['localhost', 'Second Intermediate', 'Zelk Test Intermediate']);
    assert.strictEqual(cert.issuerCertificate.issuerCertificate.issuerCertificate, undefined);
  }],

  ['alternative names holding separators or quotes are quoted and cannot name other hosts',
   async () => {
     const odd = makeCert('odd', '/CN=odd.test',
                          `2.5.29.17 = DER:${altNamesDER([
                            [2, 'good.test, DNS:evil.test'],
                            [2, 'quote"and\\backslash.test'],
                            [6, 'https://a.test/x,y'],
                            [2, 'plain.test'],
                            [2, 'tab\there.test'],
                          ])}`);
     const cert = await peerCertificate(odd, false);
     assert.strictEqual(cert.subjectaltname,
                        'DNS:"good.test, DNS:evil.test", DNS:"quote\\"and\\\\backslash.test", ' +
                        'URI:"https://a.test/x,y", DNS:plain.test, DNS:"tab\\u0009here.test"');
     assert(tls.checkServerIdentity('evil.test', cert) instanceof Error);
     assert.strictEqual(tls.checkServerIdentity('plain.test', cert), undefined);
     // The quoted URI still names its host.
     assert.strictEqual(tls.checkServerIdentity('a.test', cert), undefined);
     const err = tls.checkServerIdentity('good.test', cert);
     assert.strictEqual(err.code, 'ERR_TLS_CERT_ALTNAME_INVALID');
   }],

  ['names with control or non-ASCII characters, and no subject',
   async () => {
     const utf8 = makeCert('utf8', '/CN=caf\u00e9.test/O=a\u0001b', 'basicConstraints=CA:FALSE');
     const cert = await peerCertificate(utf8, false);
     assert.strictEqual(cert.subject.CN, 'caf\u00e9.test');
     // Control characters are escaped, never raw.
     assert.strictEqual(cert.subject.O, 'a\\01b');

     const bare = makeCert('bare', '/', `2.5.29.17 = DER:${altNamesDER([[2, 'bare.test']])}`);
     const bareCert = await peerCertificate(bare, false);
     assert.strictEqual(bareCert.subject, undefined);
     assert.strictEqual(bareCert.issuer, undefined);
     assert.strictEqual(bareCert.subjectaltname, 'DNS:bare.test');
     assert.strictEqual(tls.checkServerIdentity('bare.test', bareCert).reason, 'Cert is empty');

   }],
]);
