// Flags: --experimental-worker
'use strict';
// A worker's standard streams: piped into the parent's own by default (all of a large write
// arrives), readable on the Worker with stdout or stderr true, stdin written by the parent with
// stdin true and ended at once without it; and flow control: a write the parent has not read
// stays pending and keeps the worker alive.
const { assert, once, run, runWorker } = require('./wt-fixture');
const { spawnSync } = require('child_process');
const { Worker } = require('worker_threads');

if (process.argv[2] === 'child') {
  // Output through the parent's streams, then the end of this process.
  new Worker(`
    console.log('out ' + 'x'.repeat(200000).length);
    console.error('err line');
    process.stdout.write('y'.repeat(100000) + '\\n');
  `, { eval: true });
  return;
}

function readAll(stream) {
  const chunks = [];
  stream.on('data', (chunk) => chunks.push(chunk));
  return once(stream, 'end').then(() => Buffer.concat(chunks).toString());
}

run([
  ['by default into the parent\'s streams', async () => {
    const r = spawnSync(process.execPath, ['--experimental-worker', __filename, 'child']);
    assert.strictEqual(r.status, 0, r.stderr.toString());
    assert.strictEqual(r.stdout.toString(), `out 200000\n${'y'.repeat(100000)}\n`);
    assert.strictEqual(r.stderr.toString(), 'err line\n');
  }],

  ['readable on the Worker when asked for', async () => {
    const { worker, ended } = runWorker(`
      process.stdout.write('to stdout');
      process.stderr.write('to stderr');
    `, { stdout: true, stderr: true });
    assert.strictEqual(worker.stdin, null);
    const [out, err, { code }] = await Promise.all([readAll(worker.stdout), readAll(worker.stderr), ended]);
    assert.deepStrictEqual([out, err, code], ['to stdout', 'to stderr', 0]);
  }],

  ['stdin from the parent, or ended at once', async () => {
    const echo = `
      const { parentPort } = require('worker_threads');
      let text = '';
      process.stdin.setEncoding('utf8');
      process.stdin.on('data', (chunk) => { text += chunk; });
      process.stdin.on('end', () => parentPort.postMessage(text));
    `;
    const fed = runWorker(echo, { stdin: true });
    fed.worker.stdin.write('one, ');
    fed.worker.stdin.end('two');
    assert.deepStrictEqual((await fed.ended).messages, ['one, two']);
    assert.deepStrictEqual((await runWorker(echo).ended).messages, ['']);
  }],

  ['an unread write stays pending and keeps the worker alive', async () => {
    const { worker, ended } = runWorker(`
      const { parentPort } = require('worker_threads');
      process.stdout.write('z'.repeat(1 << 20), () => parentPort.postMessage('flushed'));
      parentPort.postMessage('written');
      // Answers one ping; the script itself ends here.
      parentPort.once('message', () => parentPort.postMessage('pong'));
    `, { stdout: true });
    const seen = [];
    worker.on('message', (m) => seen.push(m));
    await once(worker, 'message');
    worker.postMessage('ping');
    while (!seen.includes('pong')) await once(worker, 'message');
    // A callback the parent's reading did not release would have come before 'pong'.
    assert.deepStrictEqual(seen, ['written', 'pong']);
    const text = readAll(worker.stdout);
    const { code } = await ended;
    assert.strictEqual(code, 0);
    assert.strictEqual((await text).length, 1 << 20);
    assert.deepStrictEqual(seen, ['written', 'pong', 'flushed']);
  }],
]);
