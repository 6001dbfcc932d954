'use strict';
// Trusted roots, each in a runtime of its own: the built-in roots (which do not hold the test
// CA), ZELK_EXTRA_CA_CERTS adding to them (a missing file warned about once),
// --use-openssl-ca trusting OpenSSL's default locations instead, and an OpenSSL that can make
// no TLS context, which is an error to catch.
const { assert, pki, echoServer, close, writeFile, run } = require('./tls-fixture');
const { execFile } = require('child_process');
const fs = require('fs');

const p = pki();
const caFile = writeFile('ca.pem', p.ca.cert);

// Runs a script in a runtime of its own; resolves with { code, stdout, stderr }.
function runtime(source, { args = [], env = {} } = {}) {
  fs.writeFileSync('child.js', source);
  return new Promise((resolve) => {
    execFile(process.execPath, [...args, 'child.js'], { env: Object.assign({}, process.env, env) },
             (err, stdout, stderr) => resolve({ code: err ? err.code : 0, stdout, stderr }));
  });
}

// A child that connects twice, with the given extra options, and prints what it learnt.
function connectTwice(port, extra = '{}') {
  return `
    const tls = require('tls');
    const results = [];
    function attempt() {
      const socket = tls.connect(Object.assign({ port: ${port}, host: '127.0.0.1',
                                                 servername: 'localhost',
                                                 rejectUnauthorized: false }, ${extra}), () => {
        results.push(socket.authorized || socket.authorizationError);
        socket.destroy();
        if (results.length < 2) attempt(); else console.log(JSON.stringify(results));
      });
    }
    attempt();
  `;
}

run([
  ['the built-in roots, and the extra CA file added to them once', async () => {
    const [server, port] = await echoServer({ key: p.rsa.key, cert: p.rsa.chain });
    let result = await runtime(connectTwice(port));
    assert.deepStrictEqual(JSON.parse(result.stdout), ['UNABLE_TO_GET_ISSUER_CERT_LOCALLY',
                                                       'UNABLE_TO_GET_ISSUER_CERT_LOCALLY']);
    result = await runtime(connectTwice(port), { env: { ZELK_EXTRA_CA_CERTS: caFile } });
    assert.deepStrictEqual(JSON.parse(result.stdout), [true, true]);
    // Given CAs replace the roots, extra file and all.
    result = await runtime(connectTwice(port, '{ ca: [] }'), { env: { ZELK_EXTRA_CA_CERTS: caFile } });
    assert.deepStrictEqual(JSON.parse(result.stdout), ['UNABLE_TO_GET_ISSUER_CERT_LOCALLY',
                                                       'UNABLE_TO_GET_ISSUER_CERT_LOCALLY']);

    const missing = `${process.cwd()}/no-such-file.pem`;
    result = await runtime(connectTwice(port), { env: { ZELK_EXTRA_CA_CERTS: missing } });
    assert.strictEqual(result.code, 0, result.stderr);
    const warnings = result.stderr.split('\n').filter((line) => line.includes('Ignoring extra certs'));
    assert.strictEqual(warnings.length, 1, result.stderr);
    assert(warnings[0].includes(`Ignoring extra certs from \`${missing}\`, load failed: `), warnings[0]);
    assert(/No such file or directory/.test(warnings[0]), warnings[0]);
    await close(server);
  }],

  ['--use-openssl-ca trusts OpenSSL\'s default locations instead of the built-in roots', async () => {
    const [server, port] = await echoServer({ key: p.rsa.key, cert: p.rsa.chain });
    const env = { SSL_CERT_FILE: caFile, SSL_CERT_DIR: process.cwd() };
    let result = await runtime(connectTwice(port), { args: ['--use-openssl-ca'], env });
    assert.deepStrictEqual(JSON.parse(result.stdout), [true, true], result.stderr);
    // An empty list of CAs is no list of roots.
    result = await runtime(connectTwice(port, '{ ca: [] }'), { args: ['--use-openssl-ca'], env });
    assert.deepStrictEqual(JSON.parse(result.stdout), ['UNABLE_TO_GET_ISSUER_CERT_LOCALLY',
                                                       'UNABLE_TO_GET_ISSUER_CERT_LOCALLY']);
    // The built-in roots do not read those locations.
    result = await runtime(connectTwice(port), { env });
    assert.deepStrictEqual(JSON.parse(result.stdout), ['UNABLE_TO_GET_ISSUER_CERT_LOCALLY',
                                                       'UNABLE_TO_GET_ISSUER_CERT_LOCALLY']);
    await close(server);
  }],

  ['an OpenSSL that can make no TLS context throws instead of going on without one', async () => {
    // Every algorithm fetched must then come from a FIPS provider, which is not there.
    writeFile('fips-only.cnf', 'openssl_conf = init\n[init]\nalg_section = algs\n' +
              '[algs]\ndefault_properties = fips=yes\n');
    const result = await runtime(`
      const tls = require('tls');
      try {
        tls.createSecureContext();
        console.log('made');
      } catch (err) {
        console.log(err.message);
      }
    `, { env: { OPENSSL_CONF: `${process.cwd()}/fips-only.cnf` } });
    assert.strictEqual(result.code, 0, result.stderr);
    assert(/error:.*no ciphers/.test(result.stdout), result.stdout);
  }],
]);
