'use strict';
// exec and execFile with real children: collected output and its encoding, failed commands,
// the output limit and the time limit, missing programs, the promisified forms and argument
// checks.
const { assert, throwsCode, run } = require('./cp-fixture');
const { exec, execFile } = require('child_process');
const { promisify } = require('util');

// The callback's arguments as one promise.
function call(fn, ...args) {
  return new Promise((resolve) => {
    const child = fn(...args, (error, stdout, stderr) => resolve({ error, stdout, stderr, child }));
  });
}

run([
  ['output is collected as text, or as Buffers with encoding "buffer"', async () => {
    const text = await call(execFile, '/bin/sh', ['-c', 'printf out; printf err >&2']);
    assert.deepStrictEqual([text.error, text.stdout, text.stderr], [null, 'out', 'err']);
    const raw = await call(execFile, '/bin/echo', ['x'], { encoding: 'buffer' });
    assert.ok(Buffer.isBuffer(raw.stdout));
    assert.strictEqual(String(raw.stdout), 'x\n');
    const shell = await call(exec, 'echo abc | tr a-c x-z');
    assert.strictEqual(shell.stdout, 'xyz\n');
    // A function as the second argument of exec is the callback.
    assert.strictEqual((await call(exec, 'echo $0')).stdout, '/bin/sh\n');
  }],

  ['a failed command: the message holds the command and stderr', async () => {
    const script = 'echo some; echo bad >&2; exit 1';
    const { error, stdout } = await call(execFile, '/bin/sh', ['-c', script]);
    assert.strictEqual(error.message, `Command failed: /bin/sh -c ${script}\nbad\n`);
    assert.strictEqual(error.code, 1);
    assert.strictEqual(error.killed, false);
    assert.strictEqual(error.signal, null);
    assert.strictEqual(error.cmd, `/bin/sh -c ${script}`);
    assert.strictEqual(stdout, 'some\n');
  }],

  ['past maxBuffer the child is killed and the output kept stays within it', async () => {
    const { error, stdout } = await call(execFile, 'head', ['-c', '300000', '/dev/zero']);
    assert.strictEqual(error.code, 'ERR_CHILD_PROCESS_STDIO_MAXBUFFER');
    assert.strictEqual(error.message, 'stdout maxBuffer length exceeded');
    assert.ok(stdout.length <= 204800, `kept ${stdout.length}`);
    const small = await call(execFile, '/bin/sh', ['-c', 'echo too much >&2; sleep 10'],
                             { maxBuffer: 4 });
    assert.strictEqual(small.error.code, 'ERR_CHILD_PROCESS_STDIO_MAXBUFFER');
    assert.strictEqual(small.error.message, 'stderr maxBuffer length exceeded');
    assert.strictEqual(small.stderr, '');
  }],

  ['the time limit kills with killSignal', async () => {
    const { error, child } = await call(execFile, 'sleep', ['10'], { timeout: 50 });
    assert.strictEqual(error.killed, true);
    assert.strictEqual(error.signal, 'SIGTERM');
    assert.strictEqual(error.code, null);
    assert.strictEqual(child.killed, true);
    const byName = await call(execFile, 'sleep', ['10'], { timeout: 50, killSignal: 'SIGKILL' });
    assert.strictEqual(byName.error.signal, 'SIGKILL');
  }],

  ['a missing program reaches the callback as the spawn error', async () => {
    const { error } = await call(execFile, '/nonexistent/program', ['a']);
    assert.strictEqual(error.code, 'ENOENT');
    assert.strictEqual(error.syscall, 'spawn /nonexistent/program');
    assert.strictEqual(error.cmd, '/nonexistent/program a');
  }],

  ['promisified forms resolve with both streams and reject with them attached', async () => {
    assert.deepStrictEqual(await promisify(exec)('printf a; printf b >&2'),
                           { stdout: 'a', stderr: 'b' });
    assert.deepStrictEqual(await promisify(execFile)('/bin/echo', ['c']),
                           { stdout: 'c\n', stderr: '' });
    const err = await promisify(exec)('printf partial; exit 3').then(() => null, (e) => e);
    assert.strictEqual(err.code, 3);
    assert.strictEqual(err.stdout, 'partial');
    assert.strictEqual(err.stderr, '');
  }],

  ['options and arguments of the wrong kind throw', async () => {
    const cases = [
      [() => execFile('/bin/true', [], {}, 'extra'), 'ERR_INVALID_ARG_VALUE'],
      [() => execFile('/bin/true', { timeout: -1 }), 'ERR_OUT_OF_RANGE'],
      [() => execFile('/bin/true', { maxBuffer: null, timeout: 'x' }), 'ERR_OUT_OF_RANGE'],
      [() => execFile('/bin/true', { killSignal: true }), 'ERR_INVALID_ARG_TYPE'],
      [() => exec('true', { cwd: 5 }), 'ERR_INVALID_ARG_TYPE'],
    ];
    for (const [fn, code] of cases) throwsCode(fn, code, String(fn));
    // null and undefined in the argument and option places are skipped.
    assert.strictEqual((await call(execFile, '/bin/echo', null, undefined)).stdout, '\n');
  }],
]);
