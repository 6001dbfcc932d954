'use strict';
// The client side of the HTTP benchmark: `count` sequential GET requests over one kept-alive
// connection to 127.0.0.1:port, each body read to its end; prints the rate.
//
//   client.js <port> <count>
const http = require('http');
const port = Number(process.argv[2]);
const count = Number(process.argv[3]);
const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
const options = { host: '127.0.0.1', port, path: '/', agent };
const sockets = new Set();

let done = 0;
let start;
function next() {
  if (done === count) {
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    console.log(`client: ${(count / seconds).toFixed(0)} requests/s`);
    console.log(`connections: ${sockets.size}`);
    agent.destroy();
    return;
  }
  const req = http.get(options, (res) => {
    if (res.statusCode !== 200) throw new Error(`status ${res.statusCode}`);
    res.on('data', () => {});
    res.on('end', () => {
      done++;
      next();
    });
  });
  req.on('socket', (socket) => sockets.add(socket));
}
start = process.hrtime.bigint();
next();
