'use strict';
// Secure contexts: protocol methods, keys with and without passphrases, chains and their
// issuers, trusted stores that contexts do not share by accident, CRLs, cipher lists (a list
// selecting nothing is an error), curves, DH parameters and their sizes, ticket keys, PFX
// bundles, engines, and the option checks of createSecureContext.
const {
  assert, openssl, pki, echoServer, tryConnect, close, run,
} = require('./tls-fixture');
const fs = require('fs');
const tls = require('tls');
const { SecureContext } = process.binding('crypto');
const { captureWarnings } = require('../common/warnings');

const p = pki();

function newContext(method) {
  const context = new SecureContext();
  if (method === undefined) context.init(); else context.init(method);
  return context;
}

// The DER bytes of a PEM certificate.
function der(pem) {
  return openssl(['x509', '-outform', 'DER'], pem);
}

function throwsWith(fn, expected) {
  assert.throws(fn, (err) => {
    for (const [key, value] of Object.entries(expected)) {
      if (value instanceof RegExp) assert(value.test(err[key]), `${key}: ${err[key]}`);
      else assert.strictEqual(err[key], value, `${key}: ${err[key]}`);
    }
    return true;
  });
}

run([
  ['init refuses SSL methods and unknown names and fixes a version for TLS ones', async () => {
    throwsWith(() => newContext('SSLv3_method'), { message: 'SSLv3 methods disabled' });
    throwsWith(() => newContext('SSLv2_client_method'), { message: 'SSLv2 methods disabled' });
    throwsWith(() => newContext('TLSv9_method'), { message: 'Unknown method' });
    for (const method of ['SSLv23_method', 'TLSv1_2_server_method', 'TLSv1_1_client_method']) {
      newContext(method);
    }
    // A context may be initialised again.
    const context = newContext();
    context.init('TLSv1_2_method');
  }],

  ['setKey: its arguments, passphrases that are absent, wrong or right, and garbage', async () => {
    const context = newContext();
    throwsWith(() => context.setKey(), {
      code: 'ERR_MISSING_ARGS', message: 'Private key argument is mandatory',
    });
    throwsWith(() => context.setKey(p.ec.key, 'a', 'b'), {
      message: 'Only private key and pass phrase are expected',
    });
    throwsWith(() => context.setKey(p.ec.key, 5), {
      code: 'ERR_INVALID_ARG_TYPE', message: 'Pass phrase must be a string',
    });
    context.setKey(p.ec.key, null);
    context.setKey(Buffer.from(p.ec.key), undefined);
    // Neither text nor bytes: nothing happens.
    context.setKey(42);

    const encrypted = openssl(['pkey', '-aes256', '-passout', 'pass:s3cret'], p.ec.key).toString();
    // Without a passphrase the read fails instead of prompting on a terminal.
    throwsWith(() => context.setKey(encrypted), { message: /error:/ });
    throwsWith(() => context.setKey(encrypted, 'wrong'), { message: /error:/ });
    context.setKey(encrypted, 's3cret');
    throwsWith(() => context.setKey('-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n'),
               { message: /error:/ });
  }],

  ['setCert keeps the leaf and finds its issuer among the chain or in the store', async () => {
    throwsWith(() => newContext().setCert(), {
      code: 'ERR_MISSING_ARGS', message: 'Certificate argument is mandatory',
    });
    const chained = newContext();
    chained.setCert(p.rsa.chain);
    assert.deepStrictEqual(chained.getCertificate(), der(p.rsa.cert));
    assert.deepStrictEqual(chained.getIssuer(), der(p.inter.cert));

    // A lone leaf whose issuer is nowhere has none; one in the store is found.
    const lone = newContext();
    lone.setCert(p.rsa.cert);
    assert.strictEqual(lone.getIssuer(), null);
    const stored = newContext();
    stored.addCACert(p.inter.cert);
    stored.setCert(p.rsa.cert);
    assert.deepStrictEqual(stored.getIssuer(), der(p.inter.cert));

    // Anything but more certificates after the leaf fails the whole call.
    const broken = newContext();
    throwsWith(() => broken.setCert(`${p.rsa.cert}-----BEGIN CERTIFICATE-----\n!!\n` +
                                    '-----END CERTIFICATE-----\n'), { message: /error:/ });
    assert.strictEqual(broken.getCertificate(), null);
    throwsWith(() => broken.setCert('not a certificate'), { message: /error:|SSL_CTX/ });
    assert.strictEqual(newContext().getCertificate(), null);
  }],

  ['a context that takes its own CA certificates leaves the shared roots alone', async () => {
    const [server, port] = await echoServer({ key: p.rsa.key, cert: p.rsa.chain });
    const own = tls.createSecureContext();
    own.context.addCACert(p.ca.cert);
    const trusted = await tryConnect({ port, servername: 'localhost', secureContext: own });
    assert.strictEqual(trusted.authorized, true);
    assert.strictEqual(trusted.echo, 'echo:ping');
    // Another context on the shared roots still does not trust the test CA.
    const untrusted = await tryConnect({ port, servername: 'localhost' });
    assert.strictEqual(untrusted.error.code, 'UNABLE_TO_GET_ISSUER_CERT_LOCALLY');
    await close(server);
  }],

  ['CA, CRL and DH arguments: missing, garbage and sizes', async () => {
    const context = newContext();
    throwsWith(() => context.addCACert(), {
      code: 'ERR_MISSING_ARGS', message: 'CA certificate argument is mandatory',
    });
    // Reading stops quietly at the first item that is no certificate.
    context.addCACert(`${p.ca.cert}garbage`);
    throwsWith(() => context.addCRL(), { code: 'ERR_MISSING_ARGS', message: 'CRL argument is mandatory' });
    throwsWith(() => context.addCRL('garbage'), { message: 'Failed to parse CRL' });

    throwsWith(() => context.setDHParam(), { code: 'ERR_MISSING_ARGS', message: 'DH argument is mandatory' });
    // Made once and kept beside the test: finding a safe prime can take seconds.
    throwsWith(() => context.setDHParam(fs.readFileSync(`${__dirname}/dh512.pem`)), {
      code: 'ERR_INVALID_ARG_VALUE', message: 'DH parameter is less than 1024 bits',
    });
    assert.strictEqual(context.setDHParam('garbage'), undefined);
    const dh1536 = openssl(['genpkey', '-genparam', '-algorithm', 'DH', '-pkeyopt', 'group:modp_1536']);
    const dh2048 = openssl(['genpkey', '-genparam', '-algorithm', 'DH', '-pkeyopt', 'group:ffdhe2048']);
    assert.strictEqual(context.setDHParam(dh2048), undefined);
    // The library's security level refuses 1536 bits until the cipher list lowers it.
    throwsWith(() => context.setDHParam(dh1536), { message: 'Error setting temp DH parameter' });
    context.setCiphers('DEFAULT:@SECLEVEL=1');
    assert.strictEqual(context.setDHParam(dh1536), 'DH parameter is less than 2048 bits');

    const warnings = captureWarnings();
    tls.createSecureContext({ ciphers: 'DEFAULT:@SECLEVEL=1', dhparam: dh1536 });
    assert.deepStrictEqual(warnings.map((w) => [w.name, w.message]),
                           [['SecurityWarning', 'DH parameter is less than 2048 bits']]);
  }],

  ['cipher lists and curves: a list that selects nothing throws OpenSSL\'s error', async () => {
    const context = newContext();
    throwsWith(() => context.setCiphers(), { code: 'ERR_MISSING_ARGS', message: 'Ciphers argument is mandatory' });
    throwsWith(() => context.setCiphers(5), {
      code: 'ERR_INVALID_ARG_TYPE', message: 'Ciphers must be a string',
    });
    throwsWith(() => context.setCiphers('NO-SUCH-CIPHER'), { message: /no cipher match/ });
    throwsWith(() => tls.createSecureContext({ ciphers: 'NO-SUCH-CIPHER' }), { message: /no cipher match/ });
    context.setCiphers('ECDHE-RSA-AES128-GCM-SHA256');

    throwsWith(() => context.setECDHCurve(), {
      code: 'ERR_MISSING_ARGS', message: 'ECDH curve name argument is mandatory',
    });
    throwsWith(() => context.setECDHCurve(1), {
      code: 'ERR_INVALID_ARG_TYPE', message: 'ECDH curve name must be a string',
    });
    context.setECDHCurve('auto');
    context.setECDHCurve('P-256:P-384');
    throwsWith(() => context.setECDHCurve('no-such-curve'), { message: 'Failed to set ECDH curve' });

    const warnings = captureWarnings();
    tls.createSecureContext({ ecdhCurve: false });
    tls.createSecureContext({ ecdhCurve: false });
    assert.deepStrictEqual(warnings.map((w) => w.message), ['{ ecdhCurve: false } is deprecated.']);
  }],

  ['options, session settings and ticket keys', async () => {
    const context = newContext();
    throwsWith(() => context.setOptions(), {
      code: 'ERR_INVALID_ARG_TYPE', message: 'Options must be an integer value',
    });
    context.setOptions(0x4000);
    throwsWith(() => context.setSessionIdContext(), {
      code: 'ERR_MISSING_ARGS', message: 'Session ID context argument is mandatory',
    });
    throwsWith(() => context.setSessionIdContext(5), {
      code: 'ERR_INVALID_ARG_TYPE', message: 'Session ID context must be a string',
    });
    // OpenSSL takes at most 32 bytes; its errors are the message.
    throwsWith(() => context.setSessionIdContext('x'.repeat(33)), { name: 'TypeError', message: /error/ });
    throwsWith(() => context.setSessionTimeout('60'), {
      code: 'ERR_INVALID_ARG_TYPE', message: 'Session timeout must be a 32-bit integer',
    });
    context.setSessionTimeout(60);

    throwsWith(() => context.setTicketKeys(), {
      code: 'ERR_MISSING_ARGS', message: 'Ticket keys argument is mandatory',
    });
    throwsWith(() => context.setTicketKeys('x'.repeat(48)), {
      code: 'ERR_INVALID_ARG_TYPE', message: 'Ticket keys must be a buffer',
    });
    throwsWith(() => context.setTicketKeys(Buffer.alloc(47)), {
      code: 'ERR_INVALID_ARG_VALUE', message: 'Ticket keys length must be 48 bytes',
    });
    const keys = Buffer.from([...Array(48).keys()]);
    assert.strictEqual(context.setTicketKeys(keys), true);
    assert.deepStrictEqual(context.getTicketKeys(), keys);
    // Every context makes keys of its own.
    assert.notDeepStrictEqual(newContext().getTicketKeys(), newContext().getTicketKeys());
    assert.strictEqual(SecureContext.kTicketKeyReturnIndex, 0);
    assert.strictEqual(SecureContext.kTicketKeyIVIndex, 4);
    context.setFreeListLength(0);
    context.close();
    // A closed context takes nothing and refuses connections.
    context.setCiphers('DEFAULT');
    assert.throws(() => tls.connect({ port: 1, secureContext: { context } }),
                  /The secure context is closed/);
  }],

  ['PFX bundles: the chain and key, passphrases and garbage', async () => {
    fs.writeFileSync('ec.key', p.ec.key);
    fs.writeFileSync('ec.crt', p.ec.cert);
    fs.writeFileSync('inter.crt', p.inter.cert);
    const pfx = openssl(['pkcs12', '-export', '-inkey', 'ec.key', '-in', 'ec.crt',
                         '-certfile', 'inter.crt', '-passout', 'pass:pfxpass']);
    const context = newContext();
    throwsWith(() => context.loadPKCS12(), {
      code: 'ERR_MISSING_ARGS', message: 'PFX certificate argument is mandatory',
    });
    throwsWith(() => context.loadPKCS12(pfx, 'pfxpass'), {
      code: 'ERR_INVALID_ARG_TYPE', message: 'Pass phrase must be a buffer',
    });
    throwsWith(() => context.loadPKCS12(pfx, Buffer.from('wrong')), { message: /mac verify failure/ });
    assert.strictEqual(context.getCertificate(), null);
    throwsWith(() => context.loadPKCS12(Buffer.from('garbage')), { message: /./ });
    context.loadPKCS12(pfx, Buffer.from('pfxpass'));
    assert.deepStrictEqual(context.getCertificate(), der(p.ec.cert));
    assert.deepStrictEqual(context.getIssuer(), der(p.inter.cert));

    const [server, port] = await echoServer({ pfx, passphrase: 'pfxpass' });
    const result = await tryConnect({ port, servername: 'localhost', ca: p.ca.cert });
    assert.strictEqual(result.authorized, true);
    await close(server);
  }],

  ['createSecureContext checks its PEM and engine options', async () => {
    for (const name of ['ca', 'cert', 'key']) {
      throwsWith(() => tls.createSecureContext({ [name]: 42 }), {
        code: 'ERR_INVALID_ARG_TYPE', message: new RegExp(`"options\\.${name}" property`),
      });
    }
    throwsWith(() => tls.createSecureContext({ clientCertEngine: 0 }), {
      code: 'ERR_INVALID_ARG_TYPE', message: /options\.clientCertEngine/,
    });
    throwsWith(() => tls.createSecureContext({ clientCertEngine: 'zelk-no-such-engine' }),
               { message: /zelk-no-such-engine|error:/ });
    // A wrapper over a given context applies nothing else.
    const native = newContext();
    const wrapped = tls.createSecureContext({ ciphers: 'NO-SUCH-CIPHER' }, native);
    assert.strictEqual(wrapped.context, native);
    // Keys may come with passphrases of their own.
    const encrypted = openssl(['pkey', '-aes256', '-passout', 'pass:k1'], p.ec.key).toString();
    tls.createSecureContext({ cert: p.ec.cert, key: [{ pem: encrypted, passphrase: 'k1' }] });
    tls.createSecureContext({ cert: p.ec.cert, key: [encrypted], passphrase: 'k1' });
  }],
]);
