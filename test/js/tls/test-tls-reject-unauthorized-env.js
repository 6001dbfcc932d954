'use strict';
// Env: ZELK_TLS_REJECT_UNAUTHORIZED=0
// ZELK_TLS_REJECT_UNAUTHORIZED=0 makes clients accept servers they cannot verify unless told
// otherwise; they still say why the server is not trusted.
const { assert, pki, echoServer, tryConnect, close, run } = require('./tls-fixture');

const p = pki();

run([
  ['unverified servers are accepted by default, refused when asked', async () => {
    const [server, port] = await echoServer({ key: p.self.key, cert: p.self.cert });
    const accepted = await tryConnect({ port, servername: 'localhost' });
    assert.strictEqual(accepted.authorized, false);
    assert.strictEqual(accepted.authorizationError, 'DEPTH_ZERO_SELF_SIGNED_CERT');
    assert.strictEqual(accepted.echo, 'echo:ping');
    const refused = await tryConnect({ port, servername: 'localhost', rejectUnauthorized: true });
    assert.strictEqual(refused.error.code, 'DEPTH_ZERO_SELF_SIGNED_CERT');
    await close(server);
  }],
]);
