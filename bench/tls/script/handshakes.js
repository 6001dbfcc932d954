'use strict';
// Full TLS handshakes one after another against the server at 127.0.0.1:port for the given
// seconds, each on a new connection through tls.connect; prints the rate.
//
//   handshakes.js <port> <seconds>
const tls = require('tls');
const port = Number(process.argv[2]);
const seconds = Number(process.argv[3]);
const start = process.hrtime.bigint();
const end = start + BigInt(seconds * 1e9);
let count = 0;
(function next() {
  const socket = tls.connect({ port, host: '127.0.0.1', rejectUnauthorized: false,
                               ciphers: 'ECDHE-RSA-AES128-GCM-SHA256' }, () => {
    if (socket.isSessionReused()) throw new Error('a session was resumed');
    count++;
    socket.destroy();
  });
  socket.on('close', () => {
    const now = process.hrtime.bigint();
    if (now < end) return next();
    console.log(`handshakes: ${(count / (Number(now - start) / 1e9)).toFixed(0)} per second`);
  });
})();
