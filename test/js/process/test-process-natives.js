// The process object's natives over the real system: mask, directory, signals, ids, the
// environment view, time and resources, title and debugger port.
'use strict';
const { check, throws } = require('../common/check');
const fs = require('fs');
const path = require('path');

{
  const old = process.umask();
  check(process.umask(undefined), old, 'reading leaves the mask');
  check(process.umask('0022'), old, 'returns the previous mask');
  check(process.umask(), 0o22, 'octal string');
  check(process.umask(''), 0o22, 'empty string sets 0');
  check(process.umask(0o777 + 0o1000), 0, 'the mask is cut to the mode bits');
  check(process.umask(old), 0o777, 'restored');
  for (const [value, message] of [
    ['8', 'invalid octal string'],
    [1.5, 'argument must be an integer or octal string.'],
    [{}, 'argument must be an integer or octal string.'],
  ]) {
    const e = throws(() => process.umask(value), `umask ${value}`);
    check(e instanceof TypeError && e.message, message, `umask(${JSON.stringify(value)})`);
  }
}

{
  const start = process.cwd();
  fs.mkdirSync('sub');
  process.chdir('sub');
  check(process.cwd(), path.join(start, 'sub'), 'chdir and cwd');
  process.chdir('..');
  for (const args of [[], [1], ['a', 'b']]) {
    const e = throws(() => process.chdir(...args), 'bad chdir');
    check(e instanceof TypeError && e.message, 'Bad argument.', `chdir(${args})`);
  }
  const e = throws(() => process.chdir('missing'), 'missing directory');
  check(`${e.code}|${e.syscall}|${e.path}`, 'ENOENT|chdir|missing', 'chdir failure');
}

{
  const e = throws(() => process._kill(process.pid), 'one argument');
  check(e instanceof TypeError, false, 'an Error, not a TypeError');
  check(e.message, 'Bad argument.', 'kill message');
  // The largest pid the kernel hands out is far below this.
  check(process._kill(0x3ffffff0, 0) < 0, true, 'a missing process is a negative status');
  check(process.kill(process.pid, 0), true, 'the null signal only tests');
  const err = throws(() => process._debugProcess(), 'no pid');
  check(err.message, 'Invalid number of arguments.', 'debugProcess arity');
  check(throws(() => process._debugProcess(0x3ffffff0), 'missing').syscall, 'kill', 'errno');
}

{
  check(process.getuid() >= 0 && process.geteuid() >= 0 && process.getgid() >= 0, true, 'ids');
  const groups = process.getgroups();
  check(groups.includes(process.getegid()), true, 'the effective group is listed');
  for (const [fn, value, message] of [
    ['setgid', 4294967295, 'setgid group id does not exist'],
    ['setgid', -1, 'setgid argument must be a number or a string'],
    ['setgid', 'no-such-group', 'setgid group id does not exist'],
    ['setegid', {}, 'setegid argument must be a number or string'],
    ['setuid', 'no-such-user', 'setuid user id does not exist'],
    ['seteuid', null, 'seteuid argument must be a number or string'],
  ]) {
    check(throws(() => process[fn](value), fn).message, message, `${fn}(${value})`);
  }
  check(throws(() => process.setgroups('x'), 'not an array').message,
        'argument 1 must be an array', 'setgroups type');
  check(throws(() => process.setgroups(['root', 'no-such-group']), 'unknown').message,
        'group name not found', 'setgroups unknown group');
  check(throws(() => process.initgroups({}, 0), 'user').message,
        'argument 1 must be a number or a string', 'initgroups user type');
  check(throws(() => process.initgroups('root', 'no-such-group'), 'group').message,
        'initgroups extra group not found', 'initgroups group');
}

{
  const env = process.env;
  env.ZELK_TEST_VAR = 'value';
  check(env.ZELK_TEST_VAR, 'value', 'set and read');
  check('ZELK_TEST_VAR' in env && Object.keys(env).includes('ZELK_TEST_VAR'), true, 'listed');
  env.ZELK_TEST_VAR = undefined;
  check(env.ZELK_TEST_VAR, 'undefined', 'values are converted to strings');
  env.ZELK_TEST_VAR = 42;
  check(env.ZELK_TEST_VAR, '42', 'numbers too');
  check(delete env.ZELK_TEST_VAR, true, 'delete');
  check('ZELK_TEST_VAR' in env, false, 'gone');
  check(delete env.ZELK_TEST_VAR, true, 'deleting a missing variable');
  check(env.ZELK_NOT_SET, undefined, 'unset');
  check(typeof env.toString, 'function', 'unset names fall through to the prototype');
  check(env[Symbol('s')], undefined, 'symbols');
  check(Object.keys(env).every((k) => process.env[k] !== undefined), true,
        'every listed name reads');
}

{
  const [s, ns] = process.hrtime();
  check(Number.isInteger(s) && ns >= 0 && ns < 1e9, true, 'hrtime');
  const a = process.hrtime.bigint();
  check(process.hrtime.bigint() >= a, true, 'monotonic');
  const usage = process.cpuUsage();
  check(usage.user > 0 && usage.system >= 0, true, 'cpu usage');
  const mem = process.memoryUsage();
  check(mem.rss > 0 && mem.heapTotal > 0 && mem.heapUsed > 0 && mem.external >= 0, true,
        'memory usage');
  check(process.uptime() >= 0 && process.uptime() < 60, true, 'uptime in seconds');
}

{
  check(typeof process.title, 'string', 'title');
  process.title = 'zelk-test-title';
  check(process.title, 'zelk-test-title', 'title set');
  check(process.debugPort, 9229, 'default debugger port');
  process.debugPort = 'abc';
  check(process.debugPort, 0, 'a port that is not a number stores 0');
  process.debugPort = 9229;
  check(process.ppid > 0 && process.ppid !== process.pid, true, 'ppid');
}

{
  const timer = setTimeout(() => {}, 1000);
  check(process._getActiveHandles().includes(timer) ||
        process._getActiveHandles().length > 0, true, 'a referenced timer keeps a handle');
  clearTimeout(timer);
  check(Array.isArray(process._getActiveRequests()), true, 'requests');
  fs.stat(__filename, () => {});
  check(process._getActiveRequests().length, 1, 'a pending stat is an active request');
}
