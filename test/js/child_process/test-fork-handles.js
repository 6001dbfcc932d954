'use strict';
// Handles sent to a forked child (this file, run again with a role): a listening server the
// child then serves on, accepted sockets the child answers, counted and closed through the
// socket lists, with plain messages kept in order behind them, and a bound UDP socket.
const { assert, once, readAll, closed, run } = require('./cp-fixture');
const { fork } = require('child_process');
const dgram = require('dgram');
const net = require('net');

const roles = {
  // Serves on the server it is sent until the parent lets go.
  serve() {
    process.on('message', (message, server) => {
      server.on('connection', (socket) => socket.end(`child ${process.pid}`));
      process.send(`listening ${server.listening}`);
      process.on('disconnect', () => server.close());
    });
  },
  // Answers datagrams on the UDP socket it is sent.
  udp() {
    process.on('message', (message, socket) => {
      socket.on('message', (text, rinfo) => {
        socket.send(`child: ${text}`, rinfo.port, rinfo.address);
      });
      process.send(`${message} ${socket.type} ${socket.address().port}`);
      process.on('disconnect', () => socket.close());
    });
  },
  // Greets each socket it is sent, tells the order of what arrived, and ends on request.
  sockets() {
    const order = [];
    const held = [];
    process.on('message', (message, socket) => {
      order.push(message);
      if (socket) {
        held.push(socket);
        socket.write('hello from child');
      }
      if (message === 'after') process.send(order);
      if (message === 'end') for (const s of held) s.end(' bye');
    });
  },
};

if (process.argv[2] in roles) {
  roles[process.argv[2]]();
} else {
  const self = (role) => fork(__filename, [role]);
  const next = (child) => once(child, 'message').then((args) => args[0]);
  const listen = async (server) => {
    server.listen(0, '127.0.0.1');
    await once(server, 'listening');
    return server.address().port;
  };

  run([
    ['a server sent to the child accepts there once this side has closed', async () => {
      const child = self('serve');
      const server = net.createServer(() => assert.fail('the parent accepts nothing'));
      const port = await listen(server);
      const sent = new Promise((resolve) => child.send('take it', server, resolve));
      assert.strictEqual(await next(child), 'listening true');
      assert.strictEqual(await sent, null);
      server.close();
      const reply = await readAll(net.connect(port, '127.0.0.1'));
      assert.strictEqual(reply, `child ${child.pid}`);
      child.disconnect();
      assert.strictEqual((await closed(child)).code, 0);
    }],

    ['accepted sockets served by the child are counted and closed through it', async () => {
      const child = self('sockets');
      const server = net.createServer({ pauseOnConnect: true }, (socket) => {
        child.send('socket', socket);
        child.send('after');
      });
      const port = await listen(server);
      const client = net.connect(port, '127.0.0.1');
      const text = readAll(client);

      assert.deepStrictEqual(await next(child), ['socket', 'after']);
      const count = await new Promise((resolve, reject) => {
        server.getConnections((err, n) => (err ? reject(err) : resolve(n)));
      });
      assert.strictEqual(count, 1, 'the socket is open in the child');

      // close waits until the child reports that its sockets of this server have closed.
      let serverClosed = false;
      const closing = new Promise((resolve) => server.close(() => resolve(serverClosed = true)));
      await new Promise((resolve) => setTimeout(resolve, 20));
      assert.strictEqual(serverClosed, false);
      child.send('end');
      assert.strictEqual(await text, 'hello from child bye');
      await closing;

      const [list] = server._workers;
      child.disconnect();
      await closed(child);
      // A list whose child has gone answers at once, and the server forgets it.
      assert.deepStrictEqual(server._workers, []);
      const [err] = await new Promise((resolve) => list.getConnections((...args) => resolve(args)));
      assert.strictEqual(err.code, 'ERR_CHILD_CLOSED_BEFORE_REPLY');
    }],

    ['a bound UDP socket sent to the child receives there', async () => {
      const child = self('udp');
      const socket = dgram.createSocket('udp4');
      socket.bind(0, '127.0.0.1');
      await once(socket, 'listening');
      const { port } = socket.address();
      child.send('udp', socket);
      assert.strictEqual(await next(child), `udp udp4 ${port}`);
      socket.close();
      const client = dgram.createSocket('udp4');
      client.send('ping', port, '127.0.0.1');
      assert.strictEqual(String((await once(client, 'message'))[0]), 'child: ping');
      client.close();
      child.disconnect();
      assert.strictEqual((await closed(child)).code, 0);
    }],
  ]);
}
