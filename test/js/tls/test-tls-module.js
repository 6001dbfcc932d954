'use strict';
// The tls module's own functions: the host-name rules of checkServerIdentity, the name
// decoder, the cipher list, protocol lists, certificate decoding, and the deprecated
// SecurePair over an in-memory pair.
const { assert, pki, once, run } = require('./tls-fixture');
const tls = require('tls');
const { translatePeerCertificate } = require('_tls_common');
const { captureWarnings } = require('../common/warnings');

// [host, certificate, valid]
const identityCases = [
  // The CN counts only without alternative names; "*" covers one label of three or more.
  ['a.example.com', { subject: { CN: '*.example.com' } }, true],
  ['example.com', { subject: { CN: '*.example.com' } }, false],
  ['a.b.example.com', { subject: { CN: '*.example.com' } }, false],
  ['a.example.com', { subject: { CN: '*.example.com' }, subjectaltname: 'DNS:other.com' }, false],
  ['a.example.com', { subject: { CN: ['x.test', 'a.example.com'] } }, true],
  // Parts of a label.
  ['foo.example.com', { subject: { CN: 'f*.example.com' } }, true],
  ['f.example.com', { subject: { CN: 'f*.example.com' } }, true],
  ['bar.example.com', { subject: { CN: 'f*.example.com' } }, false],
  ['foo.com', { subject: { CN: '*.com' } }, false],
  ['a.b.com', { subject: {}, subjectaltname: 'DNS:*.*.com' }, false],
  // Internationalised labels match only themselves.
  ['xn--bcher-kva.example', { subject: {}, subjectaltname: 'DNS:xn--b*.example' }, false],
  ['xn--b*.example', { subject: {}, subjectaltname: 'DNS:xn--b*.example' }, true],
  // Case and a trailing dot do not matter; other characters do.
  ['WWW.Example.COM.', { subject: {}, subjectaltname: 'DNS:www.example.com' }, true],
  ['www.ex\u00e4mple.com', { subject: {}, subjectaltname: 'DNS:www.ex\u00e4mple.com' }, false],
  // Addresses match IP names only, after canonicalisation; names never match IP names.
  ['::1', { subject: {}, subjectaltname: 'IP Address:0:0:0:0:0:0:0:1' }, true],
  ['127.0.0.1', { subject: { CN: '127.0.0.1' } }, false],
  ['localhost', { subject: {}, subjectaltname: 'IP Address:127.0.0.1' }, false],
  // URI names give their host, without wildcards.
  ['api.test', { subject: {}, subjectaltname: 'URI:https://api.test:8443/x' }, true],
  ['a.api.test', { subject: {}, subjectaltname: 'URI:https://*.api.test/' }, false],
  // Quoted names are unquoted and never split.
  ['b.test', { subject: {}, subjectaltname: 'DNS:"a.test, DNS:b.test"' }, false],
  ['c.test', { subject: {}, subjectaltname: 'DNS:"a.test, DNS:b.test", DNS:c.test' }, true],
  ['a.test', { subjectaltname: 'DNS:a.test' }, false],
];

// Made before the cases run: making it is slow on a busy machine, and no case's time.
const p = pki();

run([
  ['checkServerIdentity: wildcards, labels, addresses, URIs and quoted names', async () => {
    for (const [host, cert, valid] of identityCases) {
      const err = tls.checkServerIdentity(host, cert);
      assert.strictEqual(err === undefined, valid, `${host} against ${JSON.stringify(cert)}`);
      if (!valid) {
        assert.strictEqual(err.code, 'ERR_TLS_CERT_ALTNAME_INVALID');
        assert.strictEqual(err.cert, cert);
        assert(err.message.endsWith(err.reason));
      }
    }
    assert.strictEqual(tls.checkServerIdentity('a.test', {}).reason, 'Cert is empty');
    assert.strictEqual(tls.checkServerIdentity('10.0.0.1', { subjectaltname: 'IP Address:10.0.0.2' }).reason,
                       'IP: 10.0.0.1 is not in the cert\'s list: 10.0.0.2');
    assert.strictEqual(tls.checkServerIdentity('x.test.', { subject: { CN: 'y.test' } }).reason,
                       'Host: x.test. is not cert\'s CN: y.test');
  }],

  ['names, ciphers, protocol lists and certificate decoding', async () => {
    const warnings = captureWarnings();
    const name = tls.parseCertString('C=AU\nOU=a\nOU=b\n=x\nnoequals\nCN=h=1');
    assert.deepStrictEqual(Object.assign({}, name), { C: 'AU', OU: ['a', 'b'], CN: 'h=1' });
    tls.parseCertString('CN=x');
    assert.deepStrictEqual(warnings.map((w) => w.message),
                           ['tls.parseCertString() is deprecated. Please use querystring.parse() instead.']);

    const ciphers = tls.getCiphers();
    assert(ciphers.includes('ecdhe-rsa-aes128-gcm-sha256'));
    assert(!ciphers.some((c) => c.startsWith('tls_')), 'no TLS 1.3 suites');
    assert.deepStrictEqual(ciphers, [...new Set(ciphers)].sort());
    assert(ciphers.every((c) => c === c.toLowerCase()));
    ciphers.length = 0;
    assert(tls.getCiphers().length > 0);

    const out = {};
    tls.convertALPNProtocols(['h2', 'http/1.1'], out);
    assert.deepStrictEqual(out.ALPNProtocols, Buffer.from('\x02h2\x08http/1.1', 'latin1'));
    const bytes = new Uint8Array([1, 0x61]);
    tls.convertALPNProtocols(bytes, out);
    bytes[1] = 0x62;
    assert.deepStrictEqual(out.ALPNProtocols, Buffer.from([1, 0x61]));
    tls.convertALPNProtocols('h2', out);
    assert.deepStrictEqual(out.ALPNProtocols, Buffer.from([1, 0x61]));

    assert.strictEqual(translatePeerCertificate(null), null);
    const cert = translatePeerCertificate({
      subject: 'CN=a', issuer: 'CN=b', infoAccess: 'OCSP - URI:http://o\nOCSP - URI:http://p\n',
    });
    assert.deepStrictEqual(Object.assign({}, cert.infoAccess), { 'OCSP - URI': ['http://o', 'http://p'] });
    assert.strictEqual(cert.subject.CN, 'a');
  }],

  ['SecurePair: a TLS connection over an in-memory pair', async () => {
    let available = true;
    try {
      require('_stream_wrap');
    } catch (err) {
      available = false;
    }
    if (!available) {
      // The script-stream wrapper that carries it is not part of this build yet.
      process._rawDebug('skipped: _stream_wrap is not part of this build');
      return;
    }
    const server = tls.createSecurePair(tls.createSecureContext({ key: p.ec.key, cert: p.ec.chain }),
                                        true);
    const client = tls.createSecurePair(tls.createSecureContext({ ca: p.ca.cert }), false, true, false,
                                        { servername: 'localhost' });
    server.encrypted.pipe(client.encrypted).pipe(server.encrypted);
    // The client's first write starts its handshake.
    client.cleartext.write('over the pair');
    const received = once(server.cleartext, 'data');
    await Promise.all([once(server, 'secure'), once(client, 'secure')]);
    assert.strictEqual(String((await received)[0]), 'over the pair');
    server.destroy();
    client.destroy();
  }],
]);
