'use strict';
// The socket layer alone, for the HTTP benchmark's server figure: a net server that answers
// every read with one fixed hello-world response (it parses nothing). Writes its port to the
// file named first on its command line and serves until it is killed.
const fs = require('fs');
const net = require('net');
const response = 'HTTP/1.1 200 OK\r\nContent-Length: 11\r\nConnection: keep-alive\r\n\r\n' +
  'hello world';
const server = net.createServer((socket) => {
  socket.on('error', () => {});
  socket.on('data', () => socket.write(response));
});
server.listen(0, '127.0.0.1', () => {
  fs.writeFileSync(process.argv[2], String(server.address().port));
});
