'use strict';
// Malformed records and ClientHellos from peers: a table of broken first records (truncated,
// lengths past the data or past the largest record, wrong versions and types, broken session
// ids and extensions), a ClientHello longer than the first input buffer read whole, and a
// bounded random fuzz of the ClientHello parser, of fed bytes (`receive`) and of a server's
// first flight as a client reads it. Each ends in an error on the connection, never a crash
// or a hang.
const { assert, pki, listen, close, once, until, run } = require('./tls-fixture');
const EventEmitter = require('events');
const net = require('net');
const tls = require('tls');

const p = pki();
const serverOptions = { key: p.ec.key, cert: p.ec.chain };

// A deterministic generator, so that a failing input can be made again from its seed.
function random(seed) {
  let x = seed >>> 0 || 1;
  return (n) => {
    x ^= x << 13;
    x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5;
    x >>>= 0;
    return x % n;
  };
}

// The first bytes a client of this runtime sends: its ClientHello record.
async function captureClientHello() {
  let bytes = Buffer.alloc(0);
  const raw = net.createServer((s) => s.on('data', (d) => {
    bytes = Buffer.concat([bytes, d]);
  }));
  const [, port] = await listen(raw);
  const socket = tls.connect({ port, host: '127.0.0.1', servername: 'localhost' });
  socket.on('error', () => {});
  await until(() => bytes.length >= 5 && bytes.length >= 5 + bytes.readUInt16BE(3));
  socket.destroy();
  raw.close();
  return bytes;
}

// The parts of a ClientHello record, and the record made again from them.
function splitHello(record) {
  const body = record.slice(9);
  let offset = 2 + 32;
  const sessionId = body.slice(offset + 1, offset + 1 + body[offset]);
  offset += 1 + body[offset];
  const ciphers = body.slice(offset, offset + 2 + body.readUInt16BE(offset));
  offset += ciphers.length;
  const compression = body.slice(offset, offset + 1 + body[offset]);
  offset += compression.length;
  const extensions = body.slice(offset + 2);
  return { version: record.slice(9, 11), random: body.slice(2, 34), sessionId, ciphers,
           compression, extensions };
}

function joinHello(parts) {
  const body = Buffer.concat([
    parts.version, parts.random, Buffer.from([parts.sessionId.length]), parts.sessionId,
    parts.ciphers, parts.compression, u16(parts.extensions.length), parts.extensions,
  ]);
  const handshake = Buffer.concat([Buffer.from([1, 0, body.length >> 8, body.length & 0xff]), body]);
  return Buffer.concat([Buffer.from([22, 3, 1]), u16(handshake.length), handshake]);
}

function u16(n) {
  const b = Buffer.alloc(2);
  b.writeUInt16BE(n, 0);
  return b;
}

// A server-side TLS socket over one end of a TCP pair, with a server object that listens for
// sessions (so that the ClientHello parser runs); resolves with { tls, events }.
async function serverSocket(listenForSessions = true) {
  const fake = new EventEmitter();
  const events = { resume: [], errors: [] };
  if (listenForSessions) {
    fake.on('resumeSession', (id, cb) => {
      events.resume.push(id);
      cb(null, null);
    });
  }
  fake._contexts = [];
  const accepted = new Promise((resolve) => {
    const raw = net.createServer((s) => {
      raw.close();
      resolve(s);
    });
    raw.listen(0, '127.0.0.1', () => {
      const peer = net.connect(raw.address().port, '127.0.0.1');
      peer.on('error', () => {});
      peer.on('data', () => {});
      events.peer = peer;
    });
  });
  const socket = await accepted;
  const secure = new tls.TLSSocket(socket, {
    isServer: true, server: fake, secureContext: tls.createSecureContext(serverOptions),
  });
  secure.on('error', (err) => events.errors.push(err));
  secure.on('_tlsError', (err) => events.errors.push(err));
  events.closed = new Promise((resolve) => secure.on('close', resolve));
  return { tls: secure, events };
}

// Sends the bytes (then, unless told otherwise, ends) on a raw connection to the server; resolves
// with the server's report of the connection.
async function sendRaw(port, server, bytes, end = true) {
  const reported = once(server, 'tlsClientError');
  const raw = net.connect(port, '127.0.0.1', () => {
    raw.write(bytes);
    if (end) raw.end();
  });
  raw.on('error', () => {});
  raw.resume();
  const [err] = await reported;
  raw.destroy();
  return err;
}

