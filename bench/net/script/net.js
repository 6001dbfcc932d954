// The script form of bench_net, which runs it and prints its figures beside plain libuv's:
// 1 GiB in 64 KiB writes from a net client to a net server that discards it, then 64-byte
// messages sent back and forth. Prints "throughput <bytes/s>", then "cpu <user> <system>" (the
// throughput run's CPU time in microseconds), then "roundtrips <count/s>".
'use strict';
const net = require('net');

const TOTAL = 2 ** 30;
const ROUND_TRIPS = 100000;
const chunk = Buffer.alloc(64 * 1024, 'a');
const message = Buffer.alloc(64, 'm');

function seconds(start) {
  return Number(process.hrtime.bigint() - start) / 1e9;
}

// Runs `client(socket, finish)` against a server whose connection handler is `serve`.
function pair(serve, client, done) {
  const server = net.createServer(serve);
  server.listen({ port: 0, host: '127.0.0.1', exclusive: true }, () => {
    const socket = net.connect(server.address().port, '127.0.0.1', () => {
      socket.setNoDelay(true);
      client(socket, (rate) => {
        socket.destroy();
        server.close(() => done(rate));
      });
    });
  });
}

function throughput(done) {
  let start;
  let cpu;
  let finish;
  pair((sock) => {
    let received = 0;
    sock.on('data', (d) => { received += d.length; });
    sock.on('end', () => {
      if (received !== TOTAL) throw new Error(`received ${received} bytes`);
      const used = process.cpuUsage(cpu);
      finish({ rate: TOTAL / seconds(start), used });
    });
  }, (socket, f) => {
    finish = f;
    start = process.hrtime.bigint();
    cpu = process.cpuUsage();
    let sent = 0;
    (function pump() {
      while (sent < TOTAL) {
        sent += chunk.length;
        if (!socket.write(chunk)) return socket.once('drain', pump);
      }
      socket.end();
    })();
  }, done);
}

function roundTrips(done) {
  pair((sock) => {
    sock.setNoDelay(true);
    sock.on('data', (d) => sock.write(d));
  }, (socket, finish) => {
    const start = process.hrtime.bigint();
    let trips = 0;
    let pending = 0;
    socket.on('data', (d) => {
      pending += d.length;
      if (pending < message.length) return;
      pending = 0;
      if (++trips === ROUND_TRIPS) return finish(ROUND_TRIPS / seconds(start));
      socket.write(message);
    });
    socket.write(message);
  }, done);
}

throughput(({ rate, used }) => {
  console.log(`throughput ${rate}`);
  console.log(`cpu ${used.user} ${used.system}`);
  roundTrips((trips) => console.log(`roundtrips ${trips}`));
});
