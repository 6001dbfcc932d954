// The script form of bench_dgram, which runs it and prints its figure beside plain libuv's:
// a 64-byte datagram sent back and forth between two dgram sockets on 127.0.0.1, 100,000
// times.
'use strict';
const dgram = require('dgram');

const ROUND_TRIPS = 100000;
const message = Buffer.alloc(64, 'm');

const ping = dgram.createSocket('udp4');
const pong = dgram.createSocket('udp4');
pong.on('message', (msg, rinfo) => pong.send(msg, rinfo.port, '127.0.0.1'));
pong.bind(0, '127.0.0.1', () => {
  const port = pong.address().port;
  ping.bind(0, '127.0.0.1', () => {
    let trips = 0;
    const start = process.hrtime.bigint();
    ping.on('message', () => {
      if (++trips === ROUND_TRIPS) {
        const seconds = Number(process.hrtime.bigint() - start) / 1e9;
        console.log(`dgram 64-byte round trips: ${ROUND_TRIPS / seconds} per second`);
        ping.close();
        pong.close();
        return;
      }
      ping.send(message, port, '127.0.0.1');
    });
    ping.send(message, port, '127.0.0.1');
  });
});
