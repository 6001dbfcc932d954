// Env: ZELK_CLUSTER_SCHED_POLICY=rr
'use strict';
// Cluster under round-robin, with workers that rerun this file: ids and life events, the
// master handing connections to three workers in turn, two servers of one worker on one port,
// a bind error that reaches the worker, leaving by disconnect, and UDP sockets, which share
// the master's socket whatever the policy.
const cluster = require('cluster');
const dgram = require('dgram');
const net = require('net');

const roles = {
  serve() {
    net.createServer((socket) => socket.end(String(cluster.worker.id))).listen(0, '127.0.0.1');
  },
  two() {
    const ports = [];
    for (let i = 0; i < 2; i++) {
      const server = net.createServer();
      server.listen(0, '127.0.0.1', () => {
        ports.push(server.address().port);
        if (ports.length === 2) process.send(ports);
      });
    }
  },
  udp() {
    const socket = dgram.createSocket('udp4');
    socket.on('message', (text, rinfo) => {
      socket.send(`worker ${cluster.worker.id}: ${text}`, rinfo.port, rinfo.address);
    });
    socket.bind(0, '127.0.0.1', () => {
      process.send({ port: socket.address().port, kind: socket._handle.constructor.name });
    });
  },
  busy() {
    const server = net.createServer();
    server.on('error', (err) => process.send({ code: err.code, syscall: err.syscall }));
    const listen = () => server.listen(+process.env.PORT, '127.0.0.1', () => process.send('up'));
    process.on('message', listen);
    listen();
  },
};

if (cluster.isWorker) {
  roles[process.env.ROLE]();
} else {
  const { assert, once, run } = require('../child_process/cp-fixture');
  const { handles } = require('internal/cluster/utils');

  const ask = (port) => new Promise((resolve, reject) => {
    let text = '';
    net.connect(port, '127.0.0.1').on('data', (d) => (text += d)).on('end', () => resolve(text))
      .on('error', reject);
  });
  const gone = () => new Promise((resolve) => cluster.disconnect(resolve));
  const message = (worker) => once(worker, 'message').then((args) => args[0]);

  run([
    ['three workers take turns at the connections of one port', async () => {
      assert.strictEqual(cluster.schedulingPolicy, cluster.SCHED_RR);
      const events = [];
      for (const name of ['fork', 'online', 'listening']) {
        cluster.on(name, (worker) => events.push(`${name} ${worker.id}`));
      }
      const setup = once(cluster, 'setup');
      const workers = [1, 2, 3].map(() => cluster.fork({ ROLE: 'serve' }));
      assert.deepStrictEqual(workers.map((w) => w.id), [1, 2, 3]);
      assert.deepStrictEqual(Object.keys(cluster.workers), ['1', '2', '3']);
      assert.strictEqual(workers[0].state, 'none');
      assert.strictEqual((await setup)[0].exec, process.argv[1]);

      const infos = await Promise.all(workers.map((w) => once(w, 'listening')));
      const port = infos[0][0].port;
      assert.ok(infos.every(([info]) => info.port === port && info.address === '127.0.0.1'));
      assert.ok(workers.every((w) => w.state === 'listening'));
      for (const id of [1, 2, 3]) {
        for (const name of ['fork', 'online', 'listening']) {
          assert.ok(events.includes(`${name} ${id}`), `${name} ${id}`);
        }
      }

      const served = [];
      for (let i = 0; i < 6; i++) served.push(await ask(port));
      assert.deepStrictEqual(served.slice(0, 3).sort(), ['1', '2', '3']);
      assert.deepStrictEqual(served.slice(3), served.slice(0, 3), served.join());

      await gone();
      assert.deepStrictEqual(cluster.workers, {});
      assert.strictEqual(handles.size, 0);
    }],

    ['two servers of one worker on one port get handles of their own', async () => {
      const worker = cluster.fork({ ROLE: 'two' });
      const ports = await message(worker);
      assert.notStrictEqual(ports[0], ports[1]);
      const indexes = [...handles.keys()].map((key) => key.split(':').pop()).sort();
      assert.deepStrictEqual(indexes, ['0', '1']);
      await gone();
    }],

    ['a bind error in the master reaches the worker, and the port can be tried again', async () => {
      const blocker = net.createServer();
      blocker.listen(0, '127.0.0.1');
      await once(blocker, 'listening');
      const worker = cluster.fork({ ROLE: 'busy', PORT: blocker.address().port });
      assert.deepStrictEqual(await message(worker), { code: 'EADDRINUSE', syscall: 'bind' });
      assert.strictEqual(handles.size, 0, 'the failed key is free again');
      blocker.close();
      worker.send('again');
      assert.strictEqual(await message(worker), 'up');

      // disconnect() from here: the worker closes its server, then the channel, then exits.
      const order = [];
      worker.on('disconnect', () => order.push(`disconnect ${worker.state}`));
      worker.on('exit', (code) => order.push(`exit ${code} ${worker.state}`));
      assert.strictEqual(worker.disconnect(), worker);
      assert.strictEqual(worker.exitedAfterDisconnect, true);
      await once(worker, 'exit');
      assert.deepStrictEqual(order, ['disconnect disconnected', 'exit 0 dead']);
      assert.strictEqual(worker.isDead(), true);
      assert.strictEqual(worker.isConnected(), false);
    }],

    ['UDP sockets of workers share the one socket the master bound', async () => {
      const workers = [cluster.fork({ ROLE: 'udp' }), cluster.fork({ ROLE: 'udp' })];
      const reports = await Promise.all(workers.map(message));
      assert.strictEqual(reports[0].port, reports[1].port);
      assert.deepStrictEqual(reports.map((r) => r.kind), ['UDP', 'UDP']);
      assert.strictEqual(handles.size, 1);
      const client = dgram.createSocket('udp4');
      client.send('ping', reports[0].port, '127.0.0.1');
      const [reply] = await once(client, 'message');
      const ids = workers.map((w) => `worker ${w.id}: ping`);
      assert.ok(ids.includes(String(reply)), String(reply));
      client.close();
      await gone();
      assert.strictEqual(handles.size, 0);
    }],
  ], 30000);
}