run([
  ['broken first records end in an error, with and without the ClientHello parser', async () => {
    const hello = await captureClientHello();
    const parts = splitHello(hello);
    const longSessionId = Buffer.concat([hello.slice(0, 43), Buffer.from([33]), hello.slice(44)]);
    const brokenExtension = joinHello(Object.assign({}, parts, {
      extensions: Buffer.concat([parts.extensions, Buffer.from([0, 0, 0x7f, 0xff, 1])]),
    }));
    const cases = [
      ['a truncated header', Buffer.from([22, 3, 1])],
      ['a record longer than the data', Buffer.concat([Buffer.from([22, 3, 1, 1, 0]), Buffer.alloc(40)])],
      ['a record longer than any', Buffer.concat([Buffer.from([22, 3, 1, 0x40, 0x05]), Buffer.alloc(100)])],
      ['a record of no TLS version', Buffer.concat([Buffer.from([22, 9, 9, 0, 4]), Buffer.from([1, 0, 0, 0])])],
      ['application data first', Buffer.concat([Buffer.from([23, 3, 3, 0, 8]), Buffer.alloc(8)])],
      ['a content type TLS does not have', Buffer.concat([Buffer.from([99, 3, 3, 0, 8]), Buffer.alloc(8)])],
      ['an SSLv2-style hello', Buffer.from('802e0100020015000000100100800300800700c006004000', 'hex')],
      ['a session id of 33 bytes', longSessionId],
      ['an extension past the end', brokenExtension],
      ['a hello cut in the middle', hello.slice(0, 60)],
      ['a handshake message of another kind', Buffer.concat([hello.slice(0, 5), Buffer.from([2]), hello.slice(6)])],
    ];
    for (const withParser of [true, false]) {
      const server = tls.createServer(serverOptions, () => assert.fail('no handshake completes'));
      if (withParser) server.on('resumeSession', (id, cb) => cb(null, null));
      const [, port] = await listen(server);
      for (const [what, bytes] of cases) {
        const err = await sendRaw(port, server, bytes);
        assert(err instanceof Error, what);
        assert(/error:|socket hang up/.test(err.message), `${what}: ${err.message}`);
      }
      await close(server);
    }
  }],

  ['a ClientHello longer than the first input buffer is read whole', async () => {
    const parts = splitHello(await captureClientHello());
    parts.sessionId = Buffer.alloc(32, 0xab);
    // A padding extension (21) makes the record the largest there is, longer than the ring's
    // first buffer of 16 KiB.
    const padLength = 16388 - (joinHello(parts).length - 5) - 4;
    parts.extensions = Buffer.concat([parts.extensions, u16(21), u16(padLength), Buffer.alloc(padLength)]);
    const record = joinHello(parts);
    assert.strictEqual(record.length, 5 + 16388);

    const { tls: secure, events } = await serverSocket();
    // Fed in pieces, the first small: the ring's first buffer is then 16 KiB.
    for (let offset = 0; offset < record.length; offset += 1000) {
      secure._handle.receive(record.slice(offset, offset + 1000));
    }
    assert.deepStrictEqual(events.resume, [parts.sessionId]);
    secure.destroy();
    events.peer.destroy();
  }],

  ['a random fuzz of the ClientHello, fed in random pieces', async () => {
    const hello = await captureClientHello();
    const parts = splitHello(hello);
    parts.sessionId = Buffer.alloc(32, 1);
    const base = joinHello(parts);
    const next = random(0x5eed);
    for (let round = 0; round < 120; round++) {
      const bytes = Buffer.from(base);
      const kind = next(3);
      if (kind === 0) {
        // A few bytes changed anywhere, the length fields among them.
        for (let n = 1 + next(6); n > 0; n--) bytes[next(bytes.length)] = next(256);
      } else if (kind === 1) {
        // A length field set to something else.
        const at = [3, 4, 6, 7, 8, 43, 44 + 32, 44 + 33][next(8)];
        bytes[at] = next(256);
      }
      const input = kind === 2 ? bytes.slice(0, next(bytes.length)) : bytes;
      const { tls: secure, events } = await serverSocket(round % 2 === 0);
      let offset = 0;
      while (offset < input.length && secure._handle) {
        const size = 1 + next(300);
        secure._handle.receive(input.slice(offset, offset + size));
        offset += size;
      }
      secure.destroy();
      events.peer.destroy();
      await events.closed;
    }
  }],

  ['a random fuzz of the server\'s first flight, as a client reads it', async () => {
    // The flight a server of this runtime answers a ClientHello with.
    const hello = await captureClientHello();
    const server = tls.createServer(serverOptions, () => {});
    server.on('tlsClientError', () => {});
    const [, port] = await listen(server);
    let flight = Buffer.alloc(0);
    const probe = net.connect(port, '127.0.0.1', () => probe.write(hello));
    probe.on('data', (d) => {
      flight = Buffer.concat([flight, d]);
    });
    await until(() => flight.length > 500);
    probe.destroy();
    await close(server);

    const next = random(0xf1a9);
    let current;
    const fake = net.createServer((s) => {
      s.on('error', () => {});
      s.once('data', () => s.end(current));
    });
    const [, fakePort] = await listen(fake);
    const outcomes = new Set();
    for (let round = 0; round < 120; round++) {
      current = Buffer.from(flight);
      for (let n = 1 + next(8); n > 0; n--) current[next(current.length)] = next(256);
      if (next(4) === 0) current = current.slice(0, next(current.length));
      const socket = tls.connect({ port: fakePort, host: '127.0.0.1', servername: 'localhost',
                                   rejectUnauthorized: false });
      const ended = new Promise((resolve) => {
        socket.on('error', (err) => resolve(err.code || 'error'));
        socket.on('secureConnect', () => resolve('secure'));
      });
      outcomes.add(await ended);
      socket.destroy();
    }
    // A changed flight never completes a handshake.
    assert(!outcomes.has('secure'), [...outcomes].join());
    await close(fake);
  }],
]);
