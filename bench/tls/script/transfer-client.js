'use strict';
// The receiving side of the TLS transfer benchmark: reads everything the server at
// 127.0.0.1:port sends and prints the rate, the handshake included.
//
//   transfer-client.js <port> <MiB>
const tls = require('tls');
const port = Number(process.argv[2]);
const expected = Number(process.argv[3]) * 1024 * 1024;
const start = process.hrtime.bigint();
let received = 0;
const socket = tls.connect({ port, host: '127.0.0.1', rejectUnauthorized: false,
                             ciphers: 'ECDHE-RSA-AES128-GCM-SHA256' });
socket.on('secureConnect', () => {
  const { name } = socket.getCipher();
  if (name !== 'ECDHE-RSA-AES128-GCM-SHA256') throw new Error(`cipher ${name}`);
});
socket.on('data', (d) => {
  received += d.length;
});
socket.on('end', () => {
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  if (received !== expected) throw new Error(`received ${received} of ${expected} bytes`);
  console.log(`transfer: ${(received / 1048576 / seconds).toFixed(1)} MiB/s`);
});
