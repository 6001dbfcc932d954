'use strict';
// spawn and ChildProcess with real children: the stdio forms, exit and close, signals and
// kill, start failures as events, invalid stdio, and the Process handle underneath.
const { assert, once, readAll, closed, throwsCode, run } = require('./cp-fixture');
const { spawn, ChildProcess } = require('child_process');
const fs = require('fs');
const net = require('net');

run([
  ['pipes give stdin, stdout and stderr sockets; close follows exit and both ends', async () => {
    const child = spawn('/bin/sh', ['-c', 'cat; echo done >&2; exit 7']);
    assert.ok(child instanceof ChildProcess);
    assert.ok(child.pid > 0);
    assert.strictEqual(child.stdin.writable, true);
    assert.strictEqual(child.stdout.readable, true);
    assert.deepStrictEqual(child.stdio, [child.stdin, child.stdout, child.stderr]);
    assert.deepStrictEqual(child.spawnargs, ['/bin/sh', '-c', 'cat; echo done >&2; exit 7']);
    assert.strictEqual(child.spawnfile, '/bin/sh');
    const out = readAll(child.stdout);
    const err = readAll(child.stderr);
    const end = closed(child);
    child.stdin.end('through cat');
    assert.deepStrictEqual(await end, { code: 7, signal: null, events: ['exit', 'close'] });
    assert.strictEqual(await out, 'through cat');
    assert.strictEqual(await err, 'done\n');
    assert.strictEqual(child.exitCode, 7);
    assert.strictEqual(child.kill(), false, 'no handle once exited');
  }],

  ['inherited slots and descriptors have no streams; output nobody reads is drained', async () => {
    const mixed = spawn('/bin/true', { stdio: ['pipe', 'inherit', 2] });
    assert.strictEqual(mixed.stdout, null);
    assert.strictEqual(mixed.stderr, null);
    assert.strictEqual(mixed.stdin.writable, true);
    await closed(mixed);

    const ignored = spawn('/bin/echo', ['x'], { stdio: 'ignore' });
    assert.deepStrictEqual(ignored.stdio, [null, null, null]);
    await closed(ignored);

    const fd = fs.openSync('out.txt', 'w');
    const toFile = spawn('/bin/sh', ['-c', 'echo one; echo two >&4'],
                         { stdio: ['ignore', fd, 'ignore', 'ignore', { fd }] });
    await closed(toFile);
    fs.closeSync(fd);
    assert.strictEqual(fs.readFileSync('out.txt', 'utf8'), 'one\ntwo\n');

    // Output nobody listens to is read after the exit, so that the streams end and close.
    const unread = spawn('/bin/sh', ['-c', 'echo out; echo err >&2']);
    assert.strictEqual((await closed(unread)).code, 0);
  }],

  ['an existing socket handle becomes the child\'s descriptor', async () => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1');
    await once(server, 'listening');
    const client = net.connect(server.address().port, '127.0.0.1');
    const [peer] = await once(server, 'connection');
    await once(client, 'connect');
    const got = readAll(peer);
    const child = spawn('/bin/sh', ['-c', 'echo from child'],
                        { stdio: ['ignore', client, 'ignore'] });
    assert.strictEqual(child.stdio[1] instanceof net.Socket, true);
    await once(child, 'exit');
    client.destroy();
    child.stdio[1].destroy();
    assert.strictEqual(await got, 'from child\n');
    server.close();
  }],

  ['invalid stdio is refused before anything starts', async () => {
    const cases = [
      ['bogus', 'ERR_INVALID_OPT_VALUE'],
      [5, 'ERR_INVALID_OPT_VALUE'],
      [[{}], 'ERR_INVALID_OPT_VALUE'],
      [['pipe', Buffer.from('x')], 'ERR_INVALID_SYNC_FORK_INPUT'],
      [['pipe', 'input text'], 'ERR_INVALID_SYNC_FORK_INPUT'],
      [['pipe', 'pipe', 'pipe', 'ipc', 'ipc'], 'ERR_IPC_ONE_PIPE'],
    ];
    for (const [stdio, code] of cases) {
      throwsCode(() => spawn('/bin/true', { stdio }), code, JSON.stringify(stdio));
    }
    throwsCode(() => new ChildProcess().spawn(null), 'ERR_INVALID_ARG_TYPE', 'options');
    throwsCode(() => new ChildProcess().spawn({ file: 1 }), 'ERR_INVALID_ARG_TYPE', 'file');
    throwsCode(() => new ChildProcess().spawn({ file: '/bin/true', args: 'x' }),
               'ERR_INVALID_ARG_TYPE', 'args');
  }],

  ['a missing program or directory is an error event, with streams that end', async () => {
    const child = spawn('/nonexistent/program', ['arg']);
    assert.strictEqual(child.pid, undefined);
    const [err] = await once(child, 'error');
    assert.strictEqual(err.code, 'ENOENT');
    assert.strictEqual(err.errno, 'ENOENT');
    assert.strictEqual(err.syscall, 'spawn /nonexistent/program');
    assert.strictEqual(err.path, '/nonexistent/program');
    assert.deepStrictEqual(err.spawnargs, ['arg']);
    const end = await once(child, 'close');
    assert.deepStrictEqual(end, [-2, null]);

    const badCwd = spawn('/bin/true', { cwd: '/nonexistent/dir' });
    const [cwdErr] = await once(badCwd, 'error');
    assert.strictEqual(cwdErr.code, 'ENOENT');
    await once(badCwd, 'close');
  }],

  ['kill sends a signal while the child runs; a death by signal is reported', async () => {
    const child = spawn('sleep', ['10']);
    const end = closed(child);
    assert.strictEqual(child.kill(0), true, 'signal 0 only probes');
    assert.strictEqual(child.kill(), true);
    assert.strictEqual(child.kill('SIGTERM'), true, 'still there until its exit is seen');
    assert.strictEqual(child.killed, true);
    throwsCode(() => child.kill('SIGNOTHING'), 'ERR_UNKNOWN_SIGNAL', 'unknown signal');
    assert.deepStrictEqual(await end, { code: null, signal: 'SIGTERM', events: ['exit', 'close'] });
    assert.strictEqual(child.kill(), false);

    const self = spawn('/bin/sh', ['-c', 'kill -KILL $$']);
    const [code, signal] = await once(self, 'exit');
    assert.deepStrictEqual([code, signal, self.killed], [null, 'SIGKILL', false]);
  }],

  ['the Process handle underneath', async () => {
    const { Process } = process.binding('process_wrap');
    const missing = new Process();
    assert.strictEqual(missing.spawn({ file: '/nonexistent', args: ['x'], stdio: [] }),
                       process.binding('uv').UV_ENOENT);
    assert.strictEqual(missing.pid, undefined);
    assert.strictEqual(missing.kill(15), process.binding('uv').UV_ESRCH,
                       'a handle that started nothing signals nobody');
    await new Promise((resolve) => missing.close(resolve));

    // An empty cwd is the parent's, and an stdio handle of no stream class is refused.
    const notStream = new Process();
    assert.strictEqual(notStream.spawn({ file: '/bin/true', args: ['true'], stdio:
      [{ type: 'wrap', handle: {} }] }), process.binding('uv').UV_EINVAL);
    notStream.close();
    // Through spawn, such a failure is thrown, after the pipes made for it are closed.
    const udp = require('dgram').createSocket('udp4');
    const thrown = throwsCode(() => spawn('/bin/true', { stdio: ['pipe', udp, 'pipe'] }), 'EINVAL',
                              'UDP as stdio');
    assert.strictEqual(thrown.syscall, 'spawn');
    udp.close();

    const pwd = spawn('/bin/pwd', { cwd: '' });
    assert.strictEqual(await readAll(pwd.stdout), process.cwd() + '\n');

    const exiting = new Process();
    const exited = new Promise((resolve) => (exiting.onexit = (...args) => resolve(args)));
    assert.strictEqual(exiting.spawn({ file: '/bin/sh', args: ['sh', '-c', 'exit 5'], stdio: [] }),
                       0);
    assert.ok(exiting.pid > 0);
    assert.deepStrictEqual(await exited, [5, '']);
    exiting.close();
  }],
]);
