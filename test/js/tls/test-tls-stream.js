'use strict';
// The TLS stream under its socket: the ClientHello as one record, writes held until the
// handshake, empty writes that send no record, one end of stream for a close notification and
// the TCP end after it, writes cancelled by the TLS state's destruction, the output queue, and
// large transfers both ways with back-pressure.
const { assert, pki, listen, close, once, until, run } = require('./tls-fixture');
const crypto = require('crypto');
const net = require('net');
const tls = require('tls');
const { WriteWrap, streamBaseState, kLastWriteWasAsync } = process.binding('stream_wrap');

const p = pki();
const serverOptions = { key: p.ec.key, cert: p.ec.chain };
const clientOptions = { host: '127.0.0.1', servername: 'localhost', ca: p.ca.cert };

// A TLS server whose connections are handed to `onSocket`.
async function server(onSocket) {
  const s = tls.createServer(serverOptions, (socket) => {
    socket.on('error', () => {});
    onSocket(socket);
  });
  return listen(s);
}

run([
  ['a client starts with one record: its ClientHello', async () => {
    const chunks = [];
    const raw = net.createServer((s) => s.on('data', (d) => chunks.push(d)));
    const [, port] = await listen(raw);
    const socket = tls.connect(Object.assign({ port }, clientOptions));
    socket.on('error', () => {});
    await until(() => {
      const bytes = Buffer.concat(chunks);
      return bytes.length >= 5 && bytes.length >= 5 + bytes.readUInt16BE(3);
    });
    const bytes = Buffer.concat(chunks);
    assert.strictEqual(bytes[0], 22);
    assert.strictEqual(bytes.length, 5 + bytes.readUInt16BE(3));
    assert.strictEqual(bytes[5], 1);
    socket.destroy();
    raw.close();
  }],

  ['a write before the handshake waits for it; an empty one sends no record', async () => {
    const received = [];
    const [s, port] = await server((socket) => socket.on('data', (d) => received.push(String(d))));
    const order = [];
    const socket = tls.connect(Object.assign({ port }, clientOptions), () => order.push('secure'));
    socket.write('early', () => order.push('written'));
    await until(() => order.length === 2);
    assert.deepStrictEqual(order, ['secure', 'written']);
    await until(() => received.join('') === 'early');

    // An empty write completes later, with nothing on the wire.
    const tcp = socket._handle._parent;
    const before = tcp.bytesWritten;
    const req = new WriteWrap();
    const status = await new Promise((resolve) => {
      req.oncomplete = resolve;
      req.handle = socket._handle;
      assert.strictEqual(socket._handle.writeBuffer(req, Buffer.alloc(0)), 0);
      assert.strictEqual(streamBaseState[kLastWriteWasAsync], 1);
    });
    assert.strictEqual(status, 0);
    assert.strictEqual(tcp.bytesWritten, before);
    // Everything OpenSSL produced has gone to the socket.
    assert.strictEqual(socket._handle.writeQueueSize, 0);
    socket.destroy();
    await close(s);
  }],

  ['the peer\'s close notification and the TCP end after it make one end of stream', async () => {
    const [s, port] = await server((socket) => socket.end('bye'));
    const socket = tls.connect(Object.assign({ port }, clientOptions));
    let ends = 0;
    let data = '';
    socket.on('data', (d) => {
      data += d;
    });
    socket.on('end', () => ends++);
    await once(socket, 'close');
    assert.strictEqual(data, 'bye');
    assert.strictEqual(ends, 1);
    await close(s);
  }],

  ['records that arrive in one read are all read, and the close or the broken record after them',
    async () => {
      // A proxy passes the handshake until the server has finished its side, then holds the
      // server's bytes (its Finished, three data records and the close notification) until its
      // TCP end and hands them to the client in one write, the last record intact or broken.
      for (const broken of [false, true]) {
        let hold = false;
        const held = [];
        const [s, port] = await server((socket) => {
          hold = true;
          socket.write('one');
          socket.write('two');
          socket.end('three');
        });
        const proxy = net.createServer((c) => {
          const u = net.connect(port, '127.0.0.1');
          c.on('data', (d) => u.write(d));
          u.on('data', (d) => (hold ? held.push(d) : c.write(d)));
          u.on('end', () => {
            const bytes = Buffer.concat(held);
            // The last byte is the close notification's authentication tag.
            if (broken) bytes[bytes.length - 1] ^= 1;
            // Not followed by the TCP end, whose read would pick up what the first one left.
            c.write(bytes);
          });
          c.on('end', () => {
            c.end();
            u.destroy();
          });
          c.on('error', () => {});
          u.on('error', () => {});
        });
        const [, proxyPort] = await listen(proxy);
        const socket = tls.connect(Object.assign({ port: proxyPort }, clientOptions));
        let data = '';
        let ends = 0;
        let error = null;
        socket.on('data', (d) => {
          data += d;
        });
        socket.on('end', () => ends++);
        const failed = once(socket, 'error').then(([err]) => {
          error = err;
        });
        await (broken ? failed : once(socket, 'close'));
        socket.destroy();
        assert.strictEqual(data, 'onetwothree', `broken: ${broken}: ${error}`);
        if (broken) {
          assert(error && /bad record mac/i.test(error.message), String(error));
        } else {
          assert.strictEqual(error, null);
          assert.strictEqual(ends, 1);
        }
        await close(proxy);
        await close(s);
      }
    }],

  ['destroying the TLS state cancels the write it holds', async () => {
    // A server that accepts but never answers the handshake.
    const raw = net.createServer((s) => s.resume());
    const [, port] = await listen(raw);
    const socket = tls.connect(Object.assign({ port }, clientOptions));
    socket.on('error', () => {});
    await once(socket, 'connect');
    const err = await new Promise((resolve) => {
      socket.write('held', resolve);
      socket._handle.destroySSL();
    });
    assert.strictEqual(err.code, 'ECANCELED');
    assert(/Canceled because of SSL destruction/.test(err.message), err.message);
    socket.destroy();
    raw.close();
  }],

  ['TLS over a local pipe', async () => {
    const path = require('path').resolve('tls.sock');
    const s = tls.createServer(serverOptions, (socket) => socket.end('over a pipe'));
    s.listen(path);
    await once(s, 'listening');
    const socket = tls.connect({ path, servername: 'localhost', ca: p.ca.cert });
    let data = '';
    socket.on('data', (d) => {
      data += d;
    });
    await once(socket, 'close');
    assert.strictEqual(socket.authorized, true);
    assert.strictEqual(data, 'over a pipe');
    await close(s);
  }],

  ['megabytes both ways at once, the readers slower than the writers', async () => {
    const size = 4 * 1024 * 1024;
    const toServer = crypto.randomBytes(size);
    const toClient = crypto.randomBytes(size);
    // Each side sends its bytes, reads the other's with pauses (so that the sender must
    // wait), and ends once it has them all.
    const exchange = (socket, data) => new Promise((resolve) => {
      const chunks = [];
      let length = 0;
      socket.on('data', (d) => {
        chunks.push(d);
        length += d.length;
        if (chunks.length % 16 === 0) {
          socket.pause();
          setTimeout(() => socket.resume(), 2);
        }
        if (length === size) {
          socket.end();
          resolve(Buffer.concat(chunks));
        }
      });
      socket.write(data);
    });
    let serverGot;
    const [s, port] = await server((socket) => {
      serverGot = exchange(socket, toClient);
    });
    const socket = tls.connect(Object.assign({ port }, clientOptions));
    const clientGot = await exchange(socket, toServer);
    assert(clientGot.equals(toClient));
    assert((await serverGot).equals(toServer));
    await once(socket, 'close');
    await close(s);
  }],
]);
