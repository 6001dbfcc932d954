'use strict';
// Sessions between a server and a client of this runtime: a session cache kept by script
// (newSession holds the handshake until it is done, resumeSession answers once), sessions too
// big to hand to script, tickets made with shared, different and script-chosen keys, and the
// server's identity checked on a resumed connection as on a new one.
const {
  assert, openssl, pki, listen, close, tryConnect, run,
} = require('./tls-fixture');
const fs = require('fs');
const tls = require('tls');
const { SSL_OP_NO_TICKET } = require('crypto').constants;

const p = pki();

// A server whose connections record whether they resumed; resolves with [server, port, log].
async function server(options, setup) {
  const log = [];
  const s = tls.createServer(options, (socket) => {
    log.push(socket.isSessionReused());
    socket.on('error', () => {});
    socket.on('data', (d) => socket.write(`echo:${d}`));
  });
  s.on('tlsClientError', () => {});
  if (setup) setup(s);
  const [, port] = await listen(s);
  return [s, port, log];
}

const client = { servername: 'localhost', ca: p.ca.cert };

run([
  ['a session cache in script: stored by newSession, found by resumeSession', async () => {
    const store = new Map();
    let stored = 0;
    let doneCalledAt = 0;
    const [s, port, log] = await server({ key: p.ec.key, cert: p.ec.chain, secureOptions: SSL_OP_NO_TICKET },
                                        (srv) => {
                                          srv.on('newSession', (id, session, done) => {
                                            stored++;
                                            store.set(id.toString('hex'), session);
                                            // The client hears of the handshake's end only after this.
                                            setTimeout(() => {
                                              doneCalledAt = Date.now();
                                              done();
                                              done();
                                            }, 30);
                                          });
                                          srv.on('resumeSession', (id, callback) => {
                                            callback(null, store.get(id.toString('hex')) || null);
                                          });
                                        });
    const first = await tryConnect(Object.assign({ port }, client));
    assert.strictEqual(first.echo, 'echo:ping');
    assert.strictEqual(first.reused, false);
    assert(doneCalledAt > 0 && first.secureAt >= doneCalledAt);
    assert.strictEqual(stored, 1);

    const second = await tryConnect(Object.assign({ port, session: first.session }, client));
    assert.strictEqual(second.reused, true);
    assert.strictEqual(second.authorized, true);
    assert.deepStrictEqual(log, [false, true]);
    // A resumed session makes no new one.
    assert.strictEqual(stored, 1);

    // A session of no use resumes nothing: the handshake is a full one.
    const third = await tryConnect(Object.assign({ port, session: Buffer.from('garbage') }, client));
    assert.strictEqual(third.reused, false);
    await close(s);
  }],

  ['a resumeSession listener that answers twice, or with an error, ends the connection', async () => {
    for (const [answer, message] of [
      [(cb) => { cb(null, null); cb(null, null); }, 'Callback called multiple times'],
      [(cb) => cb(new Error('lookup failed')), 'lookup failed'],
    ]) {
      const errors = [];
      const [s, port] = await server({ key: p.ec.key, cert: p.ec.chain, secureOptions: SSL_OP_NO_TICKET },
                                     (srv) => {
                                       srv.on('newSession', (id, session, done) => done());
                                       srv.on('resumeSession', (id, callback) => answer(callback));
                                       srv.on('tlsClientError', (err) => errors.push(err.message));
                                     });
      const first = await tryConnect(Object.assign({ port }, client));
      const second = await tryConnect(Object.assign({ port, session: first.session }, client));
      assert.strictEqual(second.echo, undefined);
      assert.deepStrictEqual(errors, [message]);
      await close(s);
    }
  }],

  ['a session too big for script is not reported and does not hold the handshake', async () => {
    // A client certificate with a large extension makes the server's session large.
    fs.writeFileSync('big.cnf', '[req]\ndistinguished_name = dn\n[dn]\n[e]\n' +
                     `1.2.3.4.5 = DER:0482${(11000).toString(16).padStart(4, '0')}${'ab'.repeat(11000)}\n`);
    fs.writeFileSync('big.key', p.client.key);
    openssl(['req', '-config', 'big.cnf', '-x509', '-new', '-key', 'big.key', '-subj', '/CN=big',
             '-days', '2', '-out', 'big.crt', '-extensions', 'e']);
    let reported = 0;
    const [s, port, log] = await server({
      key: p.ec.key, cert: p.ec.chain, secureOptions: SSL_OP_NO_TICKET, requestCert: true,
      rejectUnauthorized: false,
    }, (srv) => {
      srv.on('newSession', (id, session, done) => {
        reported++;
        done();
      });
    });
    const result = await tryConnect(Object.assign({ port, key: p.client.key,
                                                    cert: fs.readFileSync('big.crt') }, client));
    assert.strictEqual(result.echo, 'echo:ping');
    assert.strictEqual(reported, 0);
    // A small session is reported.
    await tryConnect(Object.assign({ port }, client));
    assert.strictEqual(reported, 1);
    assert.strictEqual(log.length, 2);
    await close(s);
  }],

  ['tickets: shared keys resume on another server, other keys do not', async () => {
    const keys = Buffer.alloc(48, 7);
    const [a, portA] = await server({ key: p.ec.key, cert: p.ec.chain, ticketKeys: keys });
    const [b, portB, logB] = await server({ key: p.ec.key, cert: p.ec.chain });
    b.setTicketKeys(keys);
    assert.deepStrictEqual(b.getTicketKeys(), keys);
    const [c, portC, logC] = await server({ key: p.ec.key, cert: p.ec.chain });
    assert.notDeepStrictEqual(c.getTicketKeys(), keys);

    const first = await tryConnect(Object.assign({ port: portA }, client));
    assert.strictEqual(first.reused, false);
    assert(first.socket.getTLSTicket() === null || first.session.length > 0);
    const onB = await tryConnect(Object.assign({ port: portB, session: first.session }, client));
    assert.strictEqual(onB.reused, true);
    const onC = await tryConnect(Object.assign({ port: portC, session: first.session }, client));
    assert.strictEqual(onC.reused, false);
    assert.deepStrictEqual([logB, logC], [[true], [false]]);
    // Cluster workers share the keys as hex.
    assert.deepStrictEqual(a._getServerData(), { ticketKeys: keys.toString('hex') });
    c._setServerData({ ticketKeys: keys.toString('hex') });
    assert.deepStrictEqual(c.getTicketKeys(), keys);
    await Promise.all([close(a), close(b), close(c)]);
  }],

  ['tickets under keys that script chooses for each ticket', async () => {
    const name = Buffer.alloc(16, 1);
    const hmac = Buffer.alloc(16, 2);
    const aes = Buffer.alloc(16, 3);
    const calls = [];
    const [s, port, log] = await server({ key: p.ec.key, cert: p.ec.chain }, (srv) => {
      const context = srv._sharedCreds.context;
      context.enableTicketKeyCallback();
      context.onticketkeycallback = (keyName, iv, encrypt) => {
        calls.push([encrypt, keyName.length, iv.length]);
        if (encrypt) return [1, hmac, aes, name, Buffer.alloc(16, 4)];
        // A ticket under another name is not known: a full handshake follows.
        return keyName.equals(name) ? [1, hmac, aes] : [0];
      };
    });
    const first = await tryConnect(Object.assign({ port }, client));
    const second = await tryConnect(Object.assign({ port, session: first.session }, client));
    assert.strictEqual(second.reused, true);
    assert.deepStrictEqual(log, [false, true]);
    assert.deepStrictEqual(calls, [[true, 16, 16], [false, 16, 16]]);
    await close(s);
  }],

  ['a resumed connection is checked against the host name like a new one', async () => {
    // The certificate names other.test only.
    const [s, port, log] = await server({ key: p.other.key, cert: p.other.chain });
    const first = await tryConnect({ port, ca: p.ca.cert, checkServerIdentity: () => undefined });
    assert.strictEqual(first.authorized, true);
    // Offered the same session for a host the certificate does not name, the client resumes
    // it and still refuses the server.
    let socket;
    let reusedAtCheck;
    const check = (host, cert) => {
      reusedAtCheck = socket.isSessionReused();
      return tls.checkServerIdentity(host, cert);
    };
    socket = tls.connect({ port, host: '127.0.0.1', ca: p.ca.cert, session: first.session,
                           checkServerIdentity: check });
    const err = await new Promise((resolve) => socket.on('error', resolve));
    assert.strictEqual(reusedAtCheck, true);
    assert.strictEqual(err.code, 'ERR_TLS_CERT_ALTNAME_INVALID');
    assert.strictEqual(err.host, '127.0.0.1');
    assert.strictEqual(socket.authorized, false);
    assert.deepStrictEqual(log, [false]);
    await close(s);
  }],
]);
