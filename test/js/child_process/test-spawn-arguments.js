'use strict';
// The argument rules shared by spawn, spawnSync and fork: types and values refused with coded
// errors, NUL bytes refused everywhere they would cut a C string, the shell and argv0, and the
// environment handed over.
const { assert, throwsCode } = require('./cp-fixture');
const { spawn, spawnSync, fork, execFileSync } = require('child_process');

const kNullBytes = 'must be a string without null bytes';

{
  const cases = [
    [() => spawn(1), 'ERR_INVALID_ARG_TYPE', 'file'],
    [() => spawn(''), 'ERR_INVALID_ARG_VALUE', 'empty file'],
    [() => spawn('/bin/true', null), 'ERR_INVALID_ARG_TYPE', 'null args'],
    [() => spawn('/bin/true', 'x'), 'ERR_INVALID_ARG_TYPE', 'string args'],
    [() => spawn('/bin/true', [], null), 'ERR_INVALID_ARG_TYPE', 'null options'],
    [() => spawn('/bin/true', [], 1), 'ERR_INVALID_ARG_TYPE', 'numeric options'],
    [() => spawn('/bin/true', { cwd: 1 }), 'ERR_INVALID_ARG_TYPE', 'cwd'],
    [() => spawn('/bin/true', { detached: 1 }), 'ERR_INVALID_ARG_TYPE', 'detached'],
    [() => spawn('/bin/true', { uid: 1.5 }), 'ERR_INVALID_ARG_TYPE', 'uid'],
    [() => spawn('/bin/true', { gid: 2 ** 31 }), 'ERR_INVALID_ARG_TYPE', 'gid'],
    [() => spawn('/bin/true', { shell: 1 }), 'ERR_INVALID_ARG_TYPE', 'shell'],
    [() => spawn('/bin/true', { argv0: 1 }), 'ERR_INVALID_ARG_TYPE', 'argv0'],
    [() => spawn('/bin/true', { windowsHide: 1 }), 'ERR_INVALID_ARG_TYPE', 'windowsHide'],
    [() => spawnSync('/bin/true', { windowsVerbatimArguments: 1 }), 'ERR_INVALID_ARG_TYPE',
      'windowsVerbatimArguments'],
  ];
  for (const [fn, code, what] of cases) throwsCode(fn, code, what);
  const err = throwsCode(() => spawn('/bin/true', { cwd: 1 }), 'ERR_INVALID_ARG_TYPE', 'cwd');
  assert.ok(err.message.startsWith('The "options.cwd" property must be of type string'));
}

{
  // A NUL would end the text the child sees early, so that another command ran.
  const cases = [
    [() => spawn('/bin/echo\u0000x'), 'file'],
    [() => spawnSync('/bin/echo', ['ok', 'a\u0000b']), 'args[1]'],
    [() => spawn('/bin/echo', { cwd: '/tmp\u0000/x' }), 'options.cwd'],
    [() => spawn('/bin/echo', { argv0: 'a\u0000' }), 'options.argv0'],
    [() => spawnSync('/bin/echo', { env: { A: 'x\u0000y' } }), "options.env['A']"],
    [() => spawnSync('/bin/echo', { env: { 'A\u0000B': 'x' } }), "options.env['A\u0000B']"],
    [() => execFileSync('/bin/sh', ['-c', 'echo\u0000']), 'args[1]'],
    [() => fork('child\u0000.js'), 'modulePath'],
    [() => fork('child.js', ['a\u0000']), 'args[2]'],
    [() => spawnSync('echo', ['x'], { shell: '/bin/sh\u0000x' }), 'options.shell'],
    [() => spawn('echo', { shell: '\u0000' }), 'options.shell'],
  ];
  for (const [fn, name] of cases) {
    const err = throwsCode(fn, 'ERR_INVALID_ARG_VALUE', name);
    assert.ok(err.message.startsWith(`The argument '${name}' ${kNullBytes}.`), err.message);
  }
}

{
  // Arguments and environment values are converted once: the text checked is the text the
  // child gets, however the value answers a second time.
  const fickle = () => {
    const value = { calls: 0 };
    value.toString = () => (value.calls++ === 0 ? 'first' : 'a\u0000b');
    return value;
  };
  const arg = fickle();
  assert.strictEqual(String(spawnSync('/bin/echo', [arg]).stdout), 'first\n');
  const shellArg = fickle();
  assert.strictEqual(String(spawnSync('echo', [shellArg], { shell: true }).stdout), 'first\n');
  const value = fickle();
  const r = spawnSync('/bin/sh', ['-c', 'echo "$V"'], { env: { V: value } });
  assert.strictEqual(String(r.stdout), 'first\n');
  assert.deepStrictEqual([arg.calls, shellArg.calls, value.calls], [1, 1, 1]);
  assert.throws(() => spawnSync('/bin/echo', [Symbol('s')]), TypeError);
}

{
  // With args undefined the third argument is not read as options.
  const r = spawnSync('/bin/pwd', undefined, { cwd: '/' });
  assert.strictEqual(String(r.stdout), process.cwd() + '\n');
  // shell runs /bin/sh -c with the command line joined by spaces.
  assert.strictEqual(String(spawnSync('echo', ['$0', '|', 'tr', 's', 'S'], { shell: true }).stdout),
                     '/bin/Sh\n');
  assert.strictEqual(String(spawnSync('echo $0', { shell: '/bin/sh' }).stdout), '/bin/sh\n');
  // argv0 replaces only the first element of the child's argument vector.
  const argv0 = spawnSync('/bin/sh', ['-c', 'echo $0'], { argv0: 'first' });
  assert.strictEqual(String(argv0.stdout), 'first\n');
}

{
  // The environment: inherited enumerable entries pass, undefined values do not, and without
  // an env option the child gets this process's.
  const env = Object.create({ INHERITED: 'yes' });
  env.OWN = 'own';
  env.GONE = undefined;
  const r = spawnSync('/bin/sh', ['-c', 'echo $INHERITED $OWN ${GONE-unset}'], { env });
  assert.strictEqual(String(r.stdout), 'yes own unset\n');
  process.env.ZELK_TEST_MARK = 'mark';
  assert.strictEqual(String(spawnSync('/bin/sh', ['-c', 'echo $ZELK_TEST_MARK']).stdout),
                     'mark\n');
}
