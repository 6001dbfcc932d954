'use strict';
// What a client learns of the server's certificate: a verification code for every way a
// chain fails (untrusted, incomplete, self-signed, expired, revoked, no CRL, no certificate
// at all), host names that do not match, and what rejectUnauthorized makes of each.
const { assert, openssl, pki, echoServer, tryConnect, close, run } = require('./tls-fixture');
const fs = require('fs');

const p = pki();

// A CRL of the CA `name` (its key and certificate in the PKI) revoking the given leaves.
let crlCount = 0;
function makeCRL(name, revoked) {
  const dir = `crl-${name}-${crlCount++}`;
  fs.mkdirSync(dir);
  fs.writeFileSync(`${dir}/index.txt`, '');
  fs.writeFileSync(`${dir}/crlnumber`, '01\n');
  fs.writeFileSync(`${dir}/ca.cnf`, `[ca]\ndefault_ca = c\n[c]\ndatabase = ${dir}/index.txt\n` +
                   `crlnumber = ${dir}/crlnumber\ndefault_md = sha256\ndefault_crl_days = 30\n`);
  fs.writeFileSync(`${dir}/ca.key`, p[name].key);
  fs.writeFileSync(`${dir}/ca.crt`, p[name].cert);
  const ca = ['-config', `${dir}/ca.cnf`, '-keyfile', `${dir}/ca.key`, '-cert', `${dir}/ca.crt`];
  for (const leaf of revoked) {
    fs.writeFileSync(`${dir}/${leaf}.crt`, p[leaf].cert);
    openssl(['ca', ...ca, '-revoke', `${dir}/${leaf}.crt`]);
  }
  return openssl(['ca', ...ca, '-gencrl']).toString();
}

const kAnonymous = 'aNULL:@SECLEVEL=0';

// [what, server options, client options, expected authorizationError (null: authorized)]
const cases = [
  ['a chain to a trusted root', { key: p.rsa.key, cert: p.rsa.chain }, { ca: p.ca.cert }, null],
  ['a self-signed leaf', { key: p.self.key, cert: p.self.cert }, { ca: p.ca.cert },
   'DEPTH_ZERO_SELF_SIGNED_CERT'],
  ['an expired leaf', { key: p.expired.key, cert: p.expired.chain }, { ca: p.ca.cert },
   'CERT_HAS_EXPIRED'],
  ['a leaf without the intermediate', { key: p.rsa.key, cert: p.rsa.cert }, { ca: p.ca.cert },
   'UNABLE_TO_VERIFY_LEAF_SIGNATURE'],
  ['a chain whose root is unknown', { key: p.rsa.key, cert: p.rsa.chain }, { ca: p.self.cert },
   'UNABLE_TO_GET_ISSUER_CERT_LOCALLY'],
  ['a chain ending in an untrusted root', { key: p.rsa.key, cert: p.rsa.chain + p.ca.cert },
   { ca: p.self.cert }, 'SELF_SIGNED_CERT_IN_CHAIN'],
  ['a revoked leaf', { key: p.rsa.key, cert: p.rsa.chain },
   { ca: p.ca.cert, crl: () => [makeCRL('ca', []), makeCRL('inter', ['rsa'])] }, 'CERT_REVOKED'],
  ['a chain one of whose CAs has no CRL', { key: p.ec.key, cert: p.ec.chain },
   { ca: p.ca.cert, crl: () => makeCRL('inter', []) }, 'UNABLE_TO_GET_CRL'],
  ['no certificate at all', { ciphers: kAnonymous }, { ciphers: kAnonymous },
   'UNABLE_TO_GET_ISSUER_CERT'],
  ['a certificate for another host', { key: p.other.key, cert: p.other.chain }, { ca: p.ca.cert },
   'ERR_TLS_CERT_ALTNAME_INVALID'],
];

run([
  ['each failure of the server\'s chain has its code; rejectUnauthorized decides', async () => {
    for (const [what, serverOptions, clientOptions, code] of cases) {
      const [server, port] = await echoServer(serverOptions);
      const options = Object.assign({ port, servername: 'localhost' }, clientOptions);
      if (typeof options.crl === 'function') options.crl = options.crl();

      const refused = await tryConnect(options);
      if (code === null) {
        assert.strictEqual(refused.authorized, true, what);
        assert.strictEqual(refused.echo, 'echo:ping', what);
      } else {
        assert.strictEqual(refused.error && refused.error.code, code, what);
        assert.strictEqual(refused.echo, undefined, what);
        // Told to go on, the client connects and says why it does not trust the server.
        const allowed = await tryConnect(Object.assign({ rejectUnauthorized: false }, options));
        assert.strictEqual(allowed.authorized, false, what);
        assert.strictEqual(allowed.authorizationError, code, what);
        assert.strictEqual(allowed.echo, 'echo:ping', what);
      }
      await close(server);
    }
  }],

  ['host names: the altnames rule, and the error that names the host and the reason', async () => {
    const [server, port] = await echoServer({ key: p.rsa.key, cert: p.rsa.chain });
    for (const host of ['localhost', 'LOCALHOST.', '127.0.0.1']) {
      const options = { port, ca: p.ca.cert };
      // An address is checked as the host itself, against the certificate's IP names.
      if (host.startsWith('1')) options.host = host; else options.servername = host;
      const ok = await tryConnect(options);
      assert.strictEqual(ok.authorized, true, host);
    }
    const wrong = await tryConnect({ port, servername: 'other.test', ca: p.ca.cert });
    assert.strictEqual(wrong.error.code, 'ERR_TLS_CERT_ALTNAME_INVALID');
    assert.strictEqual(wrong.error.host, 'other.test');
    assert.strictEqual(wrong.error.reason,
                       'Host: other.test. is not in the cert\'s altnames: ' +
                       'DNS:localhost, IP Address:127.0.0.1, URI:https://service.test/path');
    assert.strictEqual(wrong.error.cert.subject.CN, 'localhost');
    // A check of the caller's own replaces the host-name rule.
    const custom = await tryConnect({
      port, servername: 'other.test', ca: p.ca.cert, checkServerIdentity: () => undefined,
    });
    assert.strictEqual(custom.authorized, true);
    await close(server);
  }],
]);
