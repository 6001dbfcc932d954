'use strict';
// The sending side of the TLS transfer benchmark: writes its port to the file named first,
// then sends each connection the number of MiB named third and ends it.
//
//   transfer-server.js <port file> <cert dir> <MiB>
const fs = require('fs');
const tls = require('tls');
const [portFile, dir, mib] = process.argv.slice(2);
const chunk = Buffer.alloc(1024 * 1024, 'x');
const server = tls.createServer({
  key: fs.readFileSync(`${dir}/key.pem`),
  cert: fs.readFileSync(`${dir}/cert.pem`),
  ciphers: 'ECDHE-RSA-AES128-GCM-SHA256',
}, (socket) => {
  let left = Number(mib);
  // Writes as fast as the socket takes them, waiting for 'drain' when it is full.
  (function send() {
    while (left > 0) {
      left--;
      if (!socket.write(chunk)) return socket.once('drain', send);
    }
    socket.end();
  })();
  socket.on('error', () => {});
});
server.listen(0, '127.0.0.1', () => fs.writeFileSync(portFile, String(server.address().port)));
