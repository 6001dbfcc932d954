'use strict';
// spawnSync, execFileSync and execSync with real children: exit status and output, the time
// and output limits, input, inherited streams, missing programs and failed commands.
const { assert, throwsCode } = require('./cp-fixture');
const { spawnSync, execFileSync, execSync } = require('child_process');

const sh = (script, options) => spawnSync('/bin/sh', ['-c', script], options);

{
  // A normal exit: the status, and one output element per stdio slot.
  const r = sh('printf out; printf err >&2; exit 3');
  assert.strictEqual(r.status, 3);
  assert.strictEqual(r.signal, null);
  assert.strictEqual('error' in r, false);
  assert.strictEqual(r.output.length, 3);
  assert.strictEqual(r.output[0], null);
  assert.strictEqual(String(r.stdout), 'out');
  assert.strictEqual(String(r.stderr), 'err');
  assert.ok(Buffer.isBuffer(r.stdout));
  assert.ok(r.pid > 0);
  assert.strictEqual(sh('printf x', { encoding: 'utf8' }).stdout, 'x');
}

{
  // The time limit: the child gets killSignal and the result says why.
  const r = spawnSync('sleep', ['10'], { timeout: 50 });
  assert.strictEqual(r.error.code, 'ETIMEDOUT');
  assert.strictEqual(r.status, null);
  assert.strictEqual(r.signal, 'SIGTERM');
  assert.strictEqual(spawnSync('sleep', ['10'], { timeout: 50, killSignal: 'SIGKILL' }).signal,
                     'SIGKILL');
  assert.strictEqual(spawnSync('sleep', ['10'], { timeout: 50, killSignal: 9 }).signal, 'SIGKILL');
}

{
  // The output limit counts both streams together and keeps the read that crossed it.
  const r = sh('printf ab; exec sleep 10', { maxBuffer: 1 });
  assert.strictEqual(r.error.code, 'ENOBUFS');
  assert.strictEqual(String(r.stdout), 'ab');
  assert.strictEqual(r.signal, 'SIGTERM');
  const both = sh('printf a; printf b >&2; exec sleep 10', { maxBuffer: 1 });
  assert.strictEqual(both.error.code, 'ENOBUFS');
  assert.strictEqual(String(both.stdout) + String(both.stderr), 'ab');
  // Under the limit nothing happens.
  assert.strictEqual(sh('printf ab', { maxBuffer: 2 }).error, undefined);
}

{
  // Input in every form reaches the child; a string is decoded in the encoding first.
  assert.strictEqual(String(spawnSync('cat', { input: 'plain' }).stdout), 'plain');
  assert.strictEqual(String(spawnSync('cat', { input: Buffer.from('buf') }).stdout), 'buf');
  assert.strictEqual(String(spawnSync('cat', { input: new Uint8Array([104, 105]) }).stdout), 'hi');
  const hex = spawnSync('cat', { input: '6869', encoding: 'hex' });
  assert.strictEqual(hex.stdout, Buffer.from('hi').toString('hex'));
  // More than a pipe holds at once.
  const big = 'x'.repeat(1 << 20);
  assert.strictEqual(spawnSync('cat', { input: big }).stdout.length, big.length);
  throwsCode(() => spawnSync('cat', { input: 5 }), 'ERR_INVALID_ARG_TYPE', 'numeric input');
}

{
  // Inherited streams collect nothing.
  const r = spawnSync('/bin/true', { stdio: 'inherit' });
  assert.deepStrictEqual(r.output, [null, null, null]);
  assert.strictEqual(r.stdout, null);
  assert.strictEqual(r.stderr, null);
  // A string or view in the array makes no slot: the child's stdout here is slot 1 again.
  assert.strictEqual(String(spawnSync('/bin/echo', ['y'], { stdio: ['pipe', 'abc', 'pipe'] })
    .output[1]), 'y\n');
}

{
  // A missing program, and a missing working directory, are errors in the result.
  const r = spawnSync('/nonexistent/program', ['a', 'b']);
  assert.strictEqual(r.error.code, 'ENOENT');
  assert.strictEqual(r.error.syscall, 'spawnSync /nonexistent/program');
  assert.strictEqual(r.error.path, '/nonexistent/program');
  assert.deepStrictEqual(r.error.spawnargs, ['a', 'b']);
  assert.strictEqual(r.status, null);
  assert.strictEqual(r.output, null);
  assert.strictEqual(r.pid, 0);
  assert.strictEqual(spawnSync('/bin/true', { cwd: '/nonexistent/dir' }).error.code, 'ENOENT');
}

{
  // Options of the wrong type or value.
  const cases = [
    [{ timeout: -1 }, 'ERR_OUT_OF_RANGE'],
    [{ timeout: 1.5 }, 'ERR_OUT_OF_RANGE'],
    [{ maxBuffer: 'x' }, 'ERR_OUT_OF_RANGE'],
    [{ maxBuffer: -1 }, 'ERR_OUT_OF_RANGE'],
    [{ killSignal: 'SIGNOTHING' }, 'ERR_UNKNOWN_SIGNAL'],
    [{ killSignal: {} }, 'ERR_INVALID_ARG_TYPE'],
    [{ stdio: ['pipe', 'pipe', 'pipe', 'ipc'] }, 'ERR_IPC_SYNC_FORK'],
    [{ stdio: 'all' }, 'ERR_INVALID_OPT_VALUE'],
  ];
  for (const [options, code] of cases) {
    throwsCode(() => spawnSync('/bin/true', options), code, JSON.stringify(options));
  }
}

{
  // execFileSync and execSync return stdout and throw for a failed command.
  assert.strictEqual(String(execFileSync('/bin/echo', ['a', 'b'])), 'a b\n');
  assert.strictEqual(execSync('echo $0', { encoding: 'utf8' }), '/bin/sh\n');
  const failed = throwsCode(() => execSync('echo bad >&2; exit 4', { stdio: 'pipe' }), undefined,
                            'execSync');
  assert.strictEqual(failed.message, 'Command failed: echo bad >&2; exit 4\nbad\n');
  assert.strictEqual(failed.status, 4);
  assert.strictEqual(String(failed.stderr), 'bad\n');
  assert.ok(failed.pid > 0);
  const fileFailed = throwsCode(() => execFileSync('/bin/sh', ['-c', 'exit 1'], { stdio: 'pipe' }),
                                undefined, 'execFileSync');
  assert.strictEqual(fileFailed.message, 'Command failed: /bin/sh -c exit 1');
  const missing = throwsCode(() => execFileSync('/nonexistent/program'), 'ENOENT', 'missing');
  assert.strictEqual(missing.error, missing);
  // A shell in execFileSync runs the command once, not a shell inside a shell.
  assert.strictEqual(String(execFileSync('echo', ['$0'], { shell: true })), '/bin/sh\n');
}
