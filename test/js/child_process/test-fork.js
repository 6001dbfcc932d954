'use strict';
// fork with real children (this file, run again with a role): messages both ways, large and
// multi-byte ones, what keeps a child alive, the stdio forms, disconnecting, a peer that breaks
// the framing, and option checks.
const { assert, once, readAll, closed, throwsCode, run } = require('./cp-fixture');
const { fork } = require('child_process');
const fs = require('fs');
const path = require('path');

const roles = {
  // Answers every message with what it got and some facts about itself.
  echo() {
    process.on('message', (message) => {
      process.send({ echo: message, argv: process.argv.slice(2), execArgv: process.execArgv,
                     channelFd: process.channel.fd, env: process.env.ZELK_CHANNEL_FD });
    });
  },
  // Sends one message and has nothing else to do: the channel does not keep it alive.
  idle() {
    process.send('bye');
  },
  // Prints, for the silent fork.
  print() {
    console.log('printed');
    console.error('complained');
  },
  // Writes a line that is no JSON on the channel.
  garbage() {
    fs.writeSync(process.channel.fd, 'not json\n');
    process.on('message', () => process.disconnect());
  },
  // Leaves in the middle of a message.
  cut() {
    fs.writeSync(process.channel.fd, '{"cut":');
    process.exit(0);
  },
};

if (process.argv[2] in roles) {
  roles[process.argv[2]]();
} else {
  const self = (role, options) => fork(__filename, [role, 'extra'], options);
  const next = (child) => once(child, 'message').then((args) => args[0]);

  run([
    ['messages go both ways; the parent disconnecting ends the child', async () => {
      const child = self('echo');
      const end = closed(child);
      assert.strictEqual(child.connected, true);
      assert.strictEqual(child.stdout, null);
      child.send({ hello: 1 });
      const reply = await next(child);
      assert.deepStrictEqual(reply.echo, { hello: 1 });
      assert.deepStrictEqual(reply.argv, ['echo', 'extra']);
      assert.deepStrictEqual(reply.execArgv, process.execArgv);
      assert.strictEqual(reply.channelFd, 3);
      assert.strictEqual(reply.env, undefined, 'the variable is not passed on');

      // A message of more than 1 MiB with characters of every width; the pipe cannot take it
      // at once, which send() reports.
      const big = 'aé€😀'.repeat(1 << 17);
      assert.strictEqual(child.send(big), false);
      assert.strictEqual((await next(child)).echo, big);

      child.disconnect();
      assert.strictEqual(child.connected, false);
      assert.deepStrictEqual(await end, { code: 0, signal: null, events: ['disconnect', 'exit',
        'close'] });
    }],

    ['a child that listens to nothing leaves when its work is done', async () => {
      const child = self('idle');
      assert.strictEqual(await next(child), 'bye');
      const { code, events } = await closed(child);
      assert.strictEqual(code, 0);
      assert.deepStrictEqual(events.sort(), ['close', 'disconnect', 'exit']);
    }],

    ['a relative module path is taken from the working directory', async () => {
      fs.writeFileSync('relative-child.js', 'process.send(process.argv[1]);');
      const child = fork('relative-child.js');
      assert.strictEqual(await next(child), path.resolve('relative-child.js'));
      await closed(child);
    }],

    ['silent and stdio forms; the channel may sit on any descriptor', async () => {
      const silent = self('print', { silent: true });
      const [out, err] = await Promise.all([readAll(silent.stdout), readAll(silent.stderr)]);
      assert.deepStrictEqual([out, err], ['printed\n', 'complained\n']);
      await closed(silent);

      const piped = self('echo', { stdio: 'pipe' });
      assert.ok(piped.stdin && piped.stdout && piped.stderr);
      piped.send('x');
      assert.strictEqual((await next(piped)).channelFd, 3);
      piped.disconnect();
      await closed(piped);

      const late = self('echo', { stdio: ['ignore', 'ignore', 'inherit', 'ignore', 'ipc'] });
      late.send('x');
      assert.strictEqual((await next(late)).channelFd, 4);
      late.disconnect();
      await closed(late);

      throwsCode(() => fork(__filename, { stdio: ['pipe', 'pipe', 'pipe'] }),
                 'ERR_CHILD_PROCESS_IPC_REQUIRED', 'no ipc');
      throwsCode(() => fork(__filename, { stdio: 'bogus' }), 'ERR_INVALID_OPT_VALUE', 'stdio');
      const bad = throwsCode(() => fork(__filename, ['a'], 'options'), 'ERR_INVALID_ARG_VALUE',
                             'options');
      assert.ok(bad.message.startsWith("The argument 'arguments[2]' is invalid."));
    }],

    ['a line that is no JSON is an uncaught SyntaxError in the reader', async () => {
      const child = self('garbage');
      const [err] = await once(process, 'uncaughtException');
      assert.ok(err instanceof SyntaxError);
      child.send('go on');
      await closed(child);
    }],

    ['a peer that leaves mid-message ends the channel with disconnect', async () => {
      const child = self('cut');
      const { code, events } = await closed(child);
      assert.strictEqual(code, 0);
      assert.ok(events.includes('disconnect'));
      assert.strictEqual(child.connected, false);
      // Sending now fails on the next tick, to the callback or as an error event.
      const [sendErr] = await new Promise((resolve) => child.send('x', (...a) => resolve(a)));
      assert.strictEqual(sendErr.code, 'ERR_IPC_CHANNEL_CLOSED');
      child.send('y');
      assert.strictEqual((await once(child, 'error'))[0].code, 'ERR_IPC_CHANNEL_CLOSED');
      const again = once(child, 'error');
      child.disconnect();
      assert.strictEqual((await again)[0].code, 'ERR_IPC_DISCONNECTED');
    }],
  ]);
}
