'use strict';
// Env: ZELK_GC_STRESS=1
// The TLS stream and its callbacks under frequent moving collections: data both ways,
// ClientHellos read for script (sessions kept by script), certificate chains as objects,
// renegotiation, connections destroyed in the middle of writes, and contexts and sockets
// dropped without being closed.
const { assert, pki, listen, close, once, tryConnect, run } = require('./tls-fixture');
const crypto = require('crypto');
const tls = require('tls');
const { SSL_OP_NO_TICKET } = require('crypto').constants;

const p = pki();
const client = { servername: 'localhost', ca: p.ca.cert };

run([
  ['data both ways, sessions through script and certificate chains', async () => {
    const store = new Map();
    const payload = crypto.randomBytes(256 * 1024);
    const server = tls.createServer({ key: p.rsa.key, cert: p.rsa.chain, secureOptions: SSL_OP_NO_TICKET },
                                    (socket) => {
                                      socket.on('error', () => {});
                                      socket.on('data', (d) => socket.write(d));
                                    });
    server.on('newSession', (id, session, done) => {
      store.set(id.toString('hex'), session);
      setImmediate(done);
    });
    server.on('resumeSession', (id, cb) => setImmediate(cb, null, store.get(id.toString('hex'))));
    const [, port] = await listen(server);

    let session;
    for (let i = 0; i < 4; i++) {
      const socket = tls.connect(Object.assign({ port, host: '127.0.0.1', session }, client));
      await once(socket, 'secureConnect');
      assert.strictEqual(socket.isSessionReused(), i > 0);
      const chain = socket.getPeerCertificate(true);
      // A resumed session keeps the server's certificate, not the chain it sent.
      if (i === 0) {
        assert.strictEqual(chain.issuerCertificate.issuerCertificate.subject.CN, 'Zelk Test Root');
      } else {
        assert.strictEqual(chain.subject.CN, 'localhost');
      }
      session = session || socket.getSession();
      const chunks = [];
      let length = 0;
      socket.on('data', (d) => {
        chunks.push(d);
        length += d.length;
        if (length === payload.length) socket.end();
      });
      socket.write(payload);
      await once(socket, 'close');
      assert(Buffer.concat(chunks).equals(payload));
    }
    await close(server);
  }],

  ['renegotiation, destruction in the middle of writes, dropped contexts and sockets', async () => {
    const server = tls.createServer({ key: p.ec.key, cert: p.ec.chain }, (socket) => {
      socket.on('error', () => {});
      socket.on('data', (d) => socket.write(d));
    });
    const [, port] = await listen(server);

    const socket = tls.connect(Object.assign({ port, host: '127.0.0.1' }, client));
    await once(socket, 'secureConnect');
    await new Promise((resolve, reject) => {
      socket.renegotiate({}, (err) => (err ? reject(err) : resolve()));
    });
    socket.write('after');
    assert.strictEqual(String((await once(socket, 'data'))[0]), 'after');

    // Writes left behind by a destroyed socket complete or fail, never hang.
    for (let i = 0; i < 3; i++) {
      const s = tls.connect(Object.assign({ port, host: '127.0.0.1' }, client));
      s.on('error', () => {});
      await once(s, 'secureConnect');
      for (let j = 0; j < 20; j++) s.write(crypto.randomBytes(16384));
      setImmediate(() => s.destroy());
      await once(s, 'close');
    }
    socket.destroy();

    for (let i = 0; i < 50; i++) tls.createSecureContext({ key: p.ec.key, cert: p.ec.chain });
    // Unconnected sockets that nobody closes are collected with their native state.
    for (let i = 0; i < 20; i++) new tls.TLSSocket(null, {});
    const result = await tryConnect(Object.assign({ port }, client));
    assert.strictEqual(result.echo, 'ping');
    await close(server);
  }],
]);
