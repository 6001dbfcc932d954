'use strict';
// The socket layer alone, for the HTTP benchmark's client figure: `count` fixed GET requests
// sent one after another on one connection, each sent when a read arrives (the responses are
// small and come whole); prints the rate.
//
//   net-client.js <port> <count>
const net = require('net');
const port = Number(process.argv[2]);
const count = Number(process.argv[3]);
const request = 'GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n';
const socket = net.connect(port, '127.0.0.1');
let done = 0;
let start;
socket.on('connect', () => {
  start = process.hrtime.bigint();
  socket.write(request);
});
socket.on('data', () => {
  if (++done < count) return socket.write(request);
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  console.log(`net client: ${(count / seconds).toFixed(0)} requests/s`);
  socket.destroy();
});
