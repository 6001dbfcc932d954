'use strict';
// A fake inspector target on 127.0.0.1 for the debugger's tests: it serves /json, upgrades to a
// WebSocket and answers the client's frames with the frames a test chooses.
const assert = require('assert');
const crypto = require('crypto');
const net = require('net');

// A frame of the client (final, text, masked): { form, length, text, size }, or null while
// `data` holds only part of it.
function unmaskFrame(data) {
  if (data.length < 2) return null;
  assert.strictEqual(data[0], 0x81);
  assert.strictEqual(data[1] & 0x80, 0x80);
  const form = data[1] & 0x7f;
  const offset = form === 126 ? 4 : form === 127 ? 10 : 2;
  if (data.length < offset + 4) return null;
  let length = form;
  if (form === 126) length = data.readUInt16BE(2);
  if (form === 127) length = data.readUInt32BE(2) * 2 ** 32 + data.readUInt32BE(6);
  const size = offset + 4 + length;
  if (data.length < size) return null;
  const key = data.slice(offset, offset + 4);
  const payload = Buffer.from(data.slice(offset + 4, size));
  for (let i = 0; i < payload.length; i++) payload[i] ^= key[i % 4];
  return { form, length, text: payload.toString(), size };
}

function serverFrame(payload, first = 0x81, second = 0) {
  const body = Buffer.from(payload);
  let head;
  if (body.length <= 125) {
    head = Buffer.from([first, second | body.length]);
  } else {
    head = Buffer.from([first, second | 126, body.length >> 8, body.length & 0xff]);
  }
  return Buffer.concat([head, body]);
}

// A target that serves /json (or `json` as given), upgrades, answers each request with
// respond(message): the frames to write back.
function fakeTarget({ json, status = 200, respond = () => [], badAccept }) {
  const server = net.createServer((socket) => {
    let data = Buffer.alloc(0);
    let upgraded = false;
    socket.on('error', () => {});
    socket.on('data', (chunk) => {
      data = Buffer.concat([data, chunk]);
      if (!upgraded) {
        const end = data.indexOf('\r\n\r\n');
        if (end === -1) return;
        const head = data.slice(0, end).toString();
        data = data.slice(end + 4);
        if (head.startsWith('GET /json ')) {
          const body = json !== undefined ? json :
            JSON.stringify([{ webSocketDebuggerUrl:
                              `ws://127.0.0.1:${server.address().port}/target` }]);
          socket.end(`HTTP/1.1 ${status} X\r\nContent-Length: ${Buffer.byteLength(body)}\r\n` +
                     `Connection: close\r\n\r\n${body}`);
          return;
        }
        const key = /Sec-WebSocket-Key: (\S+)/i.exec(head)[1];
        const accept = badAccept ? 'wrong' : crypto.createHash('sha1')
          .update(`${key}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`).digest('base64');
        socket.write('HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n' +
                     `Connection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
        upgraded = true;
      }
      for (let frame; (frame = unmaskFrame(data)) !== null;) {
        data = data.slice(frame.size);
        for (const reply of respond(JSON.parse(frame.text))) {
          // Byte by byte: the client must put frames together across reads.
          for (let i = 0; i < reply.length; i++) socket.write(reply.slice(i, i + 1));
        }
      }
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

module.exports = { fakeTarget, serverFrame, unmaskFrame };
