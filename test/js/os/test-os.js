'use strict';
// The os module: exports, the error convention, priorities, the user record, the temporary
// directory rule and primitive coercion.
const assert = require('assert');
const os = require('os');

assert.deepStrictEqual(Object.keys(os), [
  'arch', 'cpus', 'endianness', 'freemem', 'getPriority', 'homedir', 'hostname', 'loadavg',
  'networkInterfaces', 'platform', 'release', 'setPriority', 'tmpdir', 'totalmem', 'type',
  'userInfo', 'uptime', 'getNetworkInterfaces', 'tmpDir', 'constants', 'EOL']);
assert.strictEqual(os.EOL, '\n');
assert.strictEqual(os.constants, process.binding('constants').os);
assert.throws(() => { 'use strict'; os.constants = {}; }, TypeError);
assert.strictEqual(os.endianness(), 'LE');
assert.strictEqual(os.arch(), process.arch);
assert.strictEqual(os.platform(), process.platform);
assert.strictEqual(os.freemem, process.binding('os').getFreeMem);

// Used as primitives, the functions give their results.
assert.strictEqual(`${os.hostname}`, os.hostname());
assert.strictEqual(`${os.type}|${os.release}|${os.platform}|${os.arch}|${os.endianness}`,
                   `${os.type()}|${os.release()}|${os.platform()}|${os.arch()}|LE`);
assert(+os.totalmem > 0 && +os.freemem > 0 && +os.uptime > 0);

const cpus = os.cpus();
assert(cpus.length >= 1);
for (const cpu of cpus) {
  assert.deepStrictEqual(Object.keys(cpu), ['model', 'speed', 'times']);
  assert.deepStrictEqual(Object.keys(cpu.times), ['user', 'nice', 'sys', 'idle', 'irq']);
  assert(typeof cpu.model === 'string' && cpu.times.idle >= 0);
}
const load = os.loadavg();
assert(Array.isArray(load) && load.length === 3 && load.every((n) => n >= 0));

// Priorities: the range is checked in script; a failure is ERR_SYSTEM_ERROR from libuv's code.
assert.throws(() => os.setPriority(0, 20), { code: 'ERR_OUT_OF_RANGE' });
assert.throws(() => os.setPriority(-21), { code: 'ERR_OUT_OF_RANGE' });
assert.throws(() => os.setPriority('1', 0), { code: 'ERR_INVALID_ARG_TYPE' });
assert.throws(() => os.getPriority(1.5), { code: 'ERR_OUT_OF_RANGE' });
os.setPriority(19);
assert.strictEqual(os.getPriority(), 19);
assert.strictEqual(os.getPriority(process.pid), 19);
assert.throws(() => os.getPriority(2 ** 31 - 1), (err) => {
  assert.strictEqual(err.code, 'ERR_SYSTEM_ERROR');
  assert.strictEqual(err.info.code, 'ESRCH');
  assert.strictEqual(err.info.syscall, 'uv_os_getpriority');
  assert.strictEqual(err.message,
                     'A system error occurred: uv_os_getpriority returned ESRCH (no such process)');
  return true;
});
assert.throws(() => os.setPriority(2 ** 31 - 1, 0), { code: 'ERR_SYSTEM_ERROR' });

// The user record, as strings or as Buffers.
const user = os.userInfo();
assert.deepStrictEqual(Object.keys(user), ['uid', 'gid', 'username', 'homedir', 'shell']);
assert.strictEqual(user.uid, process.getuid());
assert.strictEqual(user.gid, process.getgid());
const raw = os.userInfo({ encoding: 'buffer' });
assert(Buffer.isBuffer(raw.username) && Buffer.isBuffer(raw.homedir));
assert.strictEqual(raw.username.toString(), user.username);
assert(user.shell === null ? raw.shell === null : raw.shell.toString() === user.shell);
assert.deepStrictEqual(os.userInfo('not an object'), user);
assert.strictEqual(os.userInfo({ encoding: 'hex' }).username,
                   Buffer.from(user.username).toString('hex'));

// HOME decides the home directory; TMPDIR, TMP and TEMP the temporary one.
process.env.HOME = '/some/where';
assert.strictEqual(os.homedir(), '/some/where');
delete process.env.TMP;
delete process.env.TEMP;
for (const [value, expected] of [['/var/tmp/', '/var/tmp'], ['/', '/'], ['', '/tmp']]) {
  process.env.TMPDIR = value;
  assert.strictEqual(os.tmpdir(), expected, JSON.stringify(value));
}
delete process.env.TMPDIR;
process.env.TEMP = '/from/temp';
assert.strictEqual(`${os.tmpdir}`, '/from/temp');

// The deprecated pair: the same results, with a warning each, once.
const warnings = [];
process.on('warning', (w) => warnings.push(w.code));
assert.strictEqual(os.tmpDir(), os.tmpdir());
os.tmpDir();
const listing = os.getNetworkInterfaces();
for (const name of Object.keys(listing)) {
  for (const record of listing[name]) assert(!('cidr' in record));
}
setImmediate(() => assert.deepStrictEqual(warnings, ['DEP0022', 'DEP0023']));
