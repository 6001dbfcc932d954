'use strict';
// A WebSocket echo server with permessage-deflate (context kept across messages), made of an
// http server's 'upgrade', one raw deflate and one raw inflate stream per connection and
// flush(zlib.Z_SYNC_FLUSH, cb) at each message's end, the way WebSocket libraries use zlib;
// Debian's websockets client (websocket_client.py) sends it 1,000 compressed messages, one of
// 4 MiB, and checks every echo.
const assert = require('assert');
const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const path = require('path');
const { spawn } = require('child_process');
const zlib = require('zlib');

const kGuid = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';
// What a sync flush ends with; permessage-deflate leaves it off the wire.
const kFlushTail = Buffer.from([0x00, 0x00, 0xff, 0xff]);

// Runs `input` through a zlib stream and resolves with the output up to a sync flush.
function throughFlush(stream, input) {
  return new Promise((resolve, reject) => {
    stream.once('error', reject);
    stream.write(input);
    stream.flush(zlib.Z_SYNC_FLUSH, () => {
      stream.removeListener('error', reject);
      resolve(Buffer.concat(stream.collected.splice(0)));
    });
  });
}

function collecting(stream) {
  stream.collected = [];
  stream.on('data', (chunk) => stream.collected.push(chunk));
  return stream;
}

function frameHeader(opcode, length, compressed) {
  const first = 0x80 | (compressed ? 0x40 : 0) | opcode;
  if (length < 126) return Buffer.from([first, length]);
  if (length < 0x10000) {
    const h = Buffer.from([first, 126, 0, 0]);
    h.writeUInt16BE(length, 2);
    return h;
  }
  const h = Buffer.alloc(10);
  h[0] = first;
  h[1] = 127;
  h.writeUInt32BE(Math.floor(length / 2 ** 32), 2);
  h.writeUInt32BE(length >>> 0, 6);
  return h;
}

// One client connection: frames in, messages inflated, echoed deflated, strictly in order.
class EchoConnection {
  constructor(socket, head, stats) {
    this.socket = socket;
    this.stats = stats;
    this.chunks = head.length ? [head] : [];
    this.size = head.length;
    this.message = null;  // { opcode, compressed, parts } while fragments arrive
    this.deflate = collecting(zlib.createDeflateRaw());
    this.inflate = collecting(zlib.createInflateRaw());
    this.queue = Promise.resolve();
    socket.on('data', (data) => {
      this.chunks.push(data);
      this.size += data.length;
      this.parse();
    });
    socket.on('end', () => socket.end());
    socket.on('close', () => {
      this.deflate.close();
      this.inflate.close();
    });
    this.parse();
  }

  // The first n buffered bytes as one buffer, or null while fewer have come.
  peek(n) {
    if (this.size < n) return null;
    if (this.chunks[0].length < n) this.chunks = [Buffer.concat(this.chunks)];
    return this.chunks[0];
  }

  consume(n) {
    this.chunks[0] = this.chunks[0].slice(n);
    if (this.chunks[0].length === 0) this.chunks.shift();
    this.size -= n;
  }

  parse() {
    for (;;) {
      let b = this.peek(2);
      if (b === null) return;
      let length = b[1] & 0x7f;
      let offset = 2;
      if (length === 126) {
        if ((b = this.peek(4)) === null) return;
        length = b.readUInt16BE(2);
        offset = 4;
      } else if (length === 127) {
        if ((b = this.peek(10)) === null) return;
        length = b.readUInt32BE(2) * 2 ** 32 + b.readUInt32BE(6);
        offset = 10;
      }
      assert(b[1] & 0x80, 'client frames are masked');
      if ((b = this.peek(offset + 4 + length)) === null) return;
      const mask = b.slice(offset, offset + 4);
      const payload = Buffer.from(b.slice(offset + 4, offset + 4 + length));
      for (let i = 0; i < payload.length; i++) payload[i] ^= mask[i & 3];
      const fin = (b[0] & 0x80) !== 0;
      const compressed = (b[0] & 0x40) !== 0;
      const opcode = b[0] & 0x0f;
      this.consume(offset + 4 + length);
      this.onFrame(fin, compressed, opcode, payload);
    }
  }

  onFrame(fin, compressed, opcode, payload) {
    if (opcode === 8) {  // close: answer with the same status, then end
      this.socket.end(Buffer.concat([frameHeader(8, Math.min(payload.length, 2)),
                                     payload.slice(0, 2)]));
      return;
    }
    if (opcode === 9) {  // ping
      this.socket.write(Buffer.concat([frameHeader(10, payload.length), payload]));
      return;
    }
    if (opcode !== 0) this.message = { opcode, compressed, parts: [] };
    this.message.parts.push(payload);
    if (!fin) return;
    const message = this.message;
    this.message = null;
    this.queue = this.queue.then(() => this.echo(message)).catch((err) => {
      process.nextTick(() => { throw err; });
    });
  }

  async echo({ opcode, compressed, parts }) {
    this.stats.received++;
    let data = Buffer.concat(parts);
    if (compressed) {
      this.stats.compressed++;
      data = await throughFlush(this.inflate, Buffer.concat([data, kFlushTail]));
    }
    this.stats.bytes += data.length;
    const out = await throughFlush(this.deflate, data);
    assert(out.slice(-4).equals(kFlushTail), 'a sync flush ends with an empty stored block');
    const body = out.slice(0, -4);
    this.socket.write(Buffer.concat([frameHeader(opcode, body.length, true), body]));
  }
}

const stats = { received: 0, compressed: 0, bytes: 0 };
const server = http.createServer((req, res) => {
  res.writeHead(404);
  res.end();
});
server.on('upgrade', (req, socket, head) => {
  assert.strictEqual(req.headers.upgrade.toLowerCase(), 'websocket');
  assert(/permessage-deflate/.test(req.headers['sec-websocket-extensions']),
         `extensions offered: ${req.headers['sec-websocket-extensions']}`);
  const accept = crypto.createHash('sha1').update(req.headers['sec-websocket-key'] + kGuid)
    .digest('base64');
  socket.write('HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n' +
               `Connection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n` +
               'Sec-WebSocket-Extensions: permessage-deflate\r\n\r\n');
  new EchoConnection(socket, head, stats);
});

// Debian's websockets lives in the system interpreter's packages, whichever python3 is first
// on the path.
const python = fs.existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';
server.listen(0, '127.0.0.1', () => {
  const client = spawn(python, [path.join(__dirname, 'websocket_client.py'),
                                String(server.address().port)],
                       { stdio: ['ignore', 'pipe', 'inherit'] });
  let output = '';
  client.stdout.setEncoding('utf8');
  client.stdout.on('data', (text) => output += text);
  client.on('close', (code) => {
    server.close();
    assert.strictEqual(code, 0, `client exit code ${code}: ${output}`);
    const [word, count, bytes] = output.trim().split(' ');
    assert.strictEqual(word, 'ok');
    assert.strictEqual(Number(count), 1000);
    assert.deepStrictEqual(stats, { received: 1000, compressed: 1000, bytes: Number(bytes) });
  });
});
